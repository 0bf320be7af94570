// The record file template against files composed byte by byte from the format.
#include "records/datafile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "records/record_types.h"
#include "records/tests/records_test_support.h"

namespace recordstest {
namespace {

using recordbuilder::PreferenceLayout;
using Built = recordbuilder::RecordFile;
using PrefFileT = DataFile<Preference>;

// Records start after a 512-byte header block and never straddle a 512-byte block. With 83-byte
// preferences, six fit in a block (6 * 83 = 498), so rows 0 to 5 sit at 512 + 83p and row 6 skips
// the 14 spare bytes to 1024.
TEST(RecordFileLayoutTest, OffsetsAndRowCountsFollowTheBlocks) {
  const std::uint32_t pref[] = {512, 595, 678, 761, 844, 927, 1024};
  for (std::uint32_t p = 0; p < 7; ++p) EXPECT_EQ(PrefFileT::OffsetOf(p), pref[p]) << p;
  // The offsets of rows 4 and 5 show these items take 1136 - 1024 = 112 bytes. Four of them fit in
  // a block, so row 4 opens the second block.
  EXPECT_EQ(DataFile<TicketTemporario::Item>::OffsetOf(4), 1024u);
  EXPECT_EQ(DataFile<TicketTemporario::Item>::OffsetOf(5), 1136u);
  // Fifty-six of these records fit in one block, so row 56 is the first of the second block.
  EXPECT_EQ(DataFile<IVA>::OffsetOf(56), 1024u);

  const struct {
    std::uint64_t length;
    std::uint32_t rows;
  } pref_rows[] = {{0, 0}, {461, 0}, {511, 0}, {512, 0}, {594, 0}, {595, 1},
                   {1024, 6}, {1106, 6}, {1107, 7}};
  for (const auto& c : pref_rows) {
    // Only whole records count. 594 bytes stops one byte short of the first record's end (512 + 83
    // = 595). 1024 holds the six records of the first block, and 1106 stops one byte short of the
    // seventh (1024 + 83 = 1107).
    EXPECT_EQ(::RecordFile::RowsInLength(c.length, Preference::SIZE), c.rows) << c.length;
  }
  // 1024 bytes hold one block of four 112-byte items, and 1136 adds the fifth.
  EXPECT_EQ(::RecordFile::RowsInLength(1024, TicketTemporario::Item::SIZE), 4u);
  EXPECT_EQ(::RecordFile::RowsInLength(1136, TicketTemporario::Item::SIZE), 5u);
  // The builder lays records out the same way.
  recordbuilder::RecordFile built(PreferenceLayout());
  // Seven records end at the seventh record's offset plus one record: 1024 + 83 = 1107 bytes.
  for (int i = 0; i < 7; ++i) built.Add(PrefImage(0, i, "v"));
  EXPECT_EQ(built.Build().size(), 1107u);
  EXPECT_EQ(built.OffsetOf(6), 1024u);
}

class DataFileTest : public RecordsTest {};

// Create writes the header with the caller's descriptors, the first 28 at most, zeros after them.
TEST_F(DataFileTest, CreateWritesTheHeaderOnly) {
  // Thirty descriptors, more than the 28 the header holds, so the second Create shows the cut.
  std::vector<PrefFileT::Field> fields;
  for (unsigned i = 0; i < 30; ++i) {
    PrefFileT::Field f{};
    std::snprintf(f.name, sizeof f.name, "Campo%02u", i);
    f.type = BaseDatafileObject::FIELD_TEXT;
    f.size = static_cast<std::uint16_t>(i + 1);
    fields.push_back(f);
  }
  PrefFileT file;
  // Only the first three descriptors are passed. The file must match a builder file of just those
  // three with no records.
  ASSERT_TRUE(file.Create("prefs.f", fields.data(), 3));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Rows(), 0u);
  // The layout uses the preference record size of 83 and copies the three descriptors the file was
  // created with.
  recordbuilder::Layout three{83, {}};
  for (unsigned i = 0; i < 3; ++i) {
    three.fields.push_back({fields[i].name, fields[i].type, fields[i].size});
  }
  EXPECT_EQ(ReadFile("prefs.f"), recordbuilder::RecordFile(three).Build());

