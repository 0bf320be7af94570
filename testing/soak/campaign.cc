/*
 * Runs a console tool many times against the simulated printer through a relay that damages bytes,
 * and sorts each run by how it ended and what it left behind. Run starts the printer, applies the
 * setup, makes one clean run before damage is turned on, then compares every later run's listed
 * files byte for byte with the clean run's. RunTool forks and execs the tool with the relay as
 * FISCAL_COM1 under a time limit; Outputs and Written read a run's folder.
 */
#include "testing/soak/campaign.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "testing/simprinter/corrupting_relay.h"
#include "testing/tapebuilder/tape_builder.h"

// The process environment, copied for the child with FISCAL_COM1 replaced.
extern char** environ;

namespace soak {

namespace fs = std::filesystem;

namespace {

constexpr char kOut[] = "stdout.txt";
constexpr char kErr[] = "stderr.txt";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits on white space only, with no quoting, so no argument can hold a space.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

enum class Ending { kExit0, kExitOther, kKilled };

// Runs the tool in `dir` with port 1 at `port`; nothing but async-signal-safe calls between fork
// and exec, since the printer and the relay run threads.
Ending RunTool(const Campaign& c, const fs::path& dir, const std::string& port) {
  // argv and envp are built before the fork, since the child may only make async-signal-safe
  // calls; their strings sit in the parent's vectors, which fork copies.
  std::vector<std::string> words = Words(c.args);
  words.insert(words.begin(), c.program);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    // Drops any inherited FISCAL_COM1, so the tool sees only the relay's port.
    if (std::string(*e).rfind("FISCAL_COM1=", 0) != 0) env_texts.push_back(*e);
  }
  env_texts.push_back("FISCAL_COM1=" + port);
  std::vector<char*> envp;
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string folder = dir.string();
  const std::string out = (dir / kOut).string(), err = (dir / kErr).string();

  pid_t pid = fork();
  if (pid == 0) {
    sigset_t all;
    // The signal mask and an ignored disposition survive exec, so without an empty mask and
    // SIGALRM at its default the alarm could not end the tool.
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    signal(SIGALRM, SIG_DFL);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit 127 when the streams or the folder cannot be set up; the parent counts that as another
    // exit status.
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(folder.c_str()) != 0) _exit(127);
    // The time limit outlives the exec: a run that hangs ends by SIGALRM.
    alarm(static_cast<unsigned>(c.time_limit_s));
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) return Ending::kKilled;
  int status = 0;
  // Waits again whenever waitpid fails, such as when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // Any end by a signal, the alarm's SIGALRM included, counts as killed.
  if (!WIFEXITED(status)) return Ending::kKilled;
  return WEXITSTATUS(status) == 0 ? Ending::kExit0 : Ending::kExitOther;
}

// The names in `dir` that are neither the streams, a trace log nor what the campaign's tool sets
// aside.
std::set<std::string> Written(const Campaign& c, const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name == kOut || name == kErr) continue;
    if (std::find(c.aside.begin(), c.aside.end(), name) != c.aside.end()) continue;
    // Names ending ".log" are trace logs; the size test keeps a file named just ".log" among those
    // written.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) continue;
    names.insert(name);
  }
  return names;
}

using Files = std::map<std::string, std::string>;

// A listed file that does not exist is left out of the map, so comparing with the clean run's map
// also catches a missing file.
Files Outputs(const Campaign& c, const fs::path& dir) {
  Files files;
  for (const std::string& name : c.files) {
    if (fs::exists(dir / name)) files[name] = ReadFile(dir / name);
  }
  return files;
}

std::string Tape(unsigned z, unsigned invoices) {
  // One tape for Z `z` with `invoices` invoices numbered z * 100 + i, e.g. 301 to 320 for Z 3,
  // each with two item lines.
  tapebuilder::Z tape(z, 0x05012008);
  std::string docs;
  for (unsigned i = 1; i <= invoices; ++i) {
    const std::string n = std::to_string(z * 100 + i);
    docs += "4{ 16{ 17=\"FACTURA\" 19=" + n + " 20=\"05/01/2008\" } 32{ 36=\"Articulo " + n +
            "\" 37=1.000 39=12.50 } 32{ 36=\"Otro articulo\" 37=2.000 39=3.75 } }";
  }
  tape.Documents(docs);
  return std::string(tape.bytes().begin(), tape.bytes().end());
}

}  // namespace

