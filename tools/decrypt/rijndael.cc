/*
 * Implements Rijndael for keys and blocks of 16, 24 or 32 bytes, with S-boxes and round tables
 * built at compile time from GF(2^8) arithmetic. MakeKey checks the lengths and stores the chain.
 * It then expands the key into encryption round keys m_Ke and, in reverse round order, decryption
 * round keys m_Kd, and folds InvMixColumns into the inner decryption keys. EncryptBlock and
 * DecryptBlock take a fast path for 16-byte blocks and a general path otherwise. Encrypt and
 * Decrypt add CBC and CFB chaining through m_chain, which carries over between calls. Block calls
 * throw until MakeKey succeeds, and key material is wiped on re-key and destruction.
 */
#include "tools/decrypt/rijndael.h"

#include <string.h>

#include <stdexcept>

namespace {

using Bytes = std::array<uint8_t, 256>;
using Words = std::array<uint32_t, 256>;

// Arithmetic in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, the field of the cipher.
constexpr uint8_t XTime(uint8_t x) {
  // Multiplies by x: shift left and, when the top bit falls out, reduce by the low part of the
  // modulus. Example: 0x80 shifts to 0x100, truncates to 0x00, and xors to 0x1b.
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1b : 0));
}

constexpr uint8_t Mul(uint8_t x, uint8_t y) {
  uint8_t product = 0;
  // Shift-and-add: each set bit of y adds x times that power of x, so Mul(x, 3) is XTime(x) ^ x.
  for (; y != 0; y >>= 1, x = XTime(x)) {
    if ((y & 1) != 0) product ^= x;
  }
  return product;
}

constexpr uint8_t Inverse(uint8_t x) {
  // x^254 is the multiplicative inverse (and maps 0 to 0, as the S-box wants).
  uint8_t result = 1;
  // Square-and-multiply over the bits of 254 takes eight squarings.
  for (int e = 254; e != 0; e >>= 1, x = Mul(x, x)) {
    if ((e & 1) != 0) result = Mul(result, x);
  }
  return result;
}

constexpr uint8_t Rotl8(uint8_t x, int n) {
  return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr Bytes MakeSBox() {
  Bytes box{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t inv = Inverse(static_cast<uint8_t>(x));
    // The affine step of the standard's S-box is applied to the inverse: it xors its bit rotations
    // by 1 to 4 and the constant.
    box[x] = inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63;
  }
  return box;
}

constexpr Bytes MakeInverseSBox(const Bytes& box) {
  Bytes inverse{};
  // kS is a permutation, so each slot of the inverse is written exactly once.
  for (int x = 0; x < 256; ++x) inverse[box[x]] = static_cast<uint8_t>(x);
  return inverse;
}

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  // b0 becomes the most significant byte, so Byte(w, 0) gives b0 back.
  return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
}

constexpr uint32_t Rotr8(uint32_t w, int bytes) {
  // Rotation by 0 is handled apart, because w << 32 on a 32-bit value is undefined.
  return bytes == 0 ? w : (w >> (8 * bytes)) | (w << (32 - 8 * bytes));
}

// The column that one byte in row 0 contributes through the matrix column (m0, m1, m2, m3);
// the tables of the other rows are the same column rotated by one byte each.
constexpr Words MakeColumnTable(const Bytes* box, uint8_t m0, uint8_t m1, uint8_t m2, uint8_t m3,
                                int row) {
  Words table{};
  for (int x = 0; x < 256; ++x) {
    // With no box, the table is the bare matrix column; the U tables use this for round keys.
    const uint8_t s = box != nullptr ? (*box)[x] : static_cast<uint8_t>(x);
    table[x] = Rotr8(Word(Mul(s, m0), Mul(s, m1), Mul(s, m2), Mul(s, m3)), row);
  }
  return table;
}

// Successive powers of x: 1, 2, 4, ... 0x80, then 0x1b, 0x36. The most any size uses is 29
// entries, for a 16-byte key with 32-byte blocks: 120 words, 4 placed first, then 29 batches of 4.
constexpr std::array<uint8_t, 30> MakeRcon() {
  std::array<uint8_t, 30> rcon{};
  uint8_t r = 1;
  for (auto& c : rcon) {
    c = r;
    r = XTime(r);
  }
  return rcon;
}

