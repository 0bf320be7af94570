// belquist run as a program against the simulated printer on a pseudo-terminal. The expected
// files are written here from the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "host/tests/printer_fields.h"
#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/line_rate_texts.h"
#include "testing/support/console_locales.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/terminal_screen.h"
#include "testing/support/xmllint.h"
#include "testing/support/adapter_line.h"

namespace {

using simprinter::Fault;
using simprinter::FaultRule;
using testsupport::Outcome;
using testsupport::ReadAll;

// The program under test, named by the BELQUIST_PROGRAM macro; the expected usage text below holds
// this same path, because the program prints its argv[0].
const std::string kProgram = BELQUIST_PROGRAM;
// The command code that ZRequests counts and that the hang-up faults target; a count of 0 shows a
// run that stopped before it asked for any Z.
constexpr int kGetZ = 0x3C;

Outcome Belquist(const std::string& args) { return testsupport::RunProgram(kProgram, args); }
// The standard error of the last run, which the runs leave in stderr.txt in the working directory.
std::string Err() { return ReadAll("stderr.txt"); }

// The expected usage text: the shared header with version 1.01, then the option line with kProgram
// in it. These are the bytes the program writes; the locale test passes them through Shown before
// it compares.
std::string Usage() {
  return "\nbelquist versi\xA2n : 1.01\n\nUso: " + kProgram +
         " -p puerto [-f AAMMDD,AAMMDD] [-z zetadesde,zetahasta] [-v] [-d c|p] "
         "[-o archivo_xml] [-u]\n"
         "-d: usa coma (c) o punto (p) para separar decimales\n";
}

// The emitter block that the fixture printer gives. Each line ends in CR LF and is indented by a
// tab, and "direccion" is address[0] and address[2] joined by one blank ("CALLE 50" + "PISO 2").
const char kEmitter[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
    "<contribuyente>\r\n"
    "\t<razon_social>EMPRESA DE PRUEBA S.A.</razon_social>\r\n"
    "\t<direccion>CALLE 50 PISO 2</direccion>\r\n"
    "\t<cont_ruc>1234567-1-123456</cont_ruc>\r\n"
    "\t<cont_dv>12</cont_dv>\r\n"
    "\t<numero_registro>ABC1234567</numero_registro>\r\n";
// This starts with CR LF, so a blank line always comes before the closing tag: after the last Z's
// own CR LF, or after the emitter block when no Z is written.
const char kEnd[] = "\r\n</contribuyente>\r\n";

// Z 1: rates 700, 1000, 0 and 0.
std::string Z1(unsigned id, const std::string& registration = "ABC1234567") {
  // The id is the element's place in the file, not the Z number: with Z 2 missing, Z 3 goes out as
  // Z3(2). The amounts are the fixture's hundredths with two decimals: facturas {5, 5, 150025}
  // gives invoice 00000005 and 1500.25, and total_isc 3.75 is 250 + 125 from the two rate-0
  // entries.
  return "\t<zetas id=\"" + std::to_string(id) +
         "\">\r\n"
         "\t\t<fecha>20080105</fecha>\r\n"
         "\t\t<hora>200000</hora>\r\n"
         "\t\t<num_zeta>1</num_zeta>\r\n"
         "\t\t<num_fac_cie>" +
         registration +
         "-00000005</num_fac_cie>\r\n"
         "\t\t<total_exentos>10.00</total_exentos>\r\n"
         "\t\t<total_ventas>1500.25</total_ventas>\r\n"
         "\t\t<total_ndb>2.00</total_ndb>\r\n"
         "\t\t<total_ncr>3.00</total_ncr>\r\n"
         "\t\t<total_7>100.00</total_7>\r\n"
         "\t\t<total_10>50.00</total_10>\r\n"
         "\t\t<total_isc>3.75</total_isc>\r\n"
         "\t</zetas>\r\n";
}

// Z1(1) as -d c writes it: only the amounts take a comma, and the date, time, Z number and
// registration stay as they are.
const char kZ1Comma[] =
    "\t<zetas id=\"1\">\r\n"
    "\t\t<fecha>20080105</fecha>\r\n"
    "\t\t<hora>200000</hora>\r\n"
    "\t\t<num_zeta>1</num_zeta>\r\n"
    "\t\t<num_fac_cie>ABC1234567-00000005</num_fac_cie>\r\n"
    "\t\t<total_exentos>10,00</total_exentos>\r\n"
    "\t\t<total_ventas>1500,25</total_ventas>\r\n"
    "\t\t<total_ndb>2,00</total_ndb>\r\n"
    "\t\t<total_ncr>3,00</total_ncr>\r\n"
    "\t\t<total_7>100,00</total_7>\r\n"
    "\t\t<total_10>50,00</total_10>\r\n"
    "\t\t<total_isc>3,75</total_isc>\r\n"
    "\t</zetas>\r\n";

// Z 3: rate 700 twice (the first counts, the second nowhere), 1500, and 500 for "total_isc".
std::string Z3(unsigned id) {
  // From the fixture: the first rate-700 entry's 100 gives total_7 1.00, and the second's 200
  // shows up nowhere. 300 at rate 1500 gives total_15 3.00, and 50 at rate 500 gives total_isc
  // 0.50. There is no rate-1000 entry, so there is no total_10. facturas {9, 0, 0} gives invoice
  // 00000009 and sales of 0.00.
  return "\t<zetas id=\"" + std::to_string(id) +
         "\">\r\n"
         "\t\t<fecha>20080107</fecha>\r\n"
         "\t\t<hora>193000</hora>\r\n"
         "\t\t<num_zeta>3</num_zeta>\r\n"
         "\t\t<num_fac_cie>ABC1234567-00000009</num_fac_cie>\r\n"
         "\t\t<total_exentos>0.00</total_exentos>\r\n"
         "\t\t<total_ventas>0.00</total_ventas>\r\n"
         "\t\t<total_ndb>0.00</total_ndb>\r\n"
         "\t\t<total_ncr>0.00</total_ncr>\r\n"
         "\t\t<total_7>1.00</total_7>\r\n"
         "\t\t<total_15>3.00</total_15>\r\n"
         "\t\t<total_isc>0.50</total_isc>\r\n"
         "\t</zetas>\r\n";
}

// Each test starts the simulated printer on a pseudo-terminal and points port 1 at it. dir_ is
// declared first, so it is built before the port variable and the simulator and destroyed after
// them.
class BelquistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    // The program finds the printer's device through the variable of port 1; the no-printer test
    // below shows that port 9's variable is FISCAL_COM9.
    port_.Point(sim_.SlavePath());
    sim_.Update([](simprinter::PrinterState& s) {
      s.address[0] = "CALLE 50";
      s.address[2] = "PISO 2";
      s.zs.resize(3);
      // The runs report this back as the last Z done ("Ultima Zeta Realizada 3" in the verbose
      // test), so -z ranges are cut at 3.
      s.status_numbers[4] = 3;
      simprinter::ZRecord& z1 = s.zs[0];
      z1.fecha_cierre = "080105";
      z1.hora_cierre = "200000";
      // The first number becomes the invoice in num_fac_cie, and the third is the sales total in
      // hundredths (1500.25).
      z1.totals.facturas = {5, 5, 150025};
      z1.totals.notas_debito = {1, 1, 200};
      z1.totals.notas_credito = {1, 1, 300};
      z1.totals.ventas_no_gravadas = 1000;
      // Each entry begins with its rate and ends with its amount in hundredths; Z1 above shows
      // where each one lands.
      z1.totals.iva = {{{700, 700, 10000}, {1000, 500, 5000}, {0, 0, 250}, {0, 0, 125}}};
      s.zs[1].answered_not_done = true;  // the middle Z is not in the fiscal memory
      simprinter::ZRecord& z3 = s.zs[2];
      z3.fecha_cierre = "080107";
      z3.hora_cierre = "193000";
      z3.totals.facturas = {9, 0, 0};
      // There are two rate-700 entries, and the expected Z3 counts only the first.
      z3.totals.iva = {{{700, 7, 100}, {700, 14, 200}, {1500, 45, 300}, {500, 3, 50}}};
      const char* dates[] = {"080105", "080106", "080107"};
      // The tapes carry the Zs' dates, which is how -f finds Zs: 080106 to 080131 begins at Z 2,
      // the Z of 080106, and ends at 3.
      for (unsigned z = 1; z <= 3; ++z) s.audit.tapes[z] = {dates[z - 1], "ZETA"};
    });
  }

