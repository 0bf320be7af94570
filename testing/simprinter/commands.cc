/*
 * Carries out the simulated printer's wire commands on a PrinterState. Execute refuses an empty
 * command or one with more fields than RequestFields allows, then Dispatch picks a handler by the
 * first byte; the audit bytes go to AuditCommand. Every handler answers with the printer and
 * fiscal status words and its fields, and a refusal ORs its bits into the fiscal word of that
 * answer only. The daily close turns the day's totals into a ZRecord, ends that Z's tape with a
 * CierreZ, starts the next Z's tape and resets the day. Closed non-fiscal copies can be appended
 * to the open day's tape.
 */
#include <cstdlib>

#include "testing/simprinter/sample.h"
#include "testing/simprinter/state.h"
#include "testing/simprinter/wire.h"
#include "testing/tapebuilder/tape_builder.h"

namespace simprinter {

namespace {

// Field limits of the initialisation command, in field order.
constexpr size_t kInitLimits[11] = {46, 46, 46, 30, 2, 13, 46, 46, 46, 30, 2};

using Fields = std::vector<std::string>;

// The state's own fiscal_status is left as it is; only this answer carries the extra bits, and it
// has no fields.
Answer Refuse(const PrinterState& s, uint16_t bits) {
  return {s.printer_status, static_cast<uint16_t>(s.fiscal_status | bits), {}};
}

Answer Ok(const PrinterState& s, Fields fields = {}) {
  return {s.printer_status, s.fiscal_status, std::move(fields)};
}

std::string N(int64_t n) { return std::to_string(n); }

// Nine digits at most, so the value always fits in 32 bits (999999999). Empty text, a sign or any
// other non-digit fails.
bool ParseUnsigned(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *out = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

// One leading '-' or '+' is allowed, then one to ten digits.
bool ParseSigned(const std::string& text, int64_t* out) {
  std::string digits = text;
  bool negative = !digits.empty() && (digits[0] == '-' || digits[0] == '+');
  if (negative) digits = digits.substr(1);
  if (digits.empty() || digits.size() > 10) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  *out = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// Two digits at pos, or -1.
int TwoDigits(const std::string& text, size_t pos) {
  // Reads pos and pos + 1 without a bounds check; both callers first require six characters.
  char a = text[pos], b = text[pos + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

bool ValidDate(const std::string& yymmdd) {
  if (yymmdd.size() != 6) return false;
  int yy = TwoDigits(yymmdd, 0), mm = TwoDigits(yymmdd, 2), dd = TwoDigits(yymmdd, 4);
  if (yy < 0 || mm < 1 || mm > 12 || dd < 1) return false;
  // Years 97 to 99 are 1997 to 1999 and 00 to 96 are 2000 to 2096. For "000229" the year is 2000,
  // a leap year because it divides by 400, so February has 29 days and the date passes.
  int year = yy > 96 ? 1900 + yy : 2000 + yy;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = kDays[mm - 1] + (mm == 2 && leap ? 1 : 0);
  return dd <= days;
}

bool ValidTime(const std::string& hhmmss) {
  if (hhmmss.size() != 6) return false;
  int hh = TwoDigits(hhmmss, 0), mi = TwoDigits(hhmmss, 2), ss = TwoDigits(hhmmss, 4);
  // TwoDigits gives -1 for a non-digit pair, which the lower bounds turn into a refusal.
  return hh >= 0 && hh < 24 && mi >= 0 && mi < 60 && ss >= 0 && ss < 60;
}

// "7.0" or "7" or "7.25" -> hundredths; false when it is no such number.
bool ParseRate(const std::string& text, uint16_t* out) {
  size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
  uint32_t w = 0, f = 0;
  // The whole part must be digits, so ".5" fails; "7." leaves an empty fraction and is read as 7.
  if (!ParseUnsigned(whole, &w) || frac.size() > 2 || (!frac.empty() && !ParseUnsigned(frac, &f)))
    return false;
  // One fractional digit means tenths: "7.5" gives f = 50 and value 750, while "7.25" gives 725
  // and "7" gives 700.
  if (frac.size() == 1) f *= 10;
  uint32_t value = w * 100 + f;
  // 10000 hundredths is 100.00, the highest rate taken.
  if (value > 10000) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

// Each document type gives three fields: its last number, its count and its amount.
void AddDoc(Fields& out, const DocTotals& d) {
  out.push_back(N(d.ultimo));
  out.push_back(N(d.cantidad));
  out.push_back(N(d.monto));
}

// The 41 fields that the Z record and the working memory share, in answer order.
Fields TotalsFields(const DayTotals& t) {
  Fields out;
  AddDoc(out, t.facturas);
  AddDoc(out, t.notas_debito);
  AddDoc(out, t.notas_credito);
  for (int64_t n : {int64_t{t.ultimo_dnf}, int64_t{t.cantidad_dnf}, int64_t{t.ultima_x},
                    int64_t{t.ultima_auditoria}, t.ventas_gravadas, t.ventas_no_gravadas,
                    int64_t{t.cantidad_devoluciones}, t.total_devoluciones,
                    int64_t{t.cantidad_descuentos}, t.total_descuentos})
    out.push_back(N(n));
  for (const TaxTotal& iva : t.iva) {
    out.push_back(N(iva.tasa));
    out.push_back(N(iva.impuestos));
    out.push_back(N(iva.base));
  }
  for (const Payment& p : t.pagos) {
    out.push_back(N(p.cantidad));
    out.push_back(N(p.monto));
  }
  return out;
}

// A Z the printer has not recorded gets 46 zero fields with only the asked number in front. A
// recorded Z gives five header fields and the 41 totals, also 46.
Fields ZFields(const PrinterState& s, uint32_t z) {
  if (z < 1 || z > s.zs.size()) {
    Fields none(46, "0");
    none[0] = N(z);
    return none;
  }
  const ZRecord& r = s.zs[z - 1];
  // A non-negative answered_number, or answered_not_done (which sends "0" as the closing date),
  // makes the answer differ from the record itself.
  int64_t number = r.answered_number >= 0 ? r.answered_number : z;
  Fields out = {N(number), r.fecha_inicio, r.hora_inicio, r.answered_not_done ? "0" : r.fecha_cierre,
                r.hora_cierre};
  Fields totals = TotalsFields(r.totals);
  out.insert(out.end(), totals.begin(), totals.end());
  return out;
}

// Last number of a wire document type in a day's totals; false for a type with no counter.
bool LastNumber(const DayTotals& t, char type, uint32_t* out) {
  switch (type) {
    case '1': *out = t.facturas.ultimo; return true;
    case '2': *out = t.notas_debito.ultimo; return true;
    case '3': *out = t.notas_credito.ultimo; return true;
    case '4': *out = t.ultimo_dnf; return true;
    case '5': *out = t.ultima_x; return true;
    default: return false;
  }
}

// An explicit range stored for the type in the Z record wins. Otherwise Z k holds the numbers
// after the previous Z's last number up to its own: with invoices ending at 10 in Z 1 and 25 in Z
// 2, invoice 11 to 25 lie in Z 2, and Z 1 holds 1 to 10.
bool ZHolds(const PrinterState& s, size_t k, char type, int64_t n) {
  const ZRecord& r = s.zs[k];
  auto explicit_range = r.ranges.find(type);
  if (explicit_range != r.ranges.end())
    return n >= explicit_range->second.first && n <= explicit_range->second.last;
  uint32_t last = 0, before = 0;
  // Type '6' has no counter, so without an explicit range no Z holds it.
  if (!LastNumber(r.totals, type, &last)) return false;
  // The return value is ignored here because the type is already known to have a counter.
  if (k > 0) LastNumber(s.zs[k - 1].totals, type, &before);
  return n > before && n <= last;
}

// Zs are scanned in order and the first one that holds the number is answered as both first and
// last Z; no match gives "0", "0".
Answer DocZRange(const PrinterState& s, const Fields& f) {
  int64_t n = 0;
  if (f.size() != 3 || f[1].size() != 1 || f[1][0] < '1' || f[1][0] > '6' || !ParseSigned(f[2], &n))
    return Refuse(s, kBadField);
  for (size_t k = 0; k < s.zs.size(); ++k) {
    if (ZHolds(s, k, f[1][0], n)) return Ok(s, {N(k + 1), N(k + 1)});
  }
  return Ok(s, {"0", "0"});
}

Answer GetZ(const PrinterState& s, const Fields& f) {
  uint32_t z = 0;
  // The request must be the command, a Z number and the letter "Z".
  if (f.size() != 3 || f[2] != "Z" || !ParseUnsigned(f[1], &z)) return Refuse(s, kBadField);
  return Ok(s, ZFields(s, z));
}

// Only the last numbers and the tax rates carry over into the new day; counts and amounts take
// DayTotals' defaults. The day now starts at the printer's current date and time.
void StartNewDay(PrinterState& s) {
  DayTotals next;
  next.facturas.ultimo = s.day.facturas.ultimo;
  next.notas_debito.ultimo = s.day.notas_debito.ultimo;
  next.notas_credito.ultimo = s.day.notas_credito.ultimo;
  next.ultimo_dnf = s.day.ultimo_dnf;
  next.ultima_x = s.day.ultima_x;
  next.ultima_auditoria = s.day.ultima_auditoria;
  for (size_t i = 0; i < next.iva.size(); ++i) next.iva[i].tasa = s.day.iva[i].tasa;
  s.day = next;
  s.day_start_date = s.date;
  s.day_start_time = s.time;
}

// The issuer block the printer writes on its documents, from its initialisation data.
tapebuilder::Issuer IssuerOf(const PrinterState& s) {
  tapebuilder::Issuer i;
  // Cleared first so that only the printer's non-empty name and address lines appear.
  i.nombres.clear();
  for (const std::string* n : {&s.rz1, &s.rz2, &s.rz3}) {
    if (!n->empty()) i.nombres.push_back(*n);
  }
  i.nombre_comercial = s.trade_name;
  i.ruc = s.ruc;
  i.dv = s.dv;
  i.registro = s.reg;
  i.domicilios.clear();
  for (const std::string& a : s.address) {
    if (!a.empty()) i.domicilios.push_back(a);
  }
  i.distribuidor = s.n1;
  i.ruc_distribuidor = s.ruc_dist;
  i.dv_distribuidor = s.dv_dist;
  return i;
}

// Appends a document to Z z's tape, when the printer keeps a tape for that Z.
void AppendToTape(PrinterState& s, unsigned z, const tapebuilder::Record& doc) {
  // A Z with no tape is passed over without error, so a test that removed a tape still gets its
  // answers.
  auto tape = s.audit.tapes.find(z);
  if (tape == s.audit.tapes.end()) return;
  std::string& bytes = tape->second.bytes;
  // The Z is rebuilt from the bytes it already holds, the document is put after them and the
  // result replaces the old bytes.
  tapebuilder::Z t = tapebuilder::Z::Continuing(z, tapebuilder::Bytes(bytes.begin(), bytes.end()));
  t.Put(doc);
  bytes.assign(t.bytes().begin(), t.bytes().end());
}

// The day's CierreZ goes on the closed day's tape, and the next day's tape starts.
void CloseTape(PrinterState& s, unsigned z) {
  // Must run while s.day still holds the closing day, since the CierreZ is built from those
  // counters and the day's start time.
  if (s.audit.tapes.find(z) == s.audit.tapes.end()) return;
  tapebuilder::Report r = tapebuilder::ReportOf(CountersOf(s.day), tapebuilder::kCierreZ, z, s.day_start_date,
                                                s.day_start_time, s.date, s.time);
  r.issuer = IssuerOf(s);
  r.registro = s.reg;
  r.version = s.version;
  AppendToTape(s, z, tapebuilder::Compose(r));
  // The closed tape takes the closing date, and the next Z's tape begins with its ZETA marker
  // dated today, replacing any tape already kept for that number.
  s.audit.tapes[z].date = s.date;
  const tapebuilder::Bytes marker = tapebuilder::ZetaMarker(z + 1, tapebuilder::BcdDate(s.date));
  s.audit.tapes[z + 1] = {s.date, std::string(marker.begin(), marker.end())};
}

Answer DailyClose(PrinterState& s, const Fields& f) {
  // The request is the command and "Z", with an optional third field that must be "S".
  if (f.size() < 2 || f.size() > 3 || f[1] != "Z" || (f.size() == 3 && f[2] != "S"))
    return Refuse(s, kBadField);
  if (s.copy_open) return Refuse(s, kWrongState);
  // Both bits are set when the fiscal memory already holds kMaxZ closes.
  if (s.zs.size() >= kMaxZ) return Refuse(s, kFiscalMemoryFull | kWrongState);
  ZRecord z;
  z.fecha_inicio = s.day_start_date;
  z.hora_inicio = s.day_start_time;
  z.fecha_cierre = s.date;
  z.hora_cierre = s.time;
  z.totals = s.day;
  // The closing Z's number is the count of recorded Zs plus one; the tape is closed before the
  // record is added and the day reset, and the answer then describes the Z just recorded.
  CloseTape(s, static_cast<unsigned>(s.zs.size() + 1));
  s.zs.push_back(z);
  StartNewDay(s);
  return Ok(s, ZFields(s, static_cast<uint32_t>(s.zs.size())));
}

Answer Status(const PrinterState& s) {
  Fields out;
  for (size_t i = 0; i < s.status_numbers.size(); ++i)
    out.push_back(N(i == 4 ? s.zs.size() : s.status_numbers[i]));
  return Ok(s, out);
}

Answer WorkingMemory(const PrinterState& s) {
  // The first field is the number of the open Z, one past the recorded ones.
  Fields out = {N(s.zs.size() + 1)};
  Fields totals = TotalsFields(s.day);
  out.insert(out.end(), totals.begin(), totals.end());
  return Ok(s, out);
}

Answer InitData(const PrinterState& s) {
  if (s.training) {
    // In training mode the first name line is replaced, the RUC becomes 30 zeros and the DV "00",
    // the field widths the initialisation command allows for them.
    return Ok(s, {"MODO DE ENTRENAMIENTO", s.rz2, s.rz3, std::string(30, '0'), "00", s.reg, s.n1,
                  s.n2, s.n3, s.ruc_dist, s.dv_dist});
  }
  return Ok(s, {s.rz1, s.rz2, s.rz3, s.ruc, s.dv, s.reg, s.n1, s.n2, s.n3, s.ruc_dist, s.dv_dist});
}

Answer Config(const PrinterState& s) {
  // Roll models answer five fields and sheet models six; only field 2 carries a value, the setting
  // under key '3', 'N' when none is set.
  size_t count = s.group == ModelGroup::kRoll ? 5 : 6;
  Fields out(count, "0");
  auto value = s.config.find('3');
  out[2] = std::string(1, value == s.config.end() ? 'N' : value->second);
  return Ok(s, out);
}

Answer SetConfig(PrinterState& s, const Fields& f) {
  if (f.size() != 3 || f[1].size() != 1 || f[2].size() != 1) return Refuse(s, kBadField);
  // Any one-character key and value are stored, so later Config answers can show them.
  s.config[f[1][0]] = f[2][0];
  return Ok(s);
}

Answer SetDateTime(PrinterState& s, const Fields& f) {
  if (f.size() != 3 || !ValidDate(f[1]) || !ValidTime(f[2])) return Refuse(s, kBadField);
  s.date = f[1];
  s.time = f[2];
  return Ok(s);
}

Answer FiscalAddress(const PrinterState& s, const Fields& f) {
  uint32_t line = 0;
  if (f.size() != 2 || !ParseUnsigned(f[1], &line) || line < 1 || line > 10) return Refuse(s, kBadField);
  // Lines are numbered 1 to 10 on the wire and kept from index 0.
  return Ok(s, {s.address[line - 1]});
}

Answer OpenCopy(PrinterState& s, const Fields& f) {
  if (f.size() != 2 || f[1] != "C") return Refuse(s, kBadField);
  if (s.copy_open) return Refuse(s, kWrongState);
  s.copy_open = true;
  s.copy_lines.clear();
  // Each opening begins a new CopyDocument record while copy_lines holds only the current copy.
  s.copy_documents.emplace_back();
  return Ok(s);
}

Answer CopyLine(PrinterState& s, const Fields& f) {
  if (!s.copy_open) return Refuse(s, kWrongState);
  if (f.size() != 2) return Refuse(s, kBadField);
  const std::string& line = f[1];
  // The width check applies only when refuse_wide_copy_lines is set, against the first capability
  // width.
  if (s.refuse_wide_copy_lines && line.size() > s.capabilities[0]) return Refuse(s, kBadField);
  s.copy_lines.push_back(line);
  if (s.copy_documents.empty()) s.copy_documents.emplace_back();  // opened by a test, not a command
  s.copy_documents.back().lines.push_back(line);
  return Ok(s);
}

// A text of the tape holds at most 92 packed bytes: a longer line takes several.
std::vector<std::string> TapeTexts(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  do {
    size_t n = 0;
    while (at + n < line.size() && tapebuilder::Pack(line.substr(at, n + 1)).size() <= 92) ++n;
    out.push_back(line.substr(at, n));
    at += n;
  } while (at < line.size());
  return out;
}

void CopyToTape(PrinterState& s, const CopyDocument& copy) {
  tapebuilder::NonFiscal doc;
  doc.tag = tapebuilder::kDocNoFiscalCopia;
  doc.numero = copy.number;
  doc.fecha = tapebuilder::DocumentDate(s.date);
  doc.hora = tapebuilder::DocumentTime(s.time);
  doc.issuer = IssuerOf(s);
  doc.textos.clear();
  for (const std::string& line : copy.lines) {
    for (std::string& t : TapeTexts(line)) doc.textos.push_back(std::move(t));
  }
  doc.registro = s.reg;
  doc.version = s.version;
  // The copy goes onto the tape of the open day, one past the recorded Zs.
  AppendToTape(s, static_cast<unsigned>(s.zs.size() + 1), tapebuilder::Compose(doc));
}

Answer CloseCopy(PrinterState& s) {
  if (!s.copy_open) return Refuse(s, kWrongState);
  s.copy_open = false;
  s.copies.push_back(s.copy_lines);
  s.copy_lines.clear();
  // The copy takes the next non-fiscal number, which is also stored in its record and answered.
  ++s.day.ultimo_dnf;
  ++s.day.cantidad_dnf;
  if (s.copy_documents.empty()) s.copy_documents.emplace_back();
  s.copy_documents.back().closed = true;
  s.copy_documents.back().number = s.day.ultimo_dnf;
  if (s.copies_to_tape) CopyToTape(s, s.copy_documents.back());
  return Ok(s, {N(s.day.ultimo_dnf)});
}

bool GuardAccepted(const std::string& expected, const std::string& sent) {
  // With no guard configured any four characters pass; otherwise the sent field must match
  // exactly.
  return expected.empty() ? sent.size() == 4 : sent == expected;
}

Answer Initialise(PrinterState& s, const Fields& f) {
  // Fields are checked before state, so a malformed request is refused as a bad field even on an
  // initialised printer.
  if (f.size() != 13 || !GuardAccepted(s.init_guard, f[12])) return Refuse(s, kBadField);
  for (size_t i = 0; i < 11; ++i) {
    if (f[i + 1].size() > kInitLimits[i]) return Refuse(s, kBadField);
  }
  if (s.initialised) return Refuse(s, kWrongState);
  s.rz1 = f[1];
  s.rz2 = f[2];
  // The third field is the first address line; rz3 and the other address lines stay as they were.
  s.address[0] = f[3];
  s.ruc = f[4];
  s.dv = f[5];
  s.reg = f[6];
  s.n1 = f[7];
  s.n2 = f[8];
  s.n3 = f[9];
  s.ruc_dist = f[10];
  s.dv_dist = f[11];
  s.initialised = true;
  return Ok(s);
}

bool DayHasDocuments(const DayTotals& t) {
  return t.facturas.cantidad + t.notas_debito.cantidad + t.notas_credito.cantidad + t.cantidad_dnf > 0;
}

Answer SetRates(PrinterState& s, const Fields& f) {
  if (f.size() != 6 || !GuardAccepted(s.rates_guard, f[5])) return Refuse(s, kBadField);
  // All four rates are parsed before any is stored, so one bad rate leaves the earlier ones
  // unchanged.
  std::array<uint16_t, 4> rates{};
  for (size_t i = 0; i < 4; ++i) {
    if (!ParseRate(f[i + 1], &rates[i])) return Refuse(s, kBadField);
  }
  // Refusing while the day already holds documents happens only when the state asks for it.
  if (s.refuse_rates_with_documents && DayHasDocuments(s.day)) return Refuse(s, kWrongState);
  s.tax_rates = rates;
  for (size_t i = 0; i < 4; ++i) s.day.iva[i].tasa = rates[i];
  return Ok(s);
}

Answer Dispatch(PrinterState& s, const std::string& command, const Fields& f) {
  switch (static_cast<unsigned char>(command[0])) {
    case 0x2A: return Status(s);
    case 0x39: return DailyClose(s, f);
    case 0x3C: return GetZ(s, f);
    case 0x3D: return DocZRange(s, f);
    case 0x48: return OpenCopy(s, f);
    case 0x49: return CopyLine(s, f);
    case 0x4A: return CloseCopy(s);
    case 0x58: return SetDateTime(s, f);
    case 0x59: return Ok(s, {s.date, s.time});
    case 0x64: return SetConfig(s, f);
    case 0x66: return Config(s);
    case 0x67: return WorkingMemory(s);
    case 0x68: return Ok(s, {N(s.capabilities[0]), N(s.capabilities[1]), N(s.capabilities[2])});
    case 0x73: return InitData(s);
    case 0x7F: return Ok(s, {s.version});
    case 0x92: return FiscalAddress(s, f);
    // The trade name is answered only for the request "1".
    case 0x99: return f.size() == 2 && f[1] == "1" ? Ok(s, {s.trade_name}) : Refuse(s, kBadField);
    case 0x9E: return SetRates(s, f);
    case 0xB0: return Initialise(s, f);
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA4: case 0xAA: case 0xAB:
      return AuditCommand(s, static_cast<unsigned char>(command[0]), f);
    default: return Refuse(s, kUnknownCommand);
  }
}

}  // namespace

// A model not in the table leaves the state as it was. Roll models always get the widths 46, 28
// and 12; sheet models take the widths passed in.
void UseModel(PrinterState& state, Model model, std::array<unsigned, 3> sheet_widths) {
  struct Entry {
    Model model;
    const char* version;
    ModelGroup group;
  };
  static const Entry kModels[] = {
      {Model::kRollLx618, "KVR/LX-618QZB V01.02", ModelGroup::kRoll},
      {Model::kRollLx742, "KVR/LX-742QZB V01.02", ModelGroup::kRoll},
      {Model::kRollGn359, "IMPRESORA FISCAL KVR/GN-359QZB 2.1", ModelGroup::kRoll},
      {Model::kSheetRd47, "KVR/RD-47QZB V03.00", ModelGroup::kSheet},
      {Model::kSheetW5083, "KVR/W-5083QZB V03.00", ModelGroup::kSheet},
      {Model::kSheetW964, "MODELO KVR/W-964QZB", ModelGroup::kSheet},
      {Model::kUnknown, "KVR/ZZ-000QZB V0.1", ModelGroup::kRoll},
      {Model::kBothNames, "KVR/W-964QZB KVR/LX-742QZB", ModelGroup::kRoll},
  };
  for (const Entry& e : kModels) {
    if (e.model != model) continue;
    state.version = e.version;
    state.group = e.group;
    state.capabilities = e.group == ModelGroup::kRoll ? std::array<unsigned, 3>{46, 28, 12} : sheet_widths;
  }
}

std::string CopyRecordText(const std::vector<CopyDocument>& copies) {
  std::string out;
  for (size_t i = 0; i < copies.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    out += "copy " + n + " open\n";
    for (const std::string& line : copies[i].lines)
      out += "line " + std::to_string(line.size()) + " " + line + "\n";
    out += copies[i].closed ? "copy " + n + " closed " + std::to_string(copies[i].number) + "\n"
                            : "copy " + n + " left open\n";
  }
  return out;
}

// Gives the most fields a request may have, 0 for a command not listed.
size_t RequestFields(uint8_t command) {
  // The command byte's own field counted: "I" FS text is 2 fields.
  struct Row {
    uint8_t command;
    uint8_t fields;
  };
  static const Row kRows[] = {
      {0x2A, 2}, {0x39, 3}, {0x3C, 3}, {0x3D, 3}, {0x48, 2}, {0x49, 2},  {0x4A, 1},
      {0x58, 3}, {0x59, 1}, {0x64, 3}, {0x66, 1}, {0x67, 1}, {0x68, 1},  {0x73, 1},
      {0x7F, 1}, {0x92, 2}, {0x99, 2}, {0x9E, 6}, {0xA0, 1}, {0xA1, 4},  {0xA2, 3},
      {0xA3, 1}, {0xA4, 1}, {0xAA, 1}, {0xAB, 1}, {0xB0, 13},
  };
  for (const Row& r : kRows) {
    if (r.command == command) return r.fields;
  }
  return 0;
}

bool TooManyFields(const std::string& command) {
  if (command.empty()) return false;
  size_t most = RequestFields(static_cast<uint8_t>(command[0]));
  // Only too many fields is caught here; too few reach the handler, which does its own checks. A
  // command with no row is never refused here.
  return most > 0 && SplitFields(command).size() > most;
}

Answer Execute(PrinterState& state, const std::string& command) {
  if (command.empty()) return Refuse(state, kUnknownCommand);
  if (TooManyFields(command)) return Refuse(state, kBadField);
  return Dispatch(state, command, SplitFields(command));
}

}  // namespace simprinter
