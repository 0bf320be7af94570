// The copy engine in the test's own process: line building, the line operations, the document
// loop and the per-document set-up.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "tools/mirkalo/copy_engine.h"
#include "tools/mirkalo/impresor_comun.h"
#include "tools/mirkalo/impresor_hoja.h"
#include "tools/mirkalo/impresor_rollo.h"
#include "tools/mirkalo/tests/copy_capture.h"

namespace {

using copytest::G;
using copytest::Lines;
using copytest::N;
using copytest::Pad;
using copytest::PadLeft;
using copytest::T;
using CopyEngine::LineBuilder;

// Width works as a printf field width and precision together: longer text is cut to it. A width
// above the signed maximum wraps negative, so 0xFFFFFFFDu reads as -3. That gives a left-justified
// field of 3 with no cut, so "a" becomes "a  " even through Right, and "abcdef" stays whole.
TEST(LineBuilderTest, FieldsFollowPrintfWidthsAndPrecisions) {
  const struct {
    const char* text;
    unsigned width;
    bool left;
    std::string line;
  } cases[] = {
      {"abc", 6, true, "abc   "},
      {"abc", 6, false, "   abc"},
      {"abcdef", 4, true, "abcd"},    // cut to the width
      {"abcdef", 4, false, "abcd"},
      {"abc", 0, false, ""},
      {"", 3, false, "   "},
      // A width that wrapped below zero: left in its magnitude, never cut.
      {"abc", 0xFFFFFFFFu, false, "abc"},
      {"abc", 0xFFFFFFFEu, false, "abc"},
      {"a", 0xFFFFFFFDu, false, "a  "},
      {"abcdef", 0xFFFFFFFDu, true, "abcdef"},
      {"a", 0xFFFFFFFDu, true, "a  "},
  };
  for (const auto& c : cases) {
    // A fresh builder for each case, so no text from an earlier case is carried into the line.
    LineBuilder b;
    if (c.left) {
      b.Left(c.text, c.width);
    } else {
      b.Right(c.text, c.width);
    }
    EXPECT_EQ(b.str(), c.line) << c.text << " " << c.width;
  }
}

// Every line stops at 511 characters, however the width or text got there. With Left("x",
// 600).Text("y"), the padding alone reaches 511, so "y" never appears. In "12" plus 700 letters,
// only 509 letters fit after the "12".
TEST(LineBuilderTest, NoWidthMakesALineLongerThan511) {
  for (unsigned width : {512u, 600u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u}) {
    EXPECT_EQ(LineBuilder().Right("x", width).str().size(), 511u) << width;
    EXPECT_EQ(LineBuilder().Left("x", width).Text("y").str().size(), 511u) << width;
  }
  const std::string long_text(700, 'a');
  EXPECT_EQ(LineBuilder().Text("12").Text(long_text).str(), "12" + std::string(509, 'a'));
  EXPECT_EQ(LineBuilder().Left(long_text, 0xFFFFFFFFu).str().size(), 511u);
  EXPECT_EQ(LineBuilder().Blanks(~0ull).str(), std::string(511, ' '));
}

class EngineTest : public copytest::CopyTest {};

// PrintLine takes either a printf format with its arguments or a string. Each line reaches the
// printer and then the file, an empty line included.
TEST_F(EngineTest, LinesGoToThePrinterThenToTheFile) {
  CopyEngine::PrintLine("%s-%d", "a", 7);
  CopyEngine::PrintLine(std::string("b"));
  CopyEngine::PrintLine(std::string());
  EXPECT_EQ(out.printer, (Lines{"a-7", "b", ""}));
  EXPECT_EQ(out.file, (Lines{"a-7", "b", ""}));
}

// The 511 cap holds for both overloads, and the file receives the cut line, not the full text.
TEST_F(EngineTest, ALineIsCutAt511) {
  const std::string text(600, 'x');
  CopyEngine::PrintLine(text);
  CopyEngine::PrintLine("%s%s", "12", text.c_str());
  EXPECT_EQ(out.printer, (Lines{std::string(511, 'x'), "12" + std::string(509, 'x')}));
  EXPECT_EQ(out.file, out.printer);
}

// With no printer connected there is no "[open]" or "[close]" either. The file still gets each
// line and the document's closing "\n".
TEST_F(EngineTest, WithoutAPrinterLinesGoToTheFileOnly) {
  out.connected = false;
  CopyEngine::Print({N(T::Pie, "GRACIAS")});
  EXPECT_TRUE(out.printer.empty());
  EXPECT_EQ(out.file, (Lines{"GRACIAS", "\n"}));
}

// The blanks are half of what is left on the 46-wide line, rounded down. "FACTURA" leaves 39,
// giving 19 blanks, and "ABCD" gets 21. A 45-character text gets none, and text as wide as the
// line or wider is printed as is, not cut.
TEST_F(EngineTest, CentredLines) {
  CopyEngine::PrintCenteredLine("");  // no line at all
  CopyEngine::PrintCenteredLine("FACTURA");
  CopyEngine::PrintCenteredLine("ABCD");
  CopyEngine::PrintCenteredLine(std::string(45, 'a'));
  CopyEngine::PrintCenteredLine(std::string(46, 'b'));
  CopyEngine::PrintCenteredLine(std::string(60, 'c'));
  EXPECT_EQ(out.printer, (Lines{std::string(19, ' ') + "FACTURA", std::string(21, ' ') + "ABCD",
                                std::string(45, 'a'), std::string(46, 'b'),
                                std::string(60, 'c')}));
  // With a width this large, the blanks alone fill the 511 cap, so the "X" is lost.
  Layout(true, 0xFFFFFFF0u, 12, 28);  // a huge line: the blanks stop at the line's end
  out.printer.clear();
  CopyEngine::PrintCenteredLine("X");
  EXPECT_EQ(out.printer, (Lines{std::string(511, ' ')}));
}

// A width of 0 still prints a line, an empty one; 600 is cut to 511 dashes.
TEST_F(EngineTest, TheDividerIsTheLineWidthAtMost511) {
  CopyEngine::PrintLineDivider();
  Layout(true, 80, 14, 40);
  CopyEngine::PrintLineDivider();
  Layout(true, 600, 14, 40);
  CopyEngine::PrintLineDivider();
  Layout(true, 0, 0, 0);
  CopyEngine::PrintLineDivider();
  EXPECT_EQ(out.printer,
            (Lines{std::string(46, '-'), std::string(80, '-'), std::string(511, '-'), ""}));
}

// Every case fits IVALength = line - amount - description - 2 and MaxDescNoIVA = line - amount -
// 1, both in unsigned arithmetic. So 46, 12, 28 gives 4 and 33, while 40, 12, 28 gives -2, which
// wraps to 0xFFFFFFFE.
TEST_F(EngineTest, WidthsFollowFromTheThreeThePrinterGives) {
  const struct {
    unsigned line, amount, description, iva, no_iva;
  } cases[] = {
      {46, 12, 28, 4, 33},
      {80, 14, 40, 24, 65},
      {40, 12, 28, 0xFFFFFFFEu, 27},          // the item line's tax column below zero
      {10, 12, 28, 0xFFFFFFE0u, 0xFFFFFFFDu}, // and the label column too
  };
  for (const auto& c : cases) {
    Layout(true, c.line, c.amount, c.description);
    EXPECT_EQ(CopyEngine::IVALength, c.iva);
    EXPECT_EQ(CopyEngine::MaxDescNoIVA, c.no_iva);
  }
}

// A CierreZ group prints nothing and, with Verbose off, writes nothing to stdout. Only the two Pie
// lines fall between open and close.
TEST_F(EngineTest, ADocumentIsOneCopyDocumentAndTwoEmptyLinesInTheFile) {
  testing::internal::CaptureStdout();
  Lines lines = Copy({N(T::Pie, "UNO"), G(T::CierreZ, {}), N(T::Pie, "DOS")});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(lines, (Lines{"UNO", "DOS"}));
  // The plain file adds a line end to the "\n" that ends a document.
  EXPECT_EQ(out.file, (Lines{"UNO", "DOS", "\n"}));
}

// The count in the first line is of the top-level nodes only. A tag with no handler is named with
// "no contemplado" and skipped, not treated as a failure.
TEST_F(EngineTest, VerboseNamesEveryNode) {
  CopyEngine::Verbose = true;
  testing::internal::CaptureStdout();
  Copy({N(T::Pie, "UNO"), G(T::Venta, {}), G(T::CierreZ, {}), N(T::Encabezado, "")});
  CopyEngine::Verbose = false;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "A imprimir documento, 4 nodos\n"
            "Tag Pie\n"
            "Tag Venta\n"
            "Tag CierreZ no contemplado\n"
            "Tag Encabezado\n"
            "Copia finalizada correctamente\n");
}

