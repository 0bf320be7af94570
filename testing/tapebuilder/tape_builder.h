// Test fixture: composes the printer's audit tape the way the printer writes it, and the files
// built around it, so that readers can be tested against bytes they did not write themselves.
//
// A Z is its 14-byte ZETA marker followed by records. A record is a coded tag, then data by the
// tag's kind: nothing for a group (closed by tag 0), a coded offset (counted from the marker) of
// a "String" group for a reference, a coded integer, a coded decimal, or a coded length and
// packed bytes for a text. Texts live in String groups: tag 1, then tag 2 with the packed text,
// then tag 0.
//
// Documents can be written in a short description:
//
//   4{ 16{ 17="FACTURA" 19=123 20="05/01/2008" } 32{ 36="Pan" 37=1.000 39=12.50 } }
//
//   tag{ items }   a group and its records, closed by tag 0
//   tag="text"     a reference; the text goes into a String group written before the top-level
//                  record that holds it (one group per distinct text of the Z). \" \\ and \xHH
//                  escape bytes.
//   tag=#n         a reference to the raw offset n
//   tag=n          an integer
//   tag=-n.dd      a decimal with as many decimals as digits after the point
//   tag='text'     a text record holding the packed text
//   !hex           raw bytes, as they stand (for damaged tapes)
//
// Any malformed description throws std::invalid_argument.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/tapebuilder/documents.h"
#include "testing/tapebuilder/tags.h"

namespace tapebuilder {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t kTapeMagic = 0x54445541;  // "AUDT"
constexpr uint32_t kZetaMagic = 0x4154455A;  // "ZETA"
constexpr uint32_t kTapeHeaderSize = 15481;
constexpr uint32_t kFirstZOffset = 15495;  // header, then a marker-sized gap
constexpr uint32_t kMarkerSize = 14;
constexpr uint32_t kAuditHeaderSize = 11667;
constexpr unsigned kIndexEntries = 1901;

// Shortest unsigned code of v (v below 2^29).
Bytes CodeUnsigned(uint32_t v);
// Decimal code of magnitude / 10^decimals (magnitude below 2^56, decimals below 16).
Bytes CodeDecimal(uint64_t magnitude, unsigned decimals, bool negative);
// The printer's text packing: bytes 0xF0..0xFF escaped by 0xF0, runs of 2 to 15 equal bytes
// below 0x80 as 0xF0 + count and the byte.
Bytes Pack(const std::string& text);
Bytes ZetaMarker(unsigned z, uint32_t bcdDate);
void PutLe32(Bytes& out, uint32_t v);
void PutLe16(Bytes& out, uint16_t v);

// One Z: its marker, then the records appended to it.
class Z {
 public:
  explicit Z(unsigned number, uint32_t bcdDate = 0);
  // A Z whose bytes (marker and records) are already written; records are appended to them.
  static Z Continuing(unsigned number, Bytes bytes);

  unsigned number() const { return number_; }
  const Bytes& bytes() const { return bytes_; }
  // Offset of the next byte, counted from the marker.
  uint32_t Offset() const { return static_cast<uint32_t>(bytes_.size()); }

  Z& Open(unsigned tag);
  Z& Close();
  Z& Integer(unsigned tag, uint32_t value);
  Z& Decimal(unsigned tag, uint64_t magnitude, unsigned decimals, bool negative = false);
  Z& Text(unsigned tag, const Bytes& packed);
  Z& Reference(unsigned tag, uint32_t offset);
  Z& Raw(const Bytes& bytes);
  // Writes a String group for the text and returns its offset.
  uint32_t String(const std::string& text);
  // Appends the records of a description (see above).
  Z& Documents(const std::string& description);
  // Appends a document (documents.h): a String group for each of its texts that this Z does
  // not hold yet, then its records.
  Z& Put(const Record& document);

 private:
  void PutStrings(const Record& r);
  void PutRecord(const Record& r);

  unsigned number_;
  Bytes bytes_;
  std::map<std::string, uint32_t> strings_;  // texts Put wrote, by offset
};

struct ZData {
  unsigned z;
  Bytes bytes;
};

// The Z data one after the other: what the printer signs.
Bytes AuditData(const std::vector<ZData>& zs);
// An audit download file: 257-byte signature text field, 1901 index entries {u16 Z, u32
// offset}, u32 sequence number, then the Z data.
Bytes AuditFile(const std::vector<ZData>& zs, uint32_t sequence, const std::string& signature);
// A tape file: 15481-byte header (magic, sequence, signature field, 1901 entries {u32 marker
// offset, u32 BCD date} by Z number, current Z offset, magic), a 14-byte gap, then the Zs.
Bytes TapeFile(const std::vector<ZData>& zs, uint32_t sequence);

// A 1024-bit RSA key pair: the private key as PEM and the public key as PEM "RSA PUBLIC KEY".
struct KeyPair {
  std::string privatePem;
  std::string publicPem;
};
KeyPair MakeKeyPair();
// The printer's signature text over the data: 256 lowercase hex digits of the RSA PKCS #1
// version 1.5 signature with SHA-1, full length.
std::string SignatureText(const std::string& privatePem, const Bytes& data);

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace tapebuilder
