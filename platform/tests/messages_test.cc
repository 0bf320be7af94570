#include "platform/messages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

std::vector<std::string> Heard;
void Hear(const char* line) { Heard.emplace_back(line); }

TEST(MessagesTest, ASetSinkHearsEachLineWholeAndNullptrGivesTheStandardErrorBack) {
  Heard.clear();
  SetMessageSink(Hear);
  Say("Impresor encontrado a %ld baudios", 115200L);
  Say("%s", std::string(5000, 'x').c_str());
  SetMessageSink(nullptr);
  testing::internal::CaptureStderr();
  Say("FISCAL_BAUD%d = '%s'", 1, "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FISCAL_BAUD1 = 'x'\n");
  ASSERT_EQ(Heard.size(), 2u);
  EXPECT_EQ(Heard[0], "Impresor encontrado a 115200 baudios");
  EXPECT_EQ(Heard[1], std::string(5000, 'x'));
}

}  // namespace
}  // namespace platform
