#include "gui/common/printer_exchange.h"

#include "gui/common/coblenix32.h"
#include "gui/common/message_sink.h"

namespace gui {

namespace {

constexpr int kEpsonOn = -1;
constexpr int kAsciiMode = 0;
const QString kStatusRequest = QStringLiteral("*");

bool g_exchange_running = false;

// Marks an exchange as running for as long as it lives, however it ends.
class RunningExchange {
 public:
  RunningExchange() { g_exchange_running = true; }
  ~RunningExchange() { g_exchange_running = false; }
  RunningExchange(const RunningExchange&) = delete;
  RunningExchange& operator=(const RunningExchange&) = delete;
};

ExchangeOutcome::Step SendBoth(Coblenix32& library, int handler, const QString& command) {
  QString status = kStatusRequest;
  if (library.MandaPaqueteFiscal(handler, status) < 0) return ExchangeOutcome::kStatusFailed;
  QString text = command;
  if (library.MandaPaqueteFiscal(handler, text) < 0) return ExchangeOutcome::kCommandFailed;
  return ExchangeOutcome::kDone;
}

// The box that reports the outcome shows `first` and what the library said during the action
// above its own text; an outcome that needs no box drops them.
void Report(const ExchangeOutcome& outcome, const ExchangeReport& report,
            const QStringList& first = {}) {
  SetLinesForNextBox(first + TakeLibraryLines());
  report(outcome);
  SetLinesForNextBox({});
}

// The library's serial ports. The port dialogs take more (Kestrova's up to 1024, Impuestos' any
// number), which open nothing: the box says why, as the console tools' usage texts do.
constexpr int kFirstPort = 1;
constexpr int kLastPort = 30;

QStringList WhyNotOpened(int port) {
  if (port >= kFirstPort && port <= kLastPort) return {};
  return {QStringLiteral("puerto: %1 a %2").arg(kFirstPort).arg(kLastPort)};
}

constexpr int kStatusOffset = 5;
constexpr int kStatusLength = 4;

}  // namespace

QString FiscalStatusField(const QString& answer) { return answer.mid(kStatusOffset, kStatusLength); }

void ShowOpenError() {
  ShowMessage(QStringLiteral("Error comunici\u00f3n"), QStringLiteral("Error de comunicaci\u00f3n"));
}

ExchangeOutcome RunExchange(Coblenix32& library, int port, const QString& command,
                            bool read_answer, const ExchangeReport& report) {
  ExchangeOutcome outcome;
  if (g_exchange_running) {
    report(outcome);
    return outcome;
  }
  RunningExchange running;
  TakeLibraryLines();  // none of them is about this action
  library.SetModoEpson(kEpsonOn);
  int handler = library.OpenComFiscal(port, kAsciiMode);
  if (handler < 0) {
    Report(outcome, report, WhyNotOpened(port));
    return outcome;
  }
  try {
    outcome.step = SendBoth(library, handler, command);
    if (outcome.step == ExchangeOutcome::kDone && read_answer) {
      outcome.answer_result = library.UltimaRespuesta(handler, outcome.answer);
    }
  } catch (const RuntimeError&) {
    // A missing operation ends the program; the port is released first all the same.
    try {
      library.CloseComFiscal(handler);
    } catch (const RuntimeError&) {
    }
    throw;
  }
  Report(outcome, report);
  library.CloseComFiscal(handler);
  return outcome;
}

}  // namespace gui
