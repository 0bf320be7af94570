/*
 * Builds byte-exact images of the printer's audit tape and of the files that carry it. A Z starts
 * as its 14-byte marker and only grows at the end: every writer codes a tag with CodeUnsigned and
 * appends through Raw, so Offset() is the position of the next record, counted from the marker.
 * Documents parses a text description into an Entry tree and Put walks a Record tree; both write
 * the String groups that references point to before the records. AuditFile and TapeFile wrap
 * finished Z bytes in headers, and MakeKeyPair and SignatureText provide the matching RSA keys and
 * signature text.
 */
#include "testing/tapebuilder/tape_builder.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

namespace tapebuilder {

// Length-prefixed big-endian code: the leading 1 bits of the first byte count the extra bytes that
// follow. For example 127 is 7F, 128 is 80 80, and 300 (0x12C) is 81 2C.
Bytes CodeUnsigned(uint32_t v) {
  if (v < (1u << 7)) return {static_cast<unsigned char>(v)};
  if (v < (1u << 14))
    return {static_cast<unsigned char>(0x80 | (v >> 8)), static_cast<unsigned char>(v)};
  if (v < (1u << 21)) {
    return {static_cast<unsigned char>(0xC0 | (v >> 16)), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v)};
  }
  if (v >= (1u << 29)) throw std::invalid_argument("integer too large for the tape");
  return {static_cast<unsigned char>(0xE0 | (v >> 24)), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// The head byte holds the decimal count in the high nibble, the number of magnitude bytes in bits
// 1 to 3 and the sign in bit 0; the magnitude follows big-endian in as few bytes as it needs. For
// 12.50 (magnitude 1250 = 0x04E2, 2 decimals) the result is 24 04 E2, and 0.00 is just 20 because
// zero has no magnitude bytes.
Bytes CodeDecimal(uint64_t magnitude, unsigned decimals, bool negative) {
  // These bounds keep the decimals within four bits and the magnitude within seven bytes, so the
  // byte count fits its three bits.
  if (decimals > 15 || magnitude >= (uint64_t{1} << 56)) {
    throw std::invalid_argument("decimal out of the tape's range");
  }
  Bytes digits;
  // Prepending each low byte puts the most significant byte first.
  for (uint64_t m = magnitude; m != 0; m >>= 8) digits.insert(digits.begin(), m & 0xFF);
  Bytes out{
      static_cast<unsigned char>((decimals << 4) | (digits.size() << 1) | (negative ? 1 : 0))};
  out.insert(out.end(), digits.begin(), digits.end());
  return out;
}

// Walks the text once, writing each byte alone, escaped, or as a run. For example AAA gives F3 41,
// a lone 0xF5 gives F0 F5, and 0xA5 passes unchanged.
Bytes Pack(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t run = 1;
    while (c < 0x80 && i + run < text.size() && run < 15 && text[i + run] == text[i]) ++run;
    // Bytes 0xF0 and up would read as a run prefix, so they get a 0xF0 escape; their run is 1
    // because the loop above does not extend it for them.
    if (c >= 0xF0) {
      out.push_back(0xF0);
    } else if (run > 1) {
      out.push_back(static_cast<unsigned char>(0xF0 + run));
    }
    out.push_back(c);
    i += run;
  }
  return out;
}

void PutLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void PutLe16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

// Fourteen bytes (kMarkerSize): magic, Z number as u16, the BCD date at offset 6, then a check
// word. TapeFile copies the date back from offset 6, so this layout and that offset must change
// together.
Bytes ZetaMarker(unsigned z, uint32_t bcdDate) {
  Bytes out;
  PutLe32(out, kZetaMagic);
  PutLe16(out, static_cast<uint16_t>(z));
  PutLe32(out, bcdDate);
  // The check word adds the same 16-bit Z number that was written, so Z 2 gives 0x4154455C.
  PutLe32(out, kZetaMagic + static_cast<uint16_t>(z));
  return out;
}

// bytes_ begins with the marker, which makes every offset (Offset, String, references) count from
// the marker's first byte.
Z::Z(unsigned number, uint32_t bcdDate) : number_(number), bytes_(ZetaMarker(number, bcdDate)) {}

// The marker written by the constructor is replaced by the given bytes. strings_ starts empty, so
// Put writes new String groups even for texts the given bytes already hold.
Z Z::Continuing(unsigned number, Bytes bytes) {
  Z z(number);
  z.bytes_ = std::move(bytes);
  return z;
}

Z& Z::Raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Only the tag is written and nothing tracks nesting, so the caller must pair each Open with a
// Close.
Z& Z::Open(unsigned tag) { return Raw(CodeUnsigned(tag)); }

Z& Z::Close() { return Raw(CodeUnsigned(kClose)); }

Z& Z::Integer(unsigned tag, uint32_t value) {
  return Raw(CodeUnsigned(tag)).Raw(CodeUnsigned(value));
}

Z& Z::Decimal(unsigned tag, uint64_t magnitude, unsigned decimals, bool negative) {
  return Raw(CodeUnsigned(tag)).Raw(CodeDecimal(magnitude, decimals, negative));
}

// The length coded is that of the packed bytes, not of the original text.
Z& Z::Text(unsigned tag, const Bytes& packed) {
  return Raw(CodeUnsigned(tag)).Raw(CodeUnsigned(static_cast<uint32_t>(packed.size()))).Raw(packed);
}

// The offset is written as given; it should be one returned by String for this same Z.
Z& Z::Reference(unsigned tag, uint32_t offset) {
  return Raw(CodeUnsigned(tag)).Raw(CodeUnsigned(offset));
}

// Taking the offset before writing makes it point at the group's kString tag. For MISMO the group
// is 9 bytes: tag 1, tag 2, length 5, the five text bytes, tag 0.
uint32_t Z::String(const std::string& text) {
  uint32_t at = Offset();
  Open(kString).Text(kStringText, Pack(text)).Close();
  return at;
}

// --- The description language -------------------------------------------------------------

namespace {

// One parsed record of a description.
struct Entry {
  // Set on every path of Parser::One and Value that does not fail. The other fields are used by
  // kind: text for kRef and kText, number for kRawRef, kInt and kDec, raw for kRaw, children for
  // kGroup.
  enum Kind { kGroup, kRef, kRawRef, kInt, kDec, kText, kRaw } kind;
  unsigned tag = 0;
  std::string text;  // reference text, text record bytes
  uint64_t number = 0;
  unsigned decimals = 0;
  bool negative = false;
  Bytes raw;
  std::vector<Entry> children;
};

[[noreturn]] void Fail(const std::string& why, size_t at) {
  throw std::invalid_argument("tape description: " + why + " at " + std::to_string(at));
}

class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}

