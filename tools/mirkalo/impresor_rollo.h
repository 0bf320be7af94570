// The roll layout: a document laid out as a narrow receipt, one copy line per value as its
// record comes, labels left and amounts right, every two- or three-column line MaxWidth wide.
//
// Between the handlers of one document it keeps three texts: the registration of the issuer
// record (read by the opening, so it reaches the number line only when the issuer comes
// first) and the opening's type and number (read by a cancellation).
#pragma once

#include <string>

#include "tools/mirkalo/copy_engine.h"
#include "tools/mirkalo/impresor_comun.h"

namespace ImpresorRollo {

using CopyEngine::Node;

extern std::string Tipo;
extern std::string Numero;
extern std::string Registro;

// Empties the three texts; before each document.
void InitAllVars();
// Enters this layout's 48 handlers into the engine's table.
void InitHandlers();

void Emisor(const Node& node);       // 5
void Encabezado(const Node& node);   // 15, also when empty
void Apertura(const Node& node);     // 16
void Cliente(const Node& node);      // 22
void DocOriginal(const Node& node);  // 26
void TextoFiscal(const Node& node);  // 31, only when not empty
void Venta(const Node& node);        // 32
void Descuento(const Node& node);    // 40
void Cancelacion(const Node& node);  // 60

// Z and X report values: the label and the value on a two-column line, some after a spacer.
void ZXFechaInicio(const Node& node);
void ZXHoraInicio(const Node& node);
void ZXFechaCierre(const Node& node);
void ZXHoraCierre(const Node& node);
void ZXUltimaFactura(const Node& node);
void ZXCantidadFacturas(const Node& node);
void ZXMontoFacturas(const Node& node);
void ZXUltimaNotaDebito(const Node& node);
void ZXCantidadNotasDebito(const Node& node);
void ZXMontoNotasDebito(const Node& node);
void ZXUltimaNotaCredito(const Node& node);
void ZXCantidadNotasCredito(const Node& node);
void ZXMontoNotasCredito(const Node& node);
void ZXUltimoDNF(const Node& node);
void ZXCantidadDNF(const Node& node);
void ZXUltimaX(const Node& node);
void ZXUltimaAuditoria(const Node& node);
void ZXTotalVentasGravadas(const Node& node);
void ZXTotalVentasNoGravadas(const Node& node);
void ZXCantidadDescuentos(const Node& node);
void ZXTotalDescuentos(const Node& node);
void ZXCantidadCancelados(const Node& node);
void ZXBloqueosParcial(const Node& node);
void ZXBloqueosTotal(const Node& node);

// 85: a spacer, then one rate group after another.
void ZXDiscIVA(const Node& node);
// 91: a spacer, then one payment group after another.
void ZXDiscPagos(const Node& node);
// One rate group: its base and its tax on two lines.
void ZXTasaIVA(const Node& node);
// One payment group: its count and its total on two lines.
void ZXPago(const Node& node);

}  // namespace ImpresorRollo
