// One printer action of the window tools: Epson mode on, the port opened in ASCII mode, the
// status request "*" and then the action's one command, optionally the answer read back, and
// the port closed again. No link stays open between two actions.
#pragma once

#include <QString>

#include <functional>

namespace gui {

class Coblenix32;

struct ExchangeOutcome {
  enum Step {
    kOpenFailed,     // OpenComFiscal gave a negative handler; nothing was sent
    kStatusFailed,   // the status request failed; the command was not sent
    kCommandFailed,  // the command failed
    kDone,           // both were answered
  };
  Step step = kOpenFailed;
  int answer_result = 0;  // UltimaRespuesta's result, when the answer was read
  QString answer;         // its text (empty when not read)
};

// The field separator of the command texts.
inline const QChar kFS(0x1C);

// The daily close (Z report) that both tools offer.
inline const QString kDailyCloseCommand = QStringLiteral("9\u001cZ\u001cS");

// The fiscal status word of an answer: its characters 6 to 9.
QString FiscalStatusField(const QString& answer);

// The box of an action whose port could not be opened.
void ShowOpenError();

// Shows the outcome of one exchange to the user.
using ExchangeReport = std::function<void(const ExchangeOutcome&)>;

// `port` is the serial port number as the library takes it. `report` is called once with the
// outcome, while the port is still open (the port is closed after the user has read the box);
// the first box it shows has the library's lines of this action above its text, and, for a port
// outside the library's 1 to 30 that did not open, "puerto: 1 a 30" above them.
// An action started while another one waits for the printer (from the idle hook) fails as a
// port already in use does, without touching the library: the link's working buffers are
// shared by all its ports.
ExchangeOutcome RunExchange(Coblenix32& library, int port, const QString& command,
                            bool read_answer, const ExchangeReport& report);

}  // namespace gui
