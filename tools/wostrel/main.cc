// wostrel: downloads the printer's internal log, block by block, into "log.txt" in the working
// directory, exactly as the printer sends it.
//
//   wostrel puerto
//
// Exit status: 0 after the download (whatever the number of blocks), 1 for the usage text, a
// port that cannot be opened, an output file that cannot be created or an unknown model.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/date_time.h"
#include "base/debug_trace.h"
#include "host/printer.h"

namespace {

constexpr char kVersion[] = "1.00";
constexpr char kLogName[] = "log.txt";

PRINTER printer;

[[noreturn]] void Usage(const char* self) {
  std::printf("\n%s versi\xA2n : %s\n\n", self, kVersion);
  std::printf("Uso: %s puerto\n     puerto: 1 a 30\n", self);
  std::exit(1);
}

bool Put(std::FILE* out, const std::string& block) {
  return std::fwrite(block.data(), 1, block.size(), out) == block.size();
}

// The log ends at the first block the printer refuses, whatever the reason.
void DownloadLog() {
  std::FILE* out = std::fopen(kLogName, "wb");
  if (out == nullptr) {
    std::printf("Error abriendo %s\n", kLogName);
    std::exit(1);
  }
  static const char kSpinner[] = "|/-\\";
  unsigned spin = 0;
  std::string block;
  if (printer.ObtenerPrimerBloqueLog(block) && Put(out, block)) {
    while (printer.ObtenerSiguienteBloqueLog(block) && Put(out, block)) {
      std::printf("\r%c", kSpinner[spin]);
      std::fflush(stdout);
      spin = (spin + 1) % 4;
    }
  }
  std::fclose(out);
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
  DownloadLog();
  printer.CerrarPuerto();
  return 0;
}
