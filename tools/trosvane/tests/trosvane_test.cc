// trosvane run as a program on audit files from the tape builder: what it converts and how it
// says so, the command lines it refuses, and its texts in the locale's charset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "testing/support/console_locales.h"
#include "testing/support/run_program.h"
#include "testing/tapebuilder/journal.h"
#include "testing/tapebuilder/tape_builder.h"
#include "tools/trosvane/tests/trosvane_run.h"

namespace {

using namespace trosvanetest;

TEST_F(TrosvaneFileTest, NoOptionsConvertsEveryDocumentButCopies) {
  // With no options the program converts every Z in audit.dat into out.xml in the DGI kind.
  Outcome r = Run("");
  EXPECT_EQ(r.status, 0) << Err();
  // The range line comes after the copy lines and the verdict.
  EXPECT_EQ(r.out, ReadLines(SampleZs()) + "Convirtiendo de zeta 5 a zeta 7\n");
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
  ExpectWellFormed();
  // The working copy's opening wrote four lines to the operation log, each Z opened one more.
  const std::string log = ReadAll("log1.log");
  std::vector<std::string> lines;
  // Splits the log on CR LF; a tail without CR LF is not counted, so every line the program writes
  // must end in CR LF to be seen.
  for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(log.substr(at, end - at));
  }
  // Seven lines: four from opening the working copy and one for each of the three Zs.
  ASSERT_EQ(lines.size(), 7u) << log;
  for (size_t i = 4; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(": ResetStringTable"), std::string::npos) << lines[i];
  }
}

// One selection run: args go to the program as typed, xml is the whole expected out.xml,
// converting is looked for anywhere in stdout, and err is the exact standard error, empty unless a
// case says otherwise.
struct FileCase {
  const char* name;
  const char* args;
  std::string xml;
  const char* converting;  // the range line
  const char* err = "";
};

// Lets gtest show a failing case by its name rather than dumping its fields.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneSelectionTest : public TrosvaneFileTest,
                              public ::testing::WithParamInterface<FileCase> {};

TEST_P(TrosvaneSelectionTest, WritesTheSelectedDocuments) {
  const FileCase& c = GetParam();
  Outcome r = Run(c.args);
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), c.err);
  EXPECT_NE(r.out.find(c.converting), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll("out.xml"), c.xml);
  ExpectWellFormed();
}

