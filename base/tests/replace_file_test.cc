/*
 * Tests FileReplacement, which writes a new file under a temporary name beside its target and
 * moves it into place on Commit, or moves two files together with CommitPair. The file-system
 * calls go through a table that SetFileSystemCallsForTesting swaps for fakes. FailingCalls makes
 * one write, fsync, close or rename fail, to show that the old file survives and the temporary
 * goes. SeenCalls logs each fsync, rename, link and unlink, so the order of steps can be pinned
 * and a chosen call on a chosen file made to fail. Each fixture installs its table in SetUp and
 * removes it in TearDown. BesideName, which shortens temporary names too long for the system, is
 * checked on its own.
 */
#include "base/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/error_handling.h"
#include "base/myio.h"
#include "testing/support/scratch_dir.h"

namespace {

using ErrorHandling::GetLastError;

// Reads the whole file as bytes; a missing file yields an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Keeps only the nine permission bits; a failed stat is recorded as a test failure and yields 0.
unsigned PermissionOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Uses lstat, so a dangling symbolic link counts as existing and no link is followed.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// One step of a replacement that the seam makes fail.
enum class Step { None, Write, Fsync, Close, Rename };

// Static state, because the table holds plain function pointers that cannot capture; the fixture's
// SetUp resets it before each test.
struct FailingCalls {
  static inline Step fail = Step::None;
  static inline int writes_before_failure = 0;

  static ssize_t Write(int fd, const void* buffer, std::size_t count) {
    // The count drops on each write, so 1 lets one write through and fails the next with ENOSPC.
    if (fail == Step::Write && writes_before_failure-- <= 0) return errno = ENOSPC, -1;
    return SystemFileCalls().write(fd, buffer, count);
  }
  static int Fsync(int fd) {
    if (fail == Step::Fsync) return errno = EIO, -1;
    return SystemFileCalls().fsync(fd);
  }
  static int Close(int fd) {
    // The real close runs first, so the descriptor is released even when a failure is reported.
    int result = SystemFileCalls().close(fd);
    if (fail == Step::Close) return errno = EIO, -1;
    return result;
  }
  static int Rename(const char* from, const char* to) {
    // EXDEV is the error for a rename across file systems.
    if (fail == Step::Rename) return errno = EXDEV, -1;
    return SystemFileCalls().rename(from, to);
  }
};

class FileReplacementTest : public testing::Test {
 protected:
  void SetUp() override {
    FailingCalls::fail = Step::None;
    FailingCalls::writes_before_failure = 0;
    // Starting from the real calls keeps every entry that is not overridden working.
    calls_ = SystemFileCalls();
    calls_.write = FailingCalls::Write;
    calls_.fsync = FailingCalls::Fsync;
    calls_.close = FailingCalls::Close;
    calls_.rename = FailingCalls::Rename;
    SetFileSystemCallsForTesting(&calls_);
  }
  void TearDown() override { SetFileSystemCallsForTesting(nullptr); }

  testsupport::ScratchDir dir_;
  FileSystemCalls calls_{};
};

// Begin names the temporary as the target plus ".tmp". WriteAt overwrites bytes already written,
// so "the" at offset 0 over "xxxx new" gives "thex new". The target keeps its old bytes until
// Commit, after which the replacement is no longer active.
TEST_F(FileReplacementTest, CommitReplacesTheFileWholeAndLeavesNoTemporary) {
  Put("data.bin", "old contents");
  FileReplacement file;
  ASSERT_TRUE(file.Begin("data.bin", FileReplacement::PlainPermission));
  EXPECT_EQ(file.temporary(), "data.bin.tmp");
  ASSERT_TRUE(file.Write("xxxx new", 8));
  ASSERT_TRUE(file.WriteAt(0, "the", 3));  // a header written last, over the start
  EXPECT_EQ(Slurp("data.bin"), "old contents");  // nothing shows before the commit
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Slurp("data.bin"), "thex new");
  EXPECT_FALSE(Exists("data.bin.tmp"));
  EXPECT_FALSE(file.active());
}

