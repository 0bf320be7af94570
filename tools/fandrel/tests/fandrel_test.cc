// fandrel run as a program against the simulated printer on a pty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/status_line.h"
#include "host/tests/printer_fields.h"
#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/line_rate_texts.h"
#include "testing/support/console_locales.h"
#include "testing/support/held_by_another_run.h"
#include "testing/support/record_files_in.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/started_program.h"
#include "testing/support/stop_signals.h"
#include "testing/support/terminal_screen.h"
#include "testing/tapebuilder/tape_builder.h"
#include "tools/common/tests/stepping_clock.h"

namespace {

const std::string kProgram = FANDREL_PROGRAM;
const std::string kSteppingProgram = FANDREL_STEPPING_CLOCK;

using testsupport::Outcome;
using testsupport::ReadAll;

Outcome Fandrel(const std::string& args) { return testsupport::RunProgram(kProgram, args); }

std::string Usage() {
  return "\n" + kProgram + " versi\xA2n : 1.02\n\nUso: " + kProgram +
         " puerto z|f desde hasta\n"
         "     puerto: 1 a 30\n"
         "     z: desde y hasta son n\xA3meros de zeta (1 a 9999)\n"
         "     f: desde y hasta son fechas AAMMDD\n";
}

// The names in the working directory.
std::set<std::string> Entries() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    names.insert(e.path().filename().string());
  }
  return names;
}

std::string Tape(unsigned z) {
  tapebuilder::Z tape(z, 0x05012008);
  tape.Documents("4{ 16{ 17=\"FACTURA\" 19=" + std::to_string(z) + " 20=\"05/01/2008\" } }");
  return std::string(tape.bytes().begin(), tape.bytes().end());
}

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

class FandrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    port_.Point(sim_.SlavePath());
    sim_.Update([](simprinter::PrinterState& s) {
      s.zs.resize(6);
      ASSERT_TRUE(simprinter::UseNewKey(s.audit));
      for (unsigned z = 1; z <= 7; ++z) s.audit.tapes[z] = {"08010" + std::to_string(z), Tape(z)};
    });
  }

  std::string Data(unsigned first, unsigned last) {
    std::string data;
    for (unsigned z = first; z <= last; ++z) data += Tape(z);
    return data;
  }

  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{4};
  simprinter::SimPrinter sim_;
};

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

struct MislabelledCase {
  const char* name;
  std::map<unsigned, unsigned> sent_as;  // Zs sent under another number, of Zs 1 to 6
  std::function<std::string()> error;  // after "fandrel: "
};

void PrintTo(const MislabelledCase& c, std::ostream* os) { *os << c.name; }

class FandrelMislabelledTest : public FandrelTest,
                               public ::testing::WithParamInterface<MislabelledCase> {};

// A printer that labels its blocks with other Zs than their data's: a download that the readers
// would not call authentic, or could not even index, is refused and replaces nothing.
TEST_P(FandrelMislabelledTest, IsRefusedAndReplacesNothing) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.sent_as = GetParam().sent_as; });
  { std::ofstream("audit.dat") << "old audit"; }
  { std::ofstream("key.asc") << "old key"; }
  Outcome r = Fandrel("4 z 1 6");
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  const std::string error = kProgram + ": " + GetParam().error() +
                            "\nFunction: bool HostInterface::Audit(bool, const DateTime::Date&, "
                            "const DateTime::Date&, unsigned int&, unsigned int&))\n";
  EXPECT_NE(r.out.find(error), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "stderr.txt"}));
}

// The refusal of a download whose entry `position` (Z z) holds the marker of Z `stray`.
std::string StrayIn(unsigned position, unsigned z, unsigned stray) {
  uint64_t at = 11667;
  for (unsigned before = 1; before < stray; ++before) at += Tape(before).size();
  return "Error de consist. en cinta de auditor\xA1" "a (Entrada " + std::to_string(position) +
         " del \xA1ndice (Z " + std::to_string(z) + "): sus datos tienen una marca de la Z " +
         std::to_string(stray) + " en " + std::to_string(at) + " (transferencia corrupta)";
}

