// trosvane against the simulated printer on a pseudo-terminal: what it downloads and converts,
// and a port without a printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/status_line.h"
#include "host/tests/printer_fields.h"
#include "testing/simprinter/audit.h"
#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/line_rate_texts.h"
#include "testing/support/held_by_another_run.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/terminal_screen.h"
#include "testing/support/adapter_line.h"
#include "testing/tapebuilder/tape_builder.h"
#include "tools/trosvane/tests/trosvane_run.h"

namespace {

using namespace trosvanetest;
using simprinter::Fault;
using simprinter::FaultRule;

// --- Against the simulated printer --------------------------------------------------------------

class TrosvanePrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    port_.Point(sim_.SlavePath());
    sim_.Update([](simprinter::PrinterState& s) {
      s.audit.private_key_pem = Keys().privatePem;
      s.audit.public_key_pem = Keys().publicPem;
      // Zs 1 to 7 done; the tapes of 5 to 7 are there, dated as their Z closes.
      s.zs.resize(7);
      s.status_numbers[4] = 7;
      s.zs[4].ranges = {{'1', {1, 1}}, {'3', {1, 1}}, {'4', {1, 2}}};
      s.zs[5].ranges = {{'1', {2, 2}}, {'2', {1, 1}}, {'5', {1, 1}}};
      s.zs[6].ranges = {{'1', {3, 4}}};
      s.zs[6].totals.facturas.ultimo = 4;
      s.day.facturas.ultimo = 4;
      const std::vector<tb::ZData> zs = SampleZs();
      const char* dates[] = {"080105", "080106", "080205"};
      for (size_t i = 0; i < zs.size(); ++i) {
        s.audit.tapes[zs[i].z] = {dates[i], std::string(zs[i].bytes.begin(), zs[i].bytes.end())};
      }
    });
  }

  // The audit file the download must leave: the tapes of these Zs and the printer's signature.
  std::string AuditOf(const std::vector<tb::ZData>& zs, uint32_t sequence = 1) {
    const tb::Bytes data = tb::AuditData(zs);
    const std::string signature =
        simprinter::Sign(Keys().privatePem, std::string(data.begin(), data.end()));
    const tb::Bytes file = tb::AuditFile(zs, sequence, signature);
    return std::string(file.begin(), file.end());
  }

  // Downloads begun: the first audit block requests.
  int Downloads() const { return sim_.CountExecuted(0xA2); }

  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{1};
  simprinter::SimPrinter sim_;
};

TEST_F(TrosvanePrinterTest, DownloadsAndConvertsTheWholeTape) {
  Outcome r = Trosvane("-p 1");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf(SampleZs()));
  EXPECT_EQ(ReadAll("key.asc"), Keys().publicPem);
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
  EXPECT_EQ(r.out, ReadLines(SampleZs()) + "Convirtiendo de zeta 5 a zeta 7\n") << r.out;
}

// A damaged answer of the connection check gets its NAK, and the resend is read: the run goes on
// as ever.
TEST_F(TrosvanePrinterTest, TheConnectionCheckReadsTheResendOfADamagedAnswer) {
  sim_.AddFault(printertest::DamagedStatusAnswer(2));
  Outcome r = Trosvane("-p 1");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf(SampleZs()));
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
}

// Answers that come damaged even when resent: the run says so, with no hint about the rate, and
// ends as a failed connection.
TEST_F(TrosvanePrinterTest, AnswersDamagedAgainAreSaidToBe) {
  testsupport::ScopedEnv locale("LC_ALL", "C");
  sim_.AddFault(printertest::DamagedStatusAnswers());
  Outcome r = Trosvane("-p 1");
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(Err(), testsupport::kDamagedAnswers + "Error de conexi\xA2n\n");
  EXPECT_FALSE(std::filesystem::exists("audit.dat"));
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

TEST_F(TrosvanePrinterTest, DownloadsAndConvertsAtTheRateSet) {
  sim_.Update([](simprinter::PrinterState& s) { s.line_rate = 115200; });
  testsupport::ScopedEnv baud("FISCAL_BAUD1", "115200");
  Outcome r = Trosvane("-p 1");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf(SampleZs()));
  EXPECT_EQ(ReadAll("key.asc"), Keys().publicPem);
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
}

// An empty key file name: the whole tape still comes down and is proven against the key the
// printer sends, but no key file is written, and the reading goes on without a verdict.
TEST_F(TrosvanePrinterTest, AnEmptyKeyFileNameDownloadsWithoutAKeyFile) {
  Outcome r = Trosvane("-p 1 -k \"\"");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf(SampleZs()));
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
  EXPECT_EQ(r.out, ReadLines(SampleZs(), nullptr) + "Convirtiendo de zeta 5 a zeta 7\n") << r.out;
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    entries.insert(e.path().filename().string());
  }
  EXPECT_EQ(entries.count("key.asc"), 0u);
  for (const std::string& name : entries) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

