/*
 * Exercises CintaAuditoria on tape files written into a scratch directory. It covers the fixed
 * header a new or emptied tape gets, the rebuilding of a damaged header from the Z markers found
 * after it, and the string table side file. It also covers the record readers, packed text, the
 * tag table, and refusing files reached through a symbolic link. Tapes come from the tape builder
 * or are patched byte by byte with Place, then opened and set up with Go. The tests read the file
 * back with ReadAll and Le32 and the operation log with LogTexts, and the fixture resets the log
 * around each test.
 */
#include "host/tape/cinta_auditoria.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "testing/support/scratch_dir.h"
#include "testing/tapebuilder/tape_builder.h"

namespace {

namespace tb = tapebuilder;
using Bytes = std::vector<unsigned char>;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian read. The top byte is widened to uint32_t first, because shifting the promoted int
// left by 24 would overflow for bytes of 0x80 and up.
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// The texts of the operation log's lines, without their time stamps.
std::vector<std::string> LogTexts() {
  // Lines end in CRLF, and a last line without one is left out. Each kept text is what follows the
  // first ": ", or the whole line when there is none.
  Bytes raw = ReadAll("log1.log");
  std::string all(raw.begin(), raw.end());
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find("\r\n", at);
    if (end == std::string::npos) break;
    std::string line = all.substr(at, end - at);
    size_t stamp = line.find(": ");
    texts.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
    at = end + 2;
  }
  return texts;
}

// A tape object that exposes its reading position for the tests.
class Tape : public CintaAuditoria {
 public:
  // Only ReadBytes is lifted to public; the other readers the tests call are already reachable
  // through the base class.
  explicit Tape(const char* path, bool create = false) : CintaAuditoria(path, create) {}
  using CintaAuditoria::ReadBytes;
};

class CintaAuditoriaTest : public ::testing::Test {
 protected:
  // The log holds state between tests, so it is reset on both sides.
  void SetUp() override { Log::ResetForTesting(); }
  void TearDown() override { Log::ResetForTesting(); }
  testsupport::ScratchDir dir_;
};

TEST_F(CintaAuditoriaTest, EmptyFileGetsAFreshHeader) {
  {
    Tape tape("t.aud");
    // All three flags are false: no MAC and no erase, as the first log line reads.
    tape.Go(false, false, false);
    EXPECT_TRUE(tape.isOpen());
    // Here the checkpoint lies 14 bytes past the current Z offset, which on an empty tape is the
    // header's end.
    EXPECT_EQ(tape.checkpoint(), 15495u);
    EXPECT_EQ(tape.currentZOffset(), 15481u);
  }
  Bytes file = ReadAll("t.aud");
  // A fresh header is 15481 bytes: the magic at 0, zeros from 265 to 15473 for 1901 eight-byte
  // index entries, the current Z offset at 15473, and the magic again at 15477.
  ASSERT_EQ(file.size(), 15481u);
  EXPECT_EQ(Le32(file, 0), 0x54445541u);
  EXPECT_EQ(Le32(file, 4), 0u);
  EXPECT_EQ(file[8], 0);
  for (size_t at = 265; at < 15473; ++at) ASSERT_EQ(file[at], 0) << at;
  EXPECT_EQ(Le32(file, 15473), 15481u);
  EXPECT_EQ(Le32(file, 15477), 0x54445541u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "AUDT");
  // The side file is created at its full 16384 bytes.
  EXPECT_EQ(ReadAll("strings.aud").size(), 16384u);
  std::vector<std::string> expected = {
      "Se inicializa auditor\xA1"
      "a, sin MAC - Erase false",
      "Cinta virgen. Puesta a cero de encabezado de auditor\xA1"
      "a",
      "ResetStringTable",
      "Cinta de auditor\xA1"
      "a borrada"};
  EXPECT_EQ(LogTexts(), expected);
}

