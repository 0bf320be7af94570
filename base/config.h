// Config: a settings file of the INI kind, held whole in memory.
//
// The file is made of named sections of key=value lines:
//     ; a comment
//     [Section]
//     key = value
// Every line is trimmed of blanks, tabs, CR and LF at both ends; an empty line or one that begins
// with ';' is a comment. "[ name ]" starts a section (blanks and brackets around the name
// dropped; a header with no name leaves the current section as it was). Any other line is an
// entry of the current section: the key is the text before the first run of '=', the value the
// rest up to its last character that is not '='; both are trimmed, and an entry with an empty key
// or value, or a key that begins with ';', is dropped. ';' after a value belongs to the value.
// Entries before the first header, and lines over MAX_LINE characters, are skipped like any
// malformed line; reading goes on after them. Lines end with LF (a CR before it is trimmed); a
// line's text ends at a NUL byte.
//
// Names and keys compare byte by byte, case-sensitive. Integers are held as unsigned decimal text
// (-1 as 4294967295), booleans as "Y" and "N".
//
// Write replaces the file whole: the new text goes into "<path>.tmp" beside it, is flushed to the
// disk and renamed over the file, so a full disk or a crash leaves the old file as it was. Every
// map that Open makes is written so that it reads back as itself: a key that begins with '[' is
// written after a '=' (which the reader skips), a value that begins with '=' after a blank, a
// value that ends with '=' with a blank and a '=' after it, and a header's closing ']' is left
// out when it would make the line too long. Write refuses (and writes nothing) a
// map that would read back as other sections or entries: a CR, LF or NUL anywhere; a section name
// that does not read back as itself (empty, blanks or brackets at its ends); a key that is empty,
// has blanks at its ends, begins with ';' or holds '='; a value that is empty (the reader drops
// it) or has blanks at its ends; a line longer than MAX_LINE.
#pragma once

#include <map>
#include <string>
#include <vector>

class Config {
 public:
  using Entries = std::map<std::string, std::string>;
  using Sections = std::map<std::string, Entries>;

  // The longest line that is read, without its line end.
  static constexpr std::size_t MAX_LINE = 511;

  Config() = default;

  // Keeps `path` as the file name, then merges the file's entries into the map (which is not
  // cleared first). False, with the map unchanged, when the file cannot be opened or is not a
  // regular file.
  bool Open(const std::string& path);
  // Writes every section in name order: "[name]", one "key=value" line per entry in key order,
  // an empty line; lines end with CR LF (with the marks above where a key or value needs them).
  // False without a file name, for a map that the format cannot hold (see above), and when any
  // step of writing fails: the old file then stays as it was and no temporary is left.
  bool Write();

  // The stored value, or `default_value` when the section or the key is missing.
  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& default_value) const;
  // The same value (a null default counts as an empty text) copied into `buffer`: at most
  // size-1 characters and a NUL; nothing at all when `size` is 0. Returns the value's full
  // length.
  int GetString(const char* section, const char* key, const char* default_value, char* buffer,
                unsigned size) const;
  // Stores the value (an empty one too), creating the section and the key as needed.
  void PutString(const std::string& section, const std::string& key, const std::string& value);

  // The stored text's leading number, as an unsigned 32-bit conversion reads it: blanks and a
  // sign accepted, no number 0, a negative number its two's complement, anything beyond 32 bits
  // (either sign) 4294967295, that is -1.
  int GetInt(const std::string& section, const std::string& key, int default_value) const;
  // Stores the unsigned decimal text of `value` (-1 as 4294967295).
  void PutInt(const std::string& section, const std::string& key, int value);

  // True when the stored text begins with one of 1 S T V Y s t v y; an empty text is false.
  bool GetBoolean(const std::string& section, const std::string& key, bool default_value) const;
  // Stores "Y" or "N".
  void PutBoolean(const std::string& section, const std::string& key, bool value);

  // The conversions of GetInt and GetBoolean, for other stores of settings as text.
  static int TextToInt(const std::string& text);
  static bool TextToBoolean(const std::string& text);

  void DeleteSection(const std::string& section);
  void DeleteEntry(const std::string& section, const std::string& key);

  // The line functions of Open.
  // `text` trimmed of blanks, tabs, CR and LF; empty when it then begins with `comment` (0: no
  // comment character).
  static std::string get_string(const std::string& text, char comment);
  // The section name of a header line: blanks, tabs, CR, LF, '[' and ']' dropped at both ends.
  static std::string GetSection(const std::string& line);
  // Splits an entry line. True, with both outputs set, for a valid entry; `key` is set as soon
  // as the key is valid, even when the value is not.
  static bool GetEntry(const std::string& line, std::string& key, std::string& value);

  const Sections& sections() const { return sections_; }
  const std::string& file_name() const { return file_name_; }

 private:
  void ReadLine(const std::string& line, std::string& current);
  // The lines of the file that Write makes, each with its line end; false for a map that no
  // file reads back as.
  bool Lines(std::vector<std::string>& lines) const;
  const std::string* Find(const std::string& section, const std::string& key) const;

  Sections sections_;
  std::string file_name_;
};
