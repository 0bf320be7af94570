// The files a program writes under a name of its working folder or under a name that a setting
// gives it (the operation log, a trace): never through a symbolic link and never into anything
// but a regular file. A link planted under the name would send the program's lines into the file
// it points to; a pipe would hold the program, a device would take its lines.
#pragma once

#include <string>

namespace platform {

// Opens `path` with `flags` and `permission` as open(2) does, never through a symbolic link at
// the end of the name and never on anything but a regular file: a pipe or a device is opened
// without waiting and without becoming the program's terminal, then closed again. Returns the
// descriptor (close on exec, not blocking, which a regular file does not heed), or -1;
// RefusedName tells a refusal of what is under the name.
int OpenRegularFile(const char* path, int flags, int permission);

// Reads what is left of the open file `fd` into `bytes` (appended): 0, or the errno of a read that
// failed.
int ReadRest(int fd, std::string* bytes);

// Why a program does not write under `path`, by what is there, no link followed: "<path> es un
// enlace simbólico", or "<path> no es un archivo regular" for a folder, a pipe, a device; empty
// when nothing is there or a regular file is (or when it cannot be looked at). Code page 850, no
// line feed.
std::string RefusedName(const char* path);

// RefusedName's text through the message sink (platform/messages.h), once per process for each
// name; nothing when the name is not refused. Safe from any thread.
void SayRefusedOnce(const char* path);

}  // namespace platform