  // The number of Z reads the printer has executed in the runs so far.
  int ZRequests() const { return sim_.CountExecuted(kGetZ); }

  // An empty complaint means xmllint found the file well formed; the file's text is shown on
  // failure.
  void ExpectWellFormed() {
    EXPECT_EQ(testsupport::XmllintComplaint("out.xml"), "") << ReadAll("out.xml");
  }

  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{1};
  simprinter::SimPrinter sim_;
};

// One successful run: its arguments, the whole out.xml it must leave, and its expected standard
// output.
struct RunCase {
  const char* name;
  const char* args;
  std::string xml;
  const char* writing;  // the range line
};

// Names a failing case by its name alone, instead of dumping its strings.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class BelquistRunTest : public BelquistTest, public ::testing::WithParamInterface<RunCase> {};

// Without -v, the range line is all of the standard output; the file must match byte for byte and
// also parse.
TEST_P(BelquistRunTest, WritesTheZsOfTheFiscalMemory) {
  const RunCase& c = GetParam();
  Outcome r = Belquist(c.args);
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(r.out, c.writing);
  EXPECT_EQ(ReadAll("out.xml"), c.xml);
  ExpectWellFormed();
}

// MissingMiddleZ skips Z 2. CutAtTheLastZ shows 20 cut to the last Z, 3, in the range line.
// NoRange writes 0 to 0 with no zetas element. Dates reads Zs 2 and 3 but holds only Z 3, as id 1.
// OtherFile shows that the last -o wins.
const RunCase kRuns[] = {
    {"MissingMiddleZ", "-p 1 -z 1,3", kEmitter + Z1(1) + Z3(2) + kEnd,
     "Escribiendo de zeta 1 a zeta 3\n"},
    {"CutAtTheLastZ", "-p 1 -z 1,20", kEmitter + Z1(1) + Z3(2) + kEnd,
     "Escribiendo de zeta 1 a zeta 3\n"},
    {"LastZAlone", "-z 3,3 -p 1", kEmitter + Z3(1) + kEnd, "Escribiendo de zeta 3 a zeta 3\n"},
    {"NoRange", "-p 1", kEmitter + std::string(kEnd), "Escribiendo de zeta 0 a zeta 0\n"},
    {"Dates", "-p 1 -f 080106,080131", kEmitter + Z3(1) + kEnd, "Escribiendo de zeta 2 a zeta 3\n"},
    {"Comma", "-p 1 -d c -z 1,1", kEmitter + std::string(kZ1Comma) + kEnd,
     "Escribiendo de zeta 1 a zeta 1\n"},
    {"OtherFile", "-p 1 -z 1,1 -o zetas.xml -o out.xml", kEmitter + Z1(1) + kEnd,
     "Escribiendo de zeta 1 a zeta 1\n"},
};