// Every reset leaves the side file holding the cleared table and logs its line, whether the
// file held a cleared table already or a table saved since the reset before.
TEST_F(CintaAuditoriaTest, EachResetLeavesTheSideFileCleared) {
  Tape tape("t.aud");
  tape.Go(false, false, false);
  const Bytes cleared(16384, 0);
  // StringTable is static and shared by every tape object, so this write is what SaveStringTable
  // stores.
  CintaAuditoria::StringTable[100] = 0x41;
  tape.SaveStringTable();
  EXPECT_EQ(ReadAll("strings.aud")[100], 0x41);
  // The reset clears the table in memory and rewrites the side file with zeros.
  tape.ResetStringTable();
  EXPECT_EQ(CintaAuditoria::StringTable[100], 0);
  EXPECT_EQ(ReadAll("strings.aud"), cleared);
  tape.ResetStringTable();
  EXPECT_EQ(ReadAll("strings.aud"), cleared);
  std::vector<std::string> texts = LogTexts();
  // Four opening lines, then one per reset.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[4], "ResetStringTable");
  EXPECT_EQ(texts[5], "ResetStringTable");
}

TEST_F(CintaAuditoriaTest, OpeningLogLineNamesTheFlags) {
  Tape tape("t.aud");
  // The first flag switches the MAC wording and the third sets Erase to true, as the expected line
  // shows.
  tape.Go(true, false, true);
  ASSERT_FALSE(LogTexts().empty());
  EXPECT_EQ(LogTexts()[0],
            "Se inicializa auditor\xA1"
            "a, con MAC - Erase true");
}

// A tape whose header is damaged, with markers placed at chosen offsets.
Bytes DamagedTape(uint32_t size) {
  // A builder tape with no Zs, its last end-magic byte flipped so the header no longer checks,
  // then padded with 0x55 up to size to hold the markers placed later.
  Bytes file = tb::TapeFile({}, 9);
  file[15480] ^= 0xFF;  // the end magic
  file.resize(size, 0x55);
  return file;
}

void Place(Bytes& file, uint32_t at, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), file.begin() + at);
}

TEST_F(CintaAuditoriaTest, DamagedEndMagicIsRebuiltFromTheMarkers) {
  // Four candidate markers. Z 3, with byte 10 flipped, is passed over without a log line. Z 4's
  // date 32/13 is logged and ignored. Z 6 with date 0 and Z 7 are taken.
  Bytes file = DamagedTape(20100);
  Bytes badCheck = tb::ZetaMarker(3, 0x05012008);
  badCheck[10] ^= 1;
  Place(file, 16000, badCheck);
  Place(file, 17000, tb::ZetaMarker(4, 0x32132008));  // 32/13/2008
  Place(file, 18000, tb::ZetaMarker(6, 0));
  Place(file, 20000, tb::ZetaMarker(7, 0x05012008));
  tb::WriteFile("t.aud", file);
  {
    Tape tape("t.aud");
    tape.Go(false, false, false);
    const CintaAuditoria::Header& h = tape.header();
    // Each Z's entry sits at index z - 1; Z 3 and Z 4 get none, and the current Z is the last
    // marker taken.
    EXPECT_EQ(h.index[6].offset, 20000u);
    EXPECT_EQ(h.index[6].date, 0x05012008u);
    EXPECT_EQ(h.index[5].offset, 18000u);
    EXPECT_EQ(h.index[5].date, 0u);
    EXPECT_EQ(h.index[2].offset, 0u);
    EXPECT_EQ(h.index[3].offset, 0u);
    EXPECT_EQ(h.currentZ, 20000u);
    EXPECT_EQ(h.sequence, 0u);
  }
  Bytes after = ReadAll("t.aud");
  // The file is cut 14 bytes past the last marker taken, which drops the rest of the 0x55 tail.
  EXPECT_EQ(after.size(), 20014u);
  EXPECT_EQ(Le32(after, 15477), 0x54445541u);
  // The rebuilt index is written back: Z 7's entry at 265 + 8 * 6 holds its offset.
  EXPECT_EQ(Le32(after, 265 + 8 * 6), 20000u);
  std::vector<std::string> log = LogTexts();
  std::vector<std::string> expected = {
      "Se inicializa auditor\xA1"
      "a, sin MAC - Erase false",
      "Audit: n\xA3mero m\xA0gico no coincide",
      "A recrear cinta de auditor\xA1"
      "a",
      "Fecha inv\xA0lida en zeta encontrada; se ignora",
      "Audit: zeta 6 (fecha 0) recreada en offset 18000",
      "Audit: zeta 7 (fecha 5012008) recreada en offset 20000",
      "Cinta de auditor\xA1"
      "a recreada, \xA3ltima Z 7, offset 20000",
      "ResetStringTable"};
  // Dates show as the marker's hexadecimal digits, so 0x05012008 prints as 5012008.
  EXPECT_EQ(log, expected);
}

