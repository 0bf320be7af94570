// The simulated printer's audit and log serving: the public key, the Z range of a date range,
// the audit download in ASCII85 blocks with its signed final block, the sequence number, and the
// printer's internal log in blocks. It encodes and signs on its own (wire.h, libcrypto): nothing
// here is shared with the library under test.
//
// A download serves, for every Z of the asked range that has a tape (ascending), the text
// "<~" + ASCII85(tape) + "~>" cut into blocks of at most `block_chars` characters (never ending
// a block on the '~' of the end mark), each block one answer (id, Z, data); then the final block
// 'F' whose data is the 256 lowercase hex digits of the RSA PKCS #1 v1.5 SHA-1 signature over the
// decoded bytes of all the data blocks. `scripted`, when set, replaces the computed blocks, so a
// test can serve any block sequence (repeated Zs, damaged headers, odd signatures); `sent_as`
// labels the computed blocks of some Zs with other Z numbers, the signature still over them all;
// `damaged_after_signing` changes a byte of some Zs' tapes after the signature is made, the same
// in every download; `line_damage` damages one download's text of a Z the way a line does when
// its 16-bit sum lets the damage through.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace simprinter {

struct PrinterState;
struct Answer;

struct AuditBlock {
  char id = 'D';
  unsigned z = 0;
  std::string data;
};

struct ZTape {
  std::string date;   // YYMMDD, matched by the date range command
  std::string bytes;  // the tape, beginning with the Z's ZETA marker
};

// Damage done on the line to the text of a Z in one download, or in every one: a byte of the tape
// changed (which bit depends on the download, so that no two readings are alike), or a character
// that no ASCII85 text holds put in (at a place that depends on the download too). The signature
// is over the tape as it is.
struct LineDamage {
  unsigned download = 0;  // the n-th download begun (1 = the first), 0 for every download
  unsigned z = 0;
  bool bad_character = false;
};

struct AuditState {
  std::map<unsigned, ZTape> tapes;  // by Z number
  std::string private_key_pem;      // signs the downloads (see GenerateKey)
  std::string public_key_pem;       // sent as it is; PublicKeyOf gives the PKCS #1 form
  uint32_t sequence = 1;            // raised by one after each finished download
  unsigned block_chars = 200;
  char data_id = 'D';
  std::vector<AuditBlock> scripted;  // served instead of the computed blocks when not empty
  int refuse_block = 0;              // the n-th block of a download (1 = first) is refused
  // The tape of a Z sent under another Z number (0 too): a printer that labels its blocks
  // wrongly. A tape sent under the number of the tape before it goes on in that tape's text, so
  // that the host sees one Z holding both.
  std::map<unsigned, unsigned> sent_as;
  // The tapes of these Zs are sent with their last byte changed, the signature still over the
  // tapes as they are: a tape damaged after the printer signed it.
  std::set<unsigned> damaged_after_signing;
  std::vector<LineDamage> line_damage;
  unsigned downloads = 0;  // downloads begun (0xA2 asked with something to serve)
  bool zero_range_serves_all = true;  // a range 0..0 serves every Z from 1 to the open day
  std::vector<std::string> log_blocks;

  // Download in progress.
  std::vector<AuditBlock> pending;
  size_t next = 0;
  bool active = false;
  size_t log_next = 0;
};

// A new RSA key of `bits` bits as PEM (PKCS #1 "RSA PRIVATE KEY"); empty on failure.
std::string GenerateKey(int bits = 1024);
// The public half of a private key PEM as PKCS #1 "RSA PUBLIC KEY" PEM (LF line ends).
std::string PublicKeyOf(const std::string& private_pem);
// Sets a fresh key pair into the state.
bool UseNewKey(AuditState& audit, int bits = 1024);

// Lowercase hex of the RSA PKCS #1 v1.5 SHA-1 signature of `data`; empty on failure.
std::string Sign(const std::string& private_pem, const std::string& data);

// The blocks of a download of Zs first..last, final block included.
std::vector<AuditBlock> BuildDownload(AuditState& audit, unsigned first, unsigned last);

// A small tape for Z `z` of the day `yymmdd`: its ZETA marker and one invoice of that day.
std::string SampleTape(unsigned z, const std::string& yymmdd);
// A short printer log of three blocks.
void UseSampleLog(AuditState& audit);
// A sample printer's audit: a tape for every closed Z and the open day, a fresh key pair and a
// short log.
bool UseSampleAudit(PrinterState& state);

// Commands 0xA0 to 0xA4, 0xAA and 0xAB. `fields` is the command split at FS (command byte in
// field 0).
Answer AuditCommand(PrinterState& state, unsigned char code, const std::vector<std::string>& fields);

}  // namespace simprinter