// Value letters are taken by their first character in either case (-t Credito, -t X, -x DGI, -d
// C), an unknown -x letter leaves the DGI kind, and a later -t or -d replaces an earlier one.
// Without Z 5's invoice no emitter is written and numbers carry an empty registration. Zs asked
// for but absent go to stderr with status 0. Reversed -n numbers are accepted and match nothing.
const FileCase kSelections[] = {
    {"MakerKindOfOneZ", "-x t -z 5,5", Maker(MakerZ5()), "Convirtiendo de zeta 5 a zeta 5\n"},
    {"OtherXmlLetterChangesNothing", "-x X", AllDgi(), "de zeta 5 a zeta 7\n"},
    {"ExplicitDgiKind", "-x DGI -k key.asc -i audit.dat -o out.xml", AllDgi(),
     "de zeta 5 a zeta 7\n"},
    {"ZRange", "-z 6,9", Dgi(Invoice2(1, "") + DebitNote1(2, "") + Invoice3(3, "")),
     "Convirtiendo de zeta 6 a zeta 7\n", "Zetas sin cinta en el rango: 8, 9\n"},
    {"Invoices", "-t f", Dgi(kEmitter + Invoice1(1) + Invoice2(2) + Invoice3(3)),
     "de zeta 5 a zeta 7\n"},
    {"CreditNotes", "-t Credito", Dgi(CreditNote1(1, "")), "de zeta 5 a zeta 7\n"},
    {"DebitNotes", "-t d", Dgi(DebitNote1(1, "")), "de zeta 5 a zeta 7\n"},
    // X closes and non-fiscal documents alike; an X close has no type the office takes.
    {"XCloses", "-t x", Dgi(NonFiscal1(1, "")), "de zeta 5 a zeta 7\n"},
    {"NonFiscal", "-t o", Dgi(NonFiscal1(1, "")), "de zeta 5 a zeta 7\n"},
    {"XClosesMaker", "-t X -x t -z 6,6",
     Maker(Begin(1, "CierreX") + Opening(2, "CIERRE X", "1", "06/01/2008", "15:00") +
           End(1, "CierreX")),
     "de zeta 6 a zeta 6\n"},
    {"ZClosesMaker", "-t z -x t -z 6,7",
     Maker(Begin(1, "CierreZ") + Opening(2, "CIERRE Z", "6", "06/01/2008", "20:00") +
           End(1, "CierreZ") + Begin(1, "CierreZ") +
           Opening(2, "CIERRE Z", "7", "05/02/2008", "20:00") + End(1, "CierreZ")),
     "de zeta 6 a zeta 7\n"},
    {"ZClosesAndInvoices", "-t z -t f -z 7,7", Dgi(Invoice3(1, "")), "de zeta 7 a zeta 7\n"},
    {"InvoiceNumber", "-t f -n 2", Dgi(Invoice2(1, "")), "de zeta 5 a zeta 7\n"},
    {"InvoiceNumbers", "-n 1,3 -t f", Dgi(kEmitter + Invoice1(1) + Invoice2(2) + Invoice3(3)),
     "de zeta 5 a zeta 7\n"},
    {"NoInvoiceOfThatNumber", "-t f -n 9", Dgi(""), "de zeta 5 a zeta 7\n"},
    {"ReversedNumbersMatchNothing", "-t f -n 3,1", Dgi(""), "de zeta 5 a zeta 7\n"},
    {"CreditNoteNumber", "-t c -n 1", Dgi(CreditNote1(1, "")), "de zeta 5 a zeta 7\n"},
    {"DebitNoteNumber", "-t d -n 1", Dgi(DebitNote1(1, "")), "de zeta 5 a zeta 7\n"},
    {"NonFiscalNumber", "-t o -n 1", Dgi(NonFiscal1(1, "")), "de zeta 5 a zeta 7\n"},
    {"XCloseNumber", "-t x -n 1 -x t",
     Maker(Begin(1, "DocNoFiscalUsuario") +
           Opening(2, "DOC NO FISCAL", "1", "05/01/2008", "12:00") +
           Leaf(2, "TextoNoFiscal", "HOLA") + End(1, "DocNoFiscalUsuario") + Begin(1, "CierreX") +
           Opening(2, "CIERRE X", "1", "06/01/2008", "15:00") + End(1, "CierreX")),
     "de zeta 5 a zeta 7\n"},
    // With the Z-close kind the numbers are Z numbers.
    {"ZCloseNumbers", "-t z -n 6,7 -x t",
     Maker(Begin(1, "CierreZ") + Opening(2, "CIERRE Z", "6", "06/01/2008", "20:00") +
           End(1, "CierreZ") + Begin(1, "CierreZ") +
           Opening(2, "CIERRE Z", "7", "05/02/2008", "20:00") + End(1, "CierreZ")),
     "Convirtiendo de zeta 6 a zeta 7\n"},
    // Without a printer the dates filter the Zs of the file by their Z close.
    {"DatesOffline", "-f 080101,080131",
     Dgi(kEmitter + Invoice1(1) + CreditNote1(2) + NonFiscal1(3) + Invoice2(4) + DebitNote1(5)),
     "Convirtiendo de zeta 5 a zeta 7\n"},
    {"DatesOfflineFebruary", "-f 080201,080229", Dgi(Invoice3(1, "")),
     "Convirtiendo de zeta 5 a zeta 7\n"},
    {"NoKeyFile", "-k \"\"", AllDgi(), "de zeta 5 a zeta 7\n"},
    {"Comma", "-d c -z 7,7",
     Dgi(Open(1) +
         "\t\t<fecha>20080205</fecha>\r\n"
         "\t\t<hora>100000</hora>\r\n"
         "\t\t<tipo_docu>1</tipo_docu>\r\n"
         "\t\t<num_docu>-00000003</num_docu>\r\n"
         "\t\t<aplicado_a></aplicado_a>\r\n"
         "\t\t<RUC_comp></RUC_comp>\r\n"
         "\t\t<nombre_comp></nombre_comp>\r\n"
         "\t\t<desc_global>2,00</desc_global>\r\n"
         "\t\t<descrip_ventas id=\"1\">\r\n"
         "\t\t\t<descrip_prod>Vino</descrip_prod>\r\n"
         "\t\t\t<cant_prod>1,000</cant_prod>\r\n"
         "\t\t\t<precio_ventas>18,00</precio_ventas>\r\n"
         "\t\t\t<monto_impuesto>1,80</monto_impuesto>\r\n"
         "\t\t\t<cod_impuesto>10%</cod_impuesto>\r\n"
         "\t\t</descrip_ventas>\r\n" +
         kClose),
     "de zeta 7 a zeta 7\n"},
    {"CommaNetted", "-d C -z 5,5 -t f",
     Dgi(std::string(kEmitter) + Open(1) +
         "\t\t<fecha>20080105</fecha>\r\n"
         "\t\t<hora>101500</hora>\r\n"
         "\t\t<tipo_docu>1</tipo_docu>\r\n"
         "\t\t<num_docu>REG1-00000001</num_docu>\r\n"
         "\t\t<aplicado_a></aplicado_a>\r\n"
         "\t\t<RUC_comp>8-123</RUC_comp>\r\n"
         "\t\t<nombre_comp>JOSE &amp; HIJOS</nombre_comp>\r\n"
         "\t\t<desc_global>0,00</desc_global>\r\n"
         "\t\t<descrip_ventas id=\"1\">\r\n"
         "\t\t\t<descrip_prod>Pan</descrip_prod>\r\n"
         "\t\t\t<cant_prod>2,000</cant_prod>\r\n"
         "\t\t\t<precio_ventas>6,00</precio_ventas>\r\n"
         "\t\t\t<monto_impuesto>0,42</monto_impuesto>\r\n"
         "\t\t\t<cod_impuesto>7%</cod_impuesto>\r\n"
         "\t\t</descrip_ventas>\r\n" +
         kClose),
     "de zeta 5 a zeta 5\n"},
    {"PointAfterComma", "-d c -d p -z 7,7", Dgi(Invoice3(1, "")), "de zeta 7 a zeta 7\n"},
    // An option after an argument that is not one is still read.
    {"OptionAfterAnArgument", "stray -z 7,7", Dgi(Invoice3(1, "")), "de zeta 7 a zeta 7\n"},
};

