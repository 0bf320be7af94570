// trosvane over a line that damages one byte in a thousand, both ways: every run either ends with
// exit 0 and the printer's own files, byte for byte those of a clean run (the XML among them), or
// fails leaving no audit.dat, key.asc or out.xml, and no pair set aside as not authentic. Damage
// that the link's 16-bit sum lets through is caught by the download's checks and read again; it
// never passes for a tape that is not authentic.
//
// Twenty runs in two parts of ten, each with its own fixed seed, so that a loaded machine runs
// them side by side (every damaged byte can cost the link a 2 s time-out).
#include <gtest/gtest.h>

#include <cstdint>

#include "testing/soak/campaign.h"
#include "testing/soak/noisy_line_test.h"

namespace {

class TrosvaneNoisyLineTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(TrosvaneNoisyLineTest, RunsEndWithThePrintersFilesOrNone) {
  soak::RunNoisyPart(soak::TrosvaneCampaign(TROSVANE_PROGRAM), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, TrosvaneNoisyLineTest, ::testing::Values(1, 2));

}  // namespace
