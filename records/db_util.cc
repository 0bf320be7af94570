/*
 * Maps five record types to their datafiles, field descriptors and file codes, and runs record
 * operations on them through one table of rows built from per-type templates. A caller names a
 * file by code or filename; the matching row's DatafileOp<T> gets the DataFile<T> from a
 * process-wide map, opening it on first use. Opening checks that the name belongs to the type and
 * makes a .bak copy when it succeeds. When it fails, it restores from the .bak or a .def copy,
 * keeping the damaged file as .bad, and creates an empty file when a restored copy still will not
 * open. Lookups that find no row end the process through Abort.
 */
#include "records/db_util.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/error_handling.h"
#include "base/log.h"
#include "base/myio.h"
#include "base/replace_file.h"
#include "records/datafile.h"
#include "records/record_types.h"

namespace {

using ErrorHandling::Abort;
using Filecodes::Codes;

// Room for the longest accepted path plus its terminator; every name buffer here has this size, so
// Companion's length check keeps results inside it.
constexpr std::size_t kNameSize = RecordFile::MAX_PATH + 1;

// --- The per-type pieces of the table ---------------------------------------------------------

template <typename T>
struct Registered;

// Each specialization ties one record type to its filename and file code. A type with no
// specialization fails to compile when GetFilename or GetFilecode is used with it.
template <>
struct Registered<KeyPrg> {
  static constexpr const char* filename = Filenames::Keyboard;
  static constexpr Codes code = Filecodes::CODE_KEYBOARD;
};
template <>
struct Registered<Preference> {
  static constexpr const char* filename = Filenames::Preferences;
  static constexpr Codes code = Filecodes::CODE_PREFERENCES;
};
template <>
struct Registered<UserLine> {
  static constexpr const char* filename = Filenames::UserLines;
  static constexpr Codes code = Filecodes::CODE_USER_LINES;
};
template <>
struct Registered<TicketTemporario::Item> {
  static constexpr const char* filename = Filenames::TicketTemporario;
  static constexpr Codes code = Filecodes::CODE_TICKET;
};
template <>
struct Registered<IVA> {
  static constexpr const char* filename = Filenames::IVAs;
  static constexpr Codes code = Filecodes::CODE_IVA;
};

// These wrappers exist so that each type's pieces can be stored as plain function pointers in a
// FileInfo row.
template <typename T>
unsigned GetKeySize() {
  return T::KEY_SIZE;
}
template <typename T>
const char* GetFilename() {
  return Registered<T>::filename;
}
template <typename T>
Codes GetFilecode() {
  return Registered<T>::code;
}

using Base = BaseDatafileObject;

// Each descriptor gives a field's name, kind and byte width, in record order; CreateDatabase
// passes the list to DataFile::Create when a file has to be made from nothing.
DataFile<IVA>::Field iva_fields[] = {
    {"Codigo", Base::FIELD_INTEGER, 1},
    {"Valor", Base::FIELD_REAL, 8},
};
DataFile<KeyPrg>::Field keyboard_fields[] = {
    {"Physical", Base::FIELD_INTEGER, 1}, {"Restricted", Base::FIELD_BOOLEAN, 1},
    {"Token", Base::FIELD_INTEGER, 2},    {"SubToken", Base::FIELD_INTEGER, 2},
    {"PrgToken", Base::FIELD_INTEGER, 2}, {"Alphanumeric", Base::FIELD_TEXT, 5},
};
DataFile<UserLine>::Field userlines_fields[] = {
    {"Tipo", Base::FIELD_INTEGER, 1},  {"Linea", Base::FIELD_INTEGER, 1},
    {"Texto", Base::FIELD_TEXT, 47},   {"Doble", Base::FIELD_BOOLEAN, 1},
    {"Centrado", Base::FIELD_BOOLEAN, 1},
};
DataFile<Preference>::Field prefs_fields[] = {
    {"Seccion", Base::FIELD_INTEGER, 1},
    {"Variable", Base::FIELD_INTEGER, 1},
    {"Valor", Base::FIELD_TEXT, 81},
};
// The two reserved stretches of an item have no descriptor.
DataFile<TicketTemporario::Item>::Field ticket_fields[] = {
    {"Numero", Base::FIELD_INTEGER, 4}, {"Tipo", Base::FIELD_INTEGER, 1},
    {"Monto", Base::FIELD_REAL, 8},     {"Anulado", Base::FIELD_BOOLEAN, 1},
    {"Blob", Base::FIELD_BLOB, 88},
};

// The count is taken from the array's own type, so it cannot disagree with the number of
// descriptors in the list.
template <typename T, std::size_t N>
void SetFields(typename DataFile<T>::Field (&list)[N], typename DataFile<T>::Field*& fields,
               unsigned& n) {
  fields = list;
  n = N;
}

// Specialized only for the five registered types; any other type finds no definition and fails to
// link.
template <typename T>
void GetFields(typename DataFile<T>::Field*& fields, unsigned& n);
template <>
void GetFields<IVA>(DataFile<IVA>::Field*& fields, unsigned& n) {
  SetFields<IVA>(iva_fields, fields, n);
}
template <>
void GetFields<KeyPrg>(DataFile<KeyPrg>::Field*& fields, unsigned& n) {
  SetFields<KeyPrg>(keyboard_fields, fields, n);
}
template <>
void GetFields<UserLine>(DataFile<UserLine>::Field*& fields, unsigned& n) {
  SetFields<UserLine>(userlines_fields, fields, n);
}
template <>
void GetFields<Preference>(DataFile<Preference>::Field*& fields, unsigned& n) {
  SetFields<Preference>(prefs_fields, fields, n);
}
template <>
void GetFields<TicketTemporario::Item>(DataFile<TicketTemporario::Item>::Field*& fields,
                                       unsigned& n) {
  SetFields<TicketTemporario::Item>(ticket_fields, fields, n);
}

// Declared ahead because Row takes its address before the definition further down.
template <typename T>
unsigned DatafileOp(dbUtil::Ops op, void* record);

// One row per registered type. The function pointers carry the type so that code and filename
// lookups can reach typed operations without knowing the type.
struct FileInfo {
  unsigned (*operation)(dbUtil::Ops, void*);
  const char* (*filename)();
  Codes (*filecode)();
  const char* description;
  // Used only by GetMaxRecordsWithFilename; nothing in this code enforces it when records are
  // added.
  unsigned maxRecords;
  // Selects the rows that GetTransmissibleFilecodes returns.
  bool transmissible;
  unsigned recordSize;  // the template's check of a file's type opens nothing
};

template <typename T>
constexpr FileInfo Row(const char* description, unsigned max_records, bool transmissible) {
  return {DatafileOp<T>, GetFilename<T>, GetFilecode<T>, description, max_records, transmissible,
          T::SIZE};
}

// Every lookup walks the rows in this order and takes the first match.
const FileInfo FileInfos[] = {
    Row<KeyPrg>("Teclado", 100, true),
    Row<Preference>("Preferencias", 100, true),
    Row<UserLine>("L\xA1neas de usuario", 40, true),
    Row<TicketTemporario::Item>("Ticket Temporario", 2000, false),
    Row<IVA>("Tabla de IVA", 20, true),
};

// Case-insensitive, over the name exactly as given: callers strip any folder with Basename first,
// or a path never matches.
const FileInfo* RowWithFilename(const char* name) {
  for (const FileInfo& row : FileInfos) {
    if (strcasecmp(name, row.filename()) == 0) return &row;
  }
  return nullptr;
}

// Returns null rather than aborting, so each caller chooses between Abort and a fallback value.
const FileInfo* RowWithFilecode(Codes code) {
  for (const FileInfo& row : FileInfos) {
    if (row.filecode() == code) return &row;
  }
  return nullptr;
}

// --- Open files ----------------------------------------------------------------------------------

// Deleted at exit with the map, which closes the files.
std::map<Codes, std::unique_ptr<BaseDatafileObject>>& Opened() {
  // Keyed by file code, so each type has at most one open file object, whatever name it was opened
  // under.
  static std::map<Codes, std::unique_ptr<BaseDatafileObject>> dbs;
  return dbs;
}

// The name of the last recovery of each type that has not ended with its file open.
template <typename T>
char* LastRecoveredFilename() {
  // A static array starts zeroed, so each type begins with an empty name and its first failure
  // takes the restore path.
  static char name[kNameSize];
  return name;
}

// --- Companion files, copies ----------------------------------------------------------------------

// `name` with the extension of its last component (from its last '.') replaced by `extension`, or
// with `extension` appended when it has none. A result over 511 characters is refused.
bool Companion(const char* name, const char* extension, char (&out)[kNameSize]) {
  // The dot is sought only in the last component, so a dot in a folder name is never taken as the
  // extension.
  const char* base = dbUtil::Basename(name);
  const char* dot = std::strrchr(base, '.');
  // The stem is measured from the start of the full name, so the folder part is kept. Example:
  // "data/teclado.dat" with ".bak" gives "data/teclado.bak", and "dir.v2/file" gives
  // "dir.v2/file.bak".
  const std::size_t stem = dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
  // A result of exactly MAX_PATH characters still fits, with its terminator, in the kNameSize
  // buffer.
  if (stem + std::strlen(extension) > RecordFile::MAX_PATH) {
    // Emptied so that a caller that ignores the result never uses a partial name.
    out[0] = '\0';
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "Filename too long");
  }
  std::memcpy(out, name, stem);
  std::strcpy(out + stem, extension);
  return true;
}

