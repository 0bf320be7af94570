/*
 * Tests Crypto's signing, verification, key loading, signature text and subject names against
 * OpenSSL calls and the tape builder. The fixture makes one key pair per suite and keeps its
 * stored form and public PEM in static heap objects. Tests that sign load that pair with SetKey,
 * and tests that verify write the PEM to key.asc and load it. Crypto::Key and the digest context
 * are shared by every test, so each test sets the key it needs before it signs or verifies.
 */
#include "host/download/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/support/scratch_dir.h"
#include "testing/tapebuilder/tape_builder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One key pair for the whole program: generating keys is slow.
class CryptoTest : public ::testing::Test {
 protected:
  // Init comes before SetSeed and GenerateKey. The pair is then kept twice: the stored form for
  // SetKey and the PEM text that GetPublicKey writes. Both buffer lengths go in as the room and
  // come back as the bytes written.
  static void SetUpTestSuite() {
    ASSERT_TRUE(Crypto::Init());
    Crypto::SetSeed("a pass phrase for the tests");
    unsigned char stored[Crypto::KEY_REPRESENTATION_SIZE];
    unsigned length = sizeof stored;
    ASSERT_TRUE(Crypto::GenerateKey(stored, length));
    privateKey_ = new Bytes(stored, stored + length);
    char pem[Crypto::PUBLIC_KEY_PEM_BUFFER_SIZE];
    unsigned pemLength = sizeof pem;
    ASSERT_TRUE(Crypto::GetPublicKey(pem, pemLength));
    publicPem_ = new std::string(pem, pemLength);
  }
  // These objects are allocated once in SetUpTestSuite, so they are freed once here, after the
  // last test of the suite.
  static void TearDownTestSuite() {
    delete privateKey_;
    delete publicPem_;
  }

  // It puts the generated pair back as Crypto::Key. Verifying tests replace that key with the
  // loaded public one, so a signing test must call this first.
  void UsePrivateKey() { ASSERT_TRUE(Crypto::SetKey(privateKey_->data(), privateKey_->size())); }

  // The signature text, as the printer sends it, over the data.
  std::string Sign(const Bytes& data) {
    UsePrivateKey();
    return SignWithTheKeyInUse(data);
  }

  // The same with the key pair already in use: reading the stored key back costs far more than
  // a signature.
  std::string SignWithTheKeyInUse(const Bytes& data) {
    // BeginSignature resets the shared digest, AddSignature feeds it, and GetSignature signs it.
    // The order is needed because the context is shared with every other use.
    Crypto::BeginSignature();
    Crypto::AddSignature(data.data(), data.size());
    unsigned char signature[Crypto::SIGNATURE_LEN];
    unsigned length = sizeof signature;
    EXPECT_TRUE(Crypto::GetSignature(signature, length));
    // The extra char holds the terminator after the fixed-width hex text.
    char text[Crypto::ASCII_SIGNATURE_LEN + 1];
    EXPECT_TRUE(Crypto::SignatureToASCII(signature, length, text));
    return text;
  }

  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }

  // The public key is written to a file because LoadPublicKey reads only from a path.
  bool LoadPublic() {
    WriteFile("key.asc", *publicPem_);
    return Crypto::LoadPublicKey("key.asc");
  }

  // Verifies the signature text over the data fed in pieces of `piece` bytes.
  bool Verify(const Bytes& data, std::string text, size_t piece) {
    // The data goes in pieces to test that the digest does not depend on how it is split. For
    // example, 5000 bytes in pieces of 512 are nine full pieces and one of 392.
    Crypto::BeginSignatureVerification();
    for (size_t at = 0; at < data.size(); at += piece) {
      Crypto::AddSignatureVerification(data.data() + at, std::min(piece, data.size() - at));
    }
    // This pads the text, or cuts it, to the fixed width plus a terminator. SignatureToBinary then
    // reads a buffer of the size it expects, even for a shortened or altered text.
    text.resize(Crypto::ASCII_SIGNATURE_LEN + 1, '\0');
    unsigned char signature[Crypto::SIGNATURE_LEN];
    unsigned length = sizeof signature;
    if (!Crypto::SignatureToBinary(text.data(), signature, length)) return false;
    return Crypto::VerifySignature(signature, length);
  }

  static Bytes Data(size_t size, unsigned seed) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 31 + seed);
    // Byte i is i*31+seed mod 256, and then the first four bytes are overwritten with the seed,
    // low byte first. Each seed below 2^32 therefore gives different data, which the leading-zero
    // search relies on.
    for (size_t i = 0; i < 4 && i < size; ++i)
      data[i] = static_cast<unsigned char>(seed >> (8 * i));
    return data;
  }

  testsupport::ScratchDir dir_;
  static Bytes* privateKey_;
  static std::string* publicPem_;
};

