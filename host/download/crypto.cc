/*
 * Keeps one process-wide RSA key (Key), one SHA-1 digest context (md_ctx) and the pass phrase of
 * the stored private key (LocalSeed), and works on them through OpenSSL. Every load, generation or
 * decode hands its new key to ReplaceKey, which frees the old one. Signing and verification share
 * the digest: Begin restarts it, Add feeds it, and VerifySignature or GetSignature finishes it, so
 * a Begin on either side discards a digest the other had in progress. Signatures move between
 * bytes and fixed 256-digit hex text, and the printer's side also builds certificate requests with
 * escaped subject names.
 */
#include "host/download/crypto.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace Crypto {

// Null until Init or a load. Init's EVP_PKEY_new key has no type, so HasRsaKey refuses it and
// nothing verifies until a real RSA key replaces it, although IsOK is already true.
EVP_PKEY* Key = nullptr;
// Made on first use by Context and never freed here.
EVP_MD_CTX* md_ctx = nullptr;
// Pass phrase of GenerateKey and SetKey; SetSeed fills it.
char LocalSeed[GOOD_ENTROPY + 1] = "";

namespace {

constexpr char kPublicKeyPemName[] = "RSA PUBLIC KEY";

// Deleters for unique_ptr, so that every early return frees the OpenSSL objects it made.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ReqFree {
  void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};
struct NameFree {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Takes ownership of `key`, which may be null (SetKey), leaving no key at all.
void ReplaceKey(EVP_PKEY* key) {
  EVP_PKEY_free(Key);
  Key = key;
}

EVP_MD_CTX* Context() {
  if (md_ctx == nullptr) md_ctx = EVP_MD_CTX_new();
  return md_ctx;
}

// The check every operation that needs a real key makes first.
bool HasRsaKey() { return Key != nullptr && EVP_PKEY_is_a(Key, "RSA") == 1; }

BioPtr MemoryReader(const void* data, size_t length) {
  return BioPtr(BIO_new_mem_buf(data, static_cast<int>(length)));
}

// Copies what was written into a memory stream out as a text with its end zero; false when it
// does not fit in `room` bytes.
bool CopyText(BIO* bio, char* text, unsigned room, unsigned& length) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // The end zero needs one more byte than the text, so with a room of 512 at most 511 characters
  // fit; an empty stream also fails.
  if (size <= 0 || static_cast<unsigned long>(size) >= room) return false;
  std::memcpy(text, data, static_cast<size_t>(size));
  text[size] = '\0';
  length = static_cast<unsigned>(size);
  return true;
}

// The DER body of a PKCS #1 RSAPublicKey, decoded without the deprecated RSA calls.
EVP_PKEY* DecodeRsaPublicDer(const unsigned char* der, long length) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* ctx = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA",
                                                        EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  if (ctx == nullptr) return nullptr;
  size_t left = static_cast<size_t>(length);
  const unsigned char* p = der;
  // Bytes left after the key are refused too; `key` may already be set by then, so it is freed.
  if (OSSL_DECODER_from_data(ctx, &p, &left) != 1 || left != 0) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  OSSL_DECODER_CTX_free(ctx);
  return key;
}

// The "type-specific" PEM form is the PKCS #1 "RSA PUBLIC KEY" text; with no encoder for the key,
// false is returned rather than an empty success.
bool WriteRsaPublicPem(EVP_PKEY* key, BIO* out) {
  OSSL_ENCODER_CTX* ctx =
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr);
  if (ctx == nullptr) return false;
  bool ok = OSSL_ENCODER_CTX_get_num_encoders(ctx) > 0 && OSSL_ENCODER_to_bio(ctx, out) == 1;
  OSSL_ENCODER_CTX_free(ctx);
  return ok;
}