enum class Failure { Restore, Read, Write };

// Ends the process with a message about `name` and the last error; false if Abort returns
// (during an exit already under way).
bool AbortAbout(Failure failure, const char* name) {
  const ErrorHandling::ErrorRecord* e = ErrorHandling::GetLastError();
  switch (failure) {
    case Failure::Restore:
      Abort("No puede recuperarse %s (%s: %s)", name, e->context, e->description);
      break;
    case Failure::Read:
      Abort("Error de lectura recuperando %s (%s: %s)", name, e->context, e->description);
      break;
    case Failure::Write:
      Abort("Error de escritura recuperando %s (%s: %s)", name, e->context, e->description);
      break;
  }
  return false;
}

// Copies what remains of `from` into the begun replacement and puts it in place. False, with the
// error recorded and `failed` set to the step, when a read or a write fails; the replacement's
// temporary is then removed and its target left as it was.
bool CopyInto(cmyio& from, FileReplacement& out, Failure& failed) {
  unsigned char chunk[128];
  for (;;) {
    // The read takes the room in n and gives back the number of bytes it read.
    unsigned n = sizeof chunk;
    if (!from.read(chunk, n)) return failed = Failure::Read, false;
    // A read that returns no bytes marks the end of `from`.
    if (n == 0) break;
    if (!out.Write(chunk, n)) return failed = Failure::Write, false;
  }
  // Only Commit moves the copy over its target, so a failure before this step leaves the target
  // untouched.
  if (!out.Commit()) return failed = Failure::Write, false;
  return true;
}

