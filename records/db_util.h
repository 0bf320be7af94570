// The record file registry: the five record files of the library, their names, codes,
// descriptions and limits, and the one open object of each.
//
// Every file is found by its bare name in the working directory. The first GetDatabase<T> of a
// type opens its file and keeps the object until CloseAllDatabases. A file that opens is copied to
// its backup (".bak", the extension of the last path component replaced); one that does not open
// is recovered: the damaged file is kept under its ".bad" name, then the backup, else the defaults
// file (".def"), is copied over it and opened, else an empty file is created. Backups and restores
// are written to "<target>.tmp" beside the target and renamed over it once they are whole, so a
// crash leaves the old file or the new one. Every step goes into the operation log (base/log.h).
// A backup that cannot be written (no temporary in the folder, a full disk) is logged and
// skipped: the file stays open and the old backup as it was.
//
// Lookups by an unknown name, code or description end the process through ErrorHandling::Abort
// (exit status 1, nothing printed), except GetDescriptionFromFilecode. A restore that cannot be
// written and a file that cannot be created end it the same way.
//
// Record files, their backups and their temporaries are created readable by their owner only: the
// preference file holds the program password in clear text.
//
// Single-threaded: the map of open files and the names of the last recoveries are process-wide.
#pragma once

#include <list>
#include <map>

class BaseDatafileObject;
template <typename T>
class DataFile;

namespace Filecodes {

enum Codes : unsigned {
  CODE_IVA = 7,
  CODE_KEYBOARD = 14,
  CODE_PREFERENCES = 15,
  CODE_TICKET = 17,
  CODE_USER_LINES = 27,
};

}  // namespace Filecodes

namespace Filenames {

constexpr const char* IVAs = "iva.f";
constexpr const char* Keyboard = "keyboard.f";
constexpr const char* Preferences = "prefs.f";
constexpr const char* TicketTemporario = "ticket.f";
constexpr const char* UserLines = "usrlines.f";

}  // namespace Filenames

namespace dbUtil {

// Record operations by file code or file name.
enum Ops : unsigned {
  OP_OPEN = 0,            // opens the file object again; 1
  OP_UPDATE = 1,          // WriteRecord; the record size, else 0
  OP_UPDATE_NO_SORT = 2,  // WriteRecordNoSort; the record size, else 0
  OP_APPEND = 3,          // AppendRecord; the record size, else 0
  OP_DELETE = 4,          // Delete; 1, else 0
  OP_SORT = 5,            // SortRecords; 1, else 0
  OP_KEY_SIZE = 6,        // the key size; the file is not opened
  OP_RECORD_SIZE = 7,     // the record size (the file is opened)
  OP_READ_RECORD = 8,     // Seek, then ReadRecord into the record; the record size, else 0
  OP_READ_FIRST = 9,      // Goto(0), then ReadRecord; the record size, else 0
  OP_READ_NEXT = 10,      // ReadRecord; the record size, else 0
  OP_COUNT = 11,          // Rows()
  OP_CLEAR = 12,          // Clear; 1
};

// The open file of type T (IVA, KeyPrg, UserLine, Preference, TicketTemporario::Item), opened on
// first use with recovery and backup. The flag has no effect.
template <typename T>
DataFile<T>& GetDatabase(bool flag);

// Opens `file` under `name` (the type's file name when null) and backs it up, or recovers it.
// Returns with the file open, or ends the process. The flag has no effect.
template <typename T>
void OpenDatabase(DataFile<T>& file, bool flag, const char* name);

// Deletes every open file object (each file is closed); a later GetDatabase opens anew.
void CloseAllDatabases();
// The open files by code; the objects stay owned by the registry.
std::map<Filecodes::Codes, BaseDatafileObject*> GetOpenedDatafiles();

// Table lookups. Names compare without regard to letter case.
Filecodes::Codes GetFilecodeFromFilename(const char* name);  // the whole name
const char* GetFilenameFromFilecode(Filecodes::Codes code);
unsigned GetMaxRecordsWithFilename(const char* name);  // the last component of the path
const char* GetDescriptionFromFilecode(Filecodes::Codes code);  // "Unknown datafile" when unknown
Filecodes::Codes GetFilecodeFromDescription(const char* text);  // exact comparison
// The codes of the files marked transmissible, in table order: 14, 15, 27, 7.
std::list<Filecodes::Codes> GetTransmissibleFilecodes();

// Record operations by code; `record` points to a record of the file's type.
unsigned UpdateWithFilecode(Filecodes::Codes code, void* record);
unsigned UpdateNoSortWithFilecode(Filecodes::Codes code, void* record);
unsigned AppendWithFilecode(Filecodes::Codes code, void* record);
unsigned ReadRecordWithFilecode(Filecodes::Codes code, void* record);
unsigned ReadFirstWithFilecode(Filecodes::Codes code, void* record);
unsigned ReadNextWithFilecode(Filecodes::Codes code, void* record);
bool DeleteWithFilecode(Filecodes::Codes code, void* record);
bool SortWithFilecode(Filecodes::Codes code);
bool ClearWithFilecode(Filecodes::Codes code);
unsigned GetKeySizeWithFilecode(Filecodes::Codes code);  // opens nothing
unsigned GetRecSizeWithFilecode(Filecodes::Codes code);  // opens the file
unsigned GetRecordCountWithFilecode(Filecodes::Codes code);

// By the last component of the name.
unsigned GetKeySizeWithFilename(const char* name);  // opens nothing
unsigned GetRecSizeWithFilename(const char* name);  // opens the file

// For the record file template, by the last component of the path like GetMaxRecordsWithFilename:
// the registered record size, opening nothing (an unknown name ends the process), and the
// description, "Unknown datafile" for an unknown name.
unsigned GetRegisteredRecordSize(const char* name);
const char* GetDescriptionWithFilename(const char* name);

// The part of `path` after its last '/' or '\', or the whole path.
const char* Basename(const char* path);

// Closes every file and forgets the last recovered names, as at the start of a process, so that
// one process can run many cases. For tests and fuzz targets only.
void ResetForTesting();

}  // namespace dbUtil
