// Damaged record files: each ends with its clear error, leaving the file as it was, or with its
// stated repair, losing no whole record.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "records/datafile.h"
#include "records/record_types.h"
#include "records/tests/records_test_support.h"

namespace recordstest {
namespace {

using recordbuilder::PreferenceLayout;
using Built = recordbuilder::RecordFile;

Built Three() {
  return std::move(Built(PreferenceLayout())
                       .Add(PrefImage(0, 1, "uno"))
                       .Add(PrefImage(0, 2, "dos"))
                       .Add(PrefImage(0, 3, "tres")));
}

struct DamagedCase {
  const char* name;
  Bytes (*bytes)();
  // Refused: the error's code and context, and the file stays byte for byte.
  const char* refused;
  // Opened: the rows in key order, the file's length and header count afterwards.
  std::vector<std::string> rows;
  std::optional<std::size_t> length;
  std::optional<unsigned> count;
  bool any_order = false;  // equal keys come in no fixed order
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedFileTest : public RecordsTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFileTest, EndsWithItsErrorOrItsRepair) {
  const DamagedCase& c = GetParam();
  const Bytes before = c.bytes();
  WriteFile("prefs.f", before);
  DataFile<Preference> db;
  const bool opened = db.Open("prefs.f");
  if (c.refused != nullptr) {
    EXPECT_FALSE(opened);
    EXPECT_EQ(LastCode(), ErrorHandling::ERR_OPEN);
    EXPECT_EQ(LastContext(), c.refused);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(ReadFile("prefs.f"), before);
    return;
  }
  ASSERT_TRUE(opened) << LastContext();
  auto rows_of = [&c](DataFile<Preference>& file) {
    std::vector<std::string> rows = Rows(file);
    if (c.any_order) std::sort(rows.begin(), rows.end());
    return rows;
  };
  EXPECT_EQ(rows_of(db), c.rows);
  const Bytes after = ReadFile("prefs.f");
  if (c.length) {
    EXPECT_EQ(after.size(), *c.length);
  }
  if (c.count) {
    ASSERT_GE(after.size(), 8u);
    EXPECT_EQ(static_cast<unsigned char>(after[4]) | static_cast<unsigned char>(after[5]) << 8,
              static_cast<int>(*c.count));
  }
  // Whatever was repaired takes the next record in without loss.
  ASSERT_TRUE(db.WriteRecord(Pref(9, 9, "nuevo")));
  DataFile<Preference> again;
  ASSERT_TRUE(again.Open("prefs.f"));
  std::vector<std::string> expected = c.rows;
  expected.push_back("9.9=nuevo");
  EXPECT_EQ(rows_of(again), expected);
}

const DamagedCase kDamaged[] = {
    {"Empty", [] { return Bytes(); }, "Invalid read header for prefs.f", {}, {}, {}},
    {"OneByte", [] { return Bytes("\x73", 1); }, "Invalid read header for prefs.f", {}, {}, {}},
    {"ShortHeader", [] { return Three().Header().substr(0, 460); },
     "Invalid read header for prefs.f", {}, {}, {}},
    {"BadMagic", [] { return Three().Magic(0x02031974).Build(); }, "prefs.f: Wrong magic number",
     {}, {}, {}},
    {"ForeignCountry", [] { return Three().Country('A').Build(); }, "prefs.f: Wrong country (A)",
     {}, {}, {}},
    {"TooManyRecords",
     [] {
       Built file(PreferenceLayout());
       for (unsigned i = 0; i < 101; ++i) file.Add(PrefImage(i / 50, i % 50, "v"));
       return file.Build();
     },
     "prefs.f: too many records (101, at most 100)", {}, {}, {}},
    {"HeaderOnly", [] { return Three().Count(0).Header(); }, nullptr, {}, 461u, 0u},
    {"RecordCutShort", [] { return Three().Build(10); }, nullptr, {"0.1=uno", "0.2=dos"},
     512u + 3 * 83 - 10, 2u},
    {"CountAboveTheLength", [] { return Three().Count(50).Build(); }, nullptr,
     {"0.1=uno", "0.2=dos", "0.3=tres"}, 512u + 3 * 83, 3u},
    {"CountBelowTheLength", [] { return Three().Count(0).Build(); }, nullptr,
     {"0.1=uno", "0.2=dos", "0.3=tres"}, 512u + 3 * 83, 3u},
    {"ReverseOrder",
     [] {
       Built file(PreferenceLayout());
       for (unsigned i = 8; i > 0; --i) file.Add(PrefImage(i % 3, i, std::to_string(i)));
       return file.Build();
     },
     nullptr, {"0.3=3", "0.6=6", "1.1=1", "1.4=4", "1.7=7", "2.2=2", "2.5=5", "2.8=8"}, {}, 8u},
    {"AllOfOneKey",
     [] {
       return Built(PreferenceLayout())
           .Add(PrefImage(0, 1, "a"))
           .Add(PrefImage(0, 1, "b"))
           .Add(PrefImage(0, 1, "c"))
           .Build();
     },
     nullptr, {"0.1=a", "0.1=b", "0.1=c"}, 512u + 3 * 83, 3u, true},
    {"ValueWithoutItsNul",
     [] { return Built(PreferenceLayout()).Add(PrefImage(0, 2, std::string(81, 'x'))).Build(); },
     nullptr, {"0.2=" + std::string(81, 'x')}, 512u + 83, 1u},
    // A deletion stopped after it moved the last record into the hole: the count already says
    // one record less, and the last record repeats the moved one.
    {"MovedRecordTwiceAtTheEnd",
     [] { return Three().Add(PrefImage(0, 2, "dos")).Count(3).Build(); }, nullptr,
     {"0.1=uno", "0.2=dos", "0.3=tres"}, 512u + 3 * 83, 3u},
    // Stopped before it moved anything: nothing repeats, the deletion did not happen.
    {"DeletionStoppedBeforeTheMove", [] { return Three().Count(2).Build(); }, nullptr,
     {"0.1=uno", "0.2=dos", "0.3=tres"}, 512u + 3 * 83, 3u},
    // Equal records that the count agrees with were stored so.
    {"SameRecordTwiceUnderItsCount", [] { return Three().Add(PrefImage(0, 2, "dos")).Build(); },
     nullptr, {"0.1=uno", "0.2=dos", "0.2=dos", "0.3=tres"}, 512u + 4 * 83, 4u},
    {"SameRecordTwiceUnderACountFarBelow",
     [] { return Three().Add(PrefImage(0, 2, "dos")).Count(1).Build(); }, nullptr,
     {"0.1=uno", "0.2=dos", "0.2=dos", "0.3=tres"}, 512u + 4 * 83, 4u},
    {"SameRecordTwiceUnderACountAbove",
     [] { return Three().Add(PrefImage(0, 2, "dos")).Count(5).Build(); }, nullptr,
     {"0.1=uno", "0.2=dos", "0.2=dos", "0.3=tres"}, 512u + 4 * 83, 4u},
    {"SameKeyTwiceAtTheEndButNotTheSameRecord",
     [] { return Three().Add(PrefImage(0, 2, "otro")).Count(3).Build(); }, nullptr,
     {"0.1=uno", "0.2=dos", "0.2=otro", "0.3=tres"}, 512u + 4 * 83, 4u, true},
};

INSTANTIATE_TEST_SUITE_P(Files, DamagedFileTest, ::testing::ValuesIn(kDamaged),
                         [](const ::testing::TestParamInfo<DamagedCase>& p) {
                           return std::string(p.param.name);
                         });

// Another country's header opens only under the exact path "keyboard.f".
TEST_F(RecordsTest, ForeignCountryOpensOnlyAsTheKeyboardFile) {
  const Bytes foreign = Three().Country('A').Header();
  for (const char* path : {"keyboard.f", "./keyboard.f", "KEYBOARD.F"}) {
    SCOPED_TRACE(path);
    WriteFile(path, foreign);
    DataFile<KeyPrg> keys;
    const bool opened = keys.Open(path);
    if (std::string(path) == "keyboard.f") {
      ASSERT_TRUE(opened) << LastContext();
      EXPECT_EQ(keys.Rows(), 0u);
    } else {
      EXPECT_FALSE(opened);
      EXPECT_EQ(LastContext(), std::string(path) + ": Wrong country (A)");
      EXPECT_EQ(ReadFile(path), foreign);
    }
  }
}

}  // namespace
}  // namespace recordstest
