// The window tools' shared pieces: text conversion, the runtime's number conversions, the
// guard field, the library binding and one printer exchange, against the recording stand-in;
// and the check for a display before a tool starts.
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/common/ansi_text.h"
#include "gui/common/coblenix32.h"
#include "gui/common/display_check.h"
#include "gui/common/form_runtime.h"
#include "gui/common/form_values.h"
#include "gui/common/guard_field.h"
#include "gui/common/printer_exchange.h"
#include "gui/common/tests/gui_test_support.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"

using guitest::StandIn;

namespace {

// No library can lie beside this folder, so a Coblenix32 made with it loads only from the path
// that the library variable names.
const std::string kNoExeDir = "/nonexistent-exe-dir";
// A report that shows nothing, for tests that check only the outcome and the calls the library
// received.
const gui::ExchangeReport kNoReport = [](const gui::ExchangeOutcome&) {};

QByteArray Bytes(const char* s) { return QByteArray(s); }

}  // namespace

class CommonTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Every test starts with the library variable unset and the ended flag cleared, so a path or a
    // runtime error from one test does not carry into the next; cleanup destroys this ScopedEnv
    // before the next init makes another.
    no_library_variable_ = std::make_unique<guitest::ScopedEnv>(gui::kLibraryVariable, nullptr);
    gui::ResetRuntimeEnded();
  }
  void cleanup() { no_library_variable_.reset(); }

  // What Qt would be asked for: the command line's platform, else QT_QPA_PLATFORM ("-" for
  // unset).
  void needsDisplay_data() {
    // The platform column uses "-" for an unset variable because an empty value is its own case:
    // the list is empty, the loop in NeedsDisplay never runs, and the answer is true as for Qt's
    // default.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<bool>("needs");
    const QStringList none;
    QTest::newRow("Qt's default") << none << QByteArray("-") << true;
    QTest::newRow("empty") << none << QByteArray("") << true;
    QTest::newRow("xcb") << none << QByteArray("xcb") << true;
    QTest::newRow("wayland") << none << QByteArray("wayland") << true;
    QTest::newRow("wayland-egl") << none << QByteArray("wayland-egl") << true;
    QTest::newRow("with options") << none << QByteArray("xcb:nomitshm") << true;
    QTest::newRow("display platforms in turn") << none << QByteArray("wayland;xcb") << true;
    QTest::newRow("offscreen") << none << QByteArray("offscreen") << false;
    QTest::newRow("offscreen with options")
        << none << QByteArray("offscreen:fontengine=freetype") << false;
    // One entry that needs no display is enough for false, wherever it stands in the list.
    QTest::newRow("offscreen after xcb") << none << QByteArray("xcb;offscreen") << false;
    QTest::newRow("framebuffer") << none << QByteArray("linuxfb") << false;
    QTest::newRow("argument before the variable")
        << QStringList{"-platform", "offscreen"} << QByteArray("xcb") << false;
    QTest::newRow("argument with two dashes")
        << QStringList{"--platform", "offscreen"} << QByteArray("-") << false;
    QTest::newRow("argument asking for xcb")
        << QStringList{"-platform", "xcb"} << QByteArray("offscreen") << true;
    // The lone "-platform" is the last word, so the scan's i + 1 < argc test skips it and the
    // variable's offscreen decides.
    QTest::newRow("argument without a value")
        << QStringList{"-platform"} << QByteArray("offscreen") << false;
  }
  void needsDisplay() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, platform);
    QFETCH(bool, needs);
    // platform is declared before the ScopedEnv and lives to the end of the row, so the pointer
    // handed over stays valid for as long as the ScopedEnv does.
    guitest::ScopedEnv variable("QT_QPA_PLATFORM", platform == "-" ? nullptr : platform.constData());
    // words[0] plays the program name, which AskedPlatforms skips by starting at 1; the trailing
    // null mirrors main's argv but is not counted in argc.
    std::vector<std::string> words = {"Kestrova"};
    for (const QString& a : args) words.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    QCOMPARE(gui::NeedsDisplay(static_cast<int>(words.size()), argv.data()), needs);
  }

  void hasDisplay_data() {
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<bool>("has");
    QTest::newRow("neither") << QByteArray("-") << QByteArray("-") << false;
    // Set but empty counts as absent, since IsSet also checks the first character.
    QTest::newRow("both empty") << QByteArray("") << QByteArray("") << false;
    QTest::newRow("X11") << QByteArray(":0") << QByteArray("-") << true;
    QTest::newRow("Wayland") << QByteArray("-") << QByteArray("wayland-0") << true;
  }
  void hasDisplay() {
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, wayland);
    QFETCH(bool, has);
    guitest::ScopedEnv x("DISPLAY", display == "-" ? nullptr : display.constData());
    guitest::ScopedEnv w("WAYLAND_DISPLAY", wayland == "-" ? nullptr : wayland.constData());
    QCOMPARE(gui::HasDisplay(), has);
  }

  // Started with no display and no platform that needs none: one line in Spanish, in the
  // locale's charset, and status 1 (not Qt's abort).
  void windowToolsRefuseToStartWithoutADisplay_data() {
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("line");
    for (const char* tool : {"Kestrova", "Impuestos"}) {
      const QByteArray program = std::string_view(tool) == "Kestrova" ? KESTROVA_PROGRAM
                                                                      : IMPUESTOS_PROGRAM;
      // Only the two accented letters differ between the rows, so the shared start is built once
      // and each row adds its own bytes; in C the message's bytes go out as CanShowWindows writes
      // them, in C.UTF-8 they arrive converted.
      const QByteArray line = QByteArray("No hay pantalla: ") + tool + " necesita una sesi";
      // The literal is split after \xA0 so the escape ends before the 'f'.
      QTest::newRow((std::string(tool) + " in C").c_str())
          << program << QByteArray("C")
          << line + "\xA2n gr\xA0" "fica (DISPLAY o WAYLAND_DISPLAY)\n";
      QTest::newRow((std::string(tool) + " in UTF-8").c_str())
          << program << QByteArray("C.UTF-8")
          << line + "\xC3\xB3n gr\xC3\xA1" "fica (DISPLAY o WAYLAND_DISPLAY)\n";
    }
  }
  void windowToolsRefuseToStartWithoutADisplay() {
    QFETCH(QByteArray, program);
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, line);
    testsupport::ScratchDir scratch;
    // env -u removes both display variables and the platform, so NeedsDisplay is true and
    // HasDisplay false; LC_ALL picks the charset of the refusal.
    const testsupport::Outcome r = testsupport::RunProgram(
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LC_ALL=" + locale.toStdString(),
        program.toStdString());
    // Status 1 from main, not the 134 of Qt's abort, and nothing on the standard output.
    QCOMPARE(r.status, 1);
    QCOMPARE(QByteArray::fromStdString(r.out), QByteArray());
    QCOMPARE(QByteArray::fromStdString(testsupport::ReadAll("stderr.txt")), line);
  }

  void everyAnsiByteSurvivesARoundTrip() {
    QByteArray all;
    // Bytes 1 to 255 go through FromAnsi and back; exact staying true shows that none of them was
    // turned into '?'.
    for (int b = 1; b < 256; ++b) all.append(static_cast<char>(b));
    bool exact = false;
    QCOMPARE(gui::ToAnsi(gui::FromAnsi(all), &exact), all);
    QVERIFY(exact);
  }

  void ansiConversion_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("ansi");
    QTest::addColumn<bool>("exact");
    QTest::newRow("plain") << QStringLiteral("abc") << Bytes("abc") << true;
    QTest::newRow("accent") << QStringLiteral("Raz\u00f3n") << Bytes("Raz\xf3n") << true;
    QTest::newRow("euro") << QStringLiteral("\u20ac") << Bytes("\x80") << true;
    QTest::newRow("z caron") << QStringLiteral("\u017e") << Bytes("\x9e") << true;
    // A character without a Windows-1252 byte becomes '?' and clears the flag.
    QTest::newRow("greek") << QStringLiteral("a\u03a9b") << Bytes("a?b") << false;
    // The character outside the basic plane takes two UTF-16 units in QString, yet gives a single
    // '?'.
    QTest::newRow("outside the plane") << QStringLiteral("a\U0001F600b") << Bytes("a?b") << false;
  }
  void ansiConversion() {
    QFETCH(QString, text);
    QFETCH(QByteArray, ansi);
    QFETCH(bool, exact);
    // was_exact starts opposite to the expected value, so the comparison proves that ToAnsi wrote
    // it.
    bool was_exact = !exact;
    QCOMPARE(gui::ToAnsi(text, &was_exact), ansi);
    QCOMPARE(was_exact, exact);
  }

  void oemConversion_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("oem");
    QTest::newRow("accents") << QStringLiteral("Raz\u00f3n \u00d1") << true << Bytes("Raz\xa2n \xa5");
    QTest::newRow("separator") << QStringLiteral("a\u001cb") << true << Bytes("a\x1c" "b");
    QTest::newRow("not in 1252") << QStringLiteral("\u03a9") << false << QByteArray();
    // ToOem fails on a character that code page 850 lacks even though Windows-1252 has it; the
    // converted bytes are compared only when the conversion succeeds.
    QTest::newRow("1252 but not 850") << QStringLiteral("a\u2013b") << false << QByteArray();
  }
  void oemConversion() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, oem);
    QByteArray converted;
    QCOMPARE(gui::ToOem(text, &converted), ok);
    if (ok) QCOMPARE(converted, oem);
  }

  void leadingNumber_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    // Traces: " 12abc" skips the blank and stops at 'a'; "1 2" reads 12 because blanks are skipped
    // inside the number too; "7e" keeps a dangling exponent that ParsePrefix trims back to 7.
    QTest::newRow("integer") << "40" << 40.0;
    QTest::newRow("half") << "2.5" << 2.5;
    QTest::newRow("trailing letters") << " 12abc" << 12.0;
    QTest::newRow("inner blank") << "1 2" << 12.0;
    QTest::newRow("negative") << "-3" << -3.0;
    QTest::newRow("exponent") << "1e2" << 100.0;
    QTest::newRow("dangling exponent") << "7e" << 7.0;
    // No prefix at all, as for "abc" or an empty text, gives 0 rather than a failure.
    QTest::newRow("none") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
  }
  void leadingNumber() {
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(gui::LeadingNumber(text), value);
  }

  void roundsHalvesToEven() {
    QCOMPARE(gui::RoundHalfEven(2.5), 2);
    QCOMPARE(gui::RoundHalfEven(3.5), 4);
    QCOMPARE(gui::RoundHalfEven(0.5), 0);
    // -2.5 goes to -2, the even neighbour, not away from zero; 1e12 is clamped to the largest
    // 32-bit value.
    QCOMPARE(gui::RoundHalfEven(-2.5), -2);
    QCOMPARE(gui::RoundHalfEven(1.6), 2);
    QCOMPARE(gui::RoundHalfEven(1e12), 2147483647);
  }

  void integer16_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("half down") << "2.5" << true << 2;
    QTest::newRow("half up") << "3.5" << true << 4;
    QTest::newRow("negative") << "-3" << true << -3;
    // Blanks around the digits are skipped by NumberPrefix, so the whole text still counts as
    // consumed.
    QTest::newRow("blanks") << " 7 " << true << 7;
    QTest::newRow("largest") << "32767" << true << 32767;
    QTest::newRow("too large") << "32768" << false << 0;
    QTest::newRow("too small") << "-32769" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    // ToInteger16, unlike LeadingNumber, refuses a text that the number does not fill: "7x" stops
    // at 'x', and "-" fills the text but strtod cannot read a lone sign.
    QTest::newRow("trailing letter") << "7x" << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
  }
  void integer16() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    std::optional<int16_t> got = gui::ToInteger16(text);
    QCOMPARE(got.has_value(), ok);
    if (ok) QCOMPARE(int(*got), value);
  }

  void hexWord() {
    QCOMPARE(gui::HexWord("0028"), int16_t(0x28));
    QCOMPARE(gui::HexWord("00a8"), int16_t(0xA8));
    // 0x8000 is above the int16_t range, so the word comes back as -32768; "00G8" stops at G after
    // two zeros, giving 0.
    QCOMPARE(gui::HexWord("8000"), int16_t(-32768));
    QCOMPARE(gui::HexWord("00G8"), int16_t(0));
    QCOMPARE(gui::HexWord(""), int16_t(0));
  }

  void trimsOnlySpaces() {
    QCOMPARE(gui::TrimSpaces("  a b  "), QString("a b"));
    // Tabs are kept, unlike QString::trimmed, and an all-space text comes back empty.
    QCOMPARE(gui::TrimSpaces("\ta\t"), QString("\ta\t"));
    QCOMPARE(gui::TrimSpaces("   "), QString());
  }

  void guardField() {
    // Ten FS bytes: 10 × 0x1C = 0x118. The rate fields sum to 767, 0x2FF. 300 bytes of 0xFF make
    // 76500, which wraps past 0x10000 to 10964, 0x2AD4.
    QCOMPARE(gui::GuardField(QByteArray(10, '\x1c')), QString("0118"));
    QCOMPARE(gui::GuardField(Bytes("5.0\x1c" "7.0\x1c" "10.0\x1c" "15.0")), QString("02FF"));
    QCOMPARE(gui::GuardField(QByteArray(300, '\xff')), QString("2AD4"));
  }

  void libraryPathPrefersTheVariable() {
    // Without the variable the file name is the SONAME's, beside the given folder; with the
    // variable set, its path wins unchanged.
    QCOMPARE(gui::LibraryPath("/opt/tools"), std::string("/opt/tools/libcoblenix32.so.1"));
    guitest::ScopedEnv elsewhere(gui::kLibraryVariable, "/elsewhere/lib.so");
    QCOMPARE(gui::LibraryPath("/opt/tools"), std::string("/elsewhere/lib.so"));
  }

  void loadsAtTheFirstCallAndInstallsTheHookAndTheMessageHandler() {
    StandIn standin;
    gui::Coblenix32 library(kNoExeDir, &gui::ProcessPendingEvents);
    // Constructing the binding loads nothing; the first call loads the library and installs the
    // idle hook and the message handler ahead of the call itself.
    QVERIFY(standin.Calls().isEmpty());
    QCOMPARE(library.SetModoEpson(-1), 0);
    QCOMPARE(standin.Calls(), (QList<QByteArray>{"SetIdleHook set", "SetMessageHandler set",
                                                 "SetModoEpson -1"}));
  }

  void findsTheLibraryBesideTheExecutable() {
    testsupport::ScratchDir dir;
    // The variable is unset after StandIn is made, so the library can only come from the symlink
    // in the executable's folder.
    std::filesystem::create_symlink(STANDIN_LIBRARY, dir / gui::kLibraryFile);
    StandIn standin;
    guitest::ScopedEnv unset(gui::kLibraryVariable, nullptr);
    gui::Coblenix32 library(dir.path().string(), nullptr);
    QCOMPARE(library.OpenComFiscal(3, 0), 2);
  }

  // An installation: the program in bin/, the library in lib/<multiarch triplet> beside it. A
  // library beside the program comes first.
  void findsTheInstalledLibraryInLibBesideTheProgramsFolder() {
    testsupport::ScratchDir dir;
    std::filesystem::create_directories(dir / "bin");
    const std::string bin = (dir / "bin").string();
    const std::string installed = bin + "/" + gui::kInstalledLibraryFolder;
    std::filesystem::create_directories(installed);
    guitest::ScopedEnv unset(gui::kLibraryVariable, nullptr);
    // Before the installed folder holds the file, the path falls back to the program's own folder;
    // once it does, that path is chosen, and a file placed beside the program later takes
    // precedence again.
    QCOMPARE(gui::LibraryPath(bin), bin + "/libcoblenix32.so.1");
    std::filesystem::create_symlink(STANDIN_LIBRARY,
                                    std::filesystem::path(installed) / gui::kLibraryFile);
    QCOMPARE(gui::LibraryPath(bin), installed + "/libcoblenix32.so.1");
    {
      StandIn standin;
      gui::Coblenix32 library(bin, nullptr);
      QCOMPARE(library.OpenComFiscal(3, 0), 2);
    }
    std::ofstream(dir / "bin" / gui::kLibraryFile) << "beside";
    QCOMPARE(gui::LibraryPath(bin), bin + "/libcoblenix32.so.1");
  }

  // The development package's libcoblenix32.so is not what an installed tool loads: without
  // the SONAME's file the library is not found.
  void looksForTheSonameNotTheDevelopmentLink() {
    testsupport::ScratchDir dir;
    std::filesystem::create_directories(dir / "bin");
    const std::filesystem::path installed = dir / "bin" / gui::kInstalledLibraryFolder;
    std::filesystem::create_directories(installed);
    // Only the development name exists, in both places, so the lookup finds nothing and the first
    // call raises error 53.
    std::filesystem::create_symlink(STANDIN_LIBRARY, dir / "bin" / "libcoblenix32.so");
    std::filesystem::create_symlink(STANDIN_LIBRARY, installed / "libcoblenix32.so");
    guitest::ScopedEnv unset(gui::kLibraryVariable, nullptr);
    gui::Coblenix32 library((dir / "bin").string(), nullptr);
    ExpectRuntimeError([&] { library.SetModoEpson(-1); }, 53, "File not found: coblenix32");
  }

  void neverLoadsFromTheWorkingDirectory() {
    testsupport::ScratchDir dir;
    std::filesystem::create_symlink(STANDIN_LIBRARY, dir / gui::kLibraryFile);
    gui::Coblenix32 beside(kNoExeDir, nullptr);
    ExpectRuntimeError([&] { beside.SetModoEpson(-1); }, 53, "File not found: coblenix32");
    // A bare file name in the variable is not resolved against the working directory either.
    guitest::ScopedEnv relative_name(gui::kLibraryVariable, gui::kLibraryFile);
    gui::Coblenix32 relative(kNoExeDir, nullptr);
    ExpectRuntimeError([&] { relative.SetModoEpson(-1); }, 53, "File not found: coblenix32");
  }

  void aFileThatIsNoLibraryFailsToLoad() {
    testsupport::ScratchDir dir;
    std::ofstream(dir / gui::kLibraryFile) << "not a library";
    gui::Coblenix32 library(dir.path().string(), nullptr);
    // A file that exists but cannot be loaded gives error 48 rather than 53.
    ExpectRuntimeError([&] { library.SetModoEpson(-1); }, 48, "Error in loading DLL");
  }

  void aMissingOperationFailsAtItsFirstCall() {
    StandIn standin(STANDIN_PARTIAL_LIBRARY);
    gui::Coblenix32 library(kNoExeDir, nullptr);
    // The partial library loads and answers OpenComFiscal; its missing entry point raises 453 only
    // when UltimaRespuesta is first called.
    QCOMPARE(library.OpenComFiscal(1, 0), 0);
    QString answer;
    ExpectRuntimeError([&] { library.UltimaRespuesta(0, answer); }, 453,
                       "Can't find DLL entry point UltimaRespuesta in coblenix32");
  }

  void runtimeErrorIsShownAndEndsTheProgram() {
    guitest::RecordingSink sink;
    // The error's number and description become the box text in the format shown below, under the
    // program title, and the ended flag is set.
    gui::FormAction("Prog 1.0", [] { throw gui::RuntimeError(53, "File not found: coblenix32"); });
    QCOMPARE(sink.messages.size(), 1);
    QCOMPARE(sink.messages[0].title, QString("Prog 1.0"));
    QCOMPARE(sink.messages[0].text, QString("Run-time error '53':\n\nFile not found: coblenix32"));
    QVERIFY(sink.messages[0].icon == gui::MessageIcon::kCritical);
    QVERIFY(gui::RuntimeEnded());
  }

  void commandsCrossAsWindows1252() {
    StandIn standin;
    gui::Coblenix32 library(kNoExeDir, nullptr);
    // AnsiChar(0xB0) and the accented letter each cross as one Windows-1252 byte, while the Omega,
    // which that code page lacks, crosses as '?'.
    QString command = gui::AnsiChar(0xB0) + QStringLiteral("\u001cRaz\u00f3n\u001c\u03a9");
    library.MandaPaqueteFiscal(4, command);
    QCOMPARE(standin.LinkCalls().last(), Bytes("MandaPaqueteFiscal 4 \xb0\x1cRaz\xf3n\x1c?"));
  }

  void answersAreReadBackAndCutTo500Characters() {
    StandIn standin;
    gui::Coblenix32 library(kNoExeDir, nullptr);
    // The scripted answer is 1021 bytes with result -8: UltimaRespuesta passes the result through
    // and keeps the first 500 characters, with byte 0xF3 read back as ó.
    standin.ScriptAnswer(QByteArray("0000\x1c" "0028\x1c\xf3") + QByteArray(1010, 'a'), -8);
    QString answer;
    QCOMPARE(library.UltimaRespuesta(0, answer), -8);
    QCOMPARE(answer.size(), 500);
    QCOMPARE(answer.left(11), QStringLiteral("0000\u001c0028\u001c\u00f3"));
  }

  void exchangeSendsStatusThenCommandAndCloses() {
    StandIn standin;
    gui::Coblenix32 library(kNoExeDir, nullptr);
    standin.ScriptAnswer("0000\x1c" "0000");
    gui::ExchangeOutcome outcome = gui::RunExchange(library, 2, "9\u001cZ", true, kNoReport);
    QCOMPARE(outcome.step, gui::ExchangeOutcome::kDone);
    QCOMPARE(outcome.answer, QStringLiteral("0000\u001c0000"));
    // The handler that the open returned, 1 here, carries both sends, the answer read and the
    // close, in that order after Epson mode is set.
    QCOMPARE(standin.LinkCalls(),
             (QList<QByteArray>{"SetModoEpson -1", "OpenComFiscal 2 0", "MandaPaqueteFiscal 1 *",
                                "MandaPaqueteFiscal 1 9\x1cZ", "UltimaRespuesta 1",
                                "CloseComFiscal 1"}));
  }

  void exchangeOutcomes_data() {
    QTest::addColumn<int>("open");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("calls");
    // Call counts: a failed open stops after SetModoEpson and OpenComFiscal, 2; a failed status
    // request adds one send and the close, 4; a failed command adds both sends and the close, 5.
    QTest::newRow("open fails") << -5 << 0 << 0 << int(gui::ExchangeOutcome::kOpenFailed) << 2;
    QTest::newRow("status fails") << 0 << -4 << 0 << int(gui::ExchangeOutcome::kStatusFailed) << 4;
    QTest::newRow("command fails") << 0 << 0 << -1 << int(gui::ExchangeOutcome::kCommandFailed) << 5;
  }
  void exchangeOutcomes() {
    QFETCH(int, open);
    QFETCH(int, status);
    QFETCH(int, command);
    QFETCH(int, step);
    QFETCH(int, calls);
    StandIn standin;
    gui::Coblenix32 library(kNoExeDir, nullptr);
    // An open result of 0 is a valid handler, so the close must name handler 0.
    standin.ScriptOpen(open);
    standin.ScriptSend(status);
    standin.ScriptSend(command);
    QCOMPARE(int(gui::RunExchange(library, 1, "X", true, kNoReport).step), step);
    QList<QByteArray> made = standin.LinkCalls();
    QCOMPARE(made.size(), calls);
    if (open == 0) QCOMPARE(made.last(), Bytes("CloseComFiscal 0"));
  }

  // The library's lines come in code page 850 and are taken in Unicode, once.
  void theLibrarysLinesAreKeptInUnicodeUntilTaken() {
    StandIn standin;
    gui::Coblenix32 library(kNoExeDir, nullptr);
    // Clears any lines left over from earlier, so only the two said at the open are taken.
    gui::TakeLibraryLines();
    standin.SayAtNextCall("No se puede abrir el puerto 1 (/dev/ttyUSB0): Permission denied");
    standin.SayAtNextCall("El usuario tienda no est\xA0 en el grupo dialout");
    QCOMPARE(library.OpenComFiscal(1, 0), 0);
    QCOMPARE(gui::TakeLibraryLines(),
             (QStringList{"No se puede abrir el puerto 1 (/dev/ttyUSB0): Permission denied",
                          QStringLiteral("El usuario tienda no est\u00e1 en el grupo dialout")}));
    // A second take is empty: the lines are handed over once.
    QCOMPARE(gui::TakeLibraryLines(), QStringList());
  }

  // The box that reports an action shows what the library said during it above its own text.
  // An action that needs no box drops its lines, and lines said before an action are not its.
  void theReportsBoxShowsTheActionsLibraryLinesAboveItsText() {
    StandIn standin;
    guitest::RecordingSink sink;
    gui::Coblenix32 library(kNoExeDir, nullptr);
    const gui::ExchangeReport box = [](const gui::ExchangeOutcome& outcome) {
      if (outcome.step != gui::ExchangeOutcome::kDone) gui::ShowMessage("Caja", "Fallo");
    };
    standin.SayAtNextCall("Impresor encontrado a 115200 baudios");
    // This exchange succeeds, so its report shows no box and its line is dropped instead of
    // reaching a later box.
    QCOMPARE(gui::RunExchange(library, 1, "9", false, box).step, gui::ExchangeOutcome::kDone);
    standin.SayAtNextCall("Fuera de toda acci\xA2n");
    // These calls belong to no exchange; the next RunExchange discards their line before it opens
    // the port.
    library.OpenComFiscal(9, 0);
    library.CloseComFiscal(8);
    standin.ScriptOpen(-1);
    standin.SayAtNextCall("No se puede abrir el puerto 2 (/dev/ttyUSB0): no es un puerto serie");
    // Port 2 lies within 1 to 30, so the failed open adds no range line, only the library's own.
    QCOMPARE(gui::RunExchange(library, 2, "9", false, box).step, gui::ExchangeOutcome::kOpenFailed);
    // A box shown after the action has no lines left above it.
    gui::ShowMessage("Otra", "Caja");
    QCOMPARE(guitest::Boxes(sink),
             (QStringList{"Caja|No se puede abrir el puerto 2 (/dev/ttyUSB0): no es un puerto serie\n\nFallo",
                          "Otra|Caja"}));
  }

  // An action started while another waits takes none of the other's lines: they belong to the
  // box of the action that was waiting.
  void anExchangeStartedDuringAWaitTakesNoLinesOfTheOther() {
    StandIn standin;
    guitest::RecordingSink sink;
    gui::Coblenix32 library(kNoExeDir, &gui::ProcessPendingEvents);
    const gui::ExchangeReport box = [](const gui::ExchangeOutcome& outcome) {
      gui::ShowMessage("Caja", QString::number(outcome.step));
    };
    standin.HookAtSend(1);
    standin.ScriptSend(-4);
    standin.SayAtNextCall("El impresor no responde");
    // The timer's exchange runs from the idle hook while the first one is inside its send, so it
    // reports at once with step 0, kOpenFailed, and no lines; the first then fails its status
    // request with step 1 and keeps the line.
    QTimer::singleShot(0, [&] { gui::RunExchange(library, 7, "9", false, box); });
    gui::RunExchange(library, 1, "9", false, box);
    QCOMPARE(guitest::Boxes(sink), (QStringList{"Caja|0", "Caja|El impresor no responde\n\n1"}));
  }

  void anExchangeStartedDuringAWaitFailsAsABusyPort() {
    StandIn standin;
    gui::Coblenix32 library(kNoExeDir, &gui::ProcessPendingEvents);
    standin.HookAtSend(1);
    gui::ExchangeOutcome inner;
    QTimer::singleShot(0, [&] { inner = gui::RunExchange(library, 7, "9", false, kNoReport); });
    QCOMPARE(gui::RunExchange(library, 1, "9", false, kNoReport).step, gui::ExchangeOutcome::kDone);
    QCOMPARE(inner.step, gui::ExchangeOutcome::kOpenFailed);
    // The busy check comes before any library call, so port 7 is never opened.
    QVERIFY(!standin.LinkCalls().contains("OpenComFiscal 7 0"));
  }

 private:
  std::unique_ptr<guitest::ScopedEnv> no_library_variable_;

  // The call must throw; if it returns, QFAIL records the failure and leaves this helper, so the
  // comparisons never run without an error.
  template <typename F>
  void ExpectRuntimeError(F call, int number, const char* description) {
    try {
      call();
      QFAIL("no runtime error");
    } catch (const gui::RuntimeError& error) {
      QCOMPARE(error.number(), number);
      QCOMPARE(error.description(), QString(description));
    }
  }
};

// QTEST_MAIN supplies main and the application object that the timers and the event processing
// rely on.
QTEST_MAIN(CommonTest)
#include "common_test.moc"
