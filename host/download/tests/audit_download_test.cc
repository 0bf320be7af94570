// The audit download end to end: HostInterface against the simulated printer on a pty, with the
// files checked byte for byte against the audit download file the tape builder composes.
#include "host/download/audit_download.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/error_handling.h"
#include "base/status_line.h"
#include "base/tests/status_screen.h"
#include "host/printer/host_interface.h"
#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/tapebuilder/tape_builder.h"

#include "host/download/tests/download_fixture.h"

namespace {

using namespace downloadtest;

TEST_F(AuditDownloadTest, OneZInOneBlock) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 900; });
  ASSERT_TRUE(ByZ(4, 4)) << Context();
  const std::string file = ReadAll("audit.dat");
  EXPECT_EQ(file, Expected(4, 4, 1));
  EXPECT_EQ(file.size(), kHeader + Tape(4).size());
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
}

TEST_F(AuditDownloadTest, SeveralZsInManyBlocksMatchTheTapesServed) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.audit.block_chars = 37;
    s.audit.sequence = 41;
  });
  ASSERT_TRUE(ByZ(2, 5)) << Context();
  EXPECT_EQ(ReadAll("audit.dat"), Expected(2, 5, 41));
  EXPECT_EQ(first_, 2u);
  EXPECT_EQ(last_, 5u);
  // A second download carries the next sequence number.
  ASSERT_TRUE(ByZ(2, 5)) << Context();
  EXPECT_EQ(ReadAll("audit.dat"), Expected(2, 5, 42));
}

TEST_F(AuditDownloadTest, DataAreaVerifiesWithOpenssl) {
  if (std::system("command -v openssl xxd >tools.txt 2>&1") != 0) {
    GTEST_SKIP() << "no openssl or xxd";
  }
  ASSERT_TRUE(ByZ(1, 7)) << Context();
  const int rc = std::system(
      "openssl rsa -RSAPublicKey_in -in key.asc -pubout -out spki.pem 2>openssl.txt && "
      "head -c 256 audit.dat | xxd -r -p > sig.bin && tail -c +11668 audit.dat > data.bin && "
      "openssl dgst -sha1 -verify spki.pem -signature sig.bin data.bin >verified.txt");
  EXPECT_EQ(rc, 0);
}

TEST_F(AuditDownloadTest, LastZIsLoweredToTheZInProgress) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(120);
    s.audit.tapes[121] = {"080130", AsText(Tape(121))};
  });
  unsigned first = 121, last = 9999;
  ASSERT_TRUE(host_->GetZetaAudit(first, last)) << Context();
  EXPECT_EQ(last, 121u);
  EXPECT_EQ(ReadAll("audit.dat"), Expected(121, 121, 1));
}

TEST_F(AuditDownloadTest, GetZetaAuditShowsTheRangeAsked) {
  testing::internal::CaptureStdout();
  host_->SetVerbose(true);
  unsigned first = 2, last = 9;
  const bool done = host_->GetZetaAudit(first, last);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << Context();
  EXPECT_EQ(out.find("GETZ: ZFROM 2, ZTO 9\n1. Z = 0002, Id 'D', infolen = "), out.find('\n') + 1)
      << out;
}

// The download shows its progress on the line it is handed, and on no other: the process's line
// is not its to take.
TEST_F(AuditDownloadTest, ShowsItsProgressOnTheLineItIsHanded) {
  testsupport::Screen handed;
  testsupport::Screen process;
  StatusLine::Use(process.line());
  host_->SetProgress(handed.line());
  const bool done = ByZ(2, 3);
  StatusLine::Use(nullptr);
  ASSERT_TRUE(done) << Context();
  const std::string shown = handed.Take();
  EXPECT_EQ(shown.rfind("\rZ 2 (1 de 2)  ", 0), 0u) << shown;
  const std::string totals =
      "\r2 zetas, " + StatusLine::Bytes(Tape(2).size() + Tape(3).size()) + " en 0:00";
  EXPECT_NE(shown.find(totals), std::string::npos) << shown;
  EXPECT_EQ(shown.back(), '\n');
  EXPECT_EQ(process.Take(), "");
}

TEST_F(AuditDownloadTest, ByDatesTheZsAreOutputs) {
  ASSERT_TRUE(
      host_->Audit(false, DateTime::Date(2008, 1, 2), DateTime::Date(2008, 1, 3), first_, last_))
      << Context();
  EXPECT_EQ(first_, 2u);
  EXPECT_EQ(last_, 3u);
  EXPECT_EQ(ReadAll("audit.dat"), Expected(2, 3, 1));
}

