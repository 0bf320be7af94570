/*
 * Implements the record cursor and the typed preference accessors over the registry's open
 * preference file, plus the global settings that Read and Write carry between memory and that
 * file. Each Database<T> binds at construction to the file that dbUtil::GetDatabase returns, so
 * every cursor shares one open file but keeps its own position. dbPreferences builds a key-only
 * record for each lookup, seeks it, and turns the stored text into an int, a string, a boolean or
 * a real. Each Put formats the value as text in a fresh record and writes it through the virtual
 * Put. Preferences::Read and Write walk a fixed set of section and number places with those
 * accessors.
 */
#include "records/preferences.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/config.h"
#include "records/db_util.h"

// --- Database<Preference> -------------------------------------------------------------------------

template <typename T>
Database<T>::Database() : file(dbUtil::GetDatabase<T>(true)) {}

template <typename T>
bool Database<T>::Put(const T& record) {
  return file.WriteRecord(record);
}

template <typename T>
bool Database<T>::Append(const T& record) {
  return file.AppendRecord(record);
}

template <typename T>
unsigned Database<T>::Count() const {
  return file.Rows();
}

// The Count test returns false on an empty file before Goto is tried. Otherwise the row at the
// cursor is read again on every call.
template <typename T>
bool Database<T>::GetCur(T& record) {
  if (Count() == 0) return false;
  return file.Goto(position) && file.ReadRecord(record);
}

template <typename T>
bool Database<T>::GetFirst(T& record) {
  if (Count() == 0) return false;
  position = 0;
  return GetCur(record);
}

// Unsigned: on an empty file the test passes, and GetCur fails on row 1.
template <typename T>
bool Database<T>::GetNext(T& record) {
  // With 3 rows and position 1 the test is 2 > 2, which is false, so the cursor moves to 2. At
  // position 2 the test is 3 > 2, and the call fails with the cursor unchanged.
  if (position + 1 > Count() - 1) return false;
  ++position;
  return GetCur(record);
}

template <typename T>
bool Database<T>::GetPrev(T& record) {
  // At row 0 the cursor stays put and the call fails.
  if (position == 0) return false;
  --position;
  return GetCur(record);
}

template <typename T>
bool Database<T>::GetLast(T& record) {
  if (Count() == 0) return false;
  // Count() - 1 cannot wrap here, since Count was just checked to be nonzero.
  position = Count() - 1;
  return GetCur(record);
}

// Explicit instantiation paired with the header's extern template, so other files use these
// definitions without compiling their own.
template class Database<Preference>;

// --- dbPreferences --------------------------------------------------------------------------------

namespace {

constexpr unsigned kMaxStored = Preference::VALUE_SIZE - 1;  // 80 characters
constexpr const char* kTrue = "S\xA1";
constexpr const char* kFalse = "No";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [blanks][sign]digits[.digits], read with '.' whatever the locale.
double DecimalValue(const char* text) {
  while (IsBlank(*text)) ++text;
  std::string number;
  // The sign is kept and its length noted, so that a sign with no digits after it can be told from
  // a number.
  if (*text == '+' || *text == '-') number += *text++;
  const std::size_t sign = number.size();
  while (IsDigit(*text)) number += *text++;
  // A '.' counts only when a digit follows it: "7." and "7.x" both read as 7.
  if (*text == '.' && IsDigit(text[1])) {
    number += *text++;
    while (IsDigit(*text)) number += *text++;
  }
  // Only blanks and a sign, or nothing at all: "  -x" gives 0.
  if (number.size() == sign) return 0.0;
  double value = 0.0;
  // from_chars accepts a '-' but not a '+', so a leading '+' is skipped: " +12.5kg" collects
  // "+12.5" and parses "12.5" to 12.5.
  const char* first = number.data() + (number[0] == '+' ? 1 : 0);
  // from_chars ignores the locale, so "3.5" reads as 3.5 even under a comma-decimal locale. Its
  // result is not checked; value keeps 0.0 if nothing parses.
  std::from_chars(first, number.data() + number.size(), value, std::chars_format::fixed);
  return value;
}

Preference Setting(Preference::Sections section, unsigned number) {
  Preference p;
  p.Seccion = section;
  // Numbers above 255 wrap: 256 gives key number 0. Valor starts all zero from its member
  // initializer.
  p.Variable = static_cast<std::uint8_t>(number);
  return p;
}

}  // namespace

