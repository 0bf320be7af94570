/*
 * Turns the printer's answers, each a vector of text fields, into the plain records declared in
 * the header. `Field` makes every index readable, giving an empty text past the end, so a short
 * answer leaves zeros and empty texts instead of failing. The fill functions map fixed field
 * positions to record members through the scalar, amount, date, time and text conversions.
 * `FillTotals` holds the one layout that the Z record and the working memory share, and each of
 * those fills only sets the starting field.
 */
#include "host/printer/printer_records.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "base/date_time.h"

namespace PrinterRecords {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns the rest of the view after leading blanks; empty or all-blank text gives an empty view.
std::string_view SkipBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

// Narrows by plain cast, keeping only the low bits: "70000" into uint16_t gives 4464 (70000 -
// 65536), and "-1" gives 65535.
template <typename T>
T Low(const std::string& text) {
  return static_cast<T>(ToInteger(text));
}

// Reads three fields in a row: last number, count, amount.
void FillDocumento(const Fields& f, size_t first, Eprom::DOCUMENTO& doc) {
  doc.Ultimo = Low<uint32_t>(Field(f, first));
  doc.Cantidad = Low<uint16_t>(Field(f, first + 1));
  doc.Monto = ToAmount(Field(f, first + 2));
}

// Reads twelve fields, three for each rate (rate, tax, base), so rate i starts at first + 3i. For
// example, with first 17 the third rate reads fields 23 to 25.
void FillIva(const Fields& f, size_t first, Eprom::TOTALESIVA (&iva)[4]) {
  for (size_t i = 0; i < 4; ++i) {
    iva[i].Tasa = Low<uint16_t>(Field(f, first + 3 * i));
    iva[i].Impuestos = ToAmount(Field(f, first + 3 * i + 1));
    iva[i].Base = ToAmount(Field(f, first + 3 * i + 2));
  }
}

// Reads ten fields, count before amount for each payment, which is the reverse of the member order
// in TOTALPAGOS.
void FillPagos(const Fields& f, size_t first, Eprom::TOTALPAGOS (&pagos)[5]) {
  for (size_t i = 0; i < 5; ++i) {
    pagos[i].Cantidad = Low<uint16_t>(Field(f, first + 2 * i));
    pagos[i].Monto = ToAmount(Field(f, first + 2 * i + 1));
  }
}

// The day's totals, common to the Z record and the working memory: both answers carry them in
// the same order from `first` on.
void FillTotals(const Fields& f, size_t first, Eprom::TOTALES& r) {
  // The layout spans 41 fields from `first`: the three documents take 9, the scalars 10, IVA 12
  // and Pagos 10. With first 7 (Z) that is fields 7..47, and with first 3 (working memory) it is
  // fields 3..43.
  FillDocumento(f, first, r.Facturas);
  FillDocumento(f, first + 3, r.NotasDebito);
  FillDocumento(f, first + 6, r.NotasCredito);
  // From here on, the offsets count from the end of the three document blocks.
  first += 9;
  r.UltimoDNF = Low<uint32_t>(Field(f, first));
  r.CantidadDNF = Low<uint16_t>(Field(f, first + 1));
  r.UltimaX = Low<uint32_t>(Field(f, first + 2));
  r.UltimaAuditoria = Low<uint32_t>(Field(f, first + 3));
  r.TotalVentasGravadas = ToAmount(Field(f, first + 4));
  r.TotalVentasNoGravadas = ToAmount(Field(f, first + 5));
  r.CantidadDevoluciones = Low<uint16_t>(Field(f, first + 6));
  r.TotalDevoluciones = ToAmount(Field(f, first + 7));
  r.CantidadDescuentos = Low<uint16_t>(Field(f, first + 8));
  r.TotalDescuentos = ToAmount(Field(f, first + 9));
  FillIva(f, first + 10, r.IVA);
  FillPagos(f, first + 22, r.Pagos);
}

}  // namespace