// The case name becomes the test's name, so names must stay unique and be valid identifiers.
INSTANTIATE_TEST_SUITE_P(Options, TrosvaneSelectionTest, ::testing::ValuesIn(kSelections),
                         [](const ::testing::TestParamInfo<FileCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(TrosvaneFileTest, VerboseTellsEachStep) {
  // -z 6,7 leaves out Z 5, and -t f with -n 2,3 picks invoices 2 and 3; the number is checked only
  // once the type matches, so invoice 4 gets the type line and then the mismatch.
  Outcome r = Run("-v -t f -n 2,3 -z 6,7");
  EXPECT_EQ(r.status, 0) << Err();
  // Without a printer the facade's own lines stay quiet.
  EXPECT_EQ(r.out, ReadLines(SampleZs()) +
                       "Zetas disponibles en archivo: de 6 a 7\n"
                       "Convirtiendo de zeta 6 a zeta 7\n"
                       "Buscando documentos de 2 a 3\n"
                       "A abrir zeta 6...\n"
                       "Jornada contiene 4 documentos\n"
                       "A procesar FACTURA 2\n"
                       "El tipo de documento buscado coincide\n"
                       "El n\xA3mero de documento buscado tambi\x82n coincide\n"
                       "A convertir documento a XML DGI...\n"
                       "A procesar NOTA DEBITO 1\n"
                       "El tipo de documento no coincide con el buscado\n"
                       "A procesar CIERRE X 1\n"
                       "El tipo de documento no coincide con el buscado\n"
                       "A procesar CIERRE Z 6\n"
                       "El tipo de documento no coincide con el buscado\n"
                       "A abrir zeta 7...\n"
                       "Jornada contiene 3 documentos\n"
                       "A procesar FACTURA 3\n"
                       "El tipo de documento buscado coincide\n"
                       "El n\xA3mero de documento buscado tambi\x82n coincide\n"
                       "A convertir documento a XML DGI...\n"
                       "A procesar FACTURA 4\n"
                       "El tipo de documento buscado coincide\n"
                       "El n\xA3mero de documento buscado no coincide\n"
                       "A procesar CIERRE Z 7\n"
                       "El tipo de documento no coincide con el buscado\n");
  // Z 5 is not converted, so no emitter is written and both invoices carry an empty registration.
  EXPECT_EQ(ReadAll("out.xml"), Dgi(Invoice2(1, "") + Invoice3(2, "")));
}

TEST_F(TrosvaneFileTest, VerboseWithoutSelection) {
  // With dates and no printer the Zs are filtered as they are opened, hence the pending line and a
  // range line over the whole file.
  Outcome v = Run("-v -f 080101,080131 -x t");
  EXPECT_EQ(v.status, 0) << Err();
  EXPECT_NE(v.out.find("Zetas disponibles en archivo: de 5 a 7\n"
                       "B\xA3squeda de fechas pendiente, a filtrar...\n"
                       "Convirtiendo de zeta 5 a zeta 7\n"
                       "A abrir zeta 5...\n"
                       "Jornada contiene 5 documentos\n"
                       "A procesar FACTURA 1\n"
                       "A convertir documento a XML Tervald...\n"),
            std::string::npos)
      << v.out;
  // Here the copy document is named and skipped; asked for by number, it ends the run instead.
  EXPECT_NE(v.out.find("A procesar DOC NO FISCAL 2\nSe ignora documento de copia\n"),
            std::string::npos);
  // Z 7 is closed in February: filtered out without a word.
  EXPECT_EQ(v.out.find("A abrir zeta 7"), std::string::npos) << v.out;
}

TEST_F(TrosvaneFileTest, ACancelledFirstDocumentLeavesTheEmitterToTheNext) {
  // The cancelled invoice in front carries the emitter OLD; the rest is Z 5 cut just before its
  // credit note, leaving the invoice with the real emitter and no Z close.
  WriteAudit({MakeZ(5, 0x05012008,
                    "4{ 5{ 9=\"OLD\" 12=\"ANULADA\" } 16{ 17=\"FACTURA\" 19=1 }"
                    " 32{ 35=\"1\" 36=\"Pan\" 39=1.00 } 60=\"ANULACION POR CORTE DE ENERGIA\" } " +
                        std::string(kZ5).substr(0, std::string(kZ5).find(" 4{ 16{ 17=\"NOTA")))});
  Outcome r = Run("");
  EXPECT_EQ(r.status, 0) << Err();
  // The emitter block is that of the first document kept, not of the cancelled one, and the
  // cancelled invoice writes nothing.
  EXPECT_EQ(ReadAll("out.xml"), Dgi(kEmitter + Invoice1(1)));
  ExpectWellFormed();
}

TEST_F(TrosvaneFileTest, ACopyDocumentAskedForEndsTheRunAndRemovesTheFile) {
  // -t o with -n 1,2 reaches the copy document, number 2 in Z 5.
  Outcome r = Run("-t o -n 1,2");
  // Status 10 ends the run with its message, and no out.xml is left.
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(Err(), "Documento de copia no se copia\n");
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

// Converted whole, and the run ends with a status of its own.
TEST_F(TrosvaneFileTest, ATapeThatIsNotAuthenticIsStillConverted) {
  // Same tape, but the signature was made over one byte more than the file holds.
  WriteAudit(SampleZs(), false);
  Outcome r = Run("");
  // Status 11 marks a tape that is not authentic, even though every document is converted.
  EXPECT_EQ(r.status, 11) << Err();
  EXPECT_EQ(r.out, ReadLines(SampleZs(), "no es") + "Convirtiendo de zeta 5 a zeta 7\n");
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
}

TEST_F(TrosvaneFileTest, IndexEntriesOfAZAboveTheTapeOrRepeatedAreSkipped) {
  std::vector<tb::ZData> zs = SampleZs();
  // Z 5000 lies above the range the message gives, 1 to 1901, and the second Z 6 repeats an index
  // entry; their invoices 77 and 78 must not be written.
  tb::ZData stray = MakeZ(5000, 0x05012008, "4{ 16{ 17=\"FACTURA\" 19=77 } }");
  tb::ZData again = MakeZ(6, 0x06012008, "4{ 16{ 17=\"FACTURA\" 19=78 } }");
  WriteAudit({zs[0], stray, zs[1], again, zs[2]});
  Outcome r = Run("-t f");
  EXPECT_EQ(r.status, 11) << Err();
  // The signature holds; the index does not hand out what it covers.
  EXPECT_EQ(Err(), "Entrada 1 del \xA1ndice (Z 5000): Z fuera de rango (1 a 1901)\n");
  EXPECT_NE(r.out.find("La cinta no es aut\x82ntica\n"), std::string::npos) << r.out;
  // Only the three real invoices come out, with ids 1 to 3.
  EXPECT_EQ(ReadAll("out.xml"), Dgi(kEmitter + Invoice1(1) + Invoice2(2) + Invoice3(3)));
}

// The sample printer's first invoice: one item of 2 x 1.26 that carries its rate, 7.00, and no
// tax type of its own; its tax summary names the rate's type. Texts come in code page 850 and
// go out in 1252 (A with acute, N with tilde).
TEST_F(TrosvaneFileTest, TheSamplePrintersFirstInvoiceCarriesTheTaxOfItsRate) {
  // With closed_days = 1 the journal holds one closed day, whose tape becomes Z 1 of the audit.
  const tb::Journal journal = tb::SampleJournal({.closed_days = 1});
  WriteAudit({{1, journal.Tape(1)}});
  Outcome r = Run("-t f -n 1");
  EXPECT_EQ(r.status, 0) << Err();
  // 2 x 1.26 gives 2.52, and 7% of it, 0.1764, shows as 0.18.
  EXPECT_EQ(ReadAll("out.xml"),
            Dgi("\t<razon_social>EMPRESA DE PRUEBA S.A.</razon_social>\r\n"
                "\t<direccion>CALLE 50, PANAM\xC1</direccion>\r\n"
                "\t<cont_ruc>1234567-1-123456</cont_ruc>\r\n"
                "\t<cont_dv>12</cont_dv>\r\n"
                "\t<numero_registro>ABC1234567</numero_registro>\r\n" +
                Open(1) +
                "\t\t<fecha>20080105</fecha>\r\n"
                "\t\t<hora>090100</hora>\r\n"
                "\t\t<tipo_docu>1</tipo_docu>\r\n"
                "\t\t<num_docu>ABC1234567-00000001</num_docu>\r\n"
                "\t\t<aplicado_a></aplicado_a>\r\n"
                "\t\t<RUC_comp>155-2020-33</RUC_comp>\r\n"
                "\t\t<nombre_comp>COMERCIAL MU\xD1OZ S.A.</nombre_comp>\r\n"
                "\t\t<desc_global>0.00</desc_global>\r\n"
                "\t\t<descrip_ventas id=\"1\">\r\n"
                "\t\t\t<descrip_prod>PAN DE MA\xD1" "ANA</descrip_prod>\r\n"
                "\t\t\t<cant_prod>2.000</cant_prod>\r\n"
                "\t\t\t<precio_ventas>2.52</precio_ventas>\r\n"
                "\t\t\t<monto_impuesto>0.18</monto_impuesto>\r\n"
                "\t\t\t<cod_impuesto>7%</cod_impuesto>\r\n"
                "\t\t</descrip_ventas>\r\n" +
                kClose));
  ExpectWellFormed();
}

// Z 6 with a record of no known tag (125) after its invoice: the tape reader says so and ends
// the Z there, its debit note and the rest unread; Z 7 is read and converted as ever.
std::vector<tb::ZData> ZsWithADamagedZ6() {
  const std::string z6 = kZ6;
  // The damaged record goes just before the debit note, so Z 6 keeps only its invoice.
  const size_t note = z6.find("4{ 16{ 17=\"NOTA DEBITO\"");
  return {MakeZ(5, 0x05012008, kZ5),
          MakeZ(6, 0x06012008, z6.substr(0, note) + "!7D " + z6.substr(note)),
          MakeZ(7, 0x05022008, kZ7)};
}

TEST_F(TrosvaneFileTest, ADamagedZIsConvertedAsFarAsItReads) {
  const std::vector<tb::ZData> zs = ZsWithADamagedZ6();
  WriteAudit(zs);
  Outcome r = Run("");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(r.out, ReadLines(zs) + "Convirtiendo de zeta 5 a zeta 7\n");
  // The damage is reported on stderr, yet the status stays 0.
  EXPECT_EQ(Err(), "Tag 125 no encontrado!\n");
  // With the debit note lost, Invoice3 moves up to id 5.
  EXPECT_EQ(ReadAll("out.xml"),
            Dgi(kEmitter + Invoice1(1) + CreditNote1(2) + NonFiscal1(3) + Invoice2(4) +
                Invoice3(5)));
  ExpectWellFormed();
  // On a terminal the message comes while Z 6 is converted, after the range line.
  Outcome seen = testsupport::RunOnTerminal(kProgram, "-o seen.xml");
  EXPECT_EQ(seen.status, 0);
  EXPECT_EQ(seen.out,
            ReadLines(zs) + "Convirtiendo de zeta 5 a zeta 7\nTag 125 no encontrado!\n");
  EXPECT_EQ(ReadAll("seen.xml"), ReadAll("out.xml"));
}

TEST_F(TrosvaneFileTest, EveryByteOfATextMakesWellFormedXml) {
  // Each byte is written as the four-character escape \xNN for the tape builder: the five special
  // characters, then 1 to 255, 260 escapes in all.
  std::string all = "\\x26\\x3C\\x3E\\x22\\x27";  // the five special characters first
  for (int c = 1; c < 256; ++c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    all += hex;
  }
  // Texts of the tape hold at most 92 packed bytes: the bytes go in pieces of 60.
  std::string records;
  // 60 * 4 characters are 60 escaped bytes, so the 260 bytes make five records of 60, 60, 60, 60
  // and 20.
  for (size_t at = 0; at < all.size(); at += 60 * 4) {
    records += " 32{ 35=\"1\" 36=\"" + all.substr(at, 60 * 4) + "\" 39=1.00 }";
  }
  // The emitter's address and the buyer's name take the first 50 and the next 50 escapes, the
  // buyer's first field is a bare CR LF and the registration holds a control byte, so every text
  // field meets awkward bytes.
  WriteAudit({MakeZ(5, 0x05012008,
                    "4{ 5{ 9=\"R\\x01G\" 12=\"A&B\\xFF\" 14=\"" + all.substr(0, 200) +
                        "\" } 16{ 17=\"FACTURA\" 19=1 20=\"05/01/2008\" 21=\"10:00\" }"
                        " 22{ 23=\"\\x0D\\x0A\" 24=\"" +
                        all.substr(200, 200) + "\" }" + records + " }")});
  // Both kinds must parse; each run rewrites out.xml.
  for (const char* kind : {"-x d", "-x t"}) {
    Outcome r = Run(kind);
    EXPECT_EQ(r.status, 0) << Err();
    ExpectWellFormed();
  }
  // The carriage return and line feed of a value are blanks: the element keeps its line.
  Outcome r = Run("-x d");
  EXPECT_NE(ReadAll("out.xml").find("\t\t<RUC_comp>  </RUC_comp>\r\n"), std::string::npos);
  // Code page 850's no-break space is 1252's.
  EXPECT_NE(ReadAll("out.xml").find("\t<razon_social>A&amp;B\xA0</razon_social>\r\n"),
            std::string::npos);
}

// --- Refused command lines ------------------------------------------------------------------

struct RefusedCase {
  const char* name;
  const char* args;
  // The expected exit status; only with 1 does stderr also carry the usage text.
  int status;
  std::string err;  // the message, and the usage text for status 1
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneRefusedTest : public TrosvaneFileTest,
                            public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TrosvaneRefusedTest, RefusesWithItsMessageAndTouchesNothing) {
  const RefusedCase& c = GetParam();
  // The audit and key are read before the run, so the run can be shown to leave them byte for byte
  // as they were.
  const std::string audit = ReadAll("audit.dat");
  const std::string key = ReadAll("key.asc");
  Outcome r = Run(c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(Err(), c.status == 1 ? c.err + Usage() : c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
  // A refused run also leaves no log1.log, which a converting run writes.
  EXPECT_FALSE(std::filesystem::exists("log1.log"));
  EXPECT_EQ(ReadAll("audit.dat"), audit);
  EXPECT_EQ(ReadAll("key.asc"), key);
}

// Bad dates end with status 3 and a zero Z with 9, both without the usage text; every other
// refusal gives 1 and the usage. A reversed Z range is refused, unlike reversed document numbers.
// A clash is found however the path is spelled, as ./sub/../audit.dat shows, and the files of a
// run may not be the audit, the key, the working copy, the strings file or a log.
const RefusedCase kRefused[] = {
    {"Help", "-u", 1, ""},
    {"UnknownOption", "-q", 1, ""},
    {"UpperCaseOption", "-Z 1,2", 1, ""},
    {"MissingValue", "-z", 1, ""},
    {"NumbersWithoutKind", "-n 15", 1, "Falta tipo de documento\n"},
    {"BadKind", "-t q", 1, "Tipo de documento inv\xA0lido\n"},
    {"EmptyKind", "-t \"\"", 1, "Tipo de documento inv\xA0lido\n"},
    {"DocumentZero", "-t f -n 0,5", 1, "N\xA3mero de documento '0' inv\xA0lido\n"},
    {"DocumentNotANumber", "-t f -n x", 1, "N\xA3mero de documento 'x' inv\xA0lido\n"},
    {"PortZero", "-p 0", 1, "Puerto inv\xA0lido\n"},
    {"PortNotANumber", "-p com1", 1, "Puerto inv\xA0lido\n"},
    {"NoSource", "-i \"\"", 1,
     "Falta fuente de datos (puerto o archivo de auditor\xA1"
     "a)\n"},
    {"DatesAndZs", "-f 080105,080131 -z 1,5", 1,
     "Si se especifica un rango de fechas, no se debe especificar un rango de zetas\n"},
    {"DatesWithoutComma", "-f 080105", 1, "Error en formato de rango de fechas\n"},
    {"DatesReversed", "-f 080131,080105", 1, "Rango de fechas inv\xA0lido\n"},
    {"BadFromDate", "-f 081305,080131", 3,
     "Fecha desde '081305' inv\xA0lida (debe ser en formato AAMMDD)\n"},
    {"BadToDate", "-f 080105,081340", 3,
     "Fecha hasta '081340' inv\xA0lida (debe ser en formato AAMMDD)\n"},
    {"ZsWithoutComma", "-z 7", 1, "Error en formato de rango de zetas\n"},
    {"FromZZero", "-z 0,5", 9, "Z desde '0' inv\xA0lida\n"},
    {"ToZZero", "-z 7,0", 9, "Z hasta '0' inv\xA0lida\n"},
    {"ZsReversed", "-z 7,3", 1, "Rango de zetas inv\xA0lido\n"},
    // The files of a run must be different files, and none of the reader's working files.
    {"OutputIsTheAudit", "-o audit.dat", 1, "Archivo 'audit.dat' en conflicto con 'audit.dat'\n"},
    {"OutputIsTheAuditElsewhere", "-o ./sub/../audit.dat", 1,
     "Archivo './sub/../audit.dat' en conflicto con 'audit.dat'\n"},
    {"OutputIsTheKey", "-o key.asc", 1, "Archivo 'key.asc' en conflicto con 'key.asc'\n"},
    {"OutputIsTheWorkingCopy", "-o copy.aud", 1,
     "Archivo 'copy.aud' en conflicto con 'copy.aud'\n"},
    {"AuditIsTheStrings", "-i ./strings.aud", 1,
     "Archivo './strings.aud' en conflicto con 'strings.aud'\n"},
    {"KeyIsTheLog", "-k log2.log", 1, "Archivo 'log2.log' en conflicto con 'log2.log'\n"},
    {"OutputIsTheLog", "-o log1.log", 1, "Archivo 'log1.log' en conflicto con 'log1.log'\n"},
};

INSTANTIATE_TEST_SUITE_P(Refused, TrosvaneRefusedTest, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& p) {
                           return std::string(p.param.name);
                         });

class TrosvaneLinkedTest : public TrosvaneFileTest {
 protected:
  void SetUp() override {
    TrosvaneFileTest::SetUp();
    // link.dat is a symbolic link to audit.dat: another name for the same file.
    ASSERT_EQ(::symlink("audit.dat", "link.dat"), 0);
  }
};

TEST_F(TrosvaneLinkedTest, AKeyThatIsTheAuditThroughALinkIsRefused) {
  Outcome r = Run("-k link.dat");
  EXPECT_EQ(r.status, 1);
  // The message names the path given first and then the file it clashes with; the key is refused
  // though only its name differs from the audit's.
  EXPECT_EQ(Err(), "Archivo 'link.dat' en conflicto con 'audit.dat'\n" + Usage());
  Outcome hard = Run("-i link.dat -o audit.dat");
  EXPECT_EQ(hard.status, 1);
  // Here the audit is read through the link while the output names the audit itself; the clash is
  // found this way round as well.
  EXPECT_EQ(Err(), "Archivo 'audit.dat' en conflicto con 'link.dat'\n" + Usage());
}

// --- The locale's charset -------------------------------------------------------------------

class TrosvaneLocaleTest : public TrosvaneFileTest,
                           public ::testing::WithParamInterface<testsupport::ConsoleLocale> {};

// The usage text, the verdict and the progress lines in the locale's charset; the XML in its own
// (the tape's E and I with acute, 0x90 and 0xD6 in code page 850, are 1252's 0xC9 and 0xCD),
// also where it goes into the standard output.
TEST_P(TrosvaneLocaleTest, TextsFollowTheLocaleAndTheXmlKeepsItsBytes) {
  const testsupport::ConsoleLocale& locale = GetParam();
  const std::vector<tb::ZData> zs = {
      MakeZ(5, 0x05012008,
            "4{ 5{ 12=\"CAF\\x90 Y PANADER\\xD6A\" }"
            " 16{ 17=\"FACTURA\" 19=1 20=\"05/01/2008\" 21=\"10:15\" }"
            " 32{ 35=\"1\" 36=\"Pan\" 39=1.00 } }")};
  WriteAudit(zs);
  // The locale holds for every run below, until in goes out of scope at the end of the test.
  testsupport::InLocale in(locale);
  Outcome usage = Run("-u");
  EXPECT_EQ(usage.status, 1);
  // Shown gives the code page 850 text as the locale's charset writes it.
  EXPECT_EQ(Err(), testsupport::Shown(Usage(), locale));
  Outcome r = Run("-v -t f -n 1");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(r.out, testsupport::Shown(ReadLines(zs) +
                                          "Zetas disponibles en archivo: de 5 a 5\n"
                                          "Convirtiendo de zeta 5 a zeta 5\n"
                                          "Buscando documentos de 1 a 1\n"
                                          "A abrir zeta 5...\n"
                                          "Jornada contiene 1 documentos\n"
                                          "A procesar FACTURA 1\n"
                                          "El tipo de documento buscado coincide\n"
                                          "El n\xA3mero de documento buscado tambi\x82n coincide\n"
                                          "A convertir documento a XML DGI...\n",
                                      locale));
  const std::string xml = ReadAll("out.xml");
  // The literal is split so that the A is not read as part of the \xCD escape.
  EXPECT_NE(xml.find("\t<razon_social>CAF\xC9 Y PANADER\xCD" "A</razon_social>\r\n"),
            std::string::npos)
      << xml;
  // Written straight into the standard output, the XML keeps its bytes among the texts.
  Outcome straight = Run("-t f -n 1 -o /dev/stdout");
  EXPECT_EQ(straight.status, 0) << Err();
  // The converted texts come first, then the XML's own bytes, unconverted.
  EXPECT_EQ(straight.out,
            testsupport::Shown(ReadLines(zs) + "Convirtiendo de zeta 5 a zeta 5\n", locale) + xml);
}

// The library's refusal of a line rate, on the standard error, as the C locale gives it.
TEST_P(TrosvaneLocaleTest, ALineRateRefusalFollowsTheLocale) {
  // The variable stays set for both runs below; its value, with a trailing blank, is what the
  // library refuses as a line rate.
  testsupport::ScopedEnv baud("FISCAL_BAUD9", "19200 ");
  std::string cp850;
  {
    // The first run, in the code page locale, gives the reference text; its InLocale ends with the
    // block, before the parameter's locale is set.
    testsupport::InLocale c(testsupport::CodePageLocale());
    EXPECT_EQ(Run("-p 9").status, 6);
    cp850 = Err();
  }
  EXPECT_NE(cp850.find("no es una velocidad v\xA0lida"), std::string::npos) << cp850;
  testsupport::InLocale in(GetParam());
  EXPECT_EQ(Run("-p 9").status, 6);
  // The second run must give the same refusal, only in the locale's charset.
  EXPECT_EQ(Err(), testsupport::Shown(cp850, GetParam()));
}

// ConsoleLocaleName names each instance after its locale.
INSTANTIATE_TEST_SUITE_P(Locales, TrosvaneLocaleTest, ::testing::ValuesIn(testsupport::kConsoleLocales),
                         testsupport::ConsoleLocaleName);

}  // namespace
