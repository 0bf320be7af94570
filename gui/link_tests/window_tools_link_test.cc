// Both window tools end to end: the real fiscal-link library, loaded as the tools load it,
// talking to the simulated printer over a pseudo-terminal on port 1.
#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "gui/Impuestos/impuestos_form.h"
#include "gui/Kestrova/forms.h"
#include "gui/common/coblenix32.h"
#include "gui/common/form_runtime.h"
#include "gui/common/tests/gui_test_support.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/line_rate_texts.h"
#include "testing/support/port_files.h"
#include "testing/support/scratch_dir.h"

using guitest::Boxes;

namespace {

// The guard the printer expects: the CP850 bytes of the fields joined by FS, summed.
std::string ExpectedGuard(const std::string& oem_fields) {
  unsigned sum = 0;
  for (unsigned char c : oem_fields) sum += c;
  char text[8];
  std::snprintf(text, sizeof text, "%04X", sum & 0xFFFF);
  return text;
}

}  // namespace

class WindowToolsLinkTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    printer_ = std::make_unique<simprinter::SimPrinter>();
    std::string error;
    QVERIFY2(printer_->StartPty(&error), error.c_str());
    com1_ = std::make_unique<guitest::ScopedEnv>("FISCAL_COM1", printer_->SlavePath().c_str());
    com2_ = std::make_unique<guitest::ScopedEnv>("FISCAL_COM2", "/nonexistent/tty");
    library_variable_ = std::make_unique<guitest::ScopedEnv>(gui::kLibraryVariable, REAL_LIBRARY);
    sink_ = std::make_unique<guitest::RecordingSink>();
    library_ = std::make_unique<gui::Coblenix32>("/nonexistent-exe-dir", &gui::ProcessPendingEvents);
  }
  void cleanup() {
    library_.reset();
    sink_.reset();
    printer_.reset();
    library_variable_.reset();
    com2_.reset();
    com1_.reset();
  }

  void kestrovaInitialisesAPrinter() {
    printer_->Update([](simprinter::PrinterState& s) {
      s.initialised = false;
      s.init_guard = ExpectedGuard("Raz\xa2n S.A.\x1c\x1c" "Calle 1\x1c" "8-NT-1\x1c" "07\x1c" "REG1\x1c" "Dist\x1c\x1c\x1c" "9-9\x1c" "01");
    });
    kestrova::Form1 form(*library_);
    form.nport = 1;
    const char* fields[] = {"Raz\u00f3n S.A.", "", "Calle 1", "8-NT-1", "07", "REG1", "Dist", "", "", "9-9", "01"};
    for (int i = 0; i < 11; ++i) {
      form.centralWidget()->findChild<QLineEdit*>(QStringLiteral("Text%1").arg(i + 1))->setText(QString::fromUtf8(fields[i]));
    }
    ClickInit(form);
    QCOMPARE(Boxes(*sink_), QStringList());
    simprinter::PrinterState state = printer_->State();
    QVERIFY(state.initialised);
    QCOMPARE(state.rz1, std::string("Raz\xf3n S.A."));  // Windows-1252 on the wire
    QCOMPARE(state.address[0], std::string("Calle 1"));
    QCOMPARE(state.dv_dist, std::string("01"));
    QCOMPARE(form.log()->toPlainText(), QString());

    // A second initialisation is refused, and the status display says why.
    ClickInit(form);
    QCOMPARE(form.log()->toPlainText(), QStringLiteral("Comando inv\u00e1lido en el estado actual"));
  }

  void kestrovaClosesTheDayAndSetsTheClock() {
    kestrova::Form1 form(*library_);
    form.nport = 1;
    form.form3()->nport = 1;
    size_t zs = printer_->State().zs.size();
    form.findChild<QAction*>("mnuHacerZ")->trigger();
    QCOMPARE(printer_->State().zs.size(), zs + 1);
    form.findChild<QAction*>("mnuHoraFecha")->trigger();
    form.form3()->findChild<QLineEdit*>("Text1")->setText("240305");
    form.form3()->findChild<QLineEdit*>("Text2")->setText("101500");
    QTest::mouseClick(form.form3()->findChild<QPushButton*>("Command1"), Qt::LeftButton);
    QCOMPARE(Boxes(*sink_), QStringList());
    QCOMPARE(printer_->State().date, std::string("240305"));
    QCOMPARE(printer_->State().time, std::string("101500"));
    QVERIFY(!form.form3()->isVisible());
  }

  // The box says why, above its own text. The line after the reason lists the machine's USB
  // serial adapters, or says there are none: either is right here.
  void kestrovaReportsAPortThatDoesNotOpen() {
    kestrova::Form1 form(*library_);
    form.nport = 2;
    form.findChild<QAction*>("mnuHacerZ")->trigger();
    QCOMPARE(sink_->messages.size(), 1);
    QCOMPARE(sink_->messages[0].title, QStringLiteral("Error comunici\u00f3n"));
    const QStringList lines = sink_->messages[0].text.split(u'\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("No se puede abrir el puerto 2 (/nonexistent/tty, de FISCAL_COM2): No such file or directory"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("Adaptadores serie USB conectados: /dev/")) ||
                 lines[1] == QStringLiteral("No hay ning\u00fan adaptador serie USB conectado "
                                            "(/dev/serial/by-id/*, /dev/ttyUSB*, /dev/ttyACM*)"),
             qPrintable(lines[1]));
    QCOMPARE(lines.mid(2), (QStringList{"", QStringLiteral("Error de comunicaci\u00f3n")}));
  }

  // A printer that hears nothing: the box says that the port opened and the printer does not
  // answer, with the hint of another rate, above the tool's own text.
  void impuestosReportsAPrinterThatDoesNotAnswer() {
    printer_->AddFault(simprinter::FaultRule(simprinter::Fault::kSilence).OnCommand('*').Times(simprinter::kForever));
    impuestos::Form1 form(*library_);
    SetPort(form, "1");
    Click(form, "Command2");
    QCOMPARE(Boxes(*sink_),
             QStringList{QStringLiteral("Error comando|El puerto 1 (") +
                         QString::fromStdString(printer_->SlavePath()) +
                         QStringLiteral(", de FISCAL_COM1) se abri\u00f3, pero el impresor no responde: "
                                        "revise que est\u00e9 encendido, el cable y la velocidad\nSi el "
                                        "impresor usa otra velocidad, BAUD1=auto en ") +
                         QString::fromStdString(testsupport::UserPortsFile()) +
                         QStringLiteral(" (o FISCAL_BAUD1=auto) la busca\n\nError en el env\u00edo del "
                                        "comando de status")});
  }

  void impuestosLoadsTheRatesAndClosesTheDay() {
    printer_->Update([](simprinter::PrinterState& s) { s.rates_guard = "02FF"; });
    impuestos::Form1 form(*library_);
    SetPort(form, "1");
    Click(form, "Command2");
    QCOMPARE(Boxes(*sink_), QStringList());
    QVERIFY((printer_->State().tax_rates == std::array<uint16_t, 4>{500, 700, 1000, 1500}));
    size_t zs = printer_->State().zs.size();
    Click(form, "Command1");
    QCOMPARE(Boxes(*sink_), QStringList());
    QCOMPARE(printer_->State().zs.size(), zs + 1);
  }

  void impuestosShowsRatesThePrinterRefused() {
    printer_->Update([](simprinter::PrinterState& s) { s.rates_guard = "0000"; });
    impuestos::Form1 form(*library_);
    SetPort(form, "1");
    Click(form, "Command2");
    QCOMPARE(Boxes(*sink_), QStringList{"Error comando|Datos no validos en un campo"});
  }

  void aSecondActionWhileThePrinterIsBusyFailsToOpen() {
    // The printer keeps the rate command waiting with keep-alive bytes: the window stays
    // responsive meanwhile, and a click on "Z" then finds the port in use.
    printer_->AddFault(simprinter::FaultRule(simprinter::Fault::kKeepAlive).OnCommand(0x9E).Value(2).DelayMs(700));
    impuestos::Form1 form(*library_);
    SetPort(form, "1");
    bool clicked = false;
    QTimer::singleShot(0, [&] {
      clicked = true;
      Click(form, "Command1");
    });
    Click(form, "Command2");
    QVERIFY(clicked);
    QCOMPARE(Boxes(*sink_), QStringList{QStringLiteral("Error comunici\u00f3n|Error de comunicaci\u00f3n")});
    QCOMPARE(printer_->CountExecuted(0x9E), 1);
    QCOMPARE(printer_->CountExecuted('9'), 0);
  }

  // Both tools open the port at the rate FISCAL_BAUD1 sets, with no setting of their own.
  void bothToolsReachAPrinterAtTheRateSet() {
    printer_->Update([](simprinter::PrinterState& s) {
      s.line_rate = 115200;
      s.rates_guard = "02FF";
    });
    guitest::ScopedEnv baud("FISCAL_BAUD1", "115200");
    BothToolsReachThePrinterOnPort1();
  }

  // From the menu there is no variable: both tools reach the printer that the user's settings
  // file names, at the rate it names; a device that the file names and that is not there is
  // told in the box with the file it came from.
  void bothToolsReachThePrinterOfTheUsersSettingsFile() {
    testsupport::ScratchDir dir;
    testsupport::PortFiles files(dir.path());
    com1_.reset();
    com2_.reset();
    guitest::ScopedEnv no_com1("FISCAL_COM1", nullptr);
    guitest::ScopedEnv no_com2("FISCAL_COM2", nullptr);
    guitest::ScopedEnv no_baud("FISCAL_BAUD1", nullptr);
    printer_->Update([](simprinter::PrinterState& s) {
      s.line_rate = 19200;
      s.rates_guard = "02FF";
    });
    files.WriteUser("[Puertos]\nCOM1=" + printer_->SlavePath() + "\nBAUD1=19200\nCOM2=/nonexistent/tty\n");
    BothToolsReachThePrinterOnPort1();
    impuestos::Form1 impuestos(*library_);
    SetPort(impuestos, "2");
    Click(impuestos, "Command1");
    QCOMPARE(sink_->messages.size(), 1);
    QCOMPARE(sink_->messages[0].text.split(u'\n')[0],
             QStringLiteral("No se puede abrir el puerto 2 (/nonexistent/tty, de ") +
                 QString::fromStdString(files.UserPath()) +
                 QStringLiteral("): No such file or directory"));
  }

  // A value that is no rate: the port does not open, nothing reaches the line, and the box says
  // why above its own text.
  void aLineRateThatIsNoRateDoesNotOpen() {
    guitest::ScopedEnv baud("FISCAL_BAUD1", "12345");
    kestrova::Form1 form(*library_);
    form.nport = 1;
    form.findChild<QAction*>("mnuHacerZ")->trigger();
    QCOMPARE(Boxes(*sink_), QStringList{QStringLiteral(
                                "Error comunici\u00f3n|FISCAL_BAUD1 = '12345' no es una velocidad "
                                "v\u00e1lida (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 o "
                                "auto)\n\nError de comunicaci\u00f3n")});
    QVERIFY(printer_->Log().empty());
  }

 private:
  // Kestrova closes the day and Impuestos loads the rates, both on port 1, with no box shown.
  void BothToolsReachThePrinterOnPort1() {
    kestrova::Form1 kestrova(*library_);
    kestrova.nport = 1;
    const size_t zs = printer_->State().zs.size();
    kestrova.findChild<QAction*>("mnuHacerZ")->trigger();
    QCOMPARE(printer_->State().zs.size(), zs + 1);
    impuestos::Form1 impuestos(*library_);
    SetPort(impuestos, "1");
    Click(impuestos, "Command2");
    QVERIFY((printer_->State().tax_rates == std::array<uint16_t, 4>{500, 700, 1000, 1500}));
    QCOMPARE(Boxes(*sink_), QStringList());
  }
  static void ClickInit(kestrova::Form1& form) {
    QTest::mouseClick(form.centralWidget()->findChild<QPushButton*>("Command1"), Qt::LeftButton);
  }
  static void Click(impuestos::Form1& form, const char* name) {
    QTest::mouseClick(form.findChild<QPushButton*>(name), Qt::LeftButton);
  }
  static void SetPort(impuestos::Form1& form, const QString& port) {
    form.findChild<QLineEdit*>("Text1")->setText(port);
    Click(form, "Command3");
  }

  std::unique_ptr<simprinter::SimPrinter> printer_;
  std::unique_ptr<guitest::ScopedEnv> com1_, com2_, library_variable_;
  std::unique_ptr<guitest::RecordingSink> sink_;
  std::unique_ptr<gui::Coblenix32> library_;
};

QTEST_MAIN(WindowToolsLinkTest)
#include "window_tools_link_test.moc"
