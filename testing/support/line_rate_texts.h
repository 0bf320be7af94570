// The lines about the line and its rate that the library writes and the tests of every tool
// compare, in code page 850, each with its line feed.
#pragma once

#include <string>

namespace testsupport {

// The refusal of a value of FISCAL_BAUD<port>, the value as the refusal shows it.
inline std::string RateRefusal(int port, const std::string& shown) {
  return "FISCAL_BAUD" + std::to_string(port) + " = '" + shown +
         "' no es una velocidad v\xA0lida (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 o "
         "auto)\n";
}

// What a link whose first exchange got no answer says: the port opened, the printer does not
// answer.
inline std::string SilentPrinter(int port, const std::string& device) {
  return "El puerto " + std::to_string(port) + " (" + device +
         ") se abri\xA2, pero el impresor no responde: revise que est\x82 encendido, el cable y "
         "la velocidad\n";
}

// The hint of a link at a set rate that got no answer.
inline std::string RateHint(int port) {
  return "Si el impresor usa otra velocidad, FISCAL_BAUD" + std::to_string(port) +
         "=auto la busca\n";
}

// A search that found no rate, naming the rates in the order tried.
inline const std::string kNoRateAnswered =
    "Ninguna velocidad respondi\xA2: 9600, 115200, 57600, 38400, 19200, 4800, 2400, 1200\n";

// What stands in the hint's place when the answers came, but damaged.
inline const std::string kDamagedAnswers =
    "El controlador fiscal responde con datos da\xA4" "ados\n";

}  // namespace testsupport