  // Thirty descriptors are passed. The header takes 28 and is still 461 bytes long.
  ASSERT_TRUE(file.Create("prefs.f", fields.data(), 30));
  const Bytes header = ReadFile("prefs.f");
  ASSERT_EQ(header.size(), 461u);
  // Bytes 8 and 9 hold the field count, low byte first: 0x1C is 28.
  EXPECT_EQ(header.substr(8, 2), std::string("\x1C\0", 2));  // 28 fields
  // Descriptors start at byte 13 and take 16 bytes each. The 28th, index 27, starts at 445 and
  // ends at 13 + 28 * 16 = 461, which is the header's full length.
  EXPECT_EQ(header.substr(13 + 27 * 16, 8), "Campo27" + std::string(1, '\0'));
  EXPECT_EQ(PermissionOf("prefs.f"), 0600u);

  // A created file reopens with no rows, though it is only the 461-byte header without the rest of
  // the block.
  ASSERT_TRUE(file.Open("prefs.f"));
  EXPECT_EQ(file.Rows(), 0u);
}

TEST_F(DataFileTest, RefusedPathsAndTypes) {
  WriteFile("iva.f", Built(recordbuilder::IvaLayout()).Add(recordbuilder::Iva(1, 7.0)).Build());
  const Bytes iva = ReadFile("iva.f");
  PrefFileT prefs;
  // The IVA file opens under the preference type and is refused because the record type differs.
  EXPECT_FALSE(prefs.Open("iva.f"));
  EXPECT_EQ(LastCode(), ErrorHandling::ERR_OPEN);
  EXPECT_EQ(LastContext(), "iva.f: wrong record type");
  // Create refuses a file of another type too, and the check below shows it leaves that file's
  // bytes as they were.
  EXPECT_FALSE(prefs.Create("iva.f", nullptr, 0));
  EXPECT_EQ(LastContext(), "iva.f: wrong record type");
  EXPECT_EQ(ReadFile("iva.f"), iva);
  EXPECT_FALSE(prefs.IsOpen());

  // A path of 512 characters is refused by both Open and Create with the same message.
  const std::string long_path(512, 'p');
  EXPECT_FALSE(prefs.Open(long_path.c_str()));
  EXPECT_EQ(LastContext(), "Filename too long");
  EXPECT_FALSE(prefs.Create(long_path.c_str(), nullptr, 0));
  EXPECT_EQ(LastContext(), "Filename too long");

  // A missing file is created empty, for its owner only, and refused.
  EXPECT_FALSE(prefs.Open("prefs.f"));
  // An empty file fails the header read, so Open leaves behind an empty file with mode 0600.
  EXPECT_EQ(LastContext(), "Invalid read header for prefs.f");
  EXPECT_EQ(ReadFile("prefs.f"), "");
  EXPECT_EQ(PermissionOf("prefs.f"), 0600u);
}

// The file of the template's cases and what they look at in it.
struct Fixture {
  PrefFileT db;
  // Physical order: (0,5) (0,1) (3,0) (2,13) (0,3).
  const std::vector<Setting> stored = {
      {0, 5, "cinco"}, {0, 1, "uno"}, {3, 0, "cero"}, {2, 13, "trece"}, {0, 3, "tres"}};
  // Rows read back in key order, section first and then number, whatever the physical order.
  const std::vector<std::string> sorted = {"0.1=uno", "0.3=tres", "0.5=cinco", "2.13=trece",
                                           "3.0=cero"};
  // Bytes 4 and 5 of the file hold the header's record count, low byte first.
  std::uint32_t HeaderCount() const {
    const Bytes b = ReadFile("prefs.f");
    return static_cast<unsigned char>(b[4]) | static_cast<unsigned char>(b[5]) << 8;
  }
  // The 83-byte image of the record at physical position p, read straight from the file.
  Bytes At(std::uint32_t p) const { return ReadFile("prefs.f").substr(PrefFileT::OffsetOf(p), 83); }
  std::size_t Length() const { return ReadFile("prefs.f").size(); }
};

// The writes and cuts that `change` makes, each with the preference file's length and header
// count just before it.
struct SeenChanges {
  // Set by ChangesOf for the length of one change. Note appends to it, so it must point at a live
  // vector whenever the recording calls are installed.
  static inline std::vector<std::string>* seen = nullptr;
  static void Note(const char* what) {
    const Bytes file = ReadFile("prefs.f");
    // Only byte 4, the count's low byte, is shown. That is enough for the fixture's counts, which
    // stay under 256.
    seen->push_back(std::string(what) + " " + std::to_string(file.size()) + " bytes counting " +
                    std::to_string(static_cast<unsigned char>(file[4])));
  }
  // The file is noted before the real write is forwarded, so each entry shows the state the call
  // finds.
  static ssize_t Write(int fd, const void* buffer, std::size_t count) {
    Note("write on");
    return SystemFileCalls().write(fd, buffer, count);
  }
  // Noted before the real truncation, like Write.
  static int Ftruncate(int fd, off_t length) {
    Note("cut of");
    return SystemFileCalls().ftruncate(fd, length);
  }
};

std::vector<std::string> ChangesOf(const std::function<void()>& change) {
  std::vector<std::string> seen;
  SeenChanges::seen = &seen;
  // The table starts as a copy of the system calls, with only write and ftruncate replaced. Every
  // other call goes through unchanged.
  static FileSystemCalls calls;
  calls = SystemFileCalls();
  calls.write = SeenChanges::Write;
  calls.ftruncate = SeenChanges::Ftruncate;
  SetFileSystemCallsForTesting(&calls);
  change();
  // The system calls are restored before returning, so later file access in the test is not
  // recorded.
  SetFileSystemCallsForTesting(nullptr);
  return seen;
}

// Each case of the template on the same file of five settings stored out of key order.
class TemplateCaseTest : public RecordsTest {
 protected:
  void SetUp() override {
    WriteFile("prefs.f", PrefFile(f.stored));
    // Each case starts from a file opened and checked to read back in key order.
    ASSERT_TRUE(f.db.Open("prefs.f")) << LastContext();
    ASSERT_EQ(Rows(f.db), f.sorted);
  }

