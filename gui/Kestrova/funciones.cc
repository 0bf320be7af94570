/*
 * Turns one printer action into a single exchange and its outcome into what the user sees.
 * EnviarComando hands the rounded port and the trimmed command to RunExchange together with a
 * reporting lambda, and MostrarEstadoFiscal writes the fiscal status into the log. The status
 * texts are indexed by bit, so only bits 0 to 5 can show anything.
 */
#include "gui/Kestrova/funciones.h"

#include <QPlainTextEdit>

#include "gui/common/coblenix32.h"
#include "gui/common/form_values.h"
#include "gui/common/message_sink.h"
#include "gui/common/printer_exchange.h"

namespace kestrova {

namespace {

// Texts of the fiscal status bits 0 to 5; higher bits have none here.
const QString kStatusTexts[] = {
    QStringLiteral("Error de comprobaci\u00f3n en la memoria fiscal"),
    QStringLiteral("Error de comprobaci\u00f3n en la memoria de trabajo"),
    QStringLiteral("No utilizado"),
    QStringLiteral("Comando desconocido"),
    QStringLiteral("Datos no v\u00e1lidos en un campo"),
    QStringLiteral("Comando inv\u00e1lido en el estado actual"),
};

}  // namespace

bool EnviarComando(gui::Coblenix32& library, double nport, const QString& command,
                   QPlainTextEdit* log) {
  // RunExchange calls this with its outcome: a failed status request and a failed command share
  // one box, while an answer has its fiscal status field shown.
  auto report = [log](const gui::ExchangeOutcome& outcome) {
    switch (outcome.step) {
      case gui::ExchangeOutcome::kOpenFailed:
        gui::ShowOpenError();
        return;
      case gui::ExchangeOutcome::kStatusFailed:
      case gui::ExchangeOutcome::kCommandFailed:
        gui::ShowMessage(QStringLiteral("Error comando"),
                         QStringLiteral("Error en el env\u00edo del comando"));
        return;
      case gui::ExchangeOutcome::kDone:
        MostrarEstadoFiscal(gui::FiscalStatusField(outcome.answer), log);
        return;
    }
  };
  return gui::RunExchange(library, gui::RoundHalfEven(nport), gui::TrimSpaces(command), true,
                          report)
             .step == gui::ExchangeOutcome::kDone;
}

void MostrarEstadoFiscal(const QString& status, QPlainTextEdit* log) {
  int word = gui::HexWord(status);
  // Each set bit overwrites the log, so the highest one wins: 0x0028 sets bits 3 and 5 and leaves
  // bit 5's text.
  for (int bit = 0; bit < 6; ++bit) {
    if ((word & (1 << bit)) != 0) log->setPlainText(kStatusTexts[bit]);
  }
}

}  // namespace kestrova
