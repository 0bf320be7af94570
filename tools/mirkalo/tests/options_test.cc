// mirkalo's command line: the checks of the options and after them, with their messages (code
// page 850) and exit statuses, and the files a run must not write over.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>

#include "testing/support/started_program.h"
#include "testing/support/adapter_line.h"
#include "tools/mirkalo/tests/mirkalo_run.h"
#include "tools/mirkalo/tests/sample_documents.h"

namespace {

using mirkalotest::kProgram;
using mirkalotest::Outcome;
using mirkalotest::ReadAll;
using mirkalotest::Usage;

struct RefusedCase {
  const char* name;
  const char* args;
  std::string message;  // before the usage text, or the whole error output
  int status;
  bool usage = true;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Refused before any link is opened: no printer stands behind port 1.
class RefusedTest : public ::testing::TestWithParam<RefusedCase> {
 protected:
  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{1};
};

TEST_P(RefusedTest, BeforeTheLinkIsOpened) {
  port_.Point("/nonexistent/tty");
  Outcome r = testsupport::RunProgram(kProgram, GetParam().args);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testsupport::MarkAdapterLine(ReadAll("stderr.txt")),
            GetParam().message + (GetParam().usage ? Usage() : ""));
  EXPECT_FALSE(std::ifstream("audit.dat").good());
}

const RefusedCase kRefused[] = {
    {"NoOptions", "", "Puerto serie inv\xA0lido\n", 1},
    {"Usage", "-p 1 -u", "", 1},
    {"UsageAfterANonOption", "extra -u", "", 1},
    {"DashesEndTheOptions", "-- -u", "Puerto serie inv\xA0lido\n", 1},
    // The usage text alone, with no line of the option parser's own (in English).
    {"AskedForHelp", "-h", "", 1},
    {"UnknownOption", "-q", "", 1},
    {"MissingArgument", "-p", "", 1},
    {"Port0", "-p 0", "Puerto serie inv\xA0lido\n", 1},
    {"PortNotANumber", "-p uno", "Puerto serie inv\xA0lido\n", 1},
    {"BadKind", "-t q", "Tipo de documento inv\xA0lido\n", 1},
    {"EmptyKind", "-t ''", "Tipo de documento inv\xA0lido\n", 1},
    {"DocumentNumber0", "-t f -n 0,5", "N\xA3mero de documento '0' inv\xA0lido\n", 1},
    {"DocumentNumberNotANumber", "-t f -n abc", "N\xA3mero de documento 'abc' inv\xA0lido\n", 1},
    {"DatesWithoutComma", "-f 080105", "Error en formato de rango de fechas\n", 1},
    {"FromDateMonth13", "-f 081305,080110",
     "Fecha desde '081305' inv\xA0lida (debe ser en formato AAMMDD)\n", 3, false},
    {"ToDateMonth13", "-f 080105,081301",
     "Fecha hasta '081301' inv\xA0lida (debe ser en formato AAMMDD)\n", 3, false},
    {"DatesInverted", "-f 080110,080105", "Rango de fechas inv\xA0lido\n", 1},
    {"ZsWithoutComma", "-z 5", "Error en formato de rango de zetas\n", 1},
    {"FromZ0", "-z 0,5", "Z desde '0' inv\xA0lida\n", 9, false},
    {"ToZ0", "-z 5,0", "Z hasta '0' inv\xA0lida\n", 9, false},
    {"ZsInverted", "-z 6,5", "Rango de zetas inv\xA0lido\n", 1},
    {"MinusOneIsTheLargestZ", "-z -1,5", "Rango de zetas inv\xA0lido\n", 1},
    // The first option that fails ends the run.
    {"FirstFailingOptionWins", "-t q -z 0,5", "Tipo de documento inv\xA0lido\n", 1},
    {"FirstFailingOptionWinsToo", "-z 0,5 -t q", "Z desde '0' inv\xA0lida\n", 9, false},
    {"OptionAfterANonOption", "extra -z 6,5", "Rango de zetas inv\xA0lido\n", 1},
    {"NoConnection", "-p 1",
     "No se puede abrir el puerto 1 (/nonexistent/tty, de FISCAL_COM1): No such file or directory\n" +
         testsupport::kAdapterMark + "Error de conexi\xA2n\n",
     6, false},
};

INSTANTIATE_TEST_SUITE_P(Refused, RefusedTest, ::testing::ValuesIn(kRefused),
                         [](const auto& p) { return std::string(p.param.name); });

// Started without any argument, not even its own path.
TEST(MirkaloNoNameTest, UsageNamesTheProgram) {
  testsupport::ScratchDir dir;
  const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(err, 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(err, 2);
    char* argv[] = {nullptr};
    execve(kProgram.c_str(), argv, environ);
    _exit(127);
  }
  close(err);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadAll("stderr.txt"), "Puerto serie inv\xA0lido\n" + Usage("mirkalo"));
}

class CheckedAfterTheLinkTest : public mirkalotest::MirkaloTest {};

