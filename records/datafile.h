// Record files: a disk file of fixed-size records of one type, with a sorted index in memory.
//
// File layout (all integers little-endian). A header block of 512 bytes, then record blocks of
// 512 bytes, each holding P = floor(512 / S) records of S bytes (the type's SIZE) and a reserved
// tail that is never written. Physical record p lies at
//     OffsetOf(p) = 512 * (1 + p / P) + (p % P) * S
// and the file ends right after its last record. The number of records is taken from the file's
// length (a cut record at the end is no record); the header's count is informational.
//
// Header: magic 0x02031973 (bytes 73 19 03 02), record count (4), field count (2, at most 28),
// country 'P', version 1 and 3, then 28 field descriptors of 16 bytes (name of 12 characters and
// a NUL, type code, size of 2 bytes); unused slots are zero. A new file is the 461 header bytes.
//
// Records are never moved into key order on disk: they stay where they were first written, and
// only the index (row to physical number) is sorted by key. The key array keeps the first K bytes
// of every record, and comparisons decode them into a record of the type whose other bytes are
// zero. A Seek searches the key array and reads exactly one record to confirm the match.
//
// Crash safety without a sync per write: an update in place is one write of S bytes within one
// block; an insertion writes the record past the end and then the header's count; a deletion
// first writes the count it will leave, then writes the last record into the hole and cuts the
// file in one call. Open takes a file whose count is one less than the records its length holds,
// and whose last record repeats an earlier one byte for byte, for a deletion stopped half way and
// drops that last record; a file may otherwise hold equal records (appended twice, or a key
// written twice without sorting) and keeps them all. So a deletion stopped anywhere leaves the
// state before or after it. Clear is one truncation.
//
// Every failure is recorded through ErrorHandling and returns false. The limits of a file (its
// maximum record count and key size) come from the registry (records/db_util.h) by the last
// component of its path; an unregistered name ends the process.
//
// Each object owns a recursive mutex that makes its single operations atomic for callers that
// share it between threads; sequences of operations are not.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/error_handling.h"
#include "base/mutex.h"
#include "base/myio.h"
#include "records/byte_image.h"
#include "records/db_util.h"

// The polymorphic base of every record file; the registry keeps its open files as these.
class BaseDatafileObject {
 public:
  // Type codes of the field descriptors.
  enum FieldTypes : unsigned char {
    FIELD_INTEGER = 0,
    FIELD_TEXT = 1,
    FIELD_REAL = 2,
    FIELD_BOOLEAN = 3,
    FIELD_BLOB = 4,
  };

  virtual ~BaseDatafileObject() = default;
};

// The layout of a record file, and the parts of its handling that do not depend on the type.
namespace RecordFile {

constexpr std::uint32_t MAGIC = 0x02031973;
constexpr unsigned BLOCK_SIZE = 512;
constexpr unsigned HEADER_SIZE = 461;  // what a new file holds
constexpr unsigned COUNT_OFFSET = 4;
constexpr unsigned FIELD_COUNT_OFFSET = 8;
constexpr unsigned COUNTRY_OFFSET = 10;
constexpr unsigned VERSION_MAJOR_OFFSET = 11;
constexpr unsigned VERSION_MINOR_OFFSET = 12;
constexpr unsigned FIELDS_OFFSET = 13;
constexpr unsigned MAX_FIELDS = 28;
constexpr unsigned FIELD_SIZE = 16;
constexpr unsigned FIELD_NAME_SIZE = 13;
constexpr unsigned MAX_PATH = 511;  // characters of a file's path
// Created record files are readable by their owner only.
constexpr int PERMISSION = 0600;
// The only file that opens with another country's header, by this exact path.
constexpr const char* FOREIGN_FILE = "keyboard.f";

// A header with `fields` descriptors of 16 bytes each (already in their byte form) and zeros in
// the unused slots.
void BuildHeader(unsigned char header[HEADER_SIZE], const unsigned char* fields, unsigned count);
void PutField(unsigned char slot[FIELD_SIZE], const char* name, unsigned char type,
              std::uint16_t size);
// Checks a header read from `path`, recording why it is refused.
bool CheckHeader(const unsigned char header[HEADER_SIZE], const char* path);

// Opens an existing file read and write, or creates a missing one with PERMISSION; `emptied`
// empties an existing one.
bool OpenOrCreate(cmyio& file, const char* path, bool emptied);

constexpr std::uint32_t OffsetOf(std::uint32_t p, unsigned size) {
  const unsigned per_block = BLOCK_SIZE / size;
  return BLOCK_SIZE * (1 + p / per_block) + (p % per_block) * size;
}

// The number of whole records in a file of `length` bytes.
constexpr std::uint32_t RowsInLength(std::uint64_t length, unsigned size) {
  if (length < BLOCK_SIZE) return 0;
  const std::uint64_t body = length - BLOCK_SIZE;
  return static_cast<std::uint32_t>((body / BLOCK_SIZE) * (BLOCK_SIZE / size) +
                                    (body % BLOCK_SIZE) / size);
}

}  // namespace RecordFile