Bytes* CryptoTest::privateKey_ = nullptr;
std::string* CryptoTest::publicPem_ = nullptr;

TEST_F(CryptoTest, PublicKeyIsThePkcs1PemForm) {
  // Checking rfind at position 0 tests only whether the PEM starts with the PKCS#1 header.
  EXPECT_EQ(publicPem_->rfind("-----BEGIN RSA PUBLIC KEY-----\n", 0), 0u);
  EXPECT_LT(publicPem_->size(), Crypto::PUBLIC_KEY_PEM_BUFFER_SIZE);
}

TEST_F(CryptoTest, VerifiesInOnePieceAndInMany) {
  Bytes data = Data(5000, 3);
  std::string signature = Sign(data);
  ASSERT_TRUE(LoadPublic());
  EXPECT_TRUE(Verify(data, signature, data.size()));
  EXPECT_TRUE(Verify(data, signature, 512));
  EXPECT_TRUE(Verify(data, signature, 1));
}

// One flipped data bit and one changed signature digit each fail on their own. The final check on
// the untouched pair shows that the failures come from those changes.
TEST_F(CryptoTest, FlippedByteFails) {
  Bytes data = Data(700, 9);
  std::string signature = Sign(data);
  ASSERT_TRUE(LoadPublic());
  Bytes changed = data;
  changed[345] ^= 0x01;
  EXPECT_FALSE(Verify(changed, signature, 512));
  std::string badSignature = signature;
  // Swapping between '0' and '1' always changes the digit, whatever it was.
  badSignature[100] = badSignature[100] == '0' ? '1' : '0';
  EXPECT_FALSE(Verify(data, badSignature, 512));
  EXPECT_TRUE(Verify(data, signature, 512));
}

TEST_F(CryptoTest, SignatureWithLeadingZeroBytePasses) {
  // About one signature in 256 starts with a zero byte; vary the data until one does.
  Bytes data;
  std::string signature;
  UsePrivateKey();
  // The search stops at 20000 seeds, and the ASSERT below fails the test if no signature started
  // with "00".
  for (unsigned seed = 0; seed < 20000; ++seed) {
    data = Data(64, seed);
    signature = SignWithTheKeyInUse(data);
    if (signature.compare(0, 2, "00") == 0) break;
  }
  ASSERT_EQ(signature.substr(0, 2), "00");
  ASSERT_TRUE(LoadPublic());
  EXPECT_TRUE(Verify(data, signature, 7));
}

TEST_F(CryptoTest, IndependentSignatureVerifies) {
  UsePrivateKey();
  Bytes data = Data(300, 1);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // This signs with OpenSSL's own SHA-1 digest call over the key Crypto holds. It checks that
  // Crypto's verification accepts a signature it did not make.
  ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, Crypto::Key), 1);
  unsigned char signature[256];
  size_t length = sizeof signature;
  ASSERT_EQ(EVP_DigestSign(ctx, signature, &length, data.data(), data.size()), 1);
  EVP_MD_CTX_free(ctx);
  char text[Crypto::ASCII_SIGNATURE_LEN + 1];
  ASSERT_TRUE(Crypto::SignatureToASCII(signature, static_cast<unsigned>(length), text));
  ASSERT_TRUE(LoadPublic());
  EXPECT_TRUE(Verify(data, text, 100));
}