// One step fails per round. With writes_before_failure at 1, the Write case fails on the second
// Write and the others fail inside Commit. Each time the error's context names the temporary, the
// old contents stay, and the temporary is gone.
TEST_F(FileReplacementTest, AFailureAtAnyStepLeavesTheOldFileAndNoTemporary) {
  for (Step step : {Step::Write, Step::Fsync, Step::Close, Step::Rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    Put("data.bin", "old contents");
    FailingCalls::fail = step;
    FailingCalls::writes_before_failure = 1;  // the second write fails
    FileReplacement file;
    ASSERT_TRUE(file.Begin("data.bin", FileReplacement::PlainPermission));
    bool written = file.Write("first", 5) && file.Write("second", 6);
    EXPECT_EQ(written, step != Step::Write);
    // Commit is tried only when both writes succeeded; either way the result must be failure.
    EXPECT_FALSE(written && file.Commit());
    EXPECT_NE(GetLastError()->code, ErrorHandling::ERR_NONE);
    EXPECT_NE(std::strstr(GetLastError()->context, "data.bin.tmp"), nullptr);
    FailingCalls::fail = Step::None;
    EXPECT_EQ(Slurp("data.bin"), "old contents");
    EXPECT_FALSE(Exists("data.bin.tmp"));
  }
}

// Leaving the scope without Commit is what abandons the replacement and removes its temporary.
TEST_F(FileReplacementTest, AnAbandonedReplacementRemovesItsTemporary) {
  Put("data.bin", "old");
  {
    FileReplacement file;
    ASSERT_TRUE(file.Begin("data.bin", FileReplacement::PlainPermission));
    ASSERT_TRUE(file.Write("new", 3));
  }
  EXPECT_EQ(Slurp("data.bin"), "old");
  EXPECT_FALSE(Exists("data.bin.tmp"));
}

// A symbolic link at the temporary's name is replaced rather than written through, so the file it
// points at keeps its bytes.
TEST_F(FileReplacementTest, AStaleTemporaryIsRemovedAndALinkInItsPlaceIsNotFollowed) {
  Put("victim", "keep me");
  ASSERT_EQ(::symlink("victim", "data.bin.tmp"), 0);
  FileReplacement file;
  ASSERT_TRUE(file.Begin("data.bin", FileReplacement::PlainPermission));
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Slurp("victim"), "keep me");
  EXPECT_EQ(Slurp("data.bin"), "new");
}

// For a target that is a symbolic link, target() is where the link points; the commit writes that
// file and the link itself remains.
TEST_F(FileReplacementTest, ALinkedTargetIsReplacedWhereItPointsAndTheLinkStays) {
  std::filesystem::create_directory("real");
  Put("real/settings.ini", "old");
  ASSERT_EQ(::symlink("real/settings.ini", "settings.ini"), 0);
  FileReplacement file;
  ASSERT_TRUE(file.Begin("settings.ini", FileReplacement::PlainPermission));
  EXPECT_EQ(file.target(), "real/settings.ini");
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Commit());
  EXPECT_TRUE(std::filesystem::is_symlink("settings.ini"));
  EXPECT_EQ(Slurp("real/settings.ini"), "new");
}

// Under umask 027, PlainPermission comes out as 0640, which is 0666 under the mask. Exact modes
// such as 0644 are set as given despite the mask. TargetPermission copies the old file's mode,
// 0604, or gives the plain 0640 when there was no file.
TEST_F(FileReplacementTest, PermissionsArePlainExactOrTheReplacedFilesOwn) {
  mode_t old_mask = ::umask(027);
  struct Case {
    int permission;
    unsigned before;  // 0: no file before
    unsigned after;
  };
  for (Case c : {Case{FileReplacement::PlainPermission, 0, 0640},
                 Case{0600, 0, 0600}, Case{0644, 0, 0644},  // the mask does not lower exact bits
                 Case{FileReplacement::TargetPermission, 0604, 0604},
                 Case{FileReplacement::TargetPermission, 0, 0640}}) {
    SCOPED_TRACE(c.permission);
    ::unlink("p.bin");
    if (c.before != 0) {
      Put("p.bin", "old");
      ::chmod("p.bin", c.before);
    }
    FileReplacement file;
    ASSERT_TRUE(file.Begin("p.bin", c.permission));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(PermissionOf("p.bin"), c.after);
  }
  ::umask(old_mask);
}

