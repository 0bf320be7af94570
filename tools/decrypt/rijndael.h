// CRijndael: the Rijndael block cipher with keys and blocks of 16, 24 or 32 bytes. With 16-byte
// blocks it is AES. 16-byte blocks run through dedicated table-driven routines; the other block
// sizes through a general routine with the same tables.
//
// Contract:
// - Nothing works before MakeKey succeeds: every block operation then throws
//   std::runtime_error(sm_szErrorMsg1).
// - MakeKey checks, in this order, a null key ("Empty key"), the key length ("Incorrect key
//   length") and the block size ("Incorrect block length"), each a std::runtime_error. A failed
//   MakeKey changes nothing: an earlier key stays in place.
// - The key is key-length raw bytes; the chain is block-size bytes (sm_chain0 for zeros).
// - Encrypt/Decrypt take whole blocks only (a length of 0 or not a multiple of the block size
//   throws sm_szErrorMsg2). The running chain block of CBC and CFB carries over from one call to
//   the next, so a message may be fed in pieces. Input and output may be the same buffer.
// - The key schedule is wiped when the object is destroyed.
#pragma once

#include <array>
#include <cstdint>

class CRijndael {
 public:
  enum { ECB = 0, CBC = 1, CFB = 2 };
  enum { MAX_ROUNDS = 14, MAX_BC = 8, MAX_KC = 8, MAX_BLOCK = 32 };

  CRijndael();
  virtual ~CRijndael();
  CRijndael(const CRijndael&) = delete;
  CRijndael& operator=(const CRijndael&) = delete;

  void MakeKey(const char* key, const char* chain, int keylength = 16, int blockSize = 16);

  // One block of block-size bytes.
  void EncryptBlock(const char* in, char* result);
  void DecryptBlock(const char* in, char* result);
  // The same for 16-byte blocks only, through the 16-byte round tables.
  void DefEncryptBlock(const char* in, char* result);
  void DefDecryptBlock(const char* in, char* result);

  // `n` bytes, a multiple of the block size; `mode` CBC, CFB, anything else ECB.
  void Encrypt(const char* in, char* result, unsigned n, int mode = ECB);
  void Decrypt(const char* in, char* result, unsigned n, int mode = ECB);

  // buff[i] ^= chain[i] over one block.
  void Xor(char* buff, const char* chain);

  int GetKeyLength() const { return m_keylength; }
  int GetBlockSize() const { return m_blockSize; }
  int GetRounds() const { return m_iROUNDS; }

  static const std::array<uint8_t, 256> sm_S;
  static const std::array<uint8_t, 256> sm_Si;
  static const std::array<uint32_t, 256> sm_T1, sm_T2, sm_T3, sm_T4;
  static const std::array<uint32_t, 256> sm_T5, sm_T6, sm_T7, sm_T8;
  static const std::array<uint32_t, 256> sm_U1, sm_U2, sm_U3, sm_U4;
  static const std::array<uint8_t, 30> sm_rcon;
  // [columns 4, 6, 8 as 0, 1, 2][row 1..3 as 0..2]: ShiftRows offsets for encryption.
  static const int sm_shifts[3][3];
  static const char* const sm_chain0;
  static const char* const sm_szErrorMsg1;
  static const char* const sm_szErrorMsg2;

 private:
  void CheckKey() const;
  void ExpandKey(const char* key);
  void InvMixRoundKeys();
  void CheckLength(unsigned n) const;
  void EncryptCBC(const char* in, char* result, unsigned n);
  void DecryptCBC(const char* in, char* result, unsigned n);
  void EncryptCFB(const char* in, char* result, unsigned n);
  void DecryptCFB(const char* in, char* result, unsigned n);
  // One block through the rounds of one direction: its round keys, round tables, last-round
  // S-box and row offsets. Rounds16 is the 16-byte block path, RoundsAny the general one.
  using Table = std::array<uint32_t, 256>;
  void Rounds16(const uint32_t (*keys)[MAX_BC], const Table* const T[4],
                const std::array<uint8_t, 256>& box, const int shift[3], const char* in,
                char* result);
  void RoundsAny(const uint32_t (*keys)[MAX_BC], const Table* const T[4],
                 const std::array<uint8_t, 256>& box, const int shift[3], const char* in,
                 char* result);
  void Wipe();

  bool m_bKeyInit;
  uint32_t m_Ke[MAX_ROUNDS + 1][MAX_BC];
  uint32_t m_Kd[MAX_ROUNDS + 1][MAX_BC];
  int m_keylength;
  int m_blockSize;
  int m_iROUNDS;
  char m_chain0[MAX_BLOCK];
  char m_chain[MAX_BLOCK];
  uint32_t tk[MAX_KC];
  uint32_t a[MAX_BC];
};
