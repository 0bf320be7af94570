// The deciphering loop of decrypt: the input is taken in 16-byte blocks, each deciphered on its
// own (block by block), and the output is exactly as long as the input. A last block shorter
// than 16 bytes is filled up with spaces (0x20) before it is deciphered, and only as many bytes
// of the result as were read are written: those bytes were no whole block of the enciphered
// file, so the caller is told how many there were.
//
// Reads and writes go through whole-buffer loops, so short reads from a pipe and short writes
// are no end of file and no failure. The caller owns and closes both descriptors.
#pragma once

#include <cstddef>

#include "tools/decrypt/rijndael.h"

namespace decrypt {

enum class StreamResult { kDone, kReadFailed, kWriteFailed };

// `cipher` must hold a key with 16-byte blocks. On kDone, `short_tail` is the count of bytes at
// the end, 0 to 15, that made no whole block (deciphered filled up with spaces).
StreamResult DecryptStream(CRijndael& cipher, int in_fd, int out_fd, std::size_t& short_tail);

}  // namespace decrypt