// A link that points at itself fails Begin with ERR_OPEN. The overlong name fails too, Commit on a
// replacement that never began returns false, and no temporary is left behind.
TEST_F(FileReplacementTest, ALinkLoopOrAnOverlongNameIsRefusedBeforeAnythingIsMade) {
  ASSERT_EQ(::symlink("loop", "loop"), 0);
  FileReplacement looped;
  EXPECT_FALSE(looped.Begin("loop", FileReplacement::PlainPermission));
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_OPEN);
  std::string longest(cmyio::MAX_NAME - 4, 'n');  // with ".tmp" one too many
  FileReplacement overlong;
  EXPECT_FALSE(overlong.Begin(longest.c_str(), FileReplacement::PlainPermission));
  EXPECT_FALSE(overlong.Commit());
  EXPECT_FALSE(Exists("loop.tmp"));
}

// One process at a time writes a target: a second replacement, here or in another process, is
// refused while the first holds the temporary, and the first finishes whole.
TEST_F(FileReplacementTest, ASecondReplacementOfOneTargetIsRefusedWhileTheFirstWrites) {
  Put("out.xml", "old");
  FileReplacement first;
  ASSERT_TRUE(first.Begin("out.xml", FileReplacement::PlainPermission));
  ASSERT_TRUE(first.Write("first ", 6));
  FileReplacement second;
  testing::internal::CaptureStderr();
  // The first replacement still holds the temporary, so this Begin prints a message naming the
  // temporary to stderr, sets errno to EWOULDBLOCK and records ERR_OPEN. in_use() tells this
  // refusal apart from other failures of Begin.
  EXPECT_FALSE(second.Begin("out.xml", FileReplacement::PlainPermission));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "out.xml.tmp est\xA0 en uso por otro proceso\n");
  EXPECT_TRUE(second.in_use());
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_OPEN);
  EXPECT_FALSE(second.Commit());
  ASSERT_TRUE(first.Write("whole", 5));
  ASSERT_TRUE(first.Commit());
  EXPECT_EQ(Slurp("out.xml"), "first whole");
  // Once the first is done the target is free again.
  EXPECT_TRUE(second.Begin("out.xml", FileReplacement::PlainPermission));
  EXPECT_FALSE(second.in_use());
}

// A temporary that nobody holds counts as the leftover of a dead run: Begin takes it over instead
// of refusing, and the commit leaves no temporary.
TEST_F(FileReplacementTest, AStaleTemporaryThatNobodyHoldsIsReplaced) {
  Put("out.xml", "old");
  Put("out.xml.tmp", "what a run that died left");
  FileReplacement file;
  ASSERT_TRUE(file.Begin("out.xml", FileReplacement::PlainPermission));
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Slurp("out.xml"), "new");
  EXPECT_FALSE(Exists("out.xml.tmp"));
}

// What is under the temporary's name when the commit comes is renamed only when it is still the
// file written: one that something else put there is not made the target.
TEST_F(FileReplacementTest, ACommitRenamesOnlyItsOwnTemporary) {
  Put("out.xml", "old");
  FileReplacement file;
  ASSERT_TRUE(file.Begin("out.xml", FileReplacement::PlainPermission));
  ASSERT_TRUE(file.Write("mine", 4));
  ASSERT_EQ(::unlink("out.xml.tmp"), 0);
  Put("out.xml.tmp", "someone else's");
  // The file under the temporary's name is not the one written, so Commit fails with ERR_WRITE and
  // leaves both the target and the stranger's file untouched.
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(GetLastError()->code, ErrorHandling::ERR_WRITE);
  EXPECT_EQ(Slurp("out.xml"), "old");
  EXPECT_EQ(Slurp("out.xml.tmp"), "someone else's");
}

