// wostrel: downloads the printer's internal log, block by block, into "log.txt" in the working
// directory, exactly as the printer sends it.
//
//   wostrel puerto
//
// The log ends where the printer refuses a block (an answer with its error bits set): that is how
// it says the log is finished. A block that gets no answer, or an answer that is not one (no
// status words, the wrong number of fields), is a failed download: the printer did not say the
// log ended, so what came must not pass for the whole log. The log is read twice, and the two
// readings must agree; when they do not, a third reading decides: the log is the reading that
// two of the three share.
//
// log.txt is written beside its name and takes it at the end (HostFunctions::TextFile): with the
// log, or with the first reading as far as it came when the printer stopped answering before two
// readings were seen to differ. Readings that disagree and are not settled leave the old log.txt,
// and so does a stop (SIGINT, SIGQUIT, SIGTERM, SIGHUP) or a standard output that cannot be written.
//
// Messages go to the standard output, or to the standard error once the standard output cannot
// be written.
//
// Into a pipe or a file a spinner step ("\r|", "\r/", "\r-", "\r\\") follows each block of a
// reading after its first; on a terminal a status line (base/status_line.h) takes its place: the
// blocks and bytes of the reading so far and the rate, then the totals.
//
// Exit status: 0 after the download (whatever the number of blocks), 1 for the usage text, a
// port that cannot be opened, an output file that cannot be created or an unknown model, 2 for a
// failed download (its error is printed), readings that differ and are not settled, a log.txt
// that could not be written whole, or a standard output that cannot be written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/debug_trace.h"
#include "base/error_handling.h"
#include "base/status_line.h"
#include "base/stop_cleanup.h"
#include "host/host_functions.h"
#include "host/printer.h"
#include "platform/console_charset.h"
#include "platform/standard_streams.h"
#include "tools/common/log_progress.h"
#include "tools/common/tool_options.h"