// Only the first Discriminacion fills the table, so the 15.00 rate of the second never enters. A
// rate seen twice keeps its last type, so "7.00" maps to "H", not "G".
TEST_F(EngineTest, TheTaxTableComesFromTheFirstSummary) {
  CopyEngine::InitDocument({
      N(T::Pie, "x"),
      G(T::Discriminacion, {G(T::ITBMS44, {N(T::Tasa, "7.00"), N(T::Tipo48, "G")}),
                            G(T::ITBMS44, {N(T::Tasa, "10.00"), N(T::Tipo48, "B")}),
                            G(T::ITBMS44, {N(T::Tasa, "7.00"), N(T::Tipo48, "H")})}),
      G(T::Discriminacion, {G(T::ITBMS44, {N(T::Tasa, "15.00"), N(T::Tipo48, "C")})}),
  });
  EXPECT_EQ(CopyEngine::IVAs, (std::map<std::string, std::string>{{"7.00", "H"}, {"10.00", "B"}}));
  EXPECT_EQ(CopyEngine::GetIVA({N(T::ITBMS, "10.00")}, T::ITBMS), "B");
  // The lookup is by exact text, so "10.0" does not match the stored "10.00".
  EXPECT_EQ(CopyEngine::GetIVA({N(T::ITBMS, "10.0")}, T::ITBMS), "");  // the text must agree
  EXPECT_EQ(CopyEngine::GetIVA({}, T::ITBMS), "");
  // Each InitDocument starts the table afresh: a document with no summary leaves it empty.
  CopyEngine::InitDocument({N(T::Pie, "x")});
  EXPECT_TRUE(CopyEngine::IVAs.empty());
}