// What a record type offers the template (records/record_types.h).
template <typename T>
concept RecordType = requires(T t, const T c, unsigned char* out, const unsigned char* in) {
  { T::SIZE } -> std::convertible_to<unsigned>;
  { T::KEY_SIZE } -> std::convertible_to<unsigned>;
  c.Encode(out);
  t.Decode(in);
  { c < c } -> std::convertible_to<bool>;
};

// Two records are equal when neither key is less than the other.
template <RecordType T>
bool operator==(const T& a, const T& b) {
  return !(a < b) && !(b < a);
}
template <RecordType T>
bool operator!=(const T& a, const T& b) {
  return (a < b) || (b < a);
}

template <typename T>
class DataFile : public BaseDatafileObject {
  static_assert(RecordType<T>);

 public:
  // A field descriptor as the caller lists it; written into the header by Create.
  struct Field {
    char name[RecordFile::FIELD_NAME_SIZE];
    unsigned char type;
    std::uint16_t size;
  };

  static constexpr unsigned S = T::SIZE;
  static_assert(S > 0 && S <= RecordFile::BLOCK_SIZE);

  DataFile() = default;
  ~DataFile() override = default;  // closes the file; the header is not rewritten
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // A new empty file (only the header, with the first 28 of `fields`), replacing any file of that
  // name, left open. An open object is closed first.
  bool Create(const char* path, const Field* fields, unsigned n);
  // Opens an existing file and indexes it; a missing one is created empty and refused. An open
  // object is closed first. Refuses a file of another type's name ("%s: wrong record type") and
  // one with more records than its maximum, which it leaves as it is.
  bool Open(const char* path);
  // Closes the file; the index and the counters stay.
  bool Close() { return file.close(); }

  bool IsOpen() const { return file.is_open(); }
  const char* GetFilename() const { return name; }
  unsigned Rows() const { return indexedRows; }
  unsigned Row() const { return cursor; }

  // Moves the cursor to `row`; false, with nothing recorded, beyond the last row.
  bool Goto(unsigned row);
  // Reads the record at the cursor and moves the cursor on; the buffered record costs no file
  // access.
  bool ReadRecord(T& record);
  // Finds the record with the key of `key`; the cursor and the buffer stand on it. False, with
  // nothing recorded, when no record has that key.
  bool Seek(const T& key);
  // Updates the record with the same key in place, or inserts it and sorts the index.
  bool WriteRecord(const T& record);
  // Updates in place, or stores a new key as a pending row: not searchable, not readable, not
  // counted until SortRecords.
  bool WriteRecordNoSort(const T& record);
  // Stores the record as the new last row without a key search; a key below the last row's
  // marks the index for sorting before the next keyed operation.
  bool AppendRecord(const T& record);
  // Takes the pending rows into the index and sorts it.
  bool SortRecords();
  // Removes the record with that key; the last stored record moves into its place.
  bool Delete(const T& key);
  // Removes every record.
  void Clear();

  static constexpr std::uint32_t OffsetOf(std::uint32_t p) { return RecordFile::OffsetOf(p, S); }