TEST_F(TrosvanePrinterTest, TheDatesGoToThePrinter) {
  Outcome r = Trosvane("-p 1 -f 080106,080131 -t f");
  EXPECT_EQ(r.status, 0) << Err();
  const std::vector<tb::ZData> zs = SampleZs();
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf({zs[1]}));
  EXPECT_EQ(ReadAll("out.xml"), Dgi(Invoice2(1, "")));
  EXPECT_NE(r.out.find("Convirtiendo de zeta 6 a zeta 6\n"), std::string::npos) << r.out;
}

// A printer that cannot resolve the dates: every Z up to 1900 is asked for, and the Zs are kept
// by the date of their Z close.
TEST_F(TrosvanePrinterTest, DatesThePrinterCannotResolveAreFilteredOnTheTape) {
  sim_.AddFault(FaultRule(Fault::kErrorAnswer).OnCommand(0xA1));
  Outcome r = Trosvane("-p 1 -f 080106,080131 -v");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_NE(r.out.find("GETZ: ZFROM 1, ZTO 1900\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Zetas disponibles en archivo: de 5 a 7\n"
                       "B\xA3squeda de fechas pendiente, a filtrar...\n"
                       "Convirtiendo de zeta 5 a zeta 7\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf(SampleZs()));
  EXPECT_EQ(ReadAll("out.xml"), Dgi(Invoice2(1, "") + DebitNote1(2, "")));
}

TEST_F(TrosvanePrinterTest, DatesThatHoldNoZDownloadNothing) {
  Outcome r = Trosvane("-p 1 -f 090101,090131");
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(Err(), "No hay Zetas en el rango\n");
  EXPECT_EQ(Downloads(), 0);
  EXPECT_FALSE(std::filesystem::exists("audit.dat"));
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

TEST_F(TrosvanePrinterTest, TheDocumentNumbersGoToThePrinter) {
  Outcome r = Trosvane("-p 1 -t f -n 2,3 -v");
  EXPECT_EQ(r.status, 0) << Err();
  const std::vector<tb::ZData> zs = SampleZs();
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf({zs[1], zs[2]}));
  EXPECT_EQ(ReadAll("out.xml"), Dgi(Invoice2(1, "") + Invoice3(2, "")));
  // In verbose mode the facade tells its reading too.
  EXPECT_NE(r.out.find("La cinta es aut\x82ntica\nA abrir zeta 6...\nA abrir zeta 7...\n"
                       "Zetas disponibles en archivo: de 6 a 7\n"),
            std::string::npos)
      << r.out;
}

TEST_F(TrosvanePrinterTest, ADocumentThePrinterCannotFindIsAnError) {
  Outcome r = Trosvane("-p 1 -t c -n 40");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err().rfind("Obteniendo documento: ", 0), 0u) << Err();
  EXPECT_NE(Err().find(" (documento no encontrado)\n"), std::string::npos) << Err();
  EXPECT_FALSE(std::filesystem::exists("audit.dat"));
}

TEST_F(TrosvanePrinterTest, ATrainingPrinterWritesEveryDocumentAsType4) {
  sim_.Update([](simprinter::PrinterState& s) { s.training = true; });
  Outcome r = Trosvane("-p 1 -z 5,5 -t o");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(ReadAll("out.xml"), Dgi(NonFiscal1(1, "", "4")));
  Outcome all = Trosvane("-p 1 -z 6,6 -t d");
  EXPECT_EQ(all.status, 0) << Err();
  std::string note = DebitNote1(1, "");
  note.replace(note.find("<tipo_docu>3<"), 13, "<tipo_docu>4<");
  EXPECT_EQ(ReadAll("out.xml"), Dgi(note));
}

TEST_F(TrosvanePrinterTest, AFailedDownloadIsAnError) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.refuse_block = 2; });
  Outcome r = Trosvane("-p 1 -z 5,7");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err().rfind("Obteniendo jornadas: ", 0), 0u) << Err();
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

class TrosvaneHeldTemporaryTest : public TrosvanePrinterTest,
                                  public ::testing::WithParamInterface<const char*> {};

// Another run holds the temporary of the audit or the key file: the run says so in one line, and
// no failure line of its own follows it; nothing is asked of the printer's tape.
TEST_P(TrosvaneHeldTemporaryTest, SaysItIsInUseAndNothingMore) {
  const std::string temporary = std::string(GetParam()) + ".tmp";
  testsupport::HeldByAnotherRun held(temporary);
  ASSERT_TRUE(held.held());
  Outcome r = Trosvane("-p 1 -z 5,7");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), temporary + " est\xA0 en uso por otro proceso\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Downloads(), 0);
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