const MislabelledCase kMislabelled[] = {
    // As if only entry 0 of the six Zs' index were kept.
    {"AllAsZ1", {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}},
     [] { return StrayIn(0, 1, 2); }},
    // As if Z 4's entry were removed and the rest moved up.
    {"Z4AsMoreOfZ3", {{4, 3}}, [] { return StrayIn(2, 3, 4); }},
    // Z 0 would end the index there: every reader would read Zs 4 to 6 as part of Z 2.
    {"Z3AsZ0", {{3, 0}},
     [] {
       return std::string("Error de ejecucion en comando (Bloque de la Z 0: el \xA1ndice no puede "
                          "guardar esa Z");
     }},
};

INSTANTIATE_TEST_SUITE_P(Printers, FandrelMislabelledTest, ::testing::ValuesIn(kMislabelled),
                         [](const ::testing::TestParamInfo<MislabelledCase>& p) {
                           return std::string(p.param.name);
                         });

struct UnprovenCase {
  const char* name;
  std::function<void(simprinter::PrinterState&)> change;
  const char* error;  // after "fandrel: "
};

void PrintTo(const UnprovenCase& c, std::ostream* os) { *os << c.name; }

class FandrelUnprovenTest : public FandrelTest,
                            public ::testing::WithParamInterface<UnprovenCase> {};

// A tape that is not authentic is refused, as ever: no file beside the old ones.
TEST_P(FandrelUnprovenTest, IsRefusedAndNothingIsSetAside) {
  sim_.Update(GetParam().change);
  { std::ofstream("audit.dat") << "old audit"; }
  { std::ofstream("key.asc") << "old key"; }
  Outcome r = testsupport::RunProgram("LC_ALL=C " + kProgram, "4 z 1 5");
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  EXPECT_NE(r.out.find(kProgram + ": " + GetParam().error), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "stderr.txt"}));
}

const UnprovenCase kUnproven[] = {
    {"Z3HoldsTheDataOfZ2",
     [](simprinter::PrinterState& s) { s.audit.tapes[3].bytes = s.audit.tapes[2].bytes; },
     "Error de consist. en cinta de auditor\xA1" "a (Los datos de la Z 3 no empiezan con su marca "
     "de Z (transferencia corrupta)"},
    {"Z3DamagedAfterSigning",
     [](simprinter::PrinterState& s) { s.audit.damaged_after_signing = {3}; },
     "Error en firma de cinta de auditor\xA1" "a (La auditor\xA1" "a descargada no es "
     "aut\x82ntica"},
};

INSTANTIATE_TEST_SUITE_P(Printers, FandrelUnprovenTest, ::testing::ValuesIn(kUnproven),
                         [](const ::testing::TestParamInfo<UnprovenCase>& p) {
                           return std::string(p.param.name);
                         });

// Damage that the link's sum let through in the first reading: what is in doubt is read again,
// and the download ends as on a clean line. Through a line that damages every reading anew, it
// fails, saying so in one line, and the old files stay.
TEST_F(FandrelTest, AReadingTheLineDamagedIsReadAgain) {
  ASSERT_EQ(testsupport::RunProgram("LC_ALL=C " + kProgram, "4 z 1 5").status, 0);
  const std::string clean = ReadAll("audit.dat");
  for (bool bad_character : {false, true}) {
    SCOPED_TRACE(bad_character ? "a block that does not decode" : "a signature that fails");
    { std::ofstream("audit.dat") << "old audit"; }
    sim_.Update([bad_character](simprinter::PrinterState& s) {
      s.audit.sequence = 1;
      s.audit.line_damage = {{s.audit.downloads + 1, 2, bad_character}};
    });
    Outcome r = testsupport::RunProgram("LC_ALL=C " + kProgram, "4 z 1 5");
    EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
    EXPECT_EQ(ReadAll("stderr.txt"), "");
    EXPECT_EQ(ReadAll("audit.dat"), clean);
    EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
  }

  { std::ofstream("audit.dat") << "old audit"; }
  { std::ofstream("key.asc") << "old key"; }
  sim_.Update([](simprinter::PrinterState& s) { s.audit.line_damage = {{0, 2}}; });
  Outcome r = testsupport::RunProgram("LC_ALL=C " + kProgram, "4 z 1 5");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(ReadAll("stderr.txt"),
            "La descarga lleg\xA2 da\xA4"
            "ada por la l\xA1nea: revise el cable, o use una velocidad menor\n");
  EXPECT_EQ(r.out.find(kProgram + ": "), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "stderr.txt"}));
}

