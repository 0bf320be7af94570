// trosvane run as a program: on audit files from the tape builder, and against the simulated
// printer on a pseudo-terminal. The expected files are written here from the layouts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/status_line.h"
#include "host/tape/tests/index_edits.h"
#include "host/tests/printer_fields.h"
#include "testing/simprinter/audit.h"
#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/line_rate_texts.h"
#include "testing/support/console_locales.h"
#include "testing/support/held_by_another_run.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/terminal_screen.h"
#include "testing/support/xmllint.h"
#include "testing/support/adapter_line.h"
#include "testing/tapebuilder/journal.h"
#include "testing/tapebuilder/tape_builder.h"
#include "tools/common/tests/broken_writes.h"

namespace {

namespace tb = tapebuilder;
using simprinter::Fault;
using simprinter::FaultRule;
using testsupport::Outcome;
using testsupport::ReadAll;

const std::string kProgram = TROSVANE_PROGRAM;

Outcome Trosvane(const std::string& args) { return testsupport::RunProgram(kProgram, args); }
// Its texts in code page 850, whatever the locale of the machine.
Outcome TrosvaneC(const std::string& args) {
  return testsupport::RunProgram("LC_ALL=C " + kProgram, args);
}
std::string Err() { return ReadAll("stderr.txt"); }

std::string Usage() {
  return "\ntrosvane versi\xA2n : 1.01\n\nUso: " + kProgram +
         " [-p puerto] [-t tipo_doc] [-n nro_doc[,nro_doc_hasta]] [-f AAMMDD,AAMMDD] "
         "[-z zetadesde,zetahasta] [-i archivo_auditoria] [-k archivo_clave] "
         "[-o archivo_salida] [-v] [-x tipo_xml] [-d c|p] [-u]\n"
         "-d: usa coma (c) o punto (p) para separar decimales\n"
         "Tipos de documento: f (factura)\n"
         "                    c (nota de cr\x82"
         "dito)\n"
         "                    d (nota de d\x82"
         "bito)\n"
         "                    z (cierre jornada)\n"
         "                    x (cierre X)\n"
         "Tipos de XML:       d (DGI)\n"
         "                    t (Tervald)\n";
}

// --- The sample tape: three days ------------------------------------------------------------

tb::ZData MakeZ(unsigned z, uint32_t bcd, const std::string& documents) {
  tb::Z tape(z, bcd);
  tape.Documents(documents);
  return {z, tape.bytes()};
}

// Z 5, 5 January 2008: an invoice with the emitter, a customer and a line voided in part; a
// credit note; a non-fiscal document; a copy document; the Z close.
const char kZ5[] =
    "4{ 5{ 9=\"REG1\" 10=\"RUC1\" 11=\"12\" 12=\"EMPRESA\" 14=\"CALLE 1\" }"
    " 16{ 17=\"FACTURA\" 19=1 20=\"05/01/2008\" 21=\"10:15\" }"
    " 22{ 23=\"8-123\" 24=\"JOSE & HIJOS\" }"
    " 32{ 33=\"P1\" 35=\"1\" 36=\"Pan\" 37=2.000 38=5.00 39=10.00 }"
    " 32{ 33=\"P1\" 35=\"1\" 36=\"Pan\" 37=2.000 38=-2.00 39=-4.00 }"
    " 43{ 44{ 45=7.00 48=\"1\" } } } "
    "4{ 16{ 17=\"NOTA CREDITO\" 19=1 20=\"05/01/2008\" 21=\"11:00\" }"
    " 26{ 27=\"REG1\" 28=\"1\" } 32{ 35=\"E\" 36=\"Leche\" 39=-3.00 } } "
    "97{ 16{ 17=\"DOC NO FISCAL\" 19=1 20=\"05/01/2008\" 21=\"12:00\" } 99=\"HOLA\" } "
    "98{ 16{ 17=\"DOC NO FISCAL\" 19=2 20=\"05/01/2008\" 21=\"12:30\" } 99=\"COPIA\" } "
    "61{ 16{ 17=\"CIERRE Z\" 19=5 20=\"05/01/2008\" 21=\"20:00\" } }";

// Z 6, 6 January: an invoice whose line is cancelled exactly, a debit note, an X report, the
// Z close.
const char kZ6[] =
    "4{ 16{ 17=\"FACTURA\" 19=2 20=\"06/01/2008\" 21=\"09:00\" }"
    " 32{ 35=\"1\" 36=\"Te\" 39=10.00 } 32{ 35=\"1\" 36=\"Te\" 39=-10.00 }"
    " 43{ 44{ 45=7.00 48=\"1\" } } } "
    "4{ 16{ 17=\"NOTA DEBITO\" 19=1 20=\"06/01/2008\" 21=\"09:30\" }"
    " 26{ 27=\"REG1\" 28=\"2\" } 32{ 35=\"E\" 36=\"Cargo\" 39=2.00 } } "
    "104{ 16{ 17=\"CIERRE X\" 19=1 20=\"06/01/2008\" 21=\"15:00\" } } "
    "61{ 16{ 17=\"CIERRE Z\" 19=6 20=\"06/01/2008\" 21=\"20:00\" } }";

// Z 7, closed 5 February: an invoice with a global discount, a cancelled invoice, the Z close.
const char kZ7[] =
    "4{ 16{ 17=\"FACTURA\" 19=3 20=\"05/02/2008\" 21=\"10:00\" }"
    " 32{ 35=\"2\" 36=\"Vino\" 39=20.00 } 40{ 41=\"DESC\" 42=-2.00 }"
    " 43{ 44{ 45=10.00 48=\"2\" } } } "
    "4{ 16{ 17=\"FACTURA\" 19=4 20=\"05/02/2008\" 21=\"11:00\" }"
    " 32{ 35=\"2\" 36=\"Vino\" 39=20.00 } 60=\"ANULACION POR USUARIO\" } "
    "61{ 16{ 17=\"CIERRE Z\" 19=7 20=\"05/02/2008\" 21=\"20:00\" } }";

std::vector<tb::ZData> SampleZs() {
  return {MakeZ(5, 0x05012008, kZ5), MakeZ(6, 0x06012008, kZ6), MakeZ(7, 0x05022008, kZ7)};
}

const tb::KeyPair& Keys() {
  static const tb::KeyPair keys = tb::MakeKeyPair();
  return keys;
}

void WriteAudit(const std::vector<tb::ZData>& zs, bool genuine = true) {
  tb::Bytes data = tb::AuditData(zs);
  if (!genuine) data.push_back(1);
  tb::WriteFile("audit.dat", tb::AuditFile(zs, 31, tb::SignatureText(Keys().privatePem, data)));
  tb::WriteFile("key.asc", Keys().publicPem);
}

// What reading prints: a line for each Z copied, then the verdict.
std::string ReadLines(const std::vector<tb::ZData>& zs, const char* verdict = "es") {
  std::string out;
  uint32_t at = tb::kFirstZOffset;
  for (const tb::ZData& z : zs) {
    out += "Z " + std::to_string(z.z) + ": " + std::to_string(at) + "\n";
    at += static_cast<uint32_t>(z.bytes.size());
  }
  if (verdict != nullptr) out += std::string("La cinta ") + verdict + " aut\x82ntica\n";
  return out;
}

// --- The expected files -------------------------------------------------------------------

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";

std::string Dgi(const std::string& body) {
  return kXmlDeclaration + std::string("<contribuyente>\r\n") + body + "</contribuyente>\r\n";
}

std::string Maker(const std::string& body) {
  return kXmlDeclaration + std::string("<Descarga>\r\n") + body + "</Descarga>\r\n";
}

const char kEmitter[] =
    "\t<razon_social>EMPRESA</razon_social>\r\n"
    "\t<direccion>CALLE 1</direccion>\r\n"
    "\t<cont_ruc>RUC1</cont_ruc>\r\n"
    "\t<cont_dv>12</cont_dv>\r\n"
    "\t<numero_registro>REG1</numero_registro>\r\n";

std::string Open(unsigned id) { return "\t<ventas id=\"" + std::to_string(id) + "\">\r\n"; }
const char kClose[] = "\t</ventas>\r\n";

// The invoice of Z 5.
std::string Invoice1(unsigned id) {
  return Open(id) +
         "\t\t<fecha>20080105</fecha>\r\n"
         "\t\t<hora>101500</hora>\r\n"
         "\t\t<tipo_docu>1</tipo_docu>\r\n"
         "\t\t<num_docu>REG1-00000001</num_docu>\r\n"
         "\t\t<aplicado_a></aplicado_a>\r\n"
         "\t\t<RUC_comp>8-123</RUC_comp>\r\n"
         "\t\t<nombre_comp>JOSE &amp; HIJOS</nombre_comp>\r\n"
         "\t\t<desc_global>0.00</desc_global>\r\n"
         "\t\t<descrip_ventas id=\"1\">\r\n"
         "\t\t\t<descrip_prod>Pan</descrip_prod>\r\n"
         "\t\t\t<cant_prod>2.000</cant_prod>\r\n"
         "\t\t\t<precio_ventas>6.00</precio_ventas>\r\n"
         "\t\t\t<monto_impuesto>0.42</monto_impuesto>\r\n"
         "\t\t\t<cod_impuesto>7%</cod_impuesto>\r\n"
         "\t\t</descrip_ventas>\r\n" +
         kClose;
}

// The credit note of Z 5; `reg` is the registration written so far.
std::string CreditNote1(unsigned id, const std::string& reg = "REG1") {
  return Open(id) +
         "\t\t<fecha>20080105</fecha>\r\n"
         "\t\t<hora>110000</hora>\r\n"
         "\t\t<tipo_docu>2</tipo_docu>\r\n"
         "\t\t<num_docu>" +
         reg +
         "-00000001</num_docu>\r\n"
         "\t\t<aplicado_a>REG1-1</aplicado_a>\r\n"
         "\t\t<RUC_comp></RUC_comp>\r\n"
         "\t\t<nombre_comp></nombre_comp>\r\n"
         "\t\t<desc_global>0.00</desc_global>\r\n"
         "\t\t<descrip_ventas id=\"1\">\r\n"
         "\t\t\t<descrip_prod>Leche</descrip_prod>\r\n"
         "\t\t\t<cant_prod>1.000</cant_prod>\r\n"
         "\t\t\t<precio_ventas>-3.00</precio_ventas>\r\n"
         "\t\t\t<monto_impuesto>0.00</monto_impuesto>\r\n"
         "\t\t\t<cod_impuesto>E</cod_impuesto>\r\n"
         "\t\t</descrip_ventas>\r\n" +
         kClose;
}

std::string NonFiscal1(unsigned id, const std::string& reg = "REG1", const char* type = "4") {
  return Open(id) +
         "\t\t<fecha>20080105</fecha>\r\n"
         "\t\t<hora>120000</hora>\r\n"
         "\t\t<tipo_docu>" +
         type + "</tipo_docu>\r\n\t\t<num_docu>" + reg +
         "-00000001</num_docu>\r\n"
         "\t\t<descrip_prod>HOLA</descrip_prod>\r\n" +
         kClose;
}

std::string Invoice2(unsigned id, const std::string& reg = "REG1") {
  return Open(id) +
         "\t\t<fecha>20080106</fecha>\r\n"
         "\t\t<hora>090000</hora>\r\n"
         "\t\t<tipo_docu>1</tipo_docu>\r\n"
         "\t\t<num_docu>" +
         reg +
         "-00000002</num_docu>\r\n"
         "\t\t<aplicado_a></aplicado_a>\r\n"
         "\t\t<RUC_comp></RUC_comp>\r\n"
         "\t\t<nombre_comp></nombre_comp>\r\n"
         "\t\t<desc_global>0.00</desc_global>\r\n"
         "\t\t<descrip_ventas id=\"1\">\r\n"
         "\t\t\t<descrip_prod>Te</descrip_prod>\r\n"
         "\t\t\t<cant_prod>1.000</cant_prod>\r\n"
         "\t\t\t<precio_ventas>10.00</precio_ventas>\r\n"
         "\t\t\t<monto_impuesto>0.70</monto_impuesto>\r\n"
         "\t\t\t<cod_impuesto>7%</cod_impuesto>\r\n"
         "\t\t</descrip_ventas>\r\n"
         "\t\t<descrip_ventas id=\"2\">\r\n"
         "\t\t\t<descrip_prod>Te</descrip_prod>\r\n"
         "\t\t\t<cant_prod>1.000</cant_prod>\r\n"
         "\t\t\t<precio_ventas>-10.00</precio_ventas>\r\n"
         "\t\t\t<monto_impuesto>-0.70</monto_impuesto>\r\n"
         "\t\t\t<cod_impuesto>7%</cod_impuesto>\r\n"
         "\t\t</descrip_ventas>\r\n" +
         kClose;
}

std::string DebitNote1(unsigned id, const std::string& reg = "REG1") {
  return Open(id) +
         "\t\t<fecha>20080106</fecha>\r\n"
         "\t\t<hora>093000</hora>\r\n"
         "\t\t<tipo_docu>3</tipo_docu>\r\n"
         "\t\t<num_docu>" +
         reg +
         "-00000001</num_docu>\r\n"
         "\t\t<aplicado_a>REG1-2</aplicado_a>\r\n"
         "\t\t<RUC_comp></RUC_comp>\r\n"
         "\t\t<nombre_comp></nombre_comp>\r\n"
         "\t\t<desc_global>0.00</desc_global>\r\n"
         "\t\t<descrip_ventas id=\"1\">\r\n"
         "\t\t\t<descrip_prod>Cargo</descrip_prod>\r\n"
         "\t\t\t<cant_prod>1.000</cant_prod>\r\n"
         "\t\t\t<precio_ventas>2.00</precio_ventas>\r\n"
         "\t\t\t<monto_impuesto>0.00</monto_impuesto>\r\n"
         "\t\t\t<cod_impuesto>E</cod_impuesto>\r\n"
         "\t\t</descrip_ventas>\r\n" +
         kClose;
}

// The invoice with the discount: 2.00 off 20.00, so a ratio of 0.1 on amount and tax.
std::string Invoice3(unsigned id, const std::string& reg = "REG1") {
  return Open(id) +
         "\t\t<fecha>20080205</fecha>\r\n"
         "\t\t<hora>100000</hora>\r\n"
         "\t\t<tipo_docu>1</tipo_docu>\r\n"
         "\t\t<num_docu>" +
         reg +
         "-00000003</num_docu>\r\n"
         "\t\t<aplicado_a></aplicado_a>\r\n"
         "\t\t<RUC_comp></RUC_comp>\r\n"
         "\t\t<nombre_comp></nombre_comp>\r\n"
         "\t\t<desc_global>2.00</desc_global>\r\n"
         "\t\t<descrip_ventas id=\"1\">\r\n"
         "\t\t\t<descrip_prod>Vino</descrip_prod>\r\n"
         "\t\t\t<cant_prod>1.000</cant_prod>\r\n"
         "\t\t\t<precio_ventas>18.00</precio_ventas>\r\n"
         "\t\t\t<monto_impuesto>1.80</monto_impuesto>\r\n"
         "\t\t\t<cod_impuesto>10%</cod_impuesto>\r\n"
         "\t\t</descrip_ventas>\r\n" +
         kClose;
}

// Every document of the three days in the tax office's kind.
std::string AllDgi() {
  return Dgi(kEmitter + Invoice1(1) + CreditNote1(2) + NonFiscal1(3) + Invoice2(4) + DebitNote1(5) +
             Invoice3(6));
}

// The maker's kind, line by line.
std::string Leaf(int depth, const std::string& name, const std::string& value) {
  return std::string(depth, '\t') + "<" + name + ">" + value + "</" + name + ">\r\n";
}
std::string Begin(int depth, const std::string& name) {
  return std::string(depth, '\t') + "<" + name + ">\r\n";
}
std::string End(int depth, const std::string& name) {
  return std::string(depth, '\t') + "</" + name + ">\r\n";
}
std::string Opening(int depth, const char* type, const char* number, const char* date,
                    const char* time) {
  return Begin(depth, "Apertura") + Leaf(depth + 1, "Tipo", type) +
         Leaf(depth + 1, "Numero", number) + Leaf(depth + 1, "Fecha", date) +
         Leaf(depth + 1, "Hora", time) + End(depth, "Apertura");
}

std::string MakerZ5() {
  return Begin(1, "DocFiscal") + Begin(2, "Emisor") + Leaf(3, "Registro", "REG1") +
         Leaf(3, "RUC", "RUC1") + Leaf(3, "DV", "12") + Leaf(3, "Nombre", "EMPRESA") +
         Leaf(3, "Domicilio", "CALLE 1") + End(2, "Emisor") +
         Opening(2, "FACTURA", "1", "05/01/2008", "10:15") + Begin(2, "Cliente") +
         Leaf(3, "RUC", "8-123") + Leaf(3, "RazonSocial", "JOSE &amp; HIJOS") + End(2, "Cliente") +
         Begin(2, "Venta") + Leaf(3, "Codigo", "P1") + Leaf(3, "TipoITBMS", "1") +
         Leaf(3, "Descripcion", "Pan") + Leaf(3, "Cantidad", "2.000") + Leaf(3, "Precio", "5.00") +
         Leaf(3, "Monto", "10.00") + End(2, "Venta") + Begin(2, "Venta") + Leaf(3, "Codigo", "P1") +
         Leaf(3, "TipoITBMS", "1") + Leaf(3, "Descripcion", "Pan") + Leaf(3, "Cantidad", "2.000") +
         Leaf(3, "Precio", "-2.00") + Leaf(3, "Monto", "-4.00") + End(2, "Venta") +
         Begin(2, "Discriminacion") + Begin(3, "ITBMS") + Leaf(4, "Tasa", "7.00") +
         Leaf(4, "Tipo", "1") + End(3, "ITBMS") + End(2, "Discriminacion") + End(1, "DocFiscal") +
         // the credit note
         Begin(1, "DocFiscal") + Opening(2, "NOTA CREDITO", "1", "05/01/2008", "11:00") +
         Begin(2, "DocOriginal") + Leaf(3, "Registro", "REG1") + Leaf(3, "Numero", "1") +
         End(2, "DocOriginal") + Begin(2, "Venta") + Leaf(3, "TipoITBMS", "E") +
         Leaf(3, "Descripcion", "Leche") + Leaf(3, "Monto", "-3.00") + End(2, "Venta") +
         End(1, "DocFiscal") +
         // the non-fiscal document; the copy document is passed over
         Begin(1, "DocNoFiscalUsuario") + Opening(2, "DOC NO FISCAL", "1", "05/01/2008", "12:00") +
         Leaf(2, "TextoNoFiscal", "HOLA") + End(1, "DocNoFiscalUsuario") +
         // the Z close
         Begin(1, "CierreZ") + Opening(2, "CIERRE Z", "5", "05/01/2008", "20:00") +
         End(1, "CierreZ");
}

// --- On audit files -----------------------------------------------------------------------

class TrosvaneFileTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteAudit(SampleZs()); }

  // Runs and checks that the program left no working file behind.
  Outcome Run(const std::string& args) {
    Outcome r = Trosvane(args);
    EXPECT_FALSE(std::filesystem::exists("copy.aud")) << args;
    EXPECT_FALSE(std::filesystem::exists("strings.aud")) << args;
    return r;
  }

  void ExpectWellFormed(const std::string& path = "out.xml") {
    EXPECT_EQ(testsupport::XmllintComplaint(path), "") << ReadAll(path);
  }

  testsupport::ScratchDir dir_;
};

