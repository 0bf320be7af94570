#include "base/pair_commit.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/myio.h"
#include "base/replace_file.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/stopping_calls.h"

namespace {

using PairCommit::Before;
using PairCommit::Entry;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every name in the folder, with what it holds.
std::map<std::string, std::string> Folder() {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    files[name] = Slurp(name);
  }
  return files;
}

// --- The record's bytes -------------------------------------------------------------------

// A literal's bytes, its NULs among them.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

TEST(PairRecordTest, ReadsBackWhatItWrote) {
  testsupport::ScratchDir dir;
  Entry entries[2];
  entries[0] = {Before::kKept, {"sub/audit.dat", "sub/audit.dat.no-autentica"}};
  entries[1] = {Before::kAbsent, {"/abs/keys/key.asc", "/abs/keys/key.asc"}};
  const std::string bytes = PairCommit::Encode("sub/audit.dat.commit", entries);
  // Names in the record's folder go bare, the others absolute.
  EXPECT_EQ(bytes, Bytes("fiscaltools pair commit 1\0kept\0audit.dat\0"
                         "audit.dat.no-autentica\0absent\0/abs/keys/key.asc\0"
                         "/abs/keys/key.asc\0"));
  Entry read[2];
  ASSERT_TRUE(PairCommit::Decode(bytes, "sub/audit.dat.commit", read));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(read[i].before, entries[i].before);
    EXPECT_EQ(read[i].member.place, entries[i].member.place);
    EXPECT_EQ(read[i].member.target, entries[i].member.target);
  }
  // A name of another folder, given relative, is made absolute from the working folder.
  entries[1] = {Before::kOther, {"keys/key.asc", "keys/key.asc"}};
  ASSERT_TRUE(PairCommit::Decode(PairCommit::Encode("audit.dat.commit", entries),
                                 "audit.dat.commit", read));
  EXPECT_EQ(read[1].before, Before::kOther);
  EXPECT_EQ(read[1].member.place, std::filesystem::current_path().string() + "/keys/key.asc");
}

TEST(PairRecordTest, RefusesWhatIsNoWholeRecord) {
  const std::string good = Bytes("fiscaltools pair commit 1\0kept\0a\0a\0absent\0b\0b\0");
  Entry read[2];
  ASSERT_TRUE(PairCommit::Decode(good, "a.commit", read));
  const std::string refused[] = {
      "",
      good.substr(0, good.size() - 1),                 // the last NUL missing
      good + "x",                                      // bytes after the last field
      good + Bytes("x\0"),                             // a field too many
      "fiscaltools pair commit 2" + good.substr(25),   // another version
      Bytes("fiscaltools pair commit 1\0kept\0a\0a\0gone\0b\0b\0"),  // no state
      Bytes("fiscaltools pair commit 1\0kept\0\0a\0absent\0b\0b\0"),  // an empty path
      Bytes("fiscaltools pair commit 1\0kept\0x/a\0a\0absent\0b\0b\0"),  // relative
      Bytes("fiscaltools pair commit 1\0kept\0..\0a\0absent\0b\0b\0"),
  };
  for (const std::string& bytes : refused) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_FALSE(PairCommit::Decode(bytes, "a.commit", read));
  }
}

// --- A kill at each file operation --------------------------------------------------------

constexpr char kOldAudit[] = "old audit";
constexpr char kOldKey[] = "old key";
constexpr char kNewAudit[] = "new audit, longer";
constexpr char kNewKey[] = "new key, longer";

// The commit of the new pair in a child, stopped by `signal` at its call `stop_at` (0: never).
// Returns the child's wait status; a stopped child is left stopped (WIFSTOPPED).
struct KillCase {
  const char* name;
  bool audit_before, key_before;
  bool no_links;
  bool aside;  // the pair goes beside the names, as ".no-autentica", and an older one is there
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

constexpr char kAside[] = ".no-autentica";

int CommitInAChild(const KillCase& c, int stop_at, int signal, pid_t* child) {
  *child = ::fork();
  if (*child == 0) {
    FileReplacement audit, key;
    if (!audit.Begin("audit.dat", FileReplacement::PlainPermission) ||
        !key.Begin("key.asc", FileReplacement::PlainPermission) ||
        !audit.Write(kNewAudit, sizeof kNewAudit - 1) || !key.Write(kNewKey, sizeof kNewKey - 1)) {
      ::_exit(3);
    }
    if (c.aside) {
      audit.SetAside(kAside);
      key.SetAside(kAside);
    }
    testsupport::StoppingCalls::Arm(stop_at, signal, c.no_links);
    const bool done = FileReplacement::CommitPair(audit, key);
    SetFileSystemCallsForTesting(nullptr);
    ::_exit(done ? 0 : 4);
  }
  int status = 0;
  ::waitpid(*child, &status, WUNTRACED);
  return status;
}

using Files = std::map<std::string, std::string>;

// The folder once the new pair has its names: over the old pair, or beside it.
Files WithTheNewPair(const KillCase& c, Files files) {
  const std::string suffix = c.aside ? kAside : "";
  if (!c.aside) files.clear();
  files["audit.dat" + suffix] = kNewAudit;
  files["key.asc" + suffix] = kNewKey;
  return files;
}

// The folder holds the old pair (as it was before) or the new one, and nothing else.
void ExpectAWholePair(const KillCase& c, const Files& old_pair) {
  const Files now = Folder();
  EXPECT_TRUE(now == old_pair || now == WithTheNewPair(c, old_pair)) << testing::PrintToString(now);
}

class PairKillTest : public testing::TestWithParam<KillCase> {
 protected:
  // The pair as it stands before each commit.
  Files PutOldPair() {
    for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove(e);
    if (GetParam().audit_before) Put("audit.dat", kOldAudit);
    if (GetParam().key_before) Put("key.asc", kOldKey);
    if (GetParam().aside) {
      Put("audit.dat.no-autentica", "an older doubtful audit");
      Put("key.asc.no-autentica", "an older doubtful key");
    }
    return Folder();
  }

