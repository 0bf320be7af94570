/*
 * Tests CRijndael on known single-block results for every block and key size of 16, 24 and 32
 * bytes, and against OpenSSL's AES for 16-byte blocks in ECB, CBC and CFB. It also checks the text
 * of each runtime_error it throws. MakeKey must come first: it sets the round count and takes the
 * chain that CBC and CFB start from. That chain carries over between Encrypt or Decrypt calls on
 * one object, so encryption and decryption each use an object of their own. The helpers build
 * repeatable inputs and turn results into comparable strings.
 */
#include "tools/decrypt/rijndael.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Each byte gives its high nibble first, then its low one; byte 0x5a becomes "5a", the form used
// by the expected ciphers.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Byte i = i * step mod 256.
std::string Sequence(int size, int step) {
  std::string s(size, '\0');
  // The mask keeps the value within a byte; size 16 with step 0x11 gives 00 11 22 up to ff, since
  // 15 * 0x11 = 0xff.
  for (int i = 0; i < size; ++i) s[i] = static_cast<char>((i * step) & 0xff);
  return s;
}

// A fixed seed always yields the same bytes, so any failure repeats; each byte is the low 8 bits
// of one 32-bit draw.
std::string Random(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Gives back the exception's message, or a marker when nothing was thrown, so a failed EXPECT_EQ
// shows which happened; other exception types are not caught here.
std::string ThrownText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// block and key are sizes in bytes; cipher is the expected output in lowercase hex, as Hex writes
// it.
struct Vector {
  int block;
  int key;
  const char* cipher;
};

// Key byte i = i, plain byte i = 0x11 * i: the appendix examples of the AES standard for
// 16-byte blocks, and the same inputs for the larger Rijndael blocks.
const Vector kVectors[] = {
    {16, 16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {16, 24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {16, 32, "8ea2b7ca516745bfeafc49904b496089"},
    {24, 16, "e64018d211d8349b350f38893d7d23899fece7a9aca7c6ba"},
    {24, 24, "78be2d48f76d71da6966f3a175fb71ad66b70b2076c3cf1d"},
    {24, 32, "65d851df8d04b5cbb510935fdd1eb17b33efb8cb255ee712"},
    {32, 16, "98c6f98ba9631b91c34f431e0887c561b6ac44c985cecd38dbc4cb30b9170d2f"},
    {32, 24, "3c386395e910345a59a7dd165dcbda604bf072f0a03a6b0055a79b734e668868"},
    {32, 32, "288fa9d23d00d9dc0a39b33fa92867c6488b5e0f18a6f74c072078ec815462e6"},
};

// Names a case as "block/key" in gtest's failure messages, such as "24/16".
void PrintTo(const Vector& v, std::ostream* os) { *os << v.block << "/" << v.key; }

class KnownVector : public ::testing::TestWithParam<Vector> {};

TEST_P(KnownVector, EncryptsAndDecryptsOneBlock) {
  const Vector v = GetParam();
  const std::string key = Sequence(v.key, 1);
  const std::string plain = Sequence(v.block, 0x11);
  CRijndael c;
  // sm_chain0 fills the chain argument; ECB-style single blocks do not use it.
  c.MakeKey(key.data(), CRijndael::sm_chain0, v.key, v.block);
  std::string out(v.block, '\0');
  c.EncryptBlock(plain.data(), out.data());
  EXPECT_EQ(Hex(out), v.cipher);
  std::string back(v.block, '\0');
  c.DecryptBlock(out.data(), back.data());
  EXPECT_EQ(back, plain);
}

INSTANTIATE_TEST_SUITE_P(AllSizes, KnownVector, ::testing::ValuesIn(kVectors),
                         [](const auto& p) {
                           return "block" + std::to_string(p.param.block) + "key" +
                                  std::to_string(p.param.key);
                         });

TEST(Rijndael, RoundsFollowTheLargerOfKeyAndBlock) {
  // The table is indexed by key size, then block size. For example, k = 0 (a 16-byte key) and b =
  // 1 (a 24-byte block) give 12, because the larger size is 24 bytes.
  const int expected[3][3] = {{10, 12, 14}, {12, 12, 14}, {14, 14, 14}};
  const std::string key = Sequence(32, 1);
  for (int k = 0; k < 3; ++k) {
    for (int b = 0; b < 3; ++b) {
      CRijndael c;
      c.MakeKey(key.data(), CRijndael::sm_chain0, 16 + 8 * k, 16 + 8 * b);
      EXPECT_EQ(c.GetRounds(), expected[k][b]) << k << " " << b;
    }
  }
}

TEST(Rijndael, TablesHoldTheirKnownValues) {
  EXPECT_EQ(CRijndael::sm_S[0x00], 0x63);
  EXPECT_EQ(CRijndael::sm_S[0x53], 0xed);
  EXPECT_EQ(CRijndael::sm_Si[0x63], 0x00);
  EXPECT_EQ(CRijndael::sm_T1[0x00], 0xc66363a5u);
  EXPECT_EQ(CRijndael::sm_T5[0x00], 0x51f4a750u);
  EXPECT_EQ(CRijndael::sm_rcon[0], 0x01);
  EXPECT_EQ(CRijndael::sm_rcon[8], 0x1b);
  EXPECT_EQ(CRijndael::sm_rcon[29], 0x91);
  // All 32 bytes of sm_chain0 are zero, enough for the largest block.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(CRijndael::sm_chain0[i], 0);
}

// The checks run in this order: a null key comes before the length check, so the length of 20 is
// not reached. A 20-byte key is then refused before the block length is looked at. Only with a
// valid 16-byte key does block length 20 fail.
TEST(Rijndael, MakeKeyChecksInOrder) {
  const std::string key(32, 'k');
  CRijndael c;
  EXPECT_EQ(ThrownText([&] { c.MakeKey(nullptr, CRijndael::sm_chain0, 20, 20); }), "Empty key");
  EXPECT_EQ(ThrownText([&] { c.MakeKey(key.data(), CRijndael::sm_chain0, 20, 20); }),
            "Incorrect key length");
  EXPECT_EQ(ThrownText([&] { c.MakeKey(key.data(), CRijndael::sm_chain0, 16, 20); }),
            "Incorrect block length");
}

// Block length 8 is refused, and the 16/16 key schedule still encrypts to the first known vector.
TEST(Rijndael, FailedMakeKeyKeepsTheEarlierKey) {
  const std::string key = Sequence(16, 1);
  const std::string plain = Sequence(16, 0x11);
  CRijndael c;
  c.MakeKey(key.data(), CRijndael::sm_chain0, 16, 16);
  EXPECT_THROW(c.MakeKey(key.data(), CRijndael::sm_chain0, 16, 8), std::runtime_error);
  std::string out(16, '\0');
  c.EncryptBlock(plain.data(), out.data());
  EXPECT_EQ(Hex(out), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(Rijndael, EveryOperationNeedsAKey) {
  CRijndael c;
  char in[32] = {};
  char out[32];
  const std::vector<std::function<void()>> calls = {
      [&] { c.EncryptBlock(in, out); },    [&] { c.DecryptBlock(in, out); },
      [&] { c.DefEncryptBlock(in, out); }, [&] { c.DefDecryptBlock(in, out); },
      [&] { c.Encrypt(in, out, 16); },     [&] { c.Decrypt(in, out, 16, CRijndael::CBC); },
      [&] { c.Xor(out, in); },
  };
  // All seven entry points, Xor included, refuse a fresh object with the same message.
  for (const auto& call : calls) EXPECT_EQ(ThrownText(call), "Object not Initialized");
}

TEST(Rijndael, ModesTakeWholeBlocksOnly) {
  const std::string key(16, 'k');
  CRijndael c;
  c.MakeKey(key.data(), CRijndael::sm_chain0, 16, 16);
  char buf[48] = {};
  // Zero bytes and 8 bytes, less than one 16-byte block, are refused just like 17, in every mode,
  // for both directions.
  for (unsigned n : {0u, 17u, 8u}) {
    for (int mode : {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB}) {
      EXPECT_EQ(ThrownText([&] { c.Encrypt(buf, buf, n, mode); }),
                "Data not multiple of Block Size");
      EXPECT_EQ(ThrownText([&] { c.Decrypt(buf, buf, n, mode); }),
                "Data not multiple of Block Size");
    }
  }
}

// One 32-byte call equals two 16-byte calls, so the chain left by a call is where the next one
// starts.
TEST(Rijndael, ChainCarriesOverBetweenCalls) {
  const std::string key = Sequence(16, 3);
  const std::string plain = Random(32, 1);
  for (int mode : {CRijndael::CBC, CRijndael::CFB}) {
    CRijndael whole;
    CRijndael pieces;
    whole.MakeKey(key.data(), CRijndael::sm_chain0, 16, 16);
    pieces.MakeKey(key.data(), CRijndael::sm_chain0, 16, 16);
    std::string a(32, '\0');
    std::string b(32, '\0');
    whole.Encrypt(plain.data(), a.data(), 32, mode);
    pieces.Encrypt(plain.data(), b.data(), 16, mode);
    pieces.Encrypt(plain.data() + 16, b.data() + 16, 16, mode);
    EXPECT_EQ(a, b) << mode;
  }
}

TEST(Rijndael, LargeBlocksRoundTripInEveryMode) {
  const std::string key = Random(32, 2);
  const std::string chain = Random(32, 3);
  const std::string plain = Random(96, 4);
  // 7 is none of the named modes; it must still decrypt what it encrypted.
  for (int mode : {0 + CRijndael::ECB, 0 + CRijndael::CBC, 0 + CRijndael::CFB, 7}) {
    CRijndael enc;
    CRijndael dec;
    enc.MakeKey(key.data(), chain.data(), 32, 32);
    dec.MakeKey(key.data(), chain.data(), 32, 32);
    ASSERT_EQ(enc.GetRounds(), 14);
    std::string sealed(plain.size(), '\0');
    enc.Encrypt(plain.data(), sealed.data(), 96, mode);
    EXPECT_NE(sealed, plain);
    // In place, and in two calls: the chain carries the state across.
    dec.Decrypt(sealed.data(), sealed.data(), 64, mode);
    dec.Decrypt(sealed.data() + 64, sealed.data() + 64, 32, mode);
    EXPECT_EQ(sealed, plain) << mode;
  }
}

TEST(Rijndael, UnknownModeIsBlockByBlock) {
  const std::string key = Random(16, 5);
  const std::string plain = Random(32, 6);
  CRijndael c;
  c.MakeKey(key.data(), CRijndael::sm_chain0, 16, 16);
  std::string ecb(32, '\0');
  std::string other(32, '\0');
  c.Encrypt(plain.data(), ecb.data(), 32, CRijndael::ECB);
  // Mode 99 gives the same bytes as ECB.
  c.Encrypt(plain.data(), other.data(), 32, 99);
  EXPECT_EQ(ecb, other);
}

TEST(Rijndael, XorCombinesOneBlock) {
  const std::string key(24, 'k');
  CRijndael c;
  c.MakeKey(key.data(), CRijndael::sm_chain0, 24, 24);
  std::string buf(32, '\x0f');
  const std::string data(32, '\xf0');
  c.Xor(buf.data(), data.data());
  // With 24-byte blocks, Xor changes only the first 24 bytes: 0x0f ^ 0xf0 = 0xff, and the last 8
  // keep 0x0f.
  EXPECT_EQ(buf, std::string(24, '\xff') + std::string(8, '\x0f'));
}

// OpenSSL's AES, without padding, as an independent check of the 16-byte-block modes.
std::string OpenSsl(const EVP_CIPHER* cipher, bool encrypt, const std::string& key,
                    const std::string& iv, const std::string& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Sixteen bytes of spare room for the final call. With padding off, the result is resized to n +
  // tail, which equals the input size when the input is whole blocks.
  std::string out(in.size() + 16, '\0');
  int n = 0;
  int tail = 0;
  EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                    reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + tail);
  return out;
}

struct OpenSslCase {
  int mode;
  int key;
  // A function such as EVP_aes_128_ecb, called inside the loop to get the cipher.
  const EVP_CIPHER* (*cipher)();
};

TEST(Rijndael, MatchesOpenSslAes) {
  const OpenSslCase cases[] = {
      {CRijndael::ECB, 16, EVP_aes_128_ecb}, {CRijndael::ECB, 24, EVP_aes_192_ecb},
      {CRijndael::ECB, 32, EVP_aes_256_ecb}, {CRijndael::CBC, 16, EVP_aes_128_cbc},
      {CRijndael::CBC, 32, EVP_aes_256_cbc}, {CRijndael::CFB, 16, EVP_aes_128_cfb128},
      {CRijndael::CFB, 24, EVP_aes_192_cfb128},
  };
  // The seed is raised before each of key, iv and plain, so every case and size gets fresh data:
  // the first uses 11, 12 and 13.
  unsigned seed = 10;
  for (const auto& k : cases) {
    for (std::size_t size : {16u, 48u, 4096u}) {
      const std::string key = Random(k.key, ++seed);
      const std::string iv = Random(16, ++seed);
      const std::string plain = Random(size, ++seed);
      const std::string expected = OpenSsl(k.cipher(), true, key, iv, plain);
      CRijndael enc;
      // The iv is the chain, and the block is always 16 bytes, the only AES block size. CFB
      // matches OpenSSL's cfb128, which feeds back a whole block.
      enc.MakeKey(key.data(), iv.data(), k.key, 16);
      std::string sealed(size, '\0');
      enc.Encrypt(plain.data(), sealed.data(), static_cast<unsigned>(size), k.mode);
      EXPECT_EQ(Hex(sealed), Hex(expected)) << k.mode << " " << k.key << " " << size;
      CRijndael dec;
      dec.MakeKey(key.data(), iv.data(), k.key, 16);
      std::string back(size, '\0');
      dec.Decrypt(sealed.data(), back.data(), static_cast<unsigned>(size), k.mode);
      EXPECT_EQ(back, plain);
      // Decrypting with OpenSSL as well checks the ciphertext from the other side.
      EXPECT_EQ(OpenSsl(k.cipher(), false, key, iv, sealed), plain);
    }
  }
}

}  // namespace