TEST_F(TrosvaneFileTest, NoOptionsConvertsEveryDocumentButCopies) {
  Outcome r = Run("");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(r.out, ReadLines(SampleZs()) + "Convirtiendo de zeta 5 a zeta 7\n");
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
  ExpectWellFormed();
  // The working copy's opening wrote four lines to the operation log, each Z opened one more.
  const std::string log = ReadAll("log1.log");
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(log.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 7u) << log;
  for (size_t i = 4; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(": ResetStringTable"), std::string::npos) << lines[i];
  }
}

struct FileCase {
  const char* name;
  const char* args;
  std::string xml;
  const char* converting;  // the range line
  const char* err = "";
};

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

INSTANTIATE_TEST_SUITE_P(Options, TrosvaneSelectionTest, ::testing::ValuesIn(kSelections),
                         [](const ::testing::TestParamInfo<FileCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(TrosvaneFileTest, VerboseTellsEachStep) {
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
  EXPECT_EQ(ReadAll("out.xml"), Dgi(Invoice2(1, "") + Invoice3(2, "")));
}

TEST_F(TrosvaneFileTest, VerboseWithoutSelection) {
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
  EXPECT_NE(v.out.find("A procesar DOC NO FISCAL 2\nSe ignora documento de copia\n"),
            std::string::npos);
  // Z 7 is closed in February: filtered out without a word.
  EXPECT_EQ(v.out.find("A abrir zeta 7"), std::string::npos) << v.out;
}

TEST_F(TrosvaneFileTest, ACancelledFirstDocumentLeavesTheEmitterToTheNext) {
  WriteAudit({MakeZ(5, 0x05012008,
                    "4{ 5{ 9=\"OLD\" 12=\"ANULADA\" } 16{ 17=\"FACTURA\" 19=1 }"
                    " 32{ 35=\"1\" 36=\"Pan\" 39=1.00 } 60=\"ANULACION POR CORTE DE ENERGIA\" } " +
                        std::string(kZ5).substr(0, std::string(kZ5).find(" 4{ 16{ 17=\"NOTA")))});
  Outcome r = Run("");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(ReadAll("out.xml"), Dgi(kEmitter + Invoice1(1)));
  ExpectWellFormed();
}

TEST_F(TrosvaneFileTest, ACopyDocumentAskedForEndsTheRunAndRemovesTheFile) {
  Outcome r = Run("-t o -n 1,2");
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(Err(), "Documento de copia no se copia\n");
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

// Converted whole, and the run ends with a status of its own.
TEST_F(TrosvaneFileTest, ATapeThatIsNotAuthenticIsStillConverted) {
  WriteAudit(SampleZs(), false);
  Outcome r = Run("");
  EXPECT_EQ(r.status, 11) << Err();
  EXPECT_EQ(r.out, ReadLines(SampleZs(), "no es") + "Convirtiendo de zeta 5 a zeta 7\n");
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
}

TEST_F(TrosvaneFileTest, IndexEntriesOfAZAboveTheTapeOrRepeatedAreSkipped) {
  std::vector<tb::ZData> zs = SampleZs();
  tb::ZData stray = MakeZ(5000, 0x05012008, "4{ 16{ 17=\"FACTURA\" 19=77 } }");
  tb::ZData again = MakeZ(6, 0x06012008, "4{ 16{ 17=\"FACTURA\" 19=78 } }");
  WriteAudit({zs[0], stray, zs[1], again, zs[2]});
  Outcome r = Run("-t f");
  EXPECT_EQ(r.status, 11) << Err();
  // The signature holds; the index does not hand out what it covers.
  EXPECT_EQ(Err(), "Entrada 1 del \xA1ndice (Z 5000): Z fuera de rango (1 a 1901)\n");
  EXPECT_NE(r.out.find("La cinta no es aut\x82ntica\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll("out.xml"), Dgi(kEmitter + Invoice1(1) + Invoice2(2) + Invoice3(3)));
}

// The sample printer's first invoice: one item of 2 x 1.26 that carries its rate, 7.00, and no
// tax type of its own; its tax summary names the rate's type. Texts come in code page 850 and
// go out in 1252 (A with acute, N with tilde).
TEST_F(TrosvaneFileTest, TheSamplePrintersFirstInvoiceCarriesTheTaxOfItsRate) {
  const tb::Journal journal = tb::SampleJournal({.closed_days = 1});
  WriteAudit({{1, journal.Tape(1)}});
  Outcome r = Run("-t f -n 1");
  EXPECT_EQ(r.status, 0) << Err();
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
  EXPECT_EQ(Err(), "Tag 125 no encontrado!\n");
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
  std::string all = "\\x26\\x3C\\x3E\\x22\\x27";  // the five special characters first
  for (int c = 1; c < 256; ++c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    all += hex;
  }
  // Texts of the tape hold at most 92 packed bytes: the bytes go in pieces of 60.
  std::string records;
  for (size_t at = 0; at < all.size(); at += 60 * 4) {
    records += " 32{ 35=\"1\" 36=\"" + all.substr(at, 60 * 4) + "\" 39=1.00 }";
  }
  WriteAudit({MakeZ(5, 0x05012008,
                    "4{ 5{ 9=\"R\\x01G\" 12=\"A&B\\xFF\" 14=\"" + all.substr(0, 200) +
                        "\" } 16{ 17=\"FACTURA\" 19=1 20=\"05/01/2008\" 21=\"10:00\" }"
                        " 22{ 23=\"\\x0D\\x0A\" 24=\"" +
                        all.substr(200, 200) + "\" }" + records + " }")});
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
  int status;
  std::string err;  // the message, and the usage text for status 1
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneRefusedTest : public TrosvaneFileTest,
                            public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TrosvaneRefusedTest, RefusesWithItsMessageAndTouchesNothing) {
  const RefusedCase& c = GetParam();
  const std::string audit = ReadAll("audit.dat");
  const std::string key = ReadAll("key.asc");
  Outcome r = Run(c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(Err(), c.status == 1 ? c.err + Usage() : c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
  EXPECT_FALSE(std::filesystem::exists("log1.log"));
  EXPECT_EQ(ReadAll("audit.dat"), audit);
  EXPECT_EQ(ReadAll("key.asc"), key);
}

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
    ASSERT_EQ(::symlink("audit.dat", "link.dat"), 0);
  }
};

TEST_F(TrosvaneLinkedTest, AKeyThatIsTheAuditThroughALinkIsRefused) {
  Outcome r = Run("-k link.dat");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Err(), "Archivo 'link.dat' en conflicto con 'audit.dat'\n" + Usage());
  Outcome hard = Run("-i link.dat -o audit.dat");
  EXPECT_EQ(hard.status, 1);
  EXPECT_EQ(Err(), "Archivo 'audit.dat' en conflicto con 'link.dat'\n" + Usage());
}

// --- Audit files that cannot be read, and outputs that cannot be written -----------------------

struct UnreadableCase {
  const char* name;
  void (*spoil)();
  const char* err;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneUnreadableTest : public TrosvaneFileTest,
                               public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(TrosvaneUnreadableTest, EndsWithStatus4) {
  GetParam().spoil();
  Outcome r = Run("");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), GetParam().err);
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

void PatchOffset(unsigned entry, uint32_t offset) {
  std::fstream f("audit.dat", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(257 + 6 * entry + 2);
  const char bytes[4] = {static_cast<char>(offset), static_cast<char>(offset >> 8),
                         static_cast<char>(offset >> 16), static_cast<char>(offset >> 24)};
  f.write(bytes, 4);
}

const UnreadableCase kUnreadable[] = {
    {"Missing", [] { std::filesystem::remove("audit.dat"); }, "No se pudo abrir audit.dat\n"},
    {"Short", [] { std::filesystem::resize_file("audit.dat", 11000); },
     "Error en formato de audit.dat\n"},
    {"MissingKey", [] { std::filesystem::remove("key.asc"); },
     "Error cargando clave p\xA3"
     "blica\n"},
    {"KeyOf512Bytes",
     [] {
       std::string key = Keys().publicPem;
       tb::WriteFile("key.asc", key + std::string(512 - key.size(), '\n'));
     },
     "Error cargando clave p\xA3"
     "blica\n"},
};

INSTANTIATE_TEST_SUITE_P(Unreadable, TrosvaneUnreadableTest, ::testing::ValuesIn(kUnreadable),
                         [](const ::testing::TestParamInfo<UnreadableCase>& p) {
                           return std::string(p.param.name);
                         });

// --- Indexes that do not describe the data whole ------------------------------------------------

void PatchZ(unsigned entry, uint16_t z) {
  std::fstream f("audit.dat", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(257 + 6 * entry);
  const char bytes[2] = {static_cast<char>(z), static_cast<char>(z >> 8)};
  f.write(bytes, 2);
}

// Where entry 1 starts: the sample's Z 6.
uint32_t SecondOffset() {
  return tb::kAuditHeaderSize + static_cast<uint32_t>(SampleZs()[0].bytes.size());
}

std::string EntryLine(unsigned position, unsigned z, const std::string& what) {
  return "Entrada " + std::to_string(position) + " del \xA1ndice (Z " + std::to_string(z) +
         "): " + what + "\n";
}

const char kNoMarker[] = "sus datos no empiezan con la marca de su Z";

struct InconsistentCase {
  const char* name;
  std::function<void()> edit;  // of the index of the signed sample: entries 0 to 2 hold Zs 5 to 7
  std::function<std::string()> err;
};

void PrintTo(const InconsistentCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneInconsistentTest : public TrosvaneFileTest,
                                 public ::testing::WithParamInterface<InconsistentCase> {};

TEST_P(TrosvaneInconsistentTest, IsNotAuthenticNamesTheEntryAndConverts) {
  GetParam().edit();
  Outcome r = Run("");
  EXPECT_EQ(r.status, 11) << Err();
  // One line for the index first; the tape reader may then report the misplaced data it reads.
  const std::string err = Err();
  EXPECT_EQ(err.substr(0, GetParam().err().size()), GetParam().err());
  EXPECT_EQ(err.find("del \xA1ndice", err.find("del \xA1ndice") + 1), std::string::npos) << err;
  EXPECT_NE(r.out.find("La cinta no es aut\x82ntica\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("La cinta es"), std::string::npos) << r.out;
  ExpectWellFormed();
}

const InconsistentCase kInconsistent[] = {
    {"ZOf1901", [] { PatchZ(1, 1901); }, [] { return EntryLine(1, 1901, kNoMarker); }},
    {"RepeatedZ", [] { PatchZ(2, 5); }, [] { return EntryLine(2, 5, "Z repetida"); }},
    {"OffsetMovedBack", [] { PatchOffset(1, SecondOffset() - 3); },
     [] { return EntryLine(1, 6, kNoMarker); }},
    {"OffsetMovedForward", [] { PatchOffset(1, SecondOffset() + 3); },
     [] { return EntryLine(1, 6, kNoMarker); }},
    {"TwoZsSwapped",
     [] {
       PatchZ(1, 7);
       PatchZ(2, 6);
     },
     [] { return EntryLine(1, 7, kNoMarker); }},
    {"EveryEntryZ5",
     [] {
       for (unsigned i = 0; i < 3; ++i) PatchZ(i, 5);
     },
     [] { return EntryLine(1, 5, "Z repetida"); }},
    {"OffsetPastTheEnd", [] { PatchOffset(2, 0x7FFFFFFF); },
     [] {
       return EntryLine(2, 7, "empieza en 2147483647, pasado el final del archivo (" +
                                  std::to_string(std::filesystem::file_size("audit.dat")) + ")");
     }},
    {"OffsetsBackwards", [] { PatchOffset(1, 11000); },
     [] { return EntryLine(1, 6, "empieza en 11000, antes que la entrada anterior (11667)"); }},
};

INSTANTIATE_TEST_SUITE_P(Edits, TrosvaneInconsistentTest, ::testing::ValuesIn(kInconsistent),
                         [](const ::testing::TestParamInfo<InconsistentCase>& p) {
                           return std::string(p.param.name);
                         });

// --- Indexes cut short ---------------------------------------------------------------------------

// Six days with an invoice each, as fandrel would download them.
std::vector<tb::ZData> SixDays() {
  std::vector<tb::ZData> zs;
  for (unsigned z = 1; z <= 6; ++z) {
    const std::string date = "0" + std::to_string(z) + "/01/2008";
    zs.push_back(MakeZ(z, 0x00012008u | z << 24,
                       "4{ 16{ 17=\"FACTURA\" 19=" + std::to_string(z) + " 20=\"" + date +
                           "\" } 32{ 35=\"1\" 36=\"Pan\" 39=1.00 } } 61{ 16{ 17=\"CIERRE Z\" 19=" +
                           std::to_string(z) + " 20=\"" + date + "\" } }"));
  }
  return zs;
}

// Where Z z of SixDays begins in the audit file.
uint32_t StartOfDay(unsigned z) {
  uint32_t at = tb::kAuditHeaderSize;
  for (unsigned before = 1; before < z; ++before) {
    at += static_cast<uint32_t>(SixDays()[before - 1].bytes.size());
  }
  return at;
}

void MoveEntry(unsigned from, unsigned to) {
  std::fstream f("audit.dat", std::ios::in | std::ios::out | std::ios::binary);
  char entry[6];
  f.seekg(257 + 6 * from);
  f.read(entry, 6);
  f.seekp(257 + 6 * to);
  f.write(entry, 6);
}

void ZeroEntry(unsigned entry) {
  PatchZ(entry, 0);
  PatchOffset(entry, 0);
}

struct CutShortCase {
  const char* name;
  std::function<void()> edit;  // of the index of the six days: entry i holds Z i + 1
  unsigned position, z, stray;  // the entry named and the marker of Z `stray` in its data
  const char* converted;
};

void PrintTo(const CutShortCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneCutShortTest : public TrosvaneFileTest,
                             public ::testing::WithParamInterface<CutShortCase> {};

// The printer's signature still holds over the data, but the index no longer lists every Z of
// it: the last Z listed would run over the Zs after it, whose markers are then in its data.
TEST_P(TrosvaneCutShortTest, IsNotAuthenticAndNamesTheFirstUnlistedMarker) {
  WriteAudit(SixDays());
  GetParam().edit();
  Outcome r = Run("");
  EXPECT_EQ(r.status, 11) << Err();
  const std::string line =
      EntryLine(GetParam().position, GetParam().z,
                "sus datos tienen una marca de la Z " + std::to_string(GetParam().stray) + " en " +
                    std::to_string(StartOfDay(GetParam().stray)));
  const std::string err = Err();
  EXPECT_EQ(err.substr(0, line.size()), line) << err;
  EXPECT_EQ(err.find("del \xA1ndice", line.size()), std::string::npos) << err;
  EXPECT_NE(r.out.find("La cinta no es aut\x82ntica\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("La cinta es"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(GetParam().converted), std::string::npos) << r.out;
  ExpectWellFormed();
}

const CutShortCase kCutShort[] = {
    {"EntryZeroed", [] { PatchZ(2, 0); }, 1, 2, 3, "Convirtiendo de zeta 1 a zeta 2\n"},
    {"EntryRemovedAndTheRestMovedUp",
     [] {
       for (unsigned i = 2; i < 5; ++i) MoveEntry(i + 1, i);
       ZeroEntry(5);
     },
     1, 2, 3, "Convirtiendo de zeta 1 a zeta 6\n"},
    {"OnlyEntry0Kept",
     [] {
       for (unsigned i = 1; i < 6; ++i) ZeroEntry(i);
     },
     0, 1, 2, "Convirtiendo de zeta 1 a zeta 1\n"},
    {"LastEntryZeroed", [] { PatchZ(5, 0); }, 4, 5, 6, "Convirtiendo de zeta 1 a zeta 5\n"},
};

INSTANTIATE_TEST_SUITE_P(Edits, TrosvaneCutShortTest, ::testing::ValuesIn(kCutShort),
                         [](const ::testing::TestParamInfo<CutShortCase>& p) {
                           return std::string(p.param.name);
                         });

class TrosvaneIndexEditTest : public TrosvaneFileTest,
                              public ::testing::WithParamInterface<indexedits::IndexCase> {};

// Each of the index edits the reader finds out: the file is still written from what can be read,
// and the run ends with 11.
TEST_P(TrosvaneIndexEditTest, EndsWith11) {
  WriteAudit(indexedits::Days(1, 4));
  GetParam().edit();
  Outcome r = TrosvaneC("");
  EXPECT_EQ(r.status, 11) << Err();
  EXPECT_EQ(Err().rfind(GetParam().line(), 0), 0u) << Err();
  EXPECT_NE(r.out.find("La cinta no es aut\x82ntica\n"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  ExpectWellFormed();
}

INSTANTIATE_TEST_SUITE_P(ReaderEdits, TrosvaneIndexEditTest,
                         ::testing::ValuesIn(indexedits::kEdits),
                         [](const ::testing::TestParamInfo<indexedits::IndexCase>& p) {
                           return std::string(p.param.name);
                         });

// Without a key there is no verdict, and the run ends as it always has.
TEST_F(TrosvaneFileTest, ReadUncheckedATapeThatIsNotAuthenticEndsWith0) {
  WriteAudit(SampleZs(), false);
  Outcome r = TrosvaneC("-k \"\"");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(r.out, ReadLines(SampleZs(), nullptr) + "Convirtiendo de zeta 5 a zeta 7\n");
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
}

// --- Zs of the range that the file does not hold -------------------------------------------------

struct MissingCase {
  const char* name;
  std::vector<size_t> sample;  // the days of the sample the file holds (0 to 2: Zs 5 to 7)
  const char* args;
  const char* err;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneMissingTest : public TrosvaneFileTest,
                            public ::testing::WithParamInterface<MissingCase> {};

// Named in one line on the standard error, those past the file's last Z too; the file is written
// and the exit status is 0 as ever.
TEST_P(TrosvaneMissingTest, NamesThemInOneLine) {
  std::vector<tb::ZData> zs;
  for (size_t i : GetParam().sample) zs.push_back(SampleZs()[i]);
  WriteAudit(zs);
  Outcome r = TrosvaneC(GetParam().args);
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), GetParam().err);
  ExpectWellFormed();
}

const MissingCase kMissing[] = {
    {"One", {0, 2}, "-z 5,7", "Zetas sin cinta en el rango: 6\n"},
    {"BeforeTheFileAndBetween", {0, 2}, "-z 1,9", "Zetas sin cinta en el rango: 1-4, 6, 8, 9\n"},
    {"PastTheLastZ", {0, 1, 2}, "-z 5,8", "Zetas sin cinta en el rango: 8\n"},
    {"OnlyPastTheLastZ", {0, 1, 2}, "-z 8,10", "Zetas sin cinta en el rango: 8-10\n"},
    {"OnlyBeforeTheFirstZ", {0, 1, 2}, "-z 1,4", "Zetas sin cinta en el rango: 1-4\n"},
    // No tape holds a Z above 1901.
    {"UpToTheLargest", {0, 1, 2}, "-z 7,9999", "Zetas sin cinta en el rango: 8-1901\n"},
    {"TheOnlyOneAsked", {0, 2}, "-z 6,6", "Zetas sin cinta en el rango: 6\n"},
    {"TwoInARow", {2}, "-z 5,7", "Zetas sin cinta en el rango: 5, 6\n"},
    {"NoneMissing", {0, 1, 2}, "-z 5,7", ""},
    {"OutsideTheRange", {0, 2}, "-z 7,7", ""},
    {"NoRangeAsked", {0, 2}, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Files, TrosvaneMissingTest, ::testing::ValuesIn(kMissing),
                         [](const ::testing::TestParamInfo<MissingCase>& p) {
                           return std::string(p.param.name);
                         });

// A tape of Zs 1 to 4, the printer having had none for Z 5: a range past its end names Z 5 and
// converts what it holds of the range; a range of Z 5 alone is an empty range, as one that falls
// between two Zs of a tape: its own range line, an XML without a document, exit 0.
TEST_F(TrosvaneFileTest, ARangePastTheTapesLastZ) {
  std::vector<tb::ZData> zs;
  for (unsigned z = 1; z <= 4; ++z) zs.push_back(MakeZ(z, 0x05012008, kZ7));
  WriteAudit(zs);
  Outcome r = Run("-z 1,5");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "Zetas sin cinta en el rango: 5\n");
  EXPECT_EQ(r.out, ReadLines(zs) + "Convirtiendo de zeta 1 a zeta 4\n");
  EXPECT_EQ(ReadAll("out.xml"), Dgi(Invoice3(1, "") + Invoice3(2, "") + Invoice3(3, "") +
                                    Invoice3(4, "")));

  r = Run("-z 5,5");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "Zetas sin cinta en el rango: 5\n");
  EXPECT_EQ(r.out, ReadLines(zs) + "Convirtiendo de zeta 5 a zeta 5\n");
  EXPECT_EQ(ReadAll("out.xml"), Dgi(""));
  ExpectWellFormed();

  // The same of an empty range between two Zs, and of one before the first.
  zs.erase(zs.begin() + 2);
  WriteAudit(zs);
  r = Run("-z 3,3");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "Zetas sin cinta en el rango: 3\n");
  EXPECT_EQ(r.out, ReadLines(zs) + "Convirtiendo de zeta 3 a zeta 3\n");
  EXPECT_EQ(ReadAll("out.xml"), Dgi(""));
  zs.erase(zs.begin());
  WriteAudit(zs);
  r = Run("-z 1,1");
  EXPECT_EQ(Err(), "Zetas sin cinta en el rango: 1\n");
  EXPECT_EQ(r.out, ReadLines(zs) + "Convirtiendo de zeta 1 a zeta 1\n");
  EXPECT_EQ(ReadAll("out.xml"), Dgi(""));
}

// --- An output name as long as the system takes ------------------------------------------------------

TEST_F(TrosvaneFileTest, AnOutputNameOfTheLongestLengthIsWritten) {
  const std::string name(NAME_MAX, 'o');
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    if (existing) tb::WriteFile(name, std::string("old"));
    Outcome r = Run("-o " + name);
    EXPECT_EQ(r.status, 0) << Err();
    EXPECT_EQ(ReadAll(name), AllDgi());
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      const std::string entry = e.path().filename().string();
      EXPECT_TRUE(entry == name || entry.size() < 20) << entry;
      EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
    }
  }
}

// --- A working folder that fills up ------------------------------------------------------------

// The sample with a Z of many documents more, so that the working copy outgrows the string table.
std::vector<tb::ZData> LargeSample() {
  std::string many;
  for (unsigned i = 1; i <= 300; ++i) {
    many += "97{ 16{ 17=\"DOC NO FISCAL\" 19=" + std::to_string(i) + " } 99=\"LINEA\" } ";
  }
  std::vector<tb::ZData> zs = SampleZs();
  zs.push_back(MakeZ(8, 0x06022008, many));
  return zs;
}

struct FullFolderCase {
  const char* name;
  std::function<size_t()> limit;  // the bytes each written file may hold
  std::string err;
};

void PrintTo(const FullFolderCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneFullFolderTest : public TrosvaneFileTest,
                               public ::testing::WithParamInterface<FullFolderCase> {};

TEST_P(TrosvaneFullFolderTest, NamesTheFileEndsWith4AndLeavesNoWorkingFile) {
  WriteAudit(LargeSample());
  Outcome r = testsupport::RunProgramWithFileLimit(kProgram, "", GetParam().limit());
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), GetParam().err);
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

const FullFolderCase kFullFolders[] = {
    // The working copy's header (15481 bytes) does not fit: the tape is never made.
    {"TheHeader", [] { return size_t{14 * 1024}; },
     "Error escribiendo copy.aud: escritura incompleta\n"},
    // The header and the string table (16384 bytes) fit, the Zs do not.
    {"TheData",
     [] {
       const size_t copy = tb::kFirstZOffset + tb::AuditData(LargeSample()).size();
       EXPECT_GT(copy, size_t{17 * 1024});
       return size_t{17 * 1024};
     },
     std::string("Error escribiendo copy.aud: ") + std::strerror(EFBIG) + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Files, TrosvaneFullFolderTest, ::testing::ValuesIn(kFullFolders),
                         [](const ::testing::TestParamInfo<FullFolderCase>& p) {
                           return std::string(p.param.name);
                         });

// The working tape's index entries lie inside its header, which a full folder or a file-size
// limit cannot make fail: a test build of trosvane fails the write there (broken_writes.h).
TEST_F(TrosvaneFileTest, AnIndexEntryOfTheWorkingCopyThatCannotBeWrittenEndsWith4) {
  { std::ofstream("out.xml") << "old"; }
  const std::string index = "copy.aud:265:" + std::to_string(265 + 8 * 1901);
  Outcome r = testsupport::RunProgram(
      std::string(testsupport::kBrokenWrites) + "=" + index + " " + TROSVANE_BROKEN_WRITES, "");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), std::string("Error escribiendo copy.aud: ") + std::strerror(EIO) + "\n");
  EXPECT_EQ(r.out, "Z 5: 15495\n");
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
  EXPECT_EQ(ReadAll("out.xml"), "old");
}

// A full disk: every file may grow as far as the working copy of a tape of many documents, and
// their XML takes more.
TEST_F(TrosvaneFileTest, AFullDiskIsAnError) {
  WriteAudit(LargeSample());
  ASSERT_EQ(Run("").status, 0) << Err();
  const size_t xml = ReadAll("out.xml").size();
  std::filesystem::remove("out.xml");
  const size_t limit = (tb::kFirstZOffset + tb::AuditData(LargeSample()).size()) / 512 * 512 + 512;
  ASSERT_GT(xml, limit) << "the XML must outgrow the working copy";
  Outcome r = testsupport::RunProgramWithFileLimit(kProgram, "", limit);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), "Error escribiendo out.xml\n");
}

// An output that cannot be opened says why, and the run ends before it reads anything.
struct UnopenableCase {
  const char* name;
  const char* make;  // the shell command that puts it in place, or null
  const char* output;
  int error;
  bool as_another_user = false;  // root may write anywhere: the run drops to nobody
};

void PrintTo(const UnopenableCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneUnopenableTest : public TrosvaneFileTest,
                               public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(TrosvaneUnopenableTest, SaysWhyAndReadsNothing) {
  const UnopenableCase& c = GetParam();
  if (c.make != nullptr) {
    ASSERT_EQ(std::system(c.make), 0);
  }
  std::string program = kProgram;
  if (c.as_another_user && geteuid() == 0) {
    // The folder and the audit are open to the other user; the output's folder is not.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    program = "setpriv --reuid=65534 --regid=65534 --clear-groups " + kProgram;
  }
  Outcome r = testsupport::RunProgram(program, std::string("-o ") + c.output);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), std::string("Error abriendo ") + c.output + ": " + std::strerror(c.error) +
                       "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
}

const UnopenableCase kUnopenable[] = {
    {"NoFolder", nullptr, "missing/out.xml", ENOENT},
    {"AFolderInTheTemporarysPlace", "mkdir out.xml.tmp", "out.xml", EISDIR},
    {"AReadOnlyFolder", "mkdir shut && chmod 555 shut", "shut/out.xml", EACCES, true},
};

INSTANTIATE_TEST_SUITE_P(Outputs, TrosvaneUnopenableTest, ::testing::ValuesIn(kUnopenable),
                         [](const ::testing::TestParamInfo<UnopenableCase>& p) {
                           return std::string(p.param.name);
                         });

// Paths as long as the system takes, for the output and for the working files of a run whose
// folder lies deep.
TEST_F(TrosvaneFileTest, APathFarLongerThan512CharactersIsWritten) {
  std::string deep = dir_.path().string();
  while (deep.size() < 2500) {
    deep += "/" + std::string(200, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
  }
  const std::string output = deep + "/out.xml";
  ASSERT_GT(output.size(), 2500u);
  Outcome r = Run("-o " + output);
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(ReadAll(output), AllDgi());
  EXPECT_FALSE(std::filesystem::exists(output + ".tmp"));
  // Working from the deep folder, with the audit file named from there.
  std::filesystem::copy_file("audit.dat", deep + "/audit.dat");
  std::filesystem::copy_file("key.asc", deep + "/key.asc");
  r = testsupport::RunProgram("cd " + deep + " && " + kProgram,
                              "-o " + deep + "/again.xml -i " + deep + "/audit.dat");
  EXPECT_EQ(r.status, 0) << ReadAll(deep + "/stderr.txt");
  EXPECT_EQ(ReadAll(deep + "/again.xml"), AllDgi());
  EXPECT_FALSE(std::filesystem::exists(deep + "/copy.aud"));
}

// The standard output named as the output is written where it stands, never replaced: a log
// that the run appends to keeps its earlier lines, the run's own lines and what follows.
class TrosvaneStandardOutputTest : public TrosvaneFileTest,
                                   public ::testing::WithParamInterface<const char*> {};

TEST_P(TrosvaneStandardOutputTest, IsWrittenStraightIntoTheFileItAppendsTo) {
  tb::WriteFile("run.log", std::string("an earlier line\n"));
  const std::string command = "{ " + kProgram + " -o " + GetParam() +
                              "; echo AFTER; } >> run.log 2>stderr.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << Err();
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(ReadAll("run.log"), "an earlier line\n" + ReadLines(SampleZs()) +
                                    "Convirtiendo de zeta 5 a zeta 7\n" + AllDgi() + "AFTER\n");
  EXPECT_FALSE(std::filesystem::exists("run.log.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Names, TrosvaneStandardOutputTest,
                         ::testing::Values("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1",
                                           "run.log"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name;
                           for (const char* c = p.param; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// A non-fiscal document of Z 1 and its "ventas" element.
std::string NoteOfZ1(unsigned number) {
  return "97{ 16{ 17=\"DOC NO FISCAL\" 19=" + std::to_string(number) +
         " 20=\"05/01/2008\" 21=\"12:00\" } 99=\"HOLA\" } ";
}
std::string NoteElement(unsigned id, unsigned number) {
  char numbered[16];
  std::snprintf(numbered, sizeof numbered, "%08u", number);
  return Open(id) +
         "\t\t<fecha>20080105</fecha>\r\n"
         "\t\t<hora>120000</hora>\r\n"
         "\t\t<tipo_docu>4</tipo_docu>\r\n"
         "\t\t<num_docu>REG1-" +
         numbered + "</num_docu>\r\n\t\t<descrip_prod>HOLA</descrip_prod>\r\n" + kClose;
}

// An XML several times larger than the pieces it is handed to the system in (64 KB), written
// straight into the standard output: every piece comes after the lines printed before it, none
// lands among them.
TEST_F(TrosvaneFileTest, ALargeXmlIntoTheStandardOutputComesAfterTheLinesBeforeIt) {
  constexpr unsigned kNotes = 1500;
  std::string tape = kZ5;
  std::string xml = kEmitter + Invoice1(1) + CreditNote1(2) + NonFiscal1(3);
  for (unsigned n = 1; n <= kNotes; ++n) {
    tape.insert(tape.rfind("61{"), NoteOfZ1(100 + n));
    xml += NoteElement(3 + n, 100 + n);
  }
  xml = Dgi(xml);
  ASSERT_GT(xml.size(), 4u * 64 * 1024);
  const std::vector<tb::ZData> zs = {MakeZ(5, 0x05012008, tape)};
  WriteAudit(zs);
  tb::WriteFile("run.log", std::string("an earlier line\n"));
  const std::string command =
      "{ LC_ALL=C " + kProgram + " -o /dev/stdout; echo AFTER; } >> run.log 2>stderr.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << Err();
  EXPECT_EQ(Err(), "");
  const std::string log = ReadAll("run.log");
  const std::string before =
      "an earlier line\n" + ReadLines(zs) + "Convirtiendo de zeta 5 a zeta 5\n";
  EXPECT_EQ(log.substr(0, before.size()), before);
  EXPECT_TRUE(log == before + xml + "AFTER\n") << "the lines at " << log.find("Z 5: ") << " and "
                                               << log.find("Convirtiendo") << " of " << log.size();
}

// An output that is a relative symbolic link is written where the link leads from its own
// folder, and stays a link.
struct LinkedOutputCase {
  const char* name;
  const char* links;   // shell commands that make the folders and the links
  const char* output;  // the name given with -o
  const char* target;  // the file the XML lands in
};

void PrintTo(const LinkedOutputCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneLinkedOutputTest : public TrosvaneFileTest,
                                 public ::testing::WithParamInterface<LinkedOutputCase> {};

TEST_P(TrosvaneLinkedOutputTest, IsWrittenWhereTheLinkLeadsFromItsFolder) {
  const LinkedOutputCase& c = GetParam();
  ASSERT_EQ(std::system(c.links), 0) << c.links;
  std::map<std::string, std::string> links;
  for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
    if (e.is_symlink()) links[e.path().string()] = std::filesystem::read_symlink(e.path());
  }
  Outcome r = Run(std::string("-o ") + c.output);
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(ReadAll(c.target), AllDgi());
  for (const auto& [link, to] : links) {
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
    EXPECT_EQ(std::filesystem::read_symlink(link), to) << link;
  }
  // Nothing beside the working folder's own files, and no temporary anywhere.
  EXPECT_FALSE(std::filesystem::exists("real.xml"));
  for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
  }
}

const LinkedOutputCase kLinkedOutputs[] = {
    {"InItsFolder", "mkdir sub && ln -s real.xml sub/out.xml", "sub/out.xml", "sub/real.xml"},
    {"OverAnOldFile", "mkdir sub && echo old > sub/real.xml && ln -s real.xml sub/out.xml",
     "sub/out.xml", "sub/real.xml"},
    {"IntoAFolderBeside", "mkdir sub other && ln -s ../other/real.xml sub/out.xml",
     "sub/out.xml", "other/real.xml"},
    {"AChainOfLinks",
     "mkdir -p sub/deeper && ln -s next.xml sub/out.xml && ln -s deeper/real.xml sub/next.xml",
     "sub/out.xml", "sub/deeper/real.xml"},
    {"ThroughAFolderLink",
     "mkdir -p far/sub && ln -s far/sub sub && ln -s real.xml far/sub/out.xml", "sub/out.xml",
     "far/sub/real.xml"},
};

INSTANTIATE_TEST_SUITE_P(Links, TrosvaneLinkedOutputTest, ::testing::ValuesIn(kLinkedOutputs),
                         [](const ::testing::TestParamInfo<LinkedOutputCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(TrosvaneFileTest, AnIndexOfZerosHoldsTheRootAlone) {
  // What a download that stopped half way leaves.
  tb::Bytes file(tb::kAuditHeaderSize, 0);
  const tb::Bytes data = tb::AuditData(SampleZs());
  file.insert(file.end(), data.begin(), data.end());
  tb::WriteFile("audit.dat", file);
  Outcome r = Run("-k \"\"");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(r.out, "Convirtiendo de zeta 0 a zeta 0\n");
  EXPECT_EQ(ReadAll("out.xml"), Dgi(""));
  ExpectWellFormed();
}

TEST_F(TrosvaneFileTest, WritesIntoAPipe) {
  ASSERT_EQ(mkfifo("out.fifo", 0600), 0);
  const int reader = open("out.fifo", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Outcome r = Run("-z 7,7 -o out.fifo");
  EXPECT_EQ(r.status, 0) << Err();
  // Nothing is sought back: the file goes out as it is written.
  std::string xml;
  char buffer[4096];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
    xml.append(buffer, static_cast<size_t>(n));
  }
  close(reader);
  EXPECT_NE(xml.find(Dgi(Invoice3(1, ""))), std::string::npos) << xml;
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
  testsupport::InLocale in(locale);
  Outcome usage = Run("-u");
  EXPECT_EQ(usage.status, 1);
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
  EXPECT_NE(xml.find("\t<razon_social>CAF\xC9 Y PANADER\xCD" "A</razon_social>\r\n"),
            std::string::npos)
      << xml;
  // Written straight into the standard output, the XML keeps its bytes among the texts.
  Outcome straight = Run("-t f -n 1 -o /dev/stdout");
  EXPECT_EQ(straight.status, 0) << Err();
  EXPECT_EQ(straight.out,
            testsupport::Shown(ReadLines(zs) + "Convirtiendo de zeta 5 a zeta 5\n", locale) + xml);
}

// The library's refusal of a line rate, on the standard error, as the C locale gives it.
TEST_P(TrosvaneLocaleTest, ALineRateRefusalFollowsTheLocale) {
  testsupport::ScopedEnv baud("FISCAL_BAUD9", "19200 ");
  std::string cp850;
  {
    testsupport::InLocale c(testsupport::CodePageLocale());
    EXPECT_EQ(Run("-p 9").status, 6);
    cp850 = Err();
  }
  EXPECT_NE(cp850.find("no es una velocidad v\xA0lida"), std::string::npos) << cp850;
  testsupport::InLocale in(GetParam());
  EXPECT_EQ(Run("-p 9").status, 6);
  EXPECT_EQ(Err(), testsupport::Shown(cp850, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Locales, TrosvaneLocaleTest, ::testing::ValuesIn(testsupport::kConsoleLocales),
                         testsupport::ConsoleLocaleName);

// --- Against the simulated printer --------------------------------------------------------------

class TrosvanePrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    port_.Point(sim_.SlavePath());
    sim_.Update([](simprinter::PrinterState& s) {
      s.audit.private_key_pem = Keys().privatePem;
      s.audit.public_key_pem = Keys().publicPem;
      // Zs 1 to 7 done; the tapes of 5 to 7 are there, dated as their Z closes.
      s.zs.resize(7);
      s.status_numbers[4] = 7;
      s.zs[4].ranges = {{'1', {1, 1}}, {'3', {1, 1}}, {'4', {1, 2}}};
      s.zs[5].ranges = {{'1', {2, 2}}, {'2', {1, 1}}, {'5', {1, 1}}};
      s.zs[6].ranges = {{'1', {3, 4}}};
      s.zs[6].totals.facturas.ultimo = 4;
      s.day.facturas.ultimo = 4;
      const std::vector<tb::ZData> zs = SampleZs();
      const char* dates[] = {"080105", "080106", "080205"};
      for (size_t i = 0; i < zs.size(); ++i) {
        s.audit.tapes[zs[i].z] = {dates[i], std::string(zs[i].bytes.begin(), zs[i].bytes.end())};
      }
    });
  }

  // The audit file the download must leave: the tapes of these Zs and the printer's signature.
  std::string AuditOf(const std::vector<tb::ZData>& zs, uint32_t sequence = 1) {
    const tb::Bytes data = tb::AuditData(zs);
    const std::string signature =
        simprinter::Sign(Keys().privatePem, std::string(data.begin(), data.end()));
    const tb::Bytes file = tb::AuditFile(zs, sequence, signature);
    return std::string(file.begin(), file.end());
  }

  // Downloads begun: the first audit block requests.
  int Downloads() const { return sim_.CountExecuted(0xA2); }

  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{1};
  simprinter::SimPrinter sim_;
};

TEST_F(TrosvanePrinterTest, DownloadsAndConvertsTheWholeTape) {
  Outcome r = Trosvane("-p 1");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf(SampleZs()));
  EXPECT_EQ(ReadAll("key.asc"), Keys().publicPem);
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
  EXPECT_EQ(r.out, ReadLines(SampleZs()) + "Convirtiendo de zeta 5 a zeta 7\n") << r.out;
}

// A damaged answer of the connection check gets its NAK, and the resend is read: the run goes on
// as ever.
TEST_F(TrosvanePrinterTest, TheConnectionCheckReadsTheResendOfADamagedAnswer) {
  sim_.AddFault(printertest::DamagedStatusAnswer(2));
  Outcome r = Trosvane("-p 1");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf(SampleZs()));
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
}

// Answers that come damaged even when resent: the run says so, with no hint about the rate, and
// ends as a failed connection.
TEST_F(TrosvanePrinterTest, AnswersDamagedAgainAreSaidToBe) {
  testsupport::ScopedEnv locale("LC_ALL", "C");
  sim_.AddFault(printertest::DamagedStatusAnswers());
  Outcome r = Trosvane("-p 1");
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(Err(), testsupport::kDamagedAnswers + "Error de conexi\xA2n\n");
  EXPECT_FALSE(std::filesystem::exists("audit.dat"));
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

TEST_F(TrosvanePrinterTest, DownloadsAndConvertsAtTheRateSet) {
  sim_.Update([](simprinter::PrinterState& s) { s.line_rate = 115200; });
  testsupport::ScopedEnv baud("FISCAL_BAUD1", "115200");
  Outcome r = Trosvane("-p 1");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf(SampleZs()));
  EXPECT_EQ(ReadAll("key.asc"), Keys().publicPem);
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
}

// An empty key file name: the whole tape still comes down and is proven against the key the
// printer sends, but no key file is written, and the reading goes on without a verdict.
TEST_F(TrosvanePrinterTest, AnEmptyKeyFileNameDownloadsWithoutAKeyFile) {
  Outcome r = Trosvane("-p 1 -k \"\"");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf(SampleZs()));
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
  EXPECT_EQ(r.out, ReadLines(SampleZs(), nullptr) + "Convirtiendo de zeta 5 a zeta 7\n") << r.out;
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    entries.insert(e.path().filename().string());
  }
  EXPECT_EQ(entries.count("key.asc"), 0u);
  for (const std::string& name : entries) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

TEST_F(TrosvanePrinterTest, TheDatesGoToThePrinter) {
  Outcome r = Trosvane("-p 1 -f 080106,080131 -t f");
  EXPECT_EQ(r.status, 0) << Err();
  const std::vector<tb::ZData> zs = SampleZs();
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf({zs[1]}));
  EXPECT_EQ(ReadAll("out.xml"), Dgi(Invoice2(1, "")));
  EXPECT_NE(r.out.find("Convirtiendo de zeta 6 a zeta 6\n"), std::string::npos) << r.out;
}

// A printer that cannot resolve the dates: every Z up to 1900 is asked for, and the Zs are kept
// by the date of their Z close.
TEST_F(TrosvanePrinterTest, DatesThePrinterCannotResolveAreFilteredOnTheTape) {
  sim_.AddFault(FaultRule(Fault::kErrorAnswer).OnCommand(0xA1));
  Outcome r = Trosvane("-p 1 -f 080106,080131 -v");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_NE(r.out.find("GETZ: ZFROM 1, ZTO 1900\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Zetas disponibles en archivo: de 5 a 7\n"
                       "B\xA3squeda de fechas pendiente, a filtrar...\n"
                       "Convirtiendo de zeta 5 a zeta 7\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf(SampleZs()));
  EXPECT_EQ(ReadAll("out.xml"), Dgi(Invoice2(1, "") + DebitNote1(2, "")));
}

TEST_F(TrosvanePrinterTest, DatesThatHoldNoZDownloadNothing) {
  Outcome r = Trosvane("-p 1 -f 090101,090131");
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(Err(), "No hay Zetas en el rango\n");
  EXPECT_EQ(Downloads(), 0);
  EXPECT_FALSE(std::filesystem::exists("audit.dat"));
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

TEST_F(TrosvanePrinterTest, TheDocumentNumbersGoToThePrinter) {
  Outcome r = Trosvane("-p 1 -t f -n 2,3 -v");
  EXPECT_EQ(r.status, 0) << Err();
  const std::vector<tb::ZData> zs = SampleZs();
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf({zs[1], zs[2]}));
  EXPECT_EQ(ReadAll("out.xml"), Dgi(Invoice2(1, "") + Invoice3(2, "")));
  // In verbose mode the facade tells its reading too.
  EXPECT_NE(r.out.find("La cinta es aut\x82ntica\nA abrir zeta 6...\nA abrir zeta 7...\n"
                       "Zetas disponibles en archivo: de 6 a 7\n"),
            std::string::npos)
      << r.out;
}

TEST_F(TrosvanePrinterTest, ADocumentThePrinterCannotFindIsAnError) {
  Outcome r = Trosvane("-p 1 -t c -n 40");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err().rfind("Obteniendo documento: ", 0), 0u) << Err();
  EXPECT_NE(Err().find(" (documento no encontrado)\n"), std::string::npos) << Err();
  EXPECT_FALSE(std::filesystem::exists("audit.dat"));
}

TEST_F(TrosvanePrinterTest, ATrainingPrinterWritesEveryDocumentAsType4) {
  sim_.Update([](simprinter::PrinterState& s) { s.training = true; });
  Outcome r = Trosvane("-p 1 -z 5,5 -t o");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(ReadAll("out.xml"), Dgi(NonFiscal1(1, "", "4")));
  Outcome all = Trosvane("-p 1 -z 6,6 -t d");
  EXPECT_EQ(all.status, 0) << Err();
  std::string note = DebitNote1(1, "");
  note.replace(note.find("<tipo_docu>3<"), 13, "<tipo_docu>4<");
  EXPECT_EQ(ReadAll("out.xml"), Dgi(note));
}

TEST_F(TrosvanePrinterTest, AFailedDownloadIsAnError) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.refuse_block = 2; });
  Outcome r = Trosvane("-p 1 -z 5,7");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err().rfind("Obteniendo jornadas: ", 0), 0u) << Err();
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

class TrosvaneHeldTemporaryTest : public TrosvanePrinterTest,
                                  public ::testing::WithParamInterface<const char*> {};

// Another run holds the temporary of the audit or the key file: the run says so in one line, and
// no failure line of its own follows it; nothing is asked of the printer's tape.
TEST_P(TrosvaneHeldTemporaryTest, SaysItIsInUseAndNothingMore) {
  const std::string temporary = std::string(GetParam()) + ".tmp";
  testsupport::HeldByAnotherRun held(temporary);
  ASSERT_TRUE(held.held());
  Outcome r = Trosvane("-p 1 -z 5,7");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), temporary + " est\xA0 en uso por otro proceso\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Downloads(), 0);
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

INSTANTIATE_TEST_SUITE_P(Files, TrosvaneHeldTemporaryTest, ::testing::Values("audit.dat", "key.asc"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).substr(0, std::string(p.param).find('.'));
                         });

// On a terminal, over a 9600-baud line: one status line stands for the lines of the blocks, and
// stays with the totals where they were; every other line comes whole, in its place.
TEST_F(TrosvanePrinterTest, OnATerminalTheDownloadHasOneStatusLine) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 100; });
  simprinter::PacedRelay line(sim_.SlavePath(), 9600);
  port_.Point(line.Path());
  Outcome piped = Trosvane("-p 1 -z 5,7 -v");
  EXPECT_EQ(piped.status, 0) << Err();
  Outcome seen = testsupport::RunOnTerminal(kProgram, "-p 1 -z 5,7 -v", 100);
  EXPECT_EQ(seen.status, 0) << seen.out;
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());

  const std::vector<std::string> texts = testsupport::StatusTexts(seen.out);
  ASSERT_GE(texts.size(), 2u) << seen.out;
  const std::regex downloading(
      R"(Z ([5-7]) \(([1-3]) de 3\)  [0-9,]+ k?B  [0-9,]+ k?B/s  (calculando|quedan [0-9]+:[0-9]{2}))");
  for (size_t i = 0; i + 1 < texts.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(texts[i], m, downloading)) << texts[i];
    EXPECT_EQ(std::stoul(m[1]), std::stoul(m[2]) + 4) << texts[i];
  }
  size_t bytes = 0;
  for (const tb::ZData& z : SampleZs()) bytes += z.bytes.size();
  const std::string totals = "3 zetas, " + StatusLine::Bytes(bytes) + " en ";
  EXPECT_TRUE(std::regex_match(texts.back(), std::regex(totals + "[0-9]+:[0-9]{2}")))
      << texts.back();

  // The piped lines, the blocks' in one place given to the totals.
  const std::regex block(R"([12]\. Z = 000[5-7], Id '[DF]', infolen = [0-9]+)");
  std::vector<std::string> expected;
  int blocks = 0;
  for (const std::string& l : testsupport::ScreenLines(piped.out)) {
    if (!std::regex_match(l, block)) {
      expected.push_back(l);
    } else if (blocks++ == 0) {
      expected.push_back(texts.back());
    }
  }
  EXPECT_GE(blocks, 6) << piped.out;
  EXPECT_EQ(testsupport::ScreenLines(seen.out), expected);
  EXPECT_NE(std::find(expected.begin(), expected.end(), "La cinta es aut\x82ntica"),
            expected.end());
}

// A printer that sends Z 6's blocks as Z 0: an entry of Z 0 would end the index, and Z 7 would
// read as part of Z 5. The download is refused and the old files stay.
TEST_F(TrosvanePrinterTest, ABlockOfZ0IsRefused) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.sent_as = {{6, 0}}; });
  { std::ofstream("audit.dat") << "old audit"; }
  { std::ofstream("key.asc") << "old key"; }
  Outcome r = Trosvane("-p 1 -z 5,7");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), "Obteniendo jornadas: Error de ejecucion en comando (Bloque de la Z 0: el "
                   "\xA1ndice no puede guardar esa Z\nFunction: bool HostInterface::Audit(bool, "
                   "const DateTime::Date&, const DateTime::Date&, unsigned int&, unsigned int&))\n");
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
  EXPECT_FALSE(std::filesystem::exists("audit.dat.tmp"));
  EXPECT_FALSE(std::filesystem::exists("key.asc.tmp"));
}

