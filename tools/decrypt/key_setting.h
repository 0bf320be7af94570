// The key setting of decrypt: a file that holds the 16 key characters, with one line feed
// allowed after them (a file that ends in a line feed has it taken off before the count). The
// key never comes from the code or the command line.
//
// Where the file is: the path in DECRYPT_KEY_FILE; else $XDG_CONFIG_HOME/decrypt/key when
// XDG_CONFIG_HOME is an absolute path; else $HOME/.config/decrypt/key. An empty variable counts
// as unset; with none of them there is no key file (an empty path).
//
// ReadKeyFile refuses a file that is missing or cannot be read, one that is not a regular file
// or that group or others may read, and one whose key is not 16 characters. It reads at most a
// few bytes, never shows them, and wipes every buffer that held them; only `key` holds the key
// afterwards, and the caller wipes it once the cipher is set up.
#pragma once

#include <array>
#include <string>

namespace decrypt {

inline constexpr int kKeyLength = 16;
using Key = std::array<char, kKeyLength>;

enum class KeyStatus {
  kOk,
  kMissing,     // no key file at the path, or no path at all
  kUnreadable,  // the file exists but cannot be opened or read
  kNotRegular,  // a folder, a device, a pipe...
  kExposed,     // group or others may read it
  kBadLength,   // not 16 characters (after one trailing line feed)
};

// The key file's path from the environment, or "" when there is none.
std::string KeyFilePath();

// Reads the key from the file at `path` into `key`; `key` is left zeroed unless kOk.
KeyStatus ReadKeyFile(const std::string& path, Key& key);

// Zeroes a buffer in a way that the compiler does not drop.
void WipeBytes(void* data, std::size_t size);

}  // namespace decrypt
