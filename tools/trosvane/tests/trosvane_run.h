// Test helpers that run the built trosvane as a user would: the sample tape of three days, the
// files it must give (written here from the layouts), and the fixture of the runs on audit
// files, in a scratch folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/xmllint.h"
#include "testing/tapebuilder/tape_builder.h"

namespace trosvanetest {

namespace tb = tapebuilder;
using testsupport::Outcome;
using testsupport::ReadAll;

// The path comes from the build as TROSVANE_PROGRAM, and Usage() names it too, so the expected
// usage text follows wherever the program was built.
inline const std::string kProgram = TROSVANE_PROGRAM;

inline Outcome Trosvane(const std::string& args) { return testsupport::RunProgram(kProgram, args); }
// Its texts in code page 850, whatever the locale of the machine.
inline Outcome TrosvaneC(const std::string& args) {
  // The LC_ALL=C prefix is part of the program string handed to RunProgram, so only this run is in
  // the C locale and the test's own locale is left alone.
  return testsupport::RunProgram("LC_ALL=C " + kProgram, args);
}
// Each run's standard error lands in stderr.txt and replaces the previous run's text, as the
// checks after two Run calls in one test rely on.
inline std::string Err() { return ReadAll("stderr.txt"); }

inline std::string Usage() {
  // Compared byte for byte with the standard error of every run refused with status 1, after the
  // case's own message; the accented letters are code page 850 bytes, which Shown turns into the
  // locale's charset in the locale tests.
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

inline tb::ZData MakeZ(unsigned z, uint32_t bcd, const std::string& documents) {
  // The z number goes both into the tape and into the returned ZData, so the audit's index and the
  // tape agree on it.
  tb::Z tape(z, bcd);
  tape.Documents(documents);
  return {z, tape.bytes()};
}

// Z 5, 5 January 2008: an invoice with the emitter, a customer and a line voided in part; a
// credit note; a non-fiscal document; a copy document; the Z close.
inline const char kZ5[] =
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
inline const char kZ6[] =
    "4{ 16{ 17=\"FACTURA\" 19=2 20=\"06/01/2008\" 21=\"09:00\" }"
    " 32{ 35=\"1\" 36=\"Te\" 39=10.00 } 32{ 35=\"1\" 36=\"Te\" 39=-10.00 }"
    " 43{ 44{ 45=7.00 48=\"1\" } } } "
    "4{ 16{ 17=\"NOTA DEBITO\" 19=1 20=\"06/01/2008\" 21=\"09:30\" }"
    " 26{ 27=\"REG1\" 28=\"2\" } 32{ 35=\"E\" 36=\"Cargo\" 39=2.00 } } "
    "104{ 16{ 17=\"CIERRE X\" 19=1 20=\"06/01/2008\" 21=\"15:00\" } } "
    "61{ 16{ 17=\"CIERRE Z\" 19=6 20=\"06/01/2008\" 21=\"20:00\" } }";

// Z 7, closed 5 February: an invoice with a global discount, a cancelled invoice, the Z close.
inline const char kZ7[] =
    "4{ 16{ 17=\"FACTURA\" 19=3 20=\"05/02/2008\" 21=\"10:00\" }"
    " 32{ 35=\"2\" 36=\"Vino\" 39=20.00 } 40{ 41=\"DESC\" 42=-2.00 }"
    " 43{ 44{ 45=10.00 48=\"2\" } } } "
    "4{ 16{ 17=\"FACTURA\" 19=4 20=\"05/02/2008\" 21=\"11:00\" }"
    " 32{ 35=\"2\" 36=\"Vino\" 39=20.00 } 60=\"ANULACION POR USUARIO\" } "
    "61{ 16{ 17=\"CIERRE Z\" 19=7 20=\"05/02/2008\" 21=\"20:00\" } }";

inline std::vector<tb::ZData> SampleZs() {
  // Each bcd value carries the same digits as the day's date in its records, 0x05012008 for
  // 05/01/2008; the third Z is dated February although it follows Z 6 directly.
  return {MakeZ(5, 0x05012008, kZ5), MakeZ(6, 0x06012008, kZ6), MakeZ(7, 0x05022008, kZ7)};
}

inline const tb::KeyPair& Keys() {
  // Made once per test process and shared by every test, so however many audits are written the
  // key pair is generated a single time.
  static const tb::KeyPair keys = tb::MakeKeyPair();
  return keys;
}

inline void WriteAudit(const std::vector<tb::ZData>& zs, bool genuine = true) {
  tb::Bytes data = tb::AuditData(zs);
  // The extra byte goes only into the data that is signed, not into the file, so the signature no
  // longer matches what the file holds and the program reports the tape as not authentic, with
  // status 11 in the tests.
  if (!genuine) data.push_back(1);
  // audit.dat, key.asc and out.xml are the names the program takes when no -i, -k or -o is given,
  // as the case ExplicitDgiKind shows by spelling them out to the same result.
  tb::WriteFile("audit.dat", tb::AuditFile(zs, 31, tb::SignatureText(Keys().privatePem, data)));
  tb::WriteFile("key.asc", Keys().publicPem);
}

// What reading prints: a line for each Z copied, then the verdict.
inline std::string ReadLines(const std::vector<tb::ZData>& zs, const char* verdict = "es") {
  std::string out;
  // Offsets start at kFirstZOffset and grow by each Z's size in order: with Zs of 300 and 250
  // bytes the second line gives kFirstZOffset plus 300 and the third plus 550.
  uint32_t at = tb::kFirstZOffset;
  for (const tb::ZData& z : zs) {
    out += "Z " + std::to_string(z.z) + ": " + std::to_string(at) + "\n";
    at += static_cast<uint32_t>(z.bytes.size());
  }
  // A null verdict leaves out the closing line; callers pass "es" or "no es".
  if (verdict != nullptr) out += std::string("La cinta ") + verdict + " aut\x82ntica\n";
  return out;
}

// --- The expected files -------------------------------------------------------------------

inline const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";

inline std::string Dgi(const std::string& body) {
  // The tax office's kind: one contribuyente element, and every line ends in CR LF.
  return kXmlDeclaration + std::string("<contribuyente>\r\n") + body + "</contribuyente>\r\n";
}

inline std::string Maker(const std::string& body) {
  return kXmlDeclaration + std::string("<Descarga>\r\n") + body + "</Descarga>\r\n";
}

inline const char kEmitter[] =
    "\t<razon_social>EMPRESA</razon_social>\r\n"
    "\t<direccion>CALLE 1</direccion>\r\n"
    "\t<cont_ruc>RUC1</cont_ruc>\r\n"
    "\t<cont_dv>12</cont_dv>\r\n"
    "\t<numero_registro>REG1</numero_registro>\r\n";

// The id is the document's position in the output, counted from 1, so the same document gets a
// different id in each selection.
inline std::string Open(unsigned id) { return "\t<ventas id=\"" + std::to_string(id) + "\">\r\n"; }
inline const char kClose[] = "\t</ventas>\r\n";

// The invoice of Z 5.
inline std::string Invoice1(unsigned id) {
  // The two lines of Pan, with amounts 10.00 and -4.00 on the tape, come out netted into one line
  // of 6.00; the tax is 7% of it, 0.42.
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
inline std::string CreditNote1(unsigned id, const std::string& reg = "REG1") {
  // aplicado_a stays REG1-1 whatever `reg` is, as it comes from the note's own reference; callers
  // pass an empty `reg` when the invoice of Z 5, which carries the emitter, is not in the output.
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

inline std::string NonFiscal1(unsigned id, const std::string& reg = "REG1",
                              const char* type = "4") {
  // `type` is written as tipo_docu; a non-fiscal document has no buyer or lines, only its text as
  // descrip_prod.
  return Open(id) +
         "\t\t<fecha>20080105</fecha>\r\n"
         "\t\t<hora>120000</hora>\r\n"
         "\t\t<tipo_docu>" +
         type + "</tipo_docu>\r\n\t\t<num_docu>" + reg +
         "-00000001</num_docu>\r\n"
         "\t\t<descrip_prod>HOLA</descrip_prod>\r\n" +
         kClose;
}

inline std::string Invoice2(unsigned id, const std::string& reg = "REG1") {
  // Unlike Invoice1, a line cancelled by its exact opposite stays as two lines, 10.00 and -10.00,
  // each with its own tax, 0.70 and -0.70.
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

inline std::string DebitNote1(unsigned id, const std::string& reg = "REG1") {
  // The note refers to invoice 2 of REG1, hence REG1-2; its line is exempt (E) and carries no tax.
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
inline std::string Invoice3(unsigned id, const std::string& reg = "REG1") {
  // 20.00 less 2.00 gives 18.00, and 10% of the net gives 1.80; the discount also appears whole as
  // desc_global.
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
inline std::string AllDgi() {
  // The ids run from 1 to 6 over the three days; the emitter comes once, before the first
  // document, and the copy document, the X close and the Z closes have no entry.
  return Dgi(kEmitter + Invoice1(1) + CreditNote1(2) + NonFiscal1(3) + Invoice2(4) + DebitNote1(5) +
             Invoice3(6));
}

// The maker's kind, line by line.
inline std::string Leaf(int depth, const std::string& name, const std::string& value) {
  // depth counts leading tabs; the value goes in as given, so callers escape it themselves, as
  // with JOSE &amp; HIJOS.
  return std::string(depth, '\t') + "<" + name + ">" + value + "</" + name + ">\r\n";
}
inline std::string Begin(int depth, const std::string& name) {
  return std::string(depth, '\t') + "<" + name + ">\r\n";
}
inline std::string End(int depth, const std::string& name) {
  return std::string(depth, '\t') + "</" + name + ">\r\n";
}
inline std::string Opening(int depth, const char* type, const char* number, const char* date,
                    const char* time) {
  // The Apertura block that opens each document of the maker's kind: type, number, date and time
  // one level deeper.
  return Begin(depth, "Apertura") + Leaf(depth + 1, "Tipo", type) +
         Leaf(depth + 1, "Numero", number) + Leaf(depth + 1, "Fecha", date) +
         Leaf(depth + 1, "Hora", time) + End(depth, "Apertura");
}

inline std::string MakerZ5() {
  // Unlike the DGI kind, the maker's kind keeps both Pan lines as on the tape, with code,
  // quantity, price and amount, and also writes the tax summary, the non-fiscal text and the Z
  // close.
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
  // Every test starts with the three sample days in audit.dat and the matching key.asc; a test
  // that needs another tape calls WriteAudit again, which overwrites both.
  void SetUp() override { WriteAudit(SampleZs()); }

  // Runs and checks that the program left no working file behind.
  Outcome Run(const std::string& args) {
    Outcome r = Trosvane(args);
    // copy.aud and strings.aud are working files the program makes while reading; a run must
    // remove them whether it converts or refuses, so every Run checks.
    EXPECT_FALSE(std::filesystem::exists("copy.aud")) << args;
    EXPECT_FALSE(std::filesystem::exists("strings.aud")) << args;
    return r;
  }

  void ExpectWellFormed(const std::string& path = "out.xml") {
    // An empty complaint from xmllint means the file parsed; on failure the file's text is
    // printed.
    EXPECT_EQ(testsupport::XmllintComplaint(path), "") << ReadAll(path);
  }

  // Built before SetUp and destroyed after the test, so its lifetime brackets every file the test
  // writes.
  testsupport::ScratchDir dir_;
};

// Six days with an invoice each, as fandrel would download them.
inline std::vector<tb::ZData> SixDays() {
  std::vector<tb::ZData> zs;
  for (unsigned z = 1; z <= 6; ++z) {
    // The date is built as "0" + z, which gives two digits only up to z = 9; the loop stops at 6.
    const std::string date = "0" + std::to_string(z) + "/01/2008";
    // z << 24 puts the day in the top byte: z = 3 gives 0x03012008, the same digits as 03/01/2008.
    zs.push_back(MakeZ(z, 0x00012008u | z << 24,
                       "4{ 16{ 17=\"FACTURA\" 19=" + std::to_string(z) + " 20=\"" + date +
                           "\" } 32{ 35=\"1\" 36=\"Pan\" 39=1.00 } } 61{ 16{ 17=\"CIERRE Z\" 19=" +
                           std::to_string(z) + " 20=\"" + date + "\" } }"));
  }
  return zs;
}

}  // namespace trosvanetest
