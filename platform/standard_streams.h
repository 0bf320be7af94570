// The standard streams of a program started with one of them closed, as a shell's `>&-`, a cron
// job or a service manager may start it. A closed descriptor 0, 1 or 2 is taken by the next file
// the program opens, and what the program then writes on its standard output or error, or reads
// from its input, goes to that file instead: the printer's serial port, a working file, an
// output. Every program therefore fills the closed ones first thing, and remembers which they
// were, so that an output named as a closed standard output is not taken for a written one.
//
// Needs nothing but the system: the stand-alone programs build this file in.
#pragma once

namespace platform {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, for reading and writing, so
// that no file opened later takes its number. Called first in main, before anything is opened,
// and once. A program that cannot do so (no /dev/null to open) ends at once with status
// kStreamsUnsafe, writing nothing: its streams are not safe to write on.
void OpenStandardStreams();

inline constexpr int kStreamsUnsafe = 127;

// OpenStandardStreams with `path` in the place of /dev/null, for tests.
void OpenStandardStreamsOn(const char* path);

// Whether standard descriptor `fd` (0, 1 or 2) was closed when OpenStandardStreams ran: what
// the program writes there is lost.
bool StandardStreamWasClosed(int fd);

// Whether `path` names descriptor `fd` of this process by its number, whatever file that
// descriptor is open on: the name, or a link it leads through, is the entry `fd` of the
// process's descriptor folder ("/dev/stdout", "/dev/fd/1" and "/proc/self/fd/1" for 1).
bool NamesStandardStream(const char* path, int fd);

}  // namespace platform
