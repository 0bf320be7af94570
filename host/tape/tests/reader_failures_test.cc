// Reading audit download files with odd indexes, damaged files, and working files that are held,
// planted or fail.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "base/myio.h"
#include "host/host_functions.h"
#include "host/tape/tests/index_edits.h"
#include "testing/support/planted_names.h"
#include "testing/support/run_program.h"
#include "testing/tapebuilder/tape_builder.h"
#include "host/tape/tests/reader_fixture.h"

namespace {

using namespace readertest;

// --- Indexes that do not describe the data whole ------------------------------------------------

class InconsistentIndexTest : public AuditReaderTest,
                              public ::testing::WithParamInterface<IndexCase> {};

// Every edit touches the index alone: the printer's signature still holds over the data, and the
// index no longer hands all of it out.
TEST_P(InconsistentIndexTest, IsNotAuthenticAndNamesTheFirstEntry) {
  WriteAudit(Days(1, 4));
  GetParam().edit();
  ReadOutcome r = Read(0, 0);
  ASSERT_TRUE(r.ok) << r.err;
  // One line for the index; what follows is the tape reader's on the misplaced data it reads.
  EXPECT_THAT(r.err, ::testing::StartsWith(GetParam().line()));
  EXPECT_EQ(r.err.find("del \xA1ndice", r.err.find("del \xA1ndice") + 1), std::string::npos) << r.err;
  EXPECT_THAT(r.out, ::testing::EndsWith("\nLa cinta no es aut\x82ntica\n"));
  EXPECT_EQ(ZsOf(r.audit), GetParam().zs);
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
}

INSTANTIATE_TEST_SUITE_P(Edits, InconsistentIndexTest, ::testing::ValuesIn(indexedits::kEdits),
                         [](const ::testing::TestParamInfo<IndexCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(AuditReaderTest, WithoutAKeyTheInconsistentEntryIsStillNamed) {
  WriteAudit(Days(1, 3));
  PutZ(2, 1);
  ReadOutcome r = Read(0, 0, "");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.err, Entry(2, 1, "Z repetida"));
  EXPECT_EQ(r.out, CopyLines(Days(1, 2)));
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{1, 2}));
}

TEST_F(AuditReaderTest, AnIndexOutOfOrderIsReadFromItsSmallestToItsLargestZ) {
  const std::vector<tb::ZData> zs = {Day(8), Day(5), Day(9), Day(6)};
  WriteAudit(zs);
  ReadOutcome r = Read(0, 0);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.from, 5u);
  EXPECT_EQ(r.to, 9u);
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{5, 6, 8, 9}));
  EXPECT_EQ(Numbers(r.audit[9]), (std::vector<unsigned>{109, 0}));
}

TEST_F(AuditReaderTest, AFailedDownloadHoldsNoZ) {
  // What a download that stopped half way leaves: data, but a signature and an index of zeros.
  tb::Bytes file(tb::kAuditHeaderSize, 0);
  const tb::Bytes data = tb::AuditData(Days(5, 6));
  file.insert(file.end(), data.begin(), data.end());
  tb::WriteFile("audit.dat", file);
  hf::Verbose = true;
  ReadOutcome r = Read(0, 0, "");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.from, 0u);
  EXPECT_EQ(r.to, 0u);
  EXPECT_TRUE(r.audit.empty());
  EXPECT_EQ(r.out, "A abrir zeta 0...\n");
  EXPECT_EQ(r.err, Entry(0, 0, "el \xA1ndice no tiene zetas y el archivo tiene " +
                                   std::to_string(data.size()) + " bytes de datos") +
                       "Z 0 no encontrada en cinta\n");
}

TEST_F(AuditReaderTest, AFullIndexRunsItsLastZToTheEndOfTheFile) {
  std::vector<tb::ZData> zs;
  for (unsigned z = 1; z <= 1900; ++z) zs.push_back({z, tb::Z(z).bytes()});
  zs.push_back(Day(1901));
  WriteAudit(zs);
  ReadOutcome r = Read(1899, 0xFFFFFFFF, "key.asc", false);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.to, 1901u);
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{1899, 1900, 1901}));
  EXPECT_EQ(Numbers(r.audit[1901]), (std::vector<unsigned>{2001, 0}));
  EXPECT_NE(r.out.find("La cinta es aut\x82ntica\n"), std::string::npos);
}

struct FailureCase {
  const char* name;
  std::function<void()> prepare;
  const char* key;
  std::function<std::string()> message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AuditFailureTest : public AuditReaderTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AuditFailureTest, FailsWithItsMessageAndLeavesTheMapAsItWas) {
  GetParam().prepare();
  ReadOutcome r = Read(0, 0, GetParam().key);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, GetParam().message());
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{999}));
  EXPECT_EQ(r.from, 0u);
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
}