// Each instance takes its case's name, so a failure reads as, say,
// Runs/BelquistRunTest.WritesTheZsOfTheFiscalMemory/Dates.
INSTANTIATE_TEST_SUITE_P(Runs, BelquistRunTest, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<RunCase>& p) {
                           return std::string(p.param.name);
                         });

// The simulator answers at 115200 baud and FISCAL_BAUD1 tells the program to use that rate; the
// file comes out the same as at the default rate.
TEST_F(BelquistTest, WritesTheZsAtTheRateSet) {
  sim_.Update([](simprinter::PrinterState& s) { s.line_rate = 115200; });
  testsupport::ScopedEnv baud("FISCAL_BAUD1", "115200");
  Outcome r = Belquist("-p 1 -z 1,3");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(r.out, "Escribiendo de zeta 1 a zeta 3\n");
  EXPECT_EQ(ReadAll("out.xml"), kEmitter + Z1(1) + Z3(2) + kEnd);
}

// With -v, the range lines and the initialisation line come before the first Z, then one line per
// Z, found or not, in order.
TEST_F(BelquistTest, VerboseTellsEachZ) {
  Outcome r = Belquist("-p 1 -z 1,3 -v");
  EXPECT_EQ(r.status, 0) << Err();
  const std::string tail =
      "Ultima Zeta Realizada 3\n"
      "Zetas disponibles en memoria: de 1 a 3\n"
      "Escribiendo de zeta 1 a zeta 3\n"
      "Levantando datos de inicializaci\xA2n\n";
  EXPECT_NE(r.out.find(tail), std::string::npos) << r.out;
  const size_t one = r.out.find("Obteniendo Zeta 1\n");
  const size_t two = r.out.find("Zeta 2 no encontrada\n");
  const size_t three = r.out.find("Obteniendo Zeta 3\n");
  // A missing line gives npos, the largest value, which passes an EXPECT_LT when it stands on the
  // right. The chain still catches a missing first or second Z line, but the last one needs its
  // own check below.
  EXPECT_LT(r.out.find(tail), one);
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_NE(three, std::string::npos) << r.out;
}