// make prepares the folder before Begin, and error is the errno expected afterwards.
struct BeginFailure {
  const char* name;
  std::function<void()> make;
  std::string target;
  int error;
};

// Why a temporary cannot be made, for the caller to say.
TEST_F(FileReplacementTest, ATemporaryThatCannotBeMadeTellsWhy) {
  const BeginFailure cases[] = {
      {"NoFolder", [] {}, "missing/out.xml", ENOENT},
      {"AFolderInItsPlace", [] { ::mkdir("out.xml.tmp", 0755); }, "out.xml", EISDIR},
      {"ANameTooLongForTheFolder", [] {}, std::string(300, 'a'), ENAMETOOLONG},
  };
  for (const BeginFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder with no cleanup between them, which is why the folder made for
    // the second case is still there after the loop.
    c.make();
    FileReplacement file;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.Begin(c.target.c_str(), FileReplacement::PlainPermission));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errno, c.error);
    EXPECT_FALSE(file.in_use());
    // The message is the temporary's path, a colon and the system's text for the error. in_use()
    // stays false because nobody holds the temporary.
    EXPECT_EQ(said, c.target + ".tmp: " + std::strerror(c.error) + "\n");
  }
  EXPECT_TRUE(std::filesystem::is_directory("out.xml.tmp"));
}

// As long as the system takes a path: far past the 512 characters of a file object's old room.
TEST_F(FileReplacementTest, APathAsLongAsTheSystemTakesIsReplaced) {
  // Nests folders with 200-character names until the path passes 3000 characters; each component
  // fits the system's name limit while the whole path is long.
  std::string folder = ".";
  while (folder.size() < 3000) {
    folder += "/" + std::string(200, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(folder));
  }
  const std::string target = folder + "/out.xml";
  Put(target, "old");
  FileReplacement file;
  ASSERT_TRUE(file.Begin(target.c_str(), FileReplacement::TargetPermission));
  EXPECT_TRUE(Exists(target + ".tmp"));
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_FALSE(Exists(target + ".tmp"));
}

// --- Names beside a file -------------------------------------------------------------------

struct BesideCase {
  const char* name;
  std::string path;
  std::string expected;  // empty: the short form
};

void PrintTo(const BesideCase& c, std::ostream* os) { *os << c.name; }

class BesideNameTest : public testing::TestWithParam<BesideCase> {};

// When the suffix does not fit, BesideName keeps the folder and the first NAME_MAX-21 characters
// of the name, then adds '~', sixteen hexadecimal digits and the suffix, filling exactly NAME_MAX.
// With NAME_MAX 255 that gives 234 characters, '~' at 234, digits at 235–250 and ".tmp" at
// 251–254. The result is the same on every call.
TEST_P(BesideNameTest, StaysWithinTheLongestFileName) {
  const BesideCase& c = GetParam();
  const std::string beside = BesideName(c.path, ".tmp");
  // An expected value means the suffix fits and is simply appended.
  if (!c.expected.empty()) {
    EXPECT_EQ(beside, c.expected);
    return;
  }
  const std::size_t slash = c.path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : c.path.substr(0, slash + 1);
  const std::string name = c.path.substr(folder.size());
  ASSERT_EQ(beside.compare(0, folder.size(), folder), 0) << beside;
  const std::string short_name = beside.substr(folder.size());
  EXPECT_EQ(short_name.size(), std::size_t{NAME_MAX});
  EXPECT_EQ(short_name.compare(0, NAME_MAX - 21, name, 0, NAME_MAX - 21), 0) << short_name;
  EXPECT_EQ(short_name[NAME_MAX - 21], '~');
  EXPECT_EQ(short_name.find_first_not_of("0123456789abcdef", NAME_MAX - 20), NAME_MAX - 4u);
  EXPECT_EQ(short_name.substr(NAME_MAX - 4), ".tmp");
  EXPECT_EQ(BesideName(c.path, ".tmp"), beside);  // the same in every run
}

