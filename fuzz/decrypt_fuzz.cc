// decrypt's two inputs from arbitrary bytes: the key setting file and the enciphered file. The
// first byte is the length of the key file's bytes that follow it; the rest is the enciphered
// file. A key file that is refused leaves a fixed key, so the deciphering runs either way.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/run_folder.h"
#include "tools/decrypt/decrypt_stream.h"
#include "tools/decrypt/key_setting.h"
#include "tools/decrypt/rijndael.h"

namespace {

// Writes the bytes to a file that only its owner may read, as a key file must be.
std::string WriteFile(const char* name, const uint8_t* data, size_t size) {
  std::string path = fuzzing::RunFolder() + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

void SetUpCipher(CRijndael& cipher, const uint8_t* data, size_t size) {
  decrypt::Key key;
  if (decrypt::ReadKeyFile(WriteFile("key", data, size), key) != decrypt::KeyStatus::kOk) {
    std::fill(key.begin(), key.end(), 'k');
  }
  cipher.MakeKey(key.data(), CRijndael::sm_chain0, decrypt::kKeyLength, 16);
  decrypt::WipeBytes(key.data(), key.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t key_size = std::min<size_t>(data[0], size - 1);
  CRijndael cipher;
  SetUpCipher(cipher, data + 1, key_size);
  std::string input = WriteFile("input", data + 1 + key_size, size - 1 - key_size);
  int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) std::abort();
  decrypt::DecryptStream(cipher, in, out);
  close(in);
  close(out);
  return 0;
}