TEST_F(AuditDownloadTest, RepeatedZsShareOneIndexEntry) {
  const std::string five = Text85(5), six = Text85(6);
  Script({{'D', 5, five.substr(0, 21)},
          {'D', 5, five.substr(21)},
          {'D', 6, six.substr(0, 13)},
          {'D', 6, six.substr(13, 40)},
          {'D', 6, six.substr(53)},
          {'F', 6, "00"}});
  ASSERT_TRUE(ByZ(5, 6)) << Context();
  const std::string file = ReadAll("audit.dat");
  const std::string expected =
      AsText(tapebuilder::AuditFile({{5, Tape(5)}, {6, Tape(6)}}, 1, "00"));
  EXPECT_EQ(file, expected);
  // Entry 2 is empty.
  EXPECT_EQ(file.substr(257 + 12, 6), std::string(6, '\0'));
}

TEST_F(AuditDownloadTest, SignatureIsCutTo256Characters) {
  const std::string signature(300, 'a');
  Script({{'D', 1, Text85(1)}, {'F', 1, signature}});
  ASSERT_TRUE(ByZ(1, 1)) << Context();
  const std::string file = ReadAll("audit.dat");
  EXPECT_EQ(file.substr(0, 257), std::string(256, 'a') + '\0');
}

struct RefusedCase {
  const char* name;
  std::vector<AuditBlock> blocks;
  std::string context;
};

// No refusal replaces anything: the files of an earlier download stay as they were, and no
// temporary is left beside them.
TEST_F(AuditDownloadTest, RefusedDownloads) {
  const std::string one = Text85(1);
  const std::vector<RefusedCase> cases = {
      {"no header",
       {{'D', 1, "<x" + one.substr(2)}, {'F', 1, "00"}},
       WithFunction("Encabezamiento del paquete ASCII85 no encontrado!")},
      {"header misplaced",
       {{'D', 1, "x~" + one.substr(2)}, {'F', 1, "00"}},
       WithFunction("Encabezamiento del paquete ASCII85 no encontrado!")},
      {"second Z without header",
       {{'D', 1, one}, {'D', 2, Text85(2).substr(2)}, {'F', 2, "00"}},
       WithFunction("Encabezamiento del paquete ASCII85 no encontrado!")},
      {"bad character",
       {{'D', 1, "<~9jqv^"}, {'F', 1, "00"}},
       WithFunction("Bloque ASCII85 inv\xA0lido en la Z 1")},
      {"tilde at block end",
       {{'D', 1, "<~9jqo^~"}, {'D', 1, ">"}, {'F', 1, "00"}},
       WithFunction("Bloque ASCII85 inv\xA0lido en la Z 1")},
      {"too large",
       {{'D', 1, "<~" + std::string(300, 'z')}, {'F', 1, "00"}},
       WithFunction("Bloque de la Z 1 mayor de 1024 bytes")},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream("key.asc") << "old key"; }
    { std::ofstream("audit.dat") << "old audit"; }
    Script(c.blocks);
    EXPECT_FALSE(ByZ(1, 2));
    EXPECT_EQ(Code(), 49);
    EXPECT_EQ(Context(), c.context);
    EXPECT_EQ(ReadAll("audit.dat"), "old audit");
    EXPECT_EQ(ReadAll("key.asc"), "old key");
    EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
  }
}

TEST_F(AuditDownloadTest, LargestBlockStillFits) {
  // 256 'z' decode to exactly 1024 bytes.
  Script({{'D', 1, "<~" + std::string(256, 'z')}, {'D', 1, "~>"}, {'F', 1, "00"}});
  ASSERT_TRUE(ByZ(1, 1)) << Context();
  EXPECT_EQ(ReadAll("audit.dat").size(), kHeader + 1024);
}

TEST_F(AuditDownloadTest, A1902ndZIsRefused) {
  std::vector<AuditBlock> blocks;
  for (unsigned z = 1; z <= 1902; ++z) blocks.push_back({'D', z, "<~!!~>"});
  blocks.push_back({'F', 1902, "00"});
  Script(blocks);
  EXPECT_FALSE(ByZ(1, 7));
  EXPECT_EQ(Context(), WithFunction("Demasiadas zetas: el \xA1ndice guarda 1901"));
}

