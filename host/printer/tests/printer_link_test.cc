/*
 * Exercises the PRINTER host driver end to end against a simulated printer reached through a
 * pseudo-terminal. SetUp starts the simulator and points port variable 1 at its slave path, so
 * every AbrirPuerto(1) reaches it. Each test first shapes the simulator (its state, fixed answers
 * or FaultRule faults), then calls the driver, then checks the commands and frames the simulator
 * recorded, its resulting state, GetLastError and any captured standard error or output. Simulator
 * state must be set before opening, because opening reads the version and configuration. A
 * DrivenClock advanced while the simulator is quiet makes the driver's time-outs pass at once. The
 * parameterised PrinterCheckTest runs the connection check under fault sets, and the death tests
 * check that an unrecognised model ends the process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "host/printer/printer.h"
#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/driven_clock.h"
#include "testing/support/line_rate_texts.h"
#include "testing/support/scoped_env.h"

namespace {

using printertest::Fs;

using simprinter::Fault;
using simprinter::FaultRule;

// PRINTER against the simulated printer on port 1.

class PrinterLinkTest : public ::testing::Test {
 protected:
  // The library's lines on the standard error are compared as code page 850 bytes.
  testsupport::ScopedEnv locale_{"LC_ALL", "C"};
  // StartPty must succeed before its slave path exists to be given to the port variable; on
  // failure the ASSERT stops SetUp with the simulator's error text.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    port_.Point(sim_.SlavePath());
  }
  // Runs after every test, whether or not the test opened the port.
  void TearDown() override { printer_.CerrarPuerto(); }

  // Tests call this only after any simulator state they need is set, since opening reads the
  // version and configuration.
  void Open() { ASSERT_TRUE(printer_.AbrirPuerto(1)) << printer_.GetLastError(); }

  // The last command text the printer received.
  std::string LastCommand() const {
    // An empty list yields "", so a test that sent nothing fails its comparison instead of reading
    // past the end.
    std::vector<std::string> commands = sim_.Commands();
    return commands.empty() ? "" : commands.back();
  }

  // The good frames of command `code` the printer received, resends included.
  int FramesOf(char code) const {
    int n = 0;
    // Empty commands are skipped, so command[0] is read only when a first byte exists.
    for (const std::string& command : sim_.Commands()) n += !command.empty() && command[0] == code;
    return n;
  }

  // Members are destroyed in reverse order, so printer_ goes before sim_, and port_ is destroyed
  // last.
  printertest::PortVariable port_{1};
  simprinter::SimPrinter sim_;
  PRINTER printer_;
};

// The default simulator state is a roll model with seven configuration fields; the number commands
// differ only in their last field, M to set and N to unset.
TEST_F(PrinterLinkTest, OpensAndClassifiesARollPrinter) {
  Open();
  EXPECT_TRUE(printer_.EsRollo());
  EXPECT_EQ(printer_.Version(), "KVR/LX-618QZB v1.00");
  EXPECT_EQ(printer_.GetAnswerFields(PRINTER::CMD_GET_CONFIG), 7u);
  EXPECT_TRUE(printer_.SetEpsonNumbers()) << printer_.GetLastError();
  EXPECT_EQ(LastCommand(), Fs({"d", "3", "M"}));
  EXPECT_TRUE(printer_.UnsetEpsonNumbers()) << printer_.GetLastError();
  EXPECT_EQ(LastCommand(), Fs({"d", "3", "N"}));
}

TEST_F(PrinterLinkTest, ASheetPrinterSendsOneConfigurationFieldMore) {
  // The model group decides how many configuration fields the simulator sends: here 8 against the
  // roll model's 7.
  sim_.Update([](simprinter::PrinterState& s) {
    s.version = "Fiscal KVR/W-5083QZB 2.0";
    s.group = simprinter::ModelGroup::kSheet;
  });
  Open();
  EXPECT_FALSE(printer_.EsRollo());
  EXPECT_EQ(printer_.GetAnswerFields(PRINTER::CMD_GET_CONFIG), 8u);
  EXPECT_TRUE(printer_.SetEpsonNumbers()) << printer_.GetLastError();
}

// The path does not exist, so the failure happens at the very first step of opening and the
// message names that step.
TEST_F(PrinterLinkTest, AFailedOpenNamesItsStep) {
  port_.Point("/nonexistent/tty");
  EXPECT_FALSE(printer_.AbrirPuerto(1));
  EXPECT_EQ(printer_.GetLastError(), "Error abriendo puerto");
}

TEST_F(PrinterLinkTest, UnreadableVersion) {
  // Every version request is answered with the unknown-command bit, so opening gets past the port
  // but cannot read the version.
  sim_.AddFault(FaultRule(Fault::kFiscalBits)
                    .OnCommand(PRINTER::CMD_GET_VERSION)
                    .Times(simprinter::kForever)
                    .Bits(simprinter::kUnknownCommand));
  EXPECT_FALSE(printer_.AbrirPuerto(1));
  // The expected text holds a raw byte from the library's message and is compared byte for byte.
  EXPECT_EQ(printer_.GetLastError(), "Imposible leer versi\xA2n de impresor");
}

// Only a printer that never answers is said to be silent, by the link, with the hint to look for
// its rate; the check adds nothing to it.
TEST_F(PrinterLinkTest, SilentPrinterDoesNotAnswerTheConnectionCheck) {
  // Only the status request '*' is silenced, and for ever, so no try of the check is answered.
  sim_.AddFault(FaultRule(Fault::kSilence).OnCommand('*').Times(simprinter::kForever));
  // The check's time-outs pass at once on a printer that says nothing.
  testsupport::DrivenClock clock([this] { return sim_.Quiet(); });
  ::testing::internal::CaptureStderr();
  // The captured standard error must hold exactly the silent-printer line for port 1 and its slave
  // path, followed by the rate hint, and nothing else.
  EXPECT_FALSE(printer_.AbrirPuerto(1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            testsupport::SilentPrinter(1, sim_.SlavePath()) + testsupport::RateHint(1));
  EXPECT_EQ(printer_.GetLastError(), "El controlador fiscal no responde");
  // Each of the two requests tried three times.
  EXPECT_EQ(FramesOf('*'), 6);
}

// One connection-check scenario: the faults applied, whether opening should succeed, and what
// should be reported if it does not.
struct CheckCase {
  const char* name;
  std::vector<FaultRule> faults;  // on the frames of the status requests
  bool opened;
  const char* error;  // the check's error when it fails
  std::string said;   // on the standard error
};

// Makes gtest print just the case name for a failing parameter instead of dumping the struct's
// bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class PrinterCheckTest : public PrinterLinkTest, public ::testing::WithParamInterface<CheckCase> {
 protected:
  // Being a member of the derived fixture, the clock is built after the base members, so the
  // lambda reads a sim_ that already exists; every parameterised case runs with it.
  testsupport::DrivenClock clock_{[this] { return sim_.Quiet(); }};
};

// The connection check tries each of its two status requests as every command is tried: a NAK, a
// damaged answer (and its damaged resends), an answer that never ends, or none, cost a resend. A
// check that fails for answers that came damaged or refused says so, never that the printer is
// silent nor where to look for its rate.
TEST_P(PrinterCheckTest, TriesAsEveryCommandDoes) {
  // Faults are added before opening because the connection check runs inside AbrirPuerto.
  const CheckCase& c = GetParam();
  for (const FaultRule& fault : c.faults) sim_.AddFault(fault);
  ::testing::internal::CaptureStderr();
  // The open result is kept before the ASSERT, so the standard error is captured and compared even
  // if the result is wrong.
  const bool opened = printer_.AbrirPuerto(1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(opened, c.opened) << printer_.GetLastError();
  EXPECT_EQ(said, c.said);
  if (opened) {
    // Both requests were answered, and the version read after them.
    EXPECT_EQ(sim_.CountExecuted('*'), 2);
    EXPECT_EQ(LastCommand(), std::string(1, '\x7F'));
  } else {
    EXPECT_EQ(printer_.GetLastError(), c.error);
  }
}

// Both helpers build a rule on the status request '*' starting at the given frame; Times widens it
// where a case needs more.
FaultRule Nak(int frame) { return FaultRule(Fault::kNakInsteadOfAnswer).OnCommand('*').From(frame); }
FaultRule Unended(int frame) { return FaultRule(Fault::kMissingEtx).OnCommand('*').From(frame); }

// The literal is split because a hex escape consumes every following hex digit: "\xA4ados" would
// swallow the a and the d.
const char kDamagedText[] = "El controlador fiscal responde con datos da\xA4" "ados";
const char kSilentText[] = "El controlador fiscal no responde";

// Every successful case recovers within the three tries each request gets, even when two faults
// hit one request; the failing cases differ only in which message and which standard error line
// the check leaves, silence alone giving "no responde".
const CheckCase kChecks[] = {
    {"FirstDamagedOnce", {printertest::DamagedStatusAnswer(1)}, true, "", ""},
    {"SecondDamagedOnce", {printertest::DamagedStatusAnswer(2)}, true, "", ""},
    {"BothDamagedOnce", {printertest::DamagedStatusAnswer(1).Times(2)}, true, "", ""},
    {"DamagedAndItsResendDamaged", {printertest::DamagedStatusAnswer(2).Value(1)}, true, "", ""},
    // Three damaged answers end the receiving: the request goes again.
    {"DamagedThriceThenSentAgain", {printertest::DamagedStatusAnswer(2).Value(2)}, true, "", ""},
    {"NakToTheFirstRequest", {Nak(1)}, true, "", ""},
    {"NakToTheSecondRequestTwice", {Nak(2).Times(2)}, true, "", ""},
    {"NakToTheFirstTryOfEach", {Nak(1), Nak(3)}, true, "", ""},
    {"AnAnswerWithoutItsEnd", {Unended(2)}, true, "", ""},
    {"TheSecondRequestLost", {FaultRule(Fault::kSilence).OnCommand('*').From(2)}, true, "", ""},
    {"AlwaysDamaged", {printertest::DamagedStatusAnswers()}, false, kDamagedText,
     testsupport::kDamagedAnswers},
    {"AlwaysRefused", {Nak(1).Times(simprinter::kForever)}, false, kDamagedText,
     testsupport::kDamagedAnswers},
    {"NeverEnded", {Unended(1).Times(simprinter::kForever)}, false, kDamagedText,
     testsupport::kDamagedAnswers},
    // An answer came: the link says nothing, and the check says why it failed.
    {"RefusedAfterAnAnswer", {Nak(2).Times(simprinter::kForever)}, false, kDamagedText,
     testsupport::kDamagedAnswers},
    {"SilentAfterAnAnswer",
     {FaultRule(Fault::kSilence).OnCommand('*').From(2).Times(simprinter::kForever)}, false,
     kSilentText, std::string(kSilentText) + "\n"},
};

// The name generator turns each case into a test name such as
// Answers/PrinterCheckTest.TriesAsEveryCommandDoes/FirstDamagedOnce; gtest needs these names
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, PrinterCheckTest, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase>& p) {
                           return std::string(p.param.name);
                         });

using PrinterLinkDeathTest = PrinterLinkTest;

// The process is expected to end with code 1, so the check runs in a death test.
TEST_F(PrinterLinkDeathTest, UnknownModelEndsTheProcess) {
  // The threadsafe style runs the statement in a freshly started copy of the test binary instead
  // of a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sim_.Update([](simprinter::PrinterState& s) { s.version = "OTRA MARCA 1.0"; });
  // dup2(2, 1) sends the standard output to the standard error, where EXPECT_EXIT looks for the
  // message.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        printer_.AbrirPuerto(1);
      },
      ::testing::ExitedWithCode(1), "Modelo \"OTRA MARCA 1.0\" no reconocido");
}

TEST_F(PrinterLinkDeathTest, AnUnknownModelIsNamedWithItsControlsEscaped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The version carries an escape sequence and a bell byte; the expected message shows them as the
  // text \x1b and \x07.
  sim_.Update([](simprinter::PrinterState& s) { s.version = "OTRA\x1b]0;x\x07 MARCA"; });
  // HasSubstr matches literally, where a regular expression would read the brackets and
  // backslashes as syntax.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        printer_.AbrirPuerto(1);
      },
      ::testing::ExitedWithCode(1),
      ::testing::HasSubstr("Modelo \"OTRA\\x1b]0;x\\x07 MARCA\" no reconocido\n"));
}

// The error answer replaces the range reply, so GetZRange fails with the printer's own text
// appended, and first keeps its starting 9.
TEST_F(PrinterLinkTest, FourFieldErrorAnswerFails) {
  Open();
  sim_.AddFault(
      FaultRule(Fault::kErrorAnswer).OnCommand(PRINTER::CMD_GET_DOC_NUM_Z_RANGE).Text("ERROR 12"));
  unsigned first = 9, last = 9;
  EXPECT_FALSE(printer_.GetZRange(first, last, Constantes::TipoFactura, 5));
  EXPECT_EQ(printer_.GetLastError(), "Error en ejecucion de comando : ERROR 12");
  EXPECT_EQ(first, 9u);
}

// The printer's own text in the error: its control bytes escaped, for the message that shows it.
TEST_F(PrinterLinkTest, AnErrorAnswersControlsAreEscaped) {
  Open();
  sim_.AddFault(FaultRule(Fault::kErrorAnswer)
                    .OnCommand(PRINTER::CMD_GET_DOC_NUM_Z_RANGE)
                    .Text("ERROR\x1b[2J 12\r\n"));
  unsigned first = 9, last = 9;
  EXPECT_FALSE(printer_.GetZRange(first, last, Constantes::TipoFactura, 5));
  // Both the escape and the \r\n come back as backslash text, so the message cannot move a
  // terminal's cursor or end its line.
  EXPECT_EQ(printer_.GetLastError(), "Error en ejecucion de comando : ERROR\\x1b[2J 12\\r\\n");
}

// Each rule is added before its call. 0x0088 adds 0x0008 to 0x0080 and fails with two named
// conditions; 0x0080 alone lets the call succeed yet still leaves "Error fiscal: " with no names
// as the last error.
TEST_F(PrinterLinkTest, StatusBitsOfARealAnswer) {
  Open();
  sim_.AddFault(FaultRule(Fault::kFiscalBits).OnCommand(PRINTER::CMD_GET_INIT_DATA).Bits(0x0088));
  Eprom::INIDATA ini;
  EXPECT_FALSE(printer_.ObtenerDatosInicializacion(ini));
  EXPECT_EQ(printer_.GetLastError(), "Error fiscal: Memoria fiscal llena, Comando desconocido");
  sim_.AddFault(FaultRule(Fault::kPrinterBits).OnCommand(PRINTER::CMD_GET_INIT_DATA).Bits(0x0004));
  EXPECT_FALSE(printer_.ObtenerDatosInicializacion(ini));
  EXPECT_EQ(printer_.GetLastError(), "Error de impresora: Error Mec\xA0nico de Impresora");
  sim_.AddFault(FaultRule(Fault::kFiscalBits).OnCommand(PRINTER::CMD_GET_INIT_DATA).Bits(0x0080));
  EXPECT_TRUE(printer_.ObtenerDatosInicializacion(ini)) << printer_.GetLastError();
  EXPECT_EQ(printer_.GetLastError(), "Error fiscal: ");
}

// One field more than the version answer should have makes the call fail, and the message carries
// the command's constant name.
TEST_F(PrinterLinkTest, WrongFieldCountNamesTheCommand) {
  Open();
  sim_.AddFault(FaultRule(Fault::kExtraField).OnCommand(PRINTER::CMD_GET_VERSION));
  std::string version;
  EXPECT_FALSE(printer_.ObtenerVersion(version));
  EXPECT_EQ(printer_.GetLastError(),
            "Cantidad de campos en respuesta de valor inesperado, comando [CMD_GET_VERSION]");
}

// The owner may close a link that the destructor of a HostInterface closes again; by then the
// same port record may serve another link.
TEST_F(PrinterLinkTest, ASecondCloseLeavesALinkOpenedSinceAlone) {
  // The second close returns true on printer_ but must leave other's link on the same port
  // working, as the version read afterwards proves.
  Open();
  printer_.CerrarPuerto();
  PRINTER other;
  ASSERT_TRUE(other.AbrirPuerto(1)) << other.GetLastError();
  EXPECT_TRUE(printer_.CerrarPuerto());
  std::string version;
  EXPECT_TRUE(other.ObtenerVersion(version)) << other.GetLastError();
  other.CerrarPuerto();
}

TEST_F(PrinterLinkTest, MalformedStatusWordsAreACommunicationsFailure) {
  Open();
  // Three malformed status answers: a single two-character word, a word with a non-digit G, and a
  // second word of three characters; each must read as a communications failure.
  for (const std::string& status : {std::string("00"), Fs({"00G0", "0000"}), Fs({"0000", "000"})}) {
    sim_.AddFault(FaultRule(Fault::kStatusText)
                      .OnCommand(PRINTER::CMD_GET_VERSION)
                      .Times(simprinter::kForever)
                      .Text(status));
    std::string version;
    EXPECT_FALSE(printer_.ObtenerVersion(version)) << status;
    EXPECT_EQ(printer_.GetLastError(), "Error de comunicaciones") << status;
    // The faults repeat for ever, so they are cleared before the next status text is tried.
    sim_.ClearFaults();
  }
}

TEST_F(PrinterLinkTest, AnAnswerWithoutTextIsNotTakenFromThePreviousCommand) {
  Open();
  // With no text in the answer, the driver must fail instead of handing back the previous
  // command's reply, so key keeps its value.
  sim_.AddFault(
      FaultRule(Fault::kNoText).OnCommand(PRINTER::CMD_GET_PUBLIC_KEY).Times(simprinter::kForever));
  std::string key = "unchanged";
  EXPECT_FALSE(printer_.ObtenerClavePublica(key));
  EXPECT_EQ(printer_.GetLastError(), "Error de comunicaciones");
  EXPECT_EQ(key, "unchanged");
}

TEST_F(PrinterLinkTest, FiscalAddressLines) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.address[0] =
        "\xF2"
        "Calle 50";
    s.address[1] = std::string(120, 'x');
  });
  Open();
  char line[100];
  ASSERT_TRUE(printer_.ObtenerDireccionFiscal(1, line, sizeof line)) << printer_.GetLastError();
  EXPECT_STREQ(line, "Calle 50");
  EXPECT_EQ(LastCommand(), Fs({"\x92", "1"}));
  ASSERT_TRUE(printer_.ObtenerDireccionFiscal(2, line, sizeof line));
  // 120 characters into a buffer of 100 leave 99 and the terminator.
  EXPECT_EQ(std::string(line), std::string(99, 'x'));
  ASSERT_TRUE(printer_.ObtenerNombreFantasia(line, sizeof line));
  EXPECT_STREQ(line, "TIENDA DE PRUEBA");
  EXPECT_EQ(LastCommand(), Fs({"\x99", "1"}));
}

// Each document type maps to the digit sent in the second field: invoice 1, debit note 2, credit
// note 3, non-fiscal 4, X report 5, document 19 as 6.
TEST_F(PrinterLinkTest, DocumentRangeRequests) {
  Open();
  struct Case {
    Constantes::TiposDocumento type;
    unsigned number;
    std::string command;
  } cases[] = {
      {Constantes::TipoFactura, 5, Fs({"=", "1", "5"})},
      {Constantes::TipoNotaCredito, 6, Fs({"=", "3", "6"})},
      {Constantes::TipoNotaDebito, 7, Fs({"=", "2", "7"})},
      {Constantes::TipoDocumentoNoFiscal, 8, Fs({"=", "4", "8"})},
      {Constantes::TipoReporteX, 9, Fs({"=", "5", "9"})},
      {Constantes::TipoDocumento19, 10, Fs({"=", "6", "10"})},
      // The number is unsigned on the wire too.
      {Constantes::TipoFactura, 4000000000u, Fs({"=", "1", "4000000000"})},
  };
  for (const Case& c : cases) {
    unsigned first = 9, last = 9;
    EXPECT_TRUE(printer_.GetZRange(first, last, c.type, c.number)) << printer_.GetLastError();
    EXPECT_EQ(LastCommand(), c.command);
    EXPECT_EQ(first, 0u);  // the printer holds no such document
    EXPECT_EQ(last, 0u);
  }
}

// 5 is cast into the enum as a value outside the cases mapped above, so the call fails before
// sending and leaves the last error and first as they were.
TEST_F(PrinterLinkTest, UnknownDocumentTypeSendsNothing) {
  Open();
  size_t sent = sim_.Commands().size();
  std::string before = printer_.GetLastError();
  unsigned first = 9, last = 9;
  EXPECT_FALSE(printer_.GetZRange(first, last, static_cast<Constantes::TiposDocumento>(5), 1));
  EXPECT_EQ(sim_.Commands().size(), sent);
  EXPECT_EQ(printer_.GetLastError(), before);
  EXPECT_EQ(first, 9u);
}

// zs[1] is the second record, so ObtenerZ(2) reads it and the amount 12345 comes back as 123.45.
TEST_F(PrinterLinkTest, ZRecords) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(3);
    s.zs[1].totals.facturas.ultimo = 77;
    s.zs[1].totals.facturas.monto = 12345;
  });
  Open();
  Eprom::ZDATA z;
  ASSERT_TRUE(printer_.ObtenerZ(2, z)) << printer_.GetLastError();
  EXPECT_EQ(LastCommand(), Fs({"<", "2", "Z"}));
  EXPECT_EQ(z.Facturas.Ultimo, 77u);
  EXPECT_DOUBLE_EQ(z.Facturas.Monto, 123.45);
  EXPECT_EQ(z.FechaCierre, 0x05012008u);
  EXPECT_TRUE(printer_.ExisteZ(3));

  Eprom::ZDATA untouched;
  untouched.Facturas.Ultimo = 5;
  // Z 4 lies past the three records, so the call fails and leaves the record untouched.
  EXPECT_FALSE(printer_.ObtenerZ(4, untouched));
  EXPECT_EQ(printer_.GetLastError(), "Zeta no realizada");
  EXPECT_EQ(untouched.Facturas.Ultimo, 5u);
}

// The fixed answer has 46 fields whose first field names Z 3 or Z 0 while Z 2 is asked for; both
// must read as "La Zeta no existe".
TEST_F(PrinterLinkTest, ZRecordOfAnotherZ) {
  sim_.Update([](simprinter::PrinterState& s) { s.zs.resize(3); });
  Open();
  for (const char* z : {"3", "0"}) {
    std::vector<std::string> fields(46, "1");
    fields[0] = z;
    sim_.SetAnswer(PRINTER::CMD_GET_RECORD_Z, fields);
    EXPECT_FALSE(printer_.ExisteZ(2)) << z;
    EXPECT_EQ(printer_.GetLastError(), "La Zeta no existe") << z;
  }
}

// With 40 records the last Z in the status numbers is 40; the capabilities come back in the order
// line, description, amount.
TEST_F(PrinterLinkTest, StatusWorkingMemoryAndCapabilities) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(40);
    s.day.facturas.ultimo = 110;
    s.capabilities = {40, 20, 10};
  });
  Open();
  PRINTER::INFO_STATUS status;
  ASSERT_TRUE(printer_.ObtenerInformacionStatus(status)) << printer_.GetLastError();
  EXPECT_EQ(LastCommand(), Fs({"*", "N"}));
  EXPECT_EQ(status.Numeros[PRINTER::INFO_STATUS::ULTIMA_ZETA], 40u);
  PRINTER::INFO_MEM mem;
  ASSERT_TRUE(printer_.ObtenerMemoriaTrabajo(mem)) << printer_.GetLastError();
  EXPECT_EQ(mem.Facturas.Ultimo, 110u);
  PRINTER::CARACTERISTICAS_IMPRESOR caps;
  ASSERT_TRUE(printer_.ObtenerCaracteristicasImpresor(caps)) << printer_.GetLastError();
  EXPECT_EQ(caps.AnchoLinea, 40u);
  EXPECT_EQ(caps.AnchoDescripcion, 20u);
  EXPECT_EQ(caps.AnchoMonto, 10u);
}

TEST_F(PrinterLinkTest, CopyDocument) {
  Open();
  // A copy line before a copy is opened is refused by the printer for its state, not by the
  // driver.
  EXPECT_FALSE(printer_.ImprimirLineaCopia("sin abrir"));
  EXPECT_EQ(printer_.GetLastError(), "Error fiscal: Comando invalido para el estado actual");
  ASSERT_TRUE(printer_.AbrirCopiaDocumento()) << printer_.GetLastError();
  EXPECT_EQ(LastCommand(), Fs({"H", "C"}));
  // The high byte 0xA5 reaches the printed copy unchanged.
  ASSERT_TRUE(printer_.ImprimirLineaCopia("COPIA \xA5")) << printer_.GetLastError();
  ASSERT_TRUE(printer_.CerrarCopiaDocumento()) << printer_.GetLastError();
  simprinter::PrinterState s = sim_.State();
  ASSERT_EQ(s.copies.size(), 1u);
  EXPECT_EQ(s.copies[0], std::vector<std::string>{"COPIA \xA5"});
}

TEST_F(PrinterLinkTest, ACopyLineCarriesNoLinkByte) {
  Open();
  ASSERT_TRUE(printer_.AbrirCopiaDocumento()) << printer_.GetLastError();
  // The literal is split after each escape because B, C, D, E and F are hex digits that the escape
  // would otherwise consume.
  ASSERT_TRUE(printer_.ImprimirLineaCopia("A\x02" "B\x03" "C\x06" "D\x12" "E\x14" "F\x15" "G\x1B" "H\x1C" "I\n"))
      << printer_.GetLastError();
  // Each control byte in the text is sent as a space, while the final newline is kept.
  EXPECT_EQ(LastCommand(), "I\x1C" "A B C D E F G H I\n");
  ASSERT_TRUE(printer_.CerrarCopiaDocumento()) << printer_.GetLastError();
  EXPECT_EQ(sim_.State().copies.at(0), std::vector<std::string>{"A B C D E F G H I\n"});
  // No frame ended early, so no byte of the text was taken as a frame control.
  EXPECT_EQ(sim_.FramesEndedEarly(), 0);
}

TEST_F(PrinterLinkTest, TheDatesOfARangeCarryNoLinkByte) {
  Open();
  unsigned first = 9, last = 9;
  // Blanked, the dates are no dates: the printer refuses them as a bad field, not as a request
  // of five fields or a cut frame.
  EXPECT_FALSE(printer_.ObtenerRangoZetasAudit("0801\x1C" "1", "0801\x03" "31", first, last));
  // The control bytes in both dates become spaces, so the request keeps its four fields.
  EXPECT_EQ(LastCommand(), Fs({"\xA1", "0801 1", "0801 31", "A"}));
  EXPECT_EQ(printer_.GetLastError(), "Error fiscal: Datos no validos en un campo");
  EXPECT_EQ(sim_.FramesEndedEarly(), 0);
}

// A text of BUFFER_SIZE characters cannot fit in the request, so nothing reaches the printer.
TEST_F(PrinterLinkTest, ARequestTooLongIsRefusedWhole) {
  Open();
  size_t sent = sim_.Commands().size();
  std::string text(PRINTER::BUFFER_SIZE, 'x');
  EXPECT_FALSE(printer_.ImprimirLineaCopia(text.c_str()));
  EXPECT_EQ(sim_.Commands().size(), sent);
}

// The new date and time go out as YYMMDD and HHMMSS: 2009-02-03 04:05:06 becomes 090203 and
// 040506.
TEST_F(PrinterLinkTest, DateAndTime) {
  Open();
  DateTime::Date date;
  DateTime::Time time;
  ASSERT_TRUE(printer_.GetDateTime(date, time)) << printer_.GetLastError();
  EXPECT_EQ(date.GetBinaryRepresentation(), 0x05012008u);
  EXPECT_EQ(time.GetBinaryRepresentation(), 0x00000012u);
  ASSERT_TRUE(printer_.ChangeDateTime(DateTime::Date(2009, 2, 3), DateTime::Time(4, 5, 6)))
      << printer_.GetLastError();
  EXPECT_EQ(LastCommand(), Fs({"X", "090203", "040506"}));
}

TEST_F(PrinterLinkTest, VerboseLines) {
  sim_.Update([](simprinter::PrinterState& s) { s.zs.resize(2); });
  Open();
  testing::internal::CaptureStdout();
  printer_.SetVerbose(true);
  unsigned first = 0, last = 0;
  printer_.ObtenerRangoZetasAudit("080101", "080131", first, last);
  printer_.SetVerbose(false);
  printer_.ShowLine("hidden\n");
  std::string out = testing::internal::GetCapturedStdout();
  // rfind with start 0 returns 0 only when the output begins with this text, so this is a prefix
  // check.
  EXPECT_EQ(out.rfind("Impresor KVR/LX-618QZB v1.00\n"
                      "Busqueda de rango de Fechas en CINTA: FechaIni 080101, FechaFin 080131\n",
                      0),
            0u)
      << out;
  // ShowLine prints nothing once verbose is off.
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_EQ(LastCommand(), Fs({"\xA1", "080101", "080131", "A"}));
}

// The audit search uses the last field A, the EPROM search C; only the audit search prints the Z
// range it found.
TEST_F(PrinterLinkTest, VerboseLinesOfTheInitialisationDataAndTheDateRanges) {
  Open();
  testing::internal::CaptureStdout();
  printer_.SetVerbose(true);
  Eprom::INIDATA ini;
  EXPECT_TRUE(printer_.ObtenerDatosInicializacion(ini)) << printer_.GetLastError();
  unsigned first = 9, last = 9;
  EXPECT_TRUE(printer_.ObtenerRangoZetasAudit("080101", "080131", first, last));
  EXPECT_TRUE(printer_.ObtenerRangoZetasEprom("080101", "080131", first, last));
  EXPECT_EQ(LastCommand(), Fs({"\xA1", "080101", "080131", "C"}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Impresor KVR/LX-618QZB v1.00\n"
            "RZ1: EMPRESA DE PRUEBA S.A.\nRZ2: \nRZ3: \nRUC: 1234567-1-123456\nDV:  12\n"
            "REG: ABC1234567\nN1:  DISTRIBUIDOR S.A.\nN2:  \nN3:  \nRUC: 7654321-1-654321\n"
            "DV:  34\n"
            "Busqueda de rango de Fechas en CINTA: FechaIni 080101, FechaFin 080131\n"
            "Obtuve ZIni 0, ZFin 0\n"
            "Busqueda de rango de Fechas en EPROM: FechaIni 080101, FechaFin 080131\n");
}

TEST_F(PrinterLinkTest, DailyClose) {
  sim_.Update([](simprinter::PrinterState& s) { s.zs.resize(2); });
  Open();
  // The daily close sends 9 with Z and adds one record to the two the simulator held, making Z 3
  // exist.
  ASSERT_TRUE(printer_.Z()) << printer_.GetLastError();
  EXPECT_EQ(LastCommand(), Fs({"9", "Z"}));
  EXPECT_EQ(sim_.State().zs.size(), 3u);
  EXPECT_TRUE(printer_.ExisteZ(3)) << printer_.GetLastError();
}

// The audit and log commands read their fields as the download tools need them.
TEST_F(PrinterLinkTest, AuditAndLogFields) {
  Open();
  sim_.SetAnswer(PRINTER::CMD_GETFIRST_AUDIT, {"D", "12", "<~9jqo^~>"});
  sim_.SetAnswer(PRINTER::CMD_GETNEXT_AUDIT, {"F", "13", "abcdef"});
  sim_.SetAnswer(PRINTER::CMD_GET_AUD_SEQ, {"4000000000"});
  sim_.SetAnswer(PRINTER::CMD_GET_PUBLIC_KEY, {"-----BEGIN RSA PUBLIC KEY-----\n"});
  sim_.SetAnswer(PRINTER::CMD_GETFIRST_LOG, {"log 1\r\n"});
  sim_.SetAnswer(PRINTER::CMD_GETNEXT_LOG, {"log 2\xA5"});
  testing::internal::CaptureStdout();
  printer_.SetVerbose(true);
  char id = 0;
  unsigned z = 0;
  std::string data;
  ASSERT_TRUE(printer_.ObtenerPrimerBloqueAuditoria(5, 12, id, z, data)) << printer_.GetLastError();
  // The Z range goes out as four zero-padded digits: 5 and 12 become 0005 and 0012.
  EXPECT_EQ(LastCommand(), Fs({"\xA2", "0005", "0012"}));
  EXPECT_EQ(id, 'D');
  EXPECT_EQ(z, 12u);
  EXPECT_EQ(data, "<~9jqo^~>");
  ASSERT_TRUE(printer_.ObtenerSiguienteBloqueAuditoria(id, z, data)) << printer_.GetLastError();
  EXPECT_EQ(id, 'F');
  EXPECT_EQ(z, 13u);
  std::string out = testing::internal::GetCapturedStdout();
  // infolen is the block data's length: 9 characters for the first block, 6 for the second.
  EXPECT_NE(out.find("1. Z = 0012, Id 'D', infolen = 9\n2. Z = 0013, Id 'F', infolen = 6\n"),
            std::string::npos)
      << out;
  uint32_t sequence = 0;
  ASSERT_TRUE(printer_.ObtenerSecuenciaAuditoria(sequence));
  // 4000000000 exceeds the signed 32-bit range yet fits the unsigned result.
  EXPECT_EQ(sequence, 4000000000u);
  std::string text;
  ASSERT_TRUE(printer_.ObtenerClavePublica(text));
  EXPECT_EQ(text, "-----BEGIN RSA PUBLIC KEY-----\n");
  ASSERT_TRUE(printer_.ObtenerPrimerBloqueLog(text));
  EXPECT_EQ(text, "log 1\r\n");
  ASSERT_TRUE(printer_.ObtenerSiguienteBloqueLog(text));
  EXPECT_EQ(text, "log 2\xA5");
}

}  // namespace