TEST_F(EngineTest, SharedOperations) {
  // Only the first Monto counts, and a comma is read as the decimal point, so "12,50" gives 12.5.
  // With no Monto the amount is 0.
  EXPECT_EQ(CopyEngine::GetAmount({N(T::Monto, "12,50"), N(T::Monto, "3")}, T::Monto), 12.5);
  EXPECT_EQ(CopyEngine::GetAmount({}, T::Monto), 0);
  // PrintAllFrom prints the value of each node of the tag in order, skipping empty values and
  // other tags.
  CopyEngine::PrintAllFrom({N(T::Nombre, "A"), N(T::Domicilio, "X"), N(T::Nombre, ""),
                            N(T::Nombre, "B")},
                           T::Nombre);
  CopyEngine::PrintSubtotal("12.50");
  // The subtotal label is padded to MaxDescNoIVA (33), then one blank and the amount right-aligned
  // in 12 columns, filling 46. A divider follows it.
  EXPECT_EQ(out.printer, (Lines{"A", "B", Pad("Subtot.", 33) + " " + PadLeft("12.50", 12),
                                std::string(46, '-')}));
}

// Each of the 48 tags has exactly one row with both layouts set. UseLayout picks one column into
// Handlers and sets EsImpresorRollo to match.
TEST(HandlerTableTest, EveryTagOnceWithAHandlerOfEachLayout) {
  std::map<CintaAuditoria::Tags, int> seen;
  for (const auto& row : CopyEngine::HandlerTable) {
    ++seen[row.tag];
    EXPECT_NE(row.roll, nullptr);
    EXPECT_NE(row.sheet, nullptr);
  }
  EXPECT_EQ(seen.size(), 48u);
  for (auto [tag, count] : seen) EXPECT_EQ(count, 1) << tag;
  CopyEngine::UseLayout(false);
  EXPECT_EQ(CopyEngine::Handlers.size(), 48u);
  EXPECT_FALSE(CopyEngine::EsImpresorRollo);
  CopyEngine::UseLayout(true);
  EXPECT_EQ(CopyEngine::Handlers.size(), 48u);
  EXPECT_TRUE(CopyEngine::EsImpresorRollo);
}

