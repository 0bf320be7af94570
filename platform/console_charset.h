// The console programs' texts in the charset of the user's locale.
//
// The programs keep their texts in code page 850, as their sources write them. On a UTF-8
// terminal those bytes read wrong, so UseConsoleCharset puts one layer under the standard output
// and the standard error: in a UTF-8 locale everything written on them through stdio comes out
// as UTF-8; otherwise (C, POSIX, a locale of another charset) the bytes stay code page 850.
//
// The locale is the C library's: the first of LC_ALL, LC_CTYPE and LANG that is set and not
// empty. It is UTF-8 when its name says so ("es_PA.UTF-8", "C.utf8"; in any case, whether the
// machine has the locale installed or not), or when the machine's locale of that name has the
// UTF-8 charset. The process's own locale is not changed.
//
// The layer keeps what the programs rely on:
// - The buffering stays stdio's: the standard output is line-buffered on a terminal and fully
//   buffered otherwise, the standard error unbuffered, so that both interleave on a terminal as
//   they do without the layer.
// - A write that fails (a closed pipe, a full disk) sets the stream's error and makes its flush
//   fail, as it does without the layer (ferror, fflush).
// - Only stdio goes through it. What a program writes on descriptor 1 or 2 itself (an output
//   file named as the standard output) keeps its bytes: files are data.
// A code page 850 text is single bytes, so no character is ever cut in two between writes.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Whether the locale of the environment is a UTF-8 one (see above).
bool ConsoleIsUtf8();

// The code page 850 text in the console's charset: UTF-8 when ConsoleIsUtf8, else unchanged.
// For a program that writes a line itself without the layer.
std::string ConsoleText(std::string_view oem);

// In a UTF-8 locale, puts the layer under stdout and stderr; otherwise does nothing. Called once,
// at the start of main, before anything is written or any stream pointer is kept. Should the
// system refuse the streams (no memory), the program goes on in code page 850.
void UseConsoleCharset();

// Whether the layer is under the standard error: code page 850 text written on it through stdio
// reaches the user in the console's charset as it is. Else ConsoleText gives what to write.
bool StandardErrorHasTheLayer();

}  // namespace platform