// An empty string on any failure, which CheckCertificatePublicKey treats as no match.
std::string RsaPublicPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || key == nullptr || !WriteRsaPublicPem(key, bio.get())) return {};
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// Returns a key the caller owns, or null when the certificate does not read or its key is not RSA.
EVP_PKEY* CertificateRsaKey(const char* pem) {
  if (pem == nullptr) return nullptr;
  BioPtr bio = MemoryReader(pem, std::strlen(pem));
  if (!bio) return nullptr;
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return nullptr;
  EVP_PKEY* key = X509_get_pubkey(cert.get());
  if (key != nullptr && EVP_PKEY_is_a(key, "RSA") != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return key;
}

// Backslash-escapes the name separators so that a text cannot add items of its own to a name.
std::string EscapeNameValue(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') out += '\\';
    out += *p;
  }
  return out;
}

}  // namespace

// The flag drops before the work, so a later call returns true without checking the key.
bool Init() {
  static bool FirstTime = true;
  if (!FirstTime) return true;
  FirstTime = false;
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                          OPENSSL_INIT_ADD_ALL_DIGESTS,
                      nullptr);
  ReplaceKey(EVP_PKEY_new());
  return Key != nullptr;
}

bool SetPublicKey(const char* pem) {
  if (pem == nullptr) return false;
  BioPtr bio = MemoryReader(pem, std::strlen(pem));
  if (!bio) return false;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long length = 0;
  EVP_PKEY* key = nullptr;
  // Only the PKCS #1 form is the printer's key; a certificate, a private key or the
  // SubjectPublicKeyInfo form is refused.
  if (PEM_read_bio(bio.get(), &name, &header, &der, &length) == 1 &&
      std::strcmp(name, kPublicKeyPemName) == 0) {
    key = DecodeRsaPublicDer(der, length);
  }
  // Runs on every path, so the PEM parts are freed whether or not the key decoded.
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(der);
  if (key == nullptr) return false;
  ReplaceKey(key);
  return true;
}