 private:
  // A test's look at the index and the counters.
  template <typename U>
  friend struct DataFileProbe;

  enum class Found { Yes, No, Failed };

  // Holds the mutex for a scope.
  class Hold {
   public:
    explicit Hold(Mutex& m) : m_(m) { m_.Enter(); }
    ~Hold() { m_.Leave(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Mutex& m_;
  };

  bool Indexed() const { return keySize != 0; }
  void Release();
  bool Prepare(const char* path, std::uint32_t& max_records, std::uint32_t& key_size);
  void CreateIndex(std::uint32_t max_records, std::uint32_t key_size);
  bool BuildIndex(std::uint32_t header_count);
  bool DropRepeatedLast(std::uint32_t header_count);
  bool UpdateHeader();
  void WriteCount(std::uint32_t count);
  bool CutFreed();
  bool GetPhysicalRows(std::uint32_t& rows);
  bool ReadAtPhysicalIndex(std::uint32_t p, T& record);
  bool WriteAtPhysicalIndex(std::uint32_t p, const T& record);
  bool InsertAtRow(std::uint32_t row, const T& record);
  bool Full() const;
  void PutKey(std::uint32_t p, const T& record);
  bool GetKey(std::uint32_t p, T& key) const;
  Found Find(const T& key);
  bool SortIfUnsorted();
  bool Sort();
  bool QuickSort(int first, int last);
  void Swap(int i, int j) { std::swap(index[i], index[j]); }

  std::uint32_t indexedRows = 0;
  std::uint32_t usedRows = 0;
  std::uint32_t cursor = 0;
  T buffer{};
  std::int32_t bufferedRow = -1;
  char name[RecordFile::MAX_PATH + 1] = {};
  cmyio file;
  std::unique_ptr<std::uint16_t[]> index;
  std::uint32_t maxRecords = 0;
  std::uint32_t keySize = 0;
  std::unique_ptr<unsigned char[]> keys;
  Mutex mutex;
  // An appended key fell below the last row's: the index must be sorted before it is searched.
  bool unsorted = false;
};

// ---------------------------------------------------------------------------------------------

template <typename T>
void DataFile<T>::Release() {
  if (file.is_open()) file.close();
  index.reset();
  keys.reset();
  indexedRows = usedRows = cursor = 0;
  maxRecords = keySize = 0;
  bufferedRow = -1;
  unsorted = false;
}

// Closes the object, then checks the path and takes the registry's limits for it, before
// anything touches the file.
template <typename T>
bool DataFile<T>::Prepare(const char* path, std::uint32_t& max_records, std::uint32_t& key_size) {
  Release();
  if (std::strlen(path) > RecordFile::MAX_PATH) {
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "Filename too long");
  }
  max_records = dbUtil::GetMaxRecordsWithFilename(path);
  key_size = dbUtil::GetKeySizeWithFilename(path);
  if (key_size != T::KEY_SIZE || dbUtil::GetRegisteredRecordSize(path) != S) {
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "%s: wrong record type", path);
  }
  return true;
}

// The limits take effect only here, once the file is open: an object whose Open or Create failed
// holds no index and no room for records.
template <typename T>
void DataFile<T>::CreateIndex(std::uint32_t max_records, std::uint32_t key_size) {
  maxRecords = max_records;
  keySize = key_size;
  if (!Indexed()) return;
  index = std::make_unique<std::uint16_t[]>(maxRecords);
  keys = std::make_unique<unsigned char[]>(static_cast<std::size_t>(maxRecords) * keySize);
}

