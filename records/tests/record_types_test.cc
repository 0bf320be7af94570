// The five record types against byte images written out by hand from their field tables: each
// field at its offset, little-endian, signed where the type says so; texts ended within their
// field; keys ordered as their fields' signs say.
#include "records/record_types.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "records/datafile.h"
#include "records/tests/records_test_support.h"

namespace recordstest {
namespace {

// Bytes from hex pairs separated by blanks.
Bytes Hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  unsigned value = 0;
  while (in >> std::hex >> value) out.push_back(static_cast<char>(value));
  return out;
}

Bytes Zeros(std::size_t n) { return Bytes(n, '\0'); }

// Every field of a record, as text, so that two records compare whole.
std::string Fields(const IVA& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%u %a", static_cast<unsigned>(r.Codigo), r.Valor);
  return text;
}
std::string Fields(const KeyPrg& r) {
  return std::to_string(r.Physical) + " " + std::to_string(r.Restricted) + " " +
         std::to_string(r.Token) + " " + std::to_string(r.SubToken) + " " +
         std::to_string(r.PrgToken) + " [" + r.Alphanumeric + "]";
}
std::string Fields(const UserLine& r) {
  return std::to_string(r.Tipo) + " " + std::to_string(r.Linea) + " [" + r.Texto + "] " +
         std::to_string(r.Doble) + " " + std::to_string(r.Centrado);
}
std::string Fields(const Preference& r) {
  return std::to_string(r.Seccion) + " " + std::to_string(r.Variable) + " [" + r.Valor + "]";
}
std::string Fields(const TicketTemporario::Item& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%u %d %a %d ", r.Numero, r.Tipo, r.Monto, r.Anulado);
  return text + Bytes(reinterpret_cast<const char*>(r.Blob), sizeof r.Blob);
}

template <typename T>
Bytes Encoded(const T& record) {
  unsigned char image[T::SIZE];
  std::memset(image, 0xAA, sizeof image);  // every byte must be written
  record.Encode(image);
  return Bytes(reinterpret_cast<const char*>(image), T::SIZE);
}

template <typename T>
T Decoded(const Bytes& image) {
  T record;
  record.Decode(reinterpret_cast<const unsigned char*>(image.data()));
  return record;
}

// The image of `record` is `image`, and `read` (an image that may differ in bytes that carry
// nothing) decodes to `record`: by the type's own coding and through a record file of its name.
template <typename T>
void ExpectImage(const char* file_name, const T& record, const Bytes& image, const Bytes& read) {
  ASSERT_EQ(image.size(), T::SIZE);
  ASSERT_EQ(read.size(), T::SIZE);
  EXPECT_EQ(Encoded(record), image);
  EXPECT_EQ(Fields(Decoded<T>(read)), Fields(record));

  DataFile<T> written;
  ASSERT_TRUE(written.Create(file_name, nullptr, 0)) << LastContext();
  ASSERT_TRUE(written.WriteRecord(record)) << LastContext();
  EXPECT_EQ(ReadFile(file_name).substr(512), image);

  const recordbuilder::Layout layout{T::SIZE, {}};
  WriteFile(file_name, recordbuilder::RecordFile(layout).Add(read).Build());
  DataFile<T> opened;
  ASSERT_TRUE(opened.Open(file_name)) << LastContext();
  T back;
  ASSERT_TRUE(opened.ReadRecord(back)) << LastContext();
  EXPECT_EQ(Fields(back), Fields(record));
}

class RecordImageTest : public RecordsTest {};

TEST_F(RecordImageTest, Iva) {
  const IVA record(IVA::Tipo(0xC7), 3.141592653589793);  // 0x400921FB54442D18
  const Bytes image = Hex("C7  18 2D 44 54 FB 21 09 40");
  ExpectImage("iva.f", record, image, image);
}

TEST_F(RecordImageTest, KeyPrg) {
  KeyPrg record;
  record.Physical = 0x81;
  record.Restricted = true;
  record.Token = 0x0102;
  record.SubToken = -2;
  record.PrgToken = 0x7F30;
  std::snprintf(record.Alphanumeric, sizeof record.Alphanumeric, "ABCD");
  //                     Physical Restricted Token SubToken PrgToken Alphanumeric
  const Bytes image = Hex("81       01         02 01 FE FF    30 7F    41 42 43 44 00");
  // Any byte other than 0 is true.
  const Bytes read = Hex("81       02         02 01 FE FF    30 7F    41 42 43 44 00");
  ExpectImage("keyboard.f", record, image, read);
}

TEST_F(RecordImageTest, UserLine) {
  UserLine record;
  record.Tipo = -1;
  record.Linea = -128;
  std::snprintf(record.Texto, sizeof record.Texto, "Hola");
  record.Doble = false;
  record.Centrado = true;
  //                     Tipo Linea Texto (47 bytes)
  const Bytes image = Hex("FF   80    48 6F 6C 61") + Zeros(43) + Hex("00 01");  // Doble Centrado
  ExpectImage("usrlines.f", record, image, image);
}

TEST_F(RecordImageTest, Preference) {
  Preference record = Pref(0xC8, 0x03, "12.50");
  //                     Seccion Variable Valor (81 bytes)
  const Bytes image = Hex("C8      03       31 32 2E 35 30") + Zeros(76);
  ExpectImage("prefs.f", record, image, image);
}

TEST_F(RecordImageTest, TicketItem) {
  TicketTemporario::Item record;
  record.Numero = 0x81020304;
  record.Tipo = -3;
  record.Monto = -2.5;  // 0xC004000000000000
  record.Anulado = true;
  for (unsigned i = 0; i < sizeof record.Blob; ++i) record.Blob[i] = static_cast<unsigned char>(i + 1);
  Bytes blob;
  for (unsigned i = 0; i < 88; ++i) blob.push_back(static_cast<char>(i + 1));
  //                       Numero        Tipo reserved  Monto                    Anulado
  const Bytes fields = Hex("04 03 02 81   FD") + Zeros(3) + Hex("00 00 00 00 00 00 04 C0   01") + blob;
  const Bytes image = fields + Zeros(7);
  // The reserved stretches carry nothing.
  Bytes read = image;
  read.replace(5, 3, "\xEE\xEE\xEE");
  read.replace(105, 7, std::string(7, '\xEE'));
  ExpectImage("ticket.f", record, image, read);
}

// Keys compare by their fields' signs: the user lines' are signed, all others unsigned.
TEST(RecordKeyTest, OrderFollowsTheSignOfEachKeyField) {
  auto line = [](int tipo, int linea) {
    UserLine r;
    r.Tipo = static_cast<std::int8_t>(tipo);
    r.Linea = static_cast<std::int8_t>(linea);
    return r;
  };
  EXPECT_TRUE(line(-1, 0) < line(1, 0));
  EXPECT_FALSE(line(1, 0) < line(-1, 0));
  EXPECT_TRUE(line(-128, 5) < line(127, -5));
  EXPECT_TRUE(line(2, -1) < line(2, 1));
  EXPECT_TRUE(line(2, -128) < line(2, 0));

  KeyPrg low, high;
  low.Physical = 0x01;
  high.Physical = 0x81;
  EXPECT_TRUE(low < high);
  EXPECT_TRUE(IVA(IVA::Tipo(0x01), 0) < IVA(IVA::Tipo(0xC7), 0));
  EXPECT_TRUE(Pref(0x01, 0xC8) < Pref(0xC8, 0x01));
  EXPECT_TRUE(Pref(0x02, 0x01) < Pref(0x02, 0xC8));
  TicketTemporario::Item first, second;
  first.Numero = 1;
  second.Numero = 0x80000000;
  EXPECT_TRUE(first < second);
}

// A user line file stored out of order reads back with the negative kinds and lines first.
TEST_F(RecordImageTest, UserLinesSortBySignedKinds) {
  recordbuilder::RecordFile file(recordbuilder::UserLineLayout());
  const int keys[][2] = {{1, 0}, {-1, 3}, {0, 0}, {-1, -2}, {-128, 0}, {1, -1}};
  for (const auto& k : keys) {
    file.Add(recordbuilder::UserLine(static_cast<std::int8_t>(k[0]), static_cast<std::int8_t>(k[1]),
                                     "t", false, false));
  }
  WriteFile("usrlines.f", file.Build());
  DataFile<UserLine> db;
  ASSERT_TRUE(db.Open("usrlines.f")) << LastContext();
  std::vector<std::string> rows;
  UserLine r;
  while (db.ReadRecord(r)) rows.push_back(std::to_string(r.Tipo) + "." + std::to_string(r.Linea));
  EXPECT_EQ(rows, (std::vector<std::string>{"-128.0", "-1.-2", "-1.3", "0.0", "1.-1", "1.0"}));
  UserLine key;
  key.Tipo = -1;
  key.Linea = -2;
  EXPECT_TRUE(db.Seek(key));
  EXPECT_EQ(db.Row(), 1u);
}

// A text keeps at most its field's size less one byte, and a NUL ends it within the field.
struct TextCase {
  const char* name;
  unsigned length;  // of the text given
  unsigned kept;    // characters in the field
};

template <typename T>
void ExpectText(const char* file_name, T& record, char* text, unsigned field_offset,
                unsigned field_size, const TextCase& c) {
  SCOPED_TRACE(c.name);
  std::memset(text, 'x', c.length);
  text[c.length] = '\0';
  const Bytes field = Bytes(c.kept, 'x') + Zeros(field_size - c.kept);
  EXPECT_EQ(Encoded(record).substr(field_offset, field_size), field);
  DataFile<T> db;
  ASSERT_TRUE(db.Create(file_name, nullptr, 0)) << LastContext();
  ASSERT_TRUE(db.WriteRecord(record)) << LastContext();
  EXPECT_EQ(ReadFile(file_name).substr(512 + field_offset, field_size), field);
  DataFile<T> again;
  ASSERT_TRUE(again.Open(file_name)) << LastContext();
  T back;
  ASSERT_TRUE(again.ReadRecord(back));
  EXPECT_EQ(Fields(back), Fields(Decoded<T>(Encoded(record))));
}

TEST_F(RecordImageTest, TextsAreCutToTheirFieldLessOneAndEnded) {
  for (const TextCase& c : {TextCase{"full width", 4, 4}, TextCase{"one over", 5, 4},
                            TextCase{"empty", 0, 0}}) {
    KeyPrg key;
    key.Physical = 9;
    ExpectText("keyboard.f", key, key.Alphanumeric, 8, 5, c);
  }
  for (const TextCase& c : {TextCase{"full width", 46, 46}, TextCase{"one over", 47, 46}}) {
    UserLine line;
    line.Tipo = 2;
    line.Doble = true;
    ExpectText("usrlines.f", line, line.Texto, 2, 47, c);
  }
  for (const TextCase& c : {TextCase{"full width", 80, 80}, TextCase{"one over", 81, 80}}) {
    Preference pref = Pref(1, 2);
    ExpectText("prefs.f", pref, pref.Valor, 2, 81, c);
  }
}

// A field that another writer filled to its end still reads whole, with a NUL of its own.
TEST_F(RecordImageTest, AFullFieldFromAnotherWriterReadsWhole) {
  const KeyPrg key = Decoded<KeyPrg>(Hex("01 00 00 00 00 00 00 00 41 42 43 44 45"));
  EXPECT_STREQ(key.Alphanumeric, "ABCDE");
  const UserLine line = Decoded<UserLine>(Hex("01 01") + Bytes(47, 'y') + Hex("00 00"));
  EXPECT_EQ(std::string(line.Texto), std::string(47, 'y'));
  const Preference pref = Decoded<Preference>(Hex("01 01") + Bytes(81, 'z'));
  EXPECT_EQ(std::string(pref.Valor), std::string(81, 'z'));
}

}  // namespace
}  // namespace recordstest