struct LeftOutCase {
  const char* name;
  std::vector<unsigned> without;  // the Zs the printer has no tape for
  const char* args;
  const char* err;
};

void PrintTo(const LeftOutCase& c, std::ostream* os) { *os << c.name; }

class FandrelLeftOutTest : public FandrelTest,
                           public ::testing::WithParamInterface<LeftOutCase> {};

// The tape the printer signed is kept, and the Zs of the range it lacks are named on the
// standard error, once; the exit status does not change.
TEST_P(FandrelLeftOutTest, NamesTheZsOnce) {
  sim_.Update([](simprinter::PrinterState& s) {
    for (unsigned z : GetParam().without) s.audit.tapes.erase(z);
  });
  Outcome r = testsupport::RunProgram("LC_ALL=C " + kProgram, GetParam().args);
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(ReadAll("stderr.txt"), GetParam().err);
  EXPECT_GT(ReadAll("audit.dat").size(), 11667u);
}

const LeftOutCase kLeftOut[] = {
    {"Z3", {3}, "4 z 1 5", "Zetas sin cinta en el rango: 3\n"},
    {"Zs3And4", {3, 4}, "4 z 1 5", "Zetas sin cinta en el rango: 3, 4\n"},
    {"Zs3And4NotAsked", {3, 4}, "4 z 1 2", ""},
    // Lowered to the open day, Z 7, first.
    {"UpToTheOpenDay", {3, 7}, "4 z 1 9999", "Zetas sin cinta en el rango: 3, 7\n"},
    // Dates, turned into Zs 2 to 4 by the printer.
    {"ByDates", {3}, "4 f 080102 080104", "Zetas sin cinta en el rango: 3\n"},
};

INSTANTIATE_TEST_SUITE_P(Printers, FandrelLeftOutTest, ::testing::ValuesIn(kLeftOut),
                         [](const ::testing::TestParamInfo<LeftOutCase>& p) {
                           return std::string(p.param.name);
                         });

