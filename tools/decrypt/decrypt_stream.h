// The deciphering loop of decrypt: the input is taken in 16-byte blocks, each deciphered on its
// own (block by block), and the plain text of every whole block is written. Bytes at the end that
// do not make a whole block cannot be deciphered (the cipher needs all 16): they are left out of
// the output, and the caller is told how many there were.
//
// Reads and writes go through whole-buffer loops, so short reads from a pipe and short writes
// are no end of file and no failure. The caller owns and closes both descriptors.
#pragma once

#include <cstddef>

#include "tools/decrypt/rijndael.h"

namespace decrypt {

enum class StreamResult { kDone, kReadFailed, kWriteFailed };

// `cipher` must hold a key with 16-byte blocks. On kDone, `left_out` is the count of bytes at
// the end, 0 to 15, that were not deciphered.
StreamResult DecryptStream(CRijndael& cipher, int in_fd, int out_fd, std::size_t& left_out);

}  // namespace decrypt
