// fandrel run as a program against the simulated printer on a pty: its command line, what it
// downloads and the files it leaves, and its texts in the locale's charset.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "testing/simprinter/simprinter.h"
#include "testing/support/console_locales.h"
#include "testing/support/held_by_another_run.h"
#include "testing/support/record_files_in.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "tools/fandrel/tests/fandrel_run.h"

namespace {

using namespace fandreltest;

struct RefusedCase {
  const char* name;
  const char* args;
  const char* before;  // what is printed before the usage text
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Each command line runs as a case of its own, so that a loaded machine runs them side by side
// instead of one after another in one test.
class FandrelArgumentsTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(FandrelArgumentsTest, RefusedCommandLine) {
  testsupport::ScratchDir dir;
  Outcome r = Fandrel(GetParam().args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, GetParam().before + Usage());
  EXPECT_FALSE(std::ifstream("audit.dat").good());
}

const RefusedCase kRefused[] = {
    {"NoArguments", "", ""},
    {"ThreeArguments", "1 z 1", ""},
    {"FiveArguments", "1 z 1 2 3", ""},
    {"Port0", "0 z 1 2", ""},
    {"Port31", "31 z 1 2", ""},
    {"PortNotANumber", "x z 1 2", ""},
    {"KindX", "1 x 1 2", ""},
    {"Z0", "1 z 0 2", "Error en formato de zetas\n\n"},
    {"Z10000", "1 z 1 10000", "Error en formato de zetas\n\n"},
    {"ZMinus5", "1 Z -5 2", "Error en formato de zetas\n\n"},
    {"InvalidDate", "1 f 080230 080301", "Error en formato de fechas!\n\n"},
    {"StartAfterEnd", "1 F 080302 080301", "Error en formato de fechas!\n\n"},
    {"ShortDate", "1 fecha 0801 080301", "Error en formato de fechas!\n\n"},
};

INSTANTIATE_TEST_SUITE_P(Refused, FandrelArgumentsTest, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(FandrelTest, DownloadsAZRange) {
  Outcome r = Fandrel("4 zeta 5 8");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(r.out.rfind("Impresor KVR/LX-618QZB", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("1. Z = 0005, Id 'D', infolen = "), std::string::npos) << r.out;
  // The printer has 6 Zs done: the download stops at Z 7.
  const std::string file = ReadAll("audit.dat");
  ASSERT_GT(file.size(), 11667u);
  EXPECT_EQ(file.substr(11667), Data(5, 7));
  EXPECT_EQ(file.substr(11663, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
}

// The record files are part of the library but no tool opens one.
TEST_F(FandrelTest, LeavesNoRecordFile) {
  Outcome r = Fandrel("4 z 5 6");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(testsupport::RecordFilesIn("."), std::vector<std::string>{});
}

TEST_F(FandrelTest, DownloadsADateRangeReadingSixCharacters) {
  Outcome r = Fandrel("4 F 0801023 080103");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(ReadAll("audit.dat").substr(11667), Data(2, 3));
}

TEST_F(FandrelTest, AStartAboveTheEndIsPassedOn) {
  Outcome r = Fandrel("4 z 10 5");
  // The printer has nothing to serve for it and refuses.
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  EXPECT_NE(r.out.find("(imposible abrir Z 10)\n"), std::string::npos) << r.out;
  EXPECT_NE(sim_.Commands().back().find("0010\x1C" "0005"), std::string::npos);
}

// A failed download replaces neither file and leaves no temporary.
TEST_F(FandrelTest, AFailedDownloadIsReported) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.audit.scripted = {{'D', 5, "<x!!~>"}, {'F', 5, "00"}};
  });
  { std::ofstream("key.asc") << "old"; }
  Outcome r = Fandrel("4 z 5 5");
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  const std::string tail = "(Encabezamiento del paquete ASCII85 no encontrado!\nFunction: ";
  EXPECT_NE(r.out.find(kProgram + ": "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(tail), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll("key.asc"), "old");
  EXPECT_EQ(Entries(), (std::set<std::string>{"key.asc", "stderr.txt"}));
}

// Another run downloads into the same folder: the temporary of the audit file is held, and the
// run says so in one line, with no failure line of its own after it.
TEST_F(FandrelTest, AnAuditTemporaryInUseIsSaidOnce) {
  testsupport::HeldByAnotherRun held("audit.dat.tmp");
  ASSERT_TRUE(held.held());
  Outcome r = Fandrel("4 z 1 3");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadAll("stderr.txt"), "audit.dat.tmp est\xA0 en uso por otro proceso\n");
  EXPECT_EQ(r.out, "Impresor KVR/LX-618QZB v1.00\n");
  EXPECT_EQ(sim_.CountExecuted(0xA2), 0);
}

// A printer that signs other data than it sends: the download is not the printer's tape.
TEST_F(FandrelTest, ASignatureThatDoesNotHoldFailsTheDownload) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.private_key_pem = simprinter::GenerateKey(); });
  { std::ofstream("audit.dat") << "old audit"; }
  Outcome r = Fandrel("4 z 1 3");
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  EXPECT_NE(r.out.find(kProgram +
                       ": Error en firma de cinta de auditor\xA1" "a (La auditor\xA1"
                       "a descargada no es aut\x82ntica"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "stderr.txt"}));
}

