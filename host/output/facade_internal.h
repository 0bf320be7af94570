// Internal to the facade: where its writers put their text, the pieces they write it with, and
// the number readers they share.
//
// The writers append text in its final form, every line ending with CR LF, to Out(): the
// buffer of FileOut. Written() then lets FileOut hand a full buffer to the system (or drop what a
// closed or failed file was given). The tax-office writer calls it once a document is complete:
// until then the document's text stays in the buffer, where netting a void into the line before
// it replaces that line's element before anything reaches the file (which may be a pipe).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace HostFunctions {

constexpr char kLineEnd[] = "\r\n";

std::string& Out();
void Written();
// Text with LF for a line end into Out(), then Written().
void Emit(std::string_view text);

// The pieces, appended to `out` with nothing handed on:
// the text with every LF as CR LF;
void PutText(std::string& out, std::string_view text);
// XmlValue of the value;
void PutValue(std::string& out, std::string_view value);
// DoTag;
void PutTag(std::string& out, std::string_view name, std::string_view id, bool closing);
// TagValue, for a name without line feeds.
void PutLeaf(std::string& out, std::string_view name, std::string_view value, unsigned level);

// The leading decimal digits of a text, modulo 2^32; 0 when it does not start with a digit.
unsigned LeadingNumber(std::string_view text);

// "%.*f" of the value into `out` (room `size`, at least 32), cut as snprintf cuts it; returns
// the length written.
size_t FixedText(double value, int decimals, char* out, size_t size);
// The same through CheckNegativeZero, with ',' for the point under UseComma: the text of
// ToAmount (2 decimals) and ToUnitPrice (4).
size_t AmountText(double value, int decimals, char* out, size_t size);

}  // namespace HostFunctions