// The Z number of a marker is 16 bits: a printer that closes every day passes Z 255 within a
// year. Each Z keeps its own index entry, not the one of its low byte.
TEST_F(CintaAuditoriaTest, RebuildKeepsZNumbersAbove255) {
  // Z 1902 lies beyond the 1901 entries and is not taken. The current Z stays on Z 1901, and the
  // file is cut 14 bytes after it, losing the marker at 19000.
  Bytes file = DamagedTape(19100);
  Place(file, 16000, tb::ZetaMarker(256, 0x01022009));
  Place(file, 17000, tb::ZetaMarker(1000, 0x15072011));
  Place(file, 18000, tb::ZetaMarker(1901, 0x31122013));
  Place(file, 19000, tb::ZetaMarker(1902, 0x01012014));  // no index entry
  tb::WriteFile("t.aud", file);
  {
    Tape tape("t.aud");
    tape.Go(false, false, false);
    const CintaAuditoria::Header& h = tape.header();
    EXPECT_EQ(h.index[256 - 1].offset, 16000u);
    EXPECT_EQ(h.index[1000 - 1].offset, 17000u);
    EXPECT_EQ(h.index[1000 - 1].date, 0x15072011u);
    EXPECT_EQ(h.index[1901 - 1].offset, 18000u);
    EXPECT_EQ(h.currentZ, 18000u);
    // Entries 232, 109 and 110, the low bytes of 1000, 1901 and 1902, stay empty.
    for (unsigned low : {1000u % 256, 1901u % 256, 1902u % 256}) {
      EXPECT_EQ(h.index[low - 1].offset, 0u) << low;
    }
  }
  Bytes after = ReadAll("t.aud");
  EXPECT_EQ(after.size(), 18014u);
  EXPECT_EQ(Le32(after, 265 + 8 * 255), 16000u);
  EXPECT_EQ(Le32(after, 265 + 8 * 999), 17000u);
  EXPECT_EQ(Le32(after, 265 + 8 * 1900), 18000u);
  EXPECT_EQ(Le32(after, 265 + 8 * 1900 + 4), 0x31122013u);
  std::vector<std::string> log = LogTexts();
  std::vector<std::string> expected = {"Audit: zeta 256 (fecha 1022009) recreada en offset 16000",
                                       "Audit: zeta 1000 (fecha 15072011) recreada en offset 17000",
                                       "Audit: zeta 1901 (fecha 31122013) recreada en offset 18000",
                                       "Cinta de auditor\xA1"
                                       "a recreada, \xA3ltima Z 1901, offset 18000"};
  ASSERT_GE(log.size(), 7u);
  // The three lines before these are the opening, the bad magic and the start of the rebuild.
  EXPECT_EQ(std::vector<std::string>(log.begin() + 3, log.begin() + 7), expected);
}

TEST_F(CintaAuditoriaTest, MissingCurrentZIsTakenFromTheIndex) {
  tb::Z z3(3), z5(5);
  z3.Documents("4{19=1}");
  z5.Documents("4{19=2}");
  // Z data starts at 15495, so Z 5 follows right after Z 3's bytes.
  Bytes file = tb::TapeFile({{3, z3.bytes()}, {5, z5.bytes()}}, 1);
  uint32_t z5At = 15495 + static_cast<uint32_t>(z3.bytes().size());
  ASSERT_EQ(Le32(file, 265 + 8 * 4), z5At);
  // With the current Z offset zeroed, Go takes it from the index, which here yields Z 5.
  Place(file, 15473, Bytes{0, 0, 0, 0});
  tb::WriteFile("t.aud", file);
  {
    Tape tape("t.aud");
    tape.Go(false, false, false);
    EXPECT_EQ(tape.currentZOffset(), z5At);
    EXPECT_EQ(tape.header().currentZ, z5At);
  }
  // The file is cut 14 bytes past Z 5's offset.
  EXPECT_EQ(ReadAll("t.aud").size(), z5At + 14);
  std::vector<std::string> log = LogTexts();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1],
            "Checkpoint auditor\xA1"
            "a reconstituido a \xA3ltima zeta 5: " +
                std::to_string(z5At));
}

