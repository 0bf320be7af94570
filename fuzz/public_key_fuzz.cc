// The printer's key file and the signature text of an audit download, from bytes laid out so
// that mutations stay near what a printer sends:
//
//   [0]      form: bits 0-1 how the key file is made of the key part (0 the key part as it
//            stands, 1 PEM "RSA PUBLIC KEY" around the key part as DER, 2 PEM "PUBLIC KEY"
//            around it, 3 the fuzz key's own DER with the key part patched in: its first byte is
//            the offset, the rest is written from there on, past the end too); bit 2 signs the
//            message with the fuzz key, bit 3 then changes one digit of that signature's text
//   [1..2]   length of the key part, low byte first
//   [3..]    the key part, then the message: the signed data, whose first 256 characters are
//            the signature text when bit 2 is clear
//
// Checked on every input: the key file read from a file and from its text agree; a key that is
// refused leaves the key in place that was there before; a signature text of the fuzz key goes
// to bytes and back unchanged; the fuzz key's signature holds under its key, and a changed one
// or another key's does not.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/run_folder.h"
#include "host/download/crypto.h"

namespace {

// A key pair of the fuzz target alone, so that the target can sign as a printer does.
constexpr char kFuzzPrivatePem[] =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIICXAIBAAKBgQDnegq8ZI1DB1h+fehfZ/dEIHnsquSr+arCjtMBw4WiLzgrmPry\n"
    "auqYJA4EhWj0uF5cO4pFZxHI6s5fipdiMWwBWW9dHuDT0PbHRlAnbSKowrZ/OVkU\n"
    "PXByEh69k8bosuwQk48T8y7hKFvi7tQURmdXx9qMnN1guZYndr4GrISTPQIDAQAB\n"
    "AoGAA/LjB/+3ITOY4N+I/UeqwjDDo7Punrhtn1AMbXVGbFPd43CCp2wHgHzs+ErG\n"
    "VZZnla82VqTBeun2h0638mbhbsQncle7qN+KLhNAq/GH/TNVWpNoQXSQuCq1GFpA\n"
    "jf7oRR3eKOnJ9tb11n545FYpN37/e5Gk+adymZymOq+lvIECQQD2bv3J4vBMUWiA\n"
    "5GgZopzg9/uaCE6kH+2VMpBb+zV48449ly9DPBocRwGlydPoCQnpxduJT7kHyaey\n"
    "jcdpc3MtAkEA8HZpmE+5ka+Ik1UIja03ixANS1F9gtWdzpvKcqo2U45Bu1fi3gBf\n"
    "Vh20ysiT7y+rs0Qwlt0K+aP0t9wicE7qUQJACsbbzmJgQ9Yjjc9vRf+4gJYXqKrI\n"
    "VaEX0Lh/W6Zmtj1gcQ0Vggk00xu/1LI41CLhDhoa+axE2TRWYxaUK+ZimQJBAKei\n"
    "ZUsBiWS+8n+DsErUjvwrXJk9XjpvoWv/v8rgTq9BZSGty0LpD42BeCBGZJtCqHh4\n"
    "+UazIouWeWwT0w5odYECQGxZCh10EXQuNqvVP0cDKvoqrlnCT5y1w7WTyygTdq++\n"
    "uM/ZhYM+6bsS1WIxSR6koS8LWRZ2NPR/Kl3IW0KE7Y4=\n"
    "-----END RSA PRIVATE KEY-----\n";
constexpr char kFuzzPublicPem[] =
    "-----BEGIN RSA PUBLIC KEY-----\n"
    "MIGJAoGBAOd6CrxkjUMHWH596F9n90Qgeeyq5Kv5qsKO0wHDhaIvOCuY+vJq6pgk\n"
    "DgSFaPS4Xlw7ikVnEcjqzl+Kl2IxbAFZb10e4NPQ9sdGUCdtIqjCtn85WRQ9cHIS\n"
    "Hr2Txuiy7BCTjxPzLuEoW+Lu1BRGZ1fH2oyc3WC5lid2vgashJM9AgMBAAE=\n"
    "-----END RSA PUBLIC KEY-----\n";

constexpr uint8_t kFormMask = 0x03;
constexpr uint8_t kSigned = 0x04;
constexpr uint8_t kChanged = 0x08;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct FuzzKey {
  EVP_PKEY* private_key = nullptr;
  std::string public_der;
};

const FuzzKey& TheFuzzKey() {
  static const FuzzKey key = [] {
    FuzzKey k;
    BIO* bio = BIO_new_mem_buf(kFuzzPrivatePem, -1);
    k.private_key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(kFuzzPublicPem, -1);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long length = 0;
    Check(PEM_read_bio(bio, &name, &header, &der, &length) == 1);
    k.public_der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);
    BIO_free(bio);
    Check(k.private_key != nullptr);
    return k;
  }();
  return key;
}