// Dates that hold no Z: the printer answers Z 0 to 0, and nothing is downloaded.
TEST_F(FandrelTest, DatesWithoutZs) {
  sim_.ClearLog();
  Outcome r = Fandrel("4 f 090101 090131");
  EXPECT_EQ(r.status, 9) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(r.out,
            "Impresor KVR/LX-618QZB v1.00\n"
            "Busqueda de rango de Fechas en CINTA: FechaIni 090101, FechaFin 090131\n"
            "Obtuve ZIni 0, ZFin 0\n"
            "No hay Zetas en el rango\n");
  for (const std::string& c : sim_.Commands()) {
    const unsigned char code = static_cast<unsigned char>(c[0]);
    EXPECT_TRUE(code != 0xA2 && code != 0xA3 && code != 0xA4 && code != 0xA0) << simprinter::ToHex(c);
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
}

// Names that exist and are not regular files are refused before the printer is asked anything;
// each stays what it was.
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

struct SilentCase {
  const char* name;
  int command;
  const char* text;  // the printer's error the run reports
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class FandrelSilentTest : public FandrelTest, public ::testing::WithParamInterface<SilentCase> {};

// A printer silent on the connection check or on the version request: the run stops there,
// with the link's error, before any command of the download.
TEST_P(FandrelSilentTest, StopsAtOnce) {
  sim_.AddFault(simprinter::FaultRule(simprinter::Fault::kSilence)
                    .OnCommand(GetParam().command)
                    .Times(simprinter::kForever));
  Outcome r = Fandrel("4 z 1 3");
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(r.out, kProgram + ": Error de ejecucion en comando (" + GetParam().text +
                       "\nFunction: HostInterface::HostInterface(unsigned int))\n");
  // The silent command's tries, after the check that it follows, and not one command more.
  const std::vector<std::string> commands = sim_.Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(static_cast<unsigned char>(commands.back()[0]), GetParam().command);
  for (const std::string& c : commands) {
    EXPECT_TRUE(c[0] == '*' || static_cast<unsigned char>(c[0]) == 0x7F) << simprinter::ToHex(c);
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
}

const SilentCase kSilent[] = {
    {"ConnectionCheck", '*', "El controlador fiscal no responde"},
    {"Version", 0x7F, "Imposible leer versi\xA2n de impresor"},
};

INSTANTIATE_TEST_SUITE_P(Printer, FandrelSilentTest, ::testing::ValuesIn(kSilent),
                         [](const ::testing::TestParamInfo<SilentCase>& p) {
                           return std::string(p.param.name);
                         });

// A run killed in the middle of a download at 9600 baud leaves the previous files as they were
// (at most a temporary beside them), and the next run replaces them.
TEST_F(FandrelTest, KilledMidDownloadLeavesThePreviousFiles) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 40; });
  { std::ofstream("audit.dat") << "previous audit"; }
  { std::ofstream("key.asc") << "previous key"; }
  {
    simprinter::PacedRelay line(sim_.SlavePath(), 9600);
    port_.Point(line.Path());
    const pid_t pid = testsupport::StartProgram(kProgram, {"4", "z", "1", "7"});
    ASSERT_GT(pid, 0);
    // Well into the blocks: a few next-block commands served.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return sim_.CountExecuted(0xA3) >= 3; }));
    kill(pid, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(testsupport::WaitProgram(pid)));
  }
  EXPECT_EQ(ReadAll("audit.dat"), "previous audit");
  EXPECT_EQ(ReadAll("key.asc"), "previous key");
  port_.Point(sim_.SlavePath());
  Outcome r = Fandrel("4 z 1 7");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(ReadAll("audit.dat").substr(11667), Data(1, 7));
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "stderr.txt"}));
}

// A download at 9600 baud in progress, its files from an earlier run beside it.
class FandrelStopTest : public FandrelTest {
 protected:
  void SetUp() override {
    FandrelTest::SetUp();
    sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 40; });
    { std::ofstream("audit.dat") << "previous audit"; }
    { std::ofstream("key.asc") << "previous key"; }
  }

  // A paced line, so that the download is still going when the test acts.
  void Pace() {
    line_ = std::make_unique<simprinter::PacedRelay>(sim_.SlavePath(), 9600);
    port_.Point(line_->Path());
  }

  // The earlier files stay as they were, with nothing beside them.
  void ExpectTheOldFiles(bool served_whole = false) {
    EXPECT_EQ(ReadAll("audit.dat"), "previous audit");
    EXPECT_EQ(ReadAll("key.asc"), "previous key");
    EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "stderr.txt"}));
    // Whether the printer served the final block.
    EXPECT_EQ(sim_.State().audit.sequence, served_whole ? 2u : 1u);
  }

  std::unique_ptr<simprinter::PacedRelay> line_;
};

class FandrelSignalTest : public FandrelStopTest, public ::testing::WithParamInterface<int> {};

TEST_P(FandrelSignalTest, AStopMidDownloadLeavesTheOldFiles) {
  Pace();
  const pid_t pid = testsupport::StartProgram(kProgram, {"4", "z", "1", "7"});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return sim_.CountExecuted(0xA3) >= 3; }));
  EXPECT_TRUE(std::filesystem::exists("audit.dat.tmp"));
  kill(pid, GetParam());
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << ReadAll("stderr.txt");
  EXPECT_EQ(WTERMSIG(status), GetParam());
  ExpectTheOldFiles();
}

INSTANTIATE_TEST_SUITE_P(Signals, FandrelSignalTest, testsupport::StopSignals(),
                         testsupport::SignalName);

