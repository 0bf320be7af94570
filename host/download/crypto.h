// Signatures of the audit tape: the printer signs the audit data it hands out with RSA
// (PKCS #1 version 1.5 over a SHA-1 digest) and the host checks that signature against the
// printer's public key before it relies on a downloaded tape.
//
// One process-wide key and one process-wide digest context; one thread at a time. A
// verification is Begin, any number of Add calls, then VerifySignature; a new Begin starts over.
// Every operation reports by its bool result and prints nothing on the verification side.
//
// The signing half (key generation, private key storage, signing, certificate requests) is the
// printer's side of the same design; no tool calls it.
#pragma once

#include <openssl/types.h>

#include <cstddef>

namespace Crypto {

constexpr unsigned KEY_SIZE = 1024;                   // RSA modulus, bits
constexpr unsigned SIGNATURE_LEN = 128;               // bytes
constexpr unsigned ASCII_SIGNATURE_LEN = 256;         // two lowercase hex digits per byte
constexpr unsigned PUBLIC_KEY_PEM_BUFFER_SIZE = 512;  // PEM text and its end zero
constexpr unsigned KEY_REPRESENTATION_SIZE = 2048;    // stored private key
constexpr unsigned SIZEKEYS_PKCS_FORMAT = 1024;
constexpr unsigned CERTIFICATE_REQUEST_BUFFER_SIZE = 768;
constexpr unsigned GOOD_ENTROPY = 50;  // length of the seed text

// The process-wide key: public only, or a full key pair. Replaced by every operation that loads
// or makes a key; the replaced key is released.
extern EVP_PKEY* Key;
// The SHA-1 digest context shared by signing and verification.
extern EVP_MD_CTX* md_ctx;
// The pass phrase of the stored private key, set by SetSeed.
extern char LocalSeed[GOOD_ENTROPY + 1];

// First call: loads OpenSSL's error texts and algorithms and creates an empty key; returns
// whether it was created. Later calls return true at once.
bool Init();

// Reads the printer's public key: PEM text of the PKCS #1 form ("RSA PUBLIC KEY") in a file
// shorter than PUBLIC_KEY_PEM_BUFFER_SIZE bytes. On success it replaces Key; on any failure Key
// keeps its previous value.
bool LoadPublicKey(const char* path);
// The same from a NUL-terminated PEM text.
bool SetPublicKey(const char* pem);

void BeginSignatureVerification();
void AddSignatureVerification(const void* data, size_t length);

// Converts the 256-digit signature text (a 257-byte field) into bytes. `length` is the room of
// `bytes` on entry (at least SIGNATURE_LEN, else false and nothing written) and the number of
// bytes stored on return: the signature without its leading zero bytes.
bool SignatureToBinary(const char* text, unsigned char* bytes, unsigned& length);

// Finishes the digest and checks the signature against Key. A signature shortened by its
// leading zero bytes is restored to the key's full length first: RSA signatures are fixed-width
// numbers and OpenSSL refuses a shorter one, which would refuse one genuine tape in 256.
bool VerifySignature(const unsigned char* signature, unsigned length);

// OpenSSL's reason text of the oldest queued error, or null when none is queued.
const char* GetLastError();

// --- Signing side -------------------------------------------------------------------------

bool IsOK();
// A pseudo-random number 0 to 99 (not for cryptographic use).
int GetRandom();
// Feeds the text to OpenSSL's generator and keeps its first GOOD_ENTROPY characters in LocalSeed.
void SetSeed(const char* text);
// Makes a new KEY_SIZE-bit key (exponent 65537) the Key and writes it as a PKCS #8 DER private
// key, encrypted with triple DES (CBC) under LocalSeed, into `bytes` (room `length` on entry, at
// most KEY_REPRESENTATION_SIZE used; bytes written on return).
bool GenerateKey(unsigned char* bytes, unsigned& length);
// Reads such a key back under LocalSeed; it becomes Key, and a key that does not decode leaves
// no Key.
bool SetKey(const unsigned char* bytes, unsigned length);
// Writes Key's public part as PEM "RSA PUBLIC KEY" text; `length` is the room on entry (the text
// must fit with its end zero in at most PUBLIC_KEY_PEM_BUFFER_SIZE) and the text length on return.
bool GetPublicKey(char* text, unsigned& length);

void BeginSignature();
void AddSignature(const void* data, size_t length);
// Signs the digest with Key; `length` is the room on entry and the signature length on return.
bool GetSignature(unsigned char* bytes, unsigned& length);
// Writes SIGNATURE_LEN bytes as "%02x" pairs into the 257-byte text, the given bytes (at most
// SIGNATURE_LEN) right-aligned behind zero bytes, so that SignatureToBinary gives them back.
bool SignatureToASCII(const unsigned char* bytes, unsigned length, char* text);

// A PKCS #10 request for Key with the subject C=AR, O=organization, CN=name and
// serialNumber="CUIT " + cuit, signed with SHA-1, as PEM text into `output` (room
// CERTIFICATE_REQUEST_BUFFER_SIZE).
bool GetCertificateRequest(char* output, const char* name, const char* organization,
                           const char* cuit);
// Parses "/type=value/type=value..." (a backslash takes the next character literally) into a
// new X.509 name, or null. Unknown types and empty values are skipped.
X509_NAME* ParseName(const char* text);
// Key becomes the RSA public key of the PEM certificate; false when it holds none.
bool SetPublicKeyFromCertificate(const char* pem);
// Whether the PEM certificate's RSA public key is Key's public key.
bool CheckCertificatePublicKey(const char* pem);

}  // namespace Crypto
