// Impuestos' form driven as a user would, against the recording stand-in of the library.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "gui/Impuestos/impuestos_form.h"
#include "gui/common/ansi_text.h"
#include "gui/common/coblenix32.h"
#include "gui/common/form_runtime.h"
#include "gui/common/guard_field.h"
#include "gui/common/tests/gui_test_support.h"

using guitest::Boxes;

namespace {

// Boxes returns each message as "title|text", so these expected values use the same form.
const QString kCommError = QStringLiteral("Error comunici\u00f3n|Error de comunicaci\u00f3n");
const QString kSendError = QStringLiteral("Error comando|Error en el env\u00edo del comando");
// The exact bytes RatesCommand must produce: 0x9E, then FS before each rate and before the guard.
const QByteArray kRates("\x9e\x1c" "5.0\x1c" "7.0\x1c" "10.0\x1c" "15.0\x1c" "02FF");

// This is the call log one full exchange leaves: the mode, the open, the "*" status send, the
// command, the optional answer read, and the close.
QList<QByteArray> Exchange(int port, const QByteArray& command, bool answer) {
  // Calls after the open name the port one below the number opened. For example, OpenComFiscal 3 0
  // is followed by MandaPaqueteFiscal 2 *.
  QByteArray h = QByteArray::number(port - 1);
  QList<QByteArray> calls = {"SetModoEpson -1", "OpenComFiscal " + QByteArray::number(port) + " 0",
                             "MandaPaqueteFiscal " + h + " *", "MandaPaqueteFiscal " + h + " " + command};
  if (answer) calls.append("UltimaRespuesta " + h);
  calls.append("CloseComFiscal " + h);
  return calls;
}

}  // namespace

class ImpuestosTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    gui::ResetRuntimeEnded();
    standin_ = std::make_unique<guitest::StandIn>();
    // By default the answer carries an all-zero status word, so a successful ITBMS click shows no
    // box.
    standin_->ScriptAnswer("0000\x1c" "0000");
    sink_ = std::make_unique<guitest::RecordingSink>();
    library_ = std::make_unique<gui::Coblenix32>("/nonexistent-exe-dir", &gui::ProcessPendingEvents);
    form_ = std::make_unique<impuestos::Form1>(*library_);
    form_->show();
  }
  // The form holds a reference to the library, so the form is destroyed before the library.
  void cleanup() {
    form_.reset();
    library_.reset();
    sink_.reset();
    standin_.reset();  // puts the library variable back
  }

  void formShowsItsControls() {
    QCOMPARE(form_->windowTitle(), QString("Impuestos"));
    QCOMPARE(form_->findChild<QLabel*>()->text(), QStringLiteral("N\u00ba Puerto"));
    QCOMPARE(Button("Command3")->text(), QString("Aceptar"));
    QCOMPARE(Button("Command1")->text(), QString("Z"));
    QCOMPARE(Button("Command2")->text(), QString("ITBMS"));
  }

  void theFixedGuardFollowsTheGuardRule() {
    // This skips the two leading bytes (0x9E and FS) and the trailing five (FS and "02FF"). Of the
    // 24 bytes, 17 remain: "5.0" FS "7.0" FS "10.0" FS "15.0".
    QByteArray fields = kRates.mid(2, kRates.size() - 7);
    QCOMPARE(gui::GuardField(fields), impuestos::kRatesGuard);
    QCOMPARE(gui::ToAnsi(impuestos::RatesCommand()), kRates);
  }

  void actionsWithoutAPortAreRefused_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("Z") << "Command1";
    QTest::newRow("ITBMS") << "Command2";
  }
  // The first click comes with the initial port 0 and the second with -3, which Aceptar stores.
  // Both are refused before any call reaches the library.
  void actionsWithoutAPortAreRefused() {
    QFETCH(QString, button);
    Click(button);
    SetPort("-3");
    Click(button);
    QCOMPARE(Boxes(*sink_), (QStringList{QStringLiteral("Error|No se configur\u00f3 un n\u00famero de puerto"),
                                         QStringLiteral("Error|No se configur\u00f3 un n\u00famero de puerto")}));
    QVERIFY(standin_->LinkCalls().isEmpty());
  }

  void portTexts_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("box");
    // "2.5" rounds to 2 but "3.5" rounds to 4, and the rows with no box text expect no box at all.
    QTest::newRow("2.5") << "2.5" << 2 << QString();
    QTest::newRow("3.5") << "3.5" << 4 << QString();
    QTest::newRow("-3") << "-3" << -3 << QString();
    QTest::newRow("empty") << "" << 0 << QStringLiteral("Error|Campo 'Numero de puerto' vac\u00edo");
    QTest::newRow("letters") << "uno" << 0 << QStringLiteral("Error|Campo 'Numero de puerto' no v\u00e1lido");
    // 40000 does not fit in 16 bits, so the port stays 0.
    QTest::newRow("too large") << "40000" << 0 << QStringLiteral("Error|Campo 'Numero de puerto' no v\u00e1lido");
  }
  void portTexts() {
    QFETCH(QString, typed);
    QFETCH(int, port);
    QFETCH(QString, box);
    SetPort(typed);
    QCOMPARE(int(form_->port()), port);
    QCOMPARE(Boxes(*sink_), box.isEmpty() ? QStringList() : QStringList{box});
  }

  void zSendsTheDailyCloseAndShowsNothing() {
    // The typed "2.5" becomes port 2. The daily close goes out without an answer read.
    SetPort("2.5");
    Click("Command1");
    QVERIFY(sink_->messages.isEmpty());
    QCOMPARE(standin_->LinkCalls(), Exchange(2, "9\x1cZ\x1cS", false));
  }

  void itbmsSendsTheRatesAndShowsNothing() {
    SetPort("3");
    Click("Command2");
    QVERIFY(sink_->messages.isEmpty());
    QCOMPARE(standin_->LinkCalls(), Exchange(3, kRates, true));
  }

  void failures_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("open");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("box");
    // The open, status and command columns are the scripted results of the open and of the two
    // sends. A negative value makes that step fail.
    QTest::newRow("Z open") << "Command1" << -1 << 0 << 0 << kCommError;
    QTest::newRow("Z status") << "Command1" << 0 << -4 << 0 << kSendError;
    QTest::newRow("Z command") << "Command1" << 0 << 0 << -4 << kSendError;
    QTest::newRow("ITBMS open") << "Command2" << -5 << 0 << 0 << kCommError;
    QTest::newRow("ITBMS status") << "Command2" << 0 << -4 << 0 << kSendError + " de status";
    QTest::newRow("ITBMS rates") << "Command2" << 0 << 0 << -4 << kSendError + " de carga de ivas";
  }
  void failures() {
    QFETCH(QString, button);
    QFETCH(int, open);
    QFETCH(int, status);
    QFETCH(int, command);
    QFETCH(QString, box);
    SetPort("1");
    standin_->ScriptOpen(open);
    // The first scripted send is the "*" status packet, and the second is the button's own
    // command.
    standin_->ScriptSend(status);
    standin_->ScriptSend(command);
    Click(button);
    QCOMPARE(Boxes(*sink_), QStringList{box});
    QList<QByteArray> calls = standin_->LinkCalls();
    // Whenever the open succeeded, the port is closed last, whatever failed after it.
    if (open == 0) QCOMPARE(calls.last(), QByteArray("CloseComFiscal 0"));
    // A failed status send stops before the command: four calls, with the close included.
    if (status < 0) QCOMPARE(calls.size(), 4);
  }

  // What the library says about the port or the printer stands above the box's own text.
  void theLibrarysLinesStandAboveTheBox_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("open");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QString>("box");
    QTest::newRow("rate refused")
        << "Command2" << -1 << 0
        << QByteArrayList{"FISCAL_BAUD1 = '9600x' no es una velocidad v\xA0lida (1200, 2400, 4800, "
                          "9600, 19200, 38400, 57600, 115200 o auto)"}
        << QStringLiteral("Error comunici\u00f3n|FISCAL_BAUD1 = '9600x' no es una velocidad "
                          "v\u00e1lida (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 o auto)"
                          "\n\nError de comunicaci\u00f3n");
    QTest::newRow("device missing")
        << "Command1" << -1 << 0
        << QByteArrayList{"No se puede abrir el puerto 1 (/dev/ttyUSB0): No such file or directory",
                          "Adaptadores serie USB conectados: /dev/ttyUSB1"}
        << QStringLiteral("Error comunici\u00f3n|No se puede abrir el puerto 1 (/dev/ttyUSB0): No "
                          "such file or directory\nAdaptadores serie USB conectados: /dev/ttyUSB1\n\n"
                          "Error de comunicaci\u00f3n");
    QTest::newRow("printer at another rate")
        << "Command2" << 0 << -4
        << QByteArrayList{"El puerto 1 (/dev/ttyUSB0) se abri\xA2, pero el impresor no responde: "
                          "revise que est\x82 encendido, el cable y la velocidad",
                          "Si el impresor usa otra velocidad, FISCAL_BAUD1=auto la busca"}
        << QStringLiteral("Error comando|El puerto 1 (/dev/ttyUSB0) se abri\u00f3, pero el impresor "
                          "no responde: revise que est\u00e9 encendido, el cable y la velocidad\n"
                          "Si el impresor usa otra velocidad, FISCAL_BAUD1=auto la busca\n\n"
                          "Error en el env\u00edo del comando de status");
  }
  // Only the open and the status send are scripted, so each row fails at one of these two steps.
  void theLibrarysLinesStandAboveTheBox() {
    QFETCH(QString, button);
    QFETCH(int, open);
    QFETCH(int, status);
    QFETCH(QByteArrayList, lines);
    QFETCH(QString, box);
    SetPort("1");
    standin_->ScriptOpen(open);
    standin_->ScriptSend(status);
    for (const QByteArray& line : lines) standin_->SayAtNextCall(line);
    Click(button);
    QCOMPARE(Boxes(*sink_), QStringList{box});
  }

  // The answer is the scripted reply to UltimaRespuesta, and result is what that call returns.
  void refusedRatesShowTheFiscalError_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("box");
    QTest::newRow("bit 5") << QByteArray("0000\x1c" "0020") << 0
                           << "Error comando|Comando invalido para el estado actual";
    QTest::newRow("bits 7 and 3") << QByteArray("0000\x1c" "0088") << 0
                                  << "Error comando|Memoria fiscal llena, Comando desconocido";
    QTest::newRow("bit 11") << QByteArray("0000\x1c" "0800") << 0
                            << QStringLiteral("Error comando|Es necesario un cierre Z o "
                                              "m\u00e1ximo n\u00fam. de items enviados (cerrar "
                                              "comprobante)");
    // These two status words map to no error text, so no box is expected.
    QTest::newRow("bit 7 alone") << QByteArray("0000\x1c" "0080") << 0 << QString();
    QTest::newRow("bit 0 alone") << QByteArray("0000\x1c" "0001") << 0 << QString();
    // A negative result with an empty answer takes ReportRates' unreadable-answer branch.
    QTest::newRow("no answer") << QByteArray() << -8
                               << QStringLiteral("Error comando|Error en el env\u00edo del comando de carga de ivas");
  }
  void refusedRatesShowTheFiscalError() {
    QFETCH(QByteArray, answer);
    QFETCH(int, result);
    QFETCH(QString, box);
    SetPort("1");
    standin_->ScriptAnswer(answer, result);
    Click("Command2");
    QCOMPARE(Boxes(*sink_), box.isEmpty() ? QStringList() : QStringList{box});
    // Every row, refused or not, still ends by closing the port.
    QCOMPARE(standin_->LinkCalls().last(), QByteArray("CloseComFiscal 0"));
  }

  void boxesAreShownBeforeThePortIsClosed_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("call");
    QTest::newRow("Z command") << "Command1" << -4 << QByteArray("0000\x1c" "0000")
                               << QByteArray("MandaPaqueteFiscal 0 9\x1cZ\x1cS");
    QTest::newRow("ITBMS rates") << "Command2" << -4 << QByteArray("0000\x1c" "0000")
                                 << QByteArray("MandaPaqueteFiscal 0 " + kRates);
    QTest::newRow("ITBMS refused") << "Command2" << 0 << QByteArray("0000\x1c" "0020")
                                   << QByteArray("UltimaRespuesta 0");
  }
  // CallAtBoxSink records the last link call at the moment each box appears. Each row's box must
  // come while the port is still open, before CloseComFiscal.
  void boxesAreShownBeforeThePortIsClosed() {
    QFETCH(QString, button);
    QFETCH(int, command);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, call);
    SetPort("1");
    guitest::CallAtBoxSink sink(*standin_);
    // The status send succeeds. command decides whether the second send fails or the refusal comes
    // from the answer.
    standin_->ScriptSend(0);
    standin_->ScriptSend(command);
    standin_->ScriptAnswer(answer);
    Click(button);
    QCOMPARE(sink.calls_at_box, QList<QByteArray>{call});
    QCOMPARE(standin_->LinkCalls().last(), QByteArray("CloseComFiscal 0"));
  }

  // Any port number is accepted, the library has 30: the box says so above its text.
  void portThirtyOneIsAcceptedAndTheBoxSaysWhyItFailsAtOpen() {
    // Port 31 passes PortIsSet. Only the open fails, so nothing is sent and nothing is closed.
    SetPort("31");
    Click("Command1");
    QCOMPARE(Boxes(*sink_),
             QStringList{QStringLiteral(
                 "Error comunici\u00f3n|puerto: 1 a 30\n\nError de comunicaci\u00f3n")});
    QCOMPARE(standin_->LinkCalls(), (QList<QByteArray>{"SetModoEpson -1", "OpenComFiscal 31 0"}));
  }

  void aSecondActionDuringAWaitFailsToOpen() {
    SetPort("1");
    // HookAtSend and the zero-time timer deliver the Z click while the ITBMS exchange is under
    // way. Z then fails to open, and the log holds only the ITBMS exchange.
    standin_->HookAtSend(2);
    QTimer::singleShot(0, [this] { Click("Command1"); });
    Click("Command2");
    QCOMPARE(Boxes(*sink_), QStringList{kCommError});
    QCOMPARE(standin_->LinkCalls(), Exchange(1, kRates, true));
  }

  void aMissingLibraryIsTheRuntimesError() {
    // The library variable points at a path that does not exist, so loading the library fails.
    guitest::ScopedEnv missing_library(gui::kLibraryVariable, "/nonexistent/libcoblenix32.so");
    gui::Coblenix32 missing("/nonexistent-exe-dir", nullptr);
    impuestos::Form1 form(missing);
    // Setting port 1 first lets the Z click get past PortIsSet and reach the library.
    form.findChild<QLineEdit*>("Text1")->setText("1");
    QTest::mouseClick(form.findChild<QPushButton*>("Command3"), Qt::LeftButton);
    QTest::mouseClick(form.findChild<QPushButton*>("Command1"), Qt::LeftButton);
    // The box's title is the program title given to FormAction. After it the runtime is marked as
    // ended.
    QCOMPARE(Boxes(*sink_), QStringList{"Impuestos|Run-time error '53':\n\nFile not found: coblenix32"});
    QVERIFY(gui::RuntimeEnded());
  }

 private:
  QPushButton* Button(const QString& name) { return form_->findChild<QPushButton*>(name); }
  void Click(const QString& name) {
    QPushButton* button = Button(name);
    QVERIFY(button != nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // The typed text goes through Form1::Aceptar, just as a user's would.
  void SetPort(const QString& typed) {
    form_->findChild<QLineEdit*>("Text1")->setText(typed);
    Click("Command3");
  }

  // The members are released explicitly in cleanup, in the reverse order of creation.
  std::unique_ptr<guitest::StandIn> standin_;
  std::unique_ptr<guitest::RecordingSink> sink_;
  std::unique_ptr<gui::Coblenix32> library_;
  std::unique_ptr<impuestos::Form1> form_;
};

QTEST_MAIN(ImpuestosTest)
#include "impuestos_test.moc"
