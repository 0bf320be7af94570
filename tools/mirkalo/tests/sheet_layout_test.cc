// The sheet layout at the default widths (46, amounts 12, descriptions 28) unless a test says
// otherwise: item lines of 108 columns, two-block and Z lines of 130.
#include <gtest/gtest.h>

#include <string>

#include "tools/mirkalo/impresor_hoja.h"
#include "tools/mirkalo/tests/copy_capture.h"

namespace {

using copytest::G;
using copytest::Lines;
using copytest::N;
using copytest::Node;
using copytest::Nodes;
using copytest::T;

// 46 is the default line width that SheetTest sets, so dividers at that width are 46 dashes long.
const std::string kDivider(46, '-');

// The text is cut before padding, so a field longer than its column is truncated and never pushes
// later columns right. For example, a 60-character name in a 50-column block keeps its first 50
// characters.
std::string Pad(const std::string& text, size_t width) {
  return copytest::Pad(text.substr(0, width), width);
}
std::string PadLeft(const std::string& text, size_t width) {
  return copytest::PadLeft(text.substr(0, width), width);
}

// The three wide lines at amount width a and description width d.
std::string Item(const std::string& q, const std::string& desc, const std::string& label,
                 const std::string& code, const std::string& price, const std::string& tax,
                 const std::string& amount, size_t a = 12, size_t d = 28) {
  // Column widths add up to 3(a+1) + d + 40. With a=12 and d=28 that is 39 + 28 + 41 = 108; with
  // a=14 and d=40 it is 45 + 40 + 41 = 126, the width checked in SheetWidthTest.
  return PadLeft(q, a + 1) + "  " + Pad(desc, d) + " " + PadLeft(label, 4) + " " + Pad(code, 25) +
         " " + PadLeft(price, a + 1) + " " + PadLeft(tax, 5) + " " + PadLeft(amount, a + 1);
}
// The widths are 5 + 50 + 20 + 50 + 5, which gives 130 columns whatever the text.
std::string Block(const std::string& left, const std::string& right) {
  return std::string(5, ' ') + Pad(left, 50) + std::string(20, ' ') + Pad(right, 50) +
         std::string(5, ' ');
}
std::string Zeta(const std::string& l1, const std::string& v1, const std::string& l2,
                 const std::string& v2, size_t a = 12) {
  // The widths are 5 + 36 + 1 + (a+1) twice, plus 20 in the middle. That gives 130 columns at a=12
  // and 134 at a=14.
  return std::string(5, ' ') + Pad(l1, 36) + " " + PadLeft(v1, a + 1) + std::string(20, ' ') +
         Pad(l2, 36) + " " + PadLeft(v2, a + 1) + std::string(5, ' ');
}

// a is taken by value and returned extended, so the constant line lists used as arguments are not
// changed.
Lines With(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What an opening prints after its head when no issuer or header was stored.
const Lines kEmptyIssuer = {Block("", ""), Block("", ""), Block("", ""),
                            Block("R.U.C.:  D.V.: ", ""), kDivider, "     ", "     ", "     ",
                            kDivider};

// document holds the nodes fed to the copy in order, and lines holds the sheet lines expected
// back. out is the exact text the copy must write to standard output, empty by default.
struct Case {
  const char* name;
  Nodes document;
  Lines lines;
  std::string out = "";  // what goes to the standard output
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Every instance starts from the default layout: width 46, amount width 12 and description width
// 28.
class SheetTest : public copytest::CopyTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    CopyTest::SetUp();
    Layout(false, 46, 12, 28);
  }
};

// Standard output is captured only around Copy, so its text can be checked exactly. Each line is
// held to 130 columns, the widest any line reaches at the default widths.
TEST_P(SheetTest, Prints) {
  testing::internal::CaptureStdout();
  Lines lines = Copy(GetParam().document);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().out);
  EXPECT_EQ(lines, GetParam().lines);
  for (const std::string& line : lines) EXPECT_LE(line.size(), 130u) << line;
}