// --- A printer whose tape does not prove itself, or lacks Zs -----------------------------------------

// Six days done, each with its tape, and the open day's tape missing.
class TrosvaneSixDaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    port_.Point(sim_.SlavePath());
    sim_.Update([](simprinter::PrinterState& s) {
      s.audit.private_key_pem = Keys().privatePem;
      s.audit.public_key_pem = Keys().publicPem;
      s.zs.resize(6);
      s.status_numbers[4] = 6;
      for (const tb::ZData& z : SixDays()) {
        s.audit.tapes[z.z] = {"08010" + std::to_string(z.z),
                              std::string(z.bytes.begin(), z.bytes.end())};
      }
    });
    { std::ofstream("audit.dat") << "old audit"; }
    { std::ofstream("key.asc") << "old key"; }
  }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{1};
  simprinter::SimPrinter sim_;
};

struct DoubtfulCase {
  const char* name;
  std::function<void(simprinter::PrinterState&)> change;
  // The Zs 1 to 5 as they come, and the data the printer signs.
  std::function<std::vector<tb::ZData>()> sent;
  std::function<tb::Bytes()> signed_data;
};

void PrintTo(const DoubtfulCase& c, std::ostream* os) { *os << c.name; }

std::vector<tb::ZData> FiveDays() {
  std::vector<tb::ZData> zs = SixDays();
  zs.pop_back();
  return zs;
}

