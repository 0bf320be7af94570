/*
 * Implements the handlers that the roll and the sheet layout share, and the helpers both use for
 * openings, cancellations and the rate and payment groups of Z and X reports. Each handler reads
 * fields from a record's children with GetField and prints through the copy engine's line
 * operations, so every width follows CopyEngine's current MaxWidth and AmountLength. PrintOpening
 * hands back the type and number that the layout keeps for a later Cancelacion.
 */
#include "tools/mirkalo/impresor_comun.h"

#include <cstdio>

#include "host/host_functions.h"

namespace ImpresorComun {

using CopyEngine::AmountLength;
using CopyEngine::LineBuilder;
using CopyEngine::MaxWidth;
using CopyEngine::PrintCenteredLine;
using CopyEngine::PrintLine;
using CopyEngine::PrintLineDivider;
using CopyEngine::PrintTwoColumns;
using HostFunctions::GetField;

namespace {

// Cancelacion compares a cancellation's cause text against this to decide whether to print the
// unused-fiscal-document line.
constexpr char kPowerFailure[] = "ANULACION POR CORTE DE ENERGIA";

// "ISC" for a rate that begins with 5, "ITBMS" for any other, an empty one too.
const char* TaxKind(const std::string& rate) { return !rate.empty() && rate[0] == '5' ? "ISC" : "ITBMS"; }

// The three columns of the tax summary: the label in W, then two amounts.
void PrintSummaryLine(std::string_view label, std::string_view base, std::string_view tax) {
  // With the defaults 46 and 12, w = 46 - 26 = 20: a 20-column label, a blank, a 12-column base, a
  // blank and a 12-column tax, 46 columns in all.
  const unsigned w = MaxWidth - 2 * (AmountLength + 1);
  LineBuilder()
      .Left(label, w)
      .Text(" ")
      .Right(base, AmountLength)
      .Text(" ")
      .Right(tax, AmountLength)
      .Print();
}

}  // namespace

// Works in two passes. The first prints each zero-rate group as an "Exento" line and notes whether
// any taxed group exists. Only then does the second print the header, one line per taxed group,
// and a subtotal of the bases and taxes, summed as doubles and formatted by ToAmount. A summary
// that holds only exempt rates prints no header.
void DiscIVA(const Node& node) {
  bool taxed = false;
  for (const Node& rate : node.children) {
    if (rate.tag != CintaAuditoria::ITBMS44) continue;
    // A rate whose text reads as 0 counts as exempt, and so does a missing rate, since GetAmount
    // gives 0 for it.
    if (CopyEngine::GetAmount(rate.children, CintaAuditoria::Tasa) == 0) {
      PrintTwoColumns("Exento", GetField(rate.children, CintaAuditoria::Base));
      PrintLineDivider();
    } else {
      taxed = true;
    }
  }
  if (!taxed) return;
  PrintSummaryLine("Impuesto", "BI", "Monto");
  PrintLineDivider();
  double base_total = 0, tax_total = 0;
  for (const Node& rate : node.children) {
    if (rate.tag != CintaAuditoria::ITBMS44) continue;
    if (CopyEngine::GetAmount(rate.children, CintaAuditoria::Tasa) == 0) continue;
    const std::string tasa = GetField(rate.children, CintaAuditoria::Tasa);
    const std::string base = GetField(rate.children, CintaAuditoria::Base);
    const std::string monto = GetField(rate.children, CintaAuditoria::Monto47);
    char label[100];
    // With type "A" and rate "7.00" the label is "A [ITBMS 7.00%]"; snprintf cuts any label longer
    // than 99 characters.
    std::snprintf(label, sizeof label, "%s [%s %s%%]",
                  GetField(rate.children, CintaAuditoria::Tipo48).c_str(), TaxKind(tasa),
                  tasa.c_str());
    tax_total += HostFunctions::FromAmount(monto);
    base_total += HostFunctions::FromAmount(base);
    PrintSummaryLine(label, base, monto);
  }
  PrintLineDivider();
  PrintSummaryLine("Subtot.", HostFunctions::ToAmount(base_total),
                   HostFunctions::ToAmount(tax_total));
}

void Redondeo(const Node& node) {
  PrintLineDivider();
  PrintTwoColumns(GetField(node.children, CintaAuditoria::Descripcion50),
                  GetField(node.children, CintaAuditoria::Monto51));
}

void Total(const Node& node) {
  PrintLineDivider();
  PrintTwoColumns("T O T A L $", node.value);
}

void Pago(const Node& node) {
  PrintTwoColumns(GetField(node.children, CintaAuditoria::Descripcion55),
                  GetField(node.children, CintaAuditoria::Monto56));
}

void Cambio(const Node& node) { PrintTwoColumns("CAMBIO", node.value); }

void Saldo(const Node& node) { PrintTwoColumns("SALDO", node.value); }

void Pie(const Node& node) { PrintLine(node.value); }

void TextoNoFiscal(const Node& node) { PrintLine(node.value); }

// The version column is exactly as wide as its text, and the registration gets what is left: with
// MaxWidth 46 and the 6-character "V: 1.0", 39 columns.
void CierreDocFiscal(const Node& node) {
  const std::string version = "V: " + GetField(node.children, CintaAuditoria::Version);
  const unsigned v = static_cast<unsigned>(version.size());
  LineBuilder()
      .Left(GetField(node.children, CintaAuditoria::Registro102), MaxWidth - v - 1)
      .Text(" ")
      .Right(version, v)
      .Print();
}

void CierreDocNoFiscal(const Node& node) {
  PrintLine("V: %s", GetField(node.children, CintaAuditoria::Version).c_str());
}

void SubTotal(const Node& node) { CopyEngine::PrintSubtotal(node.value.c_str()); }

// Registered so that these records count as handled and Print does not report them as unknown
// tags.
void ZXCantidadDevoluciones(const Node&) {}

void ZXTotalDevoluciones(const Node&) {}

void Cancelacion(const Node& node, const std::string& tipo, const std::string& numero) {
  // The unused-fiscal line needs both the power-failure cause and EsComprobanteFiscal set for the
  // current document.
  if (node.value == kPowerFailure && CopyEngine::EsComprobanteFiscal) {
    PrintCenteredLine("COMPROBANTE FISCAL NO UTILIZADO");
  }
  PrintCenteredLine("*** DOCUMENTO ANULADO ***");
  PrintLine("DOC. : %s", tipo.c_str());
  PrintLine("NUM. : %s", numero.c_str());
  PrintLine("CAUSA: %s", node.value.c_str());
}

void PrintOpening(const Node& node, const std::string& registro, std::string& tipo,
                  std::string& numero) {
  PrintLineDivider();
  tipo = GetField(node.children, CintaAuditoria::Tipo);
  numero = GetField(node.children, CintaAuditoria::Numero);
  PrintCenteredLine(tipo);
  PrintCenteredLine(GetField(node.children, CintaAuditoria::SubTipo));
  if (!numero.empty()) {
    std::string padded = numero;
    // A number such as "123" is zero-padded to "00000123"; a number of eight or more digits is
    // kept as it is.
    if (padded.size() < CopyEngine::MAX_DIGITOS_NUM_COMPROBANTE) {
      padded.insert(0, CopyEngine::MAX_DIGITOS_NUM_COMPROBANTE - padded.size(), '0');
    }
    // With registration "R1" the number line shows "R1 - 00000123"; without a registration it
    // shows only the padded number.
    const std::string prefix = registro.empty() ? std::string() : registro + " - ";
    PrintLine("N\xA3mero: %s%s", prefix.c_str(), padded.c_str());
  }
  const std::string fecha = GetField(node.children, CintaAuditoria::Fecha);
  const std::string hora = GetField(node.children, CintaAuditoria::Hora);
  // The date line is printed only when both the date and the time are present.
  if (!fecha.empty() && !hora.empty()) PrintLine("Fecha: %s   Hora: %s", fecha.c_str(), hora.c_str());
}

std::string AppliedTo(const std::string& registro, const std::string& numero) {
  // ("R1", "55") gives "Aplicado a: R1-55", and ("", "55") gives "Aplicado a: 55".
  return "Aplicado a: " + registro + (registro.empty() ? "" : "-") + numero;
}

std::string ReportRate::BaseLabel() const {
  // With rate "7" and type "A" this gives "BASE ITBMS  A 7%", with two blanks after the kind,
  // where TaxLabel has one.
  return std::string("BASE ") + TaxKind(alicuota) + "  " + tipo + " " + alicuota + "%";
}

std::string ReportRate::TaxLabel() const {
  return std::string("IMPUESTO ") + TaxKind(alicuota) + " " + tipo + " " + alicuota + "%";
}

// Children are matched by their tape name, not by tag. Names that are absent leave their field
// empty, and a repeated name keeps its last value.
ReportRate ReadReportRate(const Node& node) {
  ReportRate r;
  for (const Node& child : node.children) {
    if (child.name == "Alicuota") r.alicuota = child.value;
    if (child.name == "Tipo") r.tipo = child.value;
    if (child.name == "Impuestos") r.impuestos = child.value;
    if (child.name == "Base") r.base = child.value;
  }
  return r;
}

// Reads the group the same way as ReadReportRate, by tape name, with the last of a repeated name
// winning.
ReportPayment ReadReportPayment(const Node& node) {
  ReportPayment p;
  for (const Node& child : node.children) {
    if (child.name == "Descripcion") p.descripcion = child.value;
    if (child.name == "Cantidad") p.cantidad = child.value;
    if (child.name == "Monto") p.monto = child.value;
  }
  return p;
}

}  // namespace ImpresorComun
