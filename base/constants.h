// The shared constants of the fiscal printer's vocabulary and limits.
//
// Every value here is a compile-time constant with internal linkage: each unit that includes the
// header has its own copy, and nothing depends on their addresses. The header is laid out by the
// namespace that owns each constant; further constants of the same vocabulary join the section of
// their namespace.
#pragma once

// General constants (unqualified names).

// The currency sign used while no currency-sign preference is set.
constexpr const char* DEFAULT_CURRENCY_SIGN = "$";

// Date and time format numbers (see base/date_time.h) of the printer's own reports.
constexpr int DefaultDateFormat = 8;
constexpr int DefaultTimeFormat = 3;

namespace Eprom {

// The highest Z number; the Z indexes of the audit files hold MAX_ZETA + 1 entries.
constexpr int MAX_ZETA = 1900;

}  // namespace Eprom

namespace Preferences {

// Characters of the currency-sign preference, without its terminating NUL.
constexpr int MAX_CURRENCY_SIGN = 5;

}  // namespace Preferences

namespace System {

// Slots of the per-thread last-error table.
constexpr int MAX_THREADS = 30;

}  // namespace System

namespace ErrorHandling {

// Size of the last-error context buffer: at most MAX_CONTEXT - 1 characters and a NUL.
constexpr int MAX_CONTEXT = 256;

}  // namespace ErrorHandling
