/*
 * Builds Impuestos' one window and runs its three buttons through gui::FormAction, under the
 * program title. Aceptar is the only writer of port_. HacerZ and CargarIvas both need PortIsSet to
 * pass first, then hand one command to gui::RunExchange together with a callback that reports the
 * outcome. The daily close asks for no answer and shows at most one send error. The rates command
 * asks for an answer, and ReportRates reads that answer for refusals once the exchange reports
 * kDone.
 */
#include "gui/Impuestos/impuestos_form.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <optional>
#include <string>

#include "base/shared_texts.h"
#include "gui/common/ansi_text.h"
#include "gui/common/coblenix32.h"
#include "gui/common/form_runtime.h"
#include "gui/common/form_values.h"
#include "gui/common/message_sink.h"
#include "gui/common/printer_exchange.h"

namespace impuestos {

namespace {

// The first character of the rates command, turned into a QChar by gui::AnsiChar in RatesCommand.
constexpr unsigned char kRatesCommandByte = 0x9E;
// These are sent in this order. kRatesGuard is a fixed value worked out from them, so a changed
// rate also needs a new guard; theFixedGuardFollowsTheGuardRule in the tests checks that the two
// still match.
const QString kRates[] = {"5.0", "7.0", "10.0", "15.0"};

const QString kErrorTitle = QStringLiteral("Error");
const QString kCommandTitle = QStringLiteral("Error comando");
const QString kSendError = QStringLiteral("Error en el env\u00edo del comando");

QPushButton* NamedButton(const QString& name, const QString& caption) {
  auto* button = new QPushButton(caption);
  button->setObjectName(name);
  return button;
}

// The action is copied into the connected lambda, so the button keeps it for as long as the
// connection lasts.
template <typename Action>
void OnClick(QPushButton* button, Action action) {
  QObject::connect(button, &QPushButton::clicked,
                   [action] { gui::FormAction(kProgramTitle, action); });
}

// Each failed step gets its own box and returns at once. Only kDone goes on to read the answer.
void ReportRates(const gui::ExchangeOutcome& outcome) {
  switch (outcome.step) {
    case gui::ExchangeOutcome::kOpenFailed:
      gui::ShowOpenError();
      return;
    case gui::ExchangeOutcome::kStatusFailed:
      gui::ShowMessage(kCommandTitle, kSendError + " de status");
      return;
    case gui::ExchangeOutcome::kCommandFailed:
      gui::ShowMessage(kCommandTitle, kSendError + " de carga de ivas");
      return;
    case gui::ExchangeOutcome::kDone:
      break;
  }
  // The printer may refuse the rates in its answer: an answer that cannot be read confirms
  // nothing, and an error bit names why they were refused.
  if (outcome.answer_result < 0) {
    gui::ShowMessage(kCommandTitle, kSendError + " de carga de ivas");
    return;
  }
  // The test row answering "0000" FS "0020" gives the word 0x0020 and the box "Comando invalido
  // para el estado actual". The row answering "0000" FS "0080" gives an empty text, so no box
  // appears.
  QString refused = FiscalErrorText(gui::HexWord(gui::FiscalStatusField(outcome.answer)));
  if (!refused.isEmpty()) gui::ShowMessage(kCommandTitle, refused);
}

}  // namespace

// The command is 0x9E, FS "5.0", FS "7.0", FS "10.0", FS "15.0", FS "02FF". That is byte for byte
// the kRates array in the tests.
QString RatesCommand() {
  QString command(gui::AnsiChar(kRatesCommandByte));
  for (const QString& rate : kRates) command += gui::kFS + rate;
  return command + gui::kFS + kRatesGuard;
}

QString FiscalErrorText(int16_t fiscal_status) {
  // The cast keeps the 16-bit pattern, so words with the top bit set reach the shared texts
  // unchanged.
  const std::string texts = SharedTexts::FiscalErrorTexts(static_cast<uint16_t>(fiscal_status));
  return gui::FromOem(QByteArray::fromStdString(texts));
}

Form1::Form1(gui::Coblenix32& library) : library_(library) {
  setObjectName("Form1");
  setWindowTitle(kProgramTitle);
  auto* grid = new QGridLayout(this);
  text1_ = new QLineEdit;
  text1_->setObjectName("Text1");
  // These object names are how the tests and the probe find the widgets, so a renamed button
  // breaks them.
  QPushButton* aceptar = NamedButton("Command3", "Aceptar");
  QPushButton* z = NamedButton("Command1", "Z");
  QPushButton* itbms = NamedButton("Command2", "ITBMS");
  grid->addWidget(new QLabel(QStringLiteral("N\u00ba Puerto")), 0, 0);
  grid->addWidget(text1_, 0, 1);
  grid->addWidget(aceptar, 0, 2);
  grid->addWidget(z, 1, 0, 1, 2);
  grid->addWidget(itbms, 2, 0, 1, 2);
  OnClick(aceptar, [this] { Aceptar(); });
  OnClick(z, [this] { HacerZ(); });
  OnClick(itbms, [this] { CargarIvas(); });
}

// An empty field has its own message and is checked before any parsing.
void Form1::Aceptar() {
  if (text1_->text().isEmpty()) {
    gui::ShowMessage(kErrorTitle, QStringLiteral("Campo 'Numero de puerto' vac\u00edo"));
    return;
  }
  // The tests show how rounding works here: "2.5" becomes 2 and "3.5" becomes 4. "-3" is accepted
  // here and refused later by PortIsSet.
  std::optional<int16_t> port = gui::ToInteger16(text1_->text());
  if (!port) {
    // Not a number, or outside the 16-bit range: said like the empty field, and the port
    // stays as it was.
    gui::ShowMessage(kErrorTitle, QStringLiteral("Campo 'Numero de puerto' no v\u00e1lido"));
    return;
  }
  port_ = *port;
}

// Only a positive port passes, so both the initial 0 and a negative port that Aceptar accepted
// show this box.
bool Form1::PortIsSet() const {
  if (port_ > 0) return true;
  gui::ShowMessage(kErrorTitle, QStringLiteral("No se configur\u00f3 un n\u00famero de puerto"));
  return false;
}

void Form1::HacerZ() {
  if (!PortIsSet()) return;
  // false asks for no answer, and the command goes through gui::TrimSpaces first. Any failure
  // after the open shows the plain send error, with no step named.
  gui::RunExchange(library_, port_, gui::TrimSpaces(gui::kDailyCloseCommand), false, [](const gui::ExchangeOutcome& outcome) {
    if (outcome.step == gui::ExchangeOutcome::kOpenFailed) {
      gui::ShowOpenError();
    } else if (outcome.step != gui::ExchangeOutcome::kDone) {
      gui::ShowMessage(kCommandTitle, kSendError);
    }
  });
}

void Form1::CargarIvas() {
  if (!PortIsSet()) return;
  // true makes the exchange read the printer's answer, which ReportRates then checks for refusals.
  gui::RunExchange(library_, port_, RatesCommand(), true, &ReportRates);
}

}  // namespace impuestos
