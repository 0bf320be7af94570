// The search, run in the test's own process on devices of its own (pseudo-terminals with the
// simulated printer, one that nobody answers, one another program holds, a plain file) or on a
// device folder of its own, never the machine's. The waits for what does not answer take their
// time from a driven clock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/port_settings.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/driven_clock.h"
#include "testing/support/port_files.h"
#include "testing/support/pseudo_terminal.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "tools/buscar-impresor/devices.h"
#include "tools/buscar-impresor/search.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Rest(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

const std::string kModel = "KVR/LX-618QZB v1.00, registro ABC1234567";

class Search : public ::testing::Test {
 protected:
  Search() { platform::SetSystemFileOwnerForTesting(geteuid()); }
  ~Search() override { platform::SetSystemFileOwnerForTesting(0); }

  // A simulated printer at `rate`, on a pseudo-terminal.
  simprinter::SimPrinter& Printer(long rate) {
    printers_.push_back(std::make_unique<simprinter::SimPrinter>());
    simprinter::SimPrinter& p = *printers_.back();
    std::string error;
    EXPECT_TRUE(p.StartPty(&error)) << error;
    p.Update([rate](simprinter::PrinterState& s) { s.line_rate = rate; });
    return p;
  }
  bool AllQuiet() const {
    for (const auto& p : printers_) {
      if (!p->Quiet()) return false;
    }
    return true;
  }
  Ran Run(buscar::Options options) {
    options.device_folder = dev_.string();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Ran r;
    r.status = buscar::Run(options, out, err);
    r.out = Rest(out);
    r.err = Rest(err);
    return r;
  }
  Ran RunOn(std::vector<std::string> devices, int save_port = 0) {
    buscar::Options options;
    options.devices = std::move(devices);
    options.save_port = save_port;
    return Run(options);
  }
  // A link under the test's device folder.
  std::string Link(const std::string& name, const std::string& to) {
    const fs::path path = dev_ / name;
    fs::create_directories(path.parent_path());
    fs::create_symlink(to, path);
    return path.string();
  }
  // The file that -g writes: the system's as root, else the user's.
  std::string Saved() const { return geteuid() == 0 ? files_.SystemPath() : files_.UserPath(); }

  testsupport::ScratchDir dir_;
  testsupport::PortFiles files_{dir_.path()};
  fs::path dev_ = dir_.path() / "dev";
  std::vector<std::unique_ptr<simprinter::SimPrinter>> printers_;
  testsupport::DrivenClock clock_{[this] { return AllQuiet(); }};
};