template <typename T>
bool DataFile<T>::Create(const char* path, const Field* fields, unsigned n) {
  using ErrorHandling::ERR_OPEN;
  std::uint32_t max_records = 0, key_size = 0;
  if (!Prepare(path, max_records, key_size)) return false;
  if (!RecordFile::OpenOrCreate(file, path, true)) {
    return ErrorHandling::ReturnAddingContext(ERR_OPEN, "Can't create %s", path);
  }
  const unsigned count = n < RecordFile::MAX_FIELDS ? n : RecordFile::MAX_FIELDS;
  unsigned char slots[RecordFile::MAX_FIELDS * RecordFile::FIELD_SIZE] = {};
  for (unsigned i = 0; i < count; ++i) {
    RecordFile::PutField(slots + i * RecordFile::FIELD_SIZE, fields[i].name, fields[i].type,
                         fields[i].size);
  }
  unsigned char header[RecordFile::HEADER_SIZE];
  RecordFile::BuildHeader(header, slots, count);
  unsigned written = RecordFile::HEADER_SIZE;
  const bool ok = file.write(header, written);
  if (!ok || written < RecordFile::HEADER_SIZE) {
    file.close();
    if (!ok) return ErrorHandling::ReturnAddingContext(ERR_OPEN, "Can't create header for %s", path);
    return ErrorHandling::Return(ERR_OPEN, "Can't create header for %s", path);
  }
  std::snprintf(name, sizeof name, "%s", path);
  CreateIndex(max_records, key_size);
  return true;
}

template <typename T>
bool DataFile<T>::Open(const char* path) {
  using ErrorHandling::ERR_OPEN;
  std::uint32_t max_records = 0, key_size = 0;
  if (!Prepare(path, max_records, key_size)) return false;
  if (!RecordFile::OpenOrCreate(file, path, false)) {
    return ErrorHandling::ReturnAddingContext(ERR_OPEN, "Can't open %s", path);
  }
  unsigned char header[RecordFile::HEADER_SIZE];
  unsigned got = RecordFile::HEADER_SIZE;
  if (!file.read(header, got)) {
    file.close();
    return ErrorHandling::ReturnAddingContext(ERR_OPEN, "Can't read header for %s", path);
  }
  if (got < RecordFile::HEADER_SIZE) {
    file.close();
    return ErrorHandling::Return(ERR_OPEN, "Invalid read header for %s", path);
  }
  if (!RecordFile::CheckHeader(header, path)) {
    file.close();
    return false;
  }
  std::uint32_t rows = 0;
  if (!GetPhysicalRows(rows)) {
    file.close();
    return ErrorHandling::ReturnAddingContext(ERR_OPEN, "Can't open %s", path);
  }
  // The index holds maxRecords rows: a longer file is refused as it stands.
  if (rows > max_records) {
    file.close();
    return ErrorHandling::Return(ERR_OPEN, "%s: too many records (%u, at most %u)", path, rows,
                                 max_records);
  }
  indexedRows = usedRows = rows;
  std::snprintf(name, sizeof name, "%s", path);
  CreateIndex(max_records, key_size);
  return BuildIndex(records::GetU32(header + RecordFile::COUNT_OFFSET));
}

template <typename T>
bool DataFile<T>::BuildIndex(std::uint32_t header_count) {
  if (!Indexed()) return UpdateHeader();
  T record;
  for (std::uint32_t p = 0; p < indexedRows; ++p) {
    if (!ReadAtPhysicalIndex(p, record)) {
      file.close();
      return false;
    }
    PutKey(p, record);
    index[p] = static_cast<std::uint16_t>(p);
  }
  if (!DropRepeatedLast(header_count) || !Sort()) {
    file.close();
    return false;
  }
  UpdateHeader();
  return true;
}

// A deletion that stopped between moving the last record and cutting the file leaves that
// record twice, under a count that already says one record less; the second copy carries nothing
// the first does not and is dropped. Equal records under a count that the length agrees with
// were stored so and stay.
template <typename T>
bool DataFile<T>::DropRepeatedLast(std::uint32_t header_count) {
  if (indexedRows < 2 || header_count != indexedRows - 1) return true;
  const std::uint32_t last = indexedRows - 1;
  T last_record, key, other;
  if (!ReadAtPhysicalIndex(last, last_record) || !GetKey(last, key)) return false;
  unsigned char last_image[S], other_image[S];
  last_record.Encode(last_image);
  for (std::uint32_t p = 0; p < last; ++p) {
    T candidate;
    if (!GetKey(p, candidate) || candidate != key) continue;
    if (!ReadAtPhysicalIndex(p, other)) return false;
    other.Encode(other_image);
    if (std::memcmp(last_image, other_image, S) == 0) {
      indexedRows = usedRows = last;
      return true;
    }
  }
  return true;
}

