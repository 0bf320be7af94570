/*
 * Kestrova's main window Form1 holds the printer fields, a log, menus and two child dialogs: Form2
 * sets the port and Form3 sets the printer's date and time. Form2 writes the port it accepts into
 * both Form1 and Form3, because each sends with its own nport. Every sent command goes through
 * EnviarComando, with Form1's log as its output. Inicializar joins the trimmed fields with FS,
 * converts the result to OEM bytes and adds a guard computed over those bytes. Each button and
 * menu item runs its action through gui::FormAction.
 */
#include "gui/Kestrova/forms.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/Kestrova/funciones.h"
#include "gui/common/ansi_text.h"
#include "gui/common/form_runtime.h"
#include "gui/common/form_values.h"
#include "gui/common/guard_field.h"
#include "gui/common/message_sink.h"
#include "gui/common/printer_exchange.h"

namespace kestrova {

namespace {

constexpr unsigned char kInitCommand = 0xB0;
const QString kErrorTitle = QStringLiteral("Error");

// label is a UTF-16 literal that is read with QString::fromUtf16, and max_length becomes the
// field's QLineEdit limit.
struct Field {
  const char16_t* label;
  int max_length;
};

// Row i gives the label and limit of the field named Text(i+1), in the order the fields are joined
// into the command.
const Field kFieldTable[Form1::kFields] = {
    {u"Raz\u00f3n Social", 46},         {u"Raz\u00f3n Social", 46},
    {u"Direcci\u00f3n Fiscal", 46},     {u"R.U.C.", 30},
    {u"DV Contribuyente", 2},            {u"N\u00ba Reg, Impresora", 13},
    {u"Raz\u00f3n Social Distr.", 46},  {u"Raz\u00f3n Social Distr.", 46},
    {u"Raz\u00f3n Social Distr.", 46},  {u"R.U.C. Distribuidor", 30},
    {u"DV. Distribuidor", 2},
};

// Connects a button or menu item to an action run as the form runtime ran it.
template <typename Sender, typename Signal, typename Action>
void OnEvent(Sender* sender, Signal signal, Action action) {
  QObject::connect(sender, signal, [action] { gui::FormAction(kProgramTitle, action); });
}

// A max_length of 0, as for Form2's port line, leaves Qt's default limit in place.
QLineEdit* NamedLine(const QString& name, int max_length) {
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  if (max_length > 0) edit->setMaxLength(max_length);
  return edit;
}

// raise and activateWindow bring a dialog that is already open back to the front, not just show
// it.
void ShowDialog(QDialog* dialog) {
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

QPushButton* NamedButton(const QString& name, const QString& caption) {
  auto* button = new QPushButton(caption);
  button->setObjectName(name);
  return button;
}

}  // namespace

// Form2 ----------------------------------------------------------------------------------

Form2::Form2(Form1* form1) : QDialog(form1), form1_(form1) {
  setObjectName("Form2");
  setWindowTitle(QStringLiteral("N\u00ba Puerto"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Ingrese el n\u00famero de puerto")));
  text1_ = NamedLine("Text1", 0);
  layout->addWidget(text1_);
  QPushButton* aceptar = NamedButton("Command1", "Aceptar");
  layout->addWidget(aceptar);
  OnEvent(aceptar, &QPushButton::clicked, [this] { Aceptar(); });
}

// The dialog stays open on any refused value and hides only once a port is stored.
void Form2::Aceptar() {
  if (text1_->text().isEmpty()) {
    gui::ShowMessage(kErrorTitle, QStringLiteral("Ingrese un n\u00famero de puerto entre 1 y 1024"));
    return;
  }
  double port = gui::LeadingNumber(text1_->text());
  // Only values strictly between 0 and 1025 are accepted. Both 0 and 1025 get the error box.
  if (port > 0 && port < 1025) {
    form1_->nport = port;
    // Form3 sends with its own nport, so it must get the same value here.
    form1_->form3()->nport = port;
    hide();
  } else {
    gui::ShowMessage(kErrorTitle, QStringLiteral("Datos ingresados no v\u00e1lidos. Ingrese un "
                                                 "n\u00famero de puerto entre 1 y 1024"));
  }
}

// Form3 ----------------------------------------------------------------------------------

Form3::Form3(Form1* form1, gui::Coblenix32& library)
    : QDialog(form1), form1_(form1), library_(library) {
  setObjectName("Form3");
  setWindowTitle(QStringLiteral("Hora y fecha"));
  auto* grid = new QGridLayout(this);
  text1_ = NamedLine("Text1", 6);
  text2_ = NamedLine("Text2", 6);
  grid->addWidget(new QLabel("Fecha"), 0, 0);
  grid->addWidget(text1_, 0, 1);
  grid->addWidget(new QLabel("(Formato AAMMDD)"), 0, 2);
  grid->addWidget(new QLabel("Hora"), 1, 0);
  grid->addWidget(text2_, 1, 1);
  grid->addWidget(new QLabel("(Formato HHMMSS)"), 1, 2);
  QPushButton* modificar = NamedButton("Command1", "Modificar");
  grid->addWidget(modificar, 2, 1);
  OnEvent(modificar, &QPushButton::clicked, [this] { Modificar(); });
}

// The date and time are checked only for emptiness. Their format is left to the printer, and each
// field is capped at 6 characters.
void Form3::Modificar() {
  if (text1_->text().isEmpty()) {
    gui::ShowMessage(kErrorTitle, QStringLiteral("Campo de Fecha vac\u00edo"));
    return;
  }
  if (text2_->text().isEmpty()) {
    gui::ShowMessage(kErrorTitle, QStringLiteral("Campo de Hora vac\u00edo"));
    return;
  }
  QString command = QStringLiteral("X") + gui::kFS + text1_->text() + gui::kFS + text2_->text();
  // The dialog stays open when EnviarComando reports failure, so the values can be corrected and
  // sent again.
  if (EnviarComando(library_, nport, command, form1_->log())) hide();
}

// Form1 ----------------------------------------------------------------------------------

Form1::Form1(gui::Coblenix32& library) : library_(library) {
  setObjectName("Form1");
  setWindowTitle(QStringLiteral("Kestrova. 2.3"));
  setCentralWidget(BuildFields());
  // Both dialogs are parented to this window. Form2::Aceptar reaches form3_ through form1_, so
  // both must exist before the menus can open them.
  form2_ = new Form2(this);
  form3_ = new Form3(this, library_);
  BuildMenus();
}

QWidget* Form1::BuildFields() {
  auto* central = new QWidget;
  auto* grid = new QGridLayout(central);
  grid->setColumnMinimumWidth(1, 380);  // room for the 46 characters of a name line
  for (int i = 0; i < kFields; ++i) {
    // Fields are named Text1 upward, and the log below them is named Text12.
    fields_[i] = NamedLine(QStringLiteral("Text%1").arg(i + 1), kFieldTable[i].max_length);
    grid->addWidget(new QLabel(QString::fromUtf16(kFieldTable[i].label)), i, 0);
    grid->addWidget(fields_[i], i, 1);
  }
  log_ = new QPlainTextEdit;
  log_->setObjectName("Text12");
  log_->setMaximumHeight(80);
  grid->addWidget(new QLabel("Log"), kFields, 0, Qt::AlignTop);
  grid->addWidget(log_, kFields, 1);
  QPushButton* inicializar = NamedButton("Command1", "Inicializar");
  grid->addWidget(inicializar, kFields + 1, 1, Qt::AlignRight);
  OnEvent(inicializar, &QPushButton::clicked, [this] { Inicializar(); });
  return central;
}

void Form1::BuildMenus() {
  QMenu* config = menuBar()->addMenu(QStringLiteral("Configuraci\u00f3n"));
  QMenu* port = config->addMenu(QStringLiteral("N\u00ba Puerto"));
  QAction* puerto = port->addAction("Puerto");
  puerto->setObjectName("mnuPuerto");
  // The menu only shows the dialog. Form2::Aceptar does the work.
  OnEvent(puerto, &QAction::triggered, [this] { ShowDialog(form2_); });

  QAction* limpiar = menuBar()->addMenu("Ventana")->addAction("Limpiar Campos");
  limpiar->setObjectName("mnuLimpiar");
  OnEvent(limpiar, &QAction::triggered, [this] { LimpiarCampos(); });

  QMenu* tools = menuBar()->addMenu("Herramientas");
  QAction* hacer_z = tools->addAction("Hacer Z");
  hacer_z->setObjectName("mnuHacerZ");
  OnEvent(hacer_z, &QAction::triggered, [this] { HacerZ(); });
  QAction* hora = tools->addAction("Hora y fecha");
  hora->setObjectName("mnuHoraFecha");
  OnEvent(hora, &QAction::triggered, [this] { ShowDialog(form3_); });
}

// Every field contributes, even an empty one, so each value keeps its position. For example, "A",
// then an empty field, then "B" give "A" FS "" FS "B".
QString Form1::JoinedFields() const {
  QStringList texts;
  for (QLineEdit* field : fields_) texts.append(gui::TrimSpaces(field->text()));
  return texts.join(gui::kFS);
}

void Form1::Inicializar() {
  // The log is cleared first, so it shows only this command's output.
  log_->clear();
  if (nport < 1) {
    gui::ShowMessage(kErrorTitle, QStringLiteral(
                                      "No se a configurado un puerto serie en la aplicaci\u00f3n"));
  }
  QString joined = JoinedFields();
  QByteArray oem;
  // If the text cannot be converted, a critical box appears and nothing is sent.
  if (!gui::ToOem(joined, &oem)) {
    gui::ShowMessage(kProgramTitle, QStringLiteral("Error de conversi\u00f3n ANSI - ASCII"),
                     gui::MessageIcon::kCritical);
    return;
  }
  // The guard covers only the OEM bytes of the joined fields, not the 0xB0 byte or the FS that
  // follows it.
  QString command =
      QString(gui::AnsiChar(kInitCommand)) + gui::kFS + joined + gui::kFS + gui::GuardField(oem);
  EnviarComando(library_, nport, command, log_);
}

void Form1::HacerZ() {
  // The daily close is sent as it stands, without gui::TrimSpaces.
  EnviarComando(library_, nport, gui::kDailyCloseCommand, log_);
}

// The port is kept, so only the typed values and the log are cleared.
void Form1::LimpiarCampos() {
  for (QLineEdit* field : fields_) field->clear();
  log_->clear();
}

}  // namespace kestrova
