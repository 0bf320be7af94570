// fandrel: downloads the printer's audit tape of a Z range or a date range into "audit.dat" and
// its public key into "key.asc", in the working directory.
//
//   fandrel puerto z|f desde hasta
//
// A download is only kept when it proves itself: the printer's signature must hold for the data
// received (HostInterface::CheckDownloads), after what is in doubt was read again; the files
// appear whole or not at all, with the permission bits of the files they replace. A stop
// (SIGINT, SIGQUIT, SIGTERM, SIGHUP) leaves the old files and no temporary; a standard output
// that can no longer be written (a closed pipe) ends the download there, as a failure.
//
// Messages go to the standard output, or to the standard error once the standard output cannot
// be written.
//
// Into a pipe or a file every audit block has its line ("1. Z = 0005, Id 'D', infolen = 200");
// on a terminal one status line (base/status_line.h) stands for them.
//
// Exit status: 0 after a download, 1 for the usage text, an object that cannot be created or an
// unknown printer model, 2 when "audit.dat" or "key.asc" exists and is not a regular file (before
// the printer is asked anything), the printer does not answer, the download failed (its error
// is printed, or the one line that says the line damaged it) or the standard output cannot be
// written ("Error escribiendo la salida estándar" on the standard error), 9 when the dates hold
// no Z.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/date_time.h"
#include "base/debug_trace.h"
#include "base/error_handling.h"
#include "base/shared_texts.h"
#include "base/status_line.h"
#include "host/printer/host_interface.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_start.h"

namespace {

constexpr char kVersion[] = "1.02";
constexpr int kFailed = 2;
// Where HostInterface downloads, unless told otherwise.
constexpr char kAuditFile[] = "audit.dat";
constexpr char kKeyFile[] = "key.asc";

[[noreturn]] void Usage(const char* self) {
  ToolOptions::PrintMessage("%s", SharedTexts::UsageHeader(self, kVersion).c_str());
  ToolOptions::PrintMessage(
      "Uso: %s puerto z|f desde hasta\n"
      "     puerto: 1 a 30\n"
      "     z: desde y hasta son n\xA3meros de zeta (1 a 9999)\n"
      "     f: desde y hasta son fechas AAMMDD\n",
      self);
  std::exit(1);
}

// A Z number as the tool takes it: a negative number reads as a huge one and fails.
bool ReadZ(const char* text, unsigned& z) {
  z = static_cast<unsigned>(std::atoi(text));
  return z >= 1 && z <= 9999;
}

// The first six characters of the argument as YYMMDD.
DateTime::Date ReadDate(const char* text) {
  char six[7] = {};
  std::strncpy(six, text, 6);
  return DateTime::Date(six);
}

// Set when the download stopped because its progress could not be shown.
bool output_failed = false;

// The download goes on while its progress lines reach the standard output.
bool ProgressShown() {
  output_failed = ToolOptions::StandardOutputFailed();
  return !output_failed;
}

// Prints the recorded error as the tools do and gives the failure's exit status.
int Failed(const char* self) {
  if (output_failed) {
    ToolOptions::StandardOutputWritten();  // says why
    return kFailed;
  }
  const ErrorHandling::ErrorRecord* e = ErrorHandling::GetLastError();
  ToolOptions::PrintMessage("%s: %s (%s)\n", self, e->description, e->context);
  return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  ToolOptions::Start();
  SetLogFile("fandrel.log");
  const char* self = argv[0];
  if (argc != 5) Usage(self);
  const int port = std::atoi(argv[1]);
  if (port < 1 || port > 30) Usage(self);
  const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[2][0])));
  if (kind != 'Z' && kind != 'F') Usage(self);

  unsigned first = 0, last = 0;
  DateTime::Date from, to;
  if (kind == 'Z') {
    if (!ReadZ(argv[3], first) || !ReadZ(argv[4], last)) {
      ToolOptions::PrintMessage("Error en formato de zetas\n\n");
      Usage(self);
    }
  } else {
    from = ReadDate(argv[3]);
    to = ReadDate(argv[4]);
    if (from.IsInvalid() || to.IsInvalid() || from > to) {
      ToolOptions::PrintMessage("Error en formato de fechas!\n\n");
      Usage(self);
    }
  }

  // The download would put regular files in the place of whatever holds the names.
  if (!ToolOptions::CheckRegularFiles({kAuditFile, kKeyFile}, stdout)) return kFailed;

  // Never destroyed: the link stays as the download left it until the process ends.
  static HostInterface* host = new (std::nothrow) HostInterface(static_cast<unsigned>(port));
  if (host == nullptr) {
    ToolOptions::PrintMessage("Error instanciando HostInterface\n");
    return 1;
  }
  // A printer that did not answer the connection check or the version request: there is
  // nothing to download from, and the file names were never set.
  if (!host->IsConnected()) return Failed(self);
  host->SetVerbose(true);
  host->CheckDownloads(true);
  host->SetDownloadCheck(ProgressShown);
  host->SetProgress(StatusLine::Terminal());
  // By dates the download asks the printer for the Zs of the dates first, and ends when they
  // hold none.
  if (!host->Audit(kind == 'Z', from, to, first, last)) {
    if (host->NoZInRange()) ToolOptions::EndWithNoZ(true);
    // Another run's temporary named as in use, or a line that damaged the transfer: said
    // already, and that is the whole story.
    return host->FileInUse() || host->LineDamaged() ? kFailed : Failed(self);
  }
  return ToolOptions::StandardOutputWritten() ? 0 : kFailed;
}
