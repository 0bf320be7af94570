/*
 * Implements the sheet layout's handlers. The records of a document are either kept in this
 * namespace's strings and line arrays for later use, or printed at once as wide fixed-column
 * lines. Issuer and header records are only stored; Apertura prints them with the opening, Cliente
 * and DocOriginal print the customer block, and Venta and Descuento print item lines. The ZX
 * handlers store report values, which ZXDiscIVA then prints as paired report lines followed by the
 * rate groups. InitAllVars must run before each document so that the previous document's values do
 * not carry over.
 */
#include "tools/mirkalo/impresor_hoja.h"

#include <cstdio>

#include "host/host_functions.h"
#include "platform/shown_text.h"

namespace ImpresorHoja {

using CopyEngine::AmountLength;
using CopyEngine::LineBuilder;
using CopyEngine::PrintLine;
using CopyEngine::PrintLineDivider;
using HostFunctions::GetField;

// State of the current document; InitAllVars empties all of it through kTexts and the three Lines
// members.
std::string Tipo, Numero;
std::string Registro, RucEmisor, DvEmisor, NombreComercialEmisor;
Lines RazonSocialEmisor, DomicilioFiscalEmisor, LineasHeader;
std::string ClienteRazonSocial, ClienteRuc, ClienteAdicional;
std::string DocOriginalRegistro, DocOriginalNroDocumento, DocOriginalFecha, DocOriginalHora;
std::string FechaInicio, HoraInicio, FechaCierre, HoraCierre;
std::string UltimaFactura, CantidadFacturas, MontoFacturas;
std::string UltimaNotaDebito, CantidadNotasDebito, MontoNotasDebito;
std::string UltimaNotaCredito, CantidadNotasCredito, MontoNotasCredito;
std::string UltimoDNF, CantidadDNF, UltimaX, UltimaAuditoria;
std::string TotalVentasGravadas, TotalVentasNoGravadas;
std::string CantidadDescuentos, TotalDescuentos, CantidadCancelados;
std::string BloqueosParcial, BloqueosTotal;

namespace {

constexpr char kFactura[] = "FACTURA";

// Every std::string member above has to be listed here, or InitAllVars leaves it holding the
// previous document's value.
std::string* const kTexts[] = {
    &Tipo, &Numero, &Registro, &RucEmisor, &DvEmisor, &NombreComercialEmisor,
    &ClienteRazonSocial, &ClienteRuc, &ClienteAdicional, &DocOriginalRegistro,
    &DocOriginalNroDocumento, &DocOriginalFecha, &DocOriginalHora, &FechaInicio, &HoraInicio,
    &FechaCierre, &HoraCierre, &UltimaFactura, &CantidadFacturas, &MontoFacturas,
    &UltimaNotaDebito, &CantidadNotasDebito, &MontoNotasDebito, &UltimaNotaCredito,
    &CantidadNotasCredito, &MontoNotasCredito, &UltimoDNF, &CantidadDNF, &UltimaX,
    &UltimaAuditoria, &TotalVentasGravadas, &TotalVentasNoGravadas, &CantidadDescuentos,
    &TotalDescuentos, &CantidadCancelados, &BloqueosParcial, &BloqueosTotal,
};

// A line of one blank.
void BlankLine() { PrintLine(" "); }

// The children with the tag whose value is not empty, as lines 0, 1, ... up to `max` lines.
void StoreLines(const Node& node, CintaAuditoria::Tags tag, unsigned max, Lines& lines) {
  // Counts only the lines it stores, so empty children and children of other tags use up no slot;
  // it stops once max lines are stored.
  unsigned index = 0;
  for (const Node& child : node.children) {
    if (index == max) break;
    if (child.tag == tag && !child.value.empty()) lines[index++] = child.value;
  }
}

}  // namespace

// CopyEngine::InitDocument calls this at the start of each document while the sheet layout is in
// use.
void InitAllVars() {
  for (std::string* text : kTexts) text->clear();
  RazonSocialEmisor.clear();
  DomicilioFiscalEmisor.clear();
  LineasHeader.clear();
}

void InitHandlers() {
  // Takes the sheet column of every HandlerTable row, after UseLayout has cleared Handlers.
  for (const CopyEngine::HandlerRow& row : CopyEngine::HandlerTable) {
    CopyEngine::Handlers[row.tag] = row.sheet;
  }
}

void PrintDocumentLine(const std::string& cantidad, const std::string& descripcion,
                       const std::string& etiqueta_codigo, const std::string& codigo,
                       const std::string& precio, const std::string& impuesto,
                       const std::string& monto) {
  // Quantity, price and amount each take AmountLength + 1 columns, the description MaxDescription,
  // the code label 4, the code 25 and the tax 5. With the defaults that makes
  // 13+2+28+1+4+1+25+1+13+1+5+1+13 = 108 columns, which MaxWidth does not bound.
  const unsigned a1 = AmountLength + 1;
  LineBuilder()
      .Right(cantidad, a1)
      .Text("  ")
      .Left(descripcion, CopyEngine::MaxDescription)
      .Text(" ")
      .Right(etiqueta_codigo, 4)
      .Text(" ")
      .Left(codigo, 25)
      .Text(" ")
      .Right(precio, a1)
      .Text(" ")
      .Right(impuesto, 5)
      .Text(" ")
      .Right(monto, a1)
      .Print();
}

void PrintCustomerLine(const std::string& left, const std::string& right) {
  // Two 50-column halves, with 5 blanks outside each and 20 blanks between them, make 130 columns;
  // each side is cut at 50 characters.
  LineBuilder().Right("", 5).Left(left, 50).Right("", 20).Left(right, 50).Right("", 5).Print();
}

void PrintClient(const std::string& nombre, const std::string& ruc, const std::string& adicional) {
  // A customer without a RUC prints nothing at all, not even the name.
  if (ruc.empty()) return;
  PrintCustomerLine(nombre, "");
  PrintCustomerLine("RUC/CI: " + ruc, "");
  PrintCustomerLine(adicional, "");
  PrintLineDivider();
}

void PrintZetaLine(const std::string& label1, const std::string& value1,
                   const std::string& label2, const std::string& value2) {
  // Each label and value pair takes 36 + 1 + (AmountLength + 1) columns; with AmountLength 12 the
  // line is 5 + 50 + 20 + 50 + 5 = 130 columns.
  const unsigned a1 = AmountLength + 1;
  LineBuilder()
      .Text("     ")
      .Left(label1, 36)
      .Text(" ")
      .Right(value1, a1)
      .Blanks(20)
      .Left(label2, 36)
      .Text(" ")
      .Right(value2, a1)
      .Text("     ")
      .Print();
}

void Emisor(const Node& node) {
  // Only stores values; Apertura prints them when the opening arrives.
  Registro = GetField(node.children, CintaAuditoria::Registro);
  RucEmisor = GetField(node.children, CintaAuditoria::RUC);
  DvEmisor = GetField(node.children, CintaAuditoria::DV);
  // A second issuer record counts from line 0 again, replacing the lines it reaches.
  StoreLines(node, CintaAuditoria::Nombre, MAX_LINEAS_RAZON_SOCIAL_EMISOR, RazonSocialEmisor);
  StoreLines(node, CintaAuditoria::Domicilio, MAX_LINEAS_DOMICILIO_FISCAL_EMISOR,
             DomicilioFiscalEmisor);
  NombreComercialEmisor = GetField(node.children, CintaAuditoria::NombreComercial);
}

void Encabezado(const Node& node) {
  // Stores the record in the slot given by LineasHeader's current size, and only while that size
  // is below MAX_LINEAS_HEADER_EMISOR.
  if (LineasHeader.size() < MAX_LINEAS_HEADER_EMISOR) {
    const unsigned index = static_cast<unsigned>(LineasHeader.size());
    LineasHeader[index] = node.value;
  }
}

// Relies on Emisor and Encabezado having run earlier in the document. It prints the stored name
// lines beside the trade name and the address lines, then the RUC and DV, then every header slot
// indented by five blanks, empty slots included.
void Apertura(const Node& node) {
  ImpresorComun::PrintOpening(node, Registro, Tipo, Numero);
  PrintCustomerLine(RazonSocialEmisor[0], NombreComercialEmisor);
  PrintCustomerLine(RazonSocialEmisor[1], DomicilioFiscalEmisor[0]);
  PrintCustomerLine(RazonSocialEmisor[2], DomicilioFiscalEmisor[1]);
  PrintCustomerLine("R.U.C.: " + RucEmisor + " D.V.: " + DvEmisor, DomicilioFiscalEmisor[2]);
  PrintLineDivider();
  for (unsigned i = 0; i < MAX_LINEAS_HEADER_EMISOR; ++i) PrintLine("     " + LineasHeader[i]);
  PrintLineDivider();
}

void Cliente(const Node& node) {
  ClienteRazonSocial = GetField(node.children, CintaAuditoria::RazonSocial);
  ClienteRuc = GetField(node.children, CintaAuditoria::RUC23);
  ClienteAdicional = GetField(node.children, CintaAuditoria::Adicional);
  // The values are stored in every case because DocOriginal, which can come later, prints them
  // too; only a FACTURA prints the block here.
  if (Tipo == kFactura) PrintClient(ClienteRazonSocial, ClienteRuc, ClienteAdicional);
}

void DocOriginal(const Node& node) {
  // Not part of the copy: the type of the document that refers to another goes to the
  // standard output.
  CopyEngine::ShowProgress("Tipo %s\n", platform::ShownText(Tipo).c_str());
  // A FACTURA gets only the plain customer block. Other types print the customer beside the
  // referenced document's registration and number, and its date and time.
  if (Tipo == kFactura) {
    PrintClient(ClienteRazonSocial, ClienteRuc, ClienteAdicional);
    return;
  }
  DocOriginalNroDocumento = GetField(node.children, CintaAuditoria::Numero28);
  DocOriginalRegistro = GetField(node.children, CintaAuditoria::Registro27);
  DocOriginalFecha = GetField(node.children, CintaAuditoria::Fecha29);
  DocOriginalHora = GetField(node.children, CintaAuditoria::Hora30);
  PrintCustomerLine(ClienteRazonSocial,
                    ImpresorComun::AppliedTo(DocOriginalRegistro, DocOriginalNroDocumento));
  // Without a RUC, the left column of this line is empty instead of a bare "RUC/CI: ".
  PrintCustomerLine(ClienteRuc.empty() ? std::string() : "RUC/CI: " + ClienteRuc,
                    "Fecha y Hora: " + DocOriginalFecha + " - " + DocOriginalHora);
  PrintCustomerLine(ClienteAdicional, "");
  PrintLineDivider();
}

void TextoFiscal(const Node& node) {
  // An empty fiscal text prints nothing; any other goes in the description column and is cut to
  // MaxDescription.
  if (!node.value.empty()) PrintDocumentLine("", node.value, "", "", "", "", "");
}

void Venta(const Node& node) {
  std::string cantidad = GetField(node.children, CintaAuditoria::Cantidad);
  std::string precio = GetField(node.children, CintaAuditoria::Precio);
  const std::string monto = GetField(node.children, CintaAuditoria::Monto);
  const std::string codigo = GetField(node.children, CintaAuditoria::Codigo);
  std::string tipo = GetField(node.children, CintaAuditoria::TipoITBMS);
  // The record's own TipoITBMS wins. Otherwise the type comes from the document's IVAs map by the
  // record's ITBMS rate, and it is shown in parentheses, for example "(A)".
  if (tipo.empty()) tipo = CopyEngine::GetIVA(node.children, CintaAuditoria::ITBMS);
  const std::string impuesto = tipo.empty() ? std::string() : "(" + tipo + ")";
  // A sale without a quantity is shown as 1.000 units, with a unit price that ToUnitPrice derives
  // from the amount.
  if (cantidad.empty()) {
    cantidad = "1.000";
    precio = HostFunctions::ToUnitPrice(monto);
  }
  PrintDocumentLine(cantidad, GetField(node.children, CintaAuditoria::Descripcion), "Cod:",
                    codigo, precio, impuesto, monto);
}

void Descuento(const Node& node) {
  PrintLine("DESCUENTO GENERAL:");
  // The price column is derived from the discount amount, as for a sale without a quantity.
  const std::string monto = GetField(node.children, CintaAuditoria::Monto42);
  PrintDocumentLine("", GetField(node.children, CintaAuditoria::Descripcion41), "", "",
                    HostFunctions::ToUnitPrice(monto), "", monto);
}

void Cancelacion(const Node& node) { ImpresorComun::Cancelacion(node, Tipo, Numero); }

// Each ZX handler stores one report value for ZXDiscIVA to print, so values that arrive after
// ZXDiscIVA do not appear.
void ZXFechaInicio(const Node& node) { FechaInicio = node.value; }
void ZXHoraInicio(const Node& node) { HoraInicio = node.value; }
void ZXFechaCierre(const Node& node) { FechaCierre = node.value; }
void ZXHoraCierre(const Node& node) { HoraCierre = node.value; }
void ZXUltimaFactura(const Node& node) { UltimaFactura = node.value; }
void ZXCantidadFacturas(const Node& node) { CantidadFacturas = node.value; }
void ZXMontoFacturas(const Node& node) { MontoFacturas = node.value; }
void ZXUltimaNotaDebito(const Node& node) { UltimaNotaDebito = node.value; }
void ZXCantidadNotasDebito(const Node& node) { CantidadNotasDebito = node.value; }
void ZXMontoNotasDebito(const Node& node) { MontoNotasDebito = node.value; }
void ZXUltimaNotaCredito(const Node& node) { UltimaNotaCredito = node.value; }
void ZXCantidadNotasCredito(const Node& node) { CantidadNotasCredito = node.value; }
void ZXMontoNotasCredito(const Node& node) { MontoNotasCredito = node.value; }
void ZXUltimoDNF(const Node& node) { UltimoDNF = node.value; }
void ZXCantidadDNF(const Node& node) { CantidadDNF = node.value; }
void ZXUltimaX(const Node& node) { UltimaX = node.value; }
void ZXUltimaAuditoria(const Node& node) { UltimaAuditoria = node.value; }
void ZXTotalVentasGravadas(const Node& node) { TotalVentasGravadas = node.value; }
void ZXTotalVentasNoGravadas(const Node& node) { TotalVentasNoGravadas = node.value; }
void ZXCantidadDescuentos(const Node& node) { CantidadDescuentos = node.value; }
void ZXTotalDescuentos(const Node& node) { TotalDescuentos = node.value; }
void ZXCantidadCancelados(const Node& node) { CantidadCancelados = node.value; }
void ZXBloqueosParcial(const Node& node) { BloqueosParcial = node.value; }
void ZXBloqueosTotal(const Node& node) { BloqueosTotal = node.value; }

// Prints the stored report values as fixed label pairs, then one line per child read by
// ReadReportRate. Every child is treated as a rate group, whatever its tag.
void ZXDiscIVA(const Node& node) {
  PrintZetaLine("FECHA INICIO:", FechaInicio, "FECHA CIERRE:", FechaCierre);
  PrintZetaLine("HORA INICIO:", HoraInicio, "HORA CIERRE:", HoraCierre);
  BlankLine();
  PrintZetaLine("NRO. ULTIMA FACTURA", UltimaFactura, "NRO. ULTIMO NO FISCAL", UltimoDNF);
  PrintZetaLine("FACTURAS EMITIDAS", CantidadFacturas, "DOCS. NO FISCALES EMITIDOS", CantidadDNF);
  PrintZetaLine("MONTO TOTAL FACTURAS", MontoFacturas, "", "");
  BlankLine();
  PrintZetaLine("NRO. ULTIMA NOTA DEBITO", UltimaNotaDebito, "NRO. ULTIMO REPORTE X", UltimaX);
  PrintZetaLine("NOTAS DEBITO EMITIDAS", CantidadNotasDebito, "NRO. ULTIMO REPORTE AUDITORIA",
                UltimaAuditoria);
  PrintZetaLine("MONTO TOTAL NOTAS DEBITO", MontoNotasDebito, "", "");
  BlankLine();
  PrintZetaLine("NRO. ULTIMA NOTA CREDITO", UltimaNotaCredito, "TOTAL VENTAS GRAVADAS",
                TotalVentasGravadas);
  PrintZetaLine("NOTAS CREDITO EMITIDAS", CantidadNotasCredito, "TOTAL VENTAS NO GRAVADAS",
                TotalVentasNoGravadas);
  PrintZetaLine("MONTO TOTAL NOTAS CREDITO", MontoNotasCredito, "", "");
  BlankLine();
  PrintZetaLine("CANTIDAD DESCUENTOS GLOBALES", CantidadDescuentos, "TOTAL DESCUENTOS GLOBALES",
                TotalDescuentos);
  PrintZetaLine("", "", "TOTAL DOCUMENTOS CANCELADOS", CantidadCancelados);
  PrintZetaLine("CANTIDAD BLOQUEOS", BloqueosParcial, "TOTAL BLOQUEOS", BloqueosTotal);
  for (const Node& child : node.children) ZXTasaIVA(child);
}

void ZXDiscPagos(const Node& node) {
  BlankLine();
  // Each child is read as a payment group and printed by ZXPago, after one blank line.
  for (const Node& child : node.children) ZXPago(child);
}

void ZXTasaIVA(const Node& node) {
  const ImpresorComun::ReportRate rate = ImpresorComun::ReadReportRate(node);
  // The base label and base sit in the left pair and the tax label and tax in the right, for
  // example "BASE ITBMS  A 7%" beside "IMPUESTO ITBMS A 7%".
  PrintZetaLine(rate.BaseLabel(), rate.base, rate.TaxLabel(), rate.impuestos);
}

void ZXPago(const Node& node) {
  const ImpresorComun::ReportPayment pago = ImpresorComun::ReadReportPayment(node);
  // With description "EFECTIVO", this prints "CANTIDAD EFECTIVO" with the count, beside "TOTAL
  // EFECTIVO" with the amount.
  PrintZetaLine("CANTIDAD " + pago.descripcion, pago.cantidad, "TOTAL " + pago.descripcion,
                pago.monto);
}

}  // namespace ImpresorHoja
