// trosvane on audit files whose index does not describe the data whole, or that lack Zs of the
// range.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/tape/tests/index_edits.h"
#include "testing/support/run_program.h"
#include "testing/tapebuilder/tape_builder.h"
#include "tools/trosvane/tests/trosvane_run.h"

namespace {

using namespace trosvanetest;

// --- Indexes that do not describe the data whole ------------------------------------------------

void PatchOffset(unsigned entry, uint32_t offset) {
  std::fstream f("audit.dat", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(257 + 6 * entry + 2);
  const char bytes[4] = {static_cast<char>(offset), static_cast<char>(offset >> 8),
                         static_cast<char>(offset >> 16), static_cast<char>(offset >> 24)};
  f.write(bytes, 4);
}

void PatchZ(unsigned entry, uint16_t z) {
  std::fstream f("audit.dat", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(257 + 6 * entry);
  const char bytes[2] = {static_cast<char>(z), static_cast<char>(z >> 8)};
  f.write(bytes, 2);
}

// Where entry 1 starts: the sample's Z 6.
uint32_t SecondOffset() {
  return tb::kAuditHeaderSize + static_cast<uint32_t>(SampleZs()[0].bytes.size());
}

std::string EntryLine(unsigned position, unsigned z, const std::string& what) {
  return "Entrada " + std::to_string(position) + " del \xA1ndice (Z " + std::to_string(z) +
         "): " + what + "\n";
}

const char kNoMarker[] = "sus datos no empiezan con la marca de su Z";

struct InconsistentCase {
  const char* name;
  std::function<void()> edit;  // of the index of the signed sample: entries 0 to 2 hold Zs 5 to 7
  std::function<std::string()> err;
};

void PrintTo(const InconsistentCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneInconsistentTest : public TrosvaneFileTest,
                                 public ::testing::WithParamInterface<InconsistentCase> {};

TEST_P(TrosvaneInconsistentTest, IsNotAuthenticNamesTheEntryAndConverts) {
  GetParam().edit();
  Outcome r = Run("");
  EXPECT_EQ(r.status, 11) << Err();
  // One line for the index first; the tape reader may then report the misplaced data it reads.
  const std::string err = Err();
  EXPECT_EQ(err.substr(0, GetParam().err().size()), GetParam().err());
  EXPECT_EQ(err.find("del \xA1ndice", err.find("del \xA1ndice") + 1), std::string::npos) << err;
  EXPECT_NE(r.out.find("La cinta no es aut\x82ntica\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("La cinta es"), std::string::npos) << r.out;
  ExpectWellFormed();
}

const InconsistentCase kInconsistent[] = {
    {"ZOf1901", [] { PatchZ(1, 1901); }, [] { return EntryLine(1, 1901, kNoMarker); }},
    {"RepeatedZ", [] { PatchZ(2, 5); }, [] { return EntryLine(2, 5, "Z repetida"); }},
    {"OffsetMovedBack", [] { PatchOffset(1, SecondOffset() - 3); },
     [] { return EntryLine(1, 6, kNoMarker); }},
    {"OffsetMovedForward", [] { PatchOffset(1, SecondOffset() + 3); },
     [] { return EntryLine(1, 6, kNoMarker); }},
    {"TwoZsSwapped",
     [] {
       PatchZ(1, 7);
       PatchZ(2, 6);
     },
     [] { return EntryLine(1, 7, kNoMarker); }},
    {"EveryEntryZ5",
     [] {
       for (unsigned i = 0; i < 3; ++i) PatchZ(i, 5);
     },
     [] { return EntryLine(1, 5, "Z repetida"); }},
    {"OffsetPastTheEnd", [] { PatchOffset(2, 0x7FFFFFFF); },
     [] {
       return EntryLine(2, 7, "empieza en 2147483647, pasado el final del archivo (" +
                                  std::to_string(std::filesystem::file_size("audit.dat")) + ")");
     }},
    {"OffsetsBackwards", [] { PatchOffset(1, 11000); },
     [] { return EntryLine(1, 6, "empieza en 11000, antes que la entrada anterior (11667)"); }},
};

INSTANTIATE_TEST_SUITE_P(Edits, TrosvaneInconsistentTest, ::testing::ValuesIn(kInconsistent),
                         [](const ::testing::TestParamInfo<InconsistentCase>& p) {
                           return std::string(p.param.name);
                         });

// --- Indexes cut short ---------------------------------------------------------------------------

// Where Z z of SixDays begins in the audit file.
uint32_t StartOfDay(unsigned z) {
  uint32_t at = tb::kAuditHeaderSize;
  for (unsigned before = 1; before < z; ++before) {
    at += static_cast<uint32_t>(SixDays()[before - 1].bytes.size());
  }
  return at;
}

void MoveEntry(unsigned from, unsigned to) {
  std::fstream f("audit.dat", std::ios::in | std::ios::out | std::ios::binary);
  char entry[6];
  f.seekg(257 + 6 * from);
  f.read(entry, 6);
  f.seekp(257 + 6 * to);
  f.write(entry, 6);
}

void ZeroEntry(unsigned entry) {
  PatchZ(entry, 0);
  PatchOffset(entry, 0);
}

struct CutShortCase {
  const char* name;
  std::function<void()> edit;  // of the index of the six days: entry i holds Z i + 1
  unsigned position, z, stray;  // the entry named and the marker of Z `stray` in its data
  const char* converted;
};

void PrintTo(const CutShortCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneCutShortTest : public TrosvaneFileTest,
                             public ::testing::WithParamInterface<CutShortCase> {};

// The printer's signature still holds over the data, but the index no longer lists every Z of
// it: the last Z listed would run over the Zs after it, whose markers are then in its data.
TEST_P(TrosvaneCutShortTest, IsNotAuthenticAndNamesTheFirstUnlistedMarker) {
  WriteAudit(SixDays());
  GetParam().edit();
  Outcome r = Run("");
  EXPECT_EQ(r.status, 11) << Err();
  const std::string line =
      EntryLine(GetParam().position, GetParam().z,
                "sus datos tienen una marca de la Z " + std::to_string(GetParam().stray) + " en " +
                    std::to_string(StartOfDay(GetParam().stray)));
  const std::string err = Err();
  EXPECT_EQ(err.substr(0, line.size()), line) << err;
  EXPECT_EQ(err.find("del \xA1ndice", line.size()), std::string::npos) << err;
  EXPECT_NE(r.out.find("La cinta no es aut\x82ntica\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("La cinta es"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(GetParam().converted), std::string::npos) << r.out;
  ExpectWellFormed();
}

const CutShortCase kCutShort[] = {
    {"EntryZeroed", [] { PatchZ(2, 0); }, 1, 2, 3, "Convirtiendo de zeta 1 a zeta 2\n"},
    {"EntryRemovedAndTheRestMovedUp",
     [] {
       for (unsigned i = 2; i < 5; ++i) MoveEntry(i + 1, i);
       ZeroEntry(5);
     },
     1, 2, 3, "Convirtiendo de zeta 1 a zeta 6\n"},
    {"OnlyEntry0Kept",
     [] {
       for (unsigned i = 1; i < 6; ++i) ZeroEntry(i);
     },
     0, 1, 2, "Convirtiendo de zeta 1 a zeta 1\n"},
    {"LastEntryZeroed", [] { PatchZ(5, 0); }, 4, 5, 6, "Convirtiendo de zeta 1 a zeta 5\n"},
};

INSTANTIATE_TEST_SUITE_P(Edits, TrosvaneCutShortTest, ::testing::ValuesIn(kCutShort),
                         [](const ::testing::TestParamInfo<CutShortCase>& p) {
                           return std::string(p.param.name);
                         });

class TrosvaneIndexEditTest : public TrosvaneFileTest,
                              public ::testing::WithParamInterface<indexedits::IndexCase> {};

// Each of the index edits the reader finds out: the file is still written from what can be read,
// and the run ends with 11.
TEST_P(TrosvaneIndexEditTest, EndsWith11) {
  WriteAudit(indexedits::Days(1, 4));
  GetParam().edit();
  Outcome r = TrosvaneC("");
  EXPECT_EQ(r.status, 11) << Err();
  EXPECT_EQ(Err().rfind(GetParam().line(), 0), 0u) << Err();
  EXPECT_NE(r.out.find("La cinta no es aut\x82ntica\n"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  ExpectWellFormed();
}

INSTANTIATE_TEST_SUITE_P(ReaderEdits, TrosvaneIndexEditTest,
                         ::testing::ValuesIn(indexedits::kEdits),
                         [](const ::testing::TestParamInfo<indexedits::IndexCase>& p) {
                           return std::string(p.param.name);
                         });

// Without a key there is no verdict, and the run ends with 0, as after any conversion.
TEST_F(TrosvaneFileTest, ReadUncheckedATapeThatIsNotAuthenticEndsWith0) {
  WriteAudit(SampleZs(), false);
  Outcome r = TrosvaneC("-k \"\"");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(r.out, ReadLines(SampleZs(), nullptr) + "Convirtiendo de zeta 5 a zeta 7\n");
  EXPECT_EQ(ReadAll("out.xml"), AllDgi());
}

// --- Zs of the range that the file does not hold -------------------------------------------------

struct MissingCase {
  const char* name;
  std::vector<size_t> sample;  // the days of the sample the file holds (0 to 2: Zs 5 to 7)
  const char* args;
  const char* err;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneMissingTest : public TrosvaneFileTest,
                            public ::testing::WithParamInterface<MissingCase> {};

// Named in one line on the standard error, those past the file's last Z too; the file is written
// and the exit status is 0 as ever.
TEST_P(TrosvaneMissingTest, NamesThemInOneLine) {
  std::vector<tb::ZData> zs;
  for (size_t i : GetParam().sample) zs.push_back(SampleZs()[i]);
  WriteAudit(zs);
  Outcome r = TrosvaneC(GetParam().args);
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), GetParam().err);
  ExpectWellFormed();
}

const MissingCase kMissing[] = {
    {"One", {0, 2}, "-z 5,7", "Zetas sin cinta en el rango: 6\n"},
    {"BeforeTheFileAndBetween", {0, 2}, "-z 1,9", "Zetas sin cinta en el rango: 1-4, 6, 8, 9\n"},
    {"PastTheLastZ", {0, 1, 2}, "-z 5,8", "Zetas sin cinta en el rango: 8\n"},
    {"OnlyPastTheLastZ", {0, 1, 2}, "-z 8,10", "Zetas sin cinta en el rango: 8-10\n"},
    {"OnlyBeforeTheFirstZ", {0, 1, 2}, "-z 1,4", "Zetas sin cinta en el rango: 1-4\n"},
    // No tape holds a Z above 1901.
    {"UpToTheLargest", {0, 1, 2}, "-z 7,9999", "Zetas sin cinta en el rango: 8-1901\n"},
    {"TheOnlyOneAsked", {0, 2}, "-z 6,6", "Zetas sin cinta en el rango: 6\n"},
    {"TwoInARow", {2}, "-z 5,7", "Zetas sin cinta en el rango: 5, 6\n"},
    {"NoneMissing", {0, 1, 2}, "-z 5,7", ""},
    {"OutsideTheRange", {0, 2}, "-z 7,7", ""},
    {"NoRangeAsked", {0, 2}, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Files, TrosvaneMissingTest, ::testing::ValuesIn(kMissing),
                         [](const ::testing::TestParamInfo<MissingCase>& p) {
                           return std::string(p.param.name);
                         });

// A tape of Zs 1 to 4, the printer having had none for Z 5: a range past its end names Z 5 and
// converts what it holds of the range; a range of Z 5 alone is an empty range, as one that falls
// between two Zs of a tape: its own range line, an XML without a document, exit 0.
TEST_F(TrosvaneFileTest, ARangePastTheTapesLastZ) {
  std::vector<tb::ZData> zs;
  for (unsigned z = 1; z <= 4; ++z) zs.push_back(MakeZ(z, 0x05012008, kZ7));
  WriteAudit(zs);
  Outcome r = Run("-z 1,5");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "Zetas sin cinta en el rango: 5\n");
  EXPECT_EQ(r.out, ReadLines(zs) + "Convirtiendo de zeta 1 a zeta 4\n");
  EXPECT_EQ(ReadAll("out.xml"), Dgi(Invoice3(1, "") + Invoice3(2, "") + Invoice3(3, "") +
                                    Invoice3(4, "")));

  r = Run("-z 5,5");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "Zetas sin cinta en el rango: 5\n");
  EXPECT_EQ(r.out, ReadLines(zs) + "Convirtiendo de zeta 5 a zeta 5\n");
  EXPECT_EQ(ReadAll("out.xml"), Dgi(""));
  ExpectWellFormed();

  // The same of an empty range between two Zs, and of one before the first.
  zs.erase(zs.begin() + 2);
  WriteAudit(zs);
  r = Run("-z 3,3");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "Zetas sin cinta en el rango: 3\n");
  EXPECT_EQ(r.out, ReadLines(zs) + "Convirtiendo de zeta 3 a zeta 3\n");
  EXPECT_EQ(ReadAll("out.xml"), Dgi(""));
  zs.erase(zs.begin());
  WriteAudit(zs);
  r = Run("-z 1,1");
  EXPECT_EQ(Err(), "Zetas sin cinta en el rango: 1\n");
  EXPECT_EQ(r.out, ReadLines(zs) + "Convirtiendo de zeta 1 a zeta 1\n");
  EXPECT_EQ(ReadAll("out.xml"), Dgi(""));
}

}  // namespace
