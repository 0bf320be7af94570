/*
 * Splits byte texts into fields in four ways: csplit cuts at every separator, ssplit cuts at runs
 * of separators with an optional field limit, qsplit runs a small state machine that honours
 * double quotes, and split works in place on a caller's buffer. csplit calls trim to clean each
 * field when asked. split reads its separators through the file-wide pointer curfs, which setfs
 * replaces and returns, so a caller can set a set, split, and then put the previous set back.
 * NeutralChar folds single bytes through a table, and otherwise through ASCII case mapping.
 */
#include "base/split.h"

#include <cstring>

const std::string split_space = " \t\f\r\n";

const char fsdefault[] = " \t\r\n\f\x1A";

namespace {

// The separator set of split. It starts at fsdefault and only setfs changes it. The pointer is
// kept, not the characters, so the set must live as long as it is current.
const char* curfs = fsdefault;

// Given to the field slots that split leaves unused.
const char kEmptyField[] = "";

bool IsIn(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

}  // namespace

std::vector<std::string> csplit(std::string_view text, std::string_view separators,
                                bool trim_fields) {
  std::vector<std::string> fields;
  // An empty text gives no fields, while any other text gives one more field than it has
  // separators: "," gives two empty fields.
  if (text.empty()) return fields;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find_first_of(separators, start);
    // With no separator left, npos as the length takes the rest of the text. Example: "a,,b" with
    // "," gives "a", "" and "b".
    std::string_view field = text.substr(start, end == std::string_view::npos ? end : end - start);
    fields.push_back(trim_fields ? trim(field, split_space) : std::string(field));
    if (end == std::string_view::npos) return fields;
    // A separator at the very end makes start equal the size; substr still accepts that position
    // and yields an empty last field, so "a," gives "a" and "".
    start = end + 1;
  }
}

std::vector<std::string> ssplit(std::string_view text, unsigned max_fields,
                                std::string_view separators) {
  std::vector<std::string> fields;
  // Leading separators are skipped; a text of separators only, or an empty one, gives no fields.
  std::size_t start = text.find_first_not_of(separators);
  // The fields still allowed. A limit of 0 never counts down, so it never reaches 1 and no limit
  // applies.
  unsigned allowance = max_fields;
  while (start != std::string_view::npos) {
    // For the last allowed field, the end is just past the last non-separator of the whole text,
    // so inner separators stay in that field. Example: "a b  c d  " with " " and a limit of 2
    // gives "a" and "b  c d". find_last_not_of cannot fail here, because start itself is a
    // non-separator.
    std::size_t end = allowance == 1 ? text.find_last_not_of(separators) + 1
                                     : text.find_first_of(separators, start);
    // With no separator after the field, it runs to the end of the text.
    if (end == std::string_view::npos) end = text.size();
    fields.emplace_back(text.substr(start, end - start));
    if (allowance != 0) --allowance;
    start = text.find_first_not_of(separators, end);
  }
  return fields;
}

std::vector<std::string> ssplit(std::string_view text, std::string_view separators,
                                unsigned max_fields) {
  // The same split, with the arguments taken in the other order.
  return ssplit(text, max_fields, separators);
}

std::string trim(std::string_view text, std::string_view set) {
  std::size_t first = text.find_first_not_of(set);
  // A text made only of `set` characters, or an empty one, trims to an empty string.
  if (first == std::string_view::npos) return std::string();
  std::size_t last = text.find_last_not_of(set);
  return std::string(text.substr(first, last - first + 1));
}

namespace {

// kQuote is a bare quote; an escaped quote arrives as kOrdinary with the quote's value.
enum class CharClass { kQuote, kSpace, kSeparator, kOrdinary };
// kStart is between fields, kQuoted is inside quotes and kPlain is inside an unquoted field.
// kAfter holds a finished field that is not yet emitted, until the next character decides what
// follows it.
enum class QState { kStart, kQuoted, kPlain, kAfter };

// One step of the quoted-field machine: `c` is the character's value (a quote for \").
struct QSplitter {
  std::vector<std::string> fields;
  // The field being built. Emit copies it without clearing it, so every new field first clears or
  // assigns it.
  std::string field;
  QState state = QState::kStart;

  void Emit() { fields.push_back(field); }

  void Step(CharClass cls, char c) {
    switch (state) {
      case QState::kStart:
        return FromStart(cls, c);
      case QState::kQuoted:
        return FromQuoted(cls, c);
      case QState::kPlain:
        return FromPlain(cls, c);
      case QState::kAfter:
        return FromAfter(cls, c);
    }
  }

  // Blanks are ignored here, which drops leading blanks. A separator with no field before it
  // pushes an empty field.
  void FromStart(CharClass cls, char c) {
    if (cls == CharClass::kQuote) {
      field.clear();
      state = QState::kQuoted;
    } else if (cls == CharClass::kSeparator) {
      fields.emplace_back();
    } else if (cls == CharClass::kOrdinary) {
      field.assign(1, c);
      state = QState::kPlain;
    }
  }