  // Items stops at a closing brace or at the end, so a character left over here is an unmatched
  // closing brace at the top level.
  std::vector<Entry> All() {
    std::vector<Entry> items = Items();
    if (More()) Fail("unexpected character", at_);
    return items;
  }

 private:
  // Skips whitespace before the next token; Digit, Hex and Quoted do not, so whitespace inside a
  // number, after a minus sign or after ! ends the token.
  bool More() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
    return at_ < s_.size();
  }
  char Peek() { return More() ? s_[at_] : '\0'; }
  bool Digit() { return at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_])); }

  std::vector<Entry> Items() {
    std::vector<Entry> items;
    while (More() && s_[at_] != '}') items.push_back(One());
    return items;
  }

  // The check runs after each digit, so v stays below 2^56 and v * 10 + 9 cannot overflow 64 bits.
  uint64_t Number() {
    if (!Digit()) Fail("number expected", at_);
    uint64_t v = 0;
    while (Digit()) {
      v = v * 10 + static_cast<unsigned>(s_[at_++] - '0');
      if (v >= (uint64_t{1} << 56)) Fail("number too large", at_);
    }
    return v;
  }

  // A raw item has no tag; any other item is a tag number followed by an opening brace for a group
  // or = for a value.
  Entry One() {
    Entry item;
    if (Peek() == '!') {
      ++at_;
      item.kind = Entry::kRaw;
      item.raw = Hex();
      return item;
    }
    item.tag = static_cast<unsigned>(Number());
    char c = Peek();
    if (c == '{') {
      ++at_;
      item.kind = Entry::kGroup;
      item.children = Items();
      // Items also stops at the end of the text, so a missing closing brace is caught here.
      if (Peek() != '}') Fail("'}' expected", at_);
      ++at_;
    } else if (c == '=') {
      ++at_;
      Value(item);
    } else {
      Fail("'{' or '=' expected", at_);
    }
    return item;
  }

  // The first character picks the kind: a double quote for a reference, a single quote for a text
  // record, # for a raw offset, otherwise a number. For 1.000 the result is magnitude 1000 with 3
  // decimals; for -0.50 it is 50 with 2 decimals, negative.
  void Value(Entry& item) {
    char c = Peek();
    if (c == '"' || c == '\'') {
      item.kind = c == '"' ? Entry::kRef : Entry::kText;
      item.text = Quoted(c);
    } else if (c == '#') {
      ++at_;
      item.kind = Entry::kRawRef;
      item.number = Number();
    } else {
      if (c == '-') {
        item.negative = true;
        ++at_;
      }
      item.number = Number();
      item.kind = Entry::kInt;
      if (at_ < s_.size() && s_[at_] == '.') {
        ++at_;
        item.kind = Entry::kDec;
        while (Digit()) {
          item.number = item.number * 10 + static_cast<unsigned>(s_[at_++] - '0');
          ++item.decimals;
        }
      } else if (item.negative) {
        Fail("negative integer", at_);
      }
    }
  }

  // A backslash takes the next character as it stands, except x, which reads the next two hex
  // digits as one byte; the other kind of quote needs no escape.
  std::string Quoted(char quote) {
    ++at_;
    std::string out;
    while (at_ < s_.size() && s_[at_] != quote) {
      char c = s_[at_++];
      if (c == '\\' && at_ < s_.size()) {
        c = s_[at_++];
        if (c == 'x') {
          if (at_ + 2 > s_.size()) Fail("bad escape", at_);
          c = static_cast<char>(std::stoi(s_.substr(at_, 2), nullptr, 16));
          at_ += 2;
        }
      }
      out += c;
    }
    if (at_ >= s_.size()) Fail("unterminated text", at_);
    ++at_;
    return out;
  }

  // Reads whole pairs of hex digits and stops at the first character that does not start one; at
  // least one byte is required.
  Bytes Hex() {
    Bytes out;
    while (at_ + 1 < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[at_])) &&
           std::isxdigit(static_cast<unsigned char>(s_[at_ + 1]))) {
      out.push_back(static_cast<unsigned char>(std::stoi(s_.substr(at_, 2), nullptr, 16)));
      at_ += 2;
    }
    if (out.empty()) Fail("hex bytes expected", at_);
    return out;
  }

  const std::string& s_;
  size_t at_ = 0;
};

