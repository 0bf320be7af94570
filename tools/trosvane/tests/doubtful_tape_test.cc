// trosvane against a simulated printer whose tape does not prove itself, lacks Zs, or comes
// over a line that damages it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host/tests/printer_fields.h"
#include "testing/simprinter/audit.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/xmllint.h"
#include "testing/tapebuilder/tape_builder.h"
#include "tools/trosvane/tests/trosvane_run.h"

namespace {

using namespace trosvanetest;

// --- A printer whose tape does not prove itself, or lacks Zs -----------------------------------------

// Six days done, each with its tape, and the open day's tape missing.
class TrosvaneSixDaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    port_.Point(sim_.SlavePath());
    sim_.Update([](simprinter::PrinterState& s) {
      s.audit.private_key_pem = Keys().privatePem;
      s.audit.public_key_pem = Keys().publicPem;
      s.zs.resize(6);
      s.status_numbers[4] = 6;
      for (const tb::ZData& z : SixDays()) {
        s.audit.tapes[z.z] = {"08010" + std::to_string(z.z),
                              std::string(z.bytes.begin(), z.bytes.end())};
      }
    });
    { std::ofstream("audit.dat") << "old audit"; }
    { std::ofstream("key.asc") << "old key"; }
  }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{1};
  simprinter::SimPrinter sim_;
};

struct DoubtfulCase {
  const char* name;
  std::function<void(simprinter::PrinterState&)> change;
  // The Zs 1 to 5 as they come, and the data the printer signs.
  std::function<std::vector<tb::ZData>()> sent;
  std::function<tb::Bytes()> signed_data;
};

void PrintTo(const DoubtfulCase& c, std::ostream* os) { *os << c.name; }

std::vector<tb::ZData> FiveDays() {
  std::vector<tb::ZData> zs = SixDays();
  zs.pop_back();
  return zs;
}

class TrosvaneDoubtfulTest : public TrosvaneSixDaysTest,
                             public ::testing::WithParamInterface<DoubtfulCase> {};

// The download goes beside the files, the old pair stays byte for byte, the run converts the
// download from where it went and ends with 11.
TEST_P(TrosvaneDoubtfulTest, IsSetAsideConvertedAndEndsWith11) {
  sim_.Update(GetParam().change);
  Outcome r = TrosvaneC("-p 1 -z 1,5");
  EXPECT_EQ(r.status, 11) << Err();
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  const tb::Bytes data = GetParam().signed_data();
  const tb::Bytes file = tb::AuditFile(
      GetParam().sent(), 1, simprinter::Sign(Keys().privatePem, std::string(data.begin(), data.end())));
  EXPECT_EQ(ReadAll("audit.dat.no-autentica"), std::string(file.begin(), file.end()));
  EXPECT_EQ(ReadAll("key.asc.no-autentica"), Keys().publicPem);
  EXPECT_EQ(Err().rfind("La cinta descargada no es aut\x82ntica: queda en audit.dat.no-autentica y "
                        "key.asc.no-autentica (audit.dat y key.asc no se reemplazan)\n",
                        0),
            0u)
      << Err();
  EXPECT_NE(r.out.find("La cinta no es aut\x82ntica\n"), std::string::npos) << r.out;
  EXPECT_NE(ReadAll("out.xml").find("<ventas id=\"1\">"), std::string::npos);
  EXPECT_EQ(testsupport::XmllintComplaint("out.xml"), "");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "audit.dat.no-autentica",
                                              "key.asc.no-autentica", "out.xml", "log1.log",
                                              "stderr.txt"}));
  // Read again, the same: the printer's own tape.
  EXPECT_EQ(sim_.CountExecuted(0xA2), 2);
}

// The five days with Z 3 holding the data of Z 2, as the printer signs them.
std::vector<tb::ZData> Z3AsZ2() {
  std::vector<tb::ZData> zs = FiveDays();
  zs[2].bytes = zs[1].bytes;
  return zs;
}

const DoubtfulCase kDoubtful[] = {
    {"Z3HoldsTheDataOfZ2",
     [](simprinter::PrinterState& s) { s.audit.tapes[3].bytes = s.audit.tapes[2].bytes; },
     Z3AsZ2, [] { return tb::AuditData(Z3AsZ2()); }},
    {"Z3DamagedAfterSigning",
     [](simprinter::PrinterState& s) { s.audit.damaged_after_signing = {3}; },
     [] {
       std::vector<tb::ZData> zs = FiveDays();
       zs[2].bytes.back() ^= 0x01;
       return zs;
     },
     [] { return tb::AuditData(FiveDays()); }},
};

INSTANTIATE_TEST_SUITE_P(Printers, TrosvaneDoubtfulTest, ::testing::ValuesIn(kDoubtful),
                         [](const ::testing::TestParamInfo<DoubtfulCase>& p) {
                           return std::string(p.param.name);
                         });

// A genuine tape replaces the files and ends 0, as before.
TEST_F(TrosvaneSixDaysTest, AGenuineTapeReplacesTheFilesAndEndsWith0) {
  Outcome r = TrosvaneC("-p 1 -z 1,5");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "");
  const tb::Bytes data = tb::AuditData(FiveDays());
  const tb::Bytes file = tb::AuditFile(
      FiveDays(), 1, simprinter::Sign(Keys().privatePem, std::string(data.begin(), data.end())));
  EXPECT_EQ(ReadAll("audit.dat"), std::string(file.begin(), file.end()));
  EXPECT_EQ(ReadAll("key.asc"), Keys().publicPem);
  EXPECT_FALSE(std::filesystem::exists("audit.dat.no-autentica"));
  EXPECT_FALSE(std::filesystem::exists("key.asc.no-autentica"));
}