TEST_F(CintaAuditoriaTest, EmptyIndexWithoutCurrentZIsAnEmptyTape) {
  // No Zs, no current offset, and filler after the header: Go treats the tape as empty, resets the
  // offset to the header's end and cuts the file to 15495 bytes.
  Bytes file = tb::TapeFile({}, 1);
  Place(file, 15473, Bytes{0, 0, 0, 0});
  file.resize(16000, 1);
  tb::WriteFile("t.aud", file);
  {
    Tape tape("t.aud");
    tape.Go(false, false, false);
    EXPECT_EQ(tape.currentZOffset(), 15481u);
  }
  EXPECT_EQ(ReadAll("t.aud").size(), 15495u);
  EXPECT_EQ(LogTexts()[1],
            "Auditor\xA1"
            "a vac\xA1"
            "a, checkpoint puesto a cero (15481)");
}

TEST_F(CintaAuditoriaTest, CreateEmptiesAnExistingTape) {
  // Creating ignores the existing 30000 bytes and leaves only a fresh header.
  tb::WriteFile("t.aud", Bytes(30000, 7));
  {
    Tape tape("t.aud", true);
    tape.Go(false, false, false);
  }
  EXPECT_EQ(ReadAll("t.aud").size(), 15481u);
}

// Opens a tape whose data area holds the given bytes and puts the read position on them.
class RecordReading : public CintaAuditoriaTest {
 protected:
  void Open(const Bytes& data) {
    // A builder tape with no Zs is 15495 bytes, so the appended data starts exactly where Seek
    // puts the read position.
    Bytes file = tb::TapeFile({}, 0);
    file.insert(file.end(), data.begin(), data.end());
    tb::WriteFile("t.aud", file);
    // Each Open makes a new tape object over the rewritten file, replacing the one before.
    tape_ = std::make_unique<Tape>("t.aud");
    // Go would cut the data of a tape without Zs; reading needs only the open file.
    tape_->Seek(15495);
  }
  std::unique_ptr<Tape> tape_;
};

TEST_F(RecordReading, TextRecordsOfLength93FailAnd0IsEmpty) {
  // A length byte of 93 fails even with its 93 bytes present, 0 gives an empty text, and 5 with
  // only two bytes left fails as cut short.
  Bytes data = {93};
  data.resize(1 + 93, 'a');
  Open(data);
  EXPECT_EQ(tape_->ReadString(), nullptr);
  Open(Bytes{0, 'x'});
  const char* text = tape_->ReadString();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  Open(Bytes{5, 'a', 'b'});
  EXPECT_EQ(tape_->ReadString(), nullptr);
}

TEST_F(RecordReading, IntegerCutByTheEndOfTheFileFails) {
  Open(Bytes{0xC1, 0x00});
  // 0xC1 announces three bytes but only two are left; the call fails and sets value to 0.
  long value = 99;
  EXPECT_FALSE(tape_->ReadInteger(value));
  EXPECT_EQ(value, 0);
}