// Progress that nobody reads any more ends the download where it is, as `| head -1` does to it:
// the message goes to the standard error, and nothing is replaced.
TEST_F(FandrelStopTest, AStandardOutputClosedMidDownloadEndsIt) {
  Pace();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t pid = testsupport::StartProgram(kProgram, {"4", "z", "1", "7"}, ends[1]);
  ASSERT_GT(pid, 0);
  close(ends[1]);
  // The first line, as head -1 takes it, and no more.
  std::string first;
  char c = 0;
  while (read(ends[0], &c, 1) == 1 && c != '\n') first += c;
  close(ends[0]);
  EXPECT_EQ(first, "Impresor KVR/LX-618QZB v1.00");
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(ReadAll("stderr.txt"), "Error escribiendo la salida est\xA0ndar\n");
  ExpectTheOldFiles();
}

// With the standard output gone, what the tool has to say goes to the standard error.
TEST_F(FandrelStopTest, AMessageGoesToTheStandardErrorWhenTheOutputIsClosed) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const pid_t pid = testsupport::StartProgram(kProgram, {"4", "z", "10", "5"}, ends[1]);
  ASSERT_GT(pid, 0);
  close(ends[1]);
  const int status = testsupport::WaitProgram(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(ReadAll("stderr.txt"),
            kProgram + ": Error de ejecucion en comando (imposible abrir Z 10)\n");
  ExpectTheOldFiles();
}

// Under ulimit -f, with SIGXFSZ at its default: an audit that outgrows the limit is a failed
// write, said as a full folder is said, and the old files stay with nothing beside them.
TEST_F(FandrelStopTest, AFileSizeLimitIsAFailedWrite) {
  const rlim_t limit = 11667 + Data(1, 7).size() / 2;
  const int out = open(".", O_TMPFILE | O_RDWR, 0600);
  ASSERT_GE(out, 0);
  const pid_t pid = testsupport::StartProgram(kProgram, {"4", "z", "1", "7"}, out, 0, [limit] {
    const rlimit bytes{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &bytes) != 0) _exit(126);
  });
  ASSERT_GT(pid, 0);
  const int status = testsupport::WaitProgram(pid);
  std::string said(4096, '\0');
  said.resize(std::max<ssize_t>(pread(out, said.data(), said.size(), 0), 0));
  close(out);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2) << said;
  EXPECT_NE(said.find(kProgram + ": "), std::string::npos) << said;
  EXPECT_NE(said.find("Error escribiendo audit.dat"), std::string::npos) << said;
  // The file is written once the tape is read whole.
  ExpectTheOldFiles(true);
}

// The files a download replaces keep their permission bits; new ones get those of any new file.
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
class FandrelRateTest : public FandrelTest {
 protected:
  void SetUp() override {
    FandrelTest::SetUp();
    sim_.Update([](simprinter::PrinterState& s) { s.line_rate = 115200; });
  }
  void ExpectTheWholeTape(const Outcome& r) {
    EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
    EXPECT_EQ(ReadAll("audit.dat").substr(11667), Data(1, 7));
    EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
  }
  testsupport::ScopedEnv baud_{"FISCAL_BAUD4"};
};

TEST_F(FandrelRateTest, DownloadsAtTheRateSet) {
  baud_.Set("115200");
  ExpectTheWholeTape(Fandrel("4 z 1 9999"));
  EXPECT_EQ(ReadAll("stderr.txt"), "");
}

TEST_F(FandrelRateTest, AutoFindsThePrinterAndSaysWhere) {
  baud_.Set("auto");
  ExpectTheWholeTape(Fandrel("4 z 1 9999"));
  EXPECT_EQ(ReadAll("stderr.txt"), testsupport::RateFound(115200, 4));
}

// No variable: the line is at 9600 and the printer hears nothing. The run fails as with a silent
// printer, writes nothing, and says what to try.
TEST_F(FandrelRateTest, APrinterAtAnotherRateIsTheUsualFailure) {
  Outcome r = Fandrel("4 z 1 9999");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kProgram + ": Error de ejecucion en comando (El controlador fiscal no responde\n"
                              "Function: HostInterface::HostInterface(unsigned int))\n");
  EXPECT_EQ(ReadAll("stderr.txt"),
            testsupport::SilentPrinter(4, sim_.SlavePath()) + testsupport::RateHint(4));
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
  EXPECT_EQ(sim_.Commands(), std::vector<std::string>{});
}