// On a terminal, over a 9600-baud line: the status line stands for the lines of the Zs read, and
// every other line comes whole, in its place.
TEST_F(BelquistTest, OnATerminalOneStatusLineStandsForTheZsRead) {
  // The relay passes the bytes on at 9600 baud, and the program is pointed at it, so both runs
  // below read over the slower line.
  simprinter::PacedRelay line(sim_.SlavePath(), 9600);
  port_.Point(line.Path());
  // No carriage return appears in a pipe, because the status line is drawn only on a terminal.
  Outcome piped = Belquist("-p 1 -z 1,3 -v");
  EXPECT_EQ(piped.status, 0) << Err();
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
  // On a terminal with -v, the status line replaces the per-Z "Obteniendo Zeta" lines.
  Outcome seen = testsupport::RunOnTerminal(kProgram, "-p 1 -z 1,3 -v", 100);
  EXPECT_EQ(seen.status, 0) << seen.out;
  EXPECT_EQ(seen.out.find("Obteniendo Zeta"), std::string::npos) << seen.out;
  const std::vector<std::string> texts = testsupport::StatusTexts(seen.out);
  ASSERT_GE(texts.size(), 2u) << seen.out;
  // Before any Z has been timed, the status shows "calculando". Every text between the first and
  // the last must give a Z, its place (equal to its number, since the range is 1 to 3, hence the
  // \1), and the time left.
  EXPECT_EQ(texts.front(), "Z 1 (1 de 3)  calculando");
  const std::regex reading(R"(Z ([1-3]) \(\1 de 3\)  quedan [0-9]+:[0-9]{2})");
  for (size_t i = 1; i + 1 < texts.size(); ++i) {
    EXPECT_TRUE(std::regex_match(texts[i], reading)) << texts[i];
  }
  // Two Zs of the three are in the fiscal memory.
  EXPECT_TRUE(std::regex_match(texts.back(), std::regex(R"(2 zetas en [0-9]+:[0-9]{2})")))
      << texts.back();
  // The screen must equal the piped lines without the per-Z ones, plus the final status text;
  // "Zeta 2 no encontrada" stays a whole line in its place.
  std::vector<std::string> expected;
  for (const std::string& l : testsupport::ScreenLines(piped.out)) {
    if (l.rfind("Obteniendo Zeta ", 0) != 0) expected.push_back(l);
  }
  expected.push_back(texts.back());
  EXPECT_EQ(testsupport::ScreenLines(seen.out), expected);
  EXPECT_NE(std::find(expected.begin(), expected.end(), "Zeta 2 no encontrada"), expected.end());

  // Without -v, only the range line and the final status text remain on the screen.
  Outcome quiet = testsupport::RunOnTerminal(kProgram, "-p 1 -z 1,3", 100);
  EXPECT_EQ(quiet.status, 0) << quiet.out;
  EXPECT_EQ(testsupport::ScreenLines(quiet.out),
            (std::vector<std::string>{"Escribiendo de zeta 1 a zeta 3",
                                      testsupport::StatusTexts(quiet.out).back()}));
}