TEST_F(RecordReading, RecordsReadInOrder) {
  // The same codes as the coding tests: 80 80 is 128, 24 04 E2 is 12.50, 23 4B is -0.75, and the
  // tag byte 7F reads as 127.
  Open(Bytes{0x80, 0x80, 0x24, 0x04, 0xE2, 0x7F, 0x23, 0x4B});
  long value = 0;
  ASSERT_TRUE(tape_->ReadInteger(value));
  EXPECT_EQ(value, 128);
  real_number<double> number(0.0, false, real_number<double>::UNLIMITED);
  ASSERT_TRUE(tape_->ReadDecimal(number));
  // The number prints with the record's two decimals, so 12.5 comes out as 12.50.
  EXPECT_EQ(number.ascii(), "12.50");
  CintaAuditoria::Tags tag = CintaAuditoria::Close;
  ASSERT_TRUE(tape_->ReadTag(tag));
  EXPECT_EQ(tag, 127u);
  ASSERT_TRUE(tape_->ReadDecimal(number));
  EXPECT_EQ(number.ascii(), "-0.75");
  // Eight bytes read leave the position at the end of the data.
  EXPECT_EQ(tape_->Tell(), 15495u + 8);
  // At the end the read fails, and the tag keeps its last value.
  EXPECT_FALSE(tape_->ReadTag(tag));
  EXPECT_EQ(tag, 127u);
}

TEST_F(RecordReading, DecimalCutShortLeavesTheNumber) {
  // 0x26 announces three magnitude bytes but only one is left, so the number keeps its 3.5.
  Open(Bytes{0x26, 0x01});
  real_number<double> number(3.5, false, 1);
  EXPECT_FALSE(tape_->ReadDecimal(number));
  EXPECT_EQ(number.ascii(), "3.5");
}

TEST_F(RecordReading, DecimalWithNothingLeftBecomesZero) {
  // With no byte at all the read also fails, but here the number becomes 0, unlike a record cut
  // short.
  Open(Bytes{});
  real_number<double> number(3.5, false, 1);
  EXPECT_FALSE(tape_->ReadDecimal(number));
  EXPECT_EQ(number.value(), 0.0);
}

TEST(PackedText, UnpackAndPack) {
  // 0xF1 to 0xFF repeat the next byte as many times as their low nibble, so F3 42 is BBB. 0xF0
  // takes the next byte as it is, so F0 F5 gives a lone F5.
  const char packed[] = "\x41\xF3\x42\xF0\xF5\x43";
  EXPECT_EQ(std::string(CintaAuditoria::UnpackString(packed)), "\x41\x42\x42\x42\xF5\x43");
  EXPECT_EQ(std::string(CintaAuditoria::PackString("AAAB")),
            "\xF3"
            "AB");
  // A literal F5 is escaped with F0, so it is not read as a run prefix.
  EXPECT_EQ(std::string(CintaAuditoria::PackString("\x41\xF5")), "\x41\xF0\xF5");
  // Bytes from 0x80 on are never joined into runs; longer runs are cut at 15.
  EXPECT_EQ(std::string(CintaAuditoria::PackString("\xA2\xA2")), "\xA2\xA2");
  std::string seventeen(17, 'x');
  // Seventeen x's pack as a run of 15 and a run of 2.
  EXPECT_EQ(std::string(CintaAuditoria::PackString(seventeen.c_str())), "\xFFx\xF2x");
  EXPECT_EQ(std::string(CintaAuditoria::UnpackString("\xFFx\xF2x")), seventeen);
}

TEST(PackedText, TrailingEscapeStopsTheWalk) {
  // The length-bounded overload stops at a prefix with no byte after it, returns what came before
  // and sets damaged; an intact text clears the flag.
  const char packed[] = {'a', '\xF0'};
  bool damaged = false;
  EXPECT_STREQ(CintaAuditoria::UnpackString(packed, 2, &damaged), "a");
  EXPECT_TRUE(damaged);
  const char run[] = {'a', 'b', '\xF7'};
  EXPECT_STREQ(CintaAuditoria::UnpackString(run, 3, &damaged), "ab");
  EXPECT_TRUE(damaged);
  EXPECT_STREQ(CintaAuditoria::UnpackString("ab", 2, &damaged), "ab");
  EXPECT_FALSE(damaged);
}

TEST(PackedText, LongestTextFitsItsRoom) {
  std::string packed;
  // 46 runs of 15 fill 92 packed bytes, the longest text record, since a length of 93 fails above.
  // They unpack to 690 bytes without damage.
  for (int i = 0; i < 46; ++i) packed += "\xFFz";
  bool damaged = true;
  std::string text = CintaAuditoria::UnpackString(packed.data(), 92, &damaged);
  EXPECT_FALSE(damaged);
  EXPECT_EQ(text, std::string(690, 'z'));
}

