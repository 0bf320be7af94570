/*
 * Prints each document as a narrow receipt, one handler per audit record, writing copy lines as
 * soon as its record arrives. Three texts carry values between records: Emisor stores the
 * registration that Apertura passes to the shared opening printer, and Cancelacion reads Tipo and
 * Numero. InitAllVars must run before each document so that these values never carry over from the
 * previous one. Z and X report values each print on their own line; the first value of each group
 * prints a spacer first.
 */
#include "tools/mirkalo/impresor_rollo.h"

#include "host/host_functions.h"

namespace ImpresorRollo {

using CopyEngine::LineBuilder;
using CopyEngine::PrintLine;
using CopyEngine::PrintLineDivider;
using CopyEngine::PrintTwoColumns;
using HostFunctions::GetField;

std::string Tipo;
std::string Numero;
std::string Registro;

namespace {

// A spacer: a line holding one blank.
void Spacer() { PrintLine(" "); }

// The label goes in the left column and the record's own value in the right, printed even when the
// value is empty.
void Value(const Node& node, const char* label) { PrintTwoColumns(label, node.value); }

// Opens a group of report lines. The spacer comes only from the group's first record, so a group
// whose first record is missing has no gap above it.
void BlockValue(const Node& node, const char* label) {
  Spacer();
  Value(node, label);
}

}  // namespace

void InitAllVars() {
  Tipo.clear();
  Numero.clear();
  Registro.clear();
}

// Copies the roll column of every row of the shared table into the engine's handler map. If a tag
// appeared twice, the later row would replace the earlier one.
void InitHandlers() {
  for (const CopyEngine::HandlerRow& row : CopyEngine::HandlerTable) {
    CopyEngine::Handlers[row.tag] = row.roll;
  }
}

// The issuer block prints in this order: trade name, name, RUC and DV, address. The registration
// is only stored; Apertura prints it later.
void Emisor(const Node& node) {
  CopyEngine::PrintAllFrom(node.children, CintaAuditoria::NombreComercial);
  CopyEngine::PrintAllFrom(node.children, CintaAuditoria::Nombre);
  Registro = GetField(node.children, CintaAuditoria::Registro);
  const std::string ruc = GetField(node.children, CintaAuditoria::RUC);
  if (!ruc.empty()) {
    // The RUC line prints only when there is a RUC. A missing DV then shows as nothing after its
    // label.
    PrintLine("R.U.C.: %s D.V.: %s", ruc.c_str(),
              GetField(node.children, CintaAuditoria::DV).c_str());
  }
  CopyEngine::PrintAllFrom(node.children, CintaAuditoria::Domicilio);
}

void Encabezado(const Node& node) { PrintLine(node.value); }

void Apertura(const Node& node) {
  // Registro is empty here when the issuer record has not come yet.
  ImpresorComun::PrintOpening(node, Registro, Tipo, Numero);
  PrintLineDivider();
}

void Cliente(const Node& node) {
  // The heading prints even when the record has no name lines.
  PrintLine("Raz\xA2n social:");
  CopyEngine::PrintAllFrom(node.children, CintaAuditoria::RazonSocial);
  const std::string ruc = GetField(node.children, CintaAuditoria::RUC23);
  if (!ruc.empty()) PrintLine("RUC/CI: %s", ruc.c_str());
  CopyEngine::PrintAllFrom(node.children, CintaAuditoria::Adicional);
  PrintLineDivider();
}

void DocOriginal(const Node& node) {
  PrintLine(ImpresorComun::AppliedTo(GetField(node.children, CintaAuditoria::Registro27),
                                     GetField(node.children, CintaAuditoria::Numero28)));
  const std::string fecha = GetField(node.children, CintaAuditoria::Fecha29);
  const std::string hora = GetField(node.children, CintaAuditoria::Hora30);
  // The date and time line needs both values; if either is missing, neither prints.
  if (!fecha.empty() && !hora.empty()) PrintLine("Fecha: %s   Hora: %s", fecha.c_str(), hora.c_str());
  PrintLineDivider();
}

void TextoFiscal(const Node& node) {
  if (!node.value.empty()) PrintLine(node.value);
}

void Venta(const Node& node) {
  const std::string cantidad = GetField(node.children, CintaAuditoria::Cantidad);
  const std::string precio = GetField(node.children, CintaAuditoria::Precio);
  const std::string monto = GetField(node.children, CintaAuditoria::Monto);
  const std::string codigo = GetField(node.children, CintaAuditoria::Codigo);
  // The tax label comes from TipoITBMS when it is present, otherwise from the rate that GetIVA
  // reads. For example, a type of "E" gives "(E)", and no type at all leaves the column blank.
  std::string tipo = GetField(node.children, CintaAuditoria::TipoITBMS);
  if (tipo.empty()) tipo = CopyEngine::GetIVA(node.children, CintaAuditoria::ITBMS);
  const std::string label = tipo.empty() ? std::string() : "(" + tipo + ")";
  // The code line and the quantity-times-price line are optional. The last line always prints:
  // description left, label and amount right-aligned.
  if (!codigo.empty()) PrintLine("Cod: %s", codigo.c_str());
  if (!cantidad.empty() && !precio.empty()) PrintLine("%s x %s", cantidad.c_str(), precio.c_str());
  LineBuilder()
      .Left(GetField(node.children, CintaAuditoria::Descripcion), CopyEngine::MaxDescription)
      .Text(" ")
      .Right(label, CopyEngine::IVALength)
      .Text(" ")
      .Right(monto, CopyEngine::AmountLength)
      .Print();
}

void Descuento(const Node& node) {
  PrintLine("DESCUENTO GENERAL:");
  PrintTwoColumns(GetField(node.children, CintaAuditoria::Descripcion41),
                  GetField(node.children, CintaAuditoria::Monto42));
}

void Cancelacion(const Node& node) { ImpresorComun::Cancelacion(node, Tipo, Numero); }

// The start date opens the first report group. Each later BlockValue opens the next group:
// invoices, debit notes, credit notes, non-fiscal documents, last reports, sales totals.
void ZXFechaInicio(const Node& node) { BlockValue(node, "FECHA INICIO:"); }
void ZXHoraInicio(const Node& node) { Value(node, "HORA INICIO:"); }
void ZXFechaCierre(const Node& node) { Value(node, "FECHA CIERRE:"); }
void ZXHoraCierre(const Node& node) { Value(node, "HORA CIERRE:"); }
void ZXUltimaFactura(const Node& node) { BlockValue(node, "NRO. ULTIMA FACTURA"); }
void ZXCantidadFacturas(const Node& node) { Value(node, "FACTURAS EMITIDAS"); }
void ZXMontoFacturas(const Node& node) { Value(node, "MONTO TOTAL FACTURAS"); }
void ZXUltimaNotaDebito(const Node& node) { BlockValue(node, "NRO. ULTIMA NOTA DEBITO"); }
void ZXCantidadNotasDebito(const Node& node) { Value(node, "NOTAS DEBITO EMITIDAS"); }
void ZXMontoNotasDebito(const Node& node) { Value(node, "MONTO TOTAL NOTAS DEBITO"); }
void ZXUltimaNotaCredito(const Node& node) { BlockValue(node, "NRO. ULTIMA NOTA CREDITO"); }
void ZXCantidadNotasCredito(const Node& node) { Value(node, "NOTAS CREDITO EMITIDAS"); }
void ZXMontoNotasCredito(const Node& node) { Value(node, "MONTO TOTAL NOTAS CREDITO"); }
void ZXUltimoDNF(const Node& node) { BlockValue(node, "ULTIMO NO FISCAL"); }
void ZXCantidadDNF(const Node& node) { Value(node, "DOCS. NO FISCALES EMITIDOS"); }
void ZXUltimaX(const Node& node) { BlockValue(node, "ULTIMO REPORTE X"); }
void ZXUltimaAuditoria(const Node& node) { Value(node, "ULTIMO REPORTE AUDITORIA"); }
void ZXTotalVentasGravadas(const Node& node) { BlockValue(node, "TOTAL VENTAS GRAVADAS"); }
void ZXTotalVentasNoGravadas(const Node& node) { Value(node, "TOTAL VENTAS NO GRAVADAS"); }
void ZXCantidadDescuentos(const Node& node) { Value(node, "CANTIDAD DESCUENTOS GLOBALES"); }
void ZXTotalDescuentos(const Node& node) { Value(node, "TOTAL DESCUENTOS GLOBALES"); }
void ZXCantidadCancelados(const Node& node) { Value(node, "TOTAL DOCUMENTOS CANCELADOS"); }
void ZXBloqueosParcial(const Node& node) { Value(node, "CANTIDAD BLOQUEOS"); }
void ZXBloqueosTotal(const Node& node) { Value(node, "TOTAL BLOQUEOS"); }

void ZXDiscIVA(const Node& node) {
  Spacer();
  // Every child is read as a rate group, whatever its tag.
  for (const Node& child : node.children) ZXTasaIVA(child);
}

void ZXDiscPagos(const Node& node) {
  Spacer();
  for (const Node& child : node.children) ZXPago(child);
}

void ZXTasaIVA(const Node& node) {
  // Each rate group gives two lines, its base and then its tax, labelled by the group's own rate.
  const ImpresorComun::ReportRate rate = ImpresorComun::ReadReportRate(node);
  PrintTwoColumns(rate.BaseLabel(), rate.base);
  PrintTwoColumns(rate.TaxLabel(), rate.impuestos);
}

void ZXPago(const Node& node) {
  const ImpresorComun::ReportPayment pago = ImpresorComun::ReadReportPayment(node);
  // The payment's description completes both labels, so that a payment described as "EFECTIVO"
  // gives "CANTIDAD EFECTIVO" and "TOTAL EFECTIVO".
  PrintTwoColumns("CANTIDAD " + pago.descripcion, pago.cantidad);
  PrintTwoColumns("TOTAL " + pago.descripcion, pago.monto);
}

}  // namespace ImpresorRollo