// Writes the count, then cuts off records that deletions and clearing freed. Only the cut is
// examined: the count is informational.
template <typename T>
bool DataFile<T>::UpdateHeader() {
  Hold hold(mutex);
  WriteCount(indexedRows);
  return CutFreed();
}

template <typename T>
void DataFile<T>::WriteCount(std::uint32_t count) {
  unsigned char bytes[4];
  records::PutU32(bytes, count);
  unsigned written = sizeof bytes;
  file.write_at(std::uint64_t{RecordFile::COUNT_OFFSET}, bytes, written);
}

template <typename T>
bool DataFile<T>::CutFreed() {
  Hold hold(mutex);
  std::uint32_t rows = 0;
  if (indexedRows == usedRows && GetPhysicalRows(rows) && indexedRows < rows) {
    return file.truncate(static_cast<std::int32_t>(OffsetOf(indexedRows)));
  }
  return true;
}

template <typename T>
bool DataFile<T>::GetPhysicalRows(std::uint32_t& rows) {
  std::int32_t end = 0;
  if (!file.lseek(end, cmyio::FromEnd)) return false;
  rows = RecordFile::RowsInLength(static_cast<std::uint64_t>(end), S);
  return true;
}

template <typename T>
bool DataFile<T>::ReadAtPhysicalIndex(std::uint32_t p, T& record) {
  using ErrorHandling::ERR_READ;
  unsigned char image[S];
  unsigned got = S;
  if (!file.read_at(std::uint64_t{OffsetOf(p)}, image, got)) {
    return ErrorHandling::ReturnAddingContext(ERR_READ, "ReadAt %s", name);
  }
  if (got < S) {
    return ErrorHandling::Return(ErrorHandling::ERR_OPEN, "%s: ReadAt: unexpected EOF", name);
  }
  record.Decode(image);
  return true;
}

template <typename T>
bool DataFile<T>::WriteAtPhysicalIndex(std::uint32_t p, const T& record) {
  using ErrorHandling::ERR_WRITE;
  unsigned char image[S];
  record.Encode(image);
  unsigned written = S;
  if (!file.write_at(std::uint64_t{OffsetOf(p)}, image, written)) {
    return ErrorHandling::ReturnAddingContext(ERR_WRITE, "WriteAt %s", name);
  }
  if (written < S) return ErrorHandling::Return(ERR_WRITE, "%s: write error", name);
  return true;
}

template <typename T>
bool DataFile<T>::Full() const {
  return ErrorHandling::Return(ErrorHandling::ERR_WRITE, "%s: Base de datos llena (%u registros)",
                               dbUtil::GetDescriptionWithFilename(name), maxRecords);
}

template <typename T>
bool DataFile<T>::InsertAtRow(std::uint32_t row, const T& record) {
  if (row >= maxRecords) return Full();
  Hold hold(mutex);
  const std::uint32_t p = Indexed() ? index[row] : row;
  if (!WriteAtPhysicalIndex(p, record)) return false;
  PutKey(p, record);
  return true;
}

template <typename T>
void DataFile<T>::PutKey(std::uint32_t p, const T& record) {
  if (!keys) return;
  Hold hold(mutex);
  unsigned char image[S];
  record.Encode(image);
  std::memcpy(keys.get() + static_cast<std::size_t>(p) * keySize, image, keySize);
}

// The record's key as a record of the type: its key bytes, the rest zero.
template <typename T>
bool DataFile<T>::GetKey(std::uint32_t p, T& key) const {
  if (p >= indexedRows || !keys) return false;
  unsigned char image[S] = {};
  std::memcpy(image, keys.get() + static_cast<std::size_t>(p) * keySize, keySize);
  key.Decode(image);
  return true;
}

template <typename T>
bool DataFile<T>::Goto(unsigned row) {
  if (row >= indexedRows) return false;
  Hold hold(mutex);
  cursor = row;
  return true;
}

