// The sheet layout: a document laid out for a wide page.
//
// Most handlers only store their record's values; a later record prints them as a block: the
// issuer and header lines when the opening comes, the customer block when the customer or the
// referenced document comes, and a Z or X report's counters, two pairs on each 130-column line,
// when its tax breakdown comes. Item lines are 3A + D + 44 columns wide and the two-block lines
// 130 (A the amount width, D the description width of the engine). A value whose record comes
// later than the block that prints it, or never, prints as blanks.
//
// The values live for the run and are emptied before each document (InitAllVars).
#pragma once

#include <map>
#include <string>

#include "tools/mirkalo/copy_engine.h"
#include "tools/mirkalo/impresor_comun.h"
#include "tools/mirkalo/layout_handlers.h"

namespace ImpresorHoja {

using CopyEngine::Node;

constexpr unsigned MAX_LINEAS_NOMBRE_FANTASIA_EMISOR = 1;
constexpr unsigned MAX_LINEAS_RAZON_SOCIAL_EMISOR = 3;
constexpr unsigned MAX_LINEAS_DOMICILIO_FISCAL_EMISOR = 3;
constexpr unsigned MAX_LINEAS_HEADER_EMISOR = 3;

// Numbered lines. Reading a line that is not there enters it empty (operator[]), and it counts
// as present from then on.
using Lines = std::map<unsigned, std::string>;

extern std::string Tipo, Numero;
extern std::string Registro, RucEmisor, DvEmisor, NombreComercialEmisor;
extern Lines RazonSocialEmisor, DomicilioFiscalEmisor, LineasHeader;
extern std::string ClienteRazonSocial, ClienteRuc, ClienteAdicional;
extern std::string DocOriginalRegistro, DocOriginalNroDocumento, DocOriginalFecha,
    DocOriginalHora;
// The Z and X report values.
extern std::string FechaInicio, HoraInicio, FechaCierre, HoraCierre;
extern std::string UltimaFactura, CantidadFacturas, MontoFacturas;
extern std::string UltimaNotaDebito, CantidadNotasDebito, MontoNotasDebito;
extern std::string UltimaNotaCredito, CantidadNotasCredito, MontoNotasCredito;
extern std::string UltimoDNF, CantidadDNF, UltimaX, UltimaAuditoria;
extern std::string TotalVentasGravadas, TotalVentasNoGravadas;
extern std::string CantidadDescuentos, TotalDescuentos, CantidadCancelados;
extern std::string BloqueosParcial, BloqueosTotal;

// Empties every value, the three line maps and the report values.
void InitAllVars();
// Enters this layout's 48 handlers into the engine's table.
void InitHandlers();

// One item line: quantity (A + 1, right), two blanks, description (D, left), code label (4,
// right), code (25, left), unit price (A + 1, right), tax column (5, right), amount (A + 1,
// right), one blank between the later fields.
void PrintDocumentLine(const std::string& cantidad, const std::string& descripcion,
                       const std::string& etiqueta_codigo, const std::string& codigo,
                       const std::string& precio, const std::string& impuesto,
                       const std::string& monto);
// Five blanks, the left text in 50, twenty blanks, the right text in 50, five blanks.
void PrintCustomerLine(const std::string& left, const std::string& right);
// Name, "RUC/CI: " and the RUC, additional line, then a divider; nothing without a RUC.
void PrintClient(const std::string& nombre, const std::string& ruc, const std::string& adicional);
// Five blanks, label 1 (36) and value 1 (A + 1), twenty blanks, label 2 and value 2, five blanks.
void PrintZetaLine(const std::string& label1, const std::string& value1,
                   const std::string& label2, const std::string& value2);

// The handlers of the records that this layout prints its own way (layout_handlers.h). Emisor
// (5) stores the issuer, Encabezado (15) up to three header lines; Apertura (16) prints the
// document head, the issuer block and the header lines; Cliente (22) stores the customer and
// prints it on an invoice; DocOriginal (26) prints the customer and the referenced document.
// Each Z and X report value (ZX...) is stored; ZXDiscIVA (85) prints the report's 18-line summary
// of what was stored, then one line per rate group (ZXTasaIVA); ZXDiscPagos (91) a blank line,
// then one line per payment group (ZXPago).
MIRKALO_DECLARE_LAYOUT_HANDLERS()

// One rate group, and one payment group, of a Z or X report.
void ZXTasaIVA(const Node& node);
void ZXPago(const Node& node);

}  // namespace ImpresorHoja
