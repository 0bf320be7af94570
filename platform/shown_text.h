// Texts that come from outside the program, as a message or a terminal shows them: the printer's
// answers (its version, its fields, its error texts), the audit tape's texts, the values of
// environment variables (a device path, a trace file, a key file). A control byte in such a text
// would reach the terminal as a control: an escape sequence may set the window's title, clear the
// screen or move the cursor over the program's own lines, a carriage return or a line feed would
// forge a line. So every control byte is shown as an escape that does none of that, and a text is
// cut at a length a line can hold.
//
// Only what is shown goes through here: the files a program writes keep the bytes as they came
// (the XML, the copies, the printer's log, the audit and key files, the traces).
//
// Needs nothing but the C++ library: the stand-alone programs build this file in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The longest part of a text that ShownText shows unless told otherwise.
inline constexpr std::size_t kShownTextLength = 160;

// `text` with line feed, carriage return and tab as "\n", "\r" and "\t", every other byte below
// 0x20 and 0x7F as "\x" and two hexadecimal digits ("\x1b", "\x07"), the other bytes as they are
// (code page 850 letters, UTF-8 sequences); cut once it would pass `longest` bytes, where "..."
// marks the cut.
std::string ShownText(std::string_view text, std::size_t longest = kShownTextLength);

}  // namespace platform