// The printer signs the Z data of a download; the key and signature here come from the tape
// builder, which shares no code with the library.
TEST_F(CryptoTest, PrintersSignatureOverADownloadVerifies) {
  tapebuilder::KeyPair printer = tapebuilder::MakeKeyPair();
  tapebuilder::Z z5(5), z6(6);
  z5.Documents(R"(4{ 16{ 17="FACTURA" 19=1 } })");
  z6.Documents(R"(61{ 16{ 20="06/01/2008" } })");
  Bytes data = tapebuilder::AuditData({{5, z5.bytes()}, {6, z6.bytes()}});
  std::string signature = tapebuilder::SignatureText(printer.privatePem, data);
  ASSERT_EQ(signature.size(), 256u);
  WriteFile("key.asc", printer.publicPem);
  ASSERT_TRUE(Crypto::LoadPublicKey("key.asc"));
  EXPECT_TRUE(Verify(data, signature, 512));
  // Flipping the top bit of the last byte shows that the signature covers the data to its end.
  data.back() ^= 0x80;
  EXPECT_FALSE(Verify(data, signature, 512));
}

TEST_F(CryptoTest, KeyFileOf512BytesIsRefusedAnd511Accepted) {
  // Text before the PEM block is skipped by the reader, so it pads the file to a size.
  ASSERT_LT(publicPem_->size(), 500u);
  // The file is pad, newline and PEM, so its size is (511 - pem - 1) + 1 + pem = 511 bytes. The
  // second file comes to 512 the same way.
  std::string pad511(511 - publicPem_->size() - 1, 'x');
  WriteFile("k511.asc", pad511 + "\n" + *publicPem_);
  std::string pad512(512 - publicPem_->size() - 1, 'x');
  WriteFile("k512.asc", pad512 + "\n" + *publicPem_);
  EXPECT_FALSE(Crypto::LoadPublicKey("k512.asc"));
  EXPECT_TRUE(Crypto::LoadPublicKey("k511.asc"));
  EXPECT_FALSE(Crypto::LoadPublicKey("missing.asc"));
}

TEST_F(CryptoTest, OtherKeyFormsAreRefusedAndKeyKept) {
  UsePrivateKey();
  EVP_PKEY* pair = Crypto::Key;
  BIO* spki = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PUBKEY(spki, pair), 1);
  BIO* priv = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PrivateKey_traditional(priv, pair, nullptr, nullptr, 0, nullptr, nullptr),
            1);
  char* data = nullptr;
  long size = BIO_get_mem_data(spki, &data);
  std::string spkiText(data, static_cast<size_t>(size));
  size = BIO_get_mem_data(priv, &data);
  std::string privText(data, static_cast<size_t>(size));
  BIO_free(spki);
  BIO_free(priv);

  ASSERT_TRUE(LoadPublic());
  // Every refused file must leave this same pointer in Crypto::Key.
  EVP_PKEY* before = Crypto::Key;
  const std::string refused[] = {
      spkiText, privText, "garbage\n",
      "-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n"};
  for (const std::string& text : refused) {
    WriteFile("other.asc", text);
    EXPECT_FALSE(Crypto::LoadPublicKey("other.asc")) << text;
    EXPECT_EQ(Crypto::Key, before);
  }
}

TEST_F(CryptoTest, StoredKeyThatDoesNotDecodeLeavesNoKey) {
  UsePrivateKey();
  // Half of the stored bytes cannot decode, and SetKey then leaves no key at all rather than the
  // pair loaded before.
  Bytes cut(privateKey_->begin(), privateKey_->begin() + privateKey_->size() / 2);
  EXPECT_FALSE(Crypto::SetKey(cut.data(), static_cast<unsigned>(cut.size())));
  EXPECT_EQ(Crypto::Key, nullptr);
  EXPECT_FALSE(Crypto::IsOK());
}

TEST_F(CryptoTest, SecondInitKeepsTheKey) {
  ASSERT_TRUE(LoadPublic());
  EVP_PKEY* before = Crypto::Key;
  EXPECT_TRUE(Crypto::Init());
  EXPECT_EQ(Crypto::Key, before);
}