constexpr Bytes kS = MakeSBox();
constexpr Bytes kSi = MakeInverseSBox(kS);

uint32_t LoadWord(const char* p) {
  // Bytes are read as unsigned so that a negative char does not sign-extend into the word.
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return Word(b[0], b[1], b[2], b[3]);
}

void StoreWord(uint32_t w, char* p) {
  p[0] = static_cast<char>(w >> 24);
  p[1] = static_cast<char>(w >> 16);
  p[2] = static_cast<char>(w >> 8);
  p[3] = static_cast<char>(w);
}

// Row 0 is the most significant byte, matching LoadWord's first byte.
constexpr uint8_t Byte(uint32_t w, int row) { return static_cast<uint8_t>(w >> (24 - 8 * row)); }

uint32_t SubWord(const Bytes& box, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  // Row r is taken from a_r, so callers pass shifted columns and get ShiftRows and the
  // substitution in one step.
  return Word(box[Byte(a0, 0)], box[Byte(a1, 1)], box[Byte(a2, 2)], box[Byte(a3, 3)]);
}

// Sized MAX_BLOCK, so MakeKey's copy of blockSize bytes from sm_chain0 stays inside it for every
// valid size.
const char kZeroChain[CRijndael::MAX_BLOCK] = {};

int Rounds(int keylength, int blockSize) {
  // The larger of key and block decides the count: key 16 with block 24 gives 12, and key 24 with
  // block 32 gives 14.
  if (keylength == 32 || blockSize == 32) return 14;
  if (keylength == 24 || blockSize == 24) return 12;
  return 10;
}

bool ValidLength(int n) { return n == 16 || n == 24 || n == 32; }

}  // namespace

// constinit makes all of these tables static data, filled in before any code runs.
constinit const Bytes CRijndael::sm_S = kS;
constinit const Bytes CRijndael::sm_Si = kSi;
constinit const Words CRijndael::sm_T1 = MakeColumnTable(&kS, 2, 1, 1, 3, 0);
constinit const Words CRijndael::sm_T2 = MakeColumnTable(&kS, 2, 1, 1, 3, 1);
constinit const Words CRijndael::sm_T3 = MakeColumnTable(&kS, 2, 1, 1, 3, 2);
constinit const Words CRijndael::sm_T4 = MakeColumnTable(&kS, 2, 1, 1, 3, 3);
constinit const Words CRijndael::sm_T5 = MakeColumnTable(&kSi, 0xe, 0x9, 0xd, 0xb, 0);
constinit const Words CRijndael::sm_T6 = MakeColumnTable(&kSi, 0xe, 0x9, 0xd, 0xb, 1);
constinit const Words CRijndael::sm_T7 = MakeColumnTable(&kSi, 0xe, 0x9, 0xd, 0xb, 2);
constinit const Words CRijndael::sm_T8 = MakeColumnTable(&kSi, 0xe, 0x9, 0xd, 0xb, 3);
constinit const Words CRijndael::sm_U1 = MakeColumnTable(nullptr, 0xe, 0x9, 0xd, 0xb, 0);
constinit const Words CRijndael::sm_U2 = MakeColumnTable(nullptr, 0xe, 0x9, 0xd, 0xb, 1);
constinit const Words CRijndael::sm_U3 = MakeColumnTable(nullptr, 0xe, 0x9, 0xd, 0xb, 2);
constinit const Words CRijndael::sm_U4 = MakeColumnTable(nullptr, 0xe, 0x9, 0xd, 0xb, 3);
constinit const std::array<uint8_t, 30> CRijndael::sm_rcon = MakeRcon();
// Row offsets by block size: EncryptBlock takes row 2 for 32-byte blocks and row 1 for 24-byte
// ones.
const int CRijndael::sm_shifts[3][3] = {{1, 2, 3}, {1, 2, 3}, {1, 3, 4}};
const char* const CRijndael::sm_chain0 = kZeroChain;
const char* const CRijndael::sm_szErrorMsg1 = "Object not Initialized";
const char* const CRijndael::sm_szErrorMsg2 = "Data not multiple of Block Size";

// With m_bKeyInit false, every block operation throws sm_szErrorMsg1 until MakeKey has run.
CRijndael::CRijndael() : m_bKeyInit(false), m_keylength(0), m_blockSize(0), m_iROUNDS(0) {
  Wipe();
}

