// The tape builder's documents, read back by a small decoder of the test's own.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "testing/tapebuilder/tape_builder.h"
#include "testing/tapebuilder/tests/tape_dump.h"

namespace {

using namespace tapebuilder;

// Each call uses a fresh Z 5, so strings_ is empty and every text gets its own String group; the
// expected dumps show references as their texts and no String groups.
std::string Written(const Record& doc) {
  Z z(5, 0x05012008);
  z.Put(doc);
  return tapebuilder::testing::Dump(z.bytes()).All();
}

// The cases include names shared by tags of different types (Numero, Registro, ITBMS), which is
// why lookups go by value; kTagCount itself must have no name.
TEST(TapeBuilderTags, NamesAndTypesByValue) {
  struct Case {
    unsigned tag;
    const char* name;
    TagType type;
  } cases[] = {{kClose, "Close", TagType::kGroup},           {kEmisorRegistro, "Registro", TagType::kReference},
               {kAperturaNumero, "Numero", TagType::kInteger}, {kDocOriginalNumero, "Numero", TagType::kReference},
               {kItbms, "ITBMS", TagType::kGroup},             {kVentaITBMS, "ITBMS", TagType::kDecimal},
               {kStringText, "StringText", TagType::kText},    {kPagos, "Pago", TagType::kGroup},
               {kBloqueosTotal, "BloqueosTotal", TagType::kInteger}};
  for (const Case& c : cases) {
    EXPECT_STREQ(TagName(c.tag), c.name) << c.tag;
    EXPECT_EQ(TypeOf(c.tag), c.type) << c.tag;
  }
  EXPECT_EQ(TagName(kTagCount), nullptr);
}

TEST(TapeBuilderDocuments, InvoiceWithEveryRecord) {
  Invoice inv;
  inv.numero = 152;
  inv.subtipo = "CONTADO";
  inv.issuer->domicilios = {"CALLE 1"};
  inv.customer->razon_social = "PE\xA5" "A & CIA";
  // By the dump below, Line::Of fields are code, description, quantity, price, amount, ITBMS rate
  // and ITBMS type; empty ones produce no record, so the exempt line has no Codigo, Cantidad,
  // Precio or ITBMS.
  inv.lines = {Line::Of({"A1", "PAN", "2.000", "1.25", "2.50", "7.00", ""}),
               Line::Of({"", "EXENTO", "", "", "1.00", "", "E"}),
               Line::Texto("\xF1\xFF TEXTO"),
               Line::Discount("PROMO", "-0.50")};
  inv.subtotal = "3.50";
  inv.taxes = {{"0.00", "1.00", "0.00", "E"}, {"7.00", "2.50", "0.18", "G"}, {"5.00", "0.00", "0.00", "I"}};
  inv.redondeo = {{"REDONDEO", "-0.01"}};
  inv.total = "3.17";
  inv.payments = {{"01", "EFECTIVO", "5.00"}};
  inv.cambio = "1.83";
  inv.saldo = "0.00";
  // Record order comes from Compose, not from the fields: a Venta gives Codigo, Cantidad, Precio,
  // Descripcion, ITBMS, Monto. Values not set here, such as the issuer's names, come from Invoice
  // itself, and the 0xF1 0xFF text goes through Pack's escape.
  EXPECT_EQ(Written(Compose(inv)),
            "DocFiscal{Emisor{NombreComercial=TIENDA DE PRUEBA Nombre=EMPRESA DE PRUEBA S.A. "
            "RUC=1234567-1-123456 DV=12 Registro=ABC1234567 Domicilio=CALLE 1 "
            "NombreDistribuidor=DISTRIBUIDOR S.A. RUCDistribuidor=7654321-1-654321 DVDistribuidor=34} "
            "Encabezado=BIENVENIDOS Apertura{Tipo=FACTURA SubTipo=CONTADO Numero=152 Fecha=05/01/2008 "
            "Hora=10:15} Cliente{RazonSocial=PE\xA5" "A & CIA RUC=8-123-456 Adicional=CLIENTE FRECUENTE} "
            "Venta{Codigo=A1 Cantidad=2.000 Precio=1.25 Descripcion=PAN ITBMS=7.00 Monto=2.50} "
            "Venta{Descripcion=EXENTO TipoITBMS=E Monto=1.00} Texto=\xF1\xFF TEXTO "
            "Descuento{Descripcion=PROMO Monto=-0.50} Subtotal=3.50 "
            "Discriminacion{ITBMS{Tasa=0.00 Base=1.00 Monto=0.00 Tipo=E} ITBMS{Tasa=7.00 Base=2.50 "
            "Monto=0.18 Tipo=G} ITBMS{Tasa=5.00 Base=0.00 Monto=0.00 Tipo=I}} "
            "Redondeo{Descripcion=REDONDEO Monto=-0.01} Total=3.17 "
            "Pago{Tipo=01 Descripcion=EFECTIVO Monto=5.00} Cambio=1.83 Saldo=0.00 "
            "Pie=GRACIAS POR SU COMPRA CierreDocFiscal{Registro=ABC1234567 Version=V01.02}}");
}

TEST(TapeBuilderDocuments, RecordsLeftOutAndMoved) {
  Invoice note;
  note.tipo = "NOTA CREDITO";
  note.issuer.reset();
  note.encabezados.clear();
  note.pies.clear();
  note.original = Original{};
  note.lines = {Line::Of({"", "DEVOLUCION", "", "", "1.00", "7.00", ""})};
  note.total = "1.07";
  Record doc = Compose(note);
  // Remove takes several tags at once and returns the record, so MoveBefore chains; Cliente ends
  // up ahead of Apertura in the dump.
  doc.Remove({kCierreDocFiscal, kTotal}).MoveBefore(kCliente, kApertura);
  doc.Find(kCliente)->Remove(kClienteAdicional);
  EXPECT_EQ(Written(doc),
            "DocFiscal{Cliente{RazonSocial=JOS\x90 P\x90REZ & HIJOS RUC=8-123-456} Apertura{Tipo=NOTA CREDITO "
            "Numero=1 Fecha=05/01/2008 Hora=10:15} DocOriginal{Registro=ABC1234567 Numero=1 "
            "Fecha=05/01/2008 Hora=10:15} Venta{Descripcion=DEVOLUCION ITBMS=7.00 Monto=1.00}}");
  // kTotal was removed above, so there is nothing to move and the call throws.
  EXPECT_THROW(doc.MoveBefore(kTotal, kApertura), std::invalid_argument);
}

TEST(TapeBuilderDocuments, CancelledAndNonFiscal) {
  Invoice cancelled;
  cancelled.issuer.reset();
  cancelled.encabezados.clear();
  cancelled.customer.reset();
  cancelled.cancelacion = kPowerFailure;
  EXPECT_EQ(Written(Compose(cancelled)),
            "DocFiscal{Apertura{Tipo=FACTURA Numero=1 Fecha=05/01/2008 Hora=10:15} "
            "Cancelacion=ANULACION POR CORTE DE ENERGIA CierreDocFiscal{Registro=ABC1234567 Version=V01.02}}");
  NonFiscal dnf;
  dnf.tag = kDocNoFiscalInterno;
  dnf.issuer.reset();
  dnf.numero = 7;
  // An empty text still yields a TextoNoFiscal record, unlike empty Line fields.
  dnf.textos = {"LINEA 1", ""};
  dnf.cancelacion = kCancelledByUser;
  EXPECT_EQ(Written(Compose(dnf)),
            "DocNoFiscalInterno{Apertura{Tipo=DOC NO FISCAL Numero=7 Fecha=05/01/2008 Hora=10:15} "
            "TextoNoFiscal=LINEA 1 TextoNoFiscal= Cancelacion=ANULACION POR USUARIO "
            "CierreDocNoFiscal{Registro=ABC1234567 Version=V01.02}}");
}

TEST(TapeBuilderDocuments, ReportCounters) {
  Report z;
  z.issuer.reset();
  z.numero = 3;
  z.ultima_factura = 12;
  z.cantidad_facturas = 4;
  z.monto_facturas = "40.10";
  z.cantidad_cancelados = 1;
  z.rates = {{"7.00", "G", "0.70", "10.00"}};
  z.payments = {{"EFECTIVO", 4, "40.10"}};
  std::string dump = Written(Compose(z));
  // 149 is the length of the expected prefix, up to the space after HoraCierre=20:00.
  EXPECT_EQ(dump.substr(0, 149),
            "CierreZ{Apertura{Tipo=CIERRE Z Numero=3 Fecha=05/01/2008 Hora=20:00} FechaInicio=05/01/2008 "
            "HoraInicio=08:00 FechaCierre=05/01/2008 HoraCierre=20:00 ");
  // UltimaNotaDebito=0 shows that counters left unset are still written.
  EXPECT_NE(dump.find(" UltimaFactura=12 CantidadFacturas=4 MontoFacturas=40.10 UltimaNotaDebito=0 "), std::string::npos);
  EXPECT_NE(dump.find(" TotalDescuentos=0.00 CantidadCancelados=1 BloqueosJornada=0 BloqueosTotal=0 "
                      "DiscriminacionITBMS{Tasa{Alicuota=7.00 Tipo=G Impuestos=0.70 Base=10.00}} "
                      "DiscriminacionPagos{Pago{Descripcion=EFECTIVO Cantidad=4 Monto=40.10}} "
                      "CierreDocFiscal{"),
            std::string::npos);
}

TEST(TapeBuilderDocuments, TextsAreSharedAndLimited) {
  Z z(1);
  z.Put(Group(kDocFiscal, {Ref(kTexto, "MISMO")})).Put(Group(kDocFiscal, {Ref(kTexto, "MISMO")}));
  // One String group (tag, text record, close) for both documents.
  EXPECT_EQ(z.bytes().size(), kMarkerSize + (1 + 1 + 1 + 5 + 1) + 2 * (1 + 2 + 1));
  EXPECT_NO_THROW(Z(1).Put(Group(kDocFiscal, {Ref(kTexto, std::string(46, '\xF5'))})));  // 92 bytes packed
  // Each 0xF5 packs to two bytes, so 47 of them give 94, past kMaxPacked.
  EXPECT_THROW(Z(1).Put(Group(kDocFiscal, {Ref(kTexto, std::string(47, '\xF5'))})), std::invalid_argument);
  EXPECT_THROW(Int(kTexto, 1), std::invalid_argument);
  EXPECT_THROW(Dec(kVentaMonto, "1.2.3"), std::invalid_argument);
  // Amount formats hundredths with two decimals and the sign before the zero, so -5 becomes -0.05.
  EXPECT_EQ(Amount(-5), "-0.05");
  EXPECT_EQ(Amount(123456), "1234.56");
}

}  // namespace
