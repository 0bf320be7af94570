// Kestrova's printer actions: one exchange with the printer and the display of the fiscal
// status word that the answer carries.
#pragma once

#include <QString>

class QPlainTextEdit;

namespace gui {
class Coblenix32;
}

namespace kestrova {

// Title of the message boxes that name none of their own.
inline const QString kProgramTitle = QStringLiteral("Kestrova 2.3");

// Runs the status request and `command` on port `nport` (rounded halves to even) and shows
// the outcome: a message box for a failure, the status display in `log` for an answer. True
// when both commands were answered.
bool EnviarComando(gui::Coblenix32& library, double nport, const QString& command,
                   QPlainTextEdit* log);

// The 4 characters of the fiscal status word: the text of the highest set bit among bits 0
// to 5 replaces the log; other bits leave it as it was.
void MostrarEstadoFiscal(const QString& status, QPlainTextEdit* log);

}  // namespace kestrova