// Another run in the folder holds one of the working files (a lock on a descriptor of the
// test's own stands for it): the reading ends before it writes any, says which, and leaves the
// other run's files as they are and none of its own.
class HeldWorkingFileTest : public AuditReaderTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(HeldWorkingFileTest, EndsTheReadingAndLeavesTheOtherRunsFile) {
  WriteAudit(Days(5, 6));
  const std::string name = GetParam();
  tb::WriteFile(name, std::string("the other run's"));
  const int other = open(name.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  ReadOutcome r = Read(0, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, name + " est\xA0 en uso por otro proceso\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{999}));
  EXPECT_EQ(ReadAll(name), "the other run's");
  const std::string mine = name == "copy.aud" ? "strings.aud" : "copy.aud";
  EXPECT_FALSE(std::filesystem::exists(mine));
  close(other);
  // Once the other run is done, what it left is replaced.
  r = Read(0, 0);
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{5, 6}));
  EXPECT_FALSE(std::filesystem::exists(name));
}

INSTANTIATE_TEST_SUITE_P(Files, HeldWorkingFileTest, ::testing::Values("copy.aud", "strings.aud"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).substr(0, std::string(p.param).find('.'));
                         });

// A name planted where reading writes a file of its own, a working file or the operation log's:
// the reading ends before it writes any, names the file and what it is, and touches nothing the
// name leads to.
class PlantedWorkingFileTest : public AuditReaderTest,
                               public ::testing::WithParamInterface<testsupport::PlantedFile> {};

TEST_P(PlantedWorkingFileTest, EndsTheReadingNamingItAndTouchesNothing) {
  WriteAudit(Days(5, 6));
  const std::string name = std::get<0>(GetParam());
  const testsupport::Planted planted = std::get<1>(GetParam()).planted;
  testsupport::Plant(name, planted);
  ReadOutcome r = Read(0, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, testsupport::Refusal(name, planted));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{999}));
  EXPECT_TRUE(testsupport::Untouched(name, planted));
  for (const char* own : {"copy.aud", "strings.aud", "log1.log", "log2.log"}) {
    if (own != name) {
      EXPECT_FALSE(std::filesystem::exists(own)) << own;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PlantedWorkingFileTest, testsupport::PlantedFiles(),
                         testsupport::PlantedFileName);

void Truncated(size_t size) {
  WriteAudit(Days(5, 6));
  std::filesystem::resize_file("audit.dat", size);
}

const FailureCase kFailures[] = {
    {"Missing", [] {}, "key.asc", [] { return std::string("No se pudo abrir audit.dat\n"); }},
    {"Empty", [] { tb::WriteFile("audit.dat", std::string()); }, "",
     [] { return std::string("Error en formato de audit.dat\n"); }},
    {"ShortHeader", [] { Truncated(11666); }, "key.asc",
     [] { return std::string("Error en formato de audit.dat\n"); }},
    {"MissingKey",
     [] {
       WriteAudit(Days(5, 6));
       std::filesystem::remove("key.asc");
     },
     "key.asc",
     [] {
       return std::string(
           "Error cargando clave p\xA3"
           "blica\n");
     }},
    {"KeyOf512Bytes",
     [] {
       WriteAudit(Days(5, 6));
       std::string key = Keys().publicPem;
       key.append(512 - key.size(), '\n');
       tb::WriteFile("key.asc", key);
     },
     "key.asc",
     [] {
       return std::string(
           "Error cargando clave p\xA3"
           "blica\n");
     }},
    {"KeyNotAKey",
     [] {
       WriteAudit(Days(5, 6));
       tb::WriteFile("key.asc", "not a key\n");
     },
     "key.asc",
     [] {
       return std::string(
           "Error cargando clave p\xA3"
           "blica\n");
     }},
};

INSTANTIATE_TEST_SUITE_P(Failures, AuditFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& p) {
                           return std::string(p.param.name);
                         });

// --- Working files that fail ---------------------------------------------------------------

// The system's file calls with a failure injected into one working file: it cannot grow past
// `room` bytes (a write that would is cut there, the next one fails with ENOSPC, as in a full
// folder), a write that begins in [`broken_from`, `broken_to`) fails with EIO, as on a disk that
// cannot write there, and, once `no_memory` is set, reading it throws bad_alloc, as memory that
// runs out while a Z is read.
struct Injected {
  static inline std::string file;
  static inline off_t room = 0;
  static inline off_t broken_from = 0;
  static inline off_t broken_to = 0;
  static inline bool no_memory = false;
  static inline std::map<int, std::string> names;  // of the open descriptors

  static int Open(const char* path, int flags, mode_t permission) {
    const int fd = SystemFileCalls().open(path, flags, permission);
    if (fd >= 0) names[fd] = path;
    return fd;
  }
  static int Close(int fd) {
    names.erase(fd);
    return SystemFileCalls().close(fd);
  }
  static ssize_t Write(int fd, const void* buffer, size_t count) {
    if (names[fd] == file) {
      const off_t at = SystemFileCalls().lseek(fd, 0, SEEK_CUR);
      if (at >= broken_from && at < broken_to) {
        errno = EIO;
        return -1;
      }
      if (at >= room) {
        errno = ENOSPC;
        return -1;
      }
      count = std::min<size_t>(count, static_cast<size_t>(room - at));
    }
    return SystemFileCalls().write(fd, buffer, count);
  }
  static ssize_t Read(int fd, void* buffer, size_t count) {
    if (no_memory && names[fd] == file) throw std::bad_alloc();
    return SystemFileCalls().read(fd, buffer, count);
  }
};

