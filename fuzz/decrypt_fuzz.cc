// decrypt's inputs and its cipher, from bytes laid out as
//
//   [0]      the cipher's shape: bits 0-1 the key length (16, 24, 32, or 20, which is refused),
//            bits 2-3 the block size (16, 24, 32, or 8, refused), bits 4-5 the mode (ECB, CBC,
//            CFB, or 7, which counts as ECB), bits 6-7 one less than the number of calls that
//            encipher the message
//   [1]      bits 0-6 the length of the key file's bytes; bit 7 makes the key file readable by
//            the group, which the key setting must refuse
//   [2..]    the key file's bytes, then the message
//
// First decrypt's own path: the key file is read as the key setting (a refused one leaves a
// fixed key) and the message is deciphered as the enciphered file; the output must be as long as
// the message and each block the block's deciphering, a short last one filled with spaces and
// counted.
// Then the cipher in the given shape, keyed from the key file's bytes: a refused shape must leave
// the key that was there before, and a message enciphered in pieces, in place, must decipher in
// one call to itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/run_folder.h"
#include "tools/decrypt/decrypt_stream.h"
#include "tools/decrypt/key_setting.h"
#include "tools/decrypt/rijndael.h"

namespace {

constexpr size_t kBlock = 16;
constexpr int kKeyLengths[4] = {16, 24, 32, 20};
constexpr int kBlockSizes[4] = {16, 24, 32, 8};
constexpr int kModes[4] = {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB, 7};

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string WriteFile(const char* name, const std::string& bytes, mode_t mode) {
  std::string path = fuzzing::RunFolder() + "/" + name;
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  Check(fd >= 0);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    Check(n > 0);
    done += static_cast<size_t>(n);
  }
  Check(fchmod(fd, mode) == 0);
  close(fd);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  Check(f != nullptr);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

// The key setting's verdict on the bytes, worked out on its own.
decrypt::KeyStatus ExpectedStatus(const std::string& file, bool exposed) {
  if (exposed) return decrypt::KeyStatus::kExposed;
  size_t length = file.size();
  if (length > 0 && file[length - 1] == '\n') --length;
  return length == static_cast<size_t>(decrypt::kKeyLength) ? decrypt::KeyStatus::kOk
                                                             : decrypt::KeyStatus::kBadLength;
}

void DecryptAsTheProgram(const std::string& key_file, bool exposed, const std::string& message) {
  decrypt::Key key;
  const decrypt::KeyStatus status =
      decrypt::ReadKeyFile(WriteFile("key", key_file, exposed ? 0640 : 0600), key);
  Check(status == ExpectedStatus(key_file, exposed));
  if (status == decrypt::KeyStatus::kOk) {
    Check(std::memcmp(key.data(), key_file.data(), key.size()) == 0);
  } else {
    Check(std::all_of(key.begin(), key.end(), [](char c) { return c == 0; }));
    std::fill(key.begin(), key.end(), 'k');
  }
  CRijndael cipher;
  cipher.MakeKey(key.data(), CRijndael::sm_chain0, decrypt::kKeyLength, 16);
  decrypt::WipeBytes(key.data(), key.size());

  const std::string input = WriteFile("input", message, 0600);
  const std::string output = fuzzing::RunFolder() + "/output";
  int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(in >= 0 && out >= 0);
  size_t short_tail = 0;
  Check(decrypt::DecryptStream(cipher, in, out, short_tail) == decrypt::StreamResult::kDone);
  close(in);
  close(out);

  const std::string plain = ReadFile(output);
  Check(short_tail == message.size() % kBlock);
  Check(plain.size() == message.size());
  for (size_t at = 0; at < message.size(); at += kBlock) {
    char block[kBlock];
    char expected[kBlock];
    std::memset(block, ' ', sizeof block);
    const size_t n = std::min(kBlock, message.size() - at);
    std::memcpy(block, message.data() + at, n);
    cipher.DecryptBlock(block, expected);
    Check(std::memcmp(plain.data() + at, expected, n) == 0);
  }
}

// Runs `call` and returns the text of the std::runtime_error it throws, "" when it throws none.
template <typename Call>
std::string Refusal(Call call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

void CipherInShape(uint8_t shape, const std::string& material, const std::string& message) {
  const int key_length = kKeyLengths[shape & 3];
  const int block_size = kBlockSizes[(shape >> 2) & 3];
  const int mode = kModes[(shape >> 4) & 3];
  const int pieces = 1 + (shape >> 6);

  std::string key = material.substr(0, static_cast<size_t>(key_length));
  key.resize(CRijndael::MAX_KC * 4, '\0');
  std::string chain = material.size() > key.size() ? material.substr(key.size()) : "";
  chain.resize(CRijndael::MAX_BLOCK, '\0');

  CRijndael cipher;
  char unkeyed[CRijndael::MAX_BLOCK] = {};
  Check(Refusal([&] { cipher.EncryptBlock(unkeyed, unkeyed); }) == CRijndael::sm_szErrorMsg1);
  const char fixed[kBlock] = "fixed key bytes";
  cipher.MakeKey(fixed, CRijndael::sm_chain0, 16, 16);
  char before[kBlock];
  const char probe[kBlock] = "one probe block";
  cipher.EncryptBlock(probe, before);

  const std::string refused =
      Refusal([&] { cipher.MakeKey(key.data(), chain.data(), key_length, block_size); });
  if (key_length == 20 || block_size == 8) {
    Check(refused == (key_length == 20 ? "Incorrect key length" : "Incorrect block length"));
    char after[kBlock];
    cipher.EncryptBlock(probe, after);
    Check(std::memcmp(before, after, kBlock) == 0);
    return;
  }
  Check(refused.empty());
  Check(cipher.GetKeyLength() == key_length && cipher.GetBlockSize() == block_size);

  const size_t whole = message.size() - message.size() % static_cast<size_t>(block_size);
  std::vector<char> text(message.begin(), message.begin() + static_cast<long>(whole));
  if (whole == 0) {
    char block[CRijndael::MAX_BLOCK] = {};
    Check(Refusal([&] { cipher.Encrypt(block, block, 0, mode); }) == CRijndael::sm_szErrorMsg2);
    return;
  }
  // In pieces of whole blocks, in place.
  const size_t blocks = whole / static_cast<size_t>(block_size);
  size_t done = 0;
  for (int i = 1; i <= pieces; ++i) {
    const size_t end = blocks * static_cast<size_t>(i) / static_cast<size_t>(pieces) *
                       static_cast<size_t>(block_size);
    if (end > done) {
      cipher.Encrypt(text.data() + done, text.data() + done, static_cast<unsigned>(end - done),
                     mode);
    }
    done = end;
  }
  CRijndael other;
  other.MakeKey(key.data(), chain.data(), key_length, block_size);
  std::vector<char> plain(whole);
  other.Decrypt(text.data(), plain.data(), static_cast<unsigned>(whole), mode);
  Check(std::memcmp(plain.data(), message.data(), whole) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t shape = data[0];
  const bool exposed = (data[1] & 0x80) != 0;
  const size_t key_size = std::min<size_t>(data[1] & 0x7f, size - 2);
  const std::string key_file(reinterpret_cast<const char*>(data + 2), key_size);
  const std::string message(reinterpret_cast<const char*>(data + 2 + key_size),
                            size - 2 - key_size);
  DecryptAsTheProgram(key_file, exposed, message);
  CipherInShape(shape, key_file, message);
  return 0;
}