template <typename T>
bool DataFile<T>::ReadRecord(T& record) {
  using ErrorHandling::ERR_READ;
  Hold hold(mutex);
  if (bufferedRow >= 0 && cursor == static_cast<std::uint32_t>(bufferedRow)) {
    record = buffer;
    ++cursor;
    return true;
  }
  if (cursor >= indexedRows) {
    return ErrorHandling::Return(ERR_READ, "%s: attempt to read beyond EOF", name);
  }
  const std::uint32_t p = Indexed() ? index[cursor] : cursor;
  unsigned char image[S];
  unsigned got = S;
  if (!file.read_at(std::uint64_t{OffsetOf(p)}, image, got)) {
    return ErrorHandling::ReturnAddingContext(ERR_READ, "Read %s", name);
  }
  if (got < S) return ErrorHandling::Return(ERR_READ, "%s: ReadRecord: unexpected EOF", name);
  buffer.Decode(image);
  bufferedRow = static_cast<std::int32_t>(cursor);
  ++cursor;
  record = buffer;
  return true;
}

template <typename T>
bool DataFile<T>::Seek(const T& key) {
  return Find(key) == Found::Yes;
}

// The key array decides where to look; the record read from the file decides whether it
// matches. Among equal keys the last row in index order is found.
template <typename T>
typename DataFile<T>::Found DataFile<T>::Find(const T& key) {
  if (!Indexed()) {
    ErrorHandling::Return(ErrorHandling::ERR_SEEK, "Base de datos no indexada");
    return Found::Failed;
  }
  if (!SortIfUnsorted()) return Found::Failed;
  if (bufferedRow != -1 && buffer == key) {
    Hold hold(mutex);
    cursor = static_cast<std::uint32_t>(bufferedRow);
    return Found::Yes;
  }
  int lo = -1;
  int hi = static_cast<int>(indexedRows);
  T probe;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (!GetKey(index[mid], probe)) break;
    if (key < probe) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  if (lo == -1) return Found::No;
  Hold hold(mutex);
  T record;
  if (!ReadAtPhysicalIndex(index[lo], record)) return Found::Failed;
  if (record != key) return Found::No;
  buffer = record;
  cursor = static_cast<std::uint32_t>(lo);
  bufferedRow = lo;
  return Found::Yes;
}

template <typename T>
bool DataFile<T>::WriteRecord(const T& record) {
  Hold hold(mutex);
  if (Indexed()) {
    if (!SortRecords()) return false;
    const Found found = Find(record);
    if (found == Found::Failed) return false;
    if (found == Found::No) {
      // A new record goes to the next free physical position, the index's next row.
      if (indexedRows >= maxRecords) return Full();
      cursor = indexedRows;
      index[indexedRows] = static_cast<std::uint16_t>(indexedRows);
      if (!InsertAtRow(cursor, record)) return false;
      ++usedRows;
      return SortRecords();
    }
  } else if (cursor > 0) {
    --cursor;  // the record last read is rewritten
  }
  if (!InsertAtRow(cursor, record)) return false;
  bufferedRow = static_cast<std::int32_t>(cursor);
  ++cursor;
  buffer = record;
  return true;
}

template <typename T>
bool DataFile<T>::WriteRecordNoSort(const T& record) {
  if (!Indexed()) return ErrorHandling::Return(ErrorHandling::ERR_WRITE, "Base de datos no indexada");
  const Found found = Find(record);
  if (found == Found::Failed) return false;
  Hold hold(mutex);
  if (found == Found::Yes) {
    if (!InsertAtRow(cursor, record)) return false;
    bufferedRow = static_cast<std::int32_t>(cursor);
    ++cursor;
    buffer = record;
    return true;
  }
  if (usedRows >= maxRecords) return Full();
  index[usedRows] = static_cast<std::uint16_t>(usedRows);
  if (!InsertAtRow(usedRows, record)) return false;
  ++usedRows;
  return true;
}