// A value that is no rate: the port is not opened, so not a byte goes out.
TEST_F(FandrelRateTest, AValueThatIsNoRateOpensNothing) {
  baud_.Set("12345");
  Outcome r = Fandrel("4 z 1 9999");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kProgram + ": Error de ejecucion en comando (Error abriendo puerto\n"
                              "Function: HostInterface::HostInterface(unsigned int))\n");
  EXPECT_EQ(ReadAll("stderr.txt"), testsupport::RateRefusal(4, "12345"));
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
  EXPECT_TRUE(sim_.Log().empty());
}

// "auto" with a printer at a rate it does not try (300 baud): one line names the rates tried, and
// the line is back at 9600 for the connection check, which the printer does not hear either: the
// port opened, the printer does not answer.
TEST_F(FandrelRateTest, ASearchThatFindsNoRateSaysSoAndGoesBackTo9600) {
  testsupport::ScopedEnv locale("LC_ALL", "C");
  sim_.Update([](simprinter::PrinterState& s) { s.line_rate = 300; });
  baud_.Set("auto");
  Outcome r = Fandrel("4 z 1 9999");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kProgram + ": Error de ejecucion en comando (El controlador fiscal no responde\n"
                              "Function: HostInterface::HostInterface(unsigned int))\n");
  EXPECT_EQ(ReadAll("stderr.txt"),
            testsupport::NoRateAnswered(4) + testsupport::SilentPrinter(4, sim_.SlavePath()));
  // The host's rate at each request the printer lost: the search's, then the check's two, each
  // tried three times.
  const std::string prefix = "lost from the host: its line at ";
  std::vector<std::string> rates;
  for (const simprinter::LogEntry& e : sim_.Log()) {
    if (e.kind == simprinter::LogEntry::Kind::kNote && e.note.rfind(prefix, 0) == 0) {
      const size_t end = e.note.find(' ', prefix.size());
      rates.push_back(e.note.substr(prefix.size(), end - prefix.size()));
    }
  }
  EXPECT_EQ(rates, (std::vector<std::string>{"9600", "115200", "57600", "38400", "19200", "4800",
                                             "2400", "1200", "9600", "9600", "9600", "9600",
                                             "9600", "9600"}));
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
}

