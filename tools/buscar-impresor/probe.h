// One device tried: whether the program may open it, then the printer's status request at each
// rate in the order of the line's "auto" search (fiscal/line_rate.h), until one is answered; of
// a printer that answers, its version text (which names the model) and its registration number.
//
// Every request is one try of each kind, and an exchange that is still running when its rate's
// time is up is ended (fiscal Abort): a device that answers nothing costs at most kRateLimit per
// rate, a line that keeps sending bytes that are no answer (a scale, a modem) no more.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace buscar {

inline constexpr std::chrono::milliseconds kRateLimit{2000};

struct ProbeResult {
  enum class Outcome {
    kFound,       // a printer answered at `rate`
    kSilent,      // nothing answered at any rate
    kHeld,        // another program holds the device
    kRefused,     // the user may not open it (`error` tells why)
    kNoTerminal,  // not a terminal: not tried
    kNotOpened,   // any other failure to open (`error`)
  };
  Outcome outcome = Outcome::kSilent;
  long rate = 0;
  std::string version;       // kFound: the printer's version text, empty when it gave none
  bool known_model = false;  // kFound: the version names a model the tools know
  std::string registration;  // kFound: its registration number, empty when it gave none
  int error = 0;             // kRefused, kNotOpened: the system's reason (errno)
};

struct ProbeOptions {
  std::chrono::milliseconds rate_limit = kRateLimit;
  // Called before each rate is tried (the status line shows it).
  std::function<void(long rate)> trying;
};

ProbeResult Probe(const std::string& path, const ProbeOptions& options);

}  // namespace buscar