// A restore: any failure ends the process.
bool Copy(cmyio& from, const char* to) {
  FileReplacement out;
  if (!out.Begin(to, RecordFile::PERMISSION)) {
    return AbortAbout(Failure::Restore, to);
  }
  // Overwritten by CopyInto with the step that failed; AbortAbout is reached only when the copy
  // fails.
  Failure failed = Failure::Restore;
  return CopyInto(from, out, failed) || AbortAbout(failed, to);
}

// A file that holds any byte is kept under its ".bad" name (an older one is replaced) before it
// is overwritten.
bool KeepDamaged(const char* name) {
  cmyio f;
  // A file that is missing or cannot be opened has nothing worth keeping, so the restore goes
  // ahead.
  if (!cmyio::access(name, 0) || !f.open(name, cmyio::ReadOnly)) return true;
  std::int32_t size = 0;
  // Seeking zero bytes from the end leaves the file's size in `size`. If the seek fails, the file
  // is treated as holding bytes and is kept.
  const bool sized = f.lseek(size, cmyio::FromEnd);
  f.close();
  if (sized && size == 0) return true;
  char bad[kNameSize];
  // A failed rename ends the process rather than let the restore overwrite the only copy of the
  // damaged file.
  if (!Companion(name, ".bad", bad) || !cmyio::rename(name, bad)) {
    return AbortAbout(Failure::Restore, name);
  }
  return true;
}