class TrosvaneDoubtfulTest : public TrosvaneSixDaysTest,
                             public ::testing::WithParamInterface<DoubtfulCase> {};

// The download goes beside the files, the old pair stays byte for byte, the run converts the
// download from where it went and ends with 11.
TEST_P(TrosvaneDoubtfulTest, IsSetAsideConvertedAndEndsWith11) {
  sim_.Update(GetParam().change);
  Outcome r = TrosvaneC("-p 1 -z 1,5");
  EXPECT_EQ(r.status, 11) << Err();
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  const tb::Bytes data = GetParam().signed_data();
  const tb::Bytes file = tb::AuditFile(
      GetParam().sent(), 1, simprinter::Sign(Keys().privatePem, std::string(data.begin(), data.end())));
  EXPECT_EQ(ReadAll("audit.dat.no-autentica"), std::string(file.begin(), file.end()));
  EXPECT_EQ(ReadAll("key.asc.no-autentica"), Keys().publicPem);
  EXPECT_EQ(Err().rfind("La cinta descargada no es aut\x82ntica: queda en audit.dat.no-autentica y "
                        "key.asc.no-autentica (audit.dat y key.asc no se reemplazan)\n",
                        0),
            0u)
      << Err();
  EXPECT_NE(r.out.find("La cinta no es aut\x82ntica\n"), std::string::npos) << r.out;
  EXPECT_NE(ReadAll("out.xml").find("<ventas id=\"1\">"), std::string::npos);
  EXPECT_EQ(testsupport::XmllintComplaint("out.xml"), "");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "audit.dat.no-autentica",
                                              "key.asc.no-autentica", "out.xml", "log1.log",
                                              "stderr.txt"}));
  // Read again, the same: the printer's own tape.
  EXPECT_EQ(sim_.CountExecuted(0xA2), 2);
}

