/*
 * Checks that OpenRegularFile opens only a regular file or a new one, with the access asked for
 * and close-on-exec set. Each parameterised case comes from testsupport::kPlantedCases. SetUp
 * plants the case's thing under the name trace.log and routes messages to Hear, so a test can
 * count what SayRefusedOnce said. RefusedName gives the refusal text, which is empty for a regular
 * file or a missing name. A terminal needs a pseudo-terminal of its own, so it gets a separate
 * test.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/messages.h"
#include "testing/support/planted_names.h"
#include "testing/support/scratch_dir.h"

namespace platform {
namespace {

using testsupport::Planted;

// Collects every line the message sink hands to Hear; tests clear it before installing Hear, so
// counts start from zero.
std::vector<std::string> Heard;
void Hear(const char* line) { Heard.emplace_back(line); }

class PlantedNameTest : public ::testing::TestWithParam<testsupport::PlantedCase> {
 protected:
  void SetUp() override {
    Heard.clear();
    SetMessageSink(Hear);
    testsupport::Plant("trace.log", GetParam().planted);
  }
  // Removes Hear again, so later tests that never clear Heard are not heard into it.
  void TearDown() override { SetMessageSink(nullptr); }

  testsupport::ScratchDir dir_;
};

TEST_P(PlantedNameTest, IsNeitherOpenedNorFollowed) {
  const int fd = OpenRegularFile("trace.log", O_WRONLY | O_APPEND | O_CREAT, 0666);
  EXPECT_EQ(fd, -1);
  // Reached only when the expectation above has failed, so a failing case does not leave the
  // descriptor open.
  if (fd >= 0) ::close(fd);
  EXPECT_TRUE(testsupport::Untouched("trace.log", GetParam().planted));
}

TEST_P(PlantedNameTest, IsSaidOnceForWhatIsThere) {
  const std::string refusal = testsupport::Refusal("trace.log", GetParam().planted);
  // RefusedName's text has no trailing newline, while testsupport::Refusal's ends with one, hence
  // the appended "\n".
  EXPECT_EQ(RefusedName("trace.log") + "\n", refusal);
  // The full path of the scratch folder: no other test says it.
  const std::string path = (dir_ / "trace.log").string();
  SayRefusedOnce(path.c_str());
  SayRefusedOnce(path.c_str());
  // The same path was passed twice but only one line may be heard: SayRefusedOnce speaks about a
  // given name once.
  ASSERT_EQ(Heard.size(), 1u);
  EXPECT_EQ(Heard[0] + "\n", testsupport::Refusal(path, GetParam().planted));
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedNameTest, ::testing::ValuesIn(testsupport::kPlantedCases),
                         testsupport::PlantedName);

// A terminal given as the name: opened without waiting and without becoming the program's
// terminal, refused for what it is, never written.
TEST(PlantedTerminalTest, IsNeitherWrittenNorTakenForAFile) {
  testsupport::PlantedTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  const int fd = OpenRegularFile(terminal.path().c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
  EXPECT_EQ(fd, -1);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(RefusedName(terminal.path().c_str()), terminal.Refusal());
  EXPECT_TRUE(terminal.Untouched());
}

class RegularFileTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir_;
};

TEST_F(RegularFileTest, ARegularFileOrANewOneIsOpenedAsAsked) {
  std::ofstream("old.log") << "old\n";
  const int old = OpenRegularFile("old.log", O_WRONLY | O_APPEND, 0);
  ASSERT_GE(old, 0);
  EXPECT_EQ(::write(old, "more\n", 5), 5);
  // The flags passed did not ask for O_CLOEXEC, yet the descriptor returned must carry FD_CLOEXEC.
  EXPECT_NE(::fcntl(old, F_GETFD) & FD_CLOEXEC, 0);
  ::close(old);
  std::ifstream in("old.log");
  // O_APPEND keeps the old text: "old\n" followed by the "more\n" just written.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old\nmore\n");

  const int made = OpenRegularFile("new.log", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(made, 0);
  ::close(made);
  struct stat st;
  // O_CREAT on a missing name must leave a regular file behind.
  ASSERT_EQ(::stat("new.log", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(RegularFileTest, NothingOrARegularFileIsNoRefusal) {
  std::ofstream("plain.log") << "";
  EXPECT_EQ(RefusedName("plain.log"), "");
  EXPECT_EQ(RefusedName("missing.log"), "");
  Heard.clear();
  SetMessageSink(Hear);
  SayRefusedOnce("plain.log");
  // A name whose folder does not exist is no refusal either, so nothing is heard.
  SayRefusedOnce("missing/missing.log");
  SetMessageSink(nullptr);
  EXPECT_TRUE(Heard.empty());
}

}  // namespace
}  // namespace platform