bool LoadPublicKey(const char* path) {
  // One static buffer: not reentrant.
  static char bufkeypem[PUBLIC_KEY_PEM_BUFFER_SIZE];
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  // The text and its end zero must fit: a 511-byte file is read, a 512-byte one is refused.
  bool ok = size >= 0 && size < static_cast<long>(PUBLIC_KEY_PEM_BUFFER_SIZE) &&
            std::fseek(file, 0, SEEK_SET) == 0 &&
            std::fread(bufkeypem, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
  std::fclose(file);
  if (!ok) return false;
  bufkeypem[size] = '\0';
  return SetPublicKey(bufkeypem);
}

// Restarts the shared context with SHA-1, discarding any digest in progress.
void BeginSignatureVerification() { EVP_DigestInit_ex(Context(), EVP_sha1(), nullptr); }

void AddSignatureVerification(const void* data, size_t length) {
  EVP_DigestUpdate(Context(), data, length);
}

// Reads exactly 256 hex digits in pairs; leading zero bytes are dropped, so text beginning
// "0000ab" stores from 0xab with a length of 126.
bool SignatureToBinary(const char* text, unsigned char* bytes, unsigned& length) {
  if (length < SIGNATURE_LEN) return false;
  unsigned stored = 0;
  for (unsigned i = 0; i < SIGNATURE_LEN; ++i) {
    char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
    unsigned char byte = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
    if (stored == 0 && byte == 0) continue;
    bytes[stored++] = byte;
  }
  length = stored;
  return true;
}

bool VerifySignature(const unsigned char* signature, unsigned length) {
  if (!HasRsaKey()) return false;
  int size = EVP_PKEY_get_size(Key);
  // A signature longer than the modulus cannot be the key's.
  if (size <= 0 || length > static_cast<unsigned>(size)) return false;
  std::unique_ptr<unsigned char[]> full(new unsigned char[size]());
  // With a 128-byte key and a 127-byte signature, pad is 1: one zero byte goes in front.
  unsigned pad = static_cast<unsigned>(size) - length;
  if (length > 0) std::memcpy(full.get() + pad, signature, length);
  // Finishes the shared digest, so another check needs a new Begin and the data again.
  return EVP_VerifyFinal(Context(), full.get(), static_cast<unsigned>(size), Key) == 1;
}

const char* GetLastError() {
  // Takes the oldest error off OpenSSL's queue, so a second call returns the next one.
  unsigned long code = ERR_get_error();
  return code == 0 ? nullptr : ERR_reason_error_string(code);
}

bool IsOK() { return Key != nullptr; }

int GetRandom() {
  static bool First = true;
  if (First) {
    First = false;
    // Seeded once from the clock, so two processes started in the same second get the same
    // numbers.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
  }
  return std::rand() % 100;
}

void SetSeed(const char* text) {
  if (text == nullptr) text = "";
  // OpenSSL receives the whole text, while LocalSeed keeps only its first GOOD_ENTROPY characters.
  RAND_seed(text, static_cast<int>(std::strlen(text)));
  std::snprintf(LocalSeed, sizeof LocalSeed, "%s", text);
}

bool GenerateKey(unsigned char* bytes, unsigned& length) {
  EVP_PKEY* key = EVP_RSA_gen(KEY_SIZE);
  if (key == nullptr) {
    ERR_print_errors_fp(stderr);
    return false;
  }
  // The new key is already Key here, so a failure below leaves it in use with no stored copy.
  ReplaceKey(key);
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || i2d_PKCS8PrivateKey_bio(bio.get(), Key, EVP_des_ede3_cbc(), nullptr, 0, nullptr,
                                      LocalSeed) != 1) {
    ERR_print_errors_fp(stderr);
    return false;
  }
  // At most KEY_REPRESENTATION_SIZE bytes are read, even when the caller has more room.
  unsigned room = length < KEY_REPRESENTATION_SIZE ? length : KEY_REPRESENTATION_SIZE;
  int got = BIO_read(bio.get(), bytes, static_cast<int>(room));
  // A key that does not fit whole is no key: a partial copy would not read back.
  if (got <= 0 || BIO_pending(bio.get()) != 0) {
    ERR_print_errors_fp(stderr);
    return false;
  }
  length = static_cast<unsigned>(got);
  return true;
}

bool SetKey(const unsigned char* bytes, unsigned length) {
  // Longer than any GenerateKey writes, so refused before decoding.
  if (bytes == nullptr || length > KEY_REPRESENTATION_SIZE) return false;
  BioPtr bio = MemoryReader(bytes, length);
  if (!bio) return false;
  EVP_PKEY* key = d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, nullptr, LocalSeed);
  if (key != nullptr && EVP_PKEY_is_a(key, "RSA") != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  // A stored key that does not decode leaves no key, so nothing is signed with the old one.
  ReplaceKey(key);
  return key != nullptr;
}

bool GetPublicKey(char* text, unsigned& length) {
  if (!HasRsaKey()) return false;
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !WriteRsaPublicPem(Key, bio.get())) return false;
  // The room is capped at PUBLIC_KEY_PEM_BUFFER_SIZE, which CopyText applies with the end zero.
  unsigned room = length < PUBLIC_KEY_PEM_BUFFER_SIZE ? length : PUBLIC_KEY_PEM_BUFFER_SIZE;
  return CopyText(bio.get(), text, room, length);
}

// The same context as verification, so signing and verifying cannot overlap.
void BeginSignature() { BeginSignatureVerification(); }

void AddSignature(const void* data, size_t length) { AddSignatureVerification(data, length); }

bool GetSignature(unsigned char* bytes, unsigned& length) {
  if (!HasRsaKey()) return false;
  int size = EVP_PKEY_get_size(Key);
  // The room must hold a full-width signature: 128 bytes for a 1024-bit key.
  if (size <= 0 || length < static_cast<unsigned>(size)) return false;
  unsigned written = 0;
  if (EVP_SignFinal(Context(), bytes, &written, Key) != 1) return false;
  length = written;
  return true;
}