// Z 5 begins after the last Z, 3: the run exits 9 before it opens the output or asks for any Z.
TEST_F(BelquistTest, ARangeAfterTheLastZIsNoZ) {
  Outcome r = Belquist("-p 1 -z 5,20");
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(Err(), "No hay Zetas en el rango\n");
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
  EXPECT_EQ(ZRequests(), 0);
}

TEST_F(BelquistTest, AnEndlessDateRangeStopsAtTheLastPossibleZ) {
  // Replaces the fields of the 0xA1 answer (whose failure ThePrinterStepsThatFail reports as
  // "Obteniendo rango de zetas") with 1 and 4294967295.
  sim_.AddFault(FaultRule(Fault::kReplaceFields)
                    .OnCommand(0xA1)
                    .Text("1\x1C"
                          "4294967295"));
  // With dates, main makes no last-Z check, so the range line shows the whole range. The reading
  // still ends after 1900 Z requests, the last of them naming 1900, and the file holds only Zs 1
  // and 3.
  Outcome r = Belquist("-p 1 -f 080101,080131");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(r.out, "Escribiendo de zeta 1 a zeta 4294967295\n");
  EXPECT_EQ(ZRequests(), 1900);
  EXPECT_NE(sim_.Commands().back().find("1900"), std::string::npos) << sim_.Commands().back();
  EXPECT_EQ(ReadAll("out.xml"), kEmitter + Z1(1) + Z3(2) + kEnd);
}

TEST_F(BelquistTest, ALineCutInTheMiddleLeavesNoFile) {
  // The line is hung up from the third Z request on, after the file has been begun.
  sim_.AddFault(FaultRule(Fault::kHangUp).OnCommand(kGetZ).From(3));
  Outcome r = Belquist("-p 1 -z 1,3");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err().rfind("Escribiendo zetas: ", 0), 0u) << Err();
  // The output is written beside out.xml and takes that name only when whole, so this failed run
  // leaves no out.xml.
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

TEST_F(BelquistTest, InitialisationDataThatCannotBeReadLeavesNoFile) {
  // The first request is the connection's own training-mode question.
  sim_.AddFault(FaultRule(Fault::kErrorAnswer).OnCommand(0x73).From(2));
  // The initialisation data is read during the Z writing, so its failure carries the "Escribiendo
  // zetas" context.
  Outcome r = Belquist("-p 1 -z 1,1");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err().rfind("Escribiendo zetas: ", 0), 0u) << Err();
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

TEST_F(BelquistTest, ThePrinterStepsThatFail) {
  // The 0xA1 request fails, so the date run ends with exit 2 and "Obteniendo rango de zetas".
  sim_.AddFault(FaultRule(Fault::kErrorAnswer).OnCommand(0xA1));
  Outcome dates = Belquist("-p 1 -f 080101,080131");
  EXPECT_EQ(dates.status, 2);
  EXPECT_EQ(Err().rfind("Obteniendo rango de zetas: ", 0), 0u) << Err();
  // The status request fails from the first one on, forever. This run takes a Z range and never
  // asks 0xA1, so the fault left over from the first run cannot be what stops it.
  sim_.AddFault(FaultRule(Fault::kErrorAnswer).OnCommand(0x2A).From(1).Times(simprinter::kForever));
  Outcome status = Belquist("-p 1 -z 1,2");
  EXPECT_EQ(status.status, 2);
  EXPECT_EQ(Err().rfind("Obteniendo status de printer: ", 0), 0u) << Err();
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

// The printer's texts come in code page 850: the name and the address go out in 1252 (E with
// acute 0x90 as 0xC9, N with tilde 0xA5 as 0xD1, A with acute 0xB5 as 0xC1); the RUC, the check
// digits and the registration are written as the printer stores them.
TEST_F(BelquistTest, TheNameAndTheAddressAreConvertedToAnsi) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.rz1 = "JOS\x90 MU\xA5OZ";
    s.address[0] = "PANAM\xB5";
    // The text is split as "\xA5" "A" because \xA5A would be read as a single hex escape; "\xD1"
    // "A" below is split for the same reason.
    s.address[2] = "ESPA\xA5" "A";
    s.ruc = "8-\xA5-1";
    s.reg = "R\xA5G";
  });
  Outcome r = Belquist("-p 1 -z 1,1");
  EXPECT_EQ(r.status, 0) << Err();
  // The two address lines are converted and joined with one blank; the registration keeps its
  // unconverted byte in num_fac_cie too.
  EXPECT_EQ(ReadAll("out.xml"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
            "<contribuyente>\r\n"
            "\t<razon_social>JOS\xC9 MU\xD1OZ</razon_social>\r\n"
            "\t<direccion>PANAM\xC1 ESPA\xD1" "A</direccion>\r\n"
            "\t<cont_ruc>8-\xA5-1</cont_ruc>\r\n"
            "\t<cont_dv>12</cont_dv>\r\n"
            "\t<numero_registro>R\xA5G</numero_registro>\r\n" +
                Z1(1, "R\xA5G") + kEnd);
  ExpectWellFormed();
}