// Only the last component counts against the limit. OneTooLong overflows by one character once
// ".tmp" is added, so it takes the short form, while a 300-character folder with a short name does
// not.
const BesideCase kBesides[] = {
    {"Short", "out.xml", "out.xml.tmp"},
    {"InAFolder", "a/b/out.xml", "a/b/out.xml.tmp"},
    {"LongestThatFits", std::string(NAME_MAX - 4, 'n'), std::string(NAME_MAX - 4, 'n') + ".tmp"},
    {"OneTooLong", std::string(NAME_MAX - 3, 'n'), ""},
    {"Longest", std::string(NAME_MAX, 'n'), ""},
    {"LongestInAFolder", "folder/" + std::string(NAME_MAX, 'n'), ""},
    {"LongFolderShortName", std::string(300, 'd') + "/out.xml",
     std::string(300, 'd') + "/out.xml.tmp"},
    // No file may be named so: the system refuses the temporary as it refuses the name.
    {"PastTheLongest", std::string(NAME_MAX + 1, 'n'), std::string(NAME_MAX + 1, 'n') + ".tmp"},
};

INSTANTIATE_TEST_SUITE_P(Names, BesideNameTest, testing::ValuesIn(kBesides),
                         [](const testing::TestParamInfo<BesideCase>& p) {
                           return std::string(p.param.name);
                         });

// Names equal up to the cut but different after it still get different temporaries, so the hex
// digits depend on the characters that were cut off.
TEST(BesideNameDigestTest, NamesThatDifferOnlyPastTheCutGetTwoNames) {
  const std::string start(NAME_MAX - 2, 'n');
  EXPECT_NE(BesideName(start + "ab", ".tmp"), BesideName(start + "ba", ".tmp"));
  EXPECT_NE(BesideName("one/" + start + "ab", ".tmp"), BesideName("two/" + start + "ab", ".tmp"));
}

// A name as long as the system takes, new and existing: written, renamed, no temporary left; the
// temporary is held as any other, and one that a dead run left is replaced.
TEST_F(FileReplacementTest, AFileNameOfTheLongestLengthIsReplaced) {
  // Both with and without an old file: the temporary takes the short form, it is held, so a second
  // Begin is refused, and after the commit only the target remains. Then a leftover temporary
  // under the short name is taken over.
  const std::string target(NAME_MAX, 'x');
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    if (existing) Put(target, "old");
    FileReplacement file;
    ASSERT_TRUE(file.Begin(target.c_str(), FileReplacement::TargetPermission));
    EXPECT_EQ(file.temporary(), BesideName(target, ".tmp"));
    EXPECT_TRUE(Exists(file.temporary()));
    FileReplacement second;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(second.Begin(target.c_str(), FileReplacement::TargetPermission));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              file.temporary() + " est\xA0 en uso por otro proceso\n");
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(Slurp(target), "new");
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      names.insert(e.path().filename().string());
    }
    EXPECT_EQ(names, std::set<std::string>{target});
  }
  Put(BesideName(target, ".tmp"), "what a run that died left");
  FileReplacement file;
  ASSERT_TRUE(file.Begin(target.c_str(), FileReplacement::TargetPermission));
  ASSERT_TRUE(file.Write("newer", 5));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Slurp(target), "newer");
  EXPECT_FALSE(Exists(BesideName(target, ".tmp")));
}

// --- Syncs and pairs --------------------------------------------------------------------------

