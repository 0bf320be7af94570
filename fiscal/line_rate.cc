#include "fiscal/line_rate.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>

#include "fiscal/exchange.h"
#include "fiscal/exchange_lock.h"
#include "fiscal/fiscal_link.h"
#include "fiscal/port_table.h"
#include "fiscal/serial_transport.h"
#include "fiscal/trace.h"
#include "platform/messages.h"
#include "platform/serial.h"

namespace fiscal {

namespace {

constexpr auto& kRates = platform::kSerialLineRates;
constexpr size_t kRateCount = std::size(kRates);
static_assert(std::find(std::begin(kRates), std::end(kRates), platform::kSerialDefaultRate) !=
              std::end(kRates));

// The printer's own rate comes first, then the others from the fastest down: a printer set up
// for downloads is found without waiting out the slow ones.
constexpr std::array<long, kRateCount> MakeAutoOrder() {
  std::array<long, kRateCount> order{};
  std::copy(std::begin(kRates), std::end(kRates), order.begin());
  std::sort(order.begin(), order.end(), std::greater<long>());
  auto first = std::find(order.begin(), order.end(), platform::kSerialDefaultRate);
  std::rotate(order.begin(), first, first + 1);
  return order;
}

constexpr std::array<long, kRateCount> kAutoOrder = MakeAutoOrder();

// Longest part of a refused value that the refusal shows.
constexpr size_t kShownValue = 40;

// A control byte as the refusal shows it: an escape that cannot move the cursor or end the line.
std::string Escaped(unsigned char c) {
  switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  if (c >= 0x20 && c != 0x7F) return std::string(1, static_cast<char>(c));
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02x", c);
  return escape;
}

// The value as the refusal shows it: its control bytes escaped, cut after kShownValue
// characters, where "..." marks the cut.
std::string Shown(const std::string& value) {
  std::string shown;
  for (unsigned char c : value) {
    const std::string piece = Escaped(c);
    if (shown.size() + piece.size() > kShownValue) return shown + "...";
    shown += piece;
  }
  return shown;
}

// The rates in order, ", " between them.
std::string RateList(std::span<const long> rates) {
  std::string list;
  for (long rate : rates) list += (list.empty() ? "" : ", ") + std::to_string(rate);
  return list;
}

// What a refusal puts before the value: the variable, or the file, its line and the key.
std::string Where(const platform::SettingSource& source, const std::string& key) {
  if (source.kind != platform::SettingSource::Kind::kFile) return source.name;
  return source.name + ", l\xA1nea " + std::to_string(source.line) + ": " + key;
}

void RefuseRate(int port, const platform::PortSettings& s) {
  const std::string where = Where(s.rate_source, platform::RateKey(port));
  platform::Say("%s = '%s' no es una velocidad v\xA0lida (%s o auto)", where.c_str(),
                Shown(s.rate.text).c_str(), RateList(kRates).c_str());
  FISdebug(2, "Velocidad no v\xA0lida en %s", where.c_str());
}

// A device that a file names must not depend on the folder a tool was started from.
bool RefusedDevice(int port, const platform::PortSettings& s) {
  if (s.device_source.kind != platform::SettingSource::Kind::kFile || s.device[0] == '/') {
    return false;
  }
  const std::string where = Where(s.device_source, platform::DeviceKey(port));
  platform::Say("%s = '%s' no es una ruta absoluta", where.c_str(), Shown(s.device).c_str());
  FISdebug(2, "Dispositivo no v\xA0lido en %s", where.c_str());
  return true;
}

// How the lines name the rate a port was given: "19200 baudios, de /etc/fiscal/puertos.ini".
std::string RateFrom(const platform::PortSettings& s) {
  const std::string rate = s.rate.kind == platform::SerialRateSetting::Kind::kAuto
                               ? std::string("auto")
                               : std::to_string(s.rate.rate) + " baudios";
  return rate + platform::FromWhere(s.rate_source);
}

// The settings of the record's open; those of the moment for a record that no serial open filled
// (one over the in-memory transport).
platform::PortSettings SettingsOf(int port) {
  const platform::PortSettings& opened = OpenedSettings(port - 1);
  return opened.device.empty() ? platform::PortSettingsOf(port) : opened;
}

void SayPrinterSilent(int port) {
  const platform::PortSettings s = SettingsOf(port);
  // After a search, the line that no rate answered has named the rates and where auto came from.
  const bool named_rate = s.rate_source.kind != platform::SettingSource::Kind::kDefault &&
                          s.rate.kind == platform::SerialRateSetting::Kind::kRate;
  platform::Say("El puerto %d (%s%s) se abri\xA2, pero el impresor no responde: revise que est\x82 "
                "encendido, el cable y la velocidad%s",
                port, s.device.c_str(), platform::FromWhere(s.device_source).c_str(),
                named_rate ? (" (" + RateFrom(s) + ")").c_str() : "");
}

// The hint names the way to ask for the search that applies to this port: the variable, when
// the rate came from it; otherwise the key in the file the rate came from, or in the user's file
// (which a user who may not write the system's can), and the variable too.
void SayRateHint(int port) {
  const platform::PortSettings s = SettingsOf(port);
  const std::string variable = platform::SerialRateVariable(port) + "=auto";
  if (s.rate_source.kind == platform::SettingSource::Kind::kVariable) {
    platform::Say("Si el impresor usa otra velocidad, %s la busca", variable.c_str());
    return;
  }
  std::string file = s.rate_source.kind == platform::SettingSource::Kind::kFile
                         ? s.rate_source.name
                         : platform::UserPortsFile();
  if (file.empty()) file = platform::SystemPortsFile();
  platform::Say("Si el impresor usa otra velocidad, %s=auto en %s (o %s) la busca",
                platform::RateKey(port).c_str(), file.c_str(), variable.c_str());
}

// The answer is what tells the link that it reached the printer, at its rate.
bool Answered(int result) { return result == kOk || result == kErrAnswerA1; }

}  // namespace

long AcceptSettings(int port, const platform::PortSettings& s, bool* search) {
  *search = false;
  const bool refused_device = RefusedDevice(port, s);
  switch (s.rate.kind) {
    case platform::SerialRateSetting::Kind::kRate:
      return refused_device ? -1 : s.rate.rate;
    case platform::SerialRateSetting::Kind::kAuto:
      *search = !refused_device;
      return refused_device ? -1 : platform::kSerialDefaultRate;
    case platform::SerialRateSetting::Kind::kInvalid:
      break;
  }
  RefuseRate(port, s);
  return -1;
}

void ArmLineRate(int h, bool search) {
  Puertos[h].RateSearch = search;
  Puertos[h].RateHint = !search;
}

void ArmSilenceLine(int h) { Puertos[h].SilenceLine = true; }

void DisarmLineRate(int h) {
  Puertos[h].RateSearch = false;
  Puertos[h].RateHint = false;
  Puertos[h].SilenceLine = false;
}

std::span<const long> AutoRateOrder() { return kAutoOrder; }

bool BeforeExchange(int h) {
  PuertoFiscal& p = Puertos[h];
  // Once, whichever thread's exchange comes first.
  if (!p.RateSearch.exchange(false)) return true;
  bool aborted = false;
  int32_t found = SearchRates(h, kAutoOrder, &aborted);
  const std::string asked = "auto" + platform::FromWhere(SettingsOf(h + 1).rate_source);
  if (found > 0) {
    platform::Say("Impresor encontrado a %ld baudios (%s)", static_cast<long>(found), asked.c_str());
    return true;
  }
  // Found at no rate: the command goes out as on a link with no rate asked.
  CambiarVelocidad(h, static_cast<int32_t>(platform::kSerialDefaultRate));
  if (aborted) return false;
  platform::Say("Ninguna velocidad respondi\xA2 (%s): %s", asked.c_str(), RateList(kAutoOrder).c_str());
  return true;
}

void AfterExchange(int h, int result, bool may_hint) {
  PuertoFiscal& p = Puertos[h];
  if (!p.RateHint && !p.SilenceLine) return;
  if (Answered(result)) {
    p.RateHint = false;
    p.SilenceLine = false;
  } else if (result == kErrRetries && may_hint) {
    // Damaged answers came from a printer at this very rate: it is not silent, and the line
    // fails, not the rate.
    if (p.DamagedAnswers > 0) {
      platform::Say("%s", kDamagedAnswersText);
    } else {
      if (p.SilenceLine) SayPrinterSilent(h + 1);
      if (p.RateHint) SayRateHint(h + 1);
    }
    p.RateHint = false;
    p.SilenceLine = false;
    p.ToldUnanswered = true;
  }
}

int32_t SearchRates(int h, std::span<const long> rates, bool* aborted) {
  // The record is the search's from its first rate to its last, and its requests make one try
  // of each kind on it alone: the process's counts, and the other links, stay as they are. From
  // inside an exchange of its own on the record (the idle hook) nothing can be searched.
  const Hold hold = HoldRecord(h);
  if (hold != Hold::kTaken) {
    FISdebug(2, "El controlador fiscal NO fue encontrado !");
    return -1;
  }
  InsideCall inside;
  PuertoFiscal& p = Puertos[h];
  // The search's own silent rates are no reason to send the user looking for it.
  p.RateHint = false;
  p.OneTry = true;
  int32_t found = -1;
  for (long rate : rates) {
    {
      TableLock lock;
      SetBaudRate(h, static_cast<int32_t>(rate));
    }
    // A rate that hears nothing is no silent printer yet.
    const int result = SendHeld(h, "*");
    if (Answered(result)) {
      found = static_cast<int32_t>(rate);
      break;
    }
    // The next request would clear the abort: the search ends with it instead.
    if (result == kErrAborted && aborted != nullptr) {
      *aborted = true;
      break;
    }
  }
  p.OneTry = false;
  ReleaseRecord(h);
  if (found < 0) {
    FISdebug(2, "El controlador fiscal NO fue encontrado !");
  } else {
    FISdebug(2, "Controlador fiscal detectado a %ld baudios", static_cast<long>(found));
  }
  return found;
}

}  // namespace fiscal