TEST_F(CheckedAfterTheLinkTest, DocumentRangeWithoutKind) {
  Outcome r = Run("-p 1 -n 5 -o copias.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Err(), "Falta tipo de documento\n" + Usage());
  // The printer answered first, and the plain file was opened before the check; the run did
  // not finish, so the file never took its name.
  EXPECT_GT(sim_.CountExecuted('*'), 0);
  EXPECT_FALSE(std::ifstream("copias.txt").good());
  EXPECT_FALSE(std::ifstream("copias.txt.tmp").good());
  EXPECT_EQ(sim_.CountExecuted(0xA2), 0);
}

TEST_F(CheckedAfterTheLinkTest, DatesTogetherWithZs) {
  Outcome r = Run("-p 1 -f 080101,080131 -z 1,2");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Err(), "Si se especifica un rango de fechas, no se debe especificar un rango de zetas\n" +
                       Usage());
  EXPECT_EQ(sim_.CountExecuted(0xA1), 0);
}

TEST_F(CheckedAfterTheLinkTest, UnknownModelEndsTheOpening) {
  Model(simprinter::Model::kUnknown);
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Modelo \"KVR/ZZ-000QZB V0.1\" no reconocido\n");
  EXPECT_EQ(Err(), "");
  EXPECT_FALSE(std::ifstream("copias.txt").good());
}

TEST_F(CheckedAfterTheLinkTest, PlainFileThatCannotBeOpened) {
  Outcome r = Run("-p 1 -o nofolder/copias.txt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), std::string("Error abriendo nofolder/copias.txt: ") + std::strerror(ENOENT) + "\n");
  EXPECT_EQ(sim_.CountExecuted(0xA2), 0);
}

TEST_F(CheckedAfterTheLinkTest, AnEmptyPlainFileNameMeansNone) {
  PutZ(1, {mirkalotest::SampleXReport()});
  Outcome r = Run("-p 1 -o ''");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(sim_.State().copy_documents.size(), 1u);
}

struct ConflictCase {
  const char* name;
  const char* args;
  const char* first;
  const char* second;
};

void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.name; }

class FileConflictTest : public mirkalotest::MirkaloTest,
                         public ::testing::WithParamInterface<ConflictCase> {};

// The download, the reader's working copy, the log and the plain file would write over one
// another: refused before anything is written or emptied.
TEST_P(FileConflictTest, RefusedBeforeAnythingIsWritten) {
  for (const char* name : {"audit.dat", "key.asc", "copias.txt", "copy.aud", "log1.log"}) {
    std::ofstream(name) << "previo " << name;
  }
  ASSERT_EQ(symlink("audit.dat", "enlace"), 0);
  Outcome r = Run(std::string("-p 1 ") + GetParam().args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Err(), std::string("Archivo '") + GetParam().first + "' en conflicto con '" +
                       GetParam().second + "'\n" + Usage());
  for (const char* name : {"audit.dat", "key.asc", "copias.txt", "copy.aud", "log1.log"}) {
    EXPECT_EQ(ReadAll(name), std::string("previo ") + name);
  }
  EXPECT_EQ(sim_.CountExecuted(0xA2), 0);
}

const ConflictCase kConflicts[] = {
    {"PlainFileIsTheAuditFile", "-o audit.dat", "audit.dat", "audit.dat"},
    {"KeyFileIsTheAuditFile", "-i copias.txt -k ./copias.txt", "./copias.txt", "copias.txt"},
    {"PlainFileIsTheKeyFile", "-k k.pem -o k.pem", "k.pem", "k.pem"},
    {"ThroughALink", "-o enlace", "enlace", "audit.dat"},
    {"TheWorkingCopy", "-o copy.aud", "copy.aud", "copy.aud"},
    {"TheStringTable", "-i strings.aud", "strings.aud", "strings.aud"},
    {"TheLog", "-k log1.log", "log1.log", "log1.log"},
    {"TheOtherLog", "-o ./log2.log", "./log2.log", "log2.log"},
};

INSTANTIATE_TEST_SUITE_P(Files, FileConflictTest, ::testing::ValuesIn(kConflicts),
                         [](const auto& p) { return std::string(p.param.name); });

class PlainFileTest : public mirkalotest::MirkaloTest {};

// The text file is a pipe whose reader leaves while the first copy line waits for its answer:
// the text, written after it, finds nobody to take it.
TEST_F(PlainFileTest, AFailedWriteIsNoSuccess) {
  PutZ(1, {mirkalotest::SampleXReport(), mirkalotest::SampleZReport()});
  sim_.AddFault(simprinter::FaultRule(simprinter::Fault::kLateAnswer).OnCommand(0x49).DelayMs(800));
  ASSERT_EQ(mkfifo("copias.fifo", 0600), 0);
  const int reader = open("copias.fifo", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const pid_t pid = testsupport::StartProgram(kProgram, {"-p", "1", "-o", "copias.fifo"});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return sim_.CountExecuted(0x49) >= 1; }));
  close(reader);
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(Err(), "Error escribiendo copias.fifo\n");
  // Printing went on: both copies reached the printer.
  const auto copies = sim_.State().copy_documents;
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_TRUE(copies[1].closed);
}

}  // namespace