class WorkingFileTest : public AuditReaderTest {
 protected:
  void SetUp() override {
    AuditReaderTest::SetUp();
    WriteAudit(Days(5, 7));
    calls_ = SystemFileCalls();
    calls_.open = Injected::Open;
    calls_.close = Injected::Close;
    calls_.write = Injected::Write;
    calls_.read = Injected::Read;
    Injected::names.clear();
    Injected::no_memory = false;
    Injected::broken_from = Injected::broken_to = 0;
  }
  void TearDown() override {
    SetFileSystemCallsForTesting(nullptr);
    AuditReaderTest::TearDown();
  }
  void Inject(const std::string& file, off_t room) {
    Injected::file = file;
    Injected::room = room;
    SetFileSystemCallsForTesting(&calls_);
  }
  static void ExpectNoWorkingFile() {
    EXPECT_FALSE(std::filesystem::exists("copy.aud"));
    EXPECT_FALSE(std::filesystem::exists("strings.aud"));
  }

  FileSystemCalls calls_{};
};

struct FullFolderCase {
  const char* name;
  const char* file;
  off_t room;
  std::string message;
};

void PrintTo(const FullFolderCase& c, std::ostream* os) { *os << c.name; }

class FullFolderTest : public WorkingFileTest,
                       public ::testing::WithParamInterface<FullFolderCase> {};

TEST_P(FullFolderTest, NamesTheFileFailsAndLeavesNoWorkingFile) {
  Inject(GetParam().file, GetParam().room);
  ReadOutcome r = Read(0, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, GetParam().message);
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{999}));
  ExpectNoWorkingFile();
}

const std::string kNoSpace = std::strerror(ENOSPC);

const FullFolderCase kFullFolders[] = {
    // Both fail while the working tape is made, before the reader holds it.
    {"TheWorkingCopysHeader", "copy.aud", 0, "Error escribiendo copy.aud: " + kNoSpace + "\n"},
    {"AHeaderCutShort", "copy.aud", 10000, "Error escribiendo copy.aud: escritura incompleta\n"},
    {"TheStringTable", "strings.aud", 0, "Error escribiendo strings.aud: " + kNoSpace + "\n"},
    // The header fits, Z 5's data does not.
    {"AZsData", "copy.aud", 15495 + 100, "Error escribiendo copy.aud: " + kNoSpace + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Files, FullFolderTest, ::testing::ValuesIn(kFullFolders),
                         [](const ::testing::TestParamInfo<FullFolderCase>& p) {
                           return std::string(p.param.name);
                         });

// The working tape's index lies between its first fields and its current Z offset.
constexpr off_t kTapeIndex = 265;
constexpr off_t kTapeIndexEnd = kTapeIndex + 8 * 1901;

// A new Z writes its own index entry, apart from the header: a failure there is a working file
// that cannot be written, as any other (the tools end with 4).
TEST_F(WorkingFileTest, AnIndexEntryThatCannotBeWrittenEndsTheReading) {
  Injected::broken_from = kTapeIndex;
  Injected::broken_to = kTapeIndexEnd;
  Inject("copy.aud", 1 << 30);
  ReadOutcome r = Read(0, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, std::string("Error escribiendo copy.aud: ") + std::strerror(EIO) + "\n");
  EXPECT_EQ(r.out, "Z 5: 15495\n");
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{999}));
  ExpectNoWorkingFile();
}

TEST_F(WorkingFileTest, MemoryThatRunsOutWhileAZIsReadEndsTheReading) {
  Inject("copy.aud", 1 << 30);
  hf::AuditReader reader;
  unsigned from = 0, to = 0, z = 0;
  CaptureStdout();
  CaptureStderr();
  ASSERT_TRUE(reader.Open("audit.dat", "key.asc", from, to, false));
  Injected::no_memory = true;
  EXPECT_FALSE(reader.NextZ(z));
  const std::string err = GetCapturedStderr();
  GetCapturedStdout();
  EXPECT_EQ(z, 5u);
  EXPECT_EQ(err, "Memoria insuficiente para la zeta 5\n");
  EXPECT_TRUE(reader.Failed());
  ExpectNoWorkingFile();
  // Nothing more comes.
  EXPECT_FALSE(reader.NextZ(z));
  EXPECT_EQ(reader.NextDocument(), nullptr);
  hf::Documents documents;
  EXPECT_FALSE(reader.Next(z, documents));
}

TEST_F(WorkingFileTest, AReaderThatReadsOnIsNotFailed) {
  Inject("copy.aud", 1 << 30);
  ReadOutcome r = Read(0, 0);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{5, 6, 7}));
}

}  // namespace