bool SignatureToASCII(const unsigned char* bytes, unsigned length, char* text) {
  if (length > SIGNATURE_LEN) return false;
  unsigned pad = SIGNATURE_LEN - length;
  for (unsigned i = 0; i < SIGNATURE_LEN; ++i) {
    // With 126 bytes, pad is 2 and the text begins "0000".
    unsigned char byte = i < pad ? 0 : bytes[i - pad];
    std::snprintf(text + 2 * i, 3, "%02x", byte);
  }
  // Each snprintf already ends the text with a zero; this one sets the end at position 256
  // explicitly.
  text[ASCII_SIGNATURE_LEN] = '\0';
  return true;
}

X509_NAME* ParseName(const char* text) {
  // A name must begin with '/'; anything else is refused whole.
  if (text == nullptr || *text != '/') return nullptr;
  std::unique_ptr<X509_NAME, NameFree> name(X509_NAME_new());
  if (!name) return nullptr;
  const char* p = text + 1;
  while (*p != '\0') {
    std::string type;
    while (*p != '\0' && *p != '=' && *p != '/') type += *p++;
    // A type with no '=' after it fails the whole name.
    if (*p != '=') return nullptr;
    ++p;
    std::string value;
    while (*p != '\0' && *p != '/') {
      // A backslash at the end escapes nothing and fails the name.
      if (*p == '\\' && *++p == '\0') return nullptr;
      value += *p++;
    }
    if (*p == '/') ++p;
    int nid = OBJ_txt2nid(type.c_str());
    // Unknown types and empty values are dropped without failing.
    if (nid == NID_undef || value.empty()) continue;
    if (X509_NAME_add_entry_by_NID(name.get(), nid, MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                   0) != 1) {
      return nullptr;
    }
  }
  return name.release();
}

bool GetCertificateRequest(char* output, const char* name, const char* organization,
                           const char* cuit) {
  static constexpr unsigned MAX_SUBJECT = 1024;
  if (!HasRsaKey() || output == nullptr) return false;
  std::string subject = "/C=AR/O=" + EscapeNameValue(organization) +
                        "/CN=" + EscapeNameValue(name) + "/serialNumber=CUIT " +
                        EscapeNameValue(cuit);
  // Refused before parsing when the escaped subject reaches 1024 characters.
  if (subject.size() >= MAX_SUBJECT) return false;
  std::unique_ptr<X509_REQ, ReqFree> req(X509_REQ_new());
  std::unique_ptr<X509_NAME, NameFree> parsed(ParseName(subject.c_str()));
  // Version 0 is the only PKCS #10 version; the request carries Key's public key and is signed
  // with it.
  if (!req || !parsed || X509_REQ_set_version(req.get(), 0) != 1 ||
      X509_REQ_set_subject_name(req.get(), parsed.get()) != 1 ||
      X509_REQ_set_pubkey(req.get(), Key) != 1 || X509_REQ_sign(req.get(), Key, EVP_sha1()) <= 0) {
    return false;
  }
  BioPtr bio(BIO_new(BIO_s_mem()));
  unsigned length = 0;
  return bio && PEM_write_bio_X509_REQ(bio.get(), req.get()) == 1 &&
         CopyText(bio.get(), output, CERTIFICATE_REQUEST_BUFFER_SIZE, length);
}

bool SetPublicKeyFromCertificate(const char* pem) {
  EVP_PKEY* key = CertificateRsaKey(pem);
  if (key == nullptr) return false;
  ReplaceKey(key);
  return true;
}

bool CheckCertificatePublicKey(const char* pem) {
  PkeyPtr key(CertificateRsaKey(pem));
  if (!key || !HasRsaKey()) return false;
  std::string mine = RsaPublicPem(Key);
  // Keys are compared by their PKCS #1 PEM texts; when Key's text cannot be written, nothing
  // matches.
  return !mine.empty() && mine == RsaPublicPem(key.get());
}

}  // namespace Crypto
