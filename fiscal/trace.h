// The fiscal link's trace: every step of the link writes a message through FISdebug.
//
// The trace is off unless the environment variable FILELOG names a file; DEBUGLEVEL (default
// 3) is the highest level written: 1 main events and failures, 2 details of each step, 3 fine
// detail. Both are read again for every message. Each message reopens the file and is one
// line "dd/mm-hh:mm:ss: text" ending with CR LF; past 499999 bytes the file is moved to its
// backup name (the path with its second-to-last character replaced by '_', an older backup
// deleted first) and begun anew. Messages are single bytes (accented letters in code page
// 850, but for the Windows-1252 bytes of two texts that the trace's readers match as they
// stand: the abort lines of exchange.cc and UltimaRespuesta's line of coblenix.cc). Messages are
// cut to 1023 bytes and lines to 1023 bytes with their CR LF. A trace file that cannot be opened
// loses the message; tracing never changes a result. The trace is never written through a symbolic
// link or into anything but a regular file (platform/regular_file.h): such a name loses every
// message, and is said once through the message sink ("<path> es un enlace simbólico", "<path> no
// es un archivo regular").
//
// Safe from any thread: each message is built in buffers of its thread and written with one
// write of its own.
#pragma once

namespace fiscal {

inline constexpr long kTraceRotateSize = 500000;  // rotate at this size or more
inline constexpr int kTraceBufferSize = 1024;

void FISdebug(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes the text when level is at most the DEBUGLEVEL value.
void COBLENIXdebug(int level, const char* text);
// Writes one line to the trace file named by FILELOG.
void DoDebug(const char* text);
// Opens the trace file for appending (created with read and write for everyone), rotating it
// first when it is too large. A file descriptor, or -1 (also for a link or a name that is no
// regular file). Paths shorter than 2 characters, which have no backup name, give -1.
int debopen(const char* path);

}  // namespace fiscal
