// The printer's key file and the signature text of an audit download, from arbitrary bytes: the
// bytes are read as the key file (and as its text once more), then their first 256 characters as
// a signature text that is checked over the bytes themselves.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/run_folder.h"
#include "host/crypto.h"

namespace {

const std::string& KeyFilePath() {
  static const std::string path = fuzzing::RunFolder() + "/key.asc";
  return path;
}

void WriteKeyFile(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(KeyFilePath().c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

void CheckSignatureText(const uint8_t* data, size_t size) {
  char text[Crypto::ASCII_SIGNATURE_LEN + 1] = {};
  std::memcpy(text, data, size < Crypto::ASCII_SIGNATURE_LEN ? size : Crypto::ASCII_SIGNATURE_LEN);
  unsigned char signature[Crypto::SIGNATURE_LEN];
  unsigned length = sizeof signature;
  if (!Crypto::SignatureToBinary(text, signature, length)) std::abort();
  if (length > Crypto::SIGNATURE_LEN) std::abort();
  Crypto::BeginSignatureVerification();
  Crypto::AddSignatureVerification(data, size);
  Crypto::VerifySignature(signature, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = Crypto::Init();
  if (!initialised) std::abort();
  WriteKeyFile(data, size);
  Crypto::LoadPublicKey(KeyFilePath().c_str());
  std::string text(reinterpret_cast<const char*>(data), size);
  Crypto::SetPublicKey(text.c_str());
  CheckSignatureText(data, size);
  return 0;
}
