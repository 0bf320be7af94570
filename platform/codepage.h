// Code page conversions between the console's OEM code page (850) and the Windows ANSI code
// page (1252), byte for byte, as the printer's texts, the audit tape and the XML files need them;
// and from code page 850 to Unicode, for a console that shows UTF-8.
//
// Both directions are fixed 256-byte tables. Where a byte has no counterpart in the other code
// page, the table holds a documented best-fit choice (see codepage.cc), so every conversion
// gives a byte; AnsiToOem also says whether every byte of a text converted exactly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// OemToCharA: CP850 byte to Windows-1252 byte.
unsigned char OemToAnsi(unsigned char oem);
// CharToOemA: Windows-1252 byte to CP850 byte.
unsigned char AnsiToOem(unsigned char ansi);
// True when the Windows-1252 byte has an exact CP850 counterpart.
bool AnsiHasOem(unsigned char ansi);
// True when the CP850 byte has an exact Windows-1252 counterpart.
bool OemHasAnsi(unsigned char oem);

std::string OemToAnsi(std::string_view oem);
// `exact`, when given, is set to false if any byte had no exact counterpart.
std::string AnsiToOem(std::string_view ansi, bool* exact = nullptr);

// In place over a NUL-terminated text, as the Windows calls worked (source and destination may
// be the same buffer).
void OemToCharA(const char* src, char* dst);
void CharToOemA(const char* src, char* dst);

// The Unicode character of a CP850 byte. Every byte has one: below 0x80 it is the byte itself
// (the control characters included), above it the character that the code page draws there.
char32_t OemToUnicode(unsigned char oem);
// CP850 text as UTF-8: one to three bytes a character.
std::string OemToUtf8(std::string_view oem);
// The UTF-8 bytes of one CP850 byte into `out` (room for 3); their count.
std::size_t OemToUtf8(unsigned char oem, char* out);

}  // namespace platform