// --- A line that damages the download ----------------------------------------------------------

const char kDamagedLine[] =
    "La descarga lleg\xA2 da\xA4"
    "ada por la l\xA1nea: revise el cable, o use una velocidad menor\n";

// Damage that the link's sum let through in the first reading, where only the signature tells or
// where a block does not decode: what is in doubt is read again, and the run ends as on a clean
// line, with the printer's files and the same XML.
TEST_F(TrosvaneSixDaysTest, AReadingTheLineDamagedIsReadAgain) {
  Outcome clean = TrosvaneC("-p 1 -z 1,5");
  ASSERT_EQ(clean.status, 0) << Err();
  const std::string xml = ReadAll("out.xml");
  const tb::Bytes data = tb::AuditData(FiveDays());
  const tb::Bytes file = tb::AuditFile(
      FiveDays(), 1, simprinter::Sign(Keys().privatePem, std::string(data.begin(), data.end())));
  for (bool bad_character : {false, true}) {
    SCOPED_TRACE(bad_character ? "a block that does not decode" : "a signature that fails");
    { std::ofstream("audit.dat") << "old audit"; }
    sim_.Update([bad_character](simprinter::PrinterState& s) {
      s.audit.sequence = 1;
      s.audit.downloads = 0;
      s.audit.line_damage = {{1, 3, bad_character}};
    });
    const int before = sim_.CountExecuted(0xA2);
    Outcome r = TrosvaneC("-p 1 -z 1,5");
    EXPECT_EQ(r.status, 0) << Err();
    EXPECT_EQ(Err(), "");
    EXPECT_EQ(sim_.CountExecuted(0xA2) - before, 2);
    EXPECT_EQ(ReadAll("audit.dat"), std::string(file.begin(), file.end()));
    EXPECT_EQ(ReadAll("key.asc"), Keys().publicPem);
    EXPECT_EQ(ReadAll("out.xml"), xml);
    EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "out.xml", "log1.log",
                                                "stderr.txt"}));
  }
}

// Readings that differ each time: a failed download, said in one line; the old files stay byte
// for byte, no XML is written and nothing is set aside.
TEST_F(TrosvaneSixDaysTest, ReadingsThatDifferEachTimeAreAFailedDownload) {
  { std::ofstream("out.xml") << "old xml"; }
  sim_.Update([](simprinter::PrinterState& s) { s.audit.line_damage = {{0, 3}}; });
  Outcome r = TrosvaneC("-p 1 -z 1,5");
  EXPECT_EQ(r.status, 2) << Err();
  EXPECT_EQ(Err(), kDamagedLine);
  EXPECT_EQ(r.out.find("Convirtiendo"), std::string::npos) << r.out;
  EXPECT_EQ(sim_.CountExecuted(0xA2), 3);
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(ReadAll("out.xml"), "old xml");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "out.xml", "stderr.txt"}));
}

// Without a key file the download is still proved, against the key the printer sends: it goes
// beside the audit file alone, and is read unchecked, with no verdict, but the run ends with 11.
TEST_F(TrosvaneSixDaysTest, ADoubtfulTapeWithoutAKeyFileIsSetAsideAlone) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.damaged_after_signing = {3}; });
  Outcome r = TrosvaneC("-p 1 -z 1,5 -k \"\"");
  EXPECT_EQ(r.status, 11) << Err();
  EXPECT_EQ(Err(), "La cinta descargada no es aut\x82ntica: queda en audit.dat.no-autentica "
                   "(audit.dat no se reemplaza)\n");
  EXPECT_EQ(r.out.find("La cinta"), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "audit.dat.no-autentica",
                                              "out.xml", "log1.log", "stderr.txt"}));
}

struct LeftOutCase {
  const char* name;
  std::vector<unsigned> without;  // the Zs the printer has no tape for
  const char* range;
  const char* err;
};

void PrintTo(const LeftOutCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneLeftOutTest : public TrosvaneSixDaysTest,
                            public ::testing::WithParamInterface<LeftOutCase> {};

// The tape is what the printer signed, and authentic; the Zs it lacks are named once, and the
// exit status does not change.
TEST_P(TrosvaneLeftOutTest, NamesTheZsOnce) {
  sim_.Update([](simprinter::PrinterState& s) {
    for (unsigned z : GetParam().without) s.audit.tapes.erase(z);
  });
  Outcome r = TrosvaneC(std::string("-p 1 -z ") + GetParam().range);
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), GetParam().err);
  EXPECT_NE(r.out.find("La cinta es aut\x82ntica\n"), std::string::npos) << r.out;
}

const LeftOutCase kLeftOut[] = {
    {"Z3", {3}, "1,5", "Zetas sin cinta en el rango: 3\n"},
    {"Zs3And4", {3, 4}, "1,5", "Zetas sin cinta en el rango: 3, 4\n"},
    {"Zs3And4NotAsked", {3, 4}, "1,2", ""},
    // Lowered to the open day, whose tape this printer lacks.
    {"UpToTheOpenDay", {3}, "1,9999", "Zetas sin cinta en el rango: 3, 7\n"},
};

INSTANTIATE_TEST_SUITE_P(Printers, TrosvaneLeftOutTest, ::testing::ValuesIn(kLeftOut),
                         [](const ::testing::TestParamInfo<LeftOutCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
