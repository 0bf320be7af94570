// The Zs of a range that a tape does not hold, Zs that no index can hold, and the index check on
// its own.
#include "host/download/audit_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/printer/host_interface.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/scratch_dir.h"

#include "host/download/tests/download_fixture.h"

namespace {

using namespace downloadtest;

// --- The Zs of the range that the tape does not hold --------------------------------------------

struct MissingCase {
  const char* name;
  unsigned first, last;
  std::set<unsigned> held;
  std::string line;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class MissingZsTest : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingZsTest, NamesEveryZTheTapeLacks) {
  const MissingCase& c = GetParam();
  EXPECT_EQ(MissingZs(c.first, c.last, [&c](unsigned z) { return c.held.count(z) != 0; }), c.line);
}

const MissingCase kMissing[] = {
    {"AllHeld", 1, 5, {1, 2, 3, 4, 5}, ""},
    {"One", 1, 5, {1, 2, 4, 5}, "Zetas sin cinta en el rango: 3"},
    {"TwoInARow", 1, 5, {1, 2, 5}, "Zetas sin cinta en el rango: 3, 4"},
    {"ThreeInARow", 1, 6, {1, 2, 6}, "Zetas sin cinta en el rango: 3-5"},
    {"FirstAndLast", 1, 5, {2, 3, 4}, "Zetas sin cinta en el rango: 1, 5"},
    {"Several", 1, 12, {1, 5, 9}, "Zetas sin cinta en el rango: 2-4, 6-8, 10-12"},
    {"None", 3, 4, {}, "Zetas sin cinta en el rango: 3, 4"},
    {"LeftToThePrinter", 0, 0, {}, ""},
    {"LeftToThePrinterUpTo", 0, 5, {}, ""},
    {"EmptyRange", 5, 4, {}, ""},
    // No tape holds a Z above 1901.
    {"PastTheLargest", 1900, 9999, {1900}, "Zetas sin cinta en el rango: 1901"},
};

INSTANTIATE_TEST_SUITE_P(Ranges, MissingZsTest, ::testing::ValuesIn(kMissing),
                         [](const ::testing::TestParamInfo<MissingCase>& p) {
                           return std::string(p.param.name);
                         });

struct MissingDownloadCase {
  const char* name;
  std::vector<unsigned> without;  // the Zs the printer has no tape for
  unsigned first, last;
  std::string err;
};

void PrintTo(const MissingDownloadCase& c, std::ostream* os) { *os << c.name; }

class MissingDownloadTest : public AuditDownloadTest,
                            public ::testing::WithParamInterface<MissingDownloadCase> {};

// A printer that has no tape for some Zs of the range: the download holds the others, and one
// line names those it lacks, once. The open day is Z 7.
TEST_P(MissingDownloadTest, NamesTheZsThePrinterLeftOut) {
  const MissingDownloadCase& c = GetParam();
  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked);
    host_->CheckDownloads(checked);
    sim_.Update([&c](simprinter::PrinterState& s) {
      for (unsigned z : c.without) s.audit.tapes.erase(z);
    });
    testing::internal::CaptureStderr();
    const bool done = ByZ(c.first, c.last);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    ASSERT_TRUE(done) << Context();
  }
}

