/*
 * Turns typed field values into fixed-size little-endian record images and lays them out as a
 * complete record file. Each layout function returns a static table of record size and field
 * descriptors, and each image function returns a zeroed buffer of exactly that size. RecordFile
 * takes a layout, gathers images through Add, and applies optional header overrides through Magic,
 * Count and Country. Build then joins Header() with the records placed at the positions OffsetOf
 * computes. The setters can be called in any order before Build, and Build does not change the
 * object, so it can be called again.
 */
#include "testing/recordbuilder/record_builder.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace recordbuilder {

namespace {

// Record blocks are kBlock bytes; the header fills kHeader of the first one, and 13 + kSlots *
// kSlot = 13 + 28 * 16 = 461 = kHeader.
constexpr std::size_t kBlock = 512;
constexpr std::size_t kHeader = 461;
constexpr std::size_t kSlots = 28;
constexpr std::size_t kSlot = 16;

// Type codes of the descriptors.
constexpr unsigned char kInteger = 0, kText = 1, kReal = 2, kBoolean = 3, kBlob = 4;

// Copies the IEEE bits through memcpy and writes them low byte first; `at + 8` must lie within
// `out`.
void PutDouble(Bytes& out, std::size_t at, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<char>(bits >> (8 * i));
}

// `text` at `at`, at most `size` bytes, the rest of the field zero.
void PutText(Bytes& out, std::size_t at, const std::string& text, std::size_t size) {
  // Writes only text.size() bytes, so the rest of the field stays zero only because every image is
  // built zero-filled; an empty text writes nothing.
  if (text.size() > size) throw std::invalid_argument("text longer than its field");
  out.replace(at, text.size(), text);
}

}  // namespace

// No bounds check: `at + 1` must already lie inside `out`.
void PutLe16(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<char>(v);
  out[at + 1] = static_cast<char>(v >> 8);
}

// Same rule as PutLe16, with four bytes written low byte first.
void PutLe32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

const Layout& IvaLayout() {
  static const Layout l{9, {{"Codigo", kInteger, 1}, {"Valor", kReal, 8}}};
  return l;
}

const Layout& KeyboardLayout() {
  static const Layout l{13,
                        {{"Physical", kInteger, 1},
                         {"Restricted", kBoolean, 1},
                         {"Token", kInteger, 2},
                         {"SubToken", kInteger, 2},
                         {"PrgToken", kInteger, 2},
                         {"Alphanumeric", kText, 5}}};
  return l;
}

const Layout& UserLineLayout() {
  static const Layout l{51,
                        {{"Tipo", kInteger, 1},
                         {"Linea", kInteger, 1},
                         {"Texto", kText, 47},
                         {"Doble", kBoolean, 1},
                         {"Centrado", kBoolean, 1}}};
  return l;
}

const Layout& PreferenceLayout() {
  static const Layout l{83, {{"Seccion", kInteger, 1}, {"Variable", kInteger, 1}, {"Valor", kText, 81}}};
  return l;
}

const Layout& TicketLayout() {
  static const Layout l{112,
                        {{"Numero", kInteger, 4},
                         {"Tipo", kInteger, 1},
                         {"Monto", kReal, 8},
                         {"Anulado", kBoolean, 1},
                         {"Blob", kBlob, 88}}};
  return l;
}

// Code at byte 0 and the rate as a double at bytes 1..8, matching the 9-byte layout.
Bytes Iva(std::uint8_t code, double rate) {
  Bytes r(9, '\0');
  r[0] = static_cast<char>(code);
  PutDouble(r, 1, rate);
  return r;
}

// Each 16-bit value is cast to unsigned before it is stored, so -2 becomes the bytes FE FF.
Bytes Key(std::uint8_t physical, bool restricted, std::int16_t token, std::int16_t sub_token,
          std::int16_t prg_token, const std::string& text) {
  Bytes r(13, '\0');
  r[0] = static_cast<char>(physical);
  r[1] = restricted ? 1 : 0;
  PutLe16(r, 2, static_cast<std::uint16_t>(token));
  PutLe16(r, 4, static_cast<std::uint16_t>(sub_token));
  PutLe16(r, 6, static_cast<std::uint16_t>(prg_token));
  PutText(r, 8, text, 5);
  return r;
}