  Fixture f;
};

// A Seek that finds no key returns false without setting an error of its own, so the earlier code
// and context stay.
TEST_F(TemplateCaseTest, SeekBelowEveryKeyKeepsTheLastError) {
  ErrorHandling::Return(ErrorHandling::ERR_CLOSE, "earlier");
  EXPECT_FALSE(f.db.Seek(Pref(0, 0)));
  EXPECT_FALSE(f.db.Seek(Pref(0, 2)));  // between two keys
  EXPECT_FALSE(f.db.Seek(Pref(9, 9)));  // above every key
  EXPECT_EQ(LastCode(), ErrorHandling::ERR_CLOSE);
  EXPECT_EQ(LastContext(), "earlier");
}

// Clear leaves no rows, and a failed Seek there still keeps the earlier error.
TEST_F(TemplateCaseTest, SeekOnAnEmptyFileKeepsTheLastError) {
  f.db.Clear();
  ErrorHandling::Return(ErrorHandling::ERR_CLOSE, "earlier");
  EXPECT_FALSE(f.db.Seek(Pref(0, 1)));
  EXPECT_EQ(LastContext(), "earlier");
}

// Installed with no stop, CountedCalls only counts. The first Seek of each key costs one read, and
// a second Seek of the same key costs none because that record is still buffered.
TEST_F(TemplateCaseTest, OneRecordReadPerSeekAndNoneForTheBufferedKey) {
  CountedCalls::Install();
  for (const Setting& s : f.stored) {
    const int before = CountedCalls::reads;
    Preference key = Pref(s.section, s.number);
    ASSERT_TRUE(f.db.Seek(key)) << s.value;
    EXPECT_EQ(CountedCalls::reads - before, 1) << s.value;
    EXPECT_TRUE(f.db.Seek(key));
    EXPECT_EQ(CountedCalls::reads - before, 1) << s.value;
  }
}

TEST_F(TemplateCaseTest, ReadRecordAfterSeekNeedsNoFileAccess) {
  // (0,3) is the second key in sorted order, so Seek leaves the cursor on row 1.
  ASSERT_TRUE(f.db.Seek(Pref(0, 3)));
  EXPECT_EQ(f.db.Row(), 1u);
  CountedCalls::Install();
  Preference p;
  // The record Seek buffered is returned without reading, and the cursor moves to row 2.
  ASSERT_TRUE(f.db.ReadRecord(p));
  EXPECT_STREQ(p.Valor, "tres");
  EXPECT_EQ(CountedCalls::reads, 0);
  EXPECT_EQ(f.db.Row(), 2u);
  // Row 2, (0,5), is not buffered, so this read goes to the file.
  ASSERT_TRUE(f.db.ReadRecord(p));
  EXPECT_STREQ(p.Valor, "cinco");
  EXPECT_EQ(CountedCalls::reads, 1);
}

TEST_F(TemplateCaseTest, ReadBeyondTheLastRow) {
  // Five rows are numbered 0 to 4, so Goto(5) fails.
  EXPECT_FALSE(f.db.Goto(5));
  ASSERT_TRUE(f.db.Goto(4));
  Preference p;
  ASSERT_TRUE(f.db.ReadRecord(p));
  EXPECT_FALSE(f.db.ReadRecord(p));
  EXPECT_EQ(LastCode(), ErrorHandling::ERR_READ);
  EXPECT_EQ(LastContext(), "prefs.f: attempt to read beyond EOF");
}

// (3,0) is stored at physical 2. The new value overwrites that slot, so length, header count and
// row count stay the same.
TEST_F(TemplateCaseTest, UpdateInPlaceKeepsThePositionAndTheCount) {
  const std::size_t length = f.Length();
  ASSERT_TRUE(f.db.WriteRecord(Pref(3, 0, "nuevo")));
  EXPECT_EQ(f.At(2), PrefImage(3, 0, "nuevo"));
  EXPECT_EQ(f.Length(), length);
  EXPECT_EQ(f.HeaderCount(), 5u);
  EXPECT_EQ(f.db.Rows(), 5u);
  Preference p;
  EXPECT_FALSE(f.db.ReadRecord(p));  // the cursor stands after the last row
  ASSERT_TRUE(f.db.Seek(Pref(3, 0)));
  ASSERT_TRUE(f.db.ReadRecord(p));
  EXPECT_STREQ(p.Valor, "nuevo");
}

// A new key takes physical 5 at offset 927. The file grows to 927 + 83 = 1010 bytes and the count
// to six, while the rows stay in key order.
TEST_F(TemplateCaseTest, InsertGoesToTheNextPhysicalPositionAndSorts) {
  ASSERT_TRUE(f.db.WriteRecord(Pref(0, 2, "dos")));
  EXPECT_EQ(f.At(5), PrefImage(0, 2, "dos"));
  EXPECT_EQ(f.Length(), 927u + 83);
  EXPECT_EQ(f.HeaderCount(), 6u);
  EXPECT_EQ(Rows(f.db), (std::vector<std::string>{"0.1=uno", "0.2=dos", "0.3=tres",
                                                  "0.5=cinco", "2.13=trece", "3.0=cero"}));
}

// (0,3) is physical 4, the last stored. Deleting it cuts the file to 512 + 4 * 83 = 844 bytes and
// sets the count's low byte to 4. Every other byte stays as it was.
TEST_F(TemplateCaseTest, DeleteOfTheLastStoredMovesNothing) {
  const Bytes before = ReadFile("prefs.f");
  ASSERT_TRUE(f.db.Delete(Pref(0, 3)));
  EXPECT_EQ(ReadFile("prefs.f"), before.substr(0, 512 + 4 * 83).replace(4, 1, "\x04"));
  EXPECT_EQ(f.db.Rows(), 4u);
  EXPECT_FALSE(f.db.Seek(Pref(0, 3)));
}

// (0,1) was at physical 1. The last stored record, (0,3), moves there and the file is cut to 844
// bytes. A fresh Open reads the same rows.
TEST_F(TemplateCaseTest, DeleteOfAnotherMovesTheLastStoredIntoItsPlace) {
  ASSERT_TRUE(f.db.Delete(Pref(0, 1)));
  EXPECT_EQ(f.At(1), PrefImage(0, 3, "tres"));
  EXPECT_EQ(f.Length(), 512u + 4 * 83);
  EXPECT_EQ(f.HeaderCount(), 4u);
  EXPECT_EQ(Rows(f.db),
            (std::vector<std::string>{"0.3=tres", "0.5=cinco", "2.13=trece", "3.0=cero"}));
  PrefFileT again;
  ASSERT_TRUE(again.Open("prefs.f"));
  EXPECT_EQ(Rows(again), Rows(f.db));
}

TEST_F(TemplateCaseTest, AMovedRecordIsFoundByItsKeyAtOnce) {
  // (0,3), the last stored, moves into the place of (3,0), whose key lies above its own:
  // Seek must find it, and every other record, before the file is read again.
  ASSERT_TRUE(f.db.Delete(Pref(3, 0)));
  for (const Setting& s : f.stored) {
    const bool kept = !(s.section == 3 && s.number == 0);
    ASSERT_EQ(f.db.Seek(Pref(s.section, s.number)), kept) << s.value;
    if (!kept) continue;
    Preference p;
    ASSERT_TRUE(f.db.ReadRecord(p)) << s.value;
    EXPECT_STREQ(p.Valor, s.value.c_str()) << s.value;
  }
}

// A missing key returns false and the file is unchanged byte for byte.
TEST_F(TemplateCaseTest, DeleteOfAMissingKey) {
  const Bytes before = ReadFile("prefs.f");
  EXPECT_FALSE(f.db.Delete(Pref(0, 2)));
  EXPECT_EQ(ReadFile("prefs.f"), before);
}

// Three rows written without sorting stay pending: Rows and the header still say five until
// SortRecords.
TEST_F(TemplateCaseTest, WritesWithoutSortingThenSortingEqualKeyedWrites) {
  const Bytes before = ReadFile("prefs.f");
  ASSERT_TRUE(f.db.WriteRecordNoSort(Pref(1, 9, "a")));
  ASSERT_TRUE(f.db.WriteRecordNoSort(Pref(0, 0, "b")));
  ASSERT_TRUE(f.db.WriteRecordNoSort(Pref(0, 4, "c")));
  EXPECT_EQ(f.db.Rows(), 5u);
  EXPECT_EQ(f.HeaderCount(), 5u);
  EXPECT_FALSE(f.db.Seek(Pref(1, 9)));  // pending rows are not searched
  ASSERT_TRUE(f.db.SortRecords());
  const Bytes batched = ReadFile("prefs.f");

  // The same three writes, done one by one on the original file, must give the same rows and the
  // same bytes as the batch followed by the sort.
  WriteFile("prefs.f", before);
  PrefFileT keyed;
  ASSERT_TRUE(keyed.Open("prefs.f"));
  ASSERT_TRUE(keyed.WriteRecord(Pref(1, 9, "a")));
  ASSERT_TRUE(keyed.WriteRecord(Pref(0, 0, "b")));
  ASSERT_TRUE(keyed.WriteRecord(Pref(0, 4, "c")));
  EXPECT_EQ(Rows(f.db), Rows(keyed));
  EXPECT_EQ(ReadFile("prefs.f"), batched);
  // The file now holds the keyed writes, and its header counts all eight records.
  EXPECT_EQ(f.HeaderCount(), 8u);
}

// Clear cuts the file to the 512-byte header block, padding included.
TEST_F(TemplateCaseTest, ClearLeavesTheHeaderBlock) {
  f.db.Clear();
  EXPECT_EQ(f.db.Rows(), 0u);
  const Bytes after = ReadFile("prefs.f");
  ASSERT_EQ(after.size(), 512u);
  // The first 461 bytes match an empty settings file whose bytes 4 to 7 are zero.
  EXPECT_EQ(after.substr(0, 461), PrefFile({}).replace(4, 4, std::string(4, '\0')));
  Preference p;
  EXPECT_FALSE(f.db.Goto(0));
  EXPECT_FALSE(f.db.ReadRecord(p));
}

// A keyed write takes the pending row in, so Rows counts the five stored, the pending one and the
// new one.
TEST_F(TemplateCaseTest, PendingRowsThenWriteRecord) {
  ASSERT_TRUE(f.db.WriteRecordNoSort(Pref(1, 1, "p1")));
  ASSERT_TRUE(f.db.WriteRecord(Pref(1, 2, "p2")));
  EXPECT_EQ(f.db.Rows(), 7u);
  // The pending (1,1) is now found by its key and overwritten. The file keeps seven records,
  // ending at 1024 + 83 = 1107 bytes.
  ASSERT_TRUE(f.db.WriteRecord(Pref(1, 1, "p1b")));  // found, updated in place
  EXPECT_EQ(f.Length(), 1024u + 83);
  PrefFileT again;
  ASSERT_TRUE(again.Open("prefs.f"));
  EXPECT_EQ(Rows(again), (std::vector<std::string>{"0.1=uno", "0.3=tres", "0.5=cinco",
                                                   "1.1=p1b", "1.2=p2", "2.13=trece",
                                                   "3.0=cero"}));
}

// An append after a pending row counts both in the header, and a fresh Open reads the same seven
// rows.
TEST_F(TemplateCaseTest, PendingRowsThenAppendRecord) {
  ASSERT_TRUE(f.db.WriteRecordNoSort(Pref(1, 1, "p1")));
  ASSERT_TRUE(f.db.AppendRecord(Pref(4, 0, "last")));
  EXPECT_EQ(f.db.Rows(), 7u);
  EXPECT_EQ(f.HeaderCount(), 7u);
  PrefFileT again;
  ASSERT_TRUE(again.Open("prefs.f"));
  EXPECT_EQ(Rows(again), Rows(f.db));
  EXPECT_EQ(Rows(again).size(), 7u);
}

// Seven records less one. The last stored, at offset 1024, moves into the hole and the file is cut
// at that offset, so 1024 bytes remain.
TEST_F(TemplateCaseTest, PendingRowsThenDelete) {
  ASSERT_TRUE(f.db.WriteRecordNoSort(Pref(1, 1, "p1")));
  ASSERT_TRUE(f.db.WriteRecordNoSort(Pref(1, 2, "p2")));
  ASSERT_TRUE(f.db.Delete(Pref(0, 5)));
  const std::vector<std::string> expected = {"0.1=uno",   "0.3=tres",   "1.1=p1",
                                             "1.2=p2",    "2.13=trece", "3.0=cero"};
  EXPECT_EQ(Rows(f.db), expected);
  EXPECT_EQ(f.Length(), 1024u);
  PrefFileT again;
  ASSERT_TRUE(again.Open("prefs.f"));
  EXPECT_EQ(Rows(again), expected);
}

// The appended key lies below the last key (3,0), so the rows are no longer in order until
// something sorts them.
TEST_F(TemplateCaseTest, AppendBelowTheLastKeyIsSortedBeforeTheNextKeyedWrite) {
  ASSERT_TRUE(f.db.AppendRecord(Pref(0, 2, "appended")));
  Preference p;
  ASSERT_TRUE(f.db.ReadRecord(p));  // the cursor stays on the new row
  EXPECT_STREQ(p.Valor, "appended");
  // The keyed write finds the appended row and overwrites it, so the file stays at six records,
  // 927 + 83 = 1010 bytes.
  ASSERT_TRUE(f.db.WriteRecord(Pref(0, 2, "updated")));
  EXPECT_EQ(f.Length(), 927u + 83);
  // After that keyed write, a write without sorting of the same key also overwrites the row
  // instead of adding one.
  ASSERT_TRUE(f.db.WriteRecordNoSort(Pref(0, 2, "again")));
  EXPECT_EQ(f.Length(), 927u + 83);
  EXPECT_EQ(Rows(f.db), (std::vector<std::string>{"0.1=uno", "0.2=again", "0.3=tres",
                                                  "0.5=cinco", "2.13=trece", "3.0=cero"}));
}

// Two appends of the same record are both kept, at physical 5 and 6, and both read back after a
// reopen.
TEST_F(TemplateCaseTest, TwoAppendsOfOneRecordReadBackAfterAReopen) {
  ASSERT_TRUE(f.db.AppendRecord(Pref(4, 0, "dos veces")));
  ASSERT_TRUE(f.db.AppendRecord(Pref(4, 0, "dos veces")));
  EXPECT_EQ(f.At(5), f.At(6));
  EXPECT_EQ(f.HeaderCount(), 7u);
  const std::vector<std::string> expected = {"0.1=uno",    "0.3=tres",   "0.5=cinco",
                                             "2.13=trece", "3.0=cero",   "4.0=dos veces",
                                             "4.0=dos veces"};
  EXPECT_EQ(Rows(f.db), expected);
  PrefFileT again;
  ASSERT_TRUE(again.Open("prefs.f"));
  EXPECT_EQ(Rows(again), expected);
  EXPECT_EQ(f.Length(), 1024u + 83);
}

// Two identical writes without sorting both land on disk, at physical 5 and 6.
TEST_F(TemplateCaseTest, AKeyWrittenTwiceWithoutSortingReadsBackTwiceAfterAReopen) {
  ASSERT_TRUE(f.db.WriteRecordNoSort(Pref(1, 1, "igual")));
  ASSERT_TRUE(f.db.WriteRecordNoSort(Pref(1, 1, "igual")));
  EXPECT_EQ(f.At(5), f.At(6));
  const std::vector<std::string> expected = {"0.1=uno",    "0.3=tres", "0.5=cinco",
                                             "1.1=igual",  "1.1=igual", "2.13=trece",
                                             "3.0=cero"};
  {
    PrefFileT pending;  // before the sort, the header still counts five
    ASSERT_TRUE(pending.Open("prefs.f"));
    EXPECT_EQ(Rows(pending), expected);
  }
  // The sort writes the count of seven.
  ASSERT_TRUE(f.db.SortRecords());
  EXPECT_EQ(f.HeaderCount(), 7u);
  PrefFileT again;
  ASSERT_TRUE(again.Open("prefs.f"));
  EXPECT_EQ(Rows(again), expected);
  EXPECT_EQ(f.Length(), 1024u + 83);
}

// The count is written first (the first entry still sees 5), then the moved record (count already
// 4), then the cut to OffsetOf(4) = 844. A stop after the move thus leaves a count one less with
// the moved record repeated at the end.
TEST_F(TemplateCaseTest, DeleteWritesTheCountItLeavesBeforeItMovesARecord) {
  // Physical 0 becomes free: the last record, (0,3), moves there.
  EXPECT_EQ(ChangesOf([this] { ASSERT_TRUE(f.db.Delete(Pref(0, 5))); }),
            (std::vector<std::string>{"write on 927 bytes counting 5",
                                      "write on 927 bytes counting 4",
                                      "cut of 927 bytes counting 4"}));
  EXPECT_EQ(f.At(0), PrefImage(0, 3, "tres"));
  EXPECT_EQ(f.Length(), 844u);
  EXPECT_EQ(f.HeaderCount(), 4u);
}

// Reopening drops the buffered state. The pending row is counted from the length and sorted in, so
// Seek finds it.
TEST_F(TemplateCaseTest, OpenOfAnOpenFileStartsAfresh) {
  ASSERT_TRUE(f.db.WriteRecordNoSort(Pref(1, 1, "p1")));
  ASSERT_TRUE(f.db.Open("prefs.f"));
  EXPECT_EQ(f.db.Rows(), 6u);
  ASSERT_TRUE(f.db.Seek(Pref(1, 1)));
}

// A file at its maximum refuses every new record with the file's description, also when it was
// opened under a folder.
TEST_F(DataFileTest, FullFileRefusesNewRecords) {
  std::filesystem::create_directory("sub");
  for (const char* path : {"prefs.f", "sub/prefs.f"}) {
    SCOPED_TRACE(path);
    Built full(PreferenceLayout());
    for (unsigned i = 0; i < 100; ++i) full.Add(PrefImage(i / 50, i % 50, "v"));
    WriteFile(path, full.Build());
    const Bytes before = ReadFile(path);
    PrefFileT db;
    ASSERT_TRUE(db.Open(path)) << LastContext();
    ASSERT_EQ(db.Rows(), 100u);
    const std::string message = "Preferencias: Base de datos llena (100 registros)";
    EXPECT_FALSE(db.WriteRecord(Pref(9, 9, "x")));
    EXPECT_EQ(LastCode(), ErrorHandling::ERR_WRITE);
    EXPECT_EQ(LastContext(), message);
    EXPECT_FALSE(db.AppendRecord(Pref(9, 9, "x")));
    EXPECT_EQ(LastContext(), message);
    EXPECT_FALSE(db.WriteRecordNoSort(Pref(9, 9, "x")));
    EXPECT_EQ(LastContext(), message);
    // (0,7) is among the hundred, so this is an update in place. The file length and row count
    // stay the same.
    EXPECT_TRUE(db.WriteRecord(Pref(0, 7, "w")));  // an update still fits
    EXPECT_EQ(ReadFile(path).size(), before.size());
    EXPECT_EQ(db.Rows(), 100u);
  }
}

}  // namespace
}  // namespace recordstest