  // Everything but a bare quote is kept, blanks and separators included.
  void FromQuoted(CharClass cls, char c) {
    if (cls == CharClass::kQuote) {
      state = QState::kAfter;
    } else {
      field += c;
    }
  }

  // A blank ends the plain field, and so does a quote that follows it directly: `ab"cd"` gives
  // "ab" and "cd".
  void FromPlain(CharClass cls, char c) {
    if (cls == CharClass::kQuote) {
      Emit();
      field.clear();
      state = QState::kQuoted;
    } else if (cls == CharClass::kSpace) {
      state = QState::kAfter;
    } else if (cls == CharClass::kSeparator) {
      Emit();
      state = QState::kStart;
    } else {
      field += c;
    }
  }

  // Blanks are skipped here, and any other character emits the held field first. An ordinary
  // character after a blank starts a new field, so "a b" with "," gives "a" and "b".
  void FromAfter(CharClass cls, char c) {
    if (cls == CharClass::kQuote) {
      Emit();
      field.clear();
      state = QState::kQuoted;
    } else if (cls == CharClass::kSeparator) {
      Emit();
      state = QState::kStart;
    } else if (cls == CharClass::kOrdinary) {
      Emit();
      field.assign(1, c);
      state = QState::kPlain;
    }
  }
};

}  // namespace

std::vector<std::string> qsplit(std::string_view text, std::string_view separators) {
  QSplitter machine;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    CharClass cls = CharClass::kOrdinary;
    // The tests run in this order, so a quote is never a separator even if it is listed. A
    // character found both in split_space and in separators counts as a blank, never as a
    // separator.
    if (c == '"') {
      cls = CharClass::kQuote;
    } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      ++i;  // the pair stands for one ordinary quote character
      c = '"';
    } else if (IsIn(c, split_space)) {
      cls = CharClass::kSpace;
    } else if (IsIn(c, separators)) {
      cls = CharClass::kSeparator;
    }
    machine.Step(cls, c);
  }
  // A field that is still open, or one ended by a closing quote or a blank, is emitted. In kStart
  // the last separator adds nothing, so "a," gives only "a", and a text of blanks gives no fields.
  if (machine.state != QState::kStart) machine.Emit();
  return std::move(machine.fields);
}

unsigned split(char* buffer, const char* fields[], unsigned max_fields) {
  unsigned count = 0;
  if (buffer != nullptr) {
    // strchr also matches the terminating NUL, so the explicit test keeps '\0' from counting as a
    // separator.
    auto is_separator = [](char c) { return c != '\0' && std::strchr(curfs, c) != nullptr; };
    // Trailing separators are cut first, so the last field, which may keep the rest of the text,
    // does not carry them: "a b  \n" becomes "a b".
    for (std::size_t end = std::strlen(buffer); end > 0 && is_separator(buffer[end - 1]); --end) {
      buffer[end - 1] = '\0';
    }
    bool in_field = false;
    // Once the last allowed field has started the scan stops: that field keeps the rest.
    for (char* p = buffer; *p != '\0' && count < max_fields; ++p) {
      // A field begins at the first non-separator after a separator or at the buffer start.
      // Example: "a b c" with max_fields 2 gives "a" and "b c".
      if (!in_field && !is_separator(*p)) {
        fields[count++] = p;
        in_field = true;
      } else if (in_field && is_separator(*p)) {
        *p = '\0';
        in_field = false;
      }
    }
  }
  // With a null buffer or a max_fields of 0 the count is 0. Either way, fields must have room for
  // max_fields slots.
  for (unsigned i = count; i < max_fields; ++i) fields[i] = kEmptyField;
  return count;
}

const char* setfs(const char* set) {
  const char* previous = curfs;
  // The previous set is returned, so a caller can restore it with another setfs.
  curfs = set != nullptr ? set : fsdefault;
  return previous;
}

const char* setfs_default() { return setfs(nullptr); }

namespace Conversions {

namespace {

struct Folding {
  unsigned char letter, neutral, neutral_lower;
};

// Code page 850 letters; the last row ends the table.
constexpr Folding kFoldings[] = {
    {0xA0, 'a', 'a'}, {0x82, 'e', 'e'}, {0xA1, 'i', 'i'},   {0xA2, 'o', 'o'},   {0xA3, 'u', 'u'},
    {0x81, 'u', 'u'}, {0x9A, 'U', 'u'}, {0xA4, 0xA4, 0xA4}, {0xA5, 0xA5, 0xA4}, {0, 0, 0},
};

}  // namespace

char NeutralChar(char c, bool lower) {
  // The byte is unsigned so that values above 0x7F compare with the table whatever the signedness
  // of char.
  auto byte = static_cast<unsigned char>(c);
  // The table ends at the row whose letter is 0, so a 0 byte is never matched and comes back
  // unchanged.
  for (const Folding* row = kFoldings; row->letter != 0; ++row) {
    // Only a `lower` call gets neutral_lower; the plain form may keep its case.
    if (row->letter == byte) return static_cast<char>(lower ? row->neutral_lower : row->neutral);
  }
  // Case mapping of the "C" locale, whatever the user's locale: ASCII letters only.
  if (lower && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

}  // namespace Conversions
