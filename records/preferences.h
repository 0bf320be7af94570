// The preference store: settings kept as Preference records in "prefs.f", one record per setting,
// keyed by a section and a number, with the value stored as text of at most 80 characters.
//
// Stored texts: an integer as its unsigned 32-bit decimal form ("%u": -1 is 4294967295); a
// boolean as "S\xA1" (code page 850) or "No", read as true when it begins with one of 1 S T V Y
// s t v y; a decimal number as real_number's text. Numbers are read whatever the user's locale.
//
// Reading never fails: a missing setting gives the caller's fallback. The preference file is the
// registry's (records/db_util.h): it is opened, restored or created at the first use and stays open
// until dbUtil::CloseAllDatabases.
#pragma once

#include "base/constants.h"
#include "base/currency_sign.h"
#include "base/real_number.h"
#include "records/datafile.h"
#include "records/record_types.h"

// A cursor over the open file of a record type; Preference is its only instance.
template <typename T>
class Database {
 public:
  Database();
  virtual ~Database() = default;  // the file stays open in the registry

  // WriteRecord: updates in place or inserts and sorts.
  virtual bool Put(const T& record);
  // AppendRecord.
  virtual bool Append(const T& record);
  virtual unsigned Count() const;
  // The record at the cursor; false on an empty file.
  virtual bool GetCur(T& record);
  virtual bool GetFirst(T& record);
  // False, the cursor left, on the last row.
  virtual bool GetNext(T& record);
  // False, the cursor left, on row 0.
  virtual bool GetPrev(T& record);
  virtual bool GetLast(T& record);

 protected:
  DataFile<T>& file;
  unsigned position = 0;
};

extern template class Database<Preference>;

class dbPreferences : public Database<Preference> {
 public:
  dbPreferences() = default;
  ~dbPreferences() override = default;

  // Finds the setting and reads it into `record` (from the buffer: no second file access).
  bool Get(Preference::Sections section, unsigned number, Preference& record);
  // The stored integer, or `fallback` when the setting is missing. The text converts as an
  // unsigned decimal number (blanks and a sign accepted, up to the first non-digit, none gives 0)
  // taken as 32 bits; beyond 32 bits it saturates at 4294967295, that is -1.
  int GetInt(Preference::Sections section, unsigned number, int fallback);
  // Writes the stored text, or `fallback` (null: empty) when missing, into `out`, cut to size - 1
  // characters and NUL-terminated; size 0 writes nothing. True when the setting was found.
  bool GetString(Preference::Sections section, unsigned number, const char* fallback, char* out,
                 unsigned size);
  bool GetBoolean(Preference::Sections section, unsigned number, bool fallback);
  // The leading [blanks][sign]digits[.digits] of the text, unlimited and unrounded; a text with no
  // digits there gives 0.
  real_number<double> GetReal(Preference::Sections section, unsigned number,
                              const real_number<double>& fallback);

  // The virtual Put.
  bool DoPut(const Preference& record);
  bool PutInt(Preference::Sections section, unsigned number, int value);
  // Stores the first 80 characters of `text`.
  bool PutString(Preference::Sections section, unsigned number, const char* text);
  bool PutBoolean(Preference::Sections section, unsigned number, bool value);
  bool PutReal(Preference::Sections section, unsigned number, const real_number<double>& value);
};

// The global settings, read from and written to the preference file.
namespace Preferences {

extern bool LeyendasOpcionales;
extern bool ReprintOnPowerfail;
extern bool PartialCut;
extern bool CutPaper;
extern bool PrecioBase;
extern bool ModoExp;
extern bool ImprimeNoFiscal;
extern bool UseOldDisplay;
extern char DescripcionAnulacion[MAX_DESC_ANULACION + 1];
extern Arithmetic::Percentage IVADefault;
extern int ProgramPassword;
extern int ImpresionAjusteRedondeo;  // 0, 1 or 2
// Not read or written by Read and Write.
extern Arithmetic::Amount LimiteConsFinal;
extern Arithmetic::Amount LimiteTicketFactura;
extern Arithmetic::Amount LimiteTicket;

// Reads the thirteen settings; a missing one takes its default.
void Read();
// Writes the thirteen settings, stopping at the first that fails.
bool Write();

}  // namespace Preferences
