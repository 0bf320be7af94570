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
#include "tools/mirkalo/layout_handlers.h"

namespace ImpresorRollo {

using CopyEngine::Node;

extern std::string Tipo;
extern std::string Numero;
extern std::string Registro;

// Empties the three texts; before each document.
void InitAllVars();
// Enters this layout's 48 handlers into the engine's table.
void InitHandlers();

// The handlers of the records that this layout prints its own way (layout_handlers.h), each as
// its record comes: Encabezado (15) prints its line also when empty, TextoFiscal (31) only when
// it is not; each Z and X report value (ZX...) prints its label and value on a two-column line,
// some after a spacer; ZXDiscIVA (85) prints a spacer, then one rate group after another
// (ZXTasaIVA); ZXDiscPagos (91) a spacer, then one payment group after another (ZXPago).
MIRKALO_DECLARE_LAYOUT_HANDLERS()

// One rate group: its base and its tax on two lines.
void ZXTasaIVA(const Node& node);
// One payment group: its count and its total on two lines.
void ZXPago(const Node& node);

}  // namespace ImpresorRollo