// The calls of a commit, as the seam sees them, with one call on one file made to fail.
struct SeenCalls {
  // Every call is logged into seen as text. A call whose kind and name match an entry in failing
  // sets that entry's errno and returns -1 without reaching the disk.
  enum Call { kFsync, kRename, kLink };
  struct Failing {
    Call call;
    std::string name;  // the file it acts on (the first name, for a rename or a link)
    int error;
  };
  static inline std::vector<std::string> seen;
  static inline std::set<int> folders;  // descriptors of folders open
  static inline std::vector<Failing> failing;

  // Reads the descriptor's path through /proc/self/fd, which exists on Linux, and keeps only the
  // last component, so the fsync entries name files without their folders.
  static std::string NameOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return std::filesystem::read_symlink(link).filename().string();
  }
  static bool Fails(Call call, const std::string& name) {
    for (const Failing& f : failing) {
      if (f.call == call && f.name == name) return errno = f.error, true;
    }
    return false;
  }
  static int Open(const char* path, int flags, mode_t mode) {
    const int fd = SystemFileCalls().open(path, flags, mode);
    // Folder descriptors are noted at open, so their fsync is logged as "folder". Close forgets
    // them because descriptor numbers are reused.
    if (fd >= 0 && (flags & O_DIRECTORY) != 0) folders.insert(fd);
    return fd;
  }
  static int Close(int fd) {
    folders.erase(fd);
    return SystemFileCalls().close(fd);
  }
  static int Fsync(int fd) {
    const std::string name = folders.count(fd) != 0 ? "folder" : NameOf(fd);
    seen.push_back("fsync " + name);
    if (Fails(kFsync, name)) return -1;
    return SystemFileCalls().fsync(fd);
  }
  static int Rename(const char* from, const char* to) {
    seen.push_back(std::string("rename ") + from + " " + to);
    // A rename or link is matched on its first name only.
    if (Fails(kRename, from)) return -1;
    return SystemFileCalls().rename(from, to);
  }
  static int Link(const char* existing, const char* name) {
    seen.push_back(std::string("link ") + existing + " " + name);
    if (Fails(kLink, existing)) return -1;
    return SystemFileCalls().link(existing, name);
  }
  static int Unlink(const char* path) {
    seen.push_back(std::string("unlink ") + path);
    return SystemFileCalls().unlink(path);
  }
};

class CommitCallsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The recorded state is static, so it is cleared before each test.
    SeenCalls::seen.clear();
    SeenCalls::folders.clear();
    SeenCalls::failing.clear();
    calls_ = SystemFileCalls();
    calls_.open = SeenCalls::Open;
    calls_.close = SeenCalls::Close;
    calls_.fsync = SeenCalls::Fsync;
    calls_.rename = SeenCalls::Rename;
    calls_.link = SeenCalls::Link;
    calls_.unlink = SeenCalls::Unlink;
    SetFileSystemCallsForTesting(&calls_);
  }
  void TearDown() override { SetFileSystemCallsForTesting(nullptr); }

  // Begins a replacement of `target` holding `bytes`.
  static void Write(FileReplacement& file, const char* target, const std::string& bytes) {
    ASSERT_TRUE(file.Begin(target, FileReplacement::PlainPermission));
    ASSERT_TRUE(file.Write(bytes.data(), bytes.size()));
  }

  static std::set<std::string> Names() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  testsupport::ScratchDir dir_;
  FileSystemCalls calls_{};
};

// A single commit syncs the temporary's data, renames it over the target, and then syncs the
// folder so that the rename itself reaches the disk.
TEST_F(CommitCallsTest, ACommitSyncsTheFolderAfterTheRename) {
  Put("out.xml", "old");
  FileReplacement file;
  Write(file, "out.xml", "new");
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(SeenCalls::seen, (std::vector<std::string>{"fsync out.xml.tmp",
                                                       "rename out.xml.tmp out.xml",
                                                       "fsync folder"}));
  EXPECT_EQ(Slurp("out.xml"), "new");
}

