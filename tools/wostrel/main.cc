// wostrel: downloads the printer's internal log, block by block, into "log.txt" in the working
// directory, exactly as the printer sends it.
//
//   wostrel puerto
//
// The log ends where the printer refuses a block (an answer with its error bits set): that is how
// it says the log is finished. A block that gets no answer, or an answer that is not one (no
// status words, the wrong number of fields), is a failed download: the printer did not say the
// log ended, so what came must not pass for the whole log. The log is read twice, and the two
// readings must agree.
//
// Exit status: 0 after the download (whatever the number of blocks), 1 for the usage text, a
// port that cannot be opened, an output file that cannot be created or an unknown model, 2 for a
// failed download (its error is printed; log.txt holds the first reading as far as it came), two
// readings that differ, or a log.txt that could not be written whole.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/debug_trace.h"
#include "base/error_handling.h"
#include "host/printer.h"

namespace {

constexpr char kVersion[] = "1.00";
constexpr char kLogName[] = "log.txt";
constexpr int kFailed = 2;

PRINTER printer;
bool spinning = false;  // a spinner step is the last thing on the output line

[[noreturn]] void Usage(const char* self) {
  std::printf("\n%s versi\xA2n : %s\n\n", self, kVersion);
  std::printf("Uso: %s puerto\n     puerto: 1 a 30\n", self);
  std::exit(1);
}

bool Put(std::FILE* out, const std::string& block) {
  return out == nullptr || std::fwrite(block.data(), 1, block.size(), out) == block.size();
}

enum class Outcome { kDone, kUnanswered, kNotWritten, kDiffers };

// A failed block command ends the log when the printer refused it, and the reading otherwise.
Outcome Ended() { return printer.Refused() ? Outcome::kDone : Outcome::kUnanswered; }

void Spin() {
  static const char kSpinner[] = "|/-\\";
  static unsigned spin = 0;
  std::printf("\r%c", kSpinner[spin]);
  std::fflush(stdout);
  spinning = true;
  spin = (spin + 1) % 4;
}

// One reading of the whole log into `blocks`; with `out`, each block also goes there as it
// comes.
Outcome Read(std::vector<std::string>& blocks, std::FILE* out) {
  std::string block;
  if (!printer.ObtenerPrimerBloqueLog(block)) return Ended();
  blocks.push_back(block);
  if (!Put(out, block)) return Outcome::kNotWritten;
  for (;;) {
    if (!printer.ObtenerSiguienteBloqueLog(block)) return Ended();
    blocks.push_back(block);
    if (!Put(out, block)) return Outcome::kNotWritten;
    Spin();
  }
}

// The log is read twice and both readings must agree. The link's 16-bit sum lets some damaged
// answers through, and nothing signs the log: a second reading is what tells a damaged block
// from the printer's own. The first reading goes into log.txt as it comes.
Outcome Download(std::FILE* out) {
  std::vector<std::string> first, second;
  Outcome outcome = Read(first, out);
  if (outcome != Outcome::kDone) return outcome;
  outcome = Read(second, nullptr);
  if (outcome != Outcome::kDone) return outcome;
  return first == second ? Outcome::kDone : Outcome::kDiffers;
}

// Returns the exit status.
int DownloadLog(const char* self) {
  std::FILE* out = std::fopen(kLogName, "wb");
  if (out == nullptr) {
    std::printf("Error abriendo %s\n", kLogName);
    std::exit(1);
  }
  Outcome outcome = Download(out);
  // What the printer sent is kept even when the download failed; a close that fails (a full
  // disk) loses it, and says so.
  if (std::fclose(out) != 0 && outcome == Outcome::kDone) outcome = Outcome::kNotWritten;
  // A message starts on a line of its own, not behind the spinner.
  if (outcome != Outcome::kDone && spinning) std::printf("\n");
  switch (outcome) {
    case Outcome::kDone:
      return 0;
    case Outcome::kNotWritten:
      std::printf("Error escribiendo %s\n", kLogName);
      return kFailed;
    case Outcome::kUnanswered:
      ErrorHandling::Return(ErrorHandling::ERR_COMMAND_EXECUTION, "%s",
                            printer.GetLastError().c_str());
      break;
    case Outcome::kDiffers:
      ErrorHandling::Return(ErrorHandling::ERR_ANSWER,
                            "El log le\xA1" "do por segunda vez difiere del primero "
                            "(transferencia corrupta)");
      break;
  }
  const ErrorHandling::ErrorRecord* e = ErrorHandling::GetLastError();
  std::printf("%s: %s (%s)\n", self, e->description, e->context);
  return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  DateTime::Date::Init();
  const char* self = argv[0];
  if (argc != 2) Usage(self);
  const int port = std::atoi(argv[1]);
  if (port < 1 || port > 30) Usage(self);
  SetLogFile("wostrel.log");
  if (!printer.AbrirPuerto(static_cast<unsigned>(port))) {
    std::printf("Error abriendo puerto %u\n", static_cast<unsigned>(port));
    return 1;
  }
  printer.SetVerbose(true);
  const int status = DownloadLog(self);
  printer.CerrarPuerto();
  return status;
}