Bytes UserLine(std::int8_t kind, std::int8_t line, const std::string& text, bool doble,
               bool centrado) {
  // The text goes at 2..48, so the two flags land at 49 and 50.
  Bytes r(51, '\0');
  r[0] = static_cast<char>(kind);
  r[1] = static_cast<char>(line);
  PutText(r, 2, text, 47);
  r[49] = doble ? 1 : 0;
  r[50] = centrado ? 1 : 0;
  return r;
}

Bytes Preference(std::uint8_t section, std::uint8_t number, const std::string& value) {
  Bytes r(83, '\0');
  r[0] = static_cast<char>(section);
  r[1] = static_cast<char>(number);
  PutText(r, 2, value, 81);
  return r;
}

Bytes TicketItem(std::uint32_t number, std::int8_t kind, double amount, bool voided,
                 const std::string& blob) {
  // The number sits at 0..3 and the kind at 4; bytes 5..7 stay zero because the double starts at
  // 8, and the blob starts at 17.
  Bytes r(112, '\0');
  PutLe32(r, 0, number);
  r[4] = static_cast<char>(kind);
  PutDouble(r, 8, amount);
  r[16] = voided ? 1 : 0;
  PutText(r, 17, blob, 88);
  return r;
}

RecordFile::RecordFile(const Layout& layout) : layout_(layout) {}

RecordFile& RecordFile::Magic(std::uint32_t magic) {
  magic_ = magic;
  return *this;
}

RecordFile& RecordFile::Count(std::uint32_t count) {
  count_set_ = true;
  count_ = count;
  return *this;
}

RecordFile& RecordFile::Country(char country) {
  country_ = country;
  return *this;
}

RecordFile& RecordFile::Add(const Bytes& record) {
  // The size is checked here, so Build can copy each image as a whole record without checking
  // again.
  if (record.size() != layout_.size) throw std::invalid_argument("record of the wrong size");
  records_.push_back(record);
  return *this;
}

Bytes RecordFile::Header() const {
  Bytes h(kHeader, '\0');
  PutLe32(h, 0, magic_);
  // An explicit Count() wins even when it disagrees with the records added.
  PutLe32(h, 4, count_set_ ? count_ : static_cast<std::uint32_t>(records_.size()));
  PutLe16(h, 8, static_cast<std::uint16_t>(layout_.fields.size()));
  h[10] = country_;
  // Bytes 11 and 12 hold the version parts 1 and 3.
  h[11] = 1;
  h[12] = 3;
  // Only the first 28 fields get a slot, while byte 8 still counts all of them. Slot i starts at
  // 13 + 16 * i: up to 12 name bytes, then the type at +13 and the size at +14..15.
  for (std::size_t i = 0; i < layout_.fields.size() && i < kSlots; ++i) {
    const Field& f = layout_.fields[i];
    const std::size_t slot = 13 + i * kSlot;
    if (f.name.size() > 12) throw std::invalid_argument("field name over 12 characters");
    h.replace(slot, f.name.size(), f.name);
    h[slot + 13] = static_cast<char>(f.type);
    PutLe16(h, slot + 14, f.size);
  }
  return h;
}

std::size_t RecordFile::OffsetOf(std::size_t p) const {
  // Block 0 is the header, so record p goes into block 1 + p / per_block. With 83-byte
  // preferences, per_block is 6: p = 5 lies at 512 + 415 = 927 and p = 6 at 1024.
  const std::size_t per_block = kBlock / layout_.size;
  return kBlock * (1 + p / per_block) + (p % per_block) * layout_.size;
}

Bytes RecordFile::Build(std::size_t cut) const {
  Bytes file = Header();
  if (!records_.empty()) {
    // Resizing to the end of the last record zero-fills the gap after the 461 header bytes and the
    // tail of each block. With six 112-byte tickets, the last starts at 1136 and the file is 1248
    // bytes.
    file.resize(OffsetOf(records_.size() - 1) + layout_.size, '\0');
    for (std::size_t p = 0; p < records_.size(); ++p) file.replace(OffsetOf(p), layout_.size, records_[p]);
  }
  // A cut larger than the file throws instead of wrapping the size.
  if (cut > file.size()) throw std::invalid_argument("cut longer than the file");
  file.resize(file.size() - cut);
  return file;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty result rather than an error.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Throws if the stream failed to open or to write, so a missing folder stops the caller.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace recordbuilder
