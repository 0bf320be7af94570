// The roll layout at the default widths (46, amounts 12, descriptions 28) unless a test says
// otherwise: what each record prints, in the test's own process.
#include <gtest/gtest.h>

#include <string>

#include "tools/mirkalo/impresor_rollo.h"
#include "tools/mirkalo/tests/copy_capture.h"

namespace {

using copytest::G;
using copytest::Lines;
using copytest::N;
using copytest::Node;
using copytest::Nodes;
using copytest::Pad;
using copytest::PadLeft;
using copytest::T;

// Dashes across the default line width of 46. Openings, the summary table and the report blocks
// use it as their separator.
const std::string kDivider(46, '-');

// A two-column line at the default widths.
std::string Two(const std::string& label, const std::string& value) {
  // The label column is 46 - 12 - 1 = 33: the line width less the amount column and one space. The
  // label is cut to 33 characters and the value is right-aligned in 12, so every line is exactly
  // 46 wide. For example, "CAMBIO" gets 27 spaces after it, then a space, then "1.00" with 8
  // spaces before it.
  return Pad(label.substr(0, 33), 33) + " " + PadLeft(value, 12);
}

// One row of a parameterized table: the records handed to Copy and the exact lines expected back.
struct Case {
  // Becomes the gtest parameter name through each instantiation's name lambda, so names must be
  // unique within a table and use only letters, digits and underscores.
  const char* name;
  Nodes document;
  Lines lines;
};

// gtest prints this name for a failing parameter instead of the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Every table below is instantiated on this one fixture, so all cases share the CopyTest setup and
// its default layout.
class RollTest : public copytest::CopyTest, public ::testing::WithParamInterface<Case> {};

// Whole-vector equality, so an extra, missing or reordered line fails the case just as a wrong
// character does.
TEST_P(RollTest, Prints) { EXPECT_EQ(Copy(GetParam().document), GetParam().lines); }

// The type is centred by rounding down: "FACTURA" is 7 wide, giving (46 - 7) / 2 = 19 spaces, and
// "NOTA CREDITO" gives 17. Numbers are zero-padded to eight digits, and longer ones are printed
// whole. A registration is used only if its issuer came before the opening. The date line needs
// both date and time in the same opening, while each opening still prints its two dividers.
const Case kOpenings[] = {
    {"NumberPaddedToEightDigits",
     {G(T::Apertura, {N(T::Tipo, "FACTURA"), N(T::Numero, "7")})},
     {kDivider, std::string(19, ' ') + "FACTURA", "N\xA3mero: 00000007", kDivider}},
    {"RegistrationOfAnEarlierIssuer",
     {G(T::Emisor, {N(T::Registro, "R1")}), G(T::Apertura, {N(T::Numero, "7")})},
     {kDivider, "N\xA3mero: R1 - 00000007", kDivider}},
    {"IssuerAfterTheOpeningComesTooLate",
     {G(T::Apertura, {N(T::Numero, "7")}), G(T::Emisor, {N(T::Registro, "R1")})},
     {kDivider, "N\xA3mero: 00000007", kDivider}},
    {"NineDigitsUnpadded",
     {G(T::Apertura, {N(T::Numero, "123456789")})},
     {kDivider, "N\xA3mero: 123456789", kDivider}},
    {"NoNumberNoLine",
     {G(T::Apertura, {N(T::Tipo, "NOTA CREDITO"), N(T::SubTipo, "ORIGINAL")})},
     {kDivider, std::string(17, ' ') + "NOTA CREDITO", std::string(19, ' ') + "ORIGINAL",
      kDivider}},
    {"DateLineNeedsDateAndTime",
     {G(T::Apertura, {N(T::Fecha, "05/01/2008")}),
      G(T::Apertura, {N(T::Hora, "10:15")}),
      G(T::Apertura, {N(T::Fecha, "05/01/2008"), N(T::Hora, "10:15")})},
     {kDivider, kDivider, kDivider, kDivider, kDivider, "Fecha: 05/01/2008   Hora: 10:15",
      kDivider}},
};
INSTANTIATE_TEST_SUITE_P(Opening, RollTest, ::testing::ValuesIn(kOpenings),
                         [](const auto& p) { return std::string(p.param.name); });

// Issuer lines come out grouped rather than in record order: trade name, then the non-empty names
// (even one after the address), then the RUC line, then the address. A DV without a RUC prints
// nothing. The customer block lists every business name under its heading, then the RUC/CI and the
// extra text. A referenced document joins registration and number with a dash, or gives the number
// alone exactly as written.
const Case kParties[] = {
    {"Issuer",
     {G(T::Emisor, {N(T::NombreComercial, "TIENDA"), N(T::Nombre, "EMPRESA"), N(T::Nombre, ""),
                    N(T::Domicilio, "CALLE 50"), N(T::Nombre, "LINEA 2"), N(T::RUC, "123"),
                    N(T::DV, "45"), N(T::Registro, "R1")})},
     {"TIENDA", "EMPRESA", "LINEA 2", "R.U.C.: 123 D.V.: 45", "CALLE 50"}},
    {"IssuerWithoutRuc",
     {G(T::Emisor, {N(T::Nombre, "EMPRESA"), N(T::DV, "45")})},
     {"EMPRESA"}},
    {"Customer",
     {G(T::Cliente, {N(T::RazonSocial, "JOS\x90 P\x90REZ"), N(T::RUC23, "8-1"),
                     N(T::Adicional, "FRECUENTE"), N(T::RazonSocial, "E HIJOS")})},
     {"Raz\xA2n social:", "JOS\x90 P\x90REZ", "E HIJOS", "RUC/CI: 8-1", "FRECUENTE", kDivider}},
    {"CustomerWithoutRuc",
     {G(T::Cliente, {N(T::RazonSocial, "CONSUMIDOR")})},
     {"Raz\xA2n social:", "CONSUMIDOR", kDivider}},
    {"ReferencedDocument",
     {G(T::DocOriginal, {N(T::Registro27, "R1"), N(T::Numero28, "5"),
                         N(T::Fecha29, "05/01/2008"), N(T::Hora30, "10:15")})},
     {"Aplicado a: R1-5", "Fecha: 05/01/2008   Hora: 10:15", kDivider}},
    {"ReferencedDocumentWithoutRegistration",
     {G(T::DocOriginal, {N(T::Numero28, "00015"), N(T::Fecha29, "05/01/2008")})},
     {"Aplicado a: 00015", kDivider}},
};
INSTANTIATE_TEST_SUITE_P(Parties, RollTest, ::testing::ValuesIn(kParties),
                         [](const auto& p) { return std::string(p.param.name); });

// An item line at the default widths: description, tax column and amount.
std::string Item(const std::string& description, const std::string& tax, const std::string& amount) {
  // The tax column is 46 - 28 - 12 - 2 = 4, so "(EXENTO)" is cut to "(EXE". The description is cut
  // to 28 characters and left-aligned. The tax and the amount are right-aligned.
  return Pad(description.substr(0, 28), 28) + " " + PadLeft(tax.substr(0, 4), 4) + " " +
         PadLeft(amount, 12);
}

// One taxed rate, G at 7.00. Items whose ITBMS text matches this rate show its type in their tax
// column.
const Node kSummary =
    G(T::Discriminacion, {G(T::ITBMS44, {N(T::Tasa, "7.00"), N(T::Base, "100.00"),
                                         N(T::Monto47, "7.00"), N(T::Tipo48, "G")})});
// The summary's label column is 46 - 12 - 12 - 2 = 20. With a single rate, the subtotal equals
// that rate's base and amount.
const Lines kSummaryLines = {
    Pad("Impuesto", 20) + " " + PadLeft("BI", 12) + " " + PadLeft("Monto", 12),
    kDivider,
    Pad("G [ITBMS 7.00%]", 20) + " " + PadLeft("100.00", 12) + " " + PadLeft("7.00", 12),
    kDivider,
    Pad("Subtot.", 20) + " " + PadLeft("100.00", 12) + " " + PadLeft("7.00", 12),
};

// Takes the first list by value, so the caller's lists stay untouched and the joined copy is
// returned.
Lines With(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The "quantity x price" line needs both values: LECHE has only a quantity and HUEVOS only a
// price, so neither prints it. The ITBMS text is matched as written: "7" does not match the
// summary's "7.00", so CAFE gets an empty tax column. An item's own TipoITBMS takes precedence. In
// FiscalTexts, seven records yield six lines.
const Case kItems[] = {
    {"EveryRecord",
     {kSummary, G(T::Venta, {N(T::Codigo, "A1"), N(T::Descripcion, "PAN"),
                             N(T::Cantidad, "2.000"), N(T::Precio, "1.25"), N(T::Monto, "2.50"),
                             N(T::ITBMS, "7.00")})},
     With(kSummaryLines, {"Cod: A1", "2.000 x 1.25", Item("PAN", "(G)", "2.50")})},
    {"WithoutCodeQuantityOrPrice",
     {kSummary, G(T::Venta, {N(T::Descripcion, "PAN"), N(T::Monto, "2.50"), N(T::ITBMS, "7.00")}),
      G(T::Venta, {N(T::Descripcion, "LECHE"), N(T::Cantidad, "1.000"), N(T::Monto, "1.10")}),
      G(T::Venta, {N(T::Descripcion, "HUEVOS"), N(T::Precio, "0.20"), N(T::Monto, "2.40")})},
     With(kSummaryLines,
          {Item("PAN", "(G)", "2.50"), Item("LECHE", "", "1.10"), Item("HUEVOS", "", "2.40")})},
    {"OwnTaxTypeAndRatesTheSummaryLacks",
     {kSummary,
      G(T::Venta, {N(T::Descripcion, "AGUA"), N(T::Monto, "1.00"), N(T::ITBMS, "7.00"),
                   N(T::TipoITBMS, "E")}),
      G(T::Venta, {N(T::Descripcion, "CAFE"), N(T::Monto, "3.00"), N(T::ITBMS, "7")}),
      G(T::Venta, {N(T::Descripcion, "TE"), N(T::Monto, "3.00"), N(T::TipoITBMS, "EXENTO")})},
     With(kSummaryLines, {Item("AGUA", "(E)", "1.00"), Item("CAFE", "", "3.00"),
                          Item("TE", "(EXE", "3.00")})},
    {"WithoutASummaryNoTaxType",
     {G(T::Venta, {N(T::Descripcion, std::string(30, 'D')), N(T::Monto, "1.00"),
                   N(T::ITBMS, "7.00")})},
     {Item(std::string(28, 'D'), "", "1.00")}},
    {"Discount",
     {G(T::Descuento, {N(T::Descripcion41, "PROMO"), N(T::Monto42, "-1.00")})},
     {"DESCUENTO GENERAL:", Two("PROMO", "-1.00")}},
    {"FiscalTexts",
     {N(T::Texto, ""), N(T::Texto, "HOLA"), N(T::Encabezado, ""), N(T::Encabezado, "BIENVENIDOS"),
      N(T::Pie, ""), N(T::Pie, "GRACIAS"), N(T::TextoNoFiscal, "")},
     {"HOLA", "", "BIENVENIDOS", "", "GRACIAS", ""}},
};
INSTANTIATE_TEST_SUITE_P(Items, RollTest, ::testing::ValuesIn(kItems),
                         [](const auto& p) { return std::string(p.param.name); });

// Takes its values as text, so cases can use forms such as "0" next to "0.00".
Node Rate(const char* tasa, const char* base, const char* monto, const char* tipo) {
  return G(T::ITBMS44,
           {N(T::Tasa, tasa), N(T::Base, base), N(T::Monto47, monto), N(T::Tipo48, tipo)});
}

const Case kTotals[] = {
    {"ExemptOnly",
     {G(T::Discriminacion, {Rate("0.00", "10.00", "0.00", "E"), Rate("0", "5.00", "0", "E")})},
     {Two("Exento", "10.00"), kDivider, Two("Exento", "5.00"), kDivider}},
    {"ExemptTaxedAndIsc",
     {G(T::Discriminacion, {Rate("7.00", "100.00", "7.00", "G"), Rate("0.00", "10.00", "0.00", "E"),
                            N(T::Pie, "ignored"), Rate("5.00", "20.00", "1.00", "I"),
                            Rate("10.00", "1.00", "0.1", "GRAVADO")})},
     {Two("Exento", "10.00"), kDivider,
      Pad("Impuesto", 20) + " " + PadLeft("BI", 12) + " " + PadLeft("Monto", 12), kDivider,
      Pad("G [ITBMS 7.00%]", 20) + " " + PadLeft("100.00", 12) + " " + PadLeft("7.00", 12),
      Pad("I [ISC 5.00%]", 20) + " " + PadLeft("20.00", 12) + " " + PadLeft("1.00", 12),
      "GRAVADO [ITBMS 10.00" + std::string(" ") + PadLeft("1.00", 12) + " " + PadLeft("0.1", 12),
      kDivider,
      Pad("Subtot.", 20) + " " + PadLeft("121.00", 12) + " " + PadLeft("8.10", 12)}},
    {"TotalsOfMinusZeroShowNoSign",
     {G(T::Discriminacion, {Rate("7.00", "-0.001", "-0.004", "G")})},
     {Pad("Impuesto", 20) + " " + PadLeft("BI", 12) + " " + PadLeft("Monto", 12), kDivider,
      Pad("G [ITBMS 7.00%]", 20) + " " + PadLeft("-0.001", 12) + " " + PadLeft("-0.004", 12),
      kDivider, Pad("Subtot.", 20) + " " + PadLeft("0.00", 12) + " " + PadLeft("0.00", 12)}},
    {"RoundingTotalPaymentsChangeBalance",
     {G(T::Redondeo, {N(T::Descripcion50, "REDONDEO"), N(T::Monto51, "0.01")}),
      N(T::Subtotal, "10.00"), N(T::Total, "10.01"),
      G(T::Pago, {N(T::Tipo54, "01"), N(T::Descripcion55, "EFECTIVO"), N(T::Monto56, "20.00")}),
      N(T::Cambio, "9.99"), N(T::Saldo, "0.00")},
     {kDivider, Two("REDONDEO", "0.01"), Two("Subtot.", "10.00"), kDivider, kDivider,
      Two("T O T A L $", "10.01"), Two("EFECTIVO", "20.00"), Two("CAMBIO", "9.99"),
      Two("SALDO", "0.00")}},
    {"Closings",
     {G(T::CierreDocFiscal, {N(T::Registro102, "ABC1234567"), N(T::Version, "V01.02")}),
      G(T::CierreDocNoFiscal, {N(T::Registro102, "ABC1234567"), N(T::Version, "V01.02")}),
      G(T::CierreDocFiscal, {N(T::Version, std::string(50, 'v'))}),
      G(T::CierreDocFiscal, {N(T::Registro102, "ABC1234567"), N(T::Version, std::string(45, 'v'))}),
      G(T::CierreDocFiscal, {N(T::Registro102, "ABC1234567"), N(T::Version, std::string(40, 'v'))})},
     {Pad("ABC1234567", 36) + " V: V01.02", "V: V01.02",
      // A version longer than the line: the registration's column is below zero and cuts nothing.
      Pad("", 8) + " V: " + std::string(50, 'v'), "ABC1234567 V: " + std::string(45, 'v'),
      "AB V: " + std::string(40, 'v')}},
};
INSTANTIATE_TEST_SUITE_P(Totals, RollTest, ::testing::ValuesIn(kTotals),
                         [](const auto& p) { return std::string(p.param.name); });

// A separate fixture, because these tests change the static CopyEngine::EsComprobanteFiscal that
// every copy reads.
class RollCancelTest : public copytest::CopyTest {};

TEST_F(RollCancelTest, PowerFailureOnlyInAFiscalDocument) {
  const Nodes document = {G(T::Apertura, {N(T::Tipo, "FACTURA"), N(T::Numero, "7")}),
                          N(T::Cancelacion, "ANULACION POR CORTE DE ENERGIA")};
  const Lines head = {kDivider, std::string(19, ' ') + "FACTURA", "N\xA3mero: 00000007", kDivider};
  // The banner is 25 wide, so (46 - 25) / 2 = 10 spaces. DOC and NUM repeat the opening's type and
  // number as written, without the eight-digit padding.
  const Lines tail = {std::string(10, ' ') + "*** DOCUMENTO ANULADO ***", "DOC. : FACTURA",
                      "NUM. : 7", "CAUSA: ANULACION POR CORTE DE ENERGIA"};
  // With the flag set and a power-failure cause, the "NO UTILIZADO" line is added after the
  // opening and centred by (46 - 31) / 2 = 7 spaces.
  CopyEngine::EsComprobanteFiscal = true;
  EXPECT_EQ(Copy(document),
            With(With(head, {std::string(7, ' ') + "COMPROBANTE FISCAL NO UTILIZADO"}), tail));
  // With the flag cleared, the same document prints without that line.
  CopyEngine::EsComprobanteFiscal = false;
  EXPECT_EQ(Copy(document), With(head, tail));
  // With the flag set again, a user cancellation still gets no such line. Since there is no
  // opening before it, DOC and NUM come out empty.
  CopyEngine::EsComprobanteFiscal = true;
  EXPECT_EQ(Copy({N(T::Cancelacion, "ANULACION POR USUARIO")}),
            (Lines{std::string(10, ' ') + "*** DOCUMENTO ANULADO ***", "DOC. : ", "NUM. : ",
                   "CAUSA: ANULACION POR USUARIO"}));
}

const Case kReports[] = {
    {"ValuesAndBlocks",
     {N(T::FechaInicio, "05/01/2008"), N(T::HoraInicio, "08:00"), N(T::FechaCierre, "05/01/2008"),
      N(T::HoraCierre, "20:00"), N(T::UltimaFactura, "12"), N(T::CantidadFacturas, "3"),
      N(T::MontoFacturas, "30.00"), N(T::UltimaNotaDebito, "1"), N(T::CantidadNotasDebito, "1"),
      N(T::MontoNotasDebito, "1.00"), N(T::UltimaNotaCredito, "2"),
      N(T::CantidadNotasCredito, "1"), N(T::MontoNotasCredito, "2.00"), N(T::UltimoDNF, "4"),
      N(T::CantidadDNF, "2"), N(T::UltimaX, "1"), N(T::UltimaAuditoria, "0"),
      N(T::TotalVentasGravadas, "28.04"), N(T::TotalVentasNoGravadas, "1.96"),
      N(T::CantidadDevoluciones, "1"), N(T::TotalDevoluciones, "2.00"),
      N(T::CantidadDescuentos, "0"), N(T::TotalDescuentos, "0.00"),
      N(T::CantidadCancelados, "1"), N(T::BloqueosJornada, "0"), N(T::BloqueosTotal, "2")},
     {" ", Two("FECHA INICIO:", "05/01/2008"), Two("HORA INICIO:", "08:00"),
      Two("FECHA CIERRE:", "05/01/2008"), Two("HORA CIERRE:", "20:00"), " ",
      Two("NRO. ULTIMA FACTURA", "12"), Two("FACTURAS EMITIDAS", "3"),
      Two("MONTO TOTAL FACTURAS", "30.00"), " ", Two("NRO. ULTIMA NOTA DEBITO", "1"),
      Two("NOTAS DEBITO EMITIDAS", "1"), Two("MONTO TOTAL NOTAS DEBITO", "1.00"), " ",
      Two("NRO. ULTIMA NOTA CREDITO", "2"), Two("NOTAS CREDITO EMITIDAS", "1"),
      Two("MONTO TOTAL NOTAS CREDITO", "2.00"), " ", Two("ULTIMO NO FISCAL", "4"),
      Two("DOCS. NO FISCALES EMITIDOS", "2"), " ", Two("ULTIMO REPORTE X", "1"),
      Two("ULTIMO REPORTE AUDITORIA", "0"), " ", Two("TOTAL VENTAS GRAVADAS", "28.04"),
      Two("TOTAL VENTAS NO GRAVADAS", "1.96"), Two("CANTIDAD DESCUENTOS GLOBALES", "0"),
      Two("TOTAL DESCUENTOS GLOBALES", "0.00"), Two("TOTAL DOCUMENTOS CANCELADOS", "1"),
      Two("CANTIDAD BLOQUEOS", "0"), Two("TOTAL BLOQUEOS", "2")}},
    {"RatesAndPaymentsByTheirNames",
     {G(T::DiscriminacionITBMS,
        {G(T::Tasa86, {N(T::Alicuota, "7.00"), N(T::Tipo88, "G"), N(T::Impuestos, "1.96"),
                       N(T::Base90, "28.04")}),
         G(T::Tasa86, {N(T::Alicuota, "5.00"), N(T::Tipo88, "I"), N(T::Base90, "1"),
                       N(T::Base90, "2.00"), N(T::Impuestos, "0.10")}),
         G(T::Tasa86, {}),
         // Names, not tags: an opening's "Tipo" is a type too.
         G(T::Pago92, {N(T::Tipo, "X"), N(T::Alicuota, "10.00")})}),
      G(T::DiscriminacionPagos,
        {G(T::Pago92, {N(T::Descripcion93, "EFECTIVO"), N(T::Cantidad94, "3"),
                       N(T::Monto95, "30.00")}),
         G(T::Pago92, {})})},
     {" ", Two("BASE ITBMS  G 7.00%", "28.04"), Two("IMPUESTO ITBMS G 7.00%", "1.96"),
      Two("BASE ISC  I 5.00%", "2.00"), Two("IMPUESTO ISC I 5.00%", "0.10"),
      Two("BASE ITBMS   %", ""), Two("IMPUESTO ITBMS  %", ""), Two("BASE ITBMS  X 10.00%", ""),
      Two("IMPUESTO ITBMS X 10.00%", ""), " ", Two("CANTIDAD EFECTIVO", "3"),
      Two("TOTAL EFECTIVO", "30.00"), Two("CANTIDAD ", ""), Two("TOTAL ", "")}},
};
INSTANTIATE_TEST_SUITE_P(Reports, RollTest, ::testing::ValuesIn(kReports),
                         [](const auto& p) { return std::string(p.param.name); });

class RollWidthTest : public copytest::CopyTest {};

TEST_F(RollWidthTest, WidthsWhoseSumsFallBelowZero) {
  // 10 - (12 + 28) - 2 and 10 - 12 - 1 are below zero: those columns align left in their
  // magnitude and cut nothing; the summary's label column 10 - 26 too.
  Layout(true, 10, 12, 28);
  // The total's label column is 10 - 12 - 1 = -3, so "T O T A L $" stays whole. The tax column is
  // 10 - 40 - 2 = -32, so "(G)" is padded right to 32. The summary's labels are padded to 16.
  EXPECT_EQ(Copy({N(T::Total, "5.00"),
                  G(T::Venta, {N(T::Descripcion, "PAN"), N(T::Monto, "2.50"),
                               N(T::TipoITBMS, "G")}),
                  G(T::Discriminacion, {Rate("7.00", "1.00", "0.07", "G")})}),
            (Lines{std::string(10, '-'), "T O T A L $" + std::string(" ") + PadLeft("5.00", 12),
                   Pad("PAN", 28) + " " + Pad("(G)", 32) + " " + PadLeft("2.50", 12),
                   Pad("Impuesto", 16) + " " + PadLeft("BI", 12) + " " + PadLeft("Monto", 12),
                   std::string(10, '-'),
                   Pad("G [ITBMS 7.00%]", 16) + " " + PadLeft("1.00", 12) + " " +
                       PadLeft("0.07", 12),
                   std::string(10, '-'),
                   Pad("Subtot.", 16) + " " + PadLeft("1.00", 12) + " " + PadLeft("0.07", 12)}));
}

TEST_F(RollWidthTest, ThePrintersOwnWidths) {
  // Tax column 40 - 20 - 10 - 2 = 8; label column 40 - 10 - 1 = 29.
  Layout(true, 40, 10, 20);  // tax column 8, labels 29
  EXPECT_EQ(Copy({G(T::Venta, {N(T::Descripcion, "PAN"), N(T::Monto, "2.50"),
                               N(T::TipoITBMS, "G")}),
                  N(T::Cambio, "1.00")}),
            (Lines{Pad("PAN", 20) + " " + PadLeft("(G)", 8) + " " + PadLeft("2.50", 10),
                   Pad("CAMBIO", 29) + " " + PadLeft("1.00", 10)}));
}

}  // namespace