// The expected blocks show how the fields are placed. Non-empty names fill the left column's three
// rows; the empty name takes no row and CUARTA is dropped. The commercial name heads the right
// column, and the two addresses fill its next rows. The registration R1 prefixes the number line.
const Node kIssuer = G(T::Emisor, {N(T::Nombre, "EMPRESA"), N(T::Nombre, ""),
                                   N(T::Nombre, "SEGUNDA"), N(T::Domicilio, "CALLE 50"),
                                   N(T::Nombre, "TERCERA"), N(T::Nombre, "CUARTA"),
                                   N(T::NombreComercial, "TIENDA"), N(T::RUC, "123"),
                                   N(T::DV, "45"), N(T::Registro, "R1"),
                                   N(T::Domicilio, "PANAM\xB5")});

// Titles are centred in 46 columns, rounding down: "FACTURA" has 7 characters, so it gets (46-7)/2
// = 19 spaces. The number is zero-padded to 8 digits after the registration. Header lines are
// indented by 5, and the fourth header does not appear.
const Case kHeads[] = {
    {"IssuerAndHeaderBlocks",
     {kIssuer, N(T::Encabezado, "H1"), N(T::Encabezado, ""), N(T::Encabezado, "H3"),
      N(T::Encabezado, "H4"),
      G(T::Apertura, {N(T::Tipo, "FACTURA"), N(T::Numero, "123"), N(T::Fecha, "05/01/2008"),
                      N(T::Hora, "10:15")})},
     {kDivider, std::string(19, ' ') + "FACTURA", "N\xA3mero: R1 - 00000123",
      "Fecha: 05/01/2008   Hora: 10:15", Block("EMPRESA", "TIENDA"), Block("SEGUNDA", "CALLE 50"),
      Block("TERCERA", "PANAM\xB5"), Block("R.U.C.: 123 D.V.: 45", ""), kDivider, "     H1",
      "     ", "     H3", kDivider}},
    {"HeadersAfterTheOpeningAreDropped",
     {G(T::Apertura, {N(T::Numero, "123456789")}), N(T::Encabezado, "TARDE")},
     With({kDivider, "N\xA3mero: 123456789"}, kEmptyIssuer)},
    {"ASecondIssuerCountsFromLineZeroAgain",
     {G(T::Emisor, {N(T::Nombre, "A"), N(T::Nombre, "B"), N(T::Domicilio, "X"),
                    N(T::Domicilio, "Y"), N(T::NombreComercial, "T")}),
      G(T::Emisor, {N(T::Nombre, "C")}), G(T::Apertura, {})},
     {kDivider, Block("C", ""), Block("B", "X"), Block("", "Y"), Block("R.U.C.:  D.V.: ", ""),
      kDivider, "     ", "     ", "     ", kDivider}},
    {"LongNamesAreCutAt50",
     {G(T::Emisor, {N(T::Nombre, std::string(60, 'n')), N(T::NombreComercial, std::string(55, 't'))}),
      G(T::Apertura, {})},
     {kDivider, Block(std::string(50, 'n'), std::string(50, 't')), Block("", ""), Block("", ""),
      Block("R.U.C.:  D.V.: ", ""), kDivider, "     ", "     ", "     ", kDivider}},
};
INSTANTIATE_TEST_SUITE_P(Heads, SheetTest, ::testing::ValuesIn(kHeads),
                         [](const auto& p) { return std::string(p.param.name); });

const Node kCustomer = G(T::Cliente, {N(T::RazonSocial, "JOS\x90 P\x90REZ"), N(T::RUC23, "8-1"),
                                      N(T::Adicional, "FRECUENTE")});
const Node kOriginal = G(T::DocOriginal, {N(T::Registro27, "R1"), N(T::Numero28, "5"),
                                          N(T::Fecha29, "05/01/2008"), N(T::Hora30, "10:15")});
