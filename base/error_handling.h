// The process-wide last-error record: the single channel through which the library tells why an
// operation failed.
//
// A failing operation records a code and a formatted context, then returns false:
//     return ErrorHandling::Return(ErrorHandling::ERR_READ, "Error reading on \"%s\"", name);
// Callers pass the false upward; whoever gives up reads GetLastError() and prints it. Nothing
// clears the record: read it only after a call has returned false.
//
// Contexts are cut to MAX_CONTEXT - 1 (255) characters. Descriptions are console texts in code
// page 850. The record and its buffers are unguarded statics: the system is single-threaded.
#pragma once

#include <cstdarg>

#include "base/constants.h"

namespace ErrorHandling {

// A code is a plain integer: values outside 0..50 may be stored, they have no description.
enum ErrNo : int {
  ERR_NONE = 0,
  ERR_READ = 1,
  ERR_WRITE = 2,
  ERR_OPEN = 3,
  ERR_SEEK = 4,
  ERR_CLOSE = 5,
  ERR_FIELD_FORMAT = 6,
  ERR_EOF = 7,
  ERR_MUTEX = 8,
  ERR_SEMAPHORE = 9,
  ERR_CLOCK = 10,
  ERR_DEVICE = 11,
  ERR_TIMEOUT = 12,
  ERR_PARAMETER = 13,
  ERR_ANSWER = 14,
  ERR_FISCAL_CONTROLLER = 15,
  ERR_Z_NUMBER = 16,
  ERR_DAILY_CLOSE = 17,
  ERR_CONTROLLER_STATE = 18,
  ERR_ABORTED = 19,
  ERR_NO_MORE_CHANGES = 20,
  ERR_SOCKET_VERSION = 21,
  ERR_SOCKET_BIND = 22,
  ERR_SOCKET_SELECT = 23,
  ERR_EPROM_NOT_BLANK = 24,
  ERR_EPROM_FORMAT = 25,
  ERR_EPROM_CHECKSUM = 26,
  ERR_EPROM_MARKS = 27,
  ERR_EPROM_DATA = 28,
  ERR_INIT_DATA_CRC = 29,
  ERR_EPROM_IVA_RESP = 30,
  ERR_Z_RECORD_CRC = 31,
  ERR_BAD_RECORDS_QUOTA = 32,
  ERR_MAX_BLOCKINGS = 33,
  ERR_EPROM_CHANGED = 34,
  ERR_KEY_READ = 35,
  ERR_KEY_GENERATION = 36,
  ERR_AUDIT_SIGNATURE = 37,
  ERR_AUDIT_CONSISTENCY = 38,
  ERR_AUDIT_HEADER = 39,
  ERR_AUDIT_INVALID = 40,
  ERR_AUDIT_WRONG = 41,
  ERR_AUDIT_MAX_CHANGES = 42,
  ERR_AUDIT_FULL = 43,
  ERR_PERSISTENCE = 44,
  ERR_SOFTWARE_REVISION = 45,
  ERR_MAX_REVISIONS = 46,
  ERR_MAX_ZETAS = 47,
  ERR_CONTROLLER_RETIRED = 48,
  ERR_COMMAND_EXECUTION = 49,
  ERR_NO_CONNECTION = 50,
};

// Reserved for a missing thread slot; never produced.
constexpr int NO_THREAD = -1;

struct ErrorRecord {
  ErrNo code = ERR_NONE;
  const char* description = "";  // a fixed text of the table; never freed by a consumer
  char context[MAX_CONTEXT] = {};
};

// Set by the first Abort and never cleared.
extern bool Aborted;

// Records `code`, its description and the context formatted from `format` (printf rules; a null
// format stores "No context given."). Returns true only for ERR_NONE.
bool Return(ErrNo code, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool vReturn(ErrNo code, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Puts a new outer context in front of the recorded one ("outer: inner", cut to 255), then
// records `code`. `format` must not be null. Returns like Return.
bool ReturnAddingContext(ErrNo code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The current record; valid for the life of the process, overwritten by the next report.
const ErrorRecord* GetLastError();

// The description of `code`, or "No description available." for a code without one.
const char* GetErrorDescription(ErrNo code);

// Ends the process with exit status 1 through the normal exit path, printing nothing. A call made
// while the first one is ending the process (from a destructor, say) returns at once.
void Abort(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Abort with the current record's description and context.
void AbortLastError();

// Kept for callers of the reporting interface: both do nothing.
bool Warning(bool condition, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Init();

}  // namespace ErrorHandling
