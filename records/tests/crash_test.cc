// A process that dies at any point of a change leaves the record file as it was before the change
// or as it is after it, and a whole backup.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "records/datafile.h"
#include "records/db_util.h"
#include "records/record_types.h"
#include "records/tests/records_test_support.h"

namespace recordstest {
namespace {

using Built = recordbuilder::RecordFile;

Bytes Good() { return PrefFile({{0, 1, "uno"}, {0, 2, "dos"}, {0, 5, "cinco"}}); }
Bytes Older() { return PrefFile({{0, 1, "viejo"}}); }
Bytes Damaged() { return Built(recordbuilder::PreferenceLayout()).Magic(0).Build(); }

const std::vector<std::string> kGood = {"0.1=uno", "0.2=dos", "0.5=cinco"};
// Two equal records stored first, the one to delete last.
Bytes WithTwins() { return PrefFile({{0, 2, "dos"}, {0, 1, "uno"}, {0, 2, "dos"}, {0, 5, "cinco"}}); }
const std::vector<std::string> kWithTwins = {"0.1=uno", "0.2=dos", "0.2=dos", "0.5=cinco"};

DataFile<Preference>& Prefs() { return dbUtil::GetDatabase<Preference>(true); }

struct CrashCase {
  const char* name;
  Bytes (*prefs)();
  Bytes (*backup)();
  void (*change)();  // run in the child, through the registry
  std::vector<std::string> before;
  std::vector<std::string> after;
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashTest : public RecordsTest, public ::testing::WithParamInterface<CrashCase> {
 protected:
  void Prepare() {
    for (const char* name : {"prefs.f", "prefs.bak", "prefs.bad", "prefs.f.tmp", "prefs.bak.tmp",
                             "log1.log", "log2.log"}) {
      std::remove(name);
    }
    WriteFile("prefs.f", GetParam().prefs());
    WriteFile("prefs.bak", GetParam().backup());
  }

  // Runs the change in a child that stops at its n-th write, truncation, rename or removal (never
  // with 0); true when the change ran to its end.
  bool RunStoppingAt(int n) {
    const Child child = RunInChild([n] {
      CountedCalls::Install(n);
      GetParam().change();
    });
    EXPECT_TRUE(child.status == 0 || child.status == CountedCalls::kStopped) << child.status;
    return child.status == 0;
  }
};

TEST_P(CrashTest, LeavesTheStateBeforeOrAfter) {
  const CrashCase& c = GetParam();
  // The files the change leaves when nothing stops it.
  Prepare();
  ASSERT_TRUE(RunStoppingAt(0));
  const Bytes final_prefs = ReadFile("prefs.f");
  const std::set<Bytes> whole_backups = {c.backup(), c.prefs(), final_prefs};

  int n = 1;
  for (; n < 500; ++n) {
    SCOPED_TRACE("stopped at change " + std::to_string(n));
    Prepare();
    const bool ran_through = RunStoppingAt(n);
    EXPECT_EQ(whole_backups.count(ReadFile("prefs.bak")), 1u);
    dbUtil::ResetForTesting();
    Log::ResetForTesting();
    const std::vector<std::string> rows = Rows(Prefs());
    EXPECT_TRUE(rows == c.before || rows == c.after) << testing::PrintToString(rows);
    if (ran_through) {
      EXPECT_EQ(rows, c.after);
      break;
    }
    if (Exists("prefs.bad")) {
      EXPECT_EQ(ReadFile("prefs.bad"), c.prefs());
    }
    dbUtil::ResetForTesting();
  }
  EXPECT_GT(n, 2);
  EXPECT_LT(n, 500);
}

const CrashCase kCrashes[] = {
    {"Insert", Good, Good, [] { Prefs().WriteRecord(Pref(0, 3, "tres")); }, kGood,
     {"0.1=uno", "0.2=dos", "0.3=tres", "0.5=cinco"}},
    {"Update", Good, Good, [] { Prefs().WriteRecord(Pref(0, 2, "DOS")); }, kGood,
     {"0.1=uno", "0.2=DOS", "0.5=cinco"}},
    {"Delete", Good, Good, [] { Prefs().Delete(Pref(0, 1)); }, kGood, {"0.2=dos", "0.5=cinco"}},
    {"DeleteOfTheLastStored", Good, Good, [] { Prefs().Delete(Pref(0, 5)); }, kGood,
     {"0.1=uno", "0.2=dos"}},
    {"DeleteNextToEqualRecords", WithTwins, WithTwins, [] { Prefs().Delete(Pref(0, 5)); },
     kWithTwins, {"0.1=uno", "0.2=dos", "0.2=dos"}},
    {"AppendOfARecordStoredAlready", Good, Good,
     [] { Prefs().AppendRecord(Pref(0, 5, "cinco")); }, kGood,
     {"0.1=uno", "0.2=dos", "0.5=cinco", "0.5=cinco"}},
    {"Clear", Good, Good, [] { Prefs().Clear(); }, kGood, {}},
    {"Backup", Good, Older, [] { Prefs(); }, kGood, kGood},
    {"Restore", Damaged, Good, [] { Prefs(); }, kGood, kGood},
};

INSTANTIATE_TEST_SUITE_P(Changes, CrashTest, ::testing::ValuesIn(kCrashes),
                         [](const ::testing::TestParamInfo<CrashCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace recordstest