// The round keys and the chain are key material: leave nothing of them in freed memory.
CRijndael::~CRijndael() { Wipe(); }

void CRijndael::Wipe() {
  explicit_bzero(m_Ke, sizeof m_Ke);
  explicit_bzero(m_Kd, sizeof m_Kd);
  explicit_bzero(m_chain0, sizeof m_chain0);
  explicit_bzero(m_chain, sizeof m_chain);
  explicit_bzero(tk, sizeof tk);
  explicit_bzero(a, sizeof a);
}

// The lengths are checked before Wipe, so a refused call leaves an earlier key in place. chain
// must point to at least blockSize bytes. m_bKeyInit is set only after the expansion.
void CRijndael::MakeKey(const char* key, const char* chain, int keylength, int blockSize) {
  if (key == nullptr) throw std::runtime_error("Empty key");
  if (!ValidLength(keylength)) throw std::runtime_error("Incorrect key length");
  if (!ValidLength(blockSize)) throw std::runtime_error("Incorrect block length");
  Wipe();
  m_keylength = keylength;
  m_blockSize = blockSize;
  memcpy(m_chain0, chain, blockSize);
  memcpy(m_chain, chain, blockSize);
  m_iROUNDS = Rounds(keylength, blockSize);
  ExpandKey(key);
  InvMixRoundKeys();
  m_bKeyInit = true;
}

void CRijndael::ExpandKey(const char* key) {
  const int BC = m_blockSize / 4;
  const int KC = m_keylength / 4;
  // Example with 16-byte key and block: BC 4, KC 4, 10 rounds, 44 words. Word 0 lands in
  // m_Ke[0][0] and m_Kd[10][0]; word 43 lands in m_Ke[10][3] and m_Kd[0][3].
  const int roundKeyCount = (m_iROUNDS + 1) * BC;
  for (int i = 0; i < KC; ++i) tk[i] = LoadWord(key + 4 * i);
  int t = 0;
  auto place = [&] {
    // The count test stops a batch midway. For a 24-byte key with 16-byte blocks, 52 words are
    // needed, so the last batch places 4 of its 6.
    for (int j = 0; j < KC && t < roundKeyCount; ++j, ++t) {
      m_Ke[t / BC][t % BC] = tk[j];
      m_Kd[m_iROUNDS - t / BC][t % BC] = tk[j];
    }
  };
  place();
  int rcon = 0;
  while (t < roundKeyCount) {
    const uint32_t last = tk[KC - 1];
    // Rotates the last word one byte left, substitutes it, and adds the round constant in the top
    // byte: (b0,b1,b2,b3) becomes S(b1),S(b2),S(b3),S(b0).
    tk[0] ^= SubWord(kS, last << 8, last << 8, last << 8, last >> 24) ^
             (uint32_t{sm_rcon[rcon++]} << 24);
    if (KC != 8) {
      for (int i = 1; i < KC; ++i) tk[i] ^= tk[i - 1];
    } else {
      for (int i = 1; i < 4; ++i) tk[i] ^= tk[i - 1];
      // 32-byte keys substitute word 3 once more, without rotation, before word 4.
      tk[4] ^= SubWord(kS, tk[3], tk[3], tk[3], tk[3]);
      for (int i = 5; i < 8; ++i) tk[i] ^= tk[i - 1];
    }
    place();
  }
}

// Decryption runs as the equivalent inverse cipher: its inner round keys go through
// InvMixColumns once here instead of in every block.
void CRijndael::InvMixRoundKeys() {
  const int BC = m_blockSize / 4;
  // The first and last decryption keys are left as they are: the equivalent inverse cipher mixes
  // only the inner round keys.
  for (int r = 1; r < m_iROUNDS; ++r) {
    for (int j = 0; j < BC; ++j) {
      const uint32_t w = m_Kd[r][j];
      m_Kd[r][j] = sm_U1[Byte(w, 0)] ^ sm_U2[Byte(w, 1)] ^ sm_U3[Byte(w, 2)] ^ sm_U4[Byte(w, 3)];
    }
  }
}

void CRijndael::CheckKey() const {
  if (!m_bKeyInit) throw std::runtime_error(sm_szErrorMsg1);
}

