// The two document layouts, written from hand-built trees and compared with files written by
// hand from the layouts.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/host_functions.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/xmllint.h"

namespace {

namespace hf = HostFunctions;
using Node = HostAudit::AuditNode;
using T = CintaAuditoria;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using testsupport::ReadAll;

// N names the node from the first TagDescriptions row with the same tag. When no row matches, it
// keeps the name of row 0.
Node N(CintaAuditoria::Tags tag, std::string value = "", hf::Documents children = {}) {
  Node n;
  n.tag = tag;
  n.name = CintaAuditoria::TagDescriptions[0].name;
  for (const CintaAuditoria::TagDescription& row : CintaAuditoria::TagDescriptions) {
    if (row.tag == tag) {
      n.name = row.name;
      break;
    }
  }
  n.value = std::move(value);
  n.children = std::move(children);
  return n;
}

// A group: its value is its own name, as the reader gives it.
Node G(CintaAuditoria::Tags tag, hf::Documents children) {
  // The maker-kind dump writes this value. An empty group such as Pie comes out as
  // "<Pie>Pie</Pie>".
  Node n = N(tag, "", std::move(children));
  n.value = n.name;
  return n;
}

// The two Nombre records come out joined by a space as razon_social, and reg is both the
// numero_registro and the prefix of every num_docu.
Node Emitter(const std::string& reg = "REG1") {
  return G(T::Emisor,
           {N(T::Registro, reg), N(T::RUC, "1234567-1-123456"), N(T::DV, "12"),
            N(T::Nombre, "EMPRESA"), N(T::Nombre, "DE PRUEBA"), N(T::Domicilio, "CALLE 1")});
}

Node Opening(const std::string& type, const std::string& number,
             const std::string& date = "05/01/2008", const std::string& time = "14:30") {
  return G(T::Apertura,
           {N(T::Tipo, type), N(T::Numero, number), N(T::Fecha, date), N(T::Hora, time)});
}

// Records go in the order code, tax type, description, quantity, price, amount. Empty optional
// ones are left out, so a sale without a quantity is written with 1.000 and its amount as the
// price.
Node Sale(const std::string& description, const std::string& amount, const std::string& tax = "1",
          const std::string& code = "", const std::string& quantity = "",
          const std::string& price = "") {
  hf::Documents c;
  if (!code.empty()) c.push_back(N(T::Codigo, code));
  c.push_back(N(T::TipoITBMS, tax));
  c.push_back(N(T::Descripcion, description));
  if (!quantity.empty()) c.push_back(N(T::Cantidad, quantity));
  if (!price.empty()) c.push_back(N(T::Precio, price));
  c.push_back(N(T::Monto, amount));
  return G(T::Venta, c);
}

// A sale that carries its rate (tag 34) in place of a tax type of its own; an empty rate leaves
// the record out, and `type` adds a type of its own.
Node RatedSale(const std::string& description, const std::string& amount, const std::string& rate,
               const std::string& code = "", const std::string& type = "") {
  hf::Documents c;
  if (!code.empty()) c.push_back(N(T::Codigo, code));
  if (!rate.empty()) c.push_back(N(T::ITBMS, rate));
  if (!type.empty()) c.push_back(N(T::TipoITBMS, type));
  c.push_back(N(T::Descripcion, description));
  c.push_back(N(T::Monto, amount));
  return G(T::Venta, c);
}

// Each pair becomes one ITBMS44 group with its rate, a fixed base and its type. The lines take
// their percentage from these rates by type.
Node Taxes(std::vector<std::pair<std::string, std::string>> rates) {
  hf::Documents c;
  for (const auto& [type, rate] : rates) {
    c.push_back(G(T::ITBMS44, {N(T::Tasa, rate), N(T::Base, "1.00"), N(T::Tipo48, type)}));
  }
  return G(T::Discriminacion, c);
}

Node Invoice(hf::Documents records) { return G(T::DocFiscal, std::move(records)); }

// Both files use CRLF line ends, and the head follows from OpenXML with the root "contribuyente".
const char kHead[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<contribuyente>\r\n";
const char kTail[] = "</contribuyente>\r\n";
// The order here is not the record order of Emitter: name, address, RUC, DV, then register.
const char kEmitter[] =
    "\t<razon_social>EMPRESA DE PRUEBA</razon_social>\r\n"
    "\t<direccion>CALLE 1</direccion>\r\n"
    "\t<cont_ruc>1234567-1-123456</cont_ruc>\r\n"
    "\t<cont_dv>12</cont_dv>\r\n"
    "\t<numero_registro>REG1</numero_registro>\r\n";

// The lines of one "ventas" head (id, date 20080105, time 143000, type, number of REG1).
std::string Head(unsigned id, const std::string& type, const std::string& number) {
  // num_docu is the register, a hyphen and the opening's number padded to eight digits, so "123"
  // becomes "00000123".
  return "\t<ventas id=\"" + std::to_string(id) +
         "\">\r\n"
         "\t\t<fecha>20080105</fecha>\r\n"
         "\t\t<hora>143000</hora>\r\n"
         "\t\t<tipo_docu>" +
         type + "</tipo_docu>\r\n\t\t<num_docu>REG1-" + number + "</num_docu>\r\n";
}

// These three lines are written empty when an invoice has neither a customer nor an original
// document.
const char kNoCustomer[] =
    "\t\t<aplicado_a></aplicado_a>\r\n"
    "\t\t<RUC_comp></RUC_comp>\r\n"
    "\t\t<nombre_comp></nombre_comp>\r\n";

// As the tests show, precio_ventas holds the line's amount after any netting and discount, not the
// unit price. cant_prod has three decimals.
std::string Line(unsigned id, const std::string& description, const std::string& quantity,
                 const std::string& price, const std::string& tax, const std::string& code) {
  return "\t\t<descrip_ventas id=\"" + std::to_string(id) + "\">\r\n\t\t\t<descrip_prod>" +
         description + "</descrip_prod>\r\n\t\t\t<cant_prod>" + quantity +
         "</cant_prod>\r\n\t\t\t<precio_ventas>" + price +
         "</precio_ventas>\r\n\t\t\t<monto_impuesto>" + tax +
         "</monto_impuesto>\r\n\t\t\t<cod_impuesto>" + code +
         "</cod_impuesto>\r\n\t\t</descrip_ventas>\r\n";
}

class XmlWritersTest : public ::testing::Test {
 protected:
  // Reset, the comma, the training flag and the remembered register are facade globals that carry
  // from one test to the next; clearing them keeps each test's head and num_docu its own.
  void TearDown() override {
    hf::Reset();
    hf::SetUseComma(false);
    hf::TrainingMode = false;
    hf::Registro.clear();
  }

  // The tax-office file of these documents, written in this order.
  std::string Dgi(const std::vector<Node>& documents) {
    // After each document, DGILevel must be back at 1, the root's level, so a document that leaves
    // an element open fails here. The finished file must also pass xmllint with no complaint.
    EXPECT_TRUE(hf::OpenXML("out.xml", "contribuyente"));
    for (const Node& d : documents) {
      hf::ToDGIXML(d);
      EXPECT_EQ(hf::DGILevel, 1);
    }
    EXPECT_TRUE(hf::CloseXML("contribuyente"));
    EXPECT_EQ(testsupport::XmllintComplaint("out.xml"), "");
    return ReadAll("out.xml");
  }

  testsupport::ScratchDir dir_;
};

// The first invoice writes the emitter block ahead of its ventas. The customer's RUC23 and
// RazonSocial fill RUC_comp and nombre_comp, with "&" escaped. The tax is 10.00 × 7 % = 0.70, with
// code "7%". Afterwards the emitter is marked as seen, its register is kept, and nVentas is 2, the
// id of the next ventas.
TEST_F(XmlWritersTest, TheFirstInvoiceWritesTheEmitterBlockAndItsSale) {
  const Node invoice =
      Invoice({Emitter(), Opening("FACTURA", "123"),
               G(T::Cliente, {N(T::RUC23, "8-123-456"), N(T::RazonSocial, "Juan & Hijos")}),
               Sale("Pan", "10.00"), Taxes({{"1", "7.00"}})});
  EXPECT_EQ(Dgi({invoice}), kHead + std::string(kEmitter) + Head(1, "1", "00000123") +
                                "\t\t<aplicado_a></aplicado_a>\r\n"
                                "\t\t<RUC_comp>8-123-456</RUC_comp>\r\n"
                                "\t\t<nombre_comp>Juan &amp; Hijos</nombre_comp>\r\n"
                                "\t\t<desc_global>0.00</desc_global>\r\n" +
                                Line(1, "Pan", "1.000", "10.00", "0.70", "7%") + "\t</ventas>\r\n" +
                                kTail);
  EXPECT_TRUE(hf::Emisor);
  EXPECT_EQ(hf::Registro, "REG1");
  EXPECT_EQ(hf::nVentas, 2);
}

// Only the first emitter block is written: the second document's register OTHER is ignored, and
// its num_docu keeps REG1. Ids run 1, 2 across the run. In training mode both a FACTURA and a NOTA
// DEBITO get type 4, and tax type E gives 0.00 with code "E".
TEST_F(XmlWritersTest, TheEmitterBlockIsWrittenOnceAndIdsRunThroughTheRun) {
  const Node first = Invoice({Emitter(), Opening("FACTURA", "1"), Sale("A", "1.00", "E")});
  const Node second =
      Invoice({Emitter("OTHER"), Opening("NOTA DEBITO", "2"), Sale("B", "2.00", "E")});
  hf::TrainingMode = true;
  EXPECT_EQ(Dgi({first, second}),
            kHead + std::string(kEmitter) + Head(1, "4", "00000001") + kNoCustomer +
                "\t\t<desc_global>0.00</desc_global>\r\n" +
                Line(1, "A", "1.000", "1.00", "0.00", "E") + "\t</ventas>\r\n" +
                Head(2, "4", "00000002") + kNoCustomer + "\t\t<desc_global>0.00</desc_global>\r\n" +
                Line(1, "B", "1.000", "2.00", "0.00", "E") + "\t</ventas>\r\n" + kTail);
}

// A Cancelacion record skips the whole document and prints the notice when Verbose is set. The
// emitter block then comes from the next document, which still gets id 1.
TEST_F(XmlWritersTest, ACancelledDocumentWritesNothingNotEvenItsEmitter) {
  const Node cancelled =
      Invoice({Emitter(), Opening("FACTURA", "1"), Sale("A", "1.00"), N(T::Cancelacion, "")});
  const Node next = Invoice({Emitter(), Opening("FACTURA", "2"), Sale("B", "2.00", "E")});
  hf::Verbose = true;
  CaptureStdout();
  const std::string file = Dgi({cancelled, next});
  EXPECT_EQ(GetCapturedStdout(), "Documento cancelado, no se procesa.\n");
  EXPECT_EQ(file, kHead + std::string(kEmitter) + Head(1, "1", "00000002") + kNoCustomer +
                      "\t\t<desc_global>0.00</desc_global>\r\n" +
                      Line(1, "B", "1.000", "2.00", "0.00", "E") + "\t</ventas>\r\n" + kTail);
}

// A Z close writes only the emitter block. An invoice without an opening and an X report write
// nothing, and no id is used, so nVentas stays 1.
TEST_F(XmlWritersTest, DocumentsOfOtherTypesWriteAtMostTheEmitterBlock) {
  const Node close = G(T::CierreZ, {Emitter(), Opening("CIERRE Z", "5")});
  const Node no_opening = Invoice({Sale("A", "1.00")});
  const Node x_report = G(T::CierreX, {G(T::Apertura, {N(T::Numero, "3")})});
  EXPECT_EQ(Dgi({close, no_opening, x_report}), kHead + std::string(kEmitter) + kTail);
  EXPECT_EQ(hf::nVentas, 1);
}

// With no emitter seen, the register is empty and num_docu starts with the hyphen. The type and
// number come from the first opening, FACTURA 7; the later openings change nothing.
TEST_F(XmlWritersTest, OnlyTheFirstOpeningRecordCounts) {
  const Node twice = Invoice({Opening("FACTURA", "7"), Opening("CIERRE Z", "8"),
                              Opening("NOTA CREDITO", "9"), Sale("A", "1.00", "E")});
  EXPECT_EQ(Dgi({twice}), kHead + std::string("\t<ventas id=\"1\">\r\n") +
                              "\t\t<fecha>20080105</fecha>\r\n\t\t<hora>143000</hora>\r\n"
                              "\t\t<tipo_docu>1</tipo_docu>\r\n"
                              "\t\t<num_docu>-00000007</num_docu>\r\n" +
                              kNoCustomer + "\t\t<desc_global>0.00</desc_global>\r\n" +
                              Line(1, "A", "1.000", "1.00", "0.00", "E") + "\t</ventas>\r\n" +
                              kTail);
}

// Two Fecha records are joined by a space, and a date not in the expected form is written as it
// stands. A six-character Hora is written unchanged.
TEST_F(XmlWritersTest, DatesAndTimesOfOtherLengthsAreWrittenAsTheyStand) {
  const Node odd =
      Invoice({Emitter(),
               G(T::Apertura, {N(T::Tipo, "FACTURA"), N(T::Numero, "1"), N(T::Fecha, "5/1/08"),
                               N(T::Fecha, "x"), N(T::Hora, "143000")}),
               Sale("A", "1.00", "E")});
  EXPECT_EQ(Dgi({odd}), kHead + std::string(kEmitter) +
                            "\t<ventas id=\"1\">\r\n"
                            "\t\t<fecha>5/1/08 x</fecha>\r\n"
                            "\t\t<hora>143000</hora>\r\n"
                            "\t\t<tipo_docu>1</tipo_docu>\r\n"
                            "\t\t<num_docu>REG1-00000001</num_docu>\r\n" +
                            kNoCustomer + "\t\t<desc_global>0.00</desc_global>\r\n" +
                            Line(1, "A", "1.000", "1.00", "0.00", "E") + "\t</ventas>\r\n" + kTail);
}

// The first DocOriginal gives aplicado_a as register, hyphen, number; the second is ignored. NOTA
// CREDITO is type 2, and the negative amount is written with its sign.
TEST_F(XmlWritersTest, NotesNameTheDocumentTheyApplyTo) {
  const Node note = Invoice({Emitter(), Opening("NOTA CREDITO", "4"),
                             G(T::DocOriginal, {N(T::Registro27, "REG9"), N(T::Numero28, "77")}),
                             G(T::DocOriginal, {N(T::Registro27, "NO"), N(T::Numero28, "1")}),
                             Sale("A", "-3.00", "E")});
  EXPECT_EQ(Dgi({note}), kHead + std::string(kEmitter) + Head(1, "2", "00000004") +
                             "\t\t<aplicado_a>REG9-77</aplicado_a>\r\n"
                             "\t\t<RUC_comp></RUC_comp>\r\n"
                             "\t\t<nombre_comp></nombre_comp>\r\n"
                             "\t\t<desc_global>0.00</desc_global>\r\n" +
                             Line(1, "A", "1.000", "-3.00", "0.00", "E") + "\t</ventas>\r\n" +
                             kTail);
}

// A non-fiscal document has type 4 and writes its first TextoNoFiscal, even when it is empty. The
// sale in it is ignored. An empty first text writes no line at all, not even the customer lines.
// In the second document the customer gets RUC_comp and nombre_comp but no aplicado_a, and the
// text is escaped.
TEST_F(XmlWritersTest, ANonFiscalDocumentWritesItsFirstText) {
  const Node text =
      G(T::DocNoFiscalUsuario, {Emitter(), Opening("DOC NO FISCAL", "12"), N(T::TextoNoFiscal, ""),
                                N(T::TextoNoFiscal, "second"), Sale("ignored", "9.00")});
  const Node first_text =
      G(T::DocNoFiscalUsuario, {Opening("DOC NO FISCAL", "13"), N(T::TextoNoFiscal, "HOLA <>"),
                                G(T::Cliente, {N(T::RUC23, "1"), N(T::RazonSocial, "C")})});
  EXPECT_EQ(Dgi({text, first_text}), kHead + std::string(kEmitter) + Head(1, "4", "00000012") +
                                         "\t</ventas>\r\n" + Head(2, "4", "00000013") +
                                         "\t\t<RUC_comp>1</RUC_comp>\r\n"
                                         "\t\t<nombre_comp>C</nombre_comp>\r\n"
                                         "\t\t<descrip_prod>HOLA &lt;&gt;</descrip_prod>\r\n"
                                         "\t</ventas>\r\n" +
                                         kTail);
}

// All three sales add up to 30 before any line is written, even the one after the discount, so the
// ratio is 5 / 30. A keeps 10 × 25 / 30 = 8.33, and its tax 10 × 0.07 × 5 / 6 = 0.583 rounds to
// 0.58. B's tax is 15 × 0.10 × 5 / 6 = 1.25. C's type 9 is in neither summary, so it gets 0 % and
// 0.00. desc_global is written without the minus.
TEST_F(XmlWritersTest, TheGlobalDiscountIsSharedOverTheLines) {
  const Node invoice =
      Invoice({Opening("FACTURA", "1"), Sale("A", "10.00"), Sale("B", "15.00", "2"),
               G(T::Descuento, {N(T::Descripcion41, "DESC"), N(T::Monto42, "-5.00")}),
               Taxes({{"1", "7.00"}, {"2", "10.00"}}),
               // the last tax block is the one that counts
               Taxes({{"1", "7.00"}, {"2", "10.00"}, {"3", "15.00"}}), Sale("C", "5.00", "9")});
  // Ratio 5 / 30; the tax of each line is base x 1 x rate / 100 x (1 - ratio).
  EXPECT_EQ(Dgi({invoice}),
            kHead +
                std::string("\t<ventas id=\"1\">\r\n\t\t<fecha>20080105</fecha>\r\n"
                            "\t\t<hora>143000</hora>\r\n\t\t<tipo_docu>1</tipo_docu>\r\n"
                            "\t\t<num_docu>-00000001</num_docu>\r\n") +
                kNoCustomer + "\t\t<desc_global>5.00</desc_global>\r\n" +
                Line(1, "A", "1.000", "8.33", "0.58", "7%") +
                Line(2, "B", "1.000", "12.50", "1.25", "10%") +
                Line(3, "C", "1.000", "4.17", "0.00", "0%") + "\t</ventas>\r\n" + kTail);
}

// The sale lines of an invoice with these sales and these tax summaries, in this order.
std::string SaleLinesWith(hf::Documents sales, std::vector<Node> summaries) {
  // The invoice is written to a plain file with no XML head. Only the text from its first sale
  // line up to the closing ventas is kept, or an empty string when it has no sale line.
  hf::Documents records = {Opening("FACTURA", "1")};
  records.splice(records.end(), sales);
  for (Node& summary : summaries) records.push_back(std::move(summary));
  hf::OpenPlainFile("lines.xml");
  hf::ToDGIXML(Invoice(records));
  hf::ClosePlainFile();
  std::string file = ReadAll("lines.xml");
  size_t from = file.find("\t\t<descrip_ventas");
  size_t to = file.find("\t</ventas>");
  return from == std::string::npos ? std::string() : file.substr(from, to - from);
}

// The sale lines of an invoice with these sales, one rate of 7 % for type "1".
std::string SaleLinesOf(hf::Documents sales) {
  return SaleLinesWith(std::move(sales), {Taxes({{"1", "7.00"}})});
}

// Netting adds the amounts, 10 - 4 = 6, and the prices, 5 - 2 = 3. The quantity stays 2.000, and
// the tax is 2 × 3 × 7 % = 0.42.
TEST_F(XmlWritersTest, APartialVoidNetsIntoTheLineBeforeIt) {
  // Quantity 2 at 5.00, then a void of 2 at -2.00: one line, amount 6.00, price 3.00.
  EXPECT_EQ(SaleLinesOf({Sale("Pan", "10.00", "1", "P1", "2.000", "5.00"),
                         Sale("Pan", "-4.00", "1", "P1", "2.000", "-2.00")}),
            Line(1, "Pan", "2.000", "6.00", "0.42", "7%"));
  // Without a code the descriptions must agree; without a quantity the price is the amount.
  EXPECT_EQ(SaleLinesOf({Sale("Pan", "10.00"), Sale("Pan", "-4.00")}),
            Line(1, "Pan", "1.000", "6.00", "0.42", "7%"));
}

TEST_F(XmlWritersTest, AnExactCancellationIsALineOfItsOwn) {
  EXPECT_EQ(SaleLinesOf({Sale("Pan", "10.00", "1", "P1"), Sale("Pan", "-10.00", "1", "P1")}),
            Line(1, "Pan", "1.000", "10.00", "0.70", "7%") +
                Line(2, "Pan", "1.000", "-10.00", "-0.70", "7%"));
  // A later partial void nets into the remembered line in place; what follows it stays.
  EXPECT_EQ(SaleLinesOf({Sale("Pan", "10.00", "1", "P1"), Sale("Pan", "-10.00", "1", "P1"),
                         Sale("Pan", "-4.00", "1", "P1")}),
            Line(1, "Pan", "1.000", "6.00", "0.42", "7%") +
                Line(2, "Pan", "1.000", "-10.00", "-0.70", "7%"));
}

// A void that matches nothing becomes its own line and the line remembered for the next void. The
// second Pan void does not match the remembered Leche sale. The type-2 Leche void is then
// remembered, so the next Leche void, of type 1, differs in type and stands alone. The first Otro
// void differs by code; the second nets into it, giving -2.00 and -0.14.
TEST_F(XmlWritersTest, VoidsThatDoNotMatchTheLineBeforeAreLinesOfTheirOwn) {
  EXPECT_EQ(
      SaleLinesOf({Sale("Pan", "-4.00"), Sale("Leche", "3.00"), Sale("Pan", "-1.00"),
                   Sale("Leche", "-1.00", "2"), Sale("Leche", "-1.00", "1", "", "1.000", "-1.00"),
                   Sale("Otro", "-1.00", "1", "L"), Sale("Otro", "-1.00", "1", "L")}),
      // A void before any line is a line, and the line remembered for the next void.
      Line(1, "Pan", "1.000", "-4.00", "-0.28", "7%") +
          Line(2, "Leche", "1.000", "3.00", "0.21", "7%") +
          Line(3, "Pan", "1.000", "-1.00", "-0.07", "7%") +
          Line(4, "Leche", "1.000", "-1.00", "0.00", "0%") +
          Line(5, "Leche", "1.000", "-1.00", "-0.07", "7%") +
          // Its own code: not the line before; then the second one nets into it.
          Line(6, "Otro", "1.000", "-2.00", "-0.14", "7%"));
}

TEST_F(XmlWritersTest, AnItemWithoutATypeTakesTheTypeOfItsRate) {
  const Node summary = Taxes({{"E", "0.00"}, {"G", "7.00"}, {"T", "10.00"}});
  EXPECT_EQ(SaleLinesWith({RatedSale("Pan", "10.00", "7.00"), RatedSale("Leche", "3.00", "0.00"),
                           RatedSale("Vino", "20.00", "10.00"),
                           // no such rate in the summary; a rate written otherwise; no rate
                           RatedSale("Jabon", "4.00", "5.00"), RatedSale("Te", "1.00", "7.0"),
                           RatedSale("Sal", "2.00", ""),
                           // a type of its own goes before the rate
                           RatedSale("Cafe", "5.00", "7.00", "", "T")},
                          {summary}),
            Line(1, "Pan", "1.000", "10.00", "0.70", "7%") +
                Line(2, "Leche", "1.000", "3.00", "0.00", "E") +
                Line(3, "Vino", "1.000", "20.00", "2.00", "10%") +
                Line(4, "Jabon", "1.000", "4.00", "0.00", "0%") +
                Line(5, "Te", "1.000", "1.00", "0.00", "0%") +
                Line(6, "Sal", "1.000", "2.00", "0.00", "0%") +
                Line(7, "Cafe", "1.000", "5.00", "0.50", "10%"));
  // The last summary counts, and in it the last rate of that text.
  EXPECT_EQ(SaleLinesWith({RatedSale("Pan", "10.00", "7.00"), RatedSale("Vino", "20.00", "10.00")},
                          {Taxes({{"G", "7.00"}, {"T", "10.00"}}),
                           Taxes({{"T", "10.00"}, {"E", "10.00"}, {"X", "15.00"}})}),
            Line(1, "Pan", "1.000", "10.00", "0.00", "0%") +
                Line(2, "Vino", "1.000", "20.00", "0.00", "E"));
}

// To decide netting, a void with only a rate is compared by the type that rate names. The type-G
// void therefore nets into the sale at 7.00.
TEST_F(XmlWritersTest, AVoidOfAnItemWithoutATypeComparesTheTypeOfItsRate) {
  const Node summary = Taxes({{"G", "7.00"}, {"T", "10.00"}});
  // Netted: the same rate, or the type of its own that the rate names.
  EXPECT_EQ(SaleLinesWith({RatedSale("Pan", "10.00", "7.00", "P1"),
                           RatedSale("Pan", "-4.00", "7.00", "P1")},
                          {summary}),
            Line(1, "Pan", "1.000", "6.00", "0.42", "7%"));
  EXPECT_EQ(SaleLinesWith({RatedSale("Pan", "10.00", "7.00", "P1"),
                           RatedSale("Pan", "-4.00", "", "P1", "G")},
                          {summary}),
            Line(1, "Pan", "1.000", "6.00", "0.42", "7%"));
  // Another rate, or a rate that the summary lacks, is a line of its own.
  EXPECT_EQ(SaleLinesWith({RatedSale("Pan", "10.00", "7.00", "P1"),
                           RatedSale("Pan", "-4.00", "10.00", "P1"),
                           RatedSale("Pan", "-1.00", "5.00", "P1")},
                          {summary}),
            Line(1, "Pan", "1.000", "10.00", "0.70", "7%") +
                Line(2, "Pan", "1.000", "-4.00", "-0.40", "10%") +
                Line(3, "Pan", "1.000", "-1.00", "0.00", "0%"));
  // An exact cancellation of such an item.
  EXPECT_EQ(SaleLinesWith({RatedSale("Pan", "10.00", "7.00"), RatedSale("Pan", "-10.00", "7.00")},
                          {summary}),
            Line(1, "Pan", "1.000", "10.00", "0.70", "7%") +
                Line(2, "Pan", "1.000", "-10.00", "-0.70", "7%"));
}

// A void with the same code but another tax type stays a line of its own. Type 2 is not in this
// summary and gets 0 %; type E gets code "E" and no tax.
TEST_F(XmlWritersTest, AVoidOfAnotherTaxTypeIsALineOfItsOwn) {
  EXPECT_EQ(SaleLinesOf({Sale("Leche", "3.00", "1", "L1"), Sale("Leche", "-1.00", "2", "L1")}),
            Line(1, "Leche", "1.000", "3.00", "0.21", "7%") +
                Line(2, "Leche", "1.000", "-1.00", "0.00", "0%"));
  EXPECT_EQ(SaleLinesOf({Sale("Pan", "10.00", "1"), Sale("Pan", "-4.00", "E")}),
            Line(1, "Pan", "1.000", "10.00", "0.70", "7%") +
                Line(2, "Pan", "1.000", "-4.00", "0.00", "E"));
}

// With the comma on, quantities, amounts and taxes all use it. The netted line is 1.5 at 4.00 -
// 1.00 = 3.00, so its tax is 1.5 × 3 × 7 % = 0.315, which rounds to 0,32, while the amount written
// is 10 - 4 = 6,00.
TEST_F(XmlWritersTest, CommaAmounts) {
  hf::SetUseComma(true);
  EXPECT_EQ(SaleLinesOf({Sale("Pan", "10.00", "1", "", "1.500", "4.00"),
                         Sale("Pan", "-4.00", "1", "", "1.500", "-1.00")}),
            Line(1, "Pan", "1,500", "6,00", "0,32", "7%"));
  EXPECT_EQ(SaleLinesOf({Sale("Pan", "10.00")}), Line(1, "Pan", "1,000", "10,00", "0,70", "7%"));
}

// An item's tax is the exact value of base x factor x rate / 100 x (1 - ratio), the ratio the
// discount's share as the fraction it is, rounded to cents with a half away from zero; the other
// amounts are as they were.
struct TaxCase {
  // The name is used both as the test's suffix and in failure messages. comma switches the decimal
  // comma on before the case runs.
  const char* name;
  hf::Documents records;
  std::string lines;
  bool comma = false;
};

void PrintTo(const TaxCase& c, std::ostream* os) { *os << c.name; }

// The fixture derives from XmlWritersTest so each case gets the same TearDown and the comma is put
// back.
class ItemTaxTest : public XmlWritersTest, public ::testing::WithParamInterface<TaxCase> {};

// Every case runs against one summary, with 7, 10, 15 and 5 % for types 1, 2, 3 and 5.
TEST_P(ItemTaxTest, IsExactAndRoundsAHalfAwayFromZero) {
  hf::SetUseComma(GetParam().comma);
  EXPECT_EQ(SaleLinesWith(GetParam().records,
                          {Taxes({{"1", "7.00"}, {"2", "10.00"}, {"3", "15.00"}, {"5", "5.00"}})}),
            GetParam().lines);
}

Node Discount(const std::string& amount) {
  return G(T::Descuento, {N(T::Descripcion41, "DESC"), N(T::Monto42, amount)});
}

// Worked values: 2 × 1.25 × 7 % = 0.175 goes to 0.18, and -0.10 × 5 % = -0.005 goes to -0.01, both
// away from zero. -0.05 × 7 % = -0.0035 gives 0.00 with no minus. With a ratio of 10 / 20, A's tax
// 3.10 × 10 % × 0.5 = 0.155 gives 0.16. With 10 / 30, B keeps 28.75 × 2 / 3 = 19.17.
const TaxCase kItemTaxes[] = {
    {"QuantityTimesPrice", {Sale("Pan", "2.50", "1", "", "2.000", "1.25")},
     Line(1, "Pan", "2.000", "2.50", "0.18", "7%")},
    {"TheAmountAlone", {Sale("Leche", "3.10", "5")}, Line(1, "Leche", "1.000", "3.10", "0.16", "5%")},
    {"AVoid",
     {Sale("Leche", "3.10", "5", "L1"), Sale("Leche", "-3.10", "5", "L1")},
     Line(1, "Leche", "1.000", "3.10", "0.16", "5%") +
         Line(2, "Leche", "1.000", "-3.10", "-0.16", "5%")},
    {"AHalfCentOfAVoid", {Sale("Sal", "-0.10", "5")}, Line(1, "Sal", "1.000", "-0.10", "-0.01", "5%")},
    {"LessThanAHalfCentOfAVoid", {Sale("Sal", "-0.05", "1")},
     Line(1, "Sal", "1.000", "-0.05", "0.00", "7%")},
    // 1.005 gives 1.01, as the decimal type rounds it.
    {"AsTheDecimalTypeRounds", {Sale("Vino", "10.05", "2")},
     Line(1, "Vino", "1.000", "10.05", "1.01", "10%")},
    {"AShareOfTheDiscount",
     {Sale("A", "3.10", "2"), Sale("B", "16.90", "E"), Discount("-10.00")},
     Line(1, "A", "1.000", "1.55", "0.16", "10%") + Line(2, "B", "1.000", "8.45", "0.00", "E")},
    // Two thirds kept: 1.25 x 15 / 100 x 20 / 30 is 0.125 exactly.
    {"AShareThatIsNoDecimal",
     {Sale("A", "1.25", "3"), Sale("B", "28.75", "E"), Discount("-10.00")},
     Line(1, "A", "1.000", "0.83", "0.13", "15%") + Line(2, "B", "1.000", "19.17", "0.00", "E")},
    // Netted into 2.000 at 1,25.
    {"NettedUnderADecimalComma",
     {Sale("Pan", "10.00", "1", "P1", "2.000", "5.00"),
      Sale("Pan", "-7.50", "1", "P1", "2.000", "-3.75")},
     Line(1, "Pan", "2,000", "2,50", "0,18", "7%"), true},
};

// Each case is named after its name field, so a failure shows as
// Cases/ItemTaxTest.IsExactAndRoundsAHalfAwayFromZero/AVoid, for example.
INSTANTIATE_TEST_SUITE_P(Cases, ItemTaxTest, ::testing::ValuesIn(kItemTaxes),
                         [](const ::testing::TestParamInfo<TaxCase>& p) {
                           return std::string(p.param.name);
                         });

// The line writer takes its rates and its ratio as doubles, and works the tax from the decimals
// they stand for: 0.8 leaves 0.2 of 0.175.
TEST_F(XmlWritersTest, TagVentaWorksFromTheDecimalsOfItsDoubles) {
  // TagVenta takes an item of strings, a map from type to rate, the discount ratio and the line
  // id. DGILevel 2 stands for the ventas element the line sits in.
  hf::ITEM item;
  item.Cantidad = "2.000";
  item.Descripcion = "Pan";
  item.Precio = "1.25";
  item.Monto = "2.50";
  item.TipoITBMS = "1";
  hf::TaxRates rates = {{"1", 7.0}};
  ASSERT_TRUE(hf::OpenPlainFile("line.xml"));
  hf::DGILevel = 2;
  hf::TagVenta(item, rates, 0, 1);
  // A ratio of 0.8 keeps 0.2: the amount becomes 2.50 × 0.2 = 0.50, and the tax 2 × 1.25 × 7 % ×
  // 0.2 = 0.035, a half cent that rounds to 0.04.
  hf::TagVenta(item, rates, 0.8, 2);
  item.TipoITBMS = "9";  // no such rate: 0 %, and the map learns the type
  hf::TagVenta(item, rates, 0, 3);
  ASSERT_TRUE(hf::ClosePlainFile());
  EXPECT_EQ(ReadAll("line.xml"), Line(1, "Pan", "2.000", "2.50", "0.18", "7%") +
                                     Line(2, "Pan", "2.000", "0.50", "0.04", "7%") +
                                     Line(3, "Pan", "2.000", "2.50", "0.00", "0%"));
  EXPECT_EQ(rates.count("9"), 1u);
}

// The maker kind writes each node under its own name at one tab per level: leaves with their
// value, groups with their children, or with their value when they have none. A quantity or price
// missing from the tree is not added. "&" is escaped and the control byte comes out as a space.
TEST_F(XmlWritersTest, TheMakerKindDumpsTheTree) {
  const Node invoice = Invoice({Opening("FACTURA", "1", "05/01/2008", "14:30"),
                                Sale("Caf\xE9 & t\x01", "1.50"), G(T::Pie, {})});
  ASSERT_TRUE(hf::OpenXML("out.xml", "Descarga"));
  hf::ToTervaldXML(invoice, 1);
  ASSERT_TRUE(hf::CloseXML("Descarga"));
  EXPECT_EQ(testsupport::XmllintComplaint("out.xml"), "");
  EXPECT_EQ(ReadAll("out.xml"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
            "<Descarga>\r\n"
            "\t<DocFiscal>\r\n"
            "\t\t<Apertura>\r\n"
            "\t\t\t<Tipo>FACTURA</Tipo>\r\n"
            "\t\t\t<Numero>1</Numero>\r\n"
            "\t\t\t<Fecha>05/01/2008</Fecha>\r\n"
            "\t\t\t<Hora>14:30</Hora>\r\n"
            "\t\t</Apertura>\r\n"
            "\t\t<Venta>\r\n"
            "\t\t\t<TipoITBMS>1</TipoITBMS>\r\n"
            "\t\t\t<Descripcion>Caf\xE9 &amp; t </Descripcion>\r\n"
            "\t\t\t<Monto>1.50</Monto>\r\n"
            "\t\t</Venta>\r\n"
            "\t\t<Pie>Pie</Pie>\r\n"
            "\t</DocFiscal>\r\n"
            "</Descarga>\r\n");
}

}  // namespace
