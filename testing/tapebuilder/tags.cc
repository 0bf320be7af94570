/*
 * Gives each tape tag value a name and the kind of data coded after the tag, from one table
 * indexed by the tag value itself. TagName and TypeOf are bounds-checked lookups into that table.
 * Names repeat across tags (Numero is an integer under Apertura and a reference under
 * DocOriginal), so a name alone does not identify a tag.
 */
#include "testing/tapebuilder/tags.h"

namespace tapebuilder {

namespace {

// One table row: the printed name, and how the record's data is coded after its tag (nothing for a
// group, an offset for a reference, a coded integer or decimal, or packed text).
struct Row {
  const char* name;
  TagType type;
};

// One-letter aliases of the five TagType values, so that each row of the table fits in a few
// characters.
constexpr TagType G = TagType::kGroup, R = TagType::kReference, I = TagType::kInteger,
                  D = TagType::kDecimal, T = TagType::kText;

// By tag value, 0 to 124.
constexpr Row kRows[kTagCount] = {
    {"Close", G}, {"String", G}, {"StringText", T}, {"StringPrev", I}, {"DocFiscal", G},
    {"Emisor", G}, {"NombreDistribuidor", R}, {"RUCDistribuidor", R}, {"DVDistribuidor", R},
    {"Registro", R}, {"RUC", R}, {"DV", R}, {"Nombre", R}, {"NombreComercial", R},
    {"Domicilio", R}, {"Encabezado", R}, {"Apertura", G}, {"Tipo", R}, {"SubTipo", R},
    {"Numero", I}, {"Fecha", R}, {"Hora", R}, {"Cliente", G}, {"RUC", R}, {"RazonSocial", R},
    {"Adicional", R}, {"DocOriginal", G}, {"Registro", R}, {"Numero", R}, {"Fecha", R},
    {"Hora", R}, {"Texto", R}, {"Venta", G}, {"Codigo", R}, {"ITBMS", D}, {"TipoITBMS", R},
    {"Descripcion", R}, {"Cantidad", D}, {"Precio", D}, {"Monto", D}, {"Descuento", G},
    {"Descripcion", R}, {"Monto", D}, {"Discriminacion", G}, {"ITBMS", G}, {"Tasa", D},
    {"Base", D}, {"Monto", D}, {"Tipo", R}, {"Redondeo", G}, {"Descripcion", R}, {"Monto", D},
    {"Total", D}, {"Pago", G}, {"Tipo", R}, {"Descripcion", R}, {"Monto", D}, {"Cambio", D},
    {"Saldo", D}, {"Pie", R}, {"Cancelacion", R}, {"CierreZ", G}, {"FechaInicio", R},
    {"HoraInicio", R}, {"FechaCierre", R}, {"HoraCierre", R}, {"UltimaFactura", I},
    {"CantidadFacturas", I}, {"MontoFacturas", D}, {"UltimaNotaDebito", I},
    {"CantidadNotasDebito", I}, {"MontoNotasDebito", D}, {"UltimaNotaCredito", I},
    {"CantidadNotasCredito", I}, {"MontoNotasCredito", D}, {"UltimoDNF", I}, {"CantidadDNF", I},
    {"UltimaX", I}, {"UltimaAuditoria", I}, {"TotalVentasGravadas", D},
    {"TotalVentasNoGravadas", D}, {"CantidadDevoluciones", I}, {"TotalDevoluciones", D},
    {"CantidadDescuentos", I}, {"TotalDescuentos", D}, {"DiscriminacionITBMS", G}, {"Tasa", G},
    {"Alicuota", D}, {"Tipo", R}, {"Impuestos", D}, {"Base", D}, {"DiscriminacionPagos", G},
    {"Pago", G}, {"Descripcion", R}, {"Cantidad", I}, {"Monto", D}, {"DocNoFiscalInterno", G},
    {"DocNoFiscalUsuario", G}, {"DocNoFiscalCopia", G}, {"TextoNoFiscal", R}, {"NroTarjeta", R},
    {"CierreDocFiscal", G}, {"Registro", R}, {"Version", R}, {"CierreX", G},
    {"CierreDocNoFiscal", G}, {"FechaAnterior", R}, {"HoraAnterior", R}, {"FechaNueva", R},
    {"HoraNueva", R}, {"CategoriaAnterior", R}, {"CategoriaNueva", R}, {"ItemTablaITBMS", G},
    {"Tipo", R}, {"Tasa", D}, {"PedidoDesde", R}, {"PedidoHasta", R}, {"ZDesde", I},
    {"ZHasta", I}, {"FechaDesde", R}, {"FechaHasta", R}, {"Subtotal", D},
    {"CantidadCancelados", I}, {"BloqueosJornada", I}, {"BloqueosTotal", I},
};

}  // namespace

// Values at or past kTagCount give nullptr instead of reading past the table, so callers that
// print a name must check for it.
const char* TagName(unsigned tag) { return tag < kTagCount ? kRows[tag].name : nullptr; }

// Unknown values fall back to kGroup, the same type as tag 0 (Close), so a type alone cannot tell
// an unknown tag from a group.
TagType TypeOf(unsigned tag) { return tag < kTagCount ? kRows[tag].type : TagType::kGroup; }

}  // namespace tapebuilder
