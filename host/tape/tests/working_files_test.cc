// The working files of reading an audit, taken by a Hold: a name that gets a second name of
// another file between the look at the names and the open is let go untouched.
#include "host/tape/working_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/myio.h"
#include "testing/support/planted_names.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The open of copy.aud, with a second name given to a file of another's under it just before, as
// another process could do it.
int OpenWithALinkMadeMeanwhile(const char* path, int flags, mode_t permission) {
  if (std::string(path) == WorkingFiles::kTape) {
    std::filesystem::create_hard_link(testsupport::kVictimFile, WorkingFiles::kTape);
  }
  return SystemFileCalls().open(path, flags, permission);
}

TEST(WorkingFilesTest, ANameLinkedBeforeItsOpenIsLetGoUntouched) {
  testsupport::ScratchDir dir;
  std::ofstream(testsupport::kVictimFile, std::ios::binary) << testsupport::kVictimText;
  FileSystemCalls calls = SystemFileCalls();
  calls.open = OpenWithALinkMadeMeanwhile;
  SetFileSystemCallsForTesting(&calls);
  CaptureStderr();
  bool taken = false;
  {
    WorkingFiles::Hold hold;
    taken = hold.Take();
  }
  const std::string err = GetCapturedStderr();
  SetFileSystemCallsForTesting(nullptr);
  EXPECT_FALSE(taken);
  EXPECT_EQ(err, "copy.aud tiene otro nombre (enlace duro)\n");
  EXPECT_EQ(testsupport::ReadAll(testsupport::kVictimFile), testsupport::kVictimText);
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::equivalent(WorkingFiles::kTape, testsupport::kVictimFile, ec));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
}

}  // namespace