template <typename T>
bool AbortCreation(const char* name) {
  const ErrorHandling::ErrorRecord* e = ErrorHandling::GetLastError();
  Abort("No puede abrirse %s [%s] (%s: %s)", name,
        dbUtil::GetDescriptionFromFilecode(GetFilecode<T>()), e->context, e->description);
  return false;
}

template <typename T>
void CreateDatabase(DataFile<T>& file, const char* name) {
  typename DataFile<T>::Field* fields = nullptr;
  unsigned n = 0;
  GetFields<T>(fields, n);
  // A file that cannot even be created ends the process, with the type's description in the
  // message.
  if (!file.Create(name, fields, n)) AbortCreation<T>(name);
}

// A full copy of the file as it opened. A backup that cannot be made (no temporary in the folder,
// a full disk) is logged and skipped: the file is open, and the old backup stays as it was.
template <typename T>
void BackupDatabase(const char* name) {
  char backup[kNameSize];
  // A name too long for its companion skips the backup; Companion has already recorded the error.
  if (!Companion(name, ".bak", backup)) return;
  FileReplacement out;
  if (out.Begin(backup, RecordFile::PERMISSION)) {
    cmyio from;
    from.open(name, cmyio::ReadOnly);  // a failure shows in the copy's first read
    Failure failed = Failure::Restore;
    // On success the .bak now matches the file just opened. Any failure falls through to the log
    // line.
    if (CopyInto(from, out, failed)) return;
  }
  const ErrorHandling::ErrorRecord* e = ErrorHandling::GetLastError();
  Log::Write("No se pudo hacer backup en %s (%s: %s)", backup, e->context, e->description);
}

template <typename T>
void RecoverDatabase(DataFile<T>& file, const char* name) {
  // Shared by nested calls: a failed reopen comes back here through OpenDatabase and finds the
  // same name already recorded.
  char* last = LastRecoveredFilename<T>();
  char filename[kNameSize];
  // Copied because `filename` is reused below for the companion names, while `name` must stay as
  // given.
  std::snprintf(filename, sizeof filename, "%s", name);
  // A match means this type's last restore of the same name ended without a good open. The file is
  // then made empty instead of being restored again.
  if (std::strcmp(filename, last) == 0) {
    // Restored once already, and the copy did not open either.
    Log::Write("Fracasa backup, a crear %s", name);
    CreateDatabase<T>(file, name);
    last[0] = '\0';
    return;
  }
  // Recorded before the restore, so the nested attempt made by the reopen can tell that one
  // restore has already happened.
  std::snprintf(last, kNameSize, "%s", filename);

  cmyio source;
  // The .bak is tried first. The .def copy is tried only when the .bak cannot be named or opened.
  bool named = Companion(name, ".bak", filename);
  Log::Write("A recuperar de %s", filename);
  if (!named || !source.open(filename, cmyio::ReadOnly)) {
    // Example: for "teclado.dat" this tries "teclado.def".
    named = Companion(name, ".def", filename);
    Log::Write("No se pudo abrir backup, a buscar defaults de f\xA0" "brica para %s", filename);
    if (!named || !source.open(filename, cmyio::ReadOnly)) {
      // With neither copy available, the damaged file is set aside and an empty one is created in
      // its place.
      if (KeepDamaged(name)) CreateDatabase<T>(file, name);
      last[0] = '\0';
      return;
    }
  }
  Log::Write("A copiar de %s", filename);
  // KeepDamaged and Copy return false only when Abort has returned; the recorded name is then left
  // as it is.
  if (!KeepDamaged(name) || !Copy(source, name)) return;
  source.close();
  Log::Write("A intentar abrir otra vez");
  // If this open fails, RecoverDatabase runs again, finds the recorded name and creates an empty
  // file. The nested call does not try the .def copy. If the open succeeds, the restored file also
  // becomes the new .bak.
  dbUtil::OpenDatabase<T>(file, false, name);
  last[0] = '\0';
}