const Lines kInvoiceHead = With({kDivider, std::string(19, ' ') + "FACTURA"}, kEmptyIssuer);
const Lines kNoteHead = With({kDivider, std::string(17, ' ') + "NOTA CREDITO"}, kEmptyIssuer);
const Lines kCustomerBlock = {Block("JOS\x90 P\x90REZ", ""), Block("RUC/CI: 8-1", ""),
                              Block("FRECUENTE", ""), kDivider};

// A customer prints only after the opening and only when its RUC is not empty. A reference writes
// "Tipo" and the current type to standard output, or an empty type when no opening came first. On
// an invoice the reference repeats the customer block; on a note it fills the right column beside
// the customer.
const Case kCustomers[] = {
    {"InvoiceCustomer",
     {G(T::Apertura, {N(T::Tipo, "FACTURA")}), kCustomer},
     With(kInvoiceHead, kCustomerBlock)},
    {"InvoiceCustomerWithoutRuc",
     {G(T::Apertura, {N(T::Tipo, "FACTURA")}),
      G(T::Cliente, {N(T::RazonSocial, "CONSUMIDOR"), N(T::RUC23, "")}), kOriginal},
     kInvoiceHead, "Tipo FACTURA\n"},
    {"CustomerBeforeTheOpening",
     {kCustomer, G(T::Apertura, {N(T::Tipo, "FACTURA")})},
     kInvoiceHead},
    {"AnInvoicesReferenceRepeatsTheCustomer",
     {G(T::Apertura, {N(T::Tipo, "FACTURA")}), kCustomer, kOriginal},
     With(With(kInvoiceHead, kCustomerBlock), kCustomerBlock), "Tipo FACTURA\n"},
    {"NoteCustomerBesideTheReference",
     {G(T::Apertura, {N(T::Tipo, "NOTA CREDITO")}), kCustomer, kOriginal},
     With(kNoteHead, {Block("JOS\x90 P\x90REZ", "Aplicado a: R1-5"),
                      Block("RUC/CI: 8-1", "Fecha y Hora: 05/01/2008 - 10:15"),
                      Block("FRECUENTE", ""), kDivider}),
     "Tipo NOTA CREDITO\n"},
    {"NoteWithoutCustomerOrRegistration",
     {G(T::Apertura, {N(T::Tipo, "NOTA CREDITO")}),
      G(T::DocOriginal, {N(T::Numero28, "5")})},
     With(kNoteHead, {Block("", "Aplicado a: 5"), Block("", "Fecha y Hora:  - "), Block("", ""),
                      kDivider}),
     "Tipo NOTA CREDITO\n"},
    {"ReferenceBeforeTheOpening",
     {kOriginal, G(T::Apertura, {N(T::Tipo, "NOTA DEBITO")})},
     With({Block("", "Aplicado a: R1-5"), Block("", "Fecha y Hora: 05/01/2008 - 10:15"),
           Block("", ""), kDivider, kDivider, std::string(17, ' ') + "NOTA DEBITO"},
          kEmptyIssuer),
     "Tipo \n"},
};
INSTANTIATE_TEST_SUITE_P(Customers, SheetTest, ::testing::ValuesIn(kCustomers),
                         [](const auto& p) { return std::string(p.param.name); });

// The summary gives rate 7.00 the type G, and SheetSummaryTest uses it to type an item that has
// none.
const Node kSummary = G(T::Discriminacion, {G(T::ITBMS44, {N(T::Tasa, "7.00"), N(T::Tipo48, "G")})});