// Pre-order walk that writes a String group for each reference text not yet in offsets. The map is
// shared across one description, so a text repeated in a later top-level item reuses the first
// group; text records and raw offsets write no group.
void WriteStrings(Z& z, const Entry& item, std::map<std::string, uint32_t>& offsets) {
  if (item.kind == Entry::kRef && offsets.find(item.text) == offsets.end()) {
    offsets[item.text] = z.String(item.text);
  }
  for (const Entry& child : item.children) WriteStrings(z, child, offsets);
}

// offsets.at cannot miss for a kRef, because WriteStrings has already walked this same item.
void WriteItem(Z& z, const Entry& item, const std::map<std::string, uint32_t>& offsets) {
  switch (item.kind) {
    case Entry::kGroup:
      z.Open(item.tag);
      for (const Entry& child : item.children) WriteItem(z, child, offsets);
      z.Close();
      break;
    case Entry::kRef:
      z.Reference(item.tag, offsets.at(item.text));
      break;
    case Entry::kRawRef:
      z.Reference(item.tag, static_cast<uint32_t>(item.number));
      break;
    case Entry::kInt:
      z.Integer(item.tag, static_cast<uint32_t>(item.number));
      break;
    case Entry::kDec:
      z.Decimal(item.tag, item.number, item.decimals, item.negative);
      break;
    case Entry::kText:
      z.Text(item.tag, Pack(item.text));
      break;
    case Entry::kRaw:
      z.Raw(item.raw);
      break;
  }
}

}  // namespace

