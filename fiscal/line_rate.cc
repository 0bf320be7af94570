#include "fiscal/line_rate.h"

#include "fiscal/exchange.h"
#include "fiscal/fiscal_link.h"
#include "fiscal/port_table.h"
#include "fiscal/serial_transport.h"
#include "fiscal/trace.h"
#include "platform/messages.h"
#include "platform/serial.h"

namespace fiscal {

namespace {

// The printer's own rate comes first, then the fastest rates: a printer set up for downloads
// is found without waiting out the slow ones.
constexpr long kAutoOrder[] = {9600, 115200, 57600, 38400, 19200, 4800, 2400, 1200};

void RefuseRate(int port, const std::string& text) {
  std::string rates;
  for (long rate : platform::kSerialLineRates) rates += std::to_string(rate) + ", ";
  rates.resize(rates.size() - 2);
  platform::Say("%s = '%s' no es una velocidad v\xA0lida (%s o auto)",
                platform::SerialRateVariable(port).c_str(), text.c_str(), rates.c_str());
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
  return !aborted;
}

void AfterExchange(int h, int result, bool may_hint) {
  PuertoFiscal& p = Puertos[h];
  if (!p.RateHint && !p.SilenceLine) return;
  if (Answered(result)) {
    p.RateHint = false;
    p.SilenceLine = false;
  } else if (result == kErrRetries && may_hint) {
    if (p.SilenceLine) SayPrinterSilent(h + 1);
    if (p.RateHint) {
      platform::Say("Si el impresor usa otra velocidad, %s=auto la busca",
                    platform::SerialRateVariable(h + 1).c_str());
    }
    p.RateHint = false;
    p.SilenceLine = false;
  }
}

int32_t SearchRates(int h, std::span<const long> rates, bool* aborted) {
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
    if (result == kOk) {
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