// With no quantity, the item shows 1.000 and the amount with four decimals as its price, and the
// given Precio is ignored. With a quantity, price and amount print as given. The tax type is shown
// in brackets, cut to five columns ("(GRAV"). A discount prints a header line before its item, and
// an empty discount still prints ".0000".
const Case kItems[] = {
    {"WithoutQuantityOnePieceAtItsAmount",
     {G(T::Venta, {N(T::Descripcion, "PAN"), N(T::Monto, "12.5"), N(T::TipoITBMS, "G"),
                   N(T::Precio, "9.99")})},
     {Item("1.000", "PAN", "Cod:", "", "12.5000", "(G)", "12.5")}},
    {"QuantityPriceAndCodeWithoutASummary",
     {G(T::Venta, {N(T::Codigo, "ABC"), N(T::Descripcion, "PAN"), N(T::Cantidad, "2.000"),
                   N(T::Precio, "1.25"), N(T::Monto, "2.50"), N(T::ITBMS, "7.00")})},
     {Item("2.000", "PAN", "Cod:", "ABC", "1.25", "", "2.50")}},
    {"FieldsAreCut",
     {G(T::Venta, {N(T::Codigo, std::string(30, 'c')), N(T::Descripcion, std::string(30, 'd')),
                   N(T::Cantidad, "1"), N(T::Monto, "1.00"), N(T::TipoITBMS, "GRAVADO")}),
      G(T::Venta, {N(T::Descripcion, "SIN TIPO"), N(T::Monto, "3"), N(T::ITBMS, "15.00")})},
     {Item("1", std::string(28, 'd'), "Cod:", std::string(25, 'c'), "", "(GRAV", "1.00"),
      Item("1.000", "SIN TIPO", "Cod:", "", "3.0000", "", "3")}},
    {"TextsAndDiscounts",
     {N(T::Texto, ""), N(T::Texto, "HOLA"),
      G(T::Descuento, {N(T::Descripcion41, "PROMO"), N(T::Monto42, "-1.00")}),
      G(T::Descuento, {})},
     {Item("", "HOLA", "", "", "", "", ""), "DESCUENTO GENERAL:",
      Item("", "PROMO", "", "", "-1.0000", "", "-1.00"), "DESCUENTO GENERAL:",
      Item("", "", "", "", ".0000", "", "")}},
};
INSTANTIATE_TEST_SUITE_P(Items, SheetTest, ::testing::ValuesIn(kItems),
                         [](const auto& p) { return std::string(p.param.name); });

class SheetSummaryTest : public SheetTest {};

// The item carries only ITBMS 7.00. The later summary maps 7.00 to G, so the item line shows
// "(G)". The summary table that follows has blank amounts on its rate row and a subtotal of 0.00.
TEST_F(SheetSummaryTest, AnItemTakesTheSummarysTaxType) {
  EXPECT_EQ(Copy({G(T::Venta, {N(T::Descripcion, "PAN"), N(T::Monto, "2.50"), N(T::ITBMS, "7.00")}),
                  kSummary}),
            (Lines{Item("1.000", "PAN", "Cod:", "", "2.5000", "(G)", "2.50"), "Impuesto" +
                   std::string(12, ' ') + " " + PadLeft("BI", 12) + " " + PadLeft("Monto", 12),
                   kDivider,
                   Pad("G [ITBMS 7.00%]", 20) + " " + std::string(12, ' ') + " " +
                       std::string(12, ' '),
                   kDivider, Pad("Subtot.", 20) + " " + PadLeft("0.00", 12) + " " +
                                 PadLeft("0.00", 12)}));
}