// Both files are synced before either takes its name; the record of the pair is on the disk
// before the old files are kept, those are before either new file takes its name, the names
// before the record says the pair is whole, and that before the old files go. Each step syncs
// both folders.
TEST_F(CommitCallsTest, APairIsSyncedBeforeEitherIsRenamed) {
  std::filesystem::create_directory("keys");
  Put("audit.dat", "old audit");
  Put("keys/key.asc", "old key");
  FileReplacement audit, key;
  Write(audit, "audit.dat", "new audit");
  Write(key, "keys/key.asc", "new key");
  ASSERT_TRUE(FileReplacement::CommitPair(audit, key));
  // The record is audit.dat.commit, beside the first file. The old files are kept as hard links
  // named .commit-old, and renaming the record to .commit-done marks the pair whole. The kept
  // copies are then unlinked, and the record goes last.
  EXPECT_EQ(SeenCalls::seen,
            (std::vector<std::string>{"fsync audit.dat.tmp",
                                      "fsync key.asc.tmp",
                                      "fsync audit.dat.commit",
                                      "fsync folder",
                                      "link audit.dat audit.dat.commit-old",
                                      "link keys/key.asc keys/key.asc.commit-old",
                                      "fsync folder", "fsync folder",
                                      "rename audit.dat.tmp audit.dat",
                                      "rename keys/key.asc.tmp keys/key.asc",
                                      "fsync folder", "fsync folder",
                                      "rename audit.dat.commit audit.dat.commit-done",
                                      "fsync folder",
                                      "unlink audit.dat.commit-old",
                                      "unlink keys/key.asc.commit-old",
                                      "fsync folder", "fsync folder",
                                      "unlink audit.dat.commit-done"}));
  EXPECT_EQ(Slurp("audit.dat"), "new audit");
  EXPECT_EQ(Slurp("keys/key.asc"), "new key");
  // Nothing of the commit remains: no temporaries, record or kept copies.
  EXPECT_EQ(Names(), (std::set<std::string>{"audit.dat", "keys"}));
  EXPECT_FALSE(Exists("keys/key.asc.tmp"));
}

