/*
 * Tests that Say formats a printf-style line and hands it whole, without a newline, to a sink set
 * with SetMessageSink. Once the sink is reset with nullptr, Say writes the line on the standard
 * error with a newline, converted there to the locale's charset.
 */
#include "platform/messages.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/scoped_env.h"

namespace platform {
namespace {

// Shared by both tests, so each clears it before setting the sink.
std::vector<std::string> Heard;
void Hear(const char* line) { Heard.emplace_back(line); }

TEST(MessagesTest, ASetSinkHearsEachLineWholeAndNullptrGivesTheStandardErrorBack) {
  // The C locale leaves the standard error's bytes exactly as formatted.
  testsupport::ScopedEnv locale("LC_ALL", "C");
  Heard.clear();
  SetMessageSink(Hear);
  Say("Impresor encontrado a %ld baudios", 115200L);
  // 5000 characters arrive as one line, neither cut nor split.
  Say("%s", std::string(5000, 'x').c_str());
  SetMessageSink(nullptr);
  testing::internal::CaptureStderr();
  Say("FISCAL_BAUD%d = '%s'", 1, "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FISCAL_BAUD1 = 'x'\n");
  ASSERT_EQ(Heard.size(), 2u);
  EXPECT_EQ(Heard[0], "Impresor encontrado a 115200 baudios");
  EXPECT_EQ(Heard[1], std::string(5000, 'x'));
}

// Without a sink the line reaches the standard error in the locale's charset, as the console
// tools write theirs; a sink always hears code page 850.
struct LocaleCase {
  const char* locale;
  std::string written;
};

class MessageCharsetTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(MessageCharsetTest, FollowsTheLocale) {
  testsupport::ScopedEnv all("LC_ALL", GetParam().locale);
  Heard.clear();
  SetMessageSink(Hear);
  Say("El puerto %d se abri\xA2", 1);
  SetMessageSink(nullptr);
  testing::internal::CaptureStderr();
  Say("El puerto %d se abri\xA2", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().written);
  ASSERT_EQ(Heard.size(), 1u);
  EXPECT_EQ(Heard[0], "El puerto 1 se abri\xA2");
}

INSTANTIATE_TEST_SUITE_P(
    Locales, MessageCharsetTest,
    ::testing::Values(LocaleCase{"C.UTF-8", "El puerto 1 se abri\xC3\xB3\n"},
                      LocaleCase{"es_PA.utf8", "El puerto 1 se abri\xC3\xB3\n"},
                      LocaleCase{"C", "El puerto 1 se abri\xA2\n"},
                      LocaleCase{"POSIX", "El puerto 1 se abri\xA2\n"}),
    [](const ::testing::TestParamInfo<LocaleCase>& param) {
      // Test names keep only letters and digits: "C.UTF-8" becomes "CUTF8" and "es_PA.utf8"
      // becomes "esPAutf8".
      std::string name;
      for (const char* c = param.param.locale; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

}  // namespace
}  // namespace platform