class BelquistLocaleTest : public BelquistTest,
                           public ::testing::WithParamInterface<testsupport::ConsoleLocale> {};

// The usage text and the progress lines in the locale's charset, the XML in its own: the
// printer's name in 1252 whatever the locale.
TEST_P(BelquistLocaleTest, TextsFollowTheLocaleAndTheXmlKeepsItsBytes) {
  const testsupport::ConsoleLocale& locale = GetParam();
  sim_.Update([](simprinter::PrinterState& s) { s.rz1 = "JOS\x90 MU\xA5OZ"; });
  // The runs below are made under this locale.
  testsupport::InLocale in(locale);
  Outcome usage = Belquist("-u");
  EXPECT_EQ(usage.status, 1);
  // The usage text must come out as Shown renders the program's bytes in this locale.
  EXPECT_EQ(Err(), testsupport::Shown(Usage(), locale));
  Outcome r = Belquist("-p 1 -z 1,1 -v");
  EXPECT_EQ(r.status, 0) << Err();
  // The progress lines follow the locale too, while the file below keeps the same bytes under
  // every locale.
  EXPECT_NE(r.out.find(testsupport::Shown("Escribiendo de zeta 1 a zeta 1\n"
                                          "Levantando datos de inicializaci\xA2n\n",
                                          locale)),
            std::string::npos)
      << r.out;
  // The name is converted exactly as in the ANSI test; the rest of the file is as the fixture
  // gives it.
  EXPECT_EQ(ReadAll("out.xml"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
            "<contribuyente>\r\n"
            "\t<razon_social>JOS\xC9 MU\xD1OZ</razon_social>\r\n"
            "\t<direccion>CALLE 50 PISO 2</direccion>\r\n"
            "\t<cont_ruc>1234567-1-123456</cont_ruc>\r\n"
            "\t<cont_dv>12</cont_dv>\r\n"
            "\t<numero_registro>ABC1234567</numero_registro>\r\n" +
                Z1(1) + kEnd);
}

INSTANTIATE_TEST_SUITE_P(Locales, BelquistLocaleTest, ::testing::ValuesIn(testsupport::kConsoleLocales),
                         testsupport::ConsoleLocaleName);

// The name lines set on the printer, and the razon_social they must give.
struct NameCase {
  const char* name;
  const char* rz1;
  const char* rz2;
  const char* rz3;
  const char* razon_social;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class BelquistNameTest : public BelquistTest, public ::testing::WithParamInterface<NameCase> {};

// The three name lines joined with single blanks; an empty line adds no blank.
TEST_P(BelquistNameTest, JoinsTheNameLines) {
  const NameCase& c = GetParam();
  sim_.Update([&c](simprinter::PrinterState& s) {
    s.rz1 = c.rz1;
    s.rz2 = c.rz2;
    s.rz3 = c.rz3;
  });
  Outcome r = Belquist("-p 1 -z 1,1");
  EXPECT_EQ(r.status, 0) << Err();
  const std::string file = ReadAll("out.xml");
  const std::string line = std::string("\t<razon_social>") + c.razon_social + "</razon_social>\r\n";
  // Compares only the razon_social line, found by its opening tag, with the expected one.
  EXPECT_EQ(file.substr(file.find("\t<razon_social>"), line.size()), line) << file;
}

// MiddleEmpty and FirstEmpty show no doubled or leading blank. OnlyTheLast and OnlyTheFirst show
// no stray blank at either end. Converted shows each line converted before they are joined.
const NameCase kNames[] = {
    {"AllThree", "EMPRESA", "DE PRUEBA", "S.A.", "EMPRESA DE PRUEBA S.A."},
    {"MiddleEmpty", "EMPRESA", "", "S.A.", "EMPRESA S.A."},
    {"FirstEmpty", "", "DE PRUEBA", "S.A.", "DE PRUEBA S.A."},
    {"OnlyTheLast", "", "", "S.A.", "S.A."},
    {"OnlyTheFirst", "EMPRESA", "", "", "EMPRESA"},
    {"Converted", "CAF\x90", "MU\xA5OZ", "", "CAF\xC9 MU\xD1OZ"},
};

INSTANTIATE_TEST_SUITE_P(Names, BelquistNameTest, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase>& p) {
                           return std::string(p.param.name);
                         });

// The printer's other answer for a Z it does not hold: the record of another Z, or of Z 0.
TEST_F(BelquistTest, AZThatDoesNotExistIsSkipped) {
  // Z 2 now answers with the record of Z 0, then of Z 7, instead of saying it is not done. Each
  // answer is skipped like a missing Z, and Z 3 keeps id 2.
  for (int64_t answered : {0, 7}) {
    sim_.Update([answered](simprinter::PrinterState& s) {
      s.zs[1].answered_not_done = false;
      s.zs[1].answered_number = answered;
    });
    Outcome r = Belquist("-p 1 -z 1,3 -v");
    EXPECT_EQ(r.status, 0) << Err();
    EXPECT_EQ(Err(), "");
    EXPECT_NE(r.out.find("Zeta 2 no encontrada\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadAll("out.xml"), kEmitter + Z1(1) + Z3(2) + kEnd);
  }
}

TEST_F(BelquistTest, ControlBytesOfTheInitialisationDataMakeWellFormedXml) {
  sim_.Update([](simprinter::PrinterState& s) {
    // Control bytes and markup characters go into the name, registration, RUC and address. Only
    // well-formedness and the escaping of "<B>&" are checked.
    s.rz1 = "A\x01<B>&\x1F";
    s.rz2 = "\"C\"\x7F";
    s.reg = "R\x07G";
    s.ruc = "'1'\x0B";
    s.address[0] = "CALLE\x0B\xA5";
  });
  Outcome r = Belquist("-p 1 -z 1,1");
  EXPECT_EQ(r.status, 0) << Err();
  ExpectWellFormed();
  EXPECT_NE(ReadAll("out.xml").find("&lt;B&gt;&amp;"), std::string::npos) << ReadAll("out.xml");
}

// A full disk: no file may grow past 512 bytes, and the three Zs take more.
TEST_F(BelquistTest, AFullDiskIsAnError) {
  // The run gets a 512-byte file-size limit that the three Zs outgrow, so the write fails: exit 2,
  // and a message naming the output.
  Outcome r = testsupport::RunProgramWithFileLimit(kProgram, "-p 1 -z 1,3 -o zetas.xml", 512);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), "Error escribiendo zetas.xml\n");
}

TEST_F(BelquistTest, AnOutputThatCannotBeOpened) {
  // The directory does not exist, so opening fails with ENOENT's text and exit 2, and no Z is
  // asked for.
  Outcome r = Belquist("-p 1 -z 1,3 -o missing/out.xml");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), std::string("Error abriendo missing/out.xml: ") + std::strerror(ENOENT) + "\n");
  EXPECT_EQ(ZRequests(), 0);
}