bool dbPreferences::Get(Preference::Sections section, unsigned number, Preference& record) {
  // Only the two key fields are set, and Seek matches on the key alone.
  const Preference key = Setting(section, number);
  if (!file.Seek(key)) return false;
  return file.ReadRecord(record);
}

int dbPreferences::GetInt(Preference::Sections section, unsigned number, int fallback) {
  Preference p;
  if (!Get(section, number, p)) return fallback;
  return Config::TextToInt(p.Valor);
}

bool dbPreferences::GetString(Preference::Sections section, unsigned number, const char* fallback,
                              char* out, unsigned size) {
  Preference p;
  const bool found = Get(section, number, p);
  // When the setting is found, its text wins over the fallback.
  const char* text = found ? p.Valor : (fallback != nullptr ? fallback : "");
  if (size > 0) std::snprintf(out, size, "%.*s", static_cast<int>(size - 1), text);
  return found;
}

bool dbPreferences::GetBoolean(Preference::Sections section, unsigned number, bool fallback) {
  Preference p;
  if (!Get(section, number, p)) return fallback;
  return Config::TextToBoolean(p.Valor);
}

real_number<double> dbPreferences::GetReal(Preference::Sections section, unsigned number,
                                           const real_number<double>& fallback) {
  Preference p;
  if (!Get(section, number, p)) return fallback;
  return real_number<double>(DecimalValue(p.Valor), false, real_number<double>::UNLIMITED);
}

bool dbPreferences::DoPut(const Preference& record) { return Put(record); }

bool dbPreferences::PutInt(Preference::Sections section, unsigned number, int value) {
  Preference p = Setting(section, number);
  std::snprintf(p.Valor, sizeof p.Valor, "%u", static_cast<unsigned>(value));
  return DoPut(p);
}

bool dbPreferences::PutString(Preference::Sections section, unsigned number, const char* text) {
  Preference p = Setting(section, number);
  // "%.*s" keeps the text from being read as a format and cuts it to 80 characters, so it fits
  // VALUE_SIZE with its NUL when encoded.
  std::snprintf(p.Valor, sizeof p.Valor, "%.*s", static_cast<int>(kMaxStored), text);
  return DoPut(p);
}

bool dbPreferences::PutBoolean(Preference::Sections section, unsigned number, bool value) {
  Preference p = Setting(section, number);
  std::snprintf(p.Valor, sizeof p.Valor, "%s", value ? kTrue : kFalse);
  return DoPut(p);
}

bool dbPreferences::PutReal(Preference::Sections section, unsigned number,
                            const real_number<double>& value) {
  Preference p = Setting(section, number);
  // The buffer size given is 81, that is kMaxStored plus the NUL, the same limit PutString keeps.
  value.ascii(p.Valor, kMaxStored + 1);
  return DoPut(p);
}

// --- Preferences ----------------------------------------------------------------------------------