struct DamagedCase {
  const char* name;
  simprinter::FaultRule damage;  // of the status answers
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class FandrelDamagedTest : public FandrelTest, public ::testing::WithParamInterface<DamagedCase> {};

// The connection check tries as every command does: a damaged answer gets its NAK and the resend
// is read, a request the printer refuses (NAK) or whose answer never ends is sent again. The
// download runs as ever.
TEST_P(FandrelDamagedTest, TheConnectionCheckReadsTheResend) {
  sim_.AddFault(GetParam().damage);
  Outcome r = Fandrel("4 z 1 9999");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(ReadAll("audit.dat").substr(11667), Data(1, 7));
  EXPECT_EQ(ReadAll("stderr.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Answers, FandrelDamagedTest,
                         ::testing::Values(
                             DamagedCase{"First", printertest::DamagedStatusAnswer(1)},
                             DamagedCase{"Second", printertest::DamagedStatusAnswer(2)},
                             DamagedCase{"AndItsResend", printertest::DamagedStatusAnswer(2).Value(1)},
                             DamagedCase{"NakToTheFirstAndSecond",
                                         simprinter::FaultRule(simprinter::Fault::kNakInsteadOfAnswer)
                                             .OnCommand('*')
                                             .Times(2)},
                             DamagedCase{"AnAnswerWithoutItsEnd",
                                         simprinter::FaultRule(simprinter::Fault::kMissingEtx)
                                             .OnCommand('*')
                                             .From(2)}),
                         [](const ::testing::TestParamInfo<DamagedCase>& p) {
                           return std::string(p.param.name);
                         });

// Answers that come damaged even when resent fail the run as damaged, not silent, with no hint
// about the rate.
TEST_F(FandrelTest, AnswersDamagedAgainAreSaidToBe) {
  testsupport::ScopedEnv locale("LC_ALL", "C");
  sim_.AddFault(printertest::DamagedStatusAnswers());
  Outcome r = Fandrel("4 z 1 9999");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kProgram +
                       ": Error de ejecucion en comando (El controlador fiscal responde con datos "
                       "da\xA4" "ados\nFunction: HostInterface::HostInterface(unsigned int))\n");
  EXPECT_EQ(ReadAll("stderr.txt"), testsupport::kDamagedAnswers);
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
}

TEST(FandrelNoPrinterTest, PortWithoutPrinter) {
  testsupport::ScratchDir dir;
  printertest::PortVariable port(9);
  port.Point("/nonexistent/tty");
  Outcome r = Fandrel("9 z 1 1");
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(r.out, kProgram + ": Error de ejecucion en comando (Error abriendo puerto\n"
                              "Function: HostInterface::HostInterface(unsigned int))\n");
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
}

// --- On a terminal and in a pipe ---------------------------------------------------------------

// The line of each block of a download of Zs first..last, as the printer serves them.
std::string BlockLines(simprinter::AuditState audit, unsigned first, unsigned last) {
  std::string lines;
  char which = '1';
  for (const simprinter::AuditBlock& block : simprinter::BuildDownload(audit, first, last)) {
    char line[96];
    std::snprintf(line, sizeof line, "%c. Z = %04u, Id '%c', infolen = %zu\n", which, block.z,
                  block.id, block.data.size());
    lines += line;
    which = '2';
  }
  return lines;
}

// Seven Zs over a 9600-baud line in blocks of 40 characters: a download of about two seconds.
class FandrelPacedTest : public FandrelTest {
 protected:
  void SetUp() override {
    FandrelTest::SetUp();
    sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 40; });
    line_ = std::make_unique<simprinter::PacedRelay>(sim_.SlavePath(), 9600);
    port_.Point(line_->Path());
  }

  std::unique_ptr<simprinter::PacedRelay> line_;
};

// The status line while the download runs: the Z, its place, the bytes, the rate, the time left.
const std::regex kDownloading(
    R"(Z ([1-7]) \(\1 de 7\)  [0-9,]+ k?B  [0-9,]+ k?B/s  (calculando|quedan [0-9]+:[0-9]{2}))");

// Seven Zs in blocks of 40 characters, run on a terminal by the test build whose status line reads
// a clock that moves on a quarter of a second at each reading, one reading a block: every block
// is due for a rewrite, on a machine however fast or loaded.
class FandrelSteppedTest : public FandrelTest {
 protected:
  void SetUp() override {
    FandrelTest::SetUp();
    sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 40; });
  }

  Outcome OnTerminal(unsigned short columns) {
    return testsupport::RunOnTerminal(
        std::string(testsupport::kSteppingClock) + "=0.25 " + kSteppingProgram, "4 z 1 9", columns);
  }

  // The blocks of tape of the download, one status text each: all but the last, which brings
  // the signature.
  size_t Blocks() {
    simprinter::AuditState audit = sim_.State().audit;
    return simprinter::BuildDownload(audit, 1, 7).size() - 1;
  }

  // The status texts of a run on a terminal `columns` wide (its output in `out`): one a block of
  // tape, each cut to the width, then the totals.
  std::vector<std::string> Texts(unsigned short columns, std::string* out) {
    const Outcome r = OnTerminal(columns);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> texts = testsupport::StatusTexts(r.out);
    EXPECT_EQ(texts.size(), Blocks() + 1) << r.out;
    for (size_t i = 0; i + 1 < texts.size(); ++i) EXPECT_LT(texts[i].size(), columns) << texts[i];
    *out = r.out;
    return texts;
  }

  // The totals: the last Z done is 6, the range ends at the open day, 7; the time is the clock's.
  std::regex Totals() {
    return std::regex("7 zetas, " + StatusLine::Bytes(Data(1, 7).size()) + " en [0-9]+:[0-9]{2}");
  }
};