std::string Armour(const std::string& label, const std::string& der) {
  std::string text = "-----BEGIN " + label + "-----\n";
  for (size_t at = 0; at < der.size(); at += 48) {
    const size_t n = std::min<size_t>(48, der.size() - at);
    unsigned char line[65];
    EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(der.data() + at),
                    static_cast<int>(n));
    text += reinterpret_cast<char*>(line);
    text += '\n';
  }
  return text + "-----END " + label + "-----\n";
}

std::string KeyFile(uint8_t form, const std::string& part) {
  switch (form & kFormMask) {
    case 0:
      return part;
    case 1:
      return Armour("RSA PUBLIC KEY", part);
    case 2:
      return Armour("PUBLIC KEY", part);
    default: {
      std::string der = TheFuzzKey().public_der;
      if (!part.empty()) {
        const size_t at = std::min<size_t>(static_cast<uint8_t>(part[0]), der.size());
        const std::string patch = part.substr(1);
        if (der.size() < at + patch.size()) der.resize(at + patch.size());
        der.replace(at, patch.size(), patch);
      }
      return Armour("RSA PUBLIC KEY", der);
    }
  }
}

const std::string& KeyFilePath() {
  static const std::string path = fuzzing::RunFolder() + "/key.asc";
  return path;
}

void WriteKeyFile(const std::string& bytes) {
  std::FILE* f = std::fopen(KeyFilePath().c_str(), "wb");
  Check(f != nullptr);
  Check(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  Check(std::fclose(f) == 0);
}

// The process's key as PEM text, "" when it has none to show.
std::string CurrentKey() {
  char text[Crypto::PUBLIC_KEY_PEM_BUFFER_SIZE];
  unsigned length = sizeof text;
  return Crypto::GetPublicKey(text, length) ? std::string(text, length) : std::string();
}

// Loads the key file both ways from the fuzz key; returns whether the file was taken.
bool LoadBothWays(const std::string& file) {
  Check(Crypto::SetPublicKey(kFuzzPublicPem));
  const bool from_text = Crypto::SetPublicKey(file.c_str());
  if (!from_text) Check(CurrentKey() == kFuzzPublicPem);
  const std::string text_key = CurrentKey();

  Check(Crypto::SetPublicKey(kFuzzPublicPem));
  WriteKeyFile(file);
  const bool from_file = Crypto::LoadPublicKey(KeyFilePath().c_str());
  if (!from_file) Check(CurrentKey() == kFuzzPublicPem);
  // The file is read whole up to its first zero, when it is short enough.
  if (file.size() < Crypto::PUBLIC_KEY_PEM_BUFFER_SIZE) {
    Check(from_file == from_text);
    Check(CurrentKey() == text_key);
  }
  return from_file;
}

std::string SignatureText(const std::string& message) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char signature[Crypto::SIGNATURE_LEN];
  size_t length = sizeof signature;
  Check(ctx != nullptr &&
        EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, TheFuzzKey().private_key) == 1 &&
        EVP_DigestSign(ctx, signature, &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1);
  EVP_MD_CTX_free(ctx);
  char text[Crypto::ASCII_SIGNATURE_LEN + 1];
  Check(Crypto::SignatureToASCII(signature, static_cast<unsigned>(length), text));
  return text;
}

bool Verify(const std::string& text, const std::string& message, bool own_text) {
  unsigned char signature[Crypto::SIGNATURE_LEN];
  unsigned length = sizeof signature;
  Check(Crypto::SignatureToBinary(text.c_str(), signature, length));
  Check(length <= Crypto::SIGNATURE_LEN);
  if (own_text) {
    char back[Crypto::ASCII_SIGNATURE_LEN + 1];
    Check(Crypto::SignatureToASCII(signature, length, back));
    Check(text == back);
  }
  Crypto::BeginSignatureVerification();
  Crypto::AddSignatureVerification(message.data(), message.size());
  return Crypto::VerifySignature(signature, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = Crypto::Init();
  Check(initialised);
  constexpr size_t kHead = 3;
  if (size < kHead) return 0;
  const uint8_t form = data[0];
  const size_t part_size = std::min<size_t>(data[1] | data[2] << 8, size - kHead);
  const std::string part(reinterpret_cast<const char*>(data + kHead), part_size);
  const std::string message(reinterpret_cast<const char*>(data + kHead + part_size),
                            size - kHead - part_size);

  LoadBothWays(KeyFile(form, part));
  const bool fuzz_key = CurrentKey() == kFuzzPublicPem;

  if ((form & kSigned) == 0) {
    std::string text = message.substr(0, Crypto::ASCII_SIGNATURE_LEN);
    text.resize(Crypto::ASCII_SIGNATURE_LEN, '0');
    Verify(text, message, false);
    return 0;
  }
  std::string text = SignatureText(message);
  const bool changed = (form & kChanged) != 0;
  if (changed) {
    char& digit = text[message.size() % Crypto::ASCII_SIGNATURE_LEN];
    digit = digit == '0' ? '1' : '0';
  }
  const bool verified = Verify(text, message, true);
  Check(verified == (fuzz_key && !changed));
  return 0;
}
