// The stops that a tool must clean up after (base/stop_cleanup.h), as the parameters of a test
// that stops a program with each of them, every test named after its signal ("INT", "QUIT").
//
//   INSTANTIATE_TEST_SUITE_P(Signals, SomeSignalTest, testsupport::StopSignals(),
//                            testsupport::SignalName);
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <string>

namespace testsupport {

inline auto StopSignals() { return ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT); }

inline std::string SignalName(const ::testing::TestParamInfo<int>& info) {
  return sigabbrev_np(info.param);
}

}  // namespace testsupport