template <typename T>
unsigned DatafileOp(dbUtil::Ops op, void* record) {
  using dbUtil::Ops;
  // Answered from the type alone, so OpenDatabase can check a name's key size without opening
  // anything.
  if (op == Ops::OP_KEY_SIZE) return GetKeySize<T>();
  // Codes past OP_CLEAR return 0 without opening the file.
  if (op > Ops::OP_CLEAR) return 0;
  // Every other operation opens the file first, OP_RECORD_SIZE and OP_COUNT included.
  DataFile<T>& file = dbUtil::GetDatabase<T>(true);
  // The caller must pass a record of this row's type; nothing checks that it does.
  T* r = static_cast<T*>(record);
  const bool has_record = r != nullptr;
  switch (op) {
    case Ops::OP_OPEN:
      dbUtil::OpenDatabase<T>(file, true, nullptr);
      return 1;
    case Ops::OP_UPDATE:
      return has_record && file.WriteRecord(*r) ? T::SIZE : 0;
    case Ops::OP_UPDATE_NO_SORT:
      return has_record && file.WriteRecordNoSort(*r) ? T::SIZE : 0;
    case Ops::OP_APPEND:
      return has_record && file.AppendRecord(*r) ? T::SIZE : 0;
    case Ops::OP_DELETE:
      return has_record && file.Delete(*r) ? 1 : 0;
    case Ops::OP_SORT:
      return file.SortRecords() ? 1 : 0;
    case Ops::OP_RECORD_SIZE:
      return T::SIZE;
    case Ops::OP_READ_RECORD:
      // Looks the record up by the key already in *r, then reads the stored record over it.
      return has_record && file.Seek(*r) && file.ReadRecord(*r) ? T::SIZE : 0;
    case Ops::OP_READ_FIRST:
      // Moves to the first row before reading, which starts a scan that OP_READ_NEXT continues.
      return has_record && file.Goto(0) && file.ReadRecord(*r) ? T::SIZE : 0;
    case Ops::OP_READ_NEXT:
      // Reads at the file's current position, wherever the last operation left it.
      return has_record && file.ReadRecord(*r) ? T::SIZE : 0;
    case Ops::OP_COUNT:
      return file.Rows();
    case Ops::OP_CLEAR:
      file.Clear();
      return 1;
    default:
      return 0;
  }
}

unsigned OpWithFilename(dbUtil::Ops op, const char* name, void* record) {
  const FileInfo* row = RowWithFilename(dbUtil::Basename(name));
  if (row == nullptr) {
    Abort("OpWithFilename: %s: Filecode not found", name);
    return 0;
  }
  return row->operation(op, record);
}

unsigned OpWithFilecode(dbUtil::Ops op, Codes code, void* record) {
  const FileInfo* row = RowWithFilecode(code);
  if (row == nullptr) {
    Abort("OpWithFilecode: %u: Filename not found", static_cast<unsigned>(code));
    return 0;
  }
  return row->operation(op, record);
}

}  // namespace

