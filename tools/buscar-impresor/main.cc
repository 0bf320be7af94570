// buscar-impresor: finds the fiscal printer on the machine's serial devices and, with -g, saves
// its device and rate as a port's settings, which every tool then uses (platform/port_settings.h).
//
//   buscar-impresor [-s] [-g n] [dispositivo ...]
//
// Without devices it tries the USB serial adapters (serial/by-id/*, then ttyUSB* and ttyACM*),
// with -s the built-in serial ports (ttyS*) too: each of them gets the printer's status request
// at every rate, whatever is plugged there. One line a device on the standard output; on a
// terminal a status line shows the device and the rate being tried.
//
// Exit status: 0 a printer was found (and, with -g, saved), 1 the usage text or two printers
// found for -g without a device named, 2 no printer answered, 4 the settings file could not be
// written. A stop (Ctrl-C) ends the run at once and leaves the settings file as it was.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/port_settings.h"
#include "tools/buscar-impresor/search.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_start.h"

namespace {

[[noreturn]] void Usage(const char* self) {
  std::fprintf(stderr,
               "Uso: %s [-s] [-g n] [dispositivo ...]\n"
               "     -s: prueba tambi\x82n los puertos serie de la m\xA0quina (/dev/ttyS*)\n"
               "     -g n: guarda el primer impresor encontrado como el puerto n (1 a 30)\n"
               "     dispositivo: prueba solo esos dispositivos\n",
               self);
  std::exit(buscar::kUsage);
}

// The port of -g: 1 to 30 in decimal, nothing else.
int PortOf(const char* text) {
  if (std::strlen(text) == 0 || std::strlen(text) > 2 || std::strspn(text, "0123456789") != std::strlen(text)) {
    return 0;
  }
  const int port = std::atoi(text);
  return port <= platform::kSerialPorts ? port : 0;
}

}  // namespace

int main(int argc, char** argv) {
  ToolOptions::Start();
  const char* self = argv[0];
  buscar::Options options;
  options.self = ToolOptions::BaseName(self);
  opterr = 0;
  for (int c; (c = getopt(argc, argv, "sg:")) != -1;) {
    if (c == 's') {
      options.builtin = true;
    } else if (c == 'g' && (options.save_port = PortOf(optarg)) > 0) {
      continue;
    } else {
      Usage(self);
    }
  }
  for (int i = optind; i < argc; ++i) options.devices.emplace_back(argv[i]);
  return buscar::Run(options, stdout, stderr);
}
