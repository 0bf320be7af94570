// A download killed at each file operation of its commit (the audit file and the key file taking
// their names as a pair): the next run of trosvane on those files reads the old pair or the new
// one, authentic either way, and no temporary of the commit is left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/myio.h"
#include "base/replace_file.h"
#include "host/tests/printer_fields.h"
#include "testing/simprinter/audit.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/stopping_calls.h"

namespace {

using testsupport::Outcome;
using testsupport::ReadAll;

const std::string kProgram = TROSVANE_PROGRAM;

using Pair = std::map<std::string, std::string>;  // audit.dat and key.asc, by name

void Put(const Pair& pair) {
  for (const auto& [name, bytes] : pair) std::ofstream(name, std::ios::binary) << bytes;
}

Pair PairHere() {
  Pair pair;
  for (const char* name : {"audit.dat", "key.asc"}) {
    if (std::filesystem::exists(name)) pair[name] = ReadAll(name);
  }
  return pair;
}

// Commits `pair` over the files here in a child killed at its call `kill_at`; true when the child
// was killed (false: the commit ran whole).
bool CommitKilledAt(const Pair& pair, int kill_at) {
  const pid_t child = ::fork();
  if (child == 0) {
    FileReplacement audit, key;
    const std::string& audit_bytes = pair.at("audit.dat");
    const std::string& key_bytes = pair.at("key.asc");
    if (!audit.Begin("audit.dat", FileReplacement::TargetPermission) ||
        !key.Begin("key.asc", FileReplacement::TargetPermission) ||
        !audit.Write(audit_bytes.data(), audit_bytes.size()) ||
        !key.Write(key_bytes.data(), key_bytes.size())) {
      ::_exit(3);
    }
    testsupport::StoppingCalls::Arm(kill_at, SIGKILL);
    ::_exit(FileReplacement::CommitPair(audit, key) ? 0 : 4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class TrosvaneKilledCommitTest : public ::testing::Test {
 protected:
  // Two downloads of the simulated printer, under two keys: a file of one with the key of the
  // other is not authentic.
  void SetUp() override {
    auto sim = std::make_unique<simprinter::SimPrinter>();
    std::string error;
    ASSERT_TRUE(sim->StartPty(&error)) << error;
    port_.Point(sim->SlavePath());
    bool keyed = false;
    sim->Update([&keyed](simprinter::PrinterState& s) {
      s.zs.resize(3);
      keyed = simprinter::UseSampleAudit(s);
    });
    ASSERT_TRUE(keyed);
    old_ = Download("1,2");
    sim->Update([&keyed](simprinter::PrinterState& s) { keyed = simprinter::UseNewKey(s.audit); });
    ASSERT_TRUE(keyed);
    new_ = Download("1,3");
    ASSERT_NE(old_.at("key.asc"), new_.at("key.asc"));
  }

  Pair Download(const std::string& range) {
    const Outcome r = testsupport::RunProgram(kProgram, "-p 5 -z " + range + " -o out.xml");
    EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
    const Pair pair = PairHere();
    for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove(e);
    return pair;
  }

  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{5};
  Pair old_, new_;
};

TEST_F(TrosvaneKilledCommitTest, TheNextRunReadsAWholeAuthenticPair) {
  int kills = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove(e);
    Put(old_);
    if (!CommitKilledAt(new_, step)) break;
    ++kills;
    const Outcome r = testsupport::RunProgram(kProgram, "-i audit.dat -k key.asc -o out.xml");
    EXPECT_EQ(r.status, 0) << ReadAll("stderr.txt");
    EXPECT_NE(r.out.find("La cinta es aut\x82ntica\n"), std::string::npos) << r.out;
    const Pair now = PairHere();
    EXPECT_TRUE(now == old_ || now == new_);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      names.insert(e.path().filename().string());
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"audit.dat", "key.asc", "out.xml", "log1.log", "stderr.txt"}));
  }
  EXPECT_EQ(PairHere(), new_);
  EXPECT_GE(kills, 15);
}

}  // namespace