// The handler of each tag in each layout, as the layouts name them: a handler entered for the
// wrong tag, or two handlers swapped, is found here.
#define LAYOUT(tag, name) {T::tag, ImpresorRollo::name, ImpresorHoja::name}
// SHARED rows name the same ImpresorComun function for both layouts, while LAYOUT rows name the
// roll and sheet functions of the same name.
#define SHARED(tag, name) {T::tag, ImpresorComun::name, ImpresorComun::name}
const CopyEngine::HandlerRow kExpectedHandlers[] = {
    LAYOUT(Emisor, Emisor),
    LAYOUT(Encabezado, Encabezado),
    LAYOUT(Apertura, Apertura),
    LAYOUT(Cliente, Cliente),
    LAYOUT(DocOriginal, DocOriginal),
    LAYOUT(Texto, TextoFiscal),
    LAYOUT(Venta, Venta),
    LAYOUT(Descuento, Descuento),
    SHARED(Discriminacion, DiscIVA),
    SHARED(Redondeo, Redondeo),
    SHARED(Total, Total),
    SHARED(Pago, Pago),
    SHARED(Cambio, Cambio),
    SHARED(Saldo, Saldo),
    SHARED(Pie, Pie),
    LAYOUT(Cancelacion, Cancelacion),
    LAYOUT(FechaInicio, ZXFechaInicio),
    LAYOUT(HoraInicio, ZXHoraInicio),
    LAYOUT(FechaCierre, ZXFechaCierre),
    LAYOUT(HoraCierre, ZXHoraCierre),
    LAYOUT(UltimaFactura, ZXUltimaFactura),
    LAYOUT(CantidadFacturas, ZXCantidadFacturas),
    LAYOUT(MontoFacturas, ZXMontoFacturas),
    LAYOUT(UltimaNotaDebito, ZXUltimaNotaDebito),
    LAYOUT(CantidadNotasDebito, ZXCantidadNotasDebito),
    LAYOUT(MontoNotasDebito, ZXMontoNotasDebito),
    LAYOUT(UltimaNotaCredito, ZXUltimaNotaCredito),
    LAYOUT(CantidadNotasCredito, ZXCantidadNotasCredito),
    LAYOUT(MontoNotasCredito, ZXMontoNotasCredito),
    LAYOUT(UltimoDNF, ZXUltimoDNF),
    LAYOUT(CantidadDNF, ZXCantidadDNF),
    LAYOUT(UltimaX, ZXUltimaX),
    LAYOUT(UltimaAuditoria, ZXUltimaAuditoria),
    LAYOUT(TotalVentasGravadas, ZXTotalVentasGravadas),
    LAYOUT(TotalVentasNoGravadas, ZXTotalVentasNoGravadas),
    SHARED(CantidadDevoluciones, ZXCantidadDevoluciones),
    SHARED(TotalDevoluciones, ZXTotalDevoluciones),
    LAYOUT(CantidadDescuentos, ZXCantidadDescuentos),
    LAYOUT(TotalDescuentos, ZXTotalDescuentos),
    LAYOUT(DiscriminacionITBMS, ZXDiscIVA),
    LAYOUT(DiscriminacionPagos, ZXDiscPagos),
    SHARED(TextoNoFiscal, TextoNoFiscal),
    SHARED(CierreDocFiscal, CierreDocFiscal),
    SHARED(CierreDocNoFiscal, CierreDocNoFiscal),
    SHARED(Subtotal, SubTotal),
    LAYOUT(CantidadCancelados, ZXCantidadCancelados),
    LAYOUT(BloqueosJornada, ZXBloqueosParcial),
    LAYOUT(BloqueosTotal, ZXBloqueosTotal),
};
#undef LAYOUT
#undef SHARED

// Checks each tag's exact function in both layouts, not only that one is present. It leaves the
// roll layout selected, since Handlers is global and CopyTest's SetUp also picks the roll.
TEST(HandlerTableTest, EachTagHasItsOwnHandlerInEachLayout) {
  for (bool roll : {true, false}) {
    CopyEngine::UseLayout(roll);
    EXPECT_EQ(CopyEngine::Handlers.size(), std::size(kExpectedHandlers));
    for (const CopyEngine::HandlerRow& row : kExpectedHandlers) {
      const auto entered = CopyEngine::Handlers.find(row.tag);
      ASSERT_NE(entered, CopyEngine::Handlers.end()) << row.tag;
      EXPECT_EQ(entered->second, roll ? row.roll : row.sheet)
          << "tag " << row.tag << (roll ? " of the roll" : " of the sheet");
    }
  }
  CopyEngine::UseLayout(true);
}

}  // namespace