template <typename T>
bool DataFile<T>::AppendRecord(const T& record) {
  Hold hold(mutex);
  if (!SortRecords()) return false;
  if (indexedRows >= maxRecords) return Full();
  cursor = indexedRows;
  bool below_last = false;
  if (Indexed()) {
    T last;
    below_last = indexedRows > 0 && GetKey(index[indexedRows - 1], last) && record < last;
    index[indexedRows] = static_cast<std::uint16_t>(indexedRows);
  }
  if (!InsertAtRow(cursor, record)) return false;
  unsorted = unsorted || below_last;
  ++usedRows;
  indexedRows = usedRows;
  bufferedRow = static_cast<std::int32_t>(cursor);
  buffer = record;
  UpdateHeader();
  return true;
}

template <typename T>
bool DataFile<T>::SortRecords() {
  if (!Indexed() || (indexedRows == usedRows && !unsorted)) return true;
  Hold hold(mutex);
  const std::uint32_t old = indexedRows;
  indexedRows = usedRows;
  if (!Sort()) {
    indexedRows = old;
    return false;
  }
  unsorted = false;
  bufferedRow = -1;
  UpdateHeader();
  return true;
}

// Sorts the indexed rows only: pending rows stay pending.
template <typename T>
bool DataFile<T>::SortIfUnsorted() {
  if (!unsorted) return true;
  Hold hold(mutex);
  if (!Sort()) return false;
  unsorted = false;
  bufferedRow = -1;
  return true;
}

template <typename T>
bool DataFile<T>::Sort() {
  if (!Indexed()) return true;
  Hold hold(mutex);
  if (indexedRows > 0 && !QuickSort(0, static_cast<int>(indexedRows) - 1)) {
    return ErrorHandling::ReturnAddingContext(ErrorHandling::ERR_READ, "%s: error qsort", name);
  }
  return true;
}

// The exchange sort with the middle row as pivot. Only index entries move, so the pivot's key
// stays valid while entries are exchanged.
template <typename T>
bool DataFile<T>::QuickSort(int first, int last) {
  if (first >= last) return true;
  Swap(first, (first + last) / 2);
  T pivot, other;
  if (!GetKey(index[first], pivot)) return false;
  int m = first;
  for (int i = first + 1; i <= last; ++i) {
    if (!GetKey(index[i], other)) return false;
    if (other < pivot) Swap(++m, i);
  }
  Swap(first, m);
  QuickSort(first, m - 1);
  QuickSort(m + 1, last);
  return true;
}

template <typename T>
bool DataFile<T>::Delete(const T& key) {
  using ErrorHandling::ReturnAddingContext;
  if (!SortRecords()) return false;
  if (Find(key) != Found::Yes) return false;
  Hold hold(mutex);
  const std::uint32_t d = static_cast<std::uint32_t>(bufferedRow);
  const std::uint32_t hole = index[d];
  const std::uint32_t last = indexedRows - 1;
  // The count comes first: it tells Open that a repeated last record is a deletion's.
  WriteCount(last);
  if (hole != last) {
    T moved;
    if (!ReadAtPhysicalIndex(last, moved)) {
      WriteCount(indexedRows);
      return ReturnAddingContext(ErrorHandling::ERR_READ, "%s: error del/ReadAtPhysicalIndex", name);
    }
    if (!WriteAtPhysicalIndex(hole, moved)) {
      WriteCount(indexedRows);
      return ReturnAddingContext(ErrorHandling::ERR_WRITE, "%s: error del/WriteAtPhysicalIndex",
                                 name);
    }
    PutKey(hole, moved);
    // The row that named the last position now names the hole, whatever keys it shares.
    for (std::uint32_t r = 0; r < indexedRows; ++r) {
      if (index[r] == last) {
        index[r] = static_cast<std::uint16_t>(hole);
        break;
      }
    }
  }
  for (std::uint32_t r = d; r + 1 < indexedRows; ++r) index[r] = index[r + 1];
  --indexedRows;
  --usedRows;
  bufferedRow = -1;
  return CutFreed();
}

template <typename T>
void DataFile<T>::Clear() {
  Hold hold(mutex);
  usedRows = indexedRows = 0;
  unsorted = false;
  UpdateHeader();
  bufferedRow = -1;
}