const Nodes kCounters = {
    N(T::FechaInicio, "05/01/2008"), N(T::HoraInicio, "08:00"), N(T::FechaCierre, "05/01/2008"),
    N(T::HoraCierre, "20:00"), N(T::UltimaFactura, "12"), N(T::CantidadFacturas, "3"),
    N(T::MontoFacturas, "30.00"), N(T::UltimaNotaDebito, "1"), N(T::CantidadNotasDebito, "1"),
    N(T::MontoNotasDebito, "1.00"), N(T::UltimaNotaCredito, "2"), N(T::CantidadNotasCredito, "1"),
    N(T::MontoNotasCredito, "2.00"), N(T::UltimoDNF, "4"), N(T::CantidadDNF, "2"),
    N(T::UltimaX, "1"), N(T::UltimaAuditoria, "0"), N(T::TotalVentasGravadas, "28.04"),
    N(T::TotalVentasNoGravadas, "1.96"), N(T::CantidadDevoluciones, "1"),
    N(T::TotalDevoluciones, "2.00"), N(T::CantidadDescuentos, "0"), N(T::TotalDescuentos, "0.00"),
    N(T::CantidadCancelados, "1"), N(T::BloqueosJornada, "0"), N(T::BloqueosTotal, "2"),
};
const Node kBreakdown = G(
    T::DiscriminacionITBMS,
    {G(T::Tasa86, {N(T::Alicuota, "7.00"), N(T::Tipo88, "G"), N(T::Impuestos, "1.96"),
                   N(T::Base90, "28.04")}),
     G(T::Tasa86, {N(T::Alicuota, "5.00"), N(T::Tipo88, "ISC SELECTIVO LARGO"),
                   N(T::Impuestos, "0.10"), N(T::Base90, "2.00")}),
     G(T::Tasa86, {})});
const Node kPayments =
    G(T::DiscriminacionPagos, {G(T::Pago92, {N(T::Descripcion93, "EFECTIVO"),
                                             N(T::Cantidad94, "3"), N(T::Monto95, "30.00")})});

// Every row of the Z summary, 18 lines in all. When filled is false, each value is blank, which is
// how the summary prints when the counters arrive after the breakdown.
Lines Summary(bool filled) {
  auto v = [filled](const char* value) { return filled ? std::string(value) : std::string(); };
  return {
      Zeta("FECHA INICIO:", v("05/01/2008"), "FECHA CIERRE:", v("05/01/2008")),
      Zeta("HORA INICIO:", v("08:00"), "HORA CIERRE:", v("20:00")),
      " ",
      Zeta("NRO. ULTIMA FACTURA", v("12"), "NRO. ULTIMO NO FISCAL", v("4")),
      Zeta("FACTURAS EMITIDAS", v("3"), "DOCS. NO FISCALES EMITIDOS", v("2")),
      Zeta("MONTO TOTAL FACTURAS", v("30.00"), "", ""),
      " ",
      Zeta("NRO. ULTIMA NOTA DEBITO", v("1"), "NRO. ULTIMO REPORTE X", v("1")),
      Zeta("NOTAS DEBITO EMITIDAS", v("1"), "NRO. ULTIMO REPORTE AUDITORIA", v("0")),
      Zeta("MONTO TOTAL NOTAS DEBITO", v("1.00"), "", ""),
      " ",
      Zeta("NRO. ULTIMA NOTA CREDITO", v("2"), "TOTAL VENTAS GRAVADAS", v("28.04")),
      Zeta("NOTAS CREDITO EMITIDAS", v("1"), "TOTAL VENTAS NO GRAVADAS", v("1.96")),
      Zeta("MONTO TOTAL NOTAS CREDITO", v("2.00"), "", ""),
      " ",
      Zeta("CANTIDAD DESCUENTOS GLOBALES", v("0"), "TOTAL DESCUENTOS GLOBALES", v("0.00")),
      Zeta("", "", "TOTAL DOCUMENTOS CANCELADOS", v("1")),
      Zeta("CANTIDAD BLOQUEOS", v("0"), "TOTAL BLOQUEOS", v("2")),
  };
}
// Type G is labelled ITBMS; the long type is labelled ISC. The third line comes from an empty rate
// group and still prints its labels with blank values.
const Lines kRateLines = {
    Zeta("BASE ITBMS  G 7.00%", "28.04", "IMPUESTO ITBMS G 7.00%", "1.96"),
    // Labels of more than 36 characters are cut.
    Zeta("BASE ISC  ISC SELECTIVO LARGO 5.00%", "2.00", "IMPUESTO ISC ISC SELECTIVO LARGO 5.0",
         "0.10"),
    Zeta("BASE ITBMS   %", "", "IMPUESTO ITBMS  %", ""),
};
const Lines kPaymentLines = {" ", Zeta("CANTIDAD EFECTIVO", "3", "TOTAL EFECTIVO", "30.00")};

