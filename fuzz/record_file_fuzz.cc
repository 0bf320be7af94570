// Arbitrary bytes as a record file: the first byte picks the record type, the rest is the file.
// A file that opens is read row by row, every key is sought, one record is inserted and one
// deleted, and the file is opened again. Throughout, the rows ascend by key, the index names
// distinct physical records below the count in use, and no record is lost.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/run_folder.h"
#include "records/datafile.h"
#include "records/record_types.h"

template <typename T>
struct DataFileProbe {
  // The index of an open file with no pending rows: a permutation of its physical records in
  // ascending key order.
  static void Check(const DataFile<T>& f) {
    if (f.indexedRows != f.usedRows || f.indexedRows > f.maxRecords) std::abort();
    std::vector<bool> seen(f.usedRows, false);
    T previous, key;
    for (std::uint32_t r = 0; r < f.indexedRows; ++r) {
      const std::uint32_t p = f.index[r];
      if (p >= f.usedRows || seen[p]) std::abort();
      seen[p] = true;
      if (!f.GetKey(p, key)) std::abort();
      if (r > 0 && !f.unsorted && key < previous) std::abort();
      previous = key;
    }
  }
  static std::uint32_t Max(const DataFile<T>& f) { return f.maxRecords; }
};

namespace {

template <typename T>
std::string Image(const T& record) {
  unsigned char image[T::SIZE];
  record.Encode(image);
  return std::string(reinterpret_cast<const char*>(image), T::SIZE);
}

using Images = std::multiset<std::string>;

// Every row read in order; the keys ascend and each is found again by Seek.
template <typename T>
Images ReadAll(DataFile<T>& f) {
  Images images;
  std::vector<T> rows;
  T record;
  for (unsigned r = 0; r < f.Rows(); ++r) {
    if (!f.Goto(r) || !f.ReadRecord(record)) std::abort();
    if (!rows.empty() && record < rows.back()) std::abort();
    rows.push_back(record);
    images.insert(Image(record));
  }
  for (const T& row : rows) {
    if (!f.Seek(row)) std::abort();
  }
  DataFileProbe<T>::Check(f);
  return images;
}

template <typename T>
void Run(const char* name, const uint8_t* data, size_t size) {
  const std::string path = fuzzing::RunFolder() + "/" + name;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);

  DataFile<T> f;
  if (!f.Open(path.c_str())) return;
  Images images = ReadAll(f);

  // A record built from the input's first bytes: an update of the record that Seek finds, or an
  // insertion.
  unsigned char bytes[T::SIZE] = {};
  std::memcpy(bytes, data, size < T::SIZE ? size : T::SIZE);
  T inserted;
  inserted.Decode(bytes);
  T replaced;
  const bool existed = f.Seek(inserted) && f.ReadRecord(replaced);
  if (f.WriteRecord(inserted)) {
    if (existed) images.erase(images.find(Image(replaced)));
    images.insert(Image(inserted));
  } else if (existed || f.Rows() < DataFileProbe<T>::Max(f)) {
    std::abort();  // only a new record in a full file is refused
  }
  if (ReadAll(f) != images) std::abort();

  // The first row's key deleted: exactly one record of that key goes.
  if (f.Rows() > 0) {
    T first;
    if (!f.Goto(0) || !f.ReadRecord(first) || !f.Delete(first)) std::abort();
    const Images left = ReadAll(f);
    if (left.size() + 1 != images.size()) std::abort();
    for (const std::string& image : left) {
      auto at = images.find(image);
      if (at == images.end()) std::abort();
      images.erase(at);
    }
    T gone;
    gone.Decode(reinterpret_cast<const unsigned char*>(images.begin()->data()));
    if (gone != first) std::abort();
    images = left;
  }
  f.Close();

  // Reopened, the file holds the same records, equal ones included: every change ran to its
  // end, so nothing is taken for a deletion stopped half way.
  DataFile<T> again;
  if (!again.Open(path.c_str())) std::abort();
  if (ReadAll(again) != images) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* file = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 5) {
    case 0:
      Run<IVA>("iva.f", file, length);
      break;
    case 1:
      Run<KeyPrg>("keyboard.f", file, length);
      break;
    case 2:
      Run<UserLine>("usrlines.f", file, length);
      break;
    case 3:
      Run<Preference>("prefs.f", file, length);
      break;
    default:
      Run<TicketTemporario::Item>("ticket.f", file, length);
      break;
  }
  return 0;
}