namespace dbUtil {

// Returns the open file for T, or makes and opens one when the map has none for T's code.
template <typename T>
DataFile<T>& GetDatabase(bool flag) {
  auto& dbs = Opened();
  const auto it = dbs.find(GetFilecode<T>());
  if (it != dbs.end()) {
    // The cast fails only when the slot holds another type's object. That object is then replaced
    // below.
    if (auto* file = dynamic_cast<DataFile<T>*>(it->second.get())) return *file;
  }
  // Owned by the map before it opens, so that a process that ends in the recovery releases it.
  auto owned = std::make_unique<DataFile<T>>();
  DataFile<T>& file = *owned;
  // Assignment replaces, and so destroys, any object already under this code.
  dbs[GetFilecode<T>()] = std::move(owned);
  OpenDatabase<T>(file, flag, nullptr);
  return file;
}

template <typename T>
void OpenDatabase(DataFile<T>& file, bool flag, const char* name) {
  // A null name opens the type's registered file.
  if (name == nullptr) name = GetFilename<T>();
  // A name of another type's file would be recovered and replaced in vain.
  if (GetKeySizeWithFilename(name) != T::KEY_SIZE || GetRegisteredRecordSize(name) != T::SIZE) {
    ErrorHandling::Return(ErrorHandling::ERR_OPEN, "%s: wrong record type", name);
    AbortCreation<T>(name);
    return;
  }
  // The backup is refreshed on every successful open.
  if (file.Open(name)) {
    BackupDatabase<T>(name);
    return;
  }
  Log::Write("Falla apertura de %s", name);
  RecoverDatabase<T>(file, name);
  Log::Write("Recuperaci\xA2n OK");
}

// Explicit instantiations, so the templates declared in the header link for these five types only.
#define FT_REGISTERED_TYPE(T)                                    \
  template DataFile<T>& GetDatabase<T>(bool);                    \
  template void OpenDatabase<T>(DataFile<T>&, bool, const char*);
FT_REGISTERED_TYPE(IVA)
FT_REGISTERED_TYPE(KeyPrg)
FT_REGISTERED_TYPE(UserLine)
FT_REGISTERED_TYPE(Preference)
FT_REGISTERED_TYPE(TicketTemporario::Item)
#undef FT_REGISTERED_TYPE

void CloseAllDatabases() { Opened().clear(); }

// The pointers do not own the files. They stay valid only until the map is cleared or the entry is
// replaced.
std::map<Codes, BaseDatafileObject*> GetOpenedDatafiles() {
  std::map<Codes, BaseDatafileObject*> copy;
  for (const auto& [code, file] : Opened()) copy[code] = file.get();
  return copy;
}

// Takes whichever separator, '/' or '\', comes last. Example: "a\b/c.dat" gives "c.dat", and a
// name with neither separator is returned whole.
const char* Basename(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* backslash = std::strrchr(path, '\\');
  const char* last = slash > backslash ? slash : backslash;
  return last != nullptr ? last + 1 : path;
}

// Expects a bare filename: the name goes unchanged to the lookup. Codes{0} is returned only when
// Abort returns.
Codes GetFilecodeFromFilename(const char* name) {
  const FileInfo* row = RowWithFilename(name);
  if (row == nullptr) {
    Abort("GetFilecode: %s: Filecode not found", name);
    return Codes{0};
  }
  return row->filecode();
}

const char* GetFilenameFromFilecode(Codes code) {
  const FileInfo* row = RowWithFilecode(code);
  if (row == nullptr) {
    Abort("GetFilename: %u: Filename not found", static_cast<unsigned>(code));
    return nullptr;
  }
  return row->filename();
}

unsigned GetMaxRecordsWithFilename(const char* name) {
  const FileInfo* row = RowWithFilename(Basename(name));
  if (row == nullptr) {
    Abort("%s: MaxRecords not found", name);
    return 0;
  }
  return row->maxRecords;
}

unsigned GetRegisteredRecordSize(const char* name) {
  const FileInfo* row = RowWithFilename(Basename(name));
  if (row == nullptr) {
    Abort("%s: RecordSize not found", name);
    return 0;
  }
  return row->recordSize;
}

// Never aborts, so AbortCreation can use it while it builds its own abort message.
const char* GetDescriptionFromFilecode(Codes code) {
  const FileInfo* row = RowWithFilecode(code);
  return row != nullptr ? row->description : "Unknown datafile";
}

const char* GetDescriptionWithFilename(const char* name) {
  const FileInfo* row = RowWithFilename(Basename(name));
  return row != nullptr ? row->description : "Unknown datafile";
}

// An exact, case-sensitive match of the whole description string.
Codes GetFilecodeFromDescription(const char* text) {
  for (const FileInfo& row : FileInfos) {
    if (std::strcmp(text, row.description) == 0) return row.filecode();
  }
  Abort("%s: Invalid description", text);
  return Codes{0};
}

// In table order; the ticket row is the only one left out.
std::list<Codes> GetTransmissibleFilecodes() {
  std::list<Codes> codes;
  for (const FileInfo& row : FileInfos) {
    if (row.transmissible) codes.push_back(row.filecode());
  }
  return codes;
}

// These wrappers return DatafileOp's result: the record size, or 1, on success and 0 on failure,
// with the file opened first if it is not open yet.
unsigned UpdateWithFilecode(Codes code, void* record) {
  return OpWithFilecode(OP_UPDATE, code, record);
}
unsigned UpdateNoSortWithFilecode(Codes code, void* record) {
  return OpWithFilecode(OP_UPDATE_NO_SORT, code, record);
}
unsigned AppendWithFilecode(Codes code, void* record) {
  return OpWithFilecode(OP_APPEND, code, record);
}
unsigned ReadRecordWithFilecode(Codes code, void* record) {
  return OpWithFilecode(OP_READ_RECORD, code, record);
}
unsigned ReadFirstWithFilecode(Codes code, void* record) {
  return OpWithFilecode(OP_READ_FIRST, code, record);
}
unsigned ReadNextWithFilecode(Codes code, void* record) {
  return OpWithFilecode(OP_READ_NEXT, code, record);
}
bool DeleteWithFilecode(Codes code, void* record) {
  return OpWithFilecode(OP_DELETE, code, record) != 0;
}
// Sort, clear and delete turn DatafileOp's 1 or 0 into a bool.
bool SortWithFilecode(Codes code) { return OpWithFilecode(OP_SORT, code, nullptr) != 0; }
bool ClearWithFilecode(Codes code) { return OpWithFilecode(OP_CLEAR, code, nullptr) != 0; }
// The only wrapper by code that does not open the file.
unsigned GetKeySizeWithFilecode(Codes code) { return OpWithFilecode(OP_KEY_SIZE, code, nullptr); }
// Opens the file before answering, unlike GetRegisteredRecordSize.
unsigned GetRecSizeWithFilecode(Codes code) {
  return OpWithFilecode(OP_RECORD_SIZE, code, nullptr);
}
unsigned GetRecordCountWithFilecode(Codes code) {
  return OpWithFilecode(OP_COUNT, code, nullptr);
}

unsigned GetKeySizeWithFilename(const char* name) {
  return OpWithFilename(OP_KEY_SIZE, name, nullptr);
}
unsigned GetRecSizeWithFilename(const char* name) {
  return OpWithFilename(OP_RECORD_SIZE, name, nullptr);
}

// Closes every file and forgets each type's last recovery, so the next failed open starts again
// from the .bak copy.
void ResetForTesting() {
  CloseAllDatabases();
  LastRecoveredFilename<IVA>()[0] = '\0';
  LastRecoveredFilename<KeyPrg>()[0] = '\0';
  LastRecoveredFilename<UserLine>()[0] = '\0';
  LastRecoveredFilename<Preference>()[0] = '\0';
  LastRecoveredFilename<TicketTemporario::Item>()[0] = '\0';
}

}  // namespace dbUtil