const MissingDownloadCase kMissingDownloads[] = {
    {"Z3", {3}, 1, 5, "Zetas sin cinta en el rango: 3\n"},
    {"Zs3And4", {3, 4}, 1, 5, "Zetas sin cinta en el rango: 3, 4\n"},
    {"OutsideTheRange", {3, 4}, 1, 2, ""},
    {"TheFirst", {1}, 1, 3, "Zetas sin cinta en el rango: 1\n"},
    // The last Z is lowered to the open day first.
    {"TheOpenDay", {7}, 5, 9999, "Zetas sin cinta en el rango: 7\n"},
    {"AllHeldUpToTheOpenDay", {}, 5, 9999, ""},
    // A range left to the printer.
    {"LeftToThePrinter", {3}, 0, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Printers, MissingDownloadTest, ::testing::ValuesIn(kMissingDownloads),
                         [](const ::testing::TestParamInfo<MissingDownloadCase>& p) {
                           return std::string(p.param.name);
                         });

struct UnholdableCase {
  const char* name;
  bool checked;
  std::function<void(simprinter::PrinterState&)> change;
  unsigned z;
};

void PrintTo(const UnholdableCase& c, std::ostream* os) { *os << c.name; }

class UnholdableZTest : public AuditDownloadTest,
                        public ::testing::WithParamInterface<UnholdableCase> {};

// A block of a Z that the index cannot hold: Z 0 would end the index there, and every reader
// would read the Zs after it as the Z before; 65536 would be written as Z 0. Every download
// refuses it, checked or not, and replaces nothing.
TEST_P(UnholdableZTest, IsRefused) {
  host_->CheckDownloads(GetParam().checked);
  sim_.Update(GetParam().change);
  { std::ofstream("key.asc") << "old key"; }
  { std::ofstream("audit.dat") << "old audit"; }
  EXPECT_FALSE(ByZ(4, 6));
  EXPECT_EQ(Code(), 49);
  EXPECT_EQ(Context(), WithFunction("Bloque de la Z " + std::to_string(GetParam().z) +
                                    ": el \xA1ndice no puede guardar esa Z"));
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
}

void FiveAsZ0(simprinter::PrinterState& s) { s.audit.sent_as = {{5, 0}}; }

void FirstAs65536(simprinter::PrinterState& s) {
  s.audit.scripted = {{'D', 65536, Text85(4)},
                      {'F', 4, simprinter::Sign(s.audit.private_key_pem, AsText(Tape(4)))}};
}

const UnholdableCase kUnholdable[] = {
    {"Z0", false, FiveAsZ0, 0},
    {"Z0Checked", true, FiveAsZ0, 0},
    {"Z65536", false, FirstAs65536, 65536},
    {"Z65536Checked", true, FirstAs65536, 65536},
};

INSTANTIATE_TEST_SUITE_P(Blocks, UnholdableZTest, ::testing::ValuesIn(kUnholdable),
                         [](const ::testing::TestParamInfo<UnholdableCase>& p) {
                           return std::string(p.param.name);
                         });

// --- The index check on its own ---------------------------------------------------------------

// A ZETA marker's 14 bytes: magic, Z, BCD date, check value.
std::string Marker(uint16_t z, uint32_t date, uint32_t check) {
  std::string m = "ZETA";
  for (int i = 0; i < 2; ++i) m += static_cast<char>(z >> (8 * i));
  for (uint32_t v : {date, check}) {
    for (int i = 0; i < 4; ++i) m += static_cast<char>(v >> (8 * i));
  }
  return m;
}

std::string MarkerOf(uint16_t z) { return Marker(z, 0x05012008, 0x4154455Au + z); }

struct CheckCase {
  const char* name;
  std::vector<std::string> pieces;  // the data area, piece after piece
  // The index: each entry's Z (0 ends the index) and the piece its data begins with.
  std::vector<std::pair<unsigned, size_t>> entries;
  // The stray marker named: the entry whose data holds it, its Z, and the marker's Z and piece;
  // a position of -1 for a consistent index.
  int position;
  unsigned z;
  unsigned stray_z;
  size_t stray_piece;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ZIndexCheckTest : public ::testing::TestWithParam<CheckCase> {};

std::string Of(unsigned z) { return AsText(Tape(z)); }

// The data of a six-Z audit, one piece per Z.
std::vector<std::string> SixZs() { return {Of(1), Of(2), Of(3), Of(4), Of(5), Of(6)}; }

std::vector<std::pair<unsigned, size_t>> Listed(std::vector<unsigned> zs) {
  std::vector<std::pair<unsigned, size_t>> entries;
  for (unsigned z : zs) entries.push_back({z, z - 1});
  return entries;
}

// The same verdict, and the same marker named, whatever the size of the pieces the data comes in
// and whether the file's length is known (the reader) or not (a checked download).
TEST_P(ZIndexCheckTest, TheMarkersInTheDataAreTheEntries) {
  const CheckCase& c = GetParam();
  std::string data;
  std::vector<uint64_t> at;
  for (const std::string& piece : c.pieces) {
    at.push_back(kHeader + data.size());
    data += piece;
  }
  const uint64_t end = kHeader + data.size();
  std::string line;
  if (c.position >= 0) {
    line = "Entrada " + std::to_string(c.position) + " del \xA1ndice (Z " + std::to_string(c.z) +
           "): sus datos tienen una marca de la Z " + std::to_string(c.stray_z) + " en " +
           std::to_string(at[c.stray_piece]);
  }
  for (uint64_t length : {end, uint64_t{0}}) {
    for (size_t size : {size_t{1}, size_t{5}, size_t{13}, size_t{14}, size_t{512}, data.size()}) {
      SCOPED_TRACE("length " + std::to_string(length) + ", pieces of " + std::to_string(size));
      ZIndexCheck check(length);
      for (size_t i = 0; i < c.entries.size(); ++i) {
        const uint64_t from = at[c.entries[i].second];
        const uint64_t to = i + 1 < c.entries.size() ? at[c.entries[i + 1].second] : end;
        check.Entry(c.entries[i].first, from);
        for (uint64_t p = from; p < to; p += size) {
          const std::string bytes = data.substr(p - kHeader, std::min<uint64_t>(size, to - p));
          check.Data(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        }
      }
      EXPECT_EQ(check.End(), c.position < 0);
      EXPECT_EQ(check.Describe(), line);
      if (c.position >= 0) {
        EXPECT_EQ(check.fault(), ZIndexCheck::Fault::StrayMarker);
        EXPECT_EQ(check.position(), static_cast<unsigned>(c.position));
        EXPECT_EQ(check.z(), c.z);
      }
    }
  }
}

const CheckCase kChecks[] = {
    {"Whole", SixZs(), Listed({1, 2, 3, 4, 5, 6}), -1, 0, 0, 0},
    // The edits of an index that cut it short: the Z before runs over the Zs no entry lists.
    {"EntryZeroed", SixZs(), {{1, 0}, {2, 1}, {0, 2}, {4, 3}, {5, 4}, {6, 5}}, 1, 2, 3, 2},
    {"EntryRemovedAndTheRestMovedUp", SixZs(), Listed({1, 2, 4, 5, 6}), 1, 2, 3, 2},
    {"OnlyEntry0", SixZs(), Listed({1}), 0, 1, 2, 1},
    {"LastEntryZeroed", SixZs(), {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {0, 5}}, 4, 5, 6, 5},
    // Entries after the end are not looked at: Z 2 comes again there unseen.
    {"EntriesAfterTheEnd", SixZs(), {{1, 0}, {2, 1}, {0, 2}, {2, 3}, {2, 4}, {2, 5}}, 1, 2, 3, 2},
    // A marker of a Z listed later, and a second marker of the entry's own Z.
    {"AMarkerOfALaterZ", {Of(1), Of(2), Of(3), Of(2)}, {{1, 0}, {3, 2}}, 0, 1, 2, 1},
    {"ASecondMarkerOfItsOwnZ", {Of(1), Of(2), Of(2)}, {{1, 0}, {2, 1}}, 1, 2, 2, 2},
    // Bytes that the tape's rebuild scan does not take for a marker: a wrong check value, a date
    // that is no date, Z 0 and a Z above the index.
    {"NotMarkers",
     {Of(1), Marker(2, 0x05012008, 0x4154455Au), Marker(2, 0x45012008, 0x4154455Cu),
      Marker(0, 0x05012008, 0x4154455Au), MarkerOf(1902), Of(2)},
     {{1, 0}, {2, 5}}, -1, 0, 0, 0},
    // A marker with no date recorded is one.
    {"AnUndatedMarker", {Of(1), Marker(2, 0, 0x4154455Cu), Of(3)}, {{1, 0}, {3, 2}}, 0, 1, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Indexes, ZIndexCheckTest, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase>& p) {
                           return std::string(p.param.name);
                         });

// A wrong entry is what the line names, even where a marker out of place comes first in the data
// (a wrong entry puts markers out of place); the marker is named when the entries are whole.
TEST(ZIndexCheckStrayTest, IsNamedOnlyWhenTheEntriesAreWhole) {
  const std::string data = Of(1) + Of(3) + Of(2);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const uint64_t second = kHeader + Of(1).size() + Of(3).size();
  for (unsigned z : {2u, 1u}) {
    SCOPED_TRACE(z);
    ZIndexCheck check(kHeader + data.size());
    EXPECT_TRUE(check.Entry(1, kHeader));
    EXPECT_TRUE(check.Data(bytes, second - kHeader));
    EXPECT_EQ(check.Entry(z, second), z != 1);
    check.Data(bytes + (second - kHeader), data.size() - (second - kHeader));
    EXPECT_FALSE(check.End());
    EXPECT_EQ(check.Describe(),
              z == 1 ? std::string("Entrada 1 del \xA1ndice (Z 1): Z repetida")
                     : "Entrada 0 del \xA1ndice (Z 1): sus datos tienen una marca de la Z 3 en " +
                           std::to_string(kHeader + Of(1).size()));
  }
}

// The file's offsets are 32-bit; the limit is lowered here, since no test sends 4 GB.
TEST(AuditFileWriterTest, DataThatWouldPassTheOffsetLimitIsRefused) {
  testsupport::ScratchDir dir;
  const std::string name = "audit.dat";
  ZIndexEntry index[HostInterface::Z_INDEX_SIZE] = {};
  const unsigned char four[4] = {};
  {
    AuditFileWriter writer(index, name, AuditFileWriter::Proof::kNone, kHeader + 8);
    ASSERT_TRUE(writer.Create(1)) << Context();
    EXPECT_TRUE(writer.AddData(1, four, 4)) << Context();
    EXPECT_TRUE(writer.AddData(2, four, 4)) << Context();  // the file ends at the limit
    ASSERT_TRUE(writer.Finish("00")) << Context();
    FileReplacement no_key;
    ASSERT_TRUE(writer.Commit(no_key, "")) << Context();
  }
  EXPECT_EQ(ReadAll(name).size(), kHeader + 8);
  {
    AuditFileWriter writer(index, name, AuditFileWriter::Proof::kNone, kHeader + 8);
    ASSERT_TRUE(writer.Create(1)) << Context();
    EXPECT_TRUE(writer.AddData(1, four, 4)) << Context();
    EXPECT_TRUE(writer.AddData(2, four, 4)) << Context();
    EXPECT_FALSE(writer.AddData(2, four, 1));  // 1 more
    EXPECT_EQ(Code(), 49);
    EXPECT_EQ(Context(), WithFunction("El archivo de auditor\xA1"
                                      "a pasar\xA1"
                                      "a de 4 GB"));
  }
  // The writer that failed replaced nothing.
  EXPECT_EQ(ReadAll(name).size(), kHeader + 8);
  EXPECT_FALSE(std::filesystem::exists(name + ".tmp"));
}

}  // namespace