// The five days with Z 3 holding the data of Z 2, as the printer signs them.
std::vector<tb::ZData> Z3AsZ2() {
  std::vector<tb::ZData> zs = FiveDays();
  zs[2].bytes = zs[1].bytes;
  return zs;
}

const DoubtfulCase kDoubtful[] = {
    {"Z3HoldsTheDataOfZ2",
     [](simprinter::PrinterState& s) { s.audit.tapes[3].bytes = s.audit.tapes[2].bytes; },
     Z3AsZ2, [] { return tb::AuditData(Z3AsZ2()); }},
    {"Z3DamagedAfterSigning",
     [](simprinter::PrinterState& s) { s.audit.damaged_after_signing = {3}; },
     [] {
       std::vector<tb::ZData> zs = FiveDays();
       zs[2].bytes.back() ^= 0x01;
       return zs;
     },
     [] { return tb::AuditData(FiveDays()); }},
};

INSTANTIATE_TEST_SUITE_P(Printers, TrosvaneDoubtfulTest, ::testing::ValuesIn(kDoubtful),
                         [](const ::testing::TestParamInfo<DoubtfulCase>& p) {
                           return std::string(p.param.name);
                         });

// A genuine tape replaces the files and ends 0, as before.
TEST_F(TrosvaneSixDaysTest, AGenuineTapeReplacesTheFilesAndEndsWith0) {
  Outcome r = TrosvaneC("-p 1 -z 1,5");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "");
  const tb::Bytes data = tb::AuditData(FiveDays());
  const tb::Bytes file = tb::AuditFile(
      FiveDays(), 1, simprinter::Sign(Keys().privatePem, std::string(data.begin(), data.end())));
  EXPECT_EQ(ReadAll("audit.dat"), std::string(file.begin(), file.end()));
  EXPECT_EQ(ReadAll("key.asc"), Keys().publicPem);
  EXPECT_FALSE(std::filesystem::exists("audit.dat.no-autentica"));
  EXPECT_FALSE(std::filesystem::exists("key.asc.no-autentica"));
}