// One 16-byte block through the rounds: `keys` are the round keys of the direction, `T` its four
// round tables, `box` the S-box of its last round and `shift` its column offsets of rows 1 to 3.
void CRijndael::Rounds16(const uint32_t (*keys)[MAX_BC], const Words* const T[4], const Bytes& box,
                         const int shift[3], const char* in, char* result) {
  // Column j takes row r from column j plus the row's offset, modulo 4. The decryption offsets
  // {3,2,1} therefore shift the other way.
  const int s1 = shift[0], s2 = shift[1], s3 = shift[2];
  uint32_t s[4];
  for (int j = 0; j < 4; ++j) s[j] = LoadWord(in + 4 * j) ^ keys[0][j];
  for (int r = 1; r < m_iROUNDS; ++r) {
    uint32_t n[4];
    for (int j = 0; j < 4; ++j) {
      n[j] = (*T[0])[Byte(s[j], 0)] ^ (*T[1])[Byte(s[(j + s1) & 3], 1)] ^
             (*T[2])[Byte(s[(j + s2) & 3], 2)] ^ (*T[3])[Byte(s[(j + s3) & 3], 3)] ^ keys[r][j];
    }
    memcpy(s, n, sizeof s);
  }
  // The last round has no column mixing: only the box substitution and the final key.
  for (int j = 0; j < 4; ++j) {
    const uint32_t w = SubWord(box, s[j], s[(j + s1) & 3], s[(j + s2) & 3], s[(j + s3) & 3]);
    StoreWord(w ^ keys[m_iROUNDS][j], result + 4 * j);
  }
  explicit_bzero(s, sizeof s);
}

// The same for blocks of any size, on the working words `a`.
void CRijndael::RoundsAny(const uint32_t (*keys)[MAX_BC], const Words* const T[4],
                          const Bytes& box, const int shift[3], const char* in, char* result) {
  const int BC = m_blockSize / 4;
  const int s1 = shift[0], s2 = shift[1], s3 = shift[2];
  uint32_t n[MAX_BC];
  // The working words live in member a, sized MAX_BC, which holds 4, 6 or 8 columns.
  for (int j = 0; j < BC; ++j) a[j] = LoadWord(in + 4 * j) ^ keys[0][j];
  for (int r = 1; r < m_iROUNDS; ++r) {
    for (int j = 0; j < BC; ++j) {
      // % BC is needed because 6 columns cannot be wrapped with a bit mask.
      n[j] = (*T[0])[Byte(a[j], 0)] ^ (*T[1])[Byte(a[(j + s1) % BC], 1)] ^
             (*T[2])[Byte(a[(j + s2) % BC], 2)] ^ (*T[3])[Byte(a[(j + s3) % BC], 3)] ^ keys[r][j];
    }
    memcpy(a, n, BC * sizeof n[0]);
  }
  for (int j = 0; j < BC; ++j) {
    const uint32_t w = SubWord(box, a[j], a[(j + s1) % BC], a[(j + s2) % BC], a[(j + s3) % BC]);
    StoreWord(w ^ keys[m_iROUNDS][j], result + 4 * j);
  }
  explicit_bzero(n, sizeof n);
}

namespace {

const std::array<uint32_t, 256>* const kEncryptTables[4] = {&CRijndael::sm_T1, &CRijndael::sm_T2,
                                                            &CRijndael::sm_T3, &CRijndael::sm_T4};
const std::array<uint32_t, 256>* const kDecryptTables[4] = {&CRijndael::sm_T5, &CRijndael::sm_T6,
                                                            &CRijndael::sm_T7, &CRijndael::sm_T8};
// Row offsets of 16-byte blocks: the inverse cipher shifts the other way round.
constexpr int kEncryptShift16[3] = {1, 2, 3};
constexpr int kDecryptShift16[3] = {3, 2, 1};

}  // namespace

void CRijndael::DefEncryptBlock(const char* in, char* result) {
  CheckKey();
  Rounds16(m_Ke, kEncryptTables, kS, kEncryptShift16, in, result);
}

void CRijndael::DefDecryptBlock(const char* in, char* result) {
  CheckKey();
  Rounds16(m_Kd, kDecryptTables, kSi, kDecryptShift16, in, result);
}

