// Tokenisers over byte texts (code page 850): printer answers, configuration lines, quoted
// fields and in-place splitting of a character buffer, plus the folding of Spanish accented
// letters.
//
// The string tokenisers copy: their inputs are never changed. `split` works in place on a
// buffer and allocates nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Space, tab, form feed, carriage return, line feed.
extern const std::string split_space;

// Cuts at every separator character: n separators give exactly n+1 fields (leading, trailing and
// doubled separators give empty fields). An empty text gives no fields. With `trim_fields` each
// field is trimmed of split_space.
std::vector<std::string> csplit(std::string_view text, std::string_view separators,
                                bool trim_fields);

// Cuts at runs of separators; empty fields never appear. `max_fields` 0 means no limit; with a
// limit n the n-th field holds the rest of the text without its trailing separators.
std::vector<std::string> ssplit(std::string_view text, unsigned max_fields,
                                std::string_view separators);
std::vector<std::string> ssplit(std::string_view text, std::string_view separators,
                                unsigned max_fields);

// Strips every character of `set` from both ends.
std::string trim(std::string_view text, std::string_view set);

// Splits fields that may be double-quoted. Inside or outside quotes, \" stands for a quote
// character. Blanks (split_space) around fields are dropped; a leading or doubled separator
// gives an empty field, a trailing one does not; an unterminated quote yields what it holds.
std::vector<std::string> qsplit(std::string_view text, std::string_view separators);

// Splits the NUL-terminated `buffer` in place at runs of the current separator set (see setfs):
// trailing separators and the separator after each field are overwritten with NUL, and
// fields[0..count) point into the buffer. The last allowed field keeps the rest of the text,
// inner separators included. Slots count..max_fields-1 point to a constant empty text.
// Returns the count (0 to max_fields).
unsigned split(char* buffer, const char* fields[], unsigned max_fields);

// Space, tab, carriage return, line feed, form feed and 0x1A: the separators `split` starts with.
extern const char fsdefault[];

// Makes `set` (NUL-terminated) the separator set of `split`; a null pointer selects fsdefault.
// The set is held by pointer: keep it alive while it is current. Returns the previous set.
const char* setfs(const char* set);
const char* setfs_default();

namespace Conversions {

// Folds the Spanish accented letters of code page 850 to their plain forms (a acute to 'a',
// U diaeresis to 'U' or 'u'); n and N tilde stay themselves, or become n tilde with `lower`.
// Any other character is returned unchanged, or as its ASCII lower case with `lower`.
char NeutralChar(char c, bool lower);

}  // namespace Conversions