// --- A line that damages the download ----------------------------------------------------------

const char kDamagedLine[] =
    "La descarga lleg\xA2 da\xA4"
    "ada por la l\xA1nea: revise el cable, o use una velocidad menor\n";

// Damage that the link's sum let through in the first reading, where only the signature tells or
// where a block does not decode: what is in doubt is read again, and the run ends as on a clean
// line, with the printer's files and the same XML.
TEST_F(TrosvaneSixDaysTest, AReadingTheLineDamagedIsReadAgain) {
  Outcome clean = TrosvaneC("-p 1 -z 1,5");
  ASSERT_EQ(clean.status, 0) << Err();
  const std::string xml = ReadAll("out.xml");
  const tb::Bytes data = tb::AuditData(FiveDays());
  const tb::Bytes file = tb::AuditFile(
      FiveDays(), 1, simprinter::Sign(Keys().privatePem, std::string(data.begin(), data.end())));
  for (bool bad_character : {false, true}) {
    SCOPED_TRACE(bad_character ? "a block that does not decode" : "a signature that fails");
    { std::ofstream("audit.dat") << "old audit"; }
    sim_.Update([bad_character](simprinter::PrinterState& s) {
      s.audit.sequence = 1;
      s.audit.downloads = 0;
      s.audit.line_damage = {{1, 3, bad_character}};
    });
    const int before = sim_.CountExecuted(0xA2);
    Outcome r = TrosvaneC("-p 1 -z 1,5");
    EXPECT_EQ(r.status, 0) << Err();
    EXPECT_EQ(Err(), "");
    EXPECT_EQ(sim_.CountExecuted(0xA2) - before, 2);
    EXPECT_EQ(ReadAll("audit.dat"), std::string(file.begin(), file.end()));
    EXPECT_EQ(ReadAll("key.asc"), Keys().publicPem);
    EXPECT_EQ(ReadAll("out.xml"), xml);
    EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "out.xml", "log1.log",
                                                "stderr.txt"}));
  }
}

