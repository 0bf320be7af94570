// Which documents mirkalo copies: by kind, by number, by Z, and the copy documents it leaves
// out or refuses; with -v, the selection's and the engine's lines in order.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tools/mirkalo/tests/mirkalo_run.h"
#include "tools/mirkalo/tests/sample_documents.h"

namespace {

using mirkalotest::Copies;
using mirkalotest::Outcome;
using mirkalotest::Pick;
using mirkalotest::ReadAll;
using mirkalotest::RecordOf;

struct KindCase {
  const char* name;
  const char* args;
  Copies copies;  // of the roll's golden day
};

// gtest finds this overload by argument-dependent lookup and uses it in failure messages, so a
// failing row is shown by its name instead of its raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class KindTest : public mirkalotest::MirkaloTest, public ::testing::WithParamInterface<KindCase> {};

// The golden day is stored as Z 1 and the run must end with status 0. The printer's copy record
// and the plain file are compared with RecordOf and PlainOf of the same copies, so the two outputs
// have to agree document for document.
TEST_P(KindTest, CopiesTheDocumentsOfTheKind) {
  PutZ(1, mirkalotest::SampleDay());
  Outcome r = Run(std::string("-p 1 -o copias.txt ") + GetParam().args);
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(CopyRecord(), RecordOf(GetParam().copies));
  EXPECT_EQ(ReadAll("copias.txt"), mirkalotest::PlainOf(GetParam().copies));
}

// The rows show which index is which kind: 1 and 4 are invoices, 2 a credit note, 3 a debit note,
// 5 to 7 non-fiscal documents, 8 an X report and 9 a Z report. The last two rows differ: -t z -t f
// keeps the Z reports as well as the invoices, but -t c -t x keeps only the X report.
const KindCase kKinds[] = {
    // Invoices, the cancelled one too; the first letter counts, in either case.
    {"Invoices", "-t Factura", Pick("roll.copies", {1, 4})},
    {"CreditNotes", "-t c", Pick("roll.copies", {2})},
    {"DebitNotes", "-t D", Pick("roll.copies", {3})},
    // The letter o works though the usage text does not list it; the copy document is left out.
    {"NonFiscal", "-t o", Pick("roll.copies", {5, 6, 7})},
    {"XReports", "-t x", Pick("roll.copies", {8})},
    {"XReportsVerbose", "-v -t x", Pick("roll.copies", {8})},
    {"ZReports", "-t z", Pick("roll.copies", {9})},
    // The Z-close flag stays set when another kind follows.
    {"ZThenInvoices", "-t z -t f", Pick("roll.copies", {1, 4, 9})},
    {"ALaterKindReplacesAnEarlierOne", "-t c -t x", Pick("roll.copies", {8})},
};

// Instances are named by the row's name field, so every name must be unique and use only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, KindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& p) { return std::string(p.param.name); });

// The number line of each copy the printer recorded.
std::vector<std::string> NumberLines(const std::string& record) {
  // Collects the number of every printed copy in copy order, so a test can compare the selection
  // without comparing whole documents.
  std::vector<std::string> numbers;
  for (const auto& copy : mirkalotest::ParseCopies(record)) {
    for (const std::string& line : copy) {
      // rfind with position 0 is a prefix test. substr(8) drops the eight bytes of the prefix,
      // leaving for example "ABC1234567 - 00000015".
      if (line.rfind("N\xA3mero: ", 0) == 0) numbers.push_back(line.substr(8));
    }
  }
  return numbers;
}

// Builds a minimal document: one item "PAN" at 1.00 with tax type "E", and a total of 1.00.
// Passing another tipo, such as "NOTA CREDITO", gives a document of another kind that can reuse an
// invoice's number.
tapebuilder::Record SmallInvoice(uint32_t number, const char* tipo = "FACTURA") {
  tapebuilder::Invoice d;
  d.tipo = tipo;
  d.numero = number;
  d.lines = {tapebuilder::Line::Of(mirkalotest::MakeItem("PAN", "1.00", "", "E"))};
  d.total = "1.00";
  return tapebuilder::Compose(d);
}

class NumberTest : public mirkalotest::MirkaloTest {
 protected:
  // The counter is set to 21 before the tape is stored. The tape holds invoices 14, 15, 16, 20 and
  // 21 plus a credit note also numbered 15, so number ranges run into both gaps and duplicate
  // numbers.
  void SetUp() override {
    MirkaloTest::SetUp();
    // Invoices 14 to 21 are in the working memory of the open day, Z 1.
    sim_.Update([](simprinter::PrinterState& s) { s.day.facturas.ultimo = 21; });
    PutZ(1, {SmallInvoice(14), SmallInvoice(15), SmallInvoice(15, "NOTA CREDITO"),
             SmallInvoice(16), SmallInvoice(20), SmallInvoice(21)});
  }
};

// The credit note 15 is not printed, which shows that -n narrows the kind chosen by -t and does
// not replace it.
TEST_F(NumberTest, OneNumber) {
  Outcome r = Run("-p 1 -t f -n 15");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(NumberLines(CopyRecord()), (std::vector<std::string>{"ABC1234567 - 00000015"}));
}

// Both ends are included and the gap is skipped: 15,20 prints 15, 16 and 20, because 17 to 19 are
// not on the tape.
TEST_F(NumberTest, ARangeHoldsBothEnds) {
  Outcome r = Run("-p 1 -t f -n 15,20");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(NumberLines(CopyRecord()),
            (std::vector<std::string>{"ABC1234567 - 00000015", "ABC1234567 - 00000016",
                                      "ABC1234567 - 00000020"}));
}

// The second run adds to the same copy record, so invoice 21 from the first run comes before
// invoice 14. With -n, the -f dates are never looked up: the command counted as 0xA1 never runs.
TEST_F(NumberTest, TheDocumentRangeWinsOverZsAndDates) {
  Outcome r = Run("-p 1 -t f -n 21 -z 5,9");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_NE(r.out.find("Reportando de zeta 1 a zeta 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(NumberLines(CopyRecord()), (std::vector<std::string>{"ABC1234567 - 00000021"}));
  r = Run("-p 1 -t f -n 14 -f 080201,080229");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(sim_.CountExecuted(0xA1), 0);
  EXPECT_EQ(NumberLines(CopyRecord()),
            (std::vector<std::string>{"ABC1234567 - 00000021", "ABC1234567 - 00000014"}));
}

// Status 2 and the printer's fiscal error are expected. The '=' command never runs and nothing is
// printed, so the refusal comes before any copy starts.
TEST_F(NumberTest, AnInvertedRangeIsRefusedByThePrintersRangeQuery) {
  Outcome r = Run("-p 1 -t f -n 7,3");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(),
            "Obteniendo documento: Error de ejecucion en comando (Error fiscal: \nFunction: bool "
            "HostInterface::GetZNumberFromDocument(unsigned int&, unsigned int&, "
            "HostInterface::DocTypes, unsigned int, unsigned int))\n");
  EXPECT_EQ(sim_.CountExecuted('='), 0);
  EXPECT_EQ(CopyRecord(), "");
}

class ZCloseTest : public mirkalotest::MirkaloTest {};

// Z 3 to 7 each hold invoice 100+z followed by a Z report numbered z. With -t z, the -n range is
// read as Z numbers, so 3,5 reports Z 3 to 5 and prints only their three Z reports. No
// document-location queries ('=' or 'g') are needed.
TEST_F(ZCloseTest, TheDocumentRangeIsTheZRange) {
  sim_.Update([](simprinter::PrinterState& s) { s.zs.resize(6); });
  for (unsigned z = 3; z <= 7; ++z) {
    tapebuilder::Report report;
    report.numero = z;
    PutZ(z, {SmallInvoice(100 + z), tapebuilder::Compose(report)});
  }
  Outcome r = Run("-p 1 -t z -n 3,5");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_NE(r.out.find("Reportando de zeta 3 a zeta 5\n"), std::string::npos) << r.out;
  EXPECT_EQ(NumberLines(CopyRecord()),
            (std::vector<std::string>{"ABC1234567 - 00000003", "ABC1234567 - 00000004",
                                      "ABC1234567 - 00000005"}));
  // The printer was not asked where the documents are.
  EXPECT_EQ(sim_.CountExecuted('='), 0);
  EXPECT_EQ(sim_.CountExecuted('g'), 0);
}

// Zs 1 to 4 closed on 5 and 6 January and 5 and 6 February, Z 5 the open day without a tape: an X
// report, a Z report, an X report and a Z report.
class ZRangeTest : public mirkalotest::MirkaloTest {
 protected:
  // Dates are YYMMDD. Each Z holds one report, X and Z in turn, so a range of Zs is checked simply
  // by the order of indices 8 and 9 in the record.
  void SetUp() override {
    MirkaloTest::SetUp();
    sim_.Update([](simprinter::PrinterState& s) { s.zs.resize(4); });
    PutZ(1, {mirkalotest::SampleXReport()}, "080105");
    PutZ(2, {mirkalotest::SampleZReport()}, "080106");
    PutZ(3, {mirkalotest::SampleXReport()}, "080205");
    PutZ(4, {mirkalotest::SampleZReport()}, "080206");
  }
};

// The dates cover Z 2 (a Z report, index 9) and Z 3 (an X report, index 8), printed in Z order.
// The 0xA1 command runs exactly once and nothing is written to standard error.
TEST_F(ZRangeTest, TheDatesAreTheZsThePrinterNames) {
  Outcome r = Run("-p 1 -f 080106,080205 -o copias.txt");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "");
  EXPECT_NE(r.out.find("Reportando de zeta 2 a zeta 3\n"), std::string::npos) << r.out;
  EXPECT_EQ(sim_.CountExecuted(0xA1), 1);
  const Copies copies = Pick("roll.copies", {9, 8});
  EXPECT_EQ(CopyRecord(), RecordOf(copies));
  EXPECT_EQ(ReadAll("copias.txt"), mirkalotest::PlainOf(copies));
}

// The download asks for Zs 2 to 5, the open day's Z the last; the file holds 2 to 4.
TEST_F(ZRangeTest, AZRangeIsNarrowedToTheZsThatExist) {
  // The upper bound 9 is cut to 4, the last Z in the file, so Zs 2 to 4 print their Z, X and Z
  // reports in that order.
  Outcome r = Run("-p 1 -z 2,9");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_NE(r.out.find("Reportando de zeta 2 a zeta 4\n"), std::string::npos) << r.out;
  EXPECT_EQ(CopyRecord(), RecordOf(Pick("roll.copies", {9, 8, 9})));
}

// The widths and the model are the printer's for the whole run: asked once, however many
// documents and Zs are copied.
TEST_F(ZRangeTest, ThePrintWidthsAndTheVersionAreAskedOnce) {
  // Four Zs give four copy documents, yet the 0x68 command still runs only once.
  Outcome r = Run("-p 1 -z 1,4");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(sim_.State().copy_documents.size(), 4u);
  EXPECT_EQ(sim_.CountExecuted(0x68), 1);
  // The link's opening asks for the version once, the copy engine once.
  EXPECT_EQ(sim_.CountExecuted(0x7F), 2);
}

class CopyDocumentTest : public mirkalotest::MirkaloTest {};

// The copy document is reached after the three non-fiscal documents before it have been printed.
// The run then stops with status 10, and the plain file's old text is replaced by those three
// copies instead of being kept.
TEST_F(CopyDocumentTest, ACopyDocumentAskedForEndsTheRun) {
  sim_.Update([](simprinter::PrinterState& s) { s.day.ultimo_dnf = 9; });
  PutZ(1, mirkalotest::SampleDay());
  { std::ofstream("copias.txt") << "old"; }
  Outcome r = Run("-p 1 -t o -n 6,9 -o copias.txt");
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(Err(), "Documento de copia no se copia\n");
  // What came before it is printed, and the plain file holds it.
  const Copies before = Pick("roll.copies", {5, 6, 7});
  EXPECT_EQ(CopyRecord(), RecordOf(before, false, 10));  // the printer numbers on from 9
  EXPECT_EQ(ReadAll("copias.txt"), mirkalotest::PlainOf(before));
}

// With no -t or -n, every Z in the file is copied: Z 1's X report and Z 2's Z report. The copy
// document in Z 1 is skipped without an error, and the status stays 0.
TEST_F(CopyDocumentTest, WithoutOptionsEveryZOfTheFileButCopies) {
  sim_.Update([](simprinter::PrinterState& s) { s.zs.resize(1); });
  PutZ(1, {mirkalotest::SampleXReport(),
           mirkalotest::SampleNonFiscal(tapebuilder::kDocNoFiscalCopia, 9, "15:00", {"COPIA"})});
  PutZ(2, {mirkalotest::SampleZReport()});
  Outcome r = Run("-p 1");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_NE(r.out.find("Reportando de zeta 1 a zeta 2\n"), std::string::npos) << r.out;
  EXPECT_EQ(CopyRecord(), RecordOf(Pick("roll.copies", {8, 9})));
}

// The lines of the selection, the engine and the reader among everything -v prints.
std::vector<std::string> SelectionLines(const std::string& out) {
  // Only lines starting with one of these prefixes are kept, in their original order, so the tests
  // compare the sequence of these lines rather than the whole verbose output. The break keeps a
  // line once even if two prefixes match it.
  static const char* const kPrefixes[] = {
      "Z 1: ",           "La cinta ",         "A abrir zeta ",     "Zetas disponibles ",
      "Reportando ",     "Buscando documentos de ", "Jornada contiene ", "A procesar ",
      "El tipo de ",     "El n\xA3mero de ",  "Se ignora ",        "A imprimir ",
      "Tag ",            "Copia finalizada",
  };
  std::vector<std::string> lines;
  for (const std::string& line : mirkalotest::SplitLines(out)) {
    for (const char* prefix : kPrefixes) {
      if (line.rfind(prefix, 0) == 0) {
        lines.push_back(line);
        break;
      }
    }
  }
  return lines;
}

class VerboseTest : public mirkalotest::MirkaloTest {
 protected:
  // Invoice 16 is set as the last invoice. The tape holds invoice 15 with three nodes (opening,
  // footer and distributor name), invoice 16 with only an opening, a copy document numbered 3, and
  // credit note 2, so one run meets every selection outcome.
  void SetUp() override {
    MirkaloTest::SetUp();
    using tapebuilder::Group;
    using tapebuilder::OpeningRecord;
    using tapebuilder::Ref;
    sim_.Update([](simprinter::PrinterState& s) { s.day.facturas.ultimo = 16; });
    PutZ(1, {Group(tapebuilder::kDocFiscal,
                   {OpeningRecord("FACTURA", "", 15, "", ""), Ref(tapebuilder::kPie, "GRACIAS"),
                    Ref(tapebuilder::kEmisorNombreDistribuidor, "DISTRIBUIDOR")}),
             Group(tapebuilder::kDocFiscal, {OpeningRecord("FACTURA", "", 16, "", "")}),
             Group(tapebuilder::kDocNoFiscalCopia, {OpeningRecord("COPIA", "", 3, "", "")}),
             Group(tapebuilder::kDocFiscal, {OpeningRecord("NOTA CREDITO", "", 2, "", "")})});
  }
};

// Z 1 is opened twice: once to list the available Zs and once to search for documents. Only
// invoice 15 passes both the kind and the number checks. Invoice 16 fails on its number; the copy
// document and the credit note fail on kind. The distributor-name node is reported as not handled,
// but the copy still completes.
TEST_F(VerboseTest, KindAndNumber) {
  Outcome r = Run("-p 1 -v -t f -n 15");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(SelectionLines(r.out),
            (std::vector<std::string>{
                "Z 1: 15495",
                "La cinta es aut\x82ntica",
                "A abrir zeta 1...",
                "Zetas disponibles en archivo: de 1 a 1",
                "Reportando de zeta 1 a zeta 1",
                "Buscando documentos de 15 a 15",
                "A abrir zeta 1...",
                "Jornada contiene 4 documentos",
                "A procesar FACTURA 15",
                "El tipo de documento buscado coincide",
                "El n\xA3mero de documento buscado tambi\x82n coincide",
                "A imprimir documento...",
                "A imprimir documento, 3 nodos",
                "Tag Apertura",
                "Tag Pie",
                "Tag NombreDistribuidor no contemplado",
                "Copia finalizada correctamente",
                "A procesar FACTURA 16",
                "El tipo de documento buscado coincide",
                "El n\xA3mero de documento buscado no coincide",
                "A procesar COPIA 3",
                "El tipo de documento no coincide con el buscado",
                "A procesar NOTA CREDITO 2",
                "El tipo de documento no coincide con el buscado",
            }))
      << r.out;
}

// With no kind or number given, the matching lines are not printed at all. The copy document is
// the only document announced as ignored, and every other document is printed with its own node
// count.
TEST_F(VerboseTest, EveryDocumentButCopies) {
  Outcome r = Run("-p 1 -v");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(SelectionLines(r.out),
            (std::vector<std::string>{
                "Z 1: 15495",
                "La cinta es aut\x82ntica",
                "A abrir zeta 1...",
                "Zetas disponibles en archivo: de 1 a 1",
                "Reportando de zeta 1 a zeta 1",
                "A abrir zeta 1...",
                "Jornada contiene 4 documentos",
                "A procesar FACTURA 15",
                "A imprimir documento...",
                "A imprimir documento, 3 nodos",
                "Tag Apertura",
                "Tag Pie",
                "Tag NombreDistribuidor no contemplado",
                "Copia finalizada correctamente",
                "A procesar FACTURA 16",
                "A imprimir documento...",
                "A imprimir documento, 1 nodos",
                "Tag Apertura",
                "Copia finalizada correctamente",
                "A procesar COPIA 3",
                "Se ignora documento de copia",
                "A procesar NOTA CREDITO 2",
                "A imprimir documento...",
                "A imprimir documento, 1 nodos",
                "Tag Apertura",
                "Copia finalizada correctamente",
            }))
      << r.out;
}

}  // namespace