void CRijndael::EncryptBlock(const char* in, char* result) {
  CheckKey();
  if (m_blockSize == 16) return DefEncryptBlock(in, result);
  RoundsAny(m_Ke, kEncryptTables, kS, sm_shifts[m_blockSize == 32 ? 2 : 1], in, result);
}

void CRijndael::DecryptBlock(const char* in, char* result) {
  CheckKey();
  if (m_blockSize == 16) return DefDecryptBlock(in, result);
  const int BC = m_blockSize / 4;
  const int* shift = sm_shifts[BC == 8 ? 2 : 1];
  // Each offset is turned around modulo BC: for 6 columns {1,2,3} becomes {5,4,3}, and for 8
  // columns {1,3,4} becomes {7,5,4}.
  const int inverse[3] = {BC - shift[0], BC - shift[1], BC - shift[2]};
  RoundsAny(m_Kd, kDecryptTables, kSi, inverse, in, result);
}

void CRijndael::Xor(char* buff, const char* chain) {
  CheckKey();
  for (int i = 0; i < m_blockSize; ++i) buff[i] ^= chain[i];
}

void CRijndael::CheckLength(unsigned n) const {
  CheckKey();
  // With 16-byte blocks, n of 40 throws, and so does n of 0.
  if (n == 0 || n % static_cast<unsigned>(m_blockSize) != 0) {
    throw std::runtime_error(sm_szErrorMsg2);
  }
}

void CRijndael::Encrypt(const char* in, char* result, unsigned n, int mode) {
  CheckLength(n);
  if (mode == CBC) return EncryptCBC(in, result, n);
  if (mode == CFB) return EncryptCFB(in, result, n);
  // Any other mode value enciphers each block on its own.
  for (unsigned i = 0; i < n; i += m_blockSize) EncryptBlock(in + i, result + i);
}

void CRijndael::Decrypt(const char* in, char* result, unsigned n, int mode) {
  CheckLength(n);
  if (mode == CBC) return DecryptCBC(in, result, n);
  if (mode == CFB) return DecryptCFB(in, result, n);
  for (unsigned i = 0; i < n; i += m_blockSize) DecryptBlock(in + i, result + i);
}

// The mode routines keep a copy of each input block before writing its output, so that the
// input and the output may be one buffer.

void CRijndael::EncryptCBC(const char* in, char* result, unsigned n) {
  for (unsigned i = 0; i < n; i += m_blockSize) {
    // The chain is xored with the plain block, and the cipher output becomes the next chain.
    // m_chain persists across calls until MakeKey resets it.
    Xor(m_chain, in + i);
    EncryptBlock(m_chain, result + i);
    memcpy(m_chain, result + i, m_blockSize);
  }
}

void CRijndael::DecryptCBC(const char* in, char* result, unsigned n) {
  char saved[MAX_BLOCK];
  for (unsigned i = 0; i < n; i += m_blockSize) {
    memcpy(saved, in + i, m_blockSize);
    // The saved cipher block is deciphered and xored with the previous cipher block, then becomes
    // the chain.
    DecryptBlock(saved, result + i);
    Xor(result + i, m_chain);
    memcpy(m_chain, saved, m_blockSize);
  }
  explicit_bzero(saved, sizeof saved);
}

void CRijndael::EncryptCFB(const char* in, char* result, unsigned n) {
  char stream[MAX_BLOCK];
  for (unsigned i = 0; i < n; i += m_blockSize) {
    // CFB uses the forward cipher as a keystream, and each cipher block becomes the next chain.
    EncryptBlock(m_chain, stream);
    Xor(stream, in + i);
    memcpy(result + i, stream, m_blockSize);
    memcpy(m_chain, stream, m_blockSize);
  }
  explicit_bzero(stream, sizeof stream);
}

void CRijndael::DecryptCFB(const char* in, char* result, unsigned n) {
  char stream[MAX_BLOCK];
  char saved[MAX_BLOCK];
  for (unsigned i = 0; i < n; i += m_blockSize) {
    memcpy(saved, in + i, m_blockSize);
    // Deciphering in CFB also uses the forward cipher, since only the keystream is needed.
    EncryptBlock(m_chain, stream);
    Xor(stream, saved);
    memcpy(result + i, stream, m_blockSize);
    memcpy(m_chain, saved, m_blockSize);
  }
  explicit_bzero(stream, sizeof stream);
  explicit_bzero(saved, sizeof saved);
}