namespace {

constexpr char kVersion[] = "1.00";
constexpr char kLogName[] = "log.txt";
constexpr int kFailed = 2;

PRINTER printer;
bool spinning = false;  // a spinner step is the last thing on the output line

[[noreturn]] void Usage(const char* self) {
  ToolOptions::PrintMessage("\n%s versi\xA2n : %s\n\n", self, kVersion);
  ToolOptions::PrintMessage("Uso: %s puerto\n     puerto: 1 a 30\n", self);
  std::exit(1);
}

enum class Outcome { kDone, kUnanswered, kNotShown, kNotWritten, kDiffers };

using Reading = std::vector<std::string>;

// A failed block command ends the log when the printer refused it, and the reading otherwise.
Outcome Ended() { return printer.Refused() ? Outcome::kDone : Outcome::kUnanswered; }

// One spinner step, into a pipe or a file (on a terminal the status line takes its place); false
// when the standard output cannot be written.
bool Spin() {
  if (StatusLine::Terminal() != nullptr) return !ToolOptions::StandardOutputFailed();
  static const char kSpinner[] = "|/-\\";
  static unsigned spin = 0;
  std::printf("\r%c", kSpinner[spin]);
  spinning = true;
  spin = (spin + 1) % 4;
  return !ToolOptions::StandardOutputFailed();
}

// One reading of the whole log.
Outcome Read(Reading& blocks, StatusLine::LogBlocks& progress) {
  std::string block;
  uint64_t bytes = 0;
  if (!printer.ObtenerPrimerBloqueLog(block)) return Ended();
  blocks.push_back(block);
  progress.Block(bytes += block.size());
  for (;;) {
    if (!printer.ObtenerSiguienteBloqueLog(block)) return Ended();
    blocks.push_back(block);
    progress.Block(bytes += block.size());
    if (!Spin()) return Outcome::kNotShown;
  }
}

// The log is read twice and both readings must agree. The link's 16-bit sum lets some damaged
// answers through, and nothing signs the log: a second reading is what tells a damaged block
// from the printer's own, and when the two differ a third tells which of them was damaged.
// `kept` is what log.txt takes, or null when it keeps its old contents.
Outcome Download(Reading readings[3], const Reading** kept, StatusLine::LogBlocks& progress) {
  *kept = nullptr;
  Outcome outcome = Read(readings[0], progress);
  // What the printer sent before it stopped answering is kept, as far as it came.
  if (outcome == Outcome::kDone || outcome == Outcome::kUnanswered) *kept = &readings[0];
  if (outcome != Outcome::kDone) return outcome;
  progress.Reading(2);
  outcome = Read(readings[1], progress);
  if (outcome != Outcome::kDone || readings[1] == readings[0]) return outcome;
  // The first reading cannot pass for the log until a third one sides with it.
  *kept = nullptr;
  progress.Reading(3);
  outcome = Read(readings[2], progress);
  if (outcome != Outcome::kDone) return outcome;
  if (readings[2] == readings[0] || readings[2] == readings[1]) {
    *kept = &readings[2];
    return Outcome::kDone;
  }
  return Outcome::kDiffers;
}

// Writes the reading into the log file and gives it its name; false when that failed.
bool Keep(HostFunctions::TextFile& file, const Reading& reading) {
  for (const std::string& block : reading) file.Raw() += block;
  return file.Close();
}

// Returns the exit status.
int DownloadLog(const char* self) {
  HostFunctions::TextFile file;
  if (!file.Open(kLogName)) {
    // Another run writing log.txt here, or the reason it cannot be opened.
    ToolOptions::PrintMessage("%s", file.WhyNotOpened().c_str());
    std::exit(1);
  }
  Reading readings[3];
  const Reading* kept = nullptr;
  StatusLine::LogBlocks progress(StatusLine::Terminal());
  Outcome outcome = Download(readings, &kept, progress);
  // Progress that nobody sees fails the run before the file takes its name.
  const bool shown = !ToolOptions::StandardOutputFailed();
  if (!shown || kept == nullptr) {
    file.Discard();
  } else if (!Keep(file, *kept) && outcome == Outcome::kDone) {
    // A full disk loses what the printer sent, and says so.
    outcome = Outcome::kNotWritten;
  }
  // The status line ends before any message: with the totals when the log is kept whole.
  if (outcome == Outcome::kDone && shown) {
    progress.Done();
  } else {
    progress.Close();
  }
  if (!shown) {
    ToolOptions::StandardOutputWritten();  // says so; a failure of the printer is told after it
    if (outcome == Outcome::kDone) return kFailed;
  }
  // A message starts on a line of its own, not behind the spinner.
  if (outcome != Outcome::kDone && outcome != Outcome::kNotShown && spinning) std::printf("\n");
  switch (outcome) {
    case Outcome::kDone:
      return 0;
    case Outcome::kNotShown:
      return kFailed;
    case Outcome::kNotWritten:
      ToolOptions::PrintMessage("Error escribiendo %s\n", kLogName);
      return kFailed;
    case Outcome::kUnanswered:
      ErrorHandling::Return(ErrorHandling::ERR_COMMAND_EXECUTION, "%s",
                            printer.GetLastError().c_str());
      break;
    case Outcome::kDiffers:
      ErrorHandling::Return(ErrorHandling::ERR_ANSWER,
                            "Las tres lecturas del log difieren entre s\xA1 "
                            "(transferencia corrupta)");
      break;
  }
  const ErrorHandling::ErrorRecord* e = ErrorHandling::GetLastError();
  ToolOptions::PrintMessage("%s: %s (%s)\n", self, e->description, e->context);
  return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  platform::OpenStandardStreams();
  platform::UseConsoleCharset();
  StopCleanup::Install();
  StatusLine::UseTerminal();
  DateTime::Date::Init();
  const char* self = argv[0];
  if (argc != 2) Usage(self);
  const int port = std::atoi(argv[1]);
  if (port < 1 || port > 30) Usage(self);
  SetLogFile("wostrel.log");
  if (!printer.AbrirPuerto(static_cast<unsigned>(port))) {
    ToolOptions::PrintMessage("Error abriendo puerto %u\n", static_cast<unsigned>(port));
    return 1;
  }
  printer.SetVerbose(true);
  const int status = DownloadLog(self);
  printer.CerrarPuerto();
  return status;
}