// For each top-level item its String groups go first and then the item, so groups never sit inside
// a record and references point backwards. The offsets map is local: texts written by Put or by an
// earlier Documents call are written again.
Z& Z::Documents(const std::string& description) {
  std::map<std::string, uint32_t> offsets;
  for (const Entry& item : Parser(description).All()) {
    WriteStrings(*this, item, offsets);
    WriteItem(*this, item, offsets);
  }
  return *this;
}

// --- Documents ----------------------------------------------------------------------------

namespace {

// Longest packed text accepted by Put; 0xF5 packs to two bytes, so 46 such characters fit and 47
// do not.
constexpr size_t kMaxPacked = 92;

Bytes PackChecked(const std::string& text) {
  Bytes packed = Pack(text);
  if (packed.size() > kMaxPacked) throw std::invalid_argument("text too long for the tape: " + text);
  return packed;
}

}  // namespace

// strings_ belongs to the Z, so a text written by an earlier Put is reused. A text that is too
// long throws before its group is written, but groups written earlier in the walk stay in bytes_.
void Z::PutStrings(const Record& r) {
  if (r.type == TagType::kReference && strings_.find(r.text) == strings_.end()) {
    // Called only to check the length; String packs the text again.
    PackChecked(r.text);
    strings_[r.text] = String(r.text);
  }
  for (const Record& c : r.children) PutStrings(c);
}

// strings_.at cannot miss, because Put runs PutStrings on the same record first.
void Z::PutRecord(const Record& r) {
  switch (r.type) {
    case TagType::kGroup:
      Open(r.tag);
      for (const Record& c : r.children) PutRecord(c);
      Close();
      break;
    case TagType::kReference: Reference(r.tag, strings_.at(r.text)); break;
    case TagType::kInteger: Integer(r.tag, r.integer); break;
    case TagType::kDecimal: Decimal(r.tag, r.magnitude, r.decimals, r.negative); break;
    case TagType::kText: Text(r.tag, PackChecked(r.text)); break;
  }
}

// Strings first, so that every reference offset exists and points backwards, then the document's
// records.
Z& Z::Put(const Record& document) {
  PutStrings(document);
  PutRecord(document);
  return *this;
}

// --- Files around the tape ----------------------------------------------------------------

Bytes AuditData(const std::vector<ZData>& zs) {
  Bytes out;
  for (const ZData& z : zs) out.insert(out.end(), z.bytes.begin(), z.bytes.end());
  return out;
}