namespace Preferences {

// These initial values hold only until Read. For LeyendasOpcionales and UseOldDisplay, a missing
// setting makes Read store true, not the false set here.
bool LeyendasOpcionales = false;
bool ReprintOnPowerfail = false;
bool PartialCut = true;
bool CutPaper = true;
bool PrecioBase = true;
bool ModoExp = true;
bool ImprimeNoFiscal = true;
bool UseOldDisplay = false;
char DescripcionAnulacion[MAX_DESC_ANULACION + 1] = {};
Arithmetic::Percentage IVADefault;
int ProgramPassword = 0;
int ImpresionAjusteRedondeo = 0;
Arithmetic::Amount LimiteConsFinal;
Arithmetic::Amount LimiteTicketFactura;
Arithmetic::Amount LimiteTicket;

namespace {

// Sections are known only by number here.
constexpr Preference::Sections kSection0{0};
constexpr Preference::Sections kSection2{2};
constexpr Preference::Sections kSection3{3};

// A setting's place in the file.
struct Place {
  Preference::Sections section;
  unsigned number;
};

// Every section and number pair below is distinct; two settings sharing a pair would overwrite
// each other's record.
constexpr Place kLeyendasOpcionales{kSection0, 1};
constexpr Place kReprintOnPowerfail{kSection0, 7};
constexpr Place kPartialCut{kSection0, 5};
constexpr Place kCutPaper{kSection0, 4};
constexpr Place kPrecioBase{kSection0, 8};
constexpr Place kModoExp{kSection3, 0};
constexpr Place kImprimeNoFiscal{kSection0, 9};
constexpr Place kDescripcionAnulacion{kSection0, 2};
constexpr Place kUseOldDisplay{kSection0, 12};
constexpr Place kCurrencySign{kSection0, 10};
constexpr Place kIVADefault{kSection0, 3};
constexpr Place kProgramPassword{kSection0, 11};
constexpr Place kImpresionAjusteRedondeo{kSection2, 13};

}  // namespace

void Read() {
  dbPreferences db;
  // Binds each boolean lookup to the one cursor, so all reads in Read share a single
  // dbPreferences.
  auto boolean = [&db](Place at, bool fallback) {
    return db.GetBoolean(at.section, at.number, fallback);
  };
  LeyendasOpcionales = boolean(kLeyendasOpcionales, true);
  ReprintOnPowerfail = boolean(kReprintOnPowerfail, false);
  PartialCut = boolean(kPartialCut, true);
  CutPaper = boolean(kCutPaper, true);
  PrecioBase = boolean(kPrecioBase, true);
  ModoExp = boolean(kModoExp, true);
  ImprimeNoFiscal = boolean(kImprimeNoFiscal, true);
  db.GetString(kDescripcionAnulacion.section, kDescripcionAnulacion.number, "",
               DescripcionAnulacion, sizeof DescripcionAnulacion);
  UseOldDisplay = boolean(kUseOldDisplay, true);
  db.GetString(kCurrencySign.section, kCurrencySign.number, "", CurrencySign,
               sizeof CurrencySign);
  // A missing rate gives Check::INVALID_REAL_VALUE instead of a number.
  IVADefault = db.GetReal(kIVADefault.section, kIVADefault.number, Check::INVALID_REAL_VALUE);
  // RECOVER_PASSWORD() is evaluated on every Read, whether or not the setting exists.
  ProgramPassword = db.GetInt(kProgramPassword.section, kProgramPassword.number, RECOVER_PASSWORD());
  const int rounding =
      db.GetInt(kImpresionAjusteRedondeo.section, kImpresionAjusteRedondeo.number, 0);
  // Any other stored number becomes 0: for example, 3 gives 0 and 2 stays 2.
  ImpresionAjusteRedondeo = rounding == 1 || rounding == 2 ? rounding : 0;
}

bool Write() {
  dbPreferences db;
  // The same places Read uses, written in this order before the other settings.
  const std::pair<Place, bool> booleans[] = {
      {kLeyendasOpcionales, LeyendasOpcionales}, {kReprintOnPowerfail, ReprintOnPowerfail},
      {kPartialCut, PartialCut},                 {kCutPaper, CutPaper},
      {kPrecioBase, PrecioBase},                 {kModoExp, ModoExp},
      {kImprimeNoFiscal, ImprimeNoFiscal},       {kUseOldDisplay, UseOldDisplay},
  };
  for (const auto& [at, value] : booleans) {
    // A failure returns at once; records already written stay written and are not undone.
    if (!db.PutBoolean(at.section, at.number, value)) return false;
  }
  // The && chain stops at the first Put that fails, so later settings are left as they were in the
  // file.
  return db.PutString(kDescripcionAnulacion.section, kDescripcionAnulacion.number,
                      DescripcionAnulacion) &&
         db.PutString(kCurrencySign.section, kCurrencySign.number, CurrencySign) &&
         db.PutReal(kIVADefault.section, kIVADefault.number, IVADefault) &&
         db.PutInt(kProgramPassword.section, kProgramPassword.number, ProgramPassword) &&
         db.PutInt(kImpresionAjusteRedondeo.section, kImpresionAjusteRedondeo.number,
                   ImpresionAjusteRedondeo);
}

}  // namespace Preferences
