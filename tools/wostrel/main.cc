// wostrel: downloads the printer's internal log, block by block, into "log.txt" in the working
// directory, exactly as the printer sends it.
//
//   wostrel puerto
//
// The log ends where the printer refuses a block (an answer with its error bits set): that is how
// it says the log is finished. A block that gets no answer, or an answer that is not one (no
// status words, the wrong number of fields), is a failed reading: the printer did not say the
// log ended, so what came must not pass for the whole log. The log is read twice, and the two
// readings must agree; when they do not, a third reading decides: the log is the reading that
// two of the three share.
//
// Only a log that two readings agree on takes the name log.txt (written beside it, it takes the
// name at the end: HostFunctions::TextFile), the empty log of a printer that refuses the first
// block of both readings too. A reading that no second reading confirms (a reading cut short, a
// second or third reading that failed, three readings that differ) never replaces log.txt: what
// the first reading brought is written beside it, as "log.txt.sin-confirmar" (replaced as a
// whole, a link of that name replaced and not followed), and one line names it and says why. A
// reading that brought nothing writes nothing; nor does one that would go to a log.txt written
// straight (a pipe, a device), which has no name beside it: the line says so. A stop (SIGINT,
// SIGQUIT, SIGTERM, SIGHUP) or a standard output that cannot be written leaves the old files.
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
// failed download (its error is printed), a reading that no second reading confirms, a file
// that could not be written whole, or a standard output that cannot be written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/debug_trace.h"
#include "base/error_handling.h"
#include "base/shared_texts.h"
#include "base/status_line.h"
#include "host/host_functions.h"
#include "host/printer/printer.h"
#include "tools/common/log_progress.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_start.h"

namespace {

constexpr char kVersion[] = "1.00";
constexpr char kLogName[] = "log.txt";
constexpr int kFailed = 2;

PRINTER printer;
bool spinning = false;  // a spinner step is the last thing on the output line

[[noreturn]] void Usage(const char* self) {
  ToolOptions::PrintMessage("%s", SharedTexts::UsageHeader(self, kVersion).c_str());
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

// Where a reading that no second reading confirms goes, beside log.txt.
constexpr char kUnconfirmed[] = ".sin-confirmar";

// What a download leaves: the reading that log.txt takes, or the one that goes beside it
// (`unconfirmed` then says why no second reading confirms it); none when nothing is kept.
struct Result {
  Outcome outcome = Outcome::kDone;
  const Reading* reading = nullptr;
  const char* unconfirmed = nullptr;
};

bool Empty(const Reading& reading) {
  for (const std::string& block : reading) {
    if (!block.empty()) return false;
  }
  return true;
}

Result Confirmed(const Reading& reading) { return {Outcome::kDone, &reading, nullptr}; }

// The first reading, set aside for what no reading confirms; nothing when it brought nothing.
Result Unconfirmed(Outcome outcome, const Reading& first, const char* why) {
  return {outcome, Empty(first) ? nullptr : &first, why};
}

// The log is read twice and both readings must agree. The link's 16-bit sum lets some damaged
// answers through, and nothing signs the log: a second reading is what tells a damaged block
// from the printer's own, and when the two differ a third tells which of them was damaged.
Result Download(Reading readings[3], StatusLine::LogBlocks& progress) {
  Outcome outcome = Read(readings[0], progress);
  if (outcome == Outcome::kUnanswered) {
    return Unconfirmed(outcome, readings[0], "la lectura se interrumpi\xA2");
  }
  if (outcome != Outcome::kDone) return {outcome};
  progress.Reading(2);
  outcome = Read(readings[1], progress);
  if (outcome == Outcome::kUnanswered) {
    return Unconfirmed(outcome, readings[0], "la segunda lectura fall\xA2");
  }
  if (outcome != Outcome::kDone) return {outcome};
  if (readings[1] == readings[0]) return Confirmed(readings[0]);
  progress.Reading(3);
  outcome = Read(readings[2], progress);
  if (outcome == Outcome::kUnanswered) {
    return Unconfirmed(outcome, readings[0], "las dos lecturas difieren y la tercera fall\xA2");
  }
  if (outcome != Outcome::kDone) return {outcome};
  if (readings[2] == readings[0] || readings[2] == readings[1]) return Confirmed(readings[2]);
  return Unconfirmed(Outcome::kDiffers, readings[0], "las tres lecturas difieren");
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
  StatusLine::LogBlocks progress(StatusLine::Terminal());
  Result result = Download(readings, progress);
  Outcome outcome = result.outcome;
  // Progress that nobody sees fails the run before the file takes its name.
  const bool shown = !ToolOptions::StandardOutputFailed();
  // An unconfirmed reading goes beside log.txt; an output written straight (log.txt a pipe, a
  // device) has no name beside it and gets nothing.
  const bool aside = shown && result.reading != nullptr && result.unconfirmed != nullptr &&
                     file.SetAside(kUnconfirmed);
  bool aside_written = false;
  if (aside) {
    aside_written = Keep(file, *result.reading);
  } else if (!shown || result.reading == nullptr || result.unconfirmed != nullptr) {
    file.Discard();
  } else if (!Keep(file, *result.reading)) {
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
  if (!shown || result.reading == nullptr) return kFailed;
  const char* const unconfirmed = "El log le\xA1" "do no est\xA0 confirmado por una segunda lectura";
  if (!aside) {
    ToolOptions::PrintMessage("%s (%s): no se escribe en %s\n", unconfirmed, result.unconfirmed,
                              kLogName);
  } else if (!aside_written) {
    ToolOptions::PrintMessage("Error escribiendo %s\n", file.Target().c_str());
  } else {
    ToolOptions::PrintMessage("%s (%s): queda en %s (%s no se reemplaza)\n", unconfirmed,
                              result.unconfirmed, file.Target().c_str(), kLogName);
  }
  return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  ToolOptions::Start();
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
