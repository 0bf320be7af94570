// The debug trace: time-stamped lines appended to one file in the working directory.
//
// A line is "DD/MM-HH:MM:SS: text\r\n" (no year). The file is the one named by SetLogFile, or
// "debug.log" while none is set. It is opened and closed for every line. When it holds 5,000,000
// bytes or more before a line, it is moved aside to its backup name and started anew, so a file
// may pass that size by its last line. The backup name replaces the next-to-last character by '_'
// ("debug.log" gives "debug.l_g"); a name of one character gets '_' appended instead.
// Nothing is reported back: a line that cannot be written is dropped. The file is never written
// through a symbolic link or into anything but a regular file (platform/regular_file.h): such a
// name drops every line, and is said once through the message sink ("<name> es un enlace
// simbólico", "<name> no es un archivo regular"). Single-threaded.
#pragma once

#include <string>

void SetLogFile(const std::string& name);

// Appends one line (printf rules). The time stamp and the text are cut to 511 characters, then
// the line feed ends them; every line feed is stored as CR LF.
void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