// Readings that differ each time: a failed download, said in one line; the old files stay byte
// for byte, no XML is written and nothing is set aside.
TEST_F(TrosvaneSixDaysTest, ReadingsThatDifferEachTimeAreAFailedDownload) {
  { std::ofstream("out.xml") << "old xml"; }
  sim_.Update([](simprinter::PrinterState& s) { s.audit.line_damage = {{0, 3}}; });
  Outcome r = TrosvaneC("-p 1 -z 1,5");
  EXPECT_EQ(r.status, 2) << Err();
  EXPECT_EQ(Err(), kDamagedLine);
  EXPECT_EQ(r.out.find("Convirtiendo"), std::string::npos) << r.out;
  EXPECT_EQ(sim_.CountExecuted(0xA2), 3);
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(ReadAll("out.xml"), "old xml");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "out.xml", "stderr.txt"}));
}

// Without a key file the download is still proved, against the key the printer sends: it goes
// beside the audit file alone, and is read unchecked, with no verdict, but the run ends with 11.
TEST_F(TrosvaneSixDaysTest, ADoubtfulTapeWithoutAKeyFileIsSetAsideAlone) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.damaged_after_signing = {3}; });
  Outcome r = TrosvaneC("-p 1 -z 1,5 -k \"\"");
  EXPECT_EQ(r.status, 11) << Err();
  EXPECT_EQ(Err(), "La cinta descargada no es aut\x82ntica: queda en audit.dat.no-autentica "
                   "(audit.dat no se reemplaza)\n");
  EXPECT_EQ(r.out.find("La cinta"), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "audit.dat.no-autentica",
                                              "out.xml", "log1.log", "stderr.txt"}));
}