// Builds one report from the same three parts in the order the flags choose, so the cases differ
// only in the order of nodes.
Nodes Report(bool counters_first, bool breakdown, bool payments_first) {
  Nodes d;
  if (payments_first) d.push_back(kPayments);
  if (counters_first) d.insert(d.end(), kCounters.begin(), kCounters.end());
  if (breakdown) d.push_back(kBreakdown);
  if (!counters_first) d.insert(d.end(), kCounters.begin(), kCounters.end());
  if (!payments_first) d.push_back(kPayments);
  return d;
}

// The breakdown prints the summary from the counters already seen, so counters that come later
// print as blanks. Without a breakdown the counters print nothing, and only the payment lines
// remain.
const Case kReports[] = {
    {"CountersBeforeTheBreakdown", Report(true, true, false),
     With(With(Summary(true), kRateLines), kPaymentLines)},
    {"CountersAfterTheBreakdownPrintAsBlanks", Report(false, true, true),
     With(With(kPaymentLines, Summary(false)), kRateLines)},
    {"NoBreakdownNoSummary", Report(true, false, false), kPaymentLines},
};
INSTANTIATE_TEST_SUITE_P(Reports, SheetTest, ::testing::ValuesIn(kReports),
                         [](const auto& p) { return std::string(p.param.name); });

class SheetWidthTest : public SheetTest {};

// Line count at width 80: the item, a divider, the total, 18 summary lines and one rate line make
// 22. The total label is padded to 80 - 15 = 65 columns, followed by a space and the amount in 15.
TEST_F(SheetWidthTest, TheWideLinesAtAPrintersOwnWidths) {
  Layout(false, 80, 14, 40);
  Lines lines = Copy({G(T::Venta, {N(T::Descripcion, "PAN"), N(T::Monto, "2.50")}),
                      N(T::Total, "2.50"),
                      G(T::DiscriminacionITBMS, {G(T::Tasa86, {N(T::Alicuota, "7.00")})})});
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], Item("1.000", "PAN", "Cod:", "", "2.5000", "", "2.50", 14, 40));
  EXPECT_EQ(lines[0].size(), 126u);
  EXPECT_EQ(lines[1], std::string(80, '-'));
  EXPECT_EQ(lines[2], copytest::Pad("T O T A L $", 65) + " " + PadLeft("2.50", 14));
  EXPECT_EQ(lines[3], Zeta("FECHA INICIO:", "", "FECHA CIERRE:", "", 14));
  EXPECT_EQ(lines[3].size(), 134u);
  EXPECT_EQ(lines[21], Zeta("BASE ITBMS   7.00%", "", "IMPUESTO ITBMS  7.00%", "", 14));
}

// Working the Item formula with a+1 = 0: after the description come " Cod: ", then 25 columns for
// the code, three single spaces and the 5-column tax field, which is 25 + 8 blanks.
TEST_F(SheetWidthTest, AnAmountWidthThatWrapsAligns) {
  // A + 1 wraps to 0 for an amount width of 4294967295: the columns of A + 1 vanish.
  Layout(false, 46, 0xFFFFFFFFu, 28);
  EXPECT_EQ(Copy({G(T::Venta, {N(T::Descripcion, "PAN"), N(T::Cantidad, "1"), N(T::Precio, "2"),
                               N(T::Monto, "2.50")})}),
            (Lines{"  " + Pad("PAN", 28) + " Cod: " + std::string(25 + 8, ' ')}));
}

}  // namespace
