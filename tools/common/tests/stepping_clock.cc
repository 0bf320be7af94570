/*
 * When the environment gives a step, replaces the status line's terminal clock with one that
 * starts at zero and moves on by that step at each reading.
 */
#include "tools/common/tests/stepping_clock.h"

#include <cstdlib>

#include "base/status_line.h"

namespace {

double step = 0;
double now = 0;

double Stepping() { return now += step; }

// Installed before main runs, from the environment.
struct Installer {
  Installer() {
    const char* text = std::getenv(testsupport::kSteppingClock);
    if (text == nullptr) return;
    step = std::strtod(text, nullptr);
    StatusLine::SetTerminalClockForTesting(Stepping);
  }
} installer;

}  // namespace