struct LeftOutCase {
  const char* name;
  std::vector<unsigned> without;  // the Zs the printer has no tape for
  const char* range;
  const char* err;
};

void PrintTo(const LeftOutCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneLeftOutTest : public TrosvaneSixDaysTest,
                            public ::testing::WithParamInterface<LeftOutCase> {};

// The tape is what the printer signed, and authentic; the Zs it lacks are named once, and the
// exit status does not change.
TEST_P(TrosvaneLeftOutTest, NamesTheZsOnce) {
  sim_.Update([](simprinter::PrinterState& s) {
    for (unsigned z : GetParam().without) s.audit.tapes.erase(z);
  });
  Outcome r = TrosvaneC(std::string("-p 1 -z ") + GetParam().range);
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), GetParam().err);
  EXPECT_NE(r.out.find("La cinta es aut\x82ntica\n"), std::string::npos) << r.out;
}

const LeftOutCase kLeftOut[] = {
    {"Z3", {3}, "1,5", "Zetas sin cinta en el rango: 3\n"},
    {"Zs3And4", {3, 4}, "1,5", "Zetas sin cinta en el rango: 3, 4\n"},
    {"Zs3And4NotAsked", {3, 4}, "1,2", ""},
    // Lowered to the open day, whose tape this printer lacks.
    {"UpToTheOpenDay", {3}, "1,9999", "Zetas sin cinta en el rango: 3, 7\n"},
};

INSTANTIATE_TEST_SUITE_P(Printers, TrosvaneLeftOutTest, ::testing::ValuesIn(kLeftOut),
                         [](const ::testing::TestParamInfo<LeftOutCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(TrosvaneNoPrinterTest, APortWithoutAPrinter) {
  testsupport::ScratchDir dir;
  printertest::PortVariable port(9);
  port.Point("/nonexistent/tty");
  Outcome r = Trosvane("-p 9");
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(testsupport::MarkAdapterLine(Err()),
            "No se puede abrir el puerto 9 (/nonexistent/tty, de FISCAL_COM9): No such file or directory\n" +
                testsupport::kAdapterMark + "Error de conexi\xA2n\n");
}

TEST(TrosvaneNoPrinterTest, ALineRateThatIsNoRate) {
  testsupport::ScratchDir dir;
  testsupport::ScopedEnv baud("FISCAL_BAUD9", "19200 ");
  Outcome r = Trosvane("-p 9");
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(Err(), testsupport::RateRefusal(9, "19200 ") + "Error de conexi\xA2n\n");
}

}  // namespace
