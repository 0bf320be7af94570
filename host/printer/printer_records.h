// The records that the printer's answers are read into, and the conversions from answer fields.
//
// The status, working memory, Z record, initialisation data and capabilities answers are turned
// into plain records here, so that the rest of the host library works with numbers and texts
// instead of answer fields. The fiscal memory's records live in `Eprom`; the working memory,
// status and capabilities records are those that `PRINTER` names as its nested types
// (PRINTER::INFO_MEM and so on, see host/printer/printer.h), defined here in `PrinterRecords`.
//
// The fill functions take the whole answer (field 0 and 1 are the status words) and read the
// answer fields that belong to the record. They are called only after the command passed all of
// its checks, so a failed command never touches a record; they still read a missing field as an
// empty one, so no answer can make them read past the vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/constants.h"

namespace Eprom {

// The totals of one document kind.
struct DOCUMENTO {
  uint32_t Ultimo = 0;    // number of the last document of the kind
  uint16_t Cantidad = 0;  // number of documents of the kind
  double Monto = 0;       // total amount of the kind
};

// The totals of one tax rate.
struct TOTALESIVA {
  uint16_t Tasa = 0;  // hundredths of a percent: 700 is 7.00 %
  double Impuestos = 0;
  double Base = 0;  // taxable amount at the rate
};

// The totals of one means of payment (the answers carry the count first).
struct TOTALPAGOS {
  double Monto = 0;
  uint16_t Cantidad = 0;
};

// The totals of a day, as the Z record and the working memory carry them alike.
struct TOTALES {
  DOCUMENTO Facturas;
  DOCUMENTO NotasDebito;
  DOCUMENTO NotasCredito;
  uint32_t UltimoDNF = 0;
  uint16_t CantidadDNF = 0;
  uint32_t UltimaX = 0;
  uint32_t UltimaAuditoria = 0;
  double TotalVentasGravadas = 0;
  double TotalVentasNoGravadas = 0;
  uint16_t CantidadDevoluciones = 0;
  double TotalDevoluciones = 0;
  uint16_t CantidadDescuentos = 0;
  double TotalDescuentos = 0;
  TOTALESIVA IVA[4];
  TOTALPAGOS Pagos[5];
};

// One Z (daily close) record of the fiscal memory: its dates and times, then the day's totals.
// Dates and times are BCD words (DDMMYYYY, SSMMHHHH). Every field starts at zero; `ZDATA{}` is
// the cleared record.
struct ZDATA : TOTALES {
  uint32_t FechaInicio = 0;
  uint32_t HoraInicio = 0;
  uint32_t FechaCierre = 0;  // 0 in the answer means the Z was not done
  uint32_t HoraCierre = 0;
};

// The printer's initialisation data; every field is a NUL-terminated text.
struct INIDATA {
  char RZ1[MAX_RAZON_SOCIAL + 1];  // the taxpayer's name, three lines
  char RZ2[MAX_RAZON_SOCIAL + 1];
  char RZ3[MAX_RAZON_SOCIAL + 1];
  char REG[MAX_REGISTRO + 1];  // registration number of the printer
  char RUC[MAX_RUC + 1];
  char DV[MAX_DV + 1];
  char N1[MAX_NOMBRE + 1];  // the distributor's name, three lines
  char N2[MAX_NOMBRE + 1];
  char N3[MAX_NOMBRE + 1];
  char RUCDistribuidor[MAX_RUC + 1];
  char DVDistribuidor[MAX_DV + 1];
};

}  // namespace Eprom

namespace PrinterRecords {

// PRINTER::TOTALESIVA: the totals of one tax rate, in the working memory as in a Z.
using TOTALESIVA = Eprom::TOTALESIVA;

// PRINTER::INFO_MEM: the running totals of the day not yet closed, after its number. Every field
// starts at zero.
struct INFO_MEM : Eprom::TOTALES {
  uint32_t Numero = 0;
};

// PRINTER::INFO_STATUS: the 11 numbers of the status answer, in answer order.
struct INFO_STATUS {
  // The fifth number is the last Z done (0 when none), the only one the host reads.
  static constexpr int ULTIMA_ZETA = 4;
  uint32_t Numeros[11];
};

// PRINTER::CARACTERISTICAS_IMPRESOR: the printer's print widths, in characters.
struct CARACTERISTICAS_IMPRESOR {
  uint32_t AnchoLinea;
  uint32_t AnchoDescripcion;
  uint32_t AnchoMonto;
};

using Fields = std::vector<std::string>;

// Answer field `index`, or an empty text when the answer is shorter.
const std::string& Field(const Fields& fields, size_t index);

// Field conversions.
// A decimal integer: leading blanks skipped, an optional sign, digits up to the first other
// character; no digits give 0. Callers keep the low bits that fit their field.
int64_t ToInteger(std::string_view text);
// A decimal number in hundredths, returned in units ("12345" is 123.45); unreadable text is 0.
double ToAmount(std::string_view text);
// A YYMMDD date or an HHMMSS time, returned as its BCD word.
uint32_t ToDate(const std::string& text);
uint32_t ToTime(const std::string& text);
// Copies the text into `out`, cut to size - 1 bytes and NUL-terminated.
void ToText(std::string_view text, char* out, size_t size);

// The record fills, from the answer of their command.
void FillZData(const Fields& fields, Eprom::ZDATA& z);           // fields 3..47 of "<"
void FillInfoMem(const Fields& fields, INFO_MEM& mem);           // fields 2..43 of "g"
void FillIniData(const Fields& fields, Eprom::INIDATA& ini);     // fields 2..12 of "s"
void FillInfoStatus(const Fields& fields, INFO_STATUS& status);  // fields 2..12 of "*"
void FillCaracteristicas(const Fields& fields, CARACTERISTICAS_IMPRESOR& caps);  // 2..4 of "h"

}  // namespace PrinterRecords