// The static empty string keeps the returned reference valid for the whole run, even when the
// index is out of range.
const std::string& Field(const Fields& fields, size_t index) {
  static const std::string kEmpty;
  return index < fields.size() ? fields[index] : kEmpty;
}

// "  -0042x" gives -42: blanks are skipped, the sign is taken, digits are read until 'x'. A lone
// sign or no digits gives 0.
int64_t ToInteger(std::string_view text) {
  text = SkipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Saturates rather than overflowing on absurdly long digit runs.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    int digit = c - '0';
    // The test keeps value * 10 + digit at or below kMax. Once the value reaches kMax it stays
    // there, so a negative overflow returns -kMax.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

// std::from_chars rejects a leading '+' and does not skip blanks, hence the two steps before it.
// It accepts '-' and stops at the first character it cannot use, so "-250abc" gives -2.5.
double ToAmount(std::string_view text) {
  text = SkipBlanks(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // No digits, or a value out of range for double, gives 0.
  if (result.ec != std::errc()) return 0;
  return value / 100;
}

uint32_t ToDate(const std::string& text) {
  return DateTime::Date(text.c_str()).GetBinaryRepresentation();
}

uint32_t ToTime(const std::string& text) {
  return DateTime::Time(text.c_str()).GetBinaryRepresentation();
}

// For size 4 and "ABCDE" it writes "ABC" plus a NUL. A size of 0 writes nothing at all.
void ToText(std::string_view text, char* out, size_t size) {
  if (size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Fields 3 to 6 hold the start and close date and time; the totals follow from field 7.
void FillZData(const Fields& f, Eprom::ZDATA& z) {
  z.FechaInicio = ToDate(Field(f, 3));
  z.HoraInicio = ToTime(Field(f, 4));
  z.FechaCierre = ToDate(Field(f, 5));
  z.HoraCierre = ToTime(Field(f, 6));
  FillTotals(f, 7, z);
}

void FillInfoMem(const Fields& f, INFO_MEM& mem) {
  mem.Numero = Low<uint32_t>(Field(f, 2));
  FillTotals(f, 3, mem);
}

void FillIniData(const Fields& f, Eprom::INIDATA& ini) {
  ToText(Field(f, 2), ini.RZ1, sizeof ini.RZ1);
  ToText(Field(f, 3), ini.RZ2, sizeof ini.RZ2);
  ToText(Field(f, 4), ini.RZ3, sizeof ini.RZ3);
  // The answer carries the RUC and DV before the registration number.
  ToText(Field(f, 5), ini.RUC, sizeof ini.RUC);
  ToText(Field(f, 6), ini.DV, sizeof ini.DV);
  ToText(Field(f, 7), ini.REG, sizeof ini.REG);
  ToText(Field(f, 8), ini.N1, sizeof ini.N1);
  ToText(Field(f, 9), ini.N2, sizeof ini.N2);
  ToText(Field(f, 10), ini.N3, sizeof ini.N3);
  ToText(Field(f, 11), ini.RUCDistribuidor, sizeof ini.RUCDistribuidor);
  ToText(Field(f, 12), ini.DVDistribuidor, sizeof ini.DVDistribuidor);
}

// Fields 2..12 fill Numeros[0..10] in answer order.
void FillInfoStatus(const Fields& f, INFO_STATUS& status) {
  for (size_t i = 0; i < 11; ++i) status.Numeros[i] = Low<uint32_t>(Field(f, 2 + i));
}

// The answer order is line, description, amount.
void FillCaracteristicas(const Fields& f, CARACTERISTICAS_IMPRESOR& caps) {
  caps.AnchoLinea = Low<uint32_t>(Field(f, 2));
  caps.AnchoDescripcion = Low<uint32_t>(Field(f, 3));
  caps.AnchoMonto = Low<uint32_t>(Field(f, 4));
}

}  // namespace PrinterRecords
