// mirkalo at the printer's line rates: FISCAL_BAUD1 against the simulated printer at 115200.
#include <gtest/gtest.h>

#include <string>

#include "testing/support/line_rate_texts.h"
#include "testing/support/scoped_env.h"
#include "tools/mirkalo/tests/mirkalo_run.h"

namespace {

using mirkalotest::Outcome;
using mirkalotest::ReadAll;

// Each test starts with the simulated printer at 115200 and Z 1 holding one non-fiscal document
// whose only text is "UNO"; the tests differ in what FISCAL_BAUD1 holds.
class MirkaloRateTest : public mirkalotest::MirkaloTest {
 protected:
  void SetUp() override {
    MirkaloTest::SetUp();
    sim_.Update([](simprinter::PrinterState& s) { s.line_rate = 115200; });
    PutZ(1, {tapebuilder::Group(tapebuilder::kDocNoFiscalUsuario,
                                {tapebuilder::Ref(tapebuilder::kTextoNoFiscal, "UNO")})});
  }
  testsupport::ScopedEnv baud_{"FISCAL_BAUD1"};
};

// The download and the copy both cross the line at 115200.
TEST_F(MirkaloRateTest, CopiesAtTheRateSet) {
  baud_.Set("115200");
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(CopyRecord(), "copy 1 open\nline 3 UNO\ncopy 1 closed 1\n");
  EXPECT_EQ(ReadAll("copias.txt"), "UNO\r\n\r\n\r\n");
}

TEST_F(MirkaloRateTest, AValueThatIsNoRateIsNoConnection) {
  // The trailing comma makes the value no rate, though it starts with one.
  baud_.Set("1200,");
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(Err(), testsupport::RateRefusal(1, "1200,") + "Error de conexi\xA2n\n");
  // The simulated printer logged nothing, so the refusal came before any byte crossed the line.
  EXPECT_TRUE(sim_.Log().empty());
}

}  // namespace