bool Run(const Campaign& c, Counts* counts, std::string* report, std::string* error) {
  *counts = Counts{};
  simprinter::SimPrinter printer;
  if (!printer.StartPty(error)) return false;
  printer.Update(c.setup);
  simprinter::CorruptingRelay relay(printer.SlavePath(), 0, c.seed);
  const fs::path base = c.folder.empty() ? fs::current_path() : fs::path(c.folder);

  const fs::path clean_dir = base / "clean";
  fs::create_directories(clean_dir);
  printer.Update(c.before_run);
  if (RunTool(c, clean_dir, relay.Path()) != Ending::kExit0) {
    *error = "the clean run failed: " + ReadFile(clean_dir / kOut) + ReadFile(clean_dir / kErr);
    return false;
  }
  const Files clean = Outputs(c, clean_dir);
  // Every later run is compared with these files, so a clean run missing one is an error.
  if (clean.size() != c.files.size()) {
    *error = "the clean run did not write every file";
    return false;
  }
  fs::remove_all(clean_dir);

  // Damage starts only after the clean run.
  relay.SetProbability(c.probability);
  for (int run = 1; run <= c.runs; ++run) {
    const fs::path dir = base / ("run-" + std::to_string(run));
    fs::create_directories(dir);
    // Puts back what the previous run changed, so each run starts from the same printer state.
    printer.Update(c.before_run);
    const Ending ending = RunTool(c, dir, relay.Path());
    const char* verdict = nullptr;
    if (ending == Ending::kKilled) {
      ++counts->hung;
      verdict = "hung or killed";
    } else if (ending == Ending::kExit0) {
      if (Outputs(c, dir) == clean) {
        ++counts->identical;
      } else {
        ++counts->different;
        verdict = "exit 0 with different files";
      }
    } else if (c.whole_files_only && !Written(c, dir).empty()) {
      ++counts->left_files;
      verdict = "failed leaving files";
    } else {
      ++counts->failed_cleanly;
    }
    if (verdict != nullptr) {
      *report += "run " + std::to_string(run) + ": " + verdict + "\n";
    }
    // Folders of identical or cleanly failed runs always go; the others stay only with
    // keep_folders.
    if (verdict == nullptr || !c.keep_folders) fs::remove_all(dir);
  }
  const simprinter::DamageCounts to_printer = relay.ToPrinter(), to_host = relay.ToHost();
  char line[256];
  // Both directions' counts are summed into one line.
  std::snprintf(line, sizeof line,
                "relay: %zu bytes to the printer, %zu to the host; %zu flipped, %zu dropped, "
                "%zu doubled\n",
                to_printer.bytes, to_host.bytes, to_printer.flipped + to_host.flipped,
                to_printer.dropped + to_host.dropped, to_printer.doubled + to_host.doubled);
  *report += line;
  return true;
}

Campaign FandrelCampaign(const std::string& program) {
  Campaign c;
  c.program = program;
  c.args = "1 z 1 3";
  c.files = {"audit.dat", "key.asc"};
  c.whole_files_only = true;
  c.setup = [](simprinter::PrinterState& s) {
    // Three Zs done, and tapes 1 to 4 dated 080101 to 080104, each holding 20 invoices.
    s.zs.resize(3);
    simprinter::UseNewKey(s.audit);
    // Blocks as long as a frame allows, as a printer packs them: the longer the frame, the more
    // often a damaged one passes the link's sum.
    s.audit.block_chars = 960;
    for (unsigned z = 1; z <= 4; ++z) s.audit.tapes[z] = {"08010" + std::to_string(z), Tape(z, 20)};
  };
  // Every finished download raises the printer's sequence number, which the file holds.
  c.before_run = [](simprinter::PrinterState& s) { s.audit.sequence = 1; };
  c.probability = 0.001;
  return c;
}

Campaign TrosvaneCampaign(const std::string& program) {
  // Shares fandrel's printer, damage rate and files, with out.xml added.
  Campaign c = FandrelCampaign(program);
  c.args = "-p 1 -z 1,3";
  c.files = {"audit.dat", "key.asc", "out.xml"};
  return c;
}

Campaign WostrelCampaign(const std::string& program) {
  Campaign c;
  c.program = program;
  c.args = "1";
  c.files = {"log.txt"};
  c.aside = {"log.txt.sin-confirmar"};
  c.setup = [](simprinter::PrinterState& s) {
    s.audit.log_blocks.clear();
    for (int b = 0; b < 5; ++b) {
      std::string block;
      // The inner loop runs once, so each of the five blocks holds one line; block 2 reads
      // "05/01/08 09:14:00 EVENTO 006 CODIGO 177E" and CRLF.
      for (int l = 0; l < 1; ++l) {
        char text[64];
        std::snprintf(text, sizeof text, "05/01/08 %02d:%02d:%02d EVENTO %03d CODIGO %04X\r\n",
                      8 + b / 2, (b * 7 + l) % 60, (l * 13) % 60, b * 3 + l, (b * 31 + l) * 97);
        block += text;
      }
      s.audit.log_blocks.push_back(block);
    }
  };
  c.before_run = [](simprinter::PrinterState&) {};
  c.probability = 0.01;
  return c;
}

std::string Format(const Counts& n) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%d runs: %d identical, %d failed cleanly, %d exit 0 with different files, "
                "%d hung; %d failed leaving files",
                n.runs(), n.identical, n.failed_cleanly, n.different, n.hung, n.left_files);
  return text;
}

}  // namespace soak
