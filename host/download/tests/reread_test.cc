// The audit download reads again what the line may have damaged, and tells the line's damage
// from the printer's own.
#include "host/download/audit_download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "testing/simprinter/simprinter.h"

#include "host/download/tests/download_fixture.h"

namespace {

using namespace downloadtest;

// --- Reading again what the line may have damaged -------------------------------------------------

// The ranges the download asked the printer for, in order ("0002 0005").
std::vector<std::string> RangesAsked(const simprinter::SimPrinter& sim) {
  std::vector<std::string> ranges;
  for (const std::string& c : sim.Commands()) {
    if (!c.empty() && static_cast<unsigned char>(c[0]) == 0xA2 && c.size() == 11) {
      ranges.push_back(c.substr(2, 4) + " " + c.substr(7, 4));
    }
  }
  return ranges;
}

const char kDamagedLine[] =
    "La descarga lleg\xA2 da\xA4"
    "ada por la l\xA1nea: revise el cable, o use una velocidad menor";

struct RereadCase {
  const char* name;
  std::vector<simprinter::LineDamage> damage;
  std::vector<std::string> ranges;  // asked, in order
};

void PrintTo(const RereadCase& c, std::ostream* os) { *os << c.name; }

class RereadTest : public AuditDownloadTest,
                   public ::testing::WithParamInterface<std::tuple<RereadCase, bool>> {};

// Damage the link's sum let through, in one reading: the Zs in doubt are read again, and the
// download ends with the printer's own tape, as a clean line gives it, under the names.
TEST_P(RereadTest, EndsWithThePrintersTape) {
  const RereadCase& c = std::get<0>(GetParam());
  const bool refusing = std::get<1>(GetParam());
  if (refusing) {
    host_->CheckDownloads(true);
  } else {
    host_->SetAsideDownloads(true);
  }
  sim_.Update([&c](simprinter::PrinterState& s) {
    s.audit.block_chars = 45;
    s.audit.line_damage = c.damage;
  });
  { std::ofstream("audit.dat") << "old audit"; }
  sim_.ClearLog();
  testing::internal::CaptureStderr();
  const bool done = ByZ(2, 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(done) << Context();
  EXPECT_EQ(RangesAsked(sim_), c.ranges);
  EXPECT_TRUE(host_->DownloadAuthentic());
  EXPECT_FALSE(host_->LineDamaged());
  EXPECT_EQ(ReadAll("audit.dat"), Expected(2, 5, 1));
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
}

const RereadCase kRereads[] = {
    // Only the signature tells: the whole range again.
    {"AByteOfOneZ", {{1, 4}}, {"0002 0005", "0002 0005"}},
    // The Z that does not decode, alone.
    {"ACharacterNoTextHolds", {{1, 4, true}}, {"0002 0005", "0004 0004"}},
    {"TwoZsThatDoNotDecode", {{1, 2, true}, {1, 3, true}, {1, 5, true}},
     {"0002 0005", "0002 0003", "0005 0005"}},
    // The re-read alone mends Z 3, but the signature still fails: Z 5 came damaged too.
    {"AndOneThatOnlyTheSignatureTells", {{1, 3, true}, {1, 5}},
     {"0002 0005", "0003 0003", "0002 0005"}},
    // Each whole reading damaged in another Z: the two put together are the tape.
    {"TwoReadingsDamagedElsewhere", {{1, 3}, {2, 5}}, {"0002 0005", "0002 0005"}},
    // The readings differ at Z 4 and its re-read alone holds.
    {"TwoReadingsDamagedInOneZ", {{1, 4}, {2, 4}}, {"0002 0005", "0002 0005", "0004 0004"}},
};

INSTANTIATE_TEST_SUITE_P(
    Damage, RereadTest, ::testing::Combine(::testing::ValuesIn(kRereads), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<RereadCase, bool>>& p) {
      return std::string(std::get<0>(p.param).name) +
             (std::get<1>(p.param) ? "_Refusing" : "_SettingAside");
    });

// Damage at every reading: the line damaged the transfer. One line says so and what to do; nothing
// is replaced and nothing set aside.
TEST_F(AuditDownloadTest, ReadingsThatDifferEachTimeAreADamagedTransfer) {
  for (bool refusing : {false, true}) {
    SCOPED_TRACE(refusing ? "refusing" : "setting aside");
    host_->CheckDownloads(refusing);
    host_->SetAsideDownloads(!refusing);
    sim_.Update([](simprinter::PrinterState& s) { s.audit.line_damage = {{0, 4}}; });
    { std::ofstream("audit.dat") << "old audit"; }
    { std::ofstream("key.asc") << "old key"; }
    sim_.ClearLog();
    testing::internal::CaptureStderr();
    const bool done = ByZ(2, 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kDamagedLine) + "\n");
    EXPECT_FALSE(done);
    EXPECT_TRUE(host_->LineDamaged());
    EXPECT_EQ(Code(), 49);
    EXPECT_EQ(Context(), WithFunction(kDamagedLine));
    EXPECT_EQ(RangesAsked(sim_), (std::vector<std::string>{"0002 0005", "0002 0005", "0004 0004"}));
    EXPECT_EQ(ReadAll("audit.dat"), "old audit");
    EXPECT_EQ(ReadAll("key.asc"), "old key");
    EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
    // The next download, on a line that damages nothing, says nothing of it.
    sim_.Update([](simprinter::PrinterState& s) { s.audit.line_damage.clear(); });
    ASSERT_TRUE(ByZ(2, 5)) << Context();
    EXPECT_FALSE(host_->LineDamaged());
  }
}

// A re-read that the printer refuses brings nothing, and the Z in doubt is asked for once more.
TEST_F(AuditDownloadTest, AReReadThePrinterRefusesIsAskedAgain) {
  host_->CheckDownloads(true);
  sim_.Update([](simprinter::PrinterState& s) { s.audit.line_damage = {{1, 4, true}}; });
  sim_.AddFault(
      simprinter::FaultRule(simprinter::Fault::kFiscalBits).OnCommand(0xA2).From(2).Bits(0x0010));
  sim_.ClearLog();
  ASSERT_TRUE(ByZ(2, 5)) << Context();
  EXPECT_EQ(RangesAsked(sim_), (std::vector<std::string>{"0002 0005", "0004 0004", "0004 0004"}));
  EXPECT_EQ(ReadAll("audit.dat"), Expected(2, 5, 1));
}

// A tape the printer holds damaged comes the same at every reading: the verdict stands, after one
// reading more.
TEST_F(AuditDownloadTest, ThePrintersOwnDamageComesTheSameAgain) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.damaged_after_signing = {4}; });
  host_->CheckDownloads(true);
  sim_.ClearLog();
  EXPECT_FALSE(ByZ(2, 5));
  EXPECT_EQ(Code(), 37);
  EXPECT_FALSE(host_->LineDamaged());
  EXPECT_EQ(RangesAsked(sim_), (std::vector<std::string>{"0002 0005", "0002 0005"}));
  EXPECT_TRUE(Entries().empty());

  host_->CheckDownloads(false);
  host_->SetAsideDownloads(true);
  sim_.ClearLog();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(ByZ(2, 5)) << Context();
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("La cinta descargada no es aut", 0), 0u);
  EXPECT_FALSE(host_->DownloadAuthentic());
  EXPECT_EQ(RangesAsked(sim_), (std::vector<std::string>{"0002 0005", "0002 0005"}));
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat.no-autentica", "key.asc.no-autentica"}));
}

// A Z whose text the printer itself sends with a character no ASCII85 text holds: read alone
// once more, the same, and the download fails as such a block always failed it.
TEST_F(AuditDownloadTest, ThePrintersOwnBadTextComesTheSameAgain) {
  const std::string three = Text85(3);
  Script({{'D', 2, Text85(2)}, {'D', 3, three.substr(0, 4) + "v" + three.substr(5)},
          {'F', 3, "00"}});
  host_->CheckDownloads(true);
  sim_.ClearLog();
  EXPECT_FALSE(ByZ(2, 3));
  EXPECT_EQ(Context(), WithFunction("Bloque ASCII85 inv\xA0lido en la Z 3"));
  EXPECT_FALSE(host_->LineDamaged());
  // The printer's script answers every range alike.
  EXPECT_EQ(RangesAsked(sim_), (std::vector<std::string>{"0002 0003", "0003 0003"}));
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