// The link cannot tell a silent printer from one at another rate, and says what to try.
TEST_F(BelquistTest, ASilentPrinterIsAUsageError) {
  // A printer that never answers: the run shows the silent-printer text and a rate hint, then the
  // communication error and the usage text, and exits 1.
  sim_.AddFault(FaultRule(Fault::kSilence).Times(simprinter::kForever));
  Outcome r = Belquist("-p 1 -z 1,3");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Err(), testsupport::SilentPrinter(1, sim_.SlavePath()) + testsupport::RateHint(1) +
                       "Error de comunicaciones\n" +
                       Usage());
}

// --- Refused command lines (no printer needed) ------------------------------------------------

struct RefusedCase {
  const char* name;
  const char* args;
  int status;
  // err holds the message alone; for status 1 the test appends the usage text.
  std::string err;  // the message, then the usage text for status 1
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// There is no fixture, since these runs need no printer; each test makes its own scratch
// directory.
class BelquistRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(BelquistRefusedTest, RefusesWithItsMessage) {
  testsupport::ScratchDir dir;
  const RefusedCase& c = GetParam();
  Outcome r = Belquist(c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(Err(), c.status == 1 ? c.err + Usage() : c.err);
  // A refused run writes nothing to standard output and leaves no out.xml.
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

// The missing port is checked only after all options are read, so a good date range without -p
// still ends with the port message. A bad date exits 3, a Z of 0 exits 9, and a reversed or
// comma-less range exits 1.
const RefusedCase kRefused[] = {
    {"NoPort", "", 1, "No se ha especificado un puerto de comunicaciones\n"},
    {"DatesWithoutPort", "-f 080105,080131", 1,
     "No se ha especificado un puerto de comunicaciones\n"},
    {"Help", "-u", 1, ""},
    {"UnknownOption", "-t f", 1, ""},
    {"MissingValue", "-o", 1, ""},
    {"PortZero", "-p 0", 1, "Puerto inv\xA0lido\n"},
    {"DatesWithoutComma", "-f 080105", 1, "Error en formato de rango de fechas\n"},
    {"DatesReversed", "-f 080131,080105", 1, "Rango de fechas inv\xA0lido\n"},
    {"BadFromDate", "-f 080132,080131", 3,
     "Fecha desde '080132' inv\xA0lida (debe ser en formato AAMMDD)\n"},
    {"BadToDate", "-f 080105,081340", 3,
     "Fecha hasta '081340' inv\xA0lida (debe ser en formato AAMMDD)\n"},
    {"ZsWithoutComma", "-z 5", 1, "Error en formato de rango de zetas\n"},
    {"FromZZero", "-z 0,7", 9, "Z desde '0' inv\xA0lida\n"},
    {"ToZZero", "-z 7,0", 9, "Z hasta '0' inv\xA0lida\n"},
    {"ZsReversed", "-z 7,3", 1, "Rango de zetas inv\xA0lido\n"},
};

INSTANTIATE_TEST_SUITE_P(Refused, BelquistRefusedTest, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(BelquistTest, DatesTogetherWithZsAreRefused) {
  // A date range together with a Z range is refused with the usage text and exit 1.
  Outcome r = Belquist("-p 1 -f 080105,080131 -z 1,3");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Err(),
            "Si se especifica un rango de fechas, no se debe especificar un rango de "
            "zetas\n" +
                Usage());
}

TEST(BelquistNoPrinterTest, APortWithoutAPrinterIsAUsageError) {
  testsupport::ScratchDir dir;
  printertest::PortVariable port(9);
  port.Point("/nonexistent/tty");
  Outcome r = Belquist("-p 9");
  EXPECT_EQ(r.status, 1);
  // The message names port 9, its path and FISCAL_COM9; Err() goes through MarkAdapterLine, and
  // kAdapterMark stands before the communication error.
  EXPECT_EQ(testsupport::MarkAdapterLine(Err()),
            "No se puede abrir el puerto 9 (/nonexistent/tty, de FISCAL_COM9): No such file or directory\n" +
                testsupport::kAdapterMark + "Error de comunicaciones\n" + Usage());
}

TEST(BelquistNoPrinterTest, ALineRateThatIsNoRateIsAUsageError) {
  testsupport::ScratchDir dir;
  // Only port 9's rate variable is set, and it holds a word: the run shows the rate refusal, the
  // communication error and the usage text, and exits 1.
  testsupport::ScopedEnv baud("FISCAL_BAUD9", "fast");
  Outcome r = Belquist("-p 9");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Err(), testsupport::RateRefusal(9, "fast") + "Error de comunicaciones\n" + Usage());
}

}  // namespace
