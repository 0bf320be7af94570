/*
 * Drives a SimPrinter through its text control interface, one command line at a time, and checks
 * both the reply and the state the line leaves behind. Each Control call returns "ok", "bye" or a
 * reply that begins with "error: ". The effect is read back through State() or a "dump" line, so
 * no host connection is needed.
 */
#include "testing/simprinter/control.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/simprinter/sample.h"

namespace simprinter {
namespace {

// Each set line changes one PrinterState field. The model is checked only through the group it
// selects, and "0088" arrives as 0x0088.
TEST(Control, SetsStateBetweenHostRuns) {
  SimPrinter printer;
  EXPECT_EQ(Control(printer, "set zs 40"), "ok");
  EXPECT_EQ(Control(printer, "set invoice 110"), "ok");
  EXPECT_EQ(Control(printer, "set model rd47"), "ok");
  EXPECT_EQ(Control(printer, "set training 1"), "ok");
  EXPECT_EQ(Control(printer, "set fiscal 0088"), "ok");
  EXPECT_EQ(Control(printer, "set date 081231"), "ok");
  PrinterState s = printer.State();
  EXPECT_EQ(s.zs.size(), 40u);
  EXPECT_EQ(s.day.facturas.ultimo, 110u);
  EXPECT_EQ(s.group, ModelGroup::kSheet);
  EXPECT_TRUE(s.training);
  EXPECT_EQ(s.fiscal_status, 0x0088);
  EXPECT_EQ(s.date, "081231");
  // The dump shows the count under the same name that the set line takes, one setting per line.
  EXPECT_NE(Control(printer, "dump").find("zs 40\n"), std::string::npos);
}

TEST(Control, ChangesTheTapeOfAZ) {
  SimPrinter printer;
  // The sample journal must be in place first, because tape 4 has to exist before it can be copied
  // onto tape 5.
  printer.Update([](PrinterState& s) { ASSERT_TRUE(UseSampleJournal(s, {5, 2, true})); });
  const PrinterState before = printer.State();
  ASSERT_EQ(before.audit.tapes.count(4), 1u);
  // missing drops the tape's entry, damaged records its z in damaged_after_signing, line-damaged
  // adds one line_damage entry, and like copies another tape's bytes.
  EXPECT_EQ(Control(printer, "tape 2 missing"), "ok");
  EXPECT_EQ(Control(printer, "tape 3 damaged"), "ok");
  EXPECT_EQ(Control(printer, "tape 4 line-damaged"), "ok");
  EXPECT_EQ(Control(printer, "tape 5 like 4"), "ok");
  const PrinterState s = printer.State();
  EXPECT_EQ(s.audit.tapes.count(2), 0u);
  EXPECT_EQ(s.audit.damaged_after_signing, std::set<unsigned>{3});
  ASSERT_EQ(s.audit.line_damage.size(), 1u);
  EXPECT_EQ(s.audit.line_damage[0].download, 0u);  // every download
  EXPECT_EQ(s.audit.line_damage[0].z, 4u);
  EXPECT_EQ(s.audit.tapes.at(5).bytes, before.audit.tapes.at(4).bytes);
  // Each line here is refused: too few words, z 0, an unknown condition, a copy from tape 2 (now
  // missing), a like with no source, and a trailing word.
  for (const char* line : {"tape", "tape 0 missing", "tape 3", "tape 3 burnt", "tape 5 like 2",
                           "tape 5 like", "tape 3 missing now"})
    EXPECT_EQ(Control(printer, line).rfind("error: ", 0), 0u) << line;
}

TEST(Control, RefusesWhatItCannotDo) {
  SimPrinter printer;
  // Refused lines include an empty line, an unknown verb, a zs count of 1901, a set with no value,
  // a non-hex fiscal word, an unknown fault name, malformed fault arguments and a non-numeric
  // flag.
  for (const char* line : {"", "jump", "set zs 1901", "set zs", "set model xyz", "set fiscal 12G4",
                           "fault add nothing", "fault add silence 2a 0", "fault add silence 1ff",
                           "set training yes"})
    EXPECT_EQ(Control(printer, line).rfind("error: ", 0), 0u) << line;
  // quit is the only line here answered with bye rather than ok or an error.
  EXPECT_EQ(Control(printer, "quit"), "bye");
}

TEST(Control, EveryFaultNameRoundTrips) {
  // Checks that FaultName and FaultByName invert each other for each value from 0 through
  // kReplaceFields.
  for (int i = 0; i <= static_cast<int>(Fault::kReplaceFields); ++i) {
    Fault f;
    ASSERT_TRUE(FaultByName(FaultName(static_cast<Fault>(i)), &f)) << i;
    EXPECT_EQ(static_cast<int>(f), i);
  }
  SimPrinter printer;
  // Accepted fault lines take a name, a command as two hex digits or any, then numbers, with
  // forever allowed as a count.
  EXPECT_EQ(Control(printer, "fault add bad_checksum 2a 2 forever"), "ok");
  EXPECT_EQ(Control(printer, "fault add garbage_before any 1 1 502"), "ok");
  EXPECT_EQ(Control(printer, "fault clear"), "ok");
}

}  // namespace
}  // namespace simprinter