TEST(SignatureText, DropsLeadingZeroBytes) {
  // This is 256 hex digits, or 128 bytes. The leading zero byte is dropped, which leaves 127
  // bytes: 0xFF followed by 126 bytes of 0x11. The resize adds the terminator.
  std::string text = "00ff" + std::string(252, '1');
  text.resize(257, '\0');
  unsigned char bytes[Crypto::SIGNATURE_LEN];
  unsigned length = sizeof bytes;
  ASSERT_TRUE(Crypto::SignatureToBinary(text.data(), bytes, length));
  EXPECT_EQ(length, 127u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0x11);

  std::string zeros(256, '0');
  zeros.resize(257, '\0');
  length = sizeof bytes;
  ASSERT_TRUE(Crypto::SignatureToBinary(zeros.data(), bytes, length));
  // All zero bytes are dropped, so the length comes back 0.
  EXPECT_EQ(length, 0u);
}

TEST(SignatureText, TooLittleRoomFailsUntouched) {
  std::string text(256, 'a');
  text.resize(257, '\0');
  unsigned char bytes[Crypto::SIGNATURE_LEN];
  std::memset(bytes, 0x5A, sizeof bytes);
  // 256 'a' make 128 bytes of 0xAA with no zero byte to drop. That needs 128 bytes of room, so 127
  // fails, and neither the length nor the buffer changes.
  unsigned length = 127;
  EXPECT_FALSE(Crypto::SignatureToBinary(text.data(), bytes, length));
  EXPECT_EQ(length, 127u);
  EXPECT_EQ(bytes[0], 0x5A);
}

TEST(SignatureText, AsciiRightAlignsAndRoundTrips) {
  // Three bytes become six hex digits at the end of the 256, with 250 '0' before them. Converting
  // back drops those zeros and gives the three bytes again.
  unsigned char bytes[3] = {0xAB, 0x00, 0x01};
  char text[Crypto::ASCII_SIGNATURE_LEN + 1];
  ASSERT_TRUE(Crypto::SignatureToASCII(bytes, 3, text));
  EXPECT_EQ(std::string(text).size(), 256u);
  EXPECT_EQ(std::string(text).substr(250), "ab0001");
  EXPECT_EQ(std::string(text).substr(0, 4), "0000");
  unsigned char back[Crypto::SIGNATURE_LEN];
  unsigned length = sizeof back;
  ASSERT_TRUE(Crypto::SignatureToBinary(text, back, length));
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(back[0], 0xAB);
  EXPECT_EQ(back[2], 0x01);
}

TEST(CryptoNames, ParseNameItemsAndRefusals) {
  // Items start with '/', and "\/" keeps a slash inside a value. Of the five items, three become
  // entries, and the organization is "Shop/Two". A name without a leading slash, an item without
  // '=', or a trailing backslash is refused.
  X509_NAME* name = Crypto::ParseName("/C=AR/O=Shop\\/Two/CN=x/unknownType=1/OU=");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(X509_NAME_entry_count(name), 3);
  char buffer[64];
  X509_NAME_get_text_by_NID(name, NID_organizationName, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Shop/Two");
  X509_NAME_free(name);
  EXPECT_EQ(Crypto::ParseName("C=AR"), nullptr);
  EXPECT_EQ(Crypto::ParseName("/C"), nullptr);
  EXPECT_EQ(Crypto::ParseName("/C=AR\\"), nullptr);
}

TEST_F(CryptoTest, CertificateRequestNamesStayWhole) {
  UsePrivateKey();
  char request[Crypto::CERTIFICATE_REQUEST_BUFFER_SIZE];
  // The organization's "/CN=" stays inside that one value and adds no entry. The serial number
  // comes out with "CUIT " before the text given.
  ASSERT_TRUE(Crypto::GetCertificateRequest(request, "Caja 1", "Tienda/CN=evil", "20-1"));
  EXPECT_EQ(std::string(request).rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
  BIO* bio = BIO_new_mem_buf(request, -1);
  X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(req, nullptr);
  X509_NAME* subject = X509_REQ_get_subject_name(req);
  char buffer[64];
  X509_NAME_get_text_by_NID(subject, NID_organizationName, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Tienda/CN=evil");
  X509_NAME_get_text_by_NID(subject, NID_commonName, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Caja 1");
  X509_NAME_get_text_by_NID(subject, NID_serialNumber, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "CUIT 20-1");
  X509_REQ_free(req);
}

}  // namespace
