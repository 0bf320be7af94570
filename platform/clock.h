// The local date and time, behind one seam that tests can replace.
#pragma once

#include <ctime>

namespace platform {

// The current local time (localtime_r of the system clock), or the test's clock when set.
std::tm LocalNow();

// Replaces the clock; nullptr restores the system clock. For tests only.
using LocalTimeSource = std::tm (*)();
void SetLocalTimeSourceForTesting(LocalTimeSource source);

}  // namespace platform
