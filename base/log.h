// The operation log: time-stamped lines about the audit tape file, kept in the pair of files
// "log1.log" and "log2.log" in the working directory.
//
// A line is "DD/MM/YY HH:MM:SS: text\r\n" (the date is empty while the clock is outside 1997 to
// 2096), written in one piece. Lines go to "log1.log" until a write fails or falls short; then
// the log changes to the other file of the pair, writes the line whole there and stays there
// until a write fails again, so a line cut short by a failure stands in part in one file and
// whole in the other. The file opens at the first line and stays open for the rest of the
// process.
//
// The files are opened as the working files of reading an audit are: never through a symbolic
// link, never anything but a regular file, never a file that has another name too (a hard link);
// a name of the pair that is any of these takes no line.
//
// Nothing is reported to the caller, and a failure of the log leaves the last-error record as the
// caller had it. Single-threaded: the log's buffers and state are process-wide statics.
#pragma once

#include <cstdarg>

namespace Log {

// The pair, in the working directory.
inline constexpr const char* kFiles[2] = {"log1.log", "log2.log"};

// Appends one line; the text (printf rules) is cut to 511 characters.
void Write(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vWrite(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Reads both files back as raw bytes, the larger one first (equal sizes start with "log2.log"),
// in chunks of up to `size` bytes; `size` becomes the number delivered. ReadFirst starts over
// (creating a missing file empty) and gives the first chunk. False when both files are exhausted
// or one cannot be opened.
bool ReadFirst(unsigned char* buffer, unsigned& size);
bool ReadNext(unsigned char* buffer, unsigned& size);

// Closes the log and selects "log1.log" again, as at the start of a process. For tests only.
void ResetForTesting();

}  // namespace Log