INSTANTIATE_TEST_SUITE_P(Files, TrosvaneHeldTemporaryTest, ::testing::Values("audit.dat", "key.asc"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).substr(0, std::string(p.param).find('.'));
                         });

// On a terminal, over a 9600-baud line: one status line stands for the lines of the blocks, and
// stays with the totals where they were; every other line comes whole, in its place.
TEST_F(TrosvanePrinterTest, OnATerminalTheDownloadHasOneStatusLine) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 100; });
  simprinter::PacedRelay line(sim_.SlavePath(), 9600);
  port_.Point(line.Path());
  Outcome piped = Trosvane("-p 1 -z 5,7 -v");
  EXPECT_EQ(piped.status, 0) << Err();
  Outcome seen = testsupport::RunOnTerminal(kProgram, "-p 1 -z 5,7 -v", 100);
  EXPECT_EQ(seen.status, 0) << seen.out;
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());

  const std::vector<std::string> texts = testsupport::StatusTexts(seen.out);
  ASSERT_GE(texts.size(), 2u) << seen.out;
  const std::regex downloading(
      R"(Z ([5-7]) \(([1-3]) de 3\)  [0-9,]+ k?B  [0-9,]+ k?B/s  (calculando|quedan [0-9]+:[0-9]{2}))");
  for (size_t i = 0; i + 1 < texts.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(texts[i], m, downloading)) << texts[i];
    EXPECT_EQ(std::stoul(m[1]), std::stoul(m[2]) + 4) << texts[i];
  }
  size_t bytes = 0;
  for (const tb::ZData& z : SampleZs()) bytes += z.bytes.size();
  const std::string totals = "3 zetas, " + StatusLine::Bytes(bytes) + " en ";
  EXPECT_TRUE(std::regex_match(texts.back(), std::regex(totals + "[0-9]+:[0-9]{2}")))
      << texts.back();

  // The piped lines, the blocks' in one place given to the totals.
  const std::regex block(R"([12]\. Z = 000[5-7], Id '[DF]', infolen = [0-9]+)");
  std::vector<std::string> expected;
  int blocks = 0;
  for (const std::string& l : testsupport::ScreenLines(piped.out)) {
    if (!std::regex_match(l, block)) {
      expected.push_back(l);
    } else if (blocks++ == 0) {
      expected.push_back(texts.back());
    }
  }
  EXPECT_GE(blocks, 6) << piped.out;
  EXPECT_EQ(testsupport::ScreenLines(seen.out), expected);
  EXPECT_NE(std::find(expected.begin(), expected.end(), "La cinta es aut\x82ntica"),
            expected.end());
}

// A printer that sends Z 6's blocks as Z 0: an entry of Z 0 would end the index, and Z 7 would
// read as part of Z 5. The download is refused and the old files stay.
TEST_F(TrosvanePrinterTest, ABlockOfZ0IsRefused) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.sent_as = {{6, 0}}; });
  { std::ofstream("audit.dat") << "old audit"; }
  { std::ofstream("key.asc") << "old key"; }
  Outcome r = Trosvane("-p 1 -z 5,7");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), "Obteniendo jornadas: Error de ejecucion en comando (Bloque de la Z 0: el "
                   "\xA1ndice no puede guardar esa Z\nFunction: bool HostInterface::Audit(bool, "
                   "const DateTime::Date&, const DateTime::Date&, unsigned int&, unsigned int&))\n");
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
  EXPECT_FALSE(std::filesystem::exists("audit.dat.tmp"));
  EXPECT_FALSE(std::filesystem::exists("key.asc.tmp"));
}

TEST(TrosvaneNoPrinterTest, APortWithoutAPrinter) {
  testsupport::ScratchDir dir;
  printertest::PortVariable port(9);
  port.Point("/nonexistent/tty");
  Outcome r = Trosvane("-p 9");
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(testsupport::MarkAdapterLine(Err()),
            "No se puede abrir el puerto 9 (/nonexistent/tty, de FISCAL_COM9): No such file or directory\n" +
                testsupport::kAdapterMark + "Error de conexi\xA2n\n");
}

TEST(TrosvaneNoPrinterTest, ALineRateThatIsNoRate) {
  testsupport::ScratchDir dir;
  testsupport::ScopedEnv baud("FISCAL_BAUD9", "19200 ");
  Outcome r = Trosvane("-p 9");
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(Err(), testsupport::RateRefusal(9, "19200 ") + "Error de conexi\xA2n\n");
}

}  // namespace
