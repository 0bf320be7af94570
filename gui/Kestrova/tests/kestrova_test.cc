// Kestrova's forms driven as a user would, against the recording stand-in of the library:
// the boxes each action shows and the command bytes it sends.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "gui/Kestrova/forms.h"
#include "gui/common/coblenix32.h"
#include "gui/common/form_runtime.h"
#include "gui/common/tests/gui_test_support.h"

using guitest::Boxes;

namespace {

// Boxes records each box as its title and text joined by '|'.
const QString kCommError = QStringLiteral("Error comunici\u00f3n|Error de comunicaci\u00f3n");
// The box of a port outside the library's: why it did not open stands above its text.
const QString kOutsideCommError =
    QStringLiteral("Error comunici\u00f3n|puerto: 1 a 30\n\nError de comunicaci\u00f3n");
const QString kSendError = QStringLiteral("Error comando|Error en el env\u00edo del comando");
// Both the status request and the command are answered, and the status field is zero, so no status
// text is shown.
const QByteArray kOkAnswer("0000\x1c" "0000\x1c");

// Lists the six library calls of one successful exchange, with the handle expected as port minus
// one; the status request '*' comes before the command.
QList<QByteArray> Exchange(int port, const QByteArray& command) {
  QByteArray h = QByteArray::number(port - 1);
  return {"SetModoEpson -1", "OpenComFiscal " + QByteArray::number(port) + " 0",
          "MandaPaqueteFiscal " + h + " *", "MandaPaqueteFiscal " + h + " " + command,
          "UltimaRespuesta " + h, "CloseComFiscal " + h};
}

}  // namespace

class KestrovaTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test gets a fresh runtime flag, a StandIn that answers kOkAnswer, a recording sink, and a
  // library whose executable directory holds nothing, so the variable set by the StandIn decides
  // what is loaded.
  void init() {
    gui::ResetRuntimeEnded();
    standin_ = std::make_unique<guitest::StandIn>();
    standin_->ScriptAnswer(kOkAnswer);
    sink_ = std::make_unique<guitest::RecordingSink>();
    library_ = std::make_unique<gui::Coblenix32>("/nonexistent-exe-dir", &gui::ProcessPendingEvents);
    form_ = std::make_unique<kestrova::Form1>(*library_);
    form_->show();
  }
  // Torn down in reverse order of creation: the form keeps a reference to the library, so it has
  // to go first.
  void cleanup() {
    form_.reset();
    library_.reset();
    sink_.reset();
    standin_.reset();  // puts the library variable back
  }

  void mainFormShowsItsFields() {
    QCOMPARE(form_->windowTitle(), QString("Kestrova. 2.3"));
    // The maximum lengths of Text1 to Text11, in field order.
    const int lengths[] = {46, 46, 46, 30, 2, 13, 46, 46, 46, 30, 2};
    for (int i = 0; i < 11; ++i) QCOMPARE(Field(i + 1)->maxLength(), lengths[i]);
    QStringList labels;
    for (QLabel* label : form_->centralWidget()->findChildren<QLabel*>()) labels << label->text();
    QCOMPARE(labels.first(), QStringLiteral("Raz\u00f3n Social"));
    QVERIFY(labels.contains(QStringLiteral("N\u00ba Reg, Impresora")));
    QCOMPARE(labels.last(), QString("Log"));
    QCOMPARE(Button(form_.get(), "Command1")->text(), QString("Inicializar"));
    QStringList menus;
    for (QAction* menu : form_->menuBar()->actions()) menus << menu->text();
    QCOMPARE(menus, (QStringList{QStringLiteral("Configuraci\u00f3n"), "Ventana", "Herramientas"}));
    QCOMPARE(form_->form2()->windowTitle(), QStringLiteral("N\u00ba Puerto"));
    QCOMPARE(form_->form3()->windowTitle(), QString("Hora y fecha"));
    QVERIFY(!form_->form2()->isVisible());
    QVERIFY(!form_->form3()->isVisible());
  }

  // With nport still 0 the form warns first, and then the exchange opens port 0, which lies
  // outside 1 to 30.
  void initialisingWithoutAPortWarnsAndFailsToOpen() {
    Click(form_.get(), "Command1");
    QCOMPARE(Boxes(*sink_),
             (QStringList{QStringLiteral("Error|No se a configurado un puerto serie en la aplicaci\u00f3n"),
                          kOutsideCommError}));
    QCOMPARE(standin_->LinkCalls(), (QList<QByteArray>{"SetModoEpson -1", "OpenComFiscal 0 0"}));
  }

  void emptyInitialisationIsTheCommandByteTwelveSeparatorsAndTheGuard() {
    SetPort("1");
    Click(form_.get(), "Command1");
    QVERIFY(sink_->messages.isEmpty());
    // Command byte, a separator, ten separators between eleven empty fields, a separator and the
    // guard: 10 × 0x1C = 280 = 0x118, written as four hex digits.
    QCOMPARE(standin_->LinkCalls(), Exchange(1, "\xb0" + QByteArray(12, '\x1c') + "0118"));
  }

  void fieldsAreTrimmedAndSentInWindows1252() {
    SetPort("3");
    Field(1)->setText(QStringLiteral("  Raz\u00f3n  "));
    Field(4)->setText("8-NT-1");
    Field(11)->setText("07");
    Click(form_.get(), "Command1");
    // The guard sums the CP850 bytes: o acute is 0xA2 there, 0xF3 on the wire.
    QByteArray fields = "Raz\xa2n" + QByteArray(3, '\x1c') + "8-NT-1" + QByteArray(7, '\x1c') + "07";
    // The byte sum wraps at 16 bits, as uint16_t arithmetic does, and is then written as four
    // upper-case hex digits.
    uint16_t sum = 0;
    for (char c : fields) sum = uint16_t(sum + uint8_t(c));
    QByteArray wire = "\xb0\x1cRaz\xf3n" + QByteArray(3, '\x1c') + "8-NT-1" + QByteArray(7, '\x1c') +
                      "07\x1c" + QByteArray::number(sum, 16).toUpper().rightJustified(4, '0');
    QCOMPARE(standin_->LinkCalls(), Exchange(3, wire));
  }

  void aTextWindows1252CannotHoldIsAConversionError() {
    SetPort("1");
    Field(2)->setText(QStringLiteral("\u03a9mega"));
    Click(form_.get(), "Command1");
    QCOMPARE(sink_->messages.size(), 1);
    QCOMPARE(Boxes(*sink_).first(), QStringLiteral("Kestrova 2.3|Error de conversi\u00f3n ANSI - ASCII"));
    QVERIFY(sink_->messages.first().icon == gui::MessageIcon::kCritical);
    // The conversion error stops the action before the library is touched.
    QVERIFY(standin_->LinkCalls().isEmpty());
  }

  void statusDisplay_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("log");
    QTest::newRow("bits 3 and 5") << QByteArray("0028") << QStringLiteral("Comando inv\u00e1lido en el estado actual");
    // Bit 6 has no text, so the log keeps what it had.
    QTest::newRow("bit 6 only") << QByteArray("0040") << QString("previous");
    // 0x8001 also sets bit 15, which lies outside 0 to 5.
    QTest::newRow("bit 0") << QByteArray("8001") << QStringLiteral("Error de comprobaci\u00f3n en la memoria fiscal");
    // Lower-case hex digits are read too: 0xD0 sets bits 4, 6 and 7, and only bit 4 has a text.
    QTest::newRow("bit 4 lower case") << QByteArray("00d0") << QStringLiteral("Datos no v\u00e1lidos en un campo");
    QTest::newRow("none") << QByteArray("0000") << QString("previous");
  }
  void statusDisplay() {
    QFETCH(QByteArray, status);
    QFETCH(QString, log);
    SetPort("1");
    // The scripted status bytes become the answer's second field, the one that is read as the
    // fiscal status.
    standin_->ScriptAnswer("0000\x1c" + status + "\x1c");
    form_->log()->setPlainText("previous");
    Trigger("mnuHacerZ");  // the daily close leaves the log as it was before the answer
    QCOMPARE(form_->log()->toPlainText(), log);
    // The daily close sends '9', 'Z' and 'S' joined by separators.
    QCOMPARE(standin_->LinkCalls(), Exchange(1, "9\x1cZ\x1cS"));
  }

  void initialisationEmptiesTheLogFirst() {
    SetPort("1");
    form_->log()->setPlainText("previous");
    Click(form_.get(), "Command1");
    QCOMPARE(form_->log()->toPlainText(), QString());
  }

  void portValuesRoundHalvesToEven_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("open");
    // 2.5 rounds to 2 and 3.5 rounds to 4: a half goes to the even neighbour.
    QTest::newRow("2.5") << "2.5" << QByteArray("OpenComFiscal 2 0");
    QTest::newRow("3.5") << "3.5" << QByteArray("OpenComFiscal 4 0");
    // The dialog accepts 40, and it only fails when the port is opened.
    QTest::newRow("40") << "40" << QByteArray("OpenComFiscal 40 0");
  }
  void portValuesRoundHalvesToEven() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, open);
    SetPort(typed);
    QVERIFY(!form_->form2()->isVisible());
    Trigger("mnuHacerZ");
    // Call 1 is OpenComFiscal, right after SetModoEpson.
    QCOMPARE(standin_->LinkCalls().at(1), open);
  }

  // The dialog takes up to 1024, the library has 30 ports: the box says so.
  void portFortyIsAcceptedAndTheBoxSaysWhyItFailsAtOpen() {
    SetPort("40");
    Trigger("mnuHacerZ");
    QCOMPARE(Boxes(*sink_), QStringList{kOutsideCommError});
  }

  void portThirtyFailingAtOpenIsNoPortOutsideTheLibrarys() {
    SetPort("30");
    // An open that fails on a port inside 1 to 30 gets the plain box, without the line about the
    // port range.
    standin_->ScriptOpen(-1);
    Trigger("mnuHacerZ");
    QCOMPARE(Boxes(*sink_), QStringList{kCommError});
  }

  void portDialogRefusesBadNumbers_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("box");
    const QString invalid = QStringLiteral(
        "Error|Datos ingresados no v\u00e1lidos. Ingrese un n\u00famero de puerto entre 1 y 1024");
    // An empty field has a box of its own; every other refused text shares the invalid one.
    QTest::newRow("empty") << "" << QStringLiteral("Error|Ingrese un n\u00famero de puerto entre 1 y 1024");
    QTest::newRow("letters") << "abc" << invalid;
    QTest::newRow("zero") << "0" << invalid;
    QTest::newRow("1025") << "1025" << invalid;
    QTest::newRow("negative") << "-3" << invalid;
  }
  void portDialogRefusesBadNumbers() {
    QFETCH(QString, typed);
    QFETCH(QString, box);
    SetPort(typed);
    QCOMPARE(Boxes(*sink_), QStringList{box});
    // A refused number leaves the dialog open and nport untouched.
    QVERIFY(form_->form2()->isVisible());
    QCOMPARE(form_->nport, 0.0);
  }

  void portDialogSetsBothPorts() {
    // Text after the number is ignored and the fraction is kept; both forms receive the same
    // value.
    SetPort("1024.4 rest");
    QCOMPARE(form_->nport, 1024.4);
    QCOMPARE(form_->form3()->nport, 1024.4);
  }

  void aFailedStatusRequestStopsTheCommand() {
    SetPort("2");
    // A result of -4 fails the first send, the status request, so the command is never sent, yet
    // the port is still closed.
    standin_->ScriptSend(-4);
    Click(form_.get(), "Command1");
    QCOMPARE(Boxes(*sink_), QStringList{kSendError});
    QCOMPARE(standin_->LinkCalls(), (QList<QByteArray>{"SetModoEpson -1", "OpenComFiscal 2 0",
                                                        "MandaPaqueteFiscal 1 *", "CloseComFiscal 1"}));
  }

  void aFailedCommandShowsTheSendError() {
    SetPort("2");
    // Scripted send results apply in order: the status request succeeds and the command fails.
    standin_->ScriptSend(0);
    standin_->ScriptSend(-1);
    Trigger("mnuHacerZ");
    QCOMPARE(Boxes(*sink_), QStringList{kSendError});
    QCOMPARE(standin_->LinkCalls().last(), QByteArray("CloseComFiscal 1"));
  }

  // What the library says about the port or the printer stands above the box's own text.
  void theLibrarysLinesStandAboveTheBox_data() {
    QTest::addColumn<int>("open");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QString>("box");
    // The lines are given in code page 850, as the library says them, and the box shows them in
    // Unicode.
    QTest::newRow("access refused")
        << -5 << 0
        << QByteArrayList{"No se puede abrir el puerto 2 (/dev/ttyUSB0): Permission denied",
                          "El usuario tienda no est\xA0 en el grupo dialout de /dev/ttyUSB0: sudo "
                          "usermod -aG dialout tienda, y vuelva a entrar"}
        << QStringLiteral("Error comunici\u00f3n|No se puede abrir el puerto 2 (/dev/ttyUSB0): "
                          "Permission denied\nEl usuario tienda no est\u00e1 en el grupo dialout de "
                          "/dev/ttyUSB0: sudo usermod -aG dialout tienda, y vuelva a entrar\n\n"
                          "Error de comunicaci\u00f3n");
    // A status request failing with -4 gives the command box instead of the communication one.
    QTest::newRow("printer silent")
        << 0 << -4
        << QByteArrayList{"El puerto 2 (/dev/ttyUSB0) se abri\xA2, pero el impresor no responde: "
                          "revise que est\x82 encendido, el cable y la velocidad",
                          "Si el impresor usa otra velocidad, FISCAL_BAUD2=auto la busca"}
        << QStringLiteral("Error comando|El puerto 2 (/dev/ttyUSB0) se abri\u00f3, pero el impresor "
                          "no responde: revise que est\u00e9 encendido, el cable y la velocidad\n"
                          "Si el impresor usa otra velocidad, FISCAL_BAUD2=auto la busca\n\n"
                          "Error en el env\u00edo del comando");
  }
  void theLibrarysLinesStandAboveTheBox() {
    QFETCH(int, open);
    QFETCH(int, status);
    QFETCH(QByteArrayList, lines);
    QFETCH(QString, box);
    SetPort("2");
    standin_->ScriptOpen(open);
    standin_->ScriptSend(status);
    for (const QByteArray& line : lines) standin_->SayAtNextCall(line);
    Trigger("mnuHacerZ");
    QCOMPARE(Boxes(*sink_), QStringList{box});
  }

  void theSendErrorIsShownBeforeThePortIsClosed() {
    SetPort("2");
    guitest::CallAtBoxSink sink(*standin_);
    standin_->ScriptSend(-4);
    Click(form_.get(), "Command1");
    // The box appeared right after the failed status request and before CloseComFiscal, which
    // follows it in the recorded calls.
    QCOMPARE(sink.calls_at_box, QList<QByteArray>{"MandaPaqueteFiscal 1 *"});
    QCOMPARE(standin_->LinkCalls().last(), QByteArray("CloseComFiscal 1"));
  }

  void dateDialogChecksItsFields_data() {
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("box");
    QTest::newRow("no date") << "" << "120000" << QStringLiteral("Error|Campo de Fecha vac\u00edo");
    QTest::newRow("no time") << "240101" << "" << QStringLiteral("Error|Campo de Hora vac\u00edo");
    // With both fields empty only the date is reported, so the date is checked first.
    QTest::newRow("neither") << "" << "" << QStringLiteral("Error|Campo de Fecha vac\u00edo");
  }
  void dateDialogChecksItsFields() {
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(QString, box);
    Trigger("mnuHoraFecha");
    SetDate(date, time);
    QCOMPARE(Boxes(*sink_), QStringList{box});
    QVERIFY(standin_->LinkCalls().isEmpty());
  }

  void dateDialogSendsTheTextsAsTypedAndHides() {
    SetPort("5");
    Trigger("mnuHoraFecha");
    QVERIFY(form_->form3()->isVisible());
    // The texts go out as typed: neither is checked as a date nor trimmed, and the leading space
    // of ' 1200' is kept.
    SetDate("2413x9", " 1200");
    QVERIFY(sink_->messages.isEmpty());
    QCOMPARE(standin_->LinkCalls(), Exchange(5, "X\x1c" "2413x9\x1c 1200"));
    QVERIFY(!form_->form3()->isVisible());
  }

  void dateDialogStaysOpenAfterAFailure() {
    Trigger("mnuHoraFecha");
    SetDate("240101", "120000");  // no port set: port 0 does not open
    QCOMPARE(Boxes(*sink_), QStringList{kOutsideCommError});
    // Only a successful exchange hides the dialog.
    QVERIFY(form_->form3()->isVisible());
  }

  // Eleven fields and the log make up the twelve boxes.
  void clearingEmptiesAllTwelveBoxes() {
    for (int i = 1; i <= 11; ++i) Field(i)->setText("x");
    form_->log()->setPlainText("log");
    Trigger("mnuLimpiar");
    for (int i = 1; i <= 11; ++i) QVERIFY(Field(i)->text().isEmpty());
    QVERIFY(form_->log()->toPlainText().isEmpty());
  }

  void aSecondActionDuringAWaitFailsToOpen() {
    SetPort("1");
    standin_->HookAtSend(1);
    // This is queued for the event loop, so the daily close runs only when events are processed
    // during the initialisation's exchange.
    QTimer::singleShot(0, [this] { Trigger("mnuHacerZ"); });
    Click(form_.get(), "Command1");
    // The nested action gets the communication box and records no call, while the initialisation's
    // exchange completes unchanged.
    QCOMPARE(Boxes(*sink_), QStringList{kCommError});
    QCOMPARE(standin_->LinkCalls(), Exchange(1, "\xb0" + QByteArray(12, '\x1c') + "0118"));
  }

  void aMissingLibraryIsTheRuntimesError() {
    // The library variable points at an absent file for this test only, and this library has no
    // idle hook.
    guitest::ScopedEnv missing_library(gui::kLibraryVariable, "/nonexistent/libcoblenix32.so");
    gui::Coblenix32 missing("/nonexistent-exe-dir", nullptr);
    kestrova::Form1 form(missing);
    Trigger(&form, "mnuHacerZ");
    QCOMPARE(Boxes(*sink_),
             QStringList{"Kestrova 2.3|Run-time error '53':\n\nFile not found: coblenix32"});
    // The form's action turns the RuntimeError into the runtime's box and marks the runtime as
    // ended.
    QVERIFY(gui::RuntimeEnded());
  }

  void aMissingOperationIsTheRuntimesErrorAndThePortIsClosed() {
    // The partial library lacks UltimaRespuesta, so the error comes after both sends;
    // CloseComFiscal is still called, with handle 0 for port 1.
    guitest::StandIn partial(STANDIN_PARTIAL_LIBRARY);
    gui::Coblenix32 library("/nonexistent-exe-dir", nullptr);
    kestrova::Form1 form(library);
    // Set directly, which skips the port dialog.
    form.nport = 1;
    Trigger(&form, "mnuHacerZ");
    QCOMPARE(Boxes(*sink_), QStringList{"Kestrova 2.3|Run-time error '453':\n\nCan't find DLL entry "
                                        "point UltimaRespuesta in coblenix32"});
    QCOMPARE(partial.LinkCalls().last(), QByteArray("CloseComFiscal 0"));
  }

 private:
  // Fields are found by their object names, Text1 to Text11, under the central widget.
  QLineEdit* Field(int n) {
    return form_->centralWidget()->findChild<QLineEdit*>(QStringLiteral("Text%1").arg(n));
  }
  // A direct child of that name is preferred, so a button deeper in the tree is taken only when
  // the form has none of its own.
  static QPushButton* Button(QWidget* form, const char* name) {
    for (QPushButton* b : form->findChildren<QPushButton*>(name, Qt::FindDirectChildrenOnly)) return b;
    return form->findChild<QPushButton*>(name);
  }
  // On the main window the search is limited to the central widget, so a Command1 elsewhere under
  // the window, such as a dialog's, is not picked.
  void Click(QWidget* form, const char* name) {
    QPushButton* button = form == form_.get() ? form_->centralWidget()->findChild<QPushButton*>(name)
                                              : form->findChild<QPushButton*>(name);
    // QVERIFY returns only from this helper, so the calling test carries on after a failed lookup.
    QVERIFY(button != nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }
  void Trigger(const char* name) { Trigger(form_.get(), name); }
  static void Trigger(QWidget* form, const char* name) {
    QAction* action = form->findChild<QAction*>(name);
    QVERIFY(action != nullptr);
    action->trigger();
  }
  // Opens the port dialog from its menu action, types the text and presses its Command1; the
  // dialog hides only when it accepts the number.
  void SetPort(const QString& typed) {
    Trigger("mnuPuerto");
    QVERIFY(form_->form2()->isVisible());
    form_->form2()->findChild<QLineEdit*>("Text1")->setText(typed);
    Click(form_->form2(), "Command1");
  }
  // Expects the date dialog to be open already; it does not trigger mnuHoraFecha itself.
  void SetDate(const QString& date, const QString& time) {
    form_->form3()->findChild<QLineEdit*>("Text1")->setText(date);
    form_->form3()->findChild<QLineEdit*>("Text2")->setText(time);
    Click(form_->form3(), "Command1");
  }

  // Declared in creation order; cleanup resets them in reverse.
  std::unique_ptr<guitest::StandIn> standin_;
  std::unique_ptr<guitest::RecordingSink> sink_;
  std::unique_ptr<gui::Coblenix32> library_;
  std::unique_ptr<kestrova::Form1> form_;
};

// QTEST_MAIN creates the application that the widgets need and runs every private slot as a test,
// with init and cleanup around each one.
QTEST_MAIN(KestrovaTest)
#include "kestrova_test.moc"