// done says whether CommitPair succeeds when the listed calls fail.
struct PairCase {
  const char* name;
  std::vector<SeenCalls::Failing> failing;
  bool done;
  int needs = 0;  // the old files the failing call needs (bit 0: audit.dat, bit 1: key.asc)
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class PairCommitTest : public CommitCallsTest, public testing::WithParamInterface<PairCase> {};

// Whatever step fails, the two names hold the old pair, or both the new one; no temporary is left.
// Each pair is tried with both files there before, with none, and with one of them.
TEST_P(PairCommitTest, LeavesTheOldPairOrTheNewOne) {
  const PairCase& c = GetParam();
  for (const int before : {0, 1, 2, 3}) {  // bit 0: audit.dat, bit 1: key.asc
    SCOPED_TRACE(before);
    std::filesystem::remove("audit.dat");
    std::filesystem::remove("key.asc");
    if (before & 1) Put("audit.dat", "old audit");
    if (before & 2) Put("key.asc", "old key");
    SeenCalls::failing = c.failing;
    FileReplacement audit, key;
    Write(audit, "audit.dat", "new audit");
    Write(key, "key.asc", "new key");
    // A call on an old file that is not there is not made, and cannot fail.
    const bool done = c.done || (before & c.needs) != c.needs;
    EXPECT_EQ(FileReplacement::CommitPair(audit, key), done);
    SeenCalls::failing.clear();
    EXPECT_FALSE(audit.active());
    EXPECT_FALSE(key.active());
    std::set<std::string> names;
    // On failure each name holds what it held before, so a name absent before is absent again,
    // even for a file that had already taken its new name.
    if (done || (before & 1)) names.insert("audit.dat");
    if (done || (before & 2)) names.insert("key.asc");
    EXPECT_EQ(Names(), names);
    if (done) {
      EXPECT_EQ(Slurp("audit.dat"), "new audit");
      EXPECT_EQ(Slurp("key.asc"), "new key");
    } else {
      EXPECT_EQ(Slurp("audit.dat"), before & 1 ? "old audit" : "");
      EXPECT_EQ(Slurp("key.asc"), before & 2 ? "old key" : "");
      EXPECT_NE(GetLastError()->code, ErrorHandling::ERR_NONE);
    }
  }
}

// FolderNotSynced still succeeds, since a failed folder sync does not undo the commit. In the
// NoHardLinks cases every link fails with EPERM, and CommitPair then keeps the old files by
// renaming them.
const PairCase kPairs[] = {
    {"Whole", {}, true},
    {"FirstNotSynced", {{SeenCalls::kFsync, "audit.dat.tmp", EIO}}, false},
    {"SecondNotSynced", {{SeenCalls::kFsync, "key.asc.tmp", EIO}}, false},
    {"RecordNotSynced", {{SeenCalls::kFsync, "audit.dat.commit", EIO}}, false},
    {"FirstOldNotKept", {{SeenCalls::kLink, "audit.dat", EIO}}, false, 1},
    {"SecondOldNotKept", {{SeenCalls::kLink, "key.asc", EIO}}, false, 2},
    {"FirstNotRenamed", {{SeenCalls::kRename, "audit.dat.tmp", EACCES}}, false},
    // The first has its name by then: it gets its old file back, or none.
    {"SecondNotRenamed", {{SeenCalls::kRename, "key.asc.tmp", EACCES}}, false},
    {"NotMarkedWhole", {{SeenCalls::kRename, "audit.dat.commit", EACCES}}, false},
    // A file system without hard links: the old files are kept by renaming them.
    {"NoHardLinksWhole",
     {{SeenCalls::kLink, "audit.dat", EPERM}, {SeenCalls::kLink, "key.asc", EPERM}}, true},
    {"NoHardLinksSecondNotRenamed",
     {{SeenCalls::kLink, "audit.dat", EPERM},
      {SeenCalls::kLink, "key.asc", EPERM},
      {SeenCalls::kRename, "key.asc.tmp", EACCES}},
     false},
    {"FolderNotSynced", {{SeenCalls::kFsync, "folder", EIO}}, true},
};

INSTANTIATE_TEST_SUITE_P(Steps, PairCommitTest, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<PairCase>& p) {
                           return std::string(p.param.name);
                         });

// A second replacement that never began makes CommitPair a plain commit of the first, with no
// record left behind.
TEST_F(CommitCallsTest, APairWithoutASecondIsTheFirstsCommit) {
  FileReplacement audit, none;
  Write(audit, "audit.dat", "new audit");
  ASSERT_TRUE(FileReplacement::CommitPair(audit, none));
  EXPECT_EQ(Slurp("audit.dat"), "new audit");
  EXPECT_EQ(Names(), std::set<std::string>{"audit.dat"});
}

// Set aside, the file takes the name beside the target, which stays as it was; a link planted
// under that name is replaced, and the file it pointed to is not touched.
TEST_F(CommitCallsTest, ASetAsideFileTakesTheNameBesideTheTarget) {
  // SetAside makes target() the name plus the suffix, so the commit renames over that name. A
  // symbolic link planted there is replaced rather than written through, and audit.dat keeps its
  // old bytes.
  Put("audit.dat", "old audit");
  Put("victim", "keep me");
  ASSERT_EQ(::symlink("victim", "audit.dat.no-autentica"), 0);
  FileReplacement file;
  Write(file, "audit.dat", "doubtful");
  file.SetAside(".no-autentica");
  EXPECT_EQ(file.target(), "audit.dat.no-autentica");
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Slurp("audit.dat"), "old audit");
  EXPECT_EQ(Slurp("victim"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink("audit.dat.no-autentica"));
  EXPECT_EQ(Slurp("audit.dat.no-autentica"), "doubtful");
  EXPECT_EQ(Names(), (std::set<std::string>{"audit.dat", "audit.dat.no-autentica", "victim"}));
}

}  // namespace
