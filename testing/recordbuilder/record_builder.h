// Test fixture: composes record files the way the format lays them out, so that the record files
// can be tested against bytes they did not write themselves.
//
// A file is a header block of 512 bytes (magic 73 19 03 02, record count, field count, country,
// version 1.3, 28 descriptor slots of 16 bytes), then blocks of 512 bytes holding
// floor(512 / S) records of S bytes each; the reserved tail of a block is zero and the file ends
// right after its last record. A file without records is the 461 header bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recordbuilder {

using Bytes = std::string;

struct Field {
  std::string name;  // at most 12 characters
  unsigned char type;
  std::uint16_t size;
};

// The record size and descriptor list of each of the five record types.
struct Layout {
  unsigned size;
  std::vector<Field> fields;
};
const Layout& IvaLayout();
const Layout& KeyboardLayout();
const Layout& UserLineLayout();
const Layout& PreferenceLayout();
const Layout& TicketLayout();

// Record images.
Bytes Iva(std::uint8_t code, double rate);
Bytes Key(std::uint8_t physical, bool restricted, std::int16_t token, std::int16_t sub_token,
          std::int16_t prg_token, const std::string& text);
Bytes UserLine(std::int8_t kind, std::int8_t line, const std::string& text, bool doble,
               bool centrado);
// `value` is written as it stands and zero-padded to 81 bytes: a value of 81 characters has no NUL.
Bytes Preference(std::uint8_t section, std::uint8_t number, const std::string& value);
Bytes TicketItem(std::uint32_t number, std::int8_t kind, double amount, bool voided,
                 const std::string& blob);

void PutLe16(Bytes& out, std::size_t at, std::uint16_t v);
void PutLe32(Bytes& out, std::size_t at, std::uint32_t v);

class RecordFile {
 public:
  explicit RecordFile(const Layout& layout);

  // Header settings; by default the magic, a count equal to the records added, the layout's
  // fields, 'P', 1 and 3.
  RecordFile& Magic(std::uint32_t magic);
  RecordFile& Count(std::uint32_t count);
  RecordFile& Country(char country);
  RecordFile& Add(const Bytes& record);  // one image of the layout's size

  // The whole file. `cut` bytes are taken off its end.
  Bytes Build(std::size_t cut = 0) const;
  // The header's 461 bytes.
  Bytes Header() const;
  // Where physical record p lies.
  std::size_t OffsetOf(std::size_t p) const;

 private:
  const Layout& layout_;
  std::uint32_t magic_ = 0x02031973;
  bool count_set_ = false;
  std::uint32_t count_ = 0;
  char country_ = 'P';
  std::vector<Bytes> records_;
};

// Reads a whole file, or writes one (replacing it).
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace recordbuilder
