// The lines about the line and its rate that the library writes and the tests of every tool
// compare, in code page 850, each with its line feed.
#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

// The refusal of a value of FISCAL_BAUD<port>, the value as the refusal shows it.
inline std::string RateRefusal(int port, const std::string& shown) {
  return "FISCAL_BAUD" + std::to_string(port) + " = '" + shown +
         "' no es una velocidad v\xA0lida (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 o "
         "auto)\n";
}

// Where a port's device came from, as the port's lines say it: the variable that tests set.
inline std::string FromVariable(int port) { return ", de FISCAL_COM" + std::to_string(port); }

// What a link whose first exchange got no answer says: the port opened, the printer does not
// answer. `from` follows the device; `rate` follows the line, for a rate that was asked for.
inline std::string SilentPrinter(int port, const std::string& device, const std::string& from,
                                 const std::string& rate = "") {
  return "El puerto " + std::to_string(port) + " (" + device + from +
         ") se abri\xA2, pero el impresor no responde: revise que est\x82 encendido, el cable y "
         "la velocidad" + rate + "\n";
}
inline std::string SilentPrinter(int port, const std::string& device) {
  return SilentPrinter(port, device, FromVariable(port));
}

// The user's settings file, as the tools name it from the environment.
inline std::string UserPortsFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/fiscal/puertos.ini";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/fiscal/puertos.ini";
  return "";
}

// The hint of a link at a set rate that got no answer: the key in `file` (the user's file when
// none is given), and the variable too.
inline std::string RateHint(int port, const std::string& file = UserPortsFile()) {
  const std::string n = std::to_string(port);
  return "Si el impresor usa otra velocidad, BAUD" + n + "=auto en " + file + " (o FISCAL_BAUD" +
         n + "=auto) la busca\n";
}
// The hint when the rate came from FISCAL_BAUD<port>.
inline std::string RateHintOfVariable(int port) {
  return "Si el impresor usa otra velocidad, FISCAL_BAUD" + std::to_string(port) +
         "=auto la busca\n";
}

// What "auto" from FISCAL_BAUD<port> says when it found the printer.
inline std::string RateFound(long rate, int port) {
  return "Impresor encontrado a " + std::to_string(rate) + " baudios (auto, de FISCAL_BAUD" +
         std::to_string(port) + ")\n";
}

// A search that found no rate, naming the rates in the order tried.
inline std::string NoRateAnswered(int port) {
  return "Ninguna velocidad respondi\xA2 (auto, de FISCAL_BAUD" + std::to_string(port) +
         "): 9600, 115200, 57600, 38400, 19200, 4800, 2400, 1200\n";
}

// What stands in the hint's place when the answers came, but damaged.
inline const std::string kDamagedAnswers =
    "El controlador fiscal responde con datos da\xA4" "ados\n";

}  // namespace testsupport