// The header is 257 + 6 * 1901 + 4 = 11667 bytes (kAuditHeaderSize), so the first Z's offset
// equals the header size and each next one adds the previous Z's length. Entries follow list
// order, not Z number, and unused entries stay zero.
Bytes AuditFile(const std::vector<ZData>& zs, uint32_t sequence, const std::string& signature) {
  if (zs.size() > kIndexEntries) throw std::invalid_argument("too many Zs");
  // The field keeps at most 256 signature characters, so its last byte is always zero.
  Bytes out(257, 0);
  for (size_t i = 0; i < signature.size() && i < 256; ++i)
    out[i] = static_cast<unsigned char>(signature[i]);
  uint32_t offset = kAuditHeaderSize;
  for (const ZData& z : zs) {
    PutLe16(out, static_cast<uint16_t>(z.z));
    PutLe32(out, offset);
    offset += static_cast<uint32_t>(z.bytes.size());
  }
  out.resize(257 + 6 * kIndexEntries, 0);
  PutLe32(out, sequence);
  Bytes data = AuditData(zs);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The header is 4 + 4 + 257 + 8 * 1901 + 4 + 4 = 15481 bytes, then 14 zero bytes up to
// kFirstZOffset, where the Z data starts. Entries sit at slot z - 1, so a repeated Z number
// overwrites the earlier entry; offsets grow in list order, and current ends as the last Z's
// offset, or kTapeHeaderSize for an empty list.
Bytes TapeFile(const std::vector<ZData>& zs, uint32_t sequence) {
  Bytes index(8 * kIndexEntries, 0);
  uint32_t offset = kFirstZOffset;
  uint32_t current = kTapeHeaderSize;
  for (const ZData& z : zs) {
    if (z.z < 1 || z.z > kIndexEntries) throw std::invalid_argument("Z without index entry");
    Bytes entry;
    PutLe32(entry, offset);
    // The marker's own date word, little-endian at marker offset 6.
    entry.insert(entry.end(), z.bytes.begin() + 6, z.bytes.begin() + 10);
    std::copy(entry.begin(), entry.end(), index.begin() + 8 * (z.z - 1));
    current = offset;
    offset += static_cast<uint32_t>(z.bytes.size());
  }
  Bytes out;
  PutLe32(out, kTapeMagic);
  PutLe32(out, sequence);
  out.resize(out.size() + 257, 0);
  out.insert(out.end(), index.begin(), index.end());
  PutLe32(out, current);
  PutLe32(out, kTapeMagic);
  out.resize(kFirstZOffset, 0);
  Bytes data = AuditData(zs);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

namespace {

// The pointer is into the BIO's own buffer, so the text is copied before the caller frees the BIO.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

// The private key is written as unencrypted PEM; the public key goes through an encoder with the
// type-specific structure, which gives the PKCS #1 RSA PUBLIC KEY form. A failed export shows up
// as an empty PEM, checked after the key has been freed.
KeyPair MakeKeyPair() {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  if (key == nullptr) throw std::runtime_error("RSA key generation failed");
  KeyPair pair;
  BIO* priv = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
  pair.privatePem = BioText(priv);
  BIO_free(priv);
  BIO* pub = BIO_new(BIO_s_mem());
  OSSL_ENCODER_CTX* ctx =
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr);
  OSSL_ENCODER_to_bio(ctx, pub);
  OSSL_ENCODER_CTX_free(ctx);
  pair.publicPem = BioText(pub);
  BIO_free(pub);
  EVP_PKEY_free(key);
  if (pair.privatePem.empty() || pair.publicPem.empty())
    throw std::runtime_error("key export failed");
  return pair;
}

std::string SignatureText(const std::string& privatePem, const Bytes& data) {
  BIO* bio = BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) throw std::invalid_argument("not a private key");
  // 512 bytes covers the 128-byte signature of the 1024-bit keys made here; length goes in as the
  // buffer size and comes back as the signature size.
  unsigned char signature[512];
  size_t length = sizeof signature;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, signature, &length, data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("signing failed");
  std::string text;
  char pair[3];
  // Two lowercase hex digits per byte, with pair holding both plus the terminating NUL; a 128-byte
  // signature gives 256 characters.
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", signature[i]);
    text += pair;
  }
  return text;
}

// Truncates any existing file. The single check after writing covers both a failed open and a
// failed write, since a write to a failed stream does nothing and leaves it failed.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

}  // namespace tapebuilder