TEST_F(FandrelSteppedTest, OnATerminalOneStatusLineStandsForTheBlockLines) {
  std::string out;
  // Written, rewritten at every block, then the totals.
  const std::vector<std::string> texts = Texts(100, &out);
  ASSERT_FALSE(texts.empty()) << out;
  EXPECT_EQ(out.find(". Z = "), std::string::npos) << out;
  unsigned z = 1;
  bool estimated = false;
  for (size_t i = 0; i + 1 < texts.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(texts[i], m, kDownloading)) << texts[i];
    const unsigned now = static_cast<unsigned>(std::stoul(m[1]));
    EXPECT_GE(now, z) << texts[i];  // the Zs come in order
    z = now;
    // An estimate once Z 1 is whole, not before.
    EXPECT_EQ(m[2] == "calculando", z == 1) << texts[i];
    estimated = estimated || m[2] != "calculando";
  }
  EXPECT_TRUE(estimated);
  EXPECT_EQ(texts.front().rfind("Z 1 (1 de 7)  ", 0), 0u) << texts.front();
  EXPECT_TRUE(std::regex_match(texts.back(), Totals())) << texts.back();
  // The version line and the line that stays, each whole.
  EXPECT_EQ(testsupport::ScreenLines(out),
            (std::vector<std::string>{"Impresor KVR/LX-618QZB v1.00", texts.back()}));
  EXPECT_EQ(out.substr(out.size() - 1), "\n");
  EXPECT_EQ(ReadAll("audit.dat").substr(11667), Data(1, 7));
}

// Into a pipe the lines are those of every block, as they have always been.
TEST_F(FandrelPacedTest, IntoAPipeEveryBlockHasItsLine) {
  Outcome r = Fandrel("4 z 1 9");
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  simprinter::AuditState audit = sim_.State().audit;
  EXPECT_EQ(r.out, "Impresor KVR/LX-618QZB v1.00\n" + BlockLines(audit, 1, 7));
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST_F(FandrelSteppedTest, ANarrowTerminalCutsTheLine) {
  std::string out;
  const std::vector<std::string> texts = Texts(24, &out);
  ASSERT_FALSE(texts.empty()) << out;
  // "Z 1 (1 de 7)  1,2 kB  1," and the like: the start of the line, cut at 23 columns. A cut
  // that falls just after a blank ("Z 1 (1 de 7)  12 B  12 ") reads shorter, its blanks dropped.
  EXPECT_GE(texts.front().size(), 21u) << texts.front();
  EXPECT_EQ(texts.front().rfind("Z 1 (1 de 7)  ", 0), 0u) << texts.front();
  EXPECT_FALSE(std::regex_match(texts.front(), kDownloading)) << texts.front();
  EXPECT_TRUE(std::regex_match(texts.back(), Totals())) << texts.back();
  EXPECT_EQ(testsupport::ScreenLines(out).back(), texts.back());
}

// The totals that stay are never cut, however narrow the terminal: it wraps them.
TEST_F(FandrelSteppedTest, TheTotalsOnANarrowTerminalAreWhole) {
  std::string out;
  const std::vector<std::string> texts = Texts(16, &out);
  ASSERT_FALSE(texts.empty()) << out;
  EXPECT_TRUE(std::regex_match(texts.back(), Totals())) << texts.back();
  EXPECT_EQ(out.substr(out.size() - texts.back().size() - 2), "\r" + texts.back() + "\n");
}

// A download that fails leaves its line as it stood, and the message follows on its own line.
TEST_F(FandrelPacedTest, AFailureOnATerminalComesOnALineOfItsOwn) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.refuse_block = 12; });
  Outcome r = testsupport::RunOnTerminal(kProgram, "4 z 1 9", 100);
  EXPECT_EQ(r.status, 2) << r.out;
  const std::vector<std::string> screen = testsupport::ScreenLines(r.out);
  ASSERT_GE(screen.size(), 3u) << r.out;
  EXPECT_EQ(screen[0], "Impresor KVR/LX-618QZB v1.00");
  EXPECT_TRUE(std::regex_match(screen[1], kDownloading)) << screen[1];
  EXPECT_EQ(screen[2].rfind(kProgram + ": Error de ejecucion en comando (", 0), 0u) << screen[2];
}

}  // namespace
