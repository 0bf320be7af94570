// The line rate a port is given by FISCAL_BAUD<n>.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/serial.h"
#include "testing/support/scoped_env.h"

namespace {

using Kind = platform::SerialRateSetting::Kind;

// One case. value is what FISCAL_BAUD7 holds, and kind and rate are the expected result. rate
// stays 9600 in every case that is not an accepted rate.
struct RateCase {
  const char* name;
  const char* value;  // nullptr: the variable is unset
  Kind kind;
  long rate;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class SerialRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(SerialRateTest, ReadsTheVariableOfItsPort) {
  const RateCase& c = GetParam();
  testsupport::ScopedEnv variable("FISCAL_BAUD7", c.value);
  // A valid but different rate on another port: a result of 1200 would show that SerialRateOf(7)
  // read the wrong variable.
  testsupport::ScopedEnv other("FISCAL_BAUD1", "1200");
  const platform::SerialRateSetting s = platform::SerialRateOf(7);
  EXPECT_EQ(s.kind, c.kind);
  EXPECT_EQ(s.rate, c.rate);
  // text is the variable's raw value, or the empty string when the variable is unset.
  EXPECT_EQ(s.text, c.value == nullptr ? "" : c.value);
}

// Only the rates' own texts and "auto", in any case, are taken: a value that a user may mean
// otherwise is refused rather than guessed at.
const RateCase kRates[] = {
    {"Unset", nullptr, Kind::kRate, 9600},
    {"Empty", "", Kind::kRate, 9600},
    {"R1200", "1200", Kind::kRate, 1200},
    {"R2400", "2400", Kind::kRate, 2400},
    {"R4800", "4800", Kind::kRate, 4800},
    {"R9600", "9600", Kind::kRate, 9600},
    {"R19200", "19200", Kind::kRate, 19200},
    {"R38400", "38400", Kind::kRate, 38400},
    {"R57600", "57600", Kind::kRate, 57600},
    {"R115200", "115200", Kind::kRate, 115200},
    {"Auto", "auto", Kind::kAuto, 9600},
    {"NotARate", "12345", Kind::kInvalid, 9600},
    {"RateOfNoPrinter", "14400", Kind::kInvalid, 9600},
    {"AboveTheRates", "230400", Kind::kInvalid, 9600},
    {"LeadingZero", "09600", Kind::kInvalid, 9600},
    {"TrailingBlank", "9600 ", Kind::kInvalid, 9600},
    {"Sign", "+9600", Kind::kInvalid, 9600},
    {"UpperCaseAuto", "AUTO", Kind::kAuto, 9600},
    {"CapitalisedAuto", "Auto", Kind::kAuto, 9600},
    {"AutoWithABlank", "auto ", Kind::kInvalid, 9600},
    {"Unit", "9600baud", Kind::kInvalid, 9600},
    {"Zero", "0", Kind::kInvalid, 9600},
};

INSTANTIATE_TEST_SUITE_P(Values, SerialRateTest, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

// The port number follows FISCAL_BAUD in decimal: port 30 gives FISCAL_BAUD30.
TEST(SerialRateVariableTest, NamesThePort) {
  EXPECT_EQ(platform::SerialRateVariable(1), "FISCAL_BAUD1");
  EXPECT_EQ(platform::SerialRateVariable(30), "FISCAL_BAUD30");
}

}  // namespace