TEST_F(AuditDownloadTest, FirstBlockRefused) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.refuse_block = 1; });
  EXPECT_FALSE(ByZ(5, 6));
  EXPECT_EQ(Code(), 49);
  EXPECT_EQ(Context(), "imposible abrir Z 5");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(AuditDownloadTest, NextBlockRefusedLeavesNothing) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.audit.refuse_block = 3;
    s.audit.block_chars = 30;
  });
  EXPECT_FALSE(ByZ(1, 1));
  EXPECT_EQ(Code(), 49);
  EXPECT_EQ(Context().find("Error fiscal"), 0u) << Context();
  EXPECT_NE(Context().find(std::string("\nFunction: ") + kSigAudit), std::string::npos);
  EXPECT_TRUE(Entries().empty());
}

// The download's check is asked after every block and once more before the files take their
// names; whenever it says stop, nothing is replaced and no temporary is left.
TEST_F(AuditDownloadTest, ACheckThatSaysStopReplacesNothing) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 30; });
  static int asked = 0;
  static int allowed = 1000;
  host_->SetDownloadCheck([] { return ++asked <= allowed; });
  ASSERT_TRUE(ByZ(1, 1)) << Context();
  const int checks = asked;  // every block, the final one too, and the last check
  const unsigned blocks = sim_.CountExecuted(0xA2) + sim_.CountExecuted(0xA3);
  EXPECT_EQ(checks, static_cast<int>(blocks));
  for (int stop_at : {1, 2, checks}) {
    SCOPED_TRACE(stop_at);
    { std::ofstream("key.asc") << "old key"; }
    { std::ofstream("audit.dat") << "old audit"; }
    asked = 0;
    allowed = stop_at - 1;
    EXPECT_FALSE(ByZ(1, 1));
    EXPECT_EQ(asked, stop_at);
    EXPECT_EQ(Code(), 49);
    EXPECT_EQ(Context(), std::string("Descarga interrumpida\nFunction: ") + kSigAudit);
    EXPECT_EQ(ReadAll("audit.dat"), "old audit");
    EXPECT_EQ(ReadAll("key.asc"), "old key");
    EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
  }
  host_->SetDownloadCheck(nullptr);
}

// A run that died half way left its temporaries; the next run in the folder replaces them.
TEST_F(AuditDownloadTest, TemporariesOfADeadRunAreReplaced) {
  { std::ofstream("audit.dat.tmp") << "half a download"; }
  { std::ofstream("key.asc.tmp") << "half a key"; }
  ASSERT_TRUE(ByZ(4, 4)) << Context();
  EXPECT_EQ(ReadAll("audit.dat"), Expected(4, 4, 1));
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
}

// An empty key file name asks for no key file, and the download does not fail for it.
TEST_F(AuditDownloadTest, NoKeyFileForAnEmptyName) {
  host_->SetAuditName("audit.dat", "");
  ASSERT_TRUE(ByZ(4, 4)) << Context();
  EXPECT_EQ(ReadAll("audit.dat"), Expected(4, 4, 1));
  EXPECT_EQ(Entries(), std::set<std::string>{"audit.dat"});
}

// Dates that hold no Z: the printer answers Z 0 to 0, which as a range would serve every Z.
// Nothing is asked for after the range.
TEST_F(AuditDownloadTest, DatesWithoutZsDownloadNothing) {
  sim_.ClearLog();
  EXPECT_FALSE(host_->Audit(false, DateTime::Date(2009, 1, 1), DateTime::Date(2009, 1, 31), first_,
                            last_));
  EXPECT_EQ(Code(), 49);
  EXPECT_EQ(Context(), WithFunction("No hay Zetas en el rango"));
  EXPECT_TRUE(host_->NoZInRange());
  EXPECT_EQ(first_, 0u);
  EXPECT_EQ(last_, 0u);
  const std::vector<std::string> commands = sim_.Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(static_cast<unsigned char>(commands[0][0]), 0xA1);
  EXPECT_TRUE(Entries().empty());
  // The next download says so no more.
  ASSERT_TRUE(ByZ(4, 4)) << Context();
  EXPECT_FALSE(host_->NoZInRange());
}

TEST(AuditDownloadGateTest, GetZetaAuditIsGated) {
  printertest::PortVariable port(8);
  port.Point("/nonexistent/tty");
  HostInterface h(8);
  ErrorHandling::Return(ErrorHandling::ERR_READ, "marca");
  unsigned first = 1, last = 2;
  EXPECT_FALSE(h.GetZetaAudit(first, last));
  EXPECT_EQ(Context(), "marca");
}

}  // namespace
