// What the roll and the sheet layout print alike: the handlers that behave the same in both,
// and the pieces of the others that they share. Every line goes out through the copy engine.
#pragma once

#include <string>

#include "tools/mirkalo/copy_engine.h"

namespace ImpresorComun {

using CopyEngine::Node;

// Handlers of both layouts.
void DiscIVA(const Node& node);            // 43: the document's tax summary
void Redondeo(const Node& node);           // 49
void Total(const Node& node);              // 52
void Pago(const Node& node);               // 53
void Cambio(const Node& node);             // 57
void Saldo(const Node& node);              // 58
void Pie(const Node& node);                // 59
void TextoNoFiscal(const Node& node);      // 99
void CierreDocFiscal(const Node& node);    // 101: registration left, "V: <version>" right
void CierreDocNoFiscal(const Node& node);  // 105: "V: <version>"
void SubTotal(const Node& node);           // 121
void ZXCantidadDevoluciones(const Node& node);  // 81: taken, nothing printed
void ZXTotalDevoluciones(const Node& node);     // 82: taken, nothing printed

// A cancelled document (60), with the type and number that the layout's opening stored.
void Cancelacion(const Node& node, const std::string& tipo, const std::string& numero);

// The head of a document's opening (16): a divider, the type and subtype centred, the number
// line, the date line. Stores the opening's type and number.
void PrintOpening(const Node& node, const std::string& registro, std::string& tipo,
                  std::string& numero);
// "Aplicado a: " and the referenced document: its registration and "-" when there is one,
// then its number.
std::string AppliedTo(const std::string& registro, const std::string& numero);

// One rate group of a Z or X report's tax breakdown, by the tape names of its records (the last
// of each name wins).
struct ReportRate {
  std::string alicuota, tipo, impuestos, base;
  std::string BaseLabel() const;  // "BASE <kind>  <type> <rate>%"
  std::string TaxLabel() const;   // "IMPUESTO <kind> <type> <rate>%"
};
ReportRate ReadReportRate(const Node& node);

// One payment group of a Z or X report's payment breakdown, by tape names.
struct ReportPayment {
  std::string descripcion, cantidad, monto;
};
ReportPayment ReadReportPayment(const Node& node);

}  // namespace ImpresorComun