// Each device named gets its line, in order: the printers with their rate, model and
// registration; what cannot be a printer, why.
TEST_F(Search, SaysForEachDeviceWhatIsThere) {
  simprinter::SimPrinter& at9600 = Printer(9600);
  simprinter::SimPrinter& at19200 = Printer(19200);
  testsupport::PseudoTerminal nobody;
  testsupport::PseudoTerminal held;
  ASSERT_TRUE(nobody.ok() && held.ok());
  const int holder = open(held.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  std::ofstream("puerto.txt") << "no es un terminal\n";
  const std::string file = (dir_.path() / "puerto.txt").string();
  const std::string missing = (dir_.path() / "ttyUSB9").string();
  const Ran r = RunOn({at9600.SlavePath(), at19200.SlavePath(), nobody.path(), held.path(),
                       "puerto.txt", missing});
  close(holder);
  EXPECT_EQ(r.status, buscar::kFound);
  EXPECT_EQ(r.out, at9600.SlavePath() + ": 9600 baudios, " + kModel + "\n" +
                       at19200.SlavePath() + ": 19200 baudios, " + kModel + "\n" +
                       nobody.path() + ": no responde a ninguna velocidad\n" +
                       held.path() + ": en uso por otro programa\n" +
                       file + ": no es un puerto serie\n" +
                       missing + ": no se puede abrir: No such file or directory\n");
  EXPECT_EQ(r.err, "");
}

// The rates are tried in the order of the link's search, each with one status request, and the
// search stops at the first that answers.
TEST_F(Search, TriesTheRatesInTheSearchesOrderUntilOneAnswers) {
  simprinter::SimPrinter& printer = Printer(19200);
  EXPECT_EQ(RunOn({printer.SlavePath()}).status, buscar::kFound);
  const std::string prefix = "lost from the host: its line at ";
  std::vector<long> lost;
  for (const simprinter::LogEntry& e : printer.Log()) {
    if (e.kind == simprinter::LogEntry::Kind::kNote && e.note.rfind(prefix, 0) == 0) {
      lost.push_back(std::atol(e.note.c_str() + prefix.size()));
    }
  }
  EXPECT_EQ(lost, (std::vector<long>{9600, 115200, 57600, 38400}));
  EXPECT_EQ(printer.CountExecuted('*'), 1);
}

TEST_F(Search, NothingThatAnswersIsStatusTwo) {
  testsupport::PseudoTerminal nobody;
  ASSERT_TRUE(nobody.ok());
  const Ran r = RunOn({nobody.path()}, 1);
  EXPECT_EQ(r.status, buscar::kNoneFound);
  EXPECT_EQ(r.out, nobody.path() + ": no responde a ninguna velocidad\n");
  EXPECT_FALSE(fs::exists(Saved()));
}

// A line that keeps sending what is no answer (here a printer's keep-alive bytes, one every
// 20 ms for longer than the rate's time) is left when the rate's time is up.
TEST_F(Search, ALineThatNeverAnswersIsLeftWhenItsTimeIsUp) {
  simprinter::SimPrinter& printer = Printer(9600);
  printer.AddFault(simprinter::FaultRule(simprinter::Fault::kKeepAlive).OnCommand('*').Value(40).DelayMs(20));
  buscar::Options options;
  options.devices = {printer.SlavePath()};
  options.probe.rate_limit = std::chrono::milliseconds(200);
  const Ran r = Run(options);
  EXPECT_EQ(r.status, buscar::kNoneFound);
  EXPECT_EQ(r.out, printer.SlavePath() + ": no responde a ninguna velocidad\n");
}

// A printer whose version names no model the tools know is found all the same; its line says so.
TEST_F(Search, AnUnknownModelIsFoundAndSaidSo) {
  simprinter::SimPrinter& printer = Printer(9600);
  printer.Update([](simprinter::PrinterState& s) { s.version = "OTRA\x1b[2J 2.0"; });
  const Ran r = RunOn({printer.SlavePath()});
  EXPECT_EQ(r.status, buscar::kFound);
  EXPECT_EQ(r.out, printer.SlavePath() + ": 9600 baudios, OTRA\\x1b[2J 2.0 (modelo no reconocido)\n");
}

// Without names: the adapters of the folder, by-id first (by that name), then the ttyUSB and
// ttyACM devices no by-id entry leads to, by number; the built-in ports only with -s.
TEST_F(Search, WithoutNamesTriesTheAdaptersOfTheFolder) {
  simprinter::SimPrinter& adapter = Printer(9600);
  simprinter::SimPrinter& second = Printer(115200);
  testsupport::PseudoTerminal nobody, builtin;
  ASSERT_TRUE(nobody.ok() && builtin.ok());
  const std::string by_id = Link("serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0", adapter.SlavePath());
  Link("ttyUSB0", adapter.SlavePath());
  const std::string usb10 = Link("ttyUSB10", nobody.path());
  const std::string usb2 = Link("ttyUSB2", second.SlavePath());
  const std::string acm = Link("ttyACM0", "/nonexistent/ttyACM0");
  const std::string s0 = Link("ttyS0", builtin.path());
  const std::string tail = usb2 + ": 115200 baudios, " + kModel + "\n" + usb10 +
                           ": no responde a ninguna velocidad\n" + acm +
                           ": no se puede abrir: No such file or directory\n";
  Ran r = Run(buscar::Options{});
  EXPECT_EQ(r.status, buscar::kFound);
  EXPECT_EQ(r.out, by_id + ": 9600 baudios, " + kModel + "\n" + tail);
  buscar::Options with_builtin;
  with_builtin.builtin = true;
  r = Run(with_builtin);
  EXPECT_EQ(r.out, by_id + ": 9600 baudios, " + kModel + "\n" + tail + s0 +
                       ": no responde a ninguna velocidad\n");
}

TEST_F(Search, AFolderWithoutAdaptersSaysSo) {
  fs::create_directories(dev_);
  const Ran r = Run(buscar::Options{});
  EXPECT_EQ(r.status, buscar::kNoneFound);
  EXPECT_EQ(r.out, "No hay ning\xA3n adaptador serie USB conectado (" + dev_.string() +
                       "/serial/by-id/*, " + dev_.string() + "/ttyUSB*, " + dev_.string() +
                       "/ttyACM*)\n");
}

// A device named by its kernel name goes by its stable name, in its line and in the file.
TEST_F(Search, ANamedDeviceGoesByItsStableName) {
  simprinter::SimPrinter& printer = Printer(9600);
  const std::string by_id = Link("serial/by-id/usb-Prolific-if00-port0", printer.SlavePath());
  const Ran r = RunOn({printer.SlavePath()}, 2);
  EXPECT_EQ(r.status, buscar::kFound);
  EXPECT_EQ(r.out, by_id + ": 9600 baudios, " + kModel + "\nGuardado en " + Saved() +
                       ": COM2=" + by_id + ", BAUD2=9600\n");
  EXPECT_EQ(testsupport::ReadAll(Saved()), "[Puertos]\nCOM2=" + by_id + "\nBAUD2=9600\n");
}

// -g: the first printer found is saved, the rest of the file kept; from then on the port is that
// printer, at its rate, with no variable.
TEST_F(Search, SavesTheFirstPrinterFoundAndKeepsTheRestOfTheFile) {
  simprinter::SimPrinter& printer = Printer(19200);
  testsupport::PseudoTerminal nobody;
  ASSERT_TRUE(nobody.ok());
  const std::string before = "; la caja\n[Puertos]\nCOM1=/dev/ttyUSB7\nBAUD3=1200\n[Otro]\nx=1\n";
  testsupport::PortFiles::Write(Saved(), before, 0644);
  const Ran r = RunOn({nobody.path(), printer.SlavePath()}, 1);
  EXPECT_EQ(r.status, buscar::kFound);
  EXPECT_EQ(r.out, nobody.path() + ": no responde a ninguna velocidad\n" + printer.SlavePath() +
                       ": 19200 baudios, " + kModel + "\nGuardado en " + Saved() + ": COM1=" +
                       printer.SlavePath() + ", BAUD1=19200\n");
  EXPECT_EQ(testsupport::ReadAll(Saved()), "; la caja\n[Puertos]\nCOM1=" + printer.SlavePath() +
                                               "\nBAUD3=1200\nBAUD1=19200\n[Otro]\nx=1\n");
  EXPECT_FALSE(fs::exists(Saved() + ".tmp"));
  testsupport::ScopedEnv com("FISCAL_COM1", nullptr);
  testsupport::ScopedEnv baud("FISCAL_BAUD1", nullptr);
  const platform::PortSettings s = platform::PortSettingsOf(1);
  EXPECT_EQ(s.device, printer.SlavePath());
  EXPECT_EQ(s.rate.rate, 19200);
}

// Two printers found and none named: which one is meant is not guessed.
TEST_F(Search, TwoPrintersAndNoDeviceNamedSaveNothing) {
  Link("ttyUSB0", Printer(9600).SlavePath());
  Link("ttyUSB1", Printer(9600).SlavePath());
  buscar::Options options;
  options.save_port = 1;
  const Ran r = Run(options);
  EXPECT_EQ(r.status, buscar::kUsage);
  EXPECT_EQ(r.err, "buscar-impresor: hay 2 impresores: nombre el dispositivo\n");
  EXPECT_FALSE(fs::exists(Saved()));
}

// A file that cannot be written: status 4, and what was there stays.
TEST_F(Search, AFileThatCannotBeWrittenIsStatusFour) {
  simprinter::SimPrinter& printer = Printer(9600);
  fs::create_directories(Saved());
  const Ran r = RunOn({printer.SlavePath()}, 1);
  EXPECT_EQ(r.status, buscar::kNotSaved);
  EXPECT_EQ(r.err.rfind("No se puede escribir " + Saved() + ": ", 0), 0u) << r.err;
  EXPECT_TRUE(fs::is_directory(Saved()));
}

TEST(DevicesTest, ANamedDeviceWithoutAStableNameGoesByItsAbsolutePath) {
  testsupport::ScratchDir dir;
  const buscar::Device d = buscar::NamedDevice("sub/../tty0", (dir.path() / "dev").string());
  EXPECT_EQ(d.path, "sub/../tty0");
  EXPECT_EQ(d.name, (dir.path() / "tty0").string());
}

}  // namespace
