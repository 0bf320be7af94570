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

void RefuseRate(int port, const std::string& text) {
  platform::Say("%s = '%s' no es una velocidad v\xA0lida (%s o auto)",
                platform::SerialRateVariable(port).c_str(), Shown(text).c_str(),
                RateList(kRates).c_str());
  FISdebug(2, "Velocidad no v\xA0lida en %s", platform::SerialRateVariable(port).c_str());
}

void SayPrinterSilent(int port) {
  platform::Say("El puerto %d (%s) se abri\xA2, pero el impresor no responde: revise que est\x82 "
                "encendido, el cable y la velocidad",
                port, platform::SerialDevicePath(port).c_str());
}

// The answer is what tells the link that it reached the printer, at its rate.
bool Answered(int result) { return result == kOk || result == kErrAnswerA1; }

}  // namespace

long OpenRate(int port, bool* search) {
  *search = false;
  platform::SerialRateSetting setting = platform::SerialRateOf(port);
  switch (setting.kind) {
    case platform::SerialRateSetting::Kind::kRate:
      return setting.rate;
    case platform::SerialRateSetting::Kind::kAuto:
      *search = true;
      return platform::kSerialDefaultRate;
    case platform::SerialRateSetting::Kind::kInvalid:
      break;
  }
  RefuseRate(port, setting.text);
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
  if (!p.RateSearch) return true;
  p.RateSearch = false;
  bool aborted = false;
  int32_t found = SearchRates(h, kAutoOrder, &aborted);
  if (found > 0) {
    platform::Say("Impresor encontrado a %ld baudios", static_cast<long>(found));
    return true;
  }
  // Found at no rate: the command goes out as on a link with no rate asked.
  CambiarVelocidad(h, static_cast<int32_t>(platform::kSerialDefaultRate));
  if (aborted) return false;
  platform::Say("Ninguna velocidad respondi\xA2: %s", RateList(kAutoOrder).c_str());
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
      if (p.RateHint) {
        platform::Say("Si el impresor usa otra velocidad, %s=auto la busca",
                      platform::SerialRateVariable(h + 1).c_str());
      }
    }
    p.RateHint = false;
    p.SilenceLine = false;
    p.ToldUnanswered = true;
  }
}

int32_t SearchRates(int h, std::span<const long> rates, bool* aborted) {
  // The counts of one try each are the whole process's: no other exchange runs meanwhile.
  ExchangeLock lock;
  // The search's own silent rates are no reason to send the user looking for it.
  Puertos[h].RateHint = false;
  int cmd = SetCmdRetries(1);
  int snd = SetSndRetries(1);
  int rcv = SetRcvRetries(1);
  int32_t found = -1;
  for (long rate : rates) {
    CambiarVelocidad(h, static_cast<int32_t>(rate));
    // A rate that hears nothing is no silent printer yet.
    const int result = SendCommand(h, "*", false);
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
  SetCmdRetries(cmd);
  SetSndRetries(snd);
  SetRcvRetries(rcv);
  if (found < 0) {
    FISdebug(2, "El controlador fiscal NO fue encontrado !");
  } else {
    FISdebug(2, "Controlador fiscal detectado a %ld baudios", static_cast<long>(found));
  }
  return found;
}

}  // namespace fiscal