  testsupport::ScratchDir dir_;
};

// Killed before each call of the commit in turn, until one runs whole: the next run that reads the
// pair (Recover) or writes it (Begin, which recovers first) finds the old pair or the new one, and
// no temporary, record or kept file of the commit.
TEST_P(PairKillTest, TheNextRunFindsAWholePair) {
  int kills = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    const Files old_pair = PutOldPair();
    pid_t child = -1;
    const int status = CommitInAChild(GetParam(), step, SIGKILL, &child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(Folder(), WithTheNewPair(GetParam(), old_pair));
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ++kills;
    if (step % 2 == 0) {
      FileReplacement::Recover("audit.dat", "key.asc");
    } else {
      FileReplacement audit, key;
      ASSERT_TRUE(audit.Begin("audit.dat", FileReplacement::PlainPermission));
      ASSERT_TRUE(key.Begin("key.asc", FileReplacement::PlainPermission));
      audit.Abandon();
      key.Abandon();
    }
    ExpectAWholePair(GetParam(), old_pair);
  }
  // Every step of the commit was a place to die at.
  EXPECT_GE(kills, 15);
}

// The same, and the run that recovers is killed too, at each of its own calls: the run after it
// still finds a whole pair.
TEST_P(PairKillTest, AKilledRecoveryIsRecoveredToo) {
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    Files old_pair = PutOldPair();
    pid_t child = -1;
    if (WIFEXITED(CommitInAChild(GetParam(), step, SIGKILL, &child))) break;
    // What the killed commit left, to be recovered by a run killed at each call.
    const std::map<std::string, std::string> left = Folder();
    for (int recovery_step = 1;; ++recovery_step) {
      SCOPED_TRACE(recovery_step);
      for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove(e);
      for (const auto& [name, bytes] : left) Put(name, bytes);
      const pid_t recovery = ::fork();
      if (recovery == 0) {
        testsupport::StoppingCalls::Arm(recovery_step, SIGKILL);
        FileReplacement::Recover("audit.dat", "key.asc");
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(recovery, &status, 0);
      FileReplacement::Recover("audit.dat", "key.asc");
      ExpectAWholePair(GetParam(), old_pair);
      if (WIFEXITED(status)) break;
    }
  }
}

// A commit that a live process holds is left alone, stopped at any of its calls; once it goes on,
// it ends with the new pair.
TEST_P(PairKillTest, ALiveCommitIsLeftAlone) {
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    const Files old_pair = PutOldPair();
    pid_t child = -1;
    const int status = CommitInAChild(GetParam(), step, SIGSTOP, &child);
    if (WIFEXITED(status)) break;
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    const std::map<std::string, std::string> before = Folder();
    FileReplacement::Recover("audit.dat", "key.asc");
    EXPECT_EQ(Folder(), before);
    ::kill(child, SIGCONT);
    int end = 0;
    ::waitpid(child, &end, 0);
    ASSERT_TRUE(WIFEXITED(end)) << end;
    EXPECT_EQ(WEXITSTATUS(end), 0);
    EXPECT_EQ(Folder(), WithTheNewPair(GetParam(), old_pair));
  }
}

const KillCase kKills[] = {
    {"BothBefore", true, true, false, false},
    {"NoneBefore", false, false, false, false},
    {"AuditOnlyBefore", true, false, false, false},
    {"KeyOnlyBefore", false, true, false, false},
    {"BothBeforeNoHardLinks", true, true, true, false},
    {"SetAside", true, true, false, true},
    {"SetAsideNoHardLinks", true, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Pairs, PairKillTest, testing::ValuesIn(kKills),
                         [](const testing::TestParamInfo<KillCase>& p) {
                           return std::string(p.param.name);
                         });

// A record that someone else could have written moves nothing.
TEST(PairRecordTest, ARecordOthersMayWriteIsLeftAlone) {
  testsupport::ScratchDir dir;
  Put("audit.dat", "new audit");
  Put("audit.dat.commit-old", "old audit");
  Entry entries[2];
  entries[0] = {Before::kKept, {"audit.dat", "audit.dat"}};
  entries[1] = {Before::kAbsent, {"key.asc", "key.asc"}};
  Put("audit.dat.commit", PairCommit::Encode("audit.dat.commit", entries));
  ASSERT_EQ(::chmod("audit.dat.commit", 0622), 0);
  FileReplacement::Recover("audit.dat", "key.asc");
  EXPECT_EQ(Slurp("audit.dat"), "new audit");
  EXPECT_TRUE(std::filesystem::exists("audit.dat.commit"));
  // Its own, it is taken: the old file comes back.
  ASSERT_EQ(::chmod("audit.dat.commit", 0600), 0);
  FileReplacement::Recover("audit.dat", "key.asc");
  EXPECT_EQ(Folder(), (std::map<std::string, std::string>{{"audit.dat", "old audit"}}));
}

}  // namespace