TEST(TagTable, RowsInTheTapesOrder) {
  ASSERT_EQ(CintaAuditoria::SizeTagDescriptions, 125u);
  // Rows 0 to 5 and 15 to 124 hold the tag equal to their index; rows 6 to 14 hold tags 6 to 14 in
  // the order listed.
  const unsigned rows6to14[] = {9, 10, 11, 12, 14, 13, 7, 8, 6};
  std::set<unsigned> seen;
  for (unsigned row = 0; row < 125; ++row) {
    unsigned tag = CintaAuditoria::TagDescriptions[row].tag;
    unsigned expected = row >= 6 && row <= 14 ? rows6to14[row - 6] : row;
    EXPECT_EQ(tag, expected) << row;
    seen.insert(tag);
  }
  // 125 distinct tags in 125 rows, so each tag appears once.
  EXPECT_EQ(seen.size(), 125u);
  struct Spot {
    unsigned row;
    const char* name;
    uint32_t type;
  };
  // A sample of rows, each with its name and type code.
  const Spot spots[] = {{0, "Close", 0},
                        {2, "StringText", 4},
                        {3, "StringPrev", 2},
                        {6, "Registro", 1},
                        {14, "NombreDistribuidor", 1},
                        {23, "RUC", 1},
                        {39, "Monto", 3},
                        {44, "ITBMS", 0},
                        {61, "CierreZ", 0},
                        {86, "Tasa", 0},
                        {94, "Cantidad", 2},
                        {124, "BloqueosTotal", 2}};
  for (const Spot& s : spots) {
    EXPECT_STREQ(CintaAuditoria::TagDescriptions[s.row].name, s.name);
    EXPECT_EQ(CintaAuditoria::TagDescriptions[s.row].type, s.type) << s.name;
  }
  // These enum values equal the rows their names sit on, so TagDescriptions[Monto] is the Monto
  // row.
  EXPECT_EQ(CintaAuditoria::Monto, 39u);
  EXPECT_EQ(CintaAuditoria::RUC23, 23u);
  EXPECT_EQ(CintaAuditoria::Tasa86, 86u);
}

// What a file that cannot be used throws, with the text it carries.
std::string FileErrorOf(const std::function<void()>& step) {
  // Only FileError is caught; any other exception escapes and fails the test.
  try {
    step();
  } catch (const CintaAuditoria::FileError& e) {
    return e.what();
  }
  return "nothing thrown";
}

TEST_F(CintaAuditoriaTest, TapeBehindASymbolicLinkIsAFileError) {
  tb::WriteFile("target", std::string("keep me"));
  // t.aud is a link to target, whose text must survive both ways of opening, creation included.
  std::filesystem::create_symlink("target", "t.aud");
  // Either way of opening throws a FileError carrying the path and the ELOOP message.
  EXPECT_EQ(FileErrorOf([] { Tape tape("t.aud", true); }),
            std::string("Error abriendo t.aud: ") + std::strerror(ELOOP));
  EXPECT_EQ(FileErrorOf([] { Tape tape("t.aud", false); }),
            std::string("Error abriendo t.aud: ") + std::strerror(ELOOP));
  Bytes target = ReadAll("target");
  EXPECT_EQ(std::string(target.begin(), target.end()), "keep me");
}

TEST_F(CintaAuditoriaTest, StringTableBehindASymbolicLinkIsAFileError) {
  tb::WriteFile("target", std::string("keep me"));
  std::filesystem::create_symlink("target", "strings.aud");
  // The tape file itself is not a link; opening the side file behind the link throws with the side
  // file's own name.
  EXPECT_EQ(FileErrorOf([] {
              Tape tape("t.aud", true);
              tape.Go(false, false, false);
            }),
            std::string("Error abriendo strings.aud: ") + std::strerror(ELOOP));
  Bytes target = ReadAll("target");
  EXPECT_EQ(std::string(target.begin(), target.end()), "keep me");
}

}  // namespace