class FandrelLocaleTest : public FandrelTest,
                          public ::testing::WithParamInterface<testsupport::ConsoleLocale> {};

// The usage text and a failure that names the tape as not authentic, on the standard output,
// in the locale's charset; the block lines are ASCII.
TEST_P(FandrelLocaleTest, TextsFollowTheLocale) {
  const testsupport::ConsoleLocale& locale = GetParam();
  testsupport::InLocale in(locale);
  Outcome usage = Fandrel("");
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, testsupport::Shown(Usage(), locale));
  Outcome good = Fandrel("4 z 1 1");
  EXPECT_EQ(good.status, 0) << good.out << ReadAll("stderr.txt");
  EXPECT_NE(good.out.find("1. Z = 0001, Id 'D', infolen = "), std::string::npos) << good.out;
  sim_.Update([](simprinter::PrinterState& s) { s.audit.private_key_pem = simprinter::GenerateKey(); });
  Outcome r = Fandrel("4 z 1 3");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find(testsupport::Shown(kProgram + ": Error en firma de cinta de auditor\xA1"
                                                     "a (La auditor\xA1"
                                                     "a descargada no es aut\x82ntica",
                                          locale)),
            std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Locales, FandrelLocaleTest, ::testing::ValuesIn(testsupport::kConsoleLocales),
                         testsupport::ConsoleLocaleName);

struct NotRegularCase {
  const char* name;
  const char* make;  // the shell command that puts it in place
  const char* out;
};

void PrintTo(const NotRegularCase& c, std::ostream* os) { *os << c.name; }

class FandrelNotRegularTest : public FandrelTest,
                              public ::testing::WithParamInterface<NotRegularCase> {};

TEST_P(FandrelNotRegularTest, IsRefusedBeforeTheDownload) {
  ASSERT_EQ(std::system(GetParam().make), 0);
  const std::set<std::string> before = Entries();
  const auto audit = std::filesystem::symlink_status("audit.dat").type();
  const auto key = std::filesystem::symlink_status("key.asc").type();
  sim_.ClearLog();
  Outcome r = Fandrel("4 z 1 3");
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(sim_.Commands(), std::vector<std::string>{});
  EXPECT_EQ(std::filesystem::symlink_status("audit.dat").type(), audit);
  EXPECT_EQ(std::filesystem::symlink_status("key.asc").type(), key);
  std::set<std::string> after = Entries();
  after.erase("stderr.txt");
  EXPECT_EQ(after, before);
}

const NotRegularCase kNotRegular[] = {
    {"FifoAudit", "mkfifo audit.dat", "audit.dat no es un archivo regular\n"},
    {"FolderAudit", "mkdir audit.dat", "audit.dat no es un archivo regular\n"},
    {"KeyLinkedToAFifo", "mkfifo key.fifo && ln -s key.fifo key.asc",
     "key.asc no es un archivo regular\n"},
};

INSTANTIATE_TEST_SUITE_P(Names, FandrelNotRegularTest, ::testing::ValuesIn(kNotRegular),
                         [](const ::testing::TestParamInfo<NotRegularCase>& p) {
                           return std::string(p.param.name);
                         });

// A link to a regular file is no refusal: the file it points to is replaced, the link stays.
TEST_F(FandrelTest, ALinkedKeyFileHasItsTargetReplaced) {
  { std::ofstream("real.key") << "old"; }
  ASSERT_EQ(::symlink("real.key", "key.asc"), 0);
  Outcome r = Fandrel("4 z 1 3");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_TRUE(std::filesystem::is_symlink("key.asc"));
  EXPECT_EQ(ReadAll("real.key"), sim_.State().audit.public_key_pem);
}

TEST_F(FandrelTest, ReplacedFilesKeepTheirMode) {
  { std::ofstream("audit.dat") << "previous audit"; }
  { std::ofstream("key.asc") << "previous key"; }
  ASSERT_EQ(chmod("audit.dat", 0600), 0);
  ASSERT_EQ(chmod("key.asc", 0640), 0);
  Outcome r = Fandrel("4 z 1 3");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(ReadAll("audit.dat").substr(11667), Data(1, 3));
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
  struct stat audit {}, key {};
  ASSERT_EQ(stat("audit.dat", &audit), 0);
  ASSERT_EQ(stat("key.asc", &key), 0);
  EXPECT_EQ(audit.st_mode & 07777, 0600u);
  EXPECT_EQ(key.st_mode & 07777, 0640u);

  ASSERT_EQ(std::remove("key.asc"), 0);
  const mode_t mask = umask(022);
  umask(mask);
  r = Fandrel("4 z 1 3");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  ASSERT_EQ(stat("audit.dat", &audit), 0);
  ASSERT_EQ(stat("key.asc", &key), 0);
  EXPECT_EQ(audit.st_mode & 07777, 0600u);
  EXPECT_EQ(key.st_mode & 07777, 0666u & ~mask);
}

// The printer at 115200 baud, reached through FISCAL_BAUD4.

}  // namespace
