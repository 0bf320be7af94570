// A clock for the tools' own test builds (fandrel_stepping_clock, wostrel_stepping_clock,
// mirkalo_stepping_clock: the program's main linked with tools/common/tests/stepping_clock.cc),
// so that what their status line shows on a terminal follows from the run and not from the
// machine's speed.
//
// When the environment variable named kSteppingClock holds a number of seconds, the status line
// (base/status_line.h) reads a clock that moves on by that much at every reading, one reading to
// each update of a tracker: with kRewriteInterval, every update is due for a rewrite. Without the variable the program runs as it is built for users.
#pragma once

namespace testsupport {

inline constexpr char kSteppingClock[] = "FT_STATUS_CLOCK_STEP";

}  // namespace testsupport
