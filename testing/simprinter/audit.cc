/*
 * Simulates a printer's audit commands: serving Z tapes as signed, Ascii85-framed blocks, and
 * serving an event log. AuditCommand routes each command code to a handler that reads or advances
 * the AuditState inside PrinterState. FirstBlock builds or takes a whole download and returns its
 * first block, and NextBlock returns the rest until the 'F' block ends the download and bumps the
 * sequence. BuildDownload joins tapes under their labels, applies configured line damage, and
 * signs the undamaged bytes with the key that UseNewKey or UseSampleAudit stores. Refusals set
 * status bits in the answer only and leave the state unchanged.
 */
#include "testing/simprinter/audit.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "testing/simprinter/state.h"
#include "testing/simprinter/wire.h"

namespace simprinter {

namespace {

using Fields = std::vector<std::string>;

// ORs the refusal bits into the answered fiscal status and sends no fields; the stored status is
// not changed.
Answer Refuse(const PrinterState& s, uint16_t bits) {
  return {s.printer_status, static_cast<uint16_t>(s.fiscal_status | bits), {}};
}

Answer Ok(const PrinterState& s, Fields fields) {
  return {s.printer_status, s.fiscal_status, std::move(fields)};
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // BIO_get_mem_data returns the buffer length, which is zero or less for an empty BIO.
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

KeyPtr ReadPrivate(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // Returns null if the PEM cannot be parsed or the BIO cannot be made.
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool Digits(const std::string& text, size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits one Z's text into blocks, never leaving the '~' of "~>" as a block's last character.
void CutBlocks(const AuditState& audit, unsigned z, const std::string& text,
               std::vector<AuditBlock>& out) {
  // A floor of 3 lets every pass advance after the one-character pull-back. With size 6, "<~abc~>"
  // splits as "<~abc" and "~>", because '~' never occurs inside Ascii85 data.
  const size_t size = audit.block_chars < 3 ? 3 : audit.block_chars;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t n = std::min(size, text.size() - pos);
    if (text[pos + n - 1] == '~' && pos + n < text.size()) --n;
    out.push_back({audit.data_id, z, text.substr(pos, n)});
    pos += n;
  }
}

Answer ZRange(PrinterState& s, const Fields& f) {
  if (f.size() != 4 || !Digits(f[1], 6) || !Digits(f[2], 6) || (f[3] != "A" && f[3] != "C"))
    return Refuse(s, kBadField);
  // YYMMDD within one century compares as text once the years are windowed.
  auto key = [](const std::string& d) { return (d.substr(0, 2) > "96" ? "19" : "20") + d; };
  unsigned first = 0, last = 0;
  // The tapes are visited in ascending Z order, so first is the lowest Z in range and last the
  // highest; both stay 0 when no tape matches.
  for (const auto& [z, tape] : s.audit.tapes) {
    if (key(tape.date) < key(f[1]) || key(tape.date) > key(f[2])) continue;
    if (first == 0) first = z;
    last = z;
  }
  return Ok(s, {std::to_string(first), std::to_string(last)});
}

Answer FirstBlock(PrinterState& s, const Fields& f) {
  AuditState& a = s.audit;
  if (f.size() != 3 || !Digits(f[1], 4) || !Digits(f[2], 4)) return Refuse(s, kBadField);
  unsigned first = static_cast<unsigned>(std::atoi(f[1].c_str()));
  unsigned last = static_cast<unsigned>(std::atoi(f[2].c_str()));
  // 0000..0000 means every Z, the current one included, only when the state allows it.
  if (first == 0 && last == 0 && a.zero_range_serves_all) {
    first = 1;
    last = static_cast<unsigned>(s.zs.size() + 1);
  }
  // The current, unclosed Z is numbered zs.size() + 1, so no range goes past it.
  if (last > s.zs.size() + 1) last = static_cast<unsigned>(s.zs.size() + 1);
  a.pending = a.scripted.empty() ? BuildDownload(a, first, last) : a.scripted;
  a.active = false;
  // A download needs at least one data block plus the 'F' block; an empty range yields no blocks
  // and is refused here.
  if (a.pending.size() < 2 || a.refuse_block == 1) return Refuse(s, kBadField);
  a.active = true;
  a.next = 1;
  const AuditBlock& b = a.pending[0];
  return Ok(s, {std::string(1, b.id), std::to_string(b.z), b.data});
}

Answer NextBlock(PrinterState& s) {
  AuditState& a = s.audit;
  // refuse_block counts blocks from 1, and a.next + 1 is the number of the block about to be sent.
  if (!a.active || a.next >= a.pending.size() ||
      (a.refuse_block > 0 && a.next + 1 == static_cast<size_t>(a.refuse_block))) {
    return Refuse(s, kWrongState);
  }
  const AuditBlock& b = a.pending[a.next++];
  if (b.id == 'F') {
    a.active = false;
    ++a.sequence;
  }
  return Ok(s, {std::string(1, b.id), std::to_string(b.z), b.data});
}

Answer LogBlock(PrinterState& s, bool first) {
  AuditState& a = s.audit;
  // The first-block command restarts the log; the next-block command continues until the blocks
  // run out.
  if (first) a.log_next = 0;
  if (a.log_next >= a.log_blocks.size()) return Refuse(s, kWrongState);
  return Ok(s, {a.log_blocks[a.log_next++]});
}

}  // namespace

std::string GenerateKey(int bits) {
  // Returns an empty string if key generation or the memory BIO fails.
  KeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!key || !bio) return {};
  // The traditional form: "RSA PRIVATE KEY".
  if (!PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                            nullptr))
    return {};
  return BioText(bio.get());
}

std::string PublicKeyOf(const std::string& private_pem) {
  KeyPtr key = ReadPrivate(private_pem);
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!key || !bio) return {};
  // The type-specific structure of an RSA public key is PKCS #1: "RSA PUBLIC KEY".
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_PUBLIC_KEY, "PEM",
                                                        "type-specific", nullptr);
  const bool ok = ctx != nullptr && OSSL_ENCODER_to_bio(ctx, bio.get()) == 1;
  OSSL_ENCODER_CTX_free(ctx);
  if (!ok) return {};
  return BioText(bio.get());
}

// Fails when either step fails, because an empty or unparsable private PEM makes PublicKeyOf
// return empty.
bool UseNewKey(AuditState& audit, int bits) {
  audit.private_key_pem = GenerateKey(bits);
  audit.public_key_pem = PublicKeyOf(audit.private_key_pem);
  return !audit.public_key_pem.empty();
}

std::string Sign(const std::string& private_pem, const std::string& data) {
  KeyPtr key = ReadPrivate(private_pem);
  if (!key) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The buffer is sized to the key's maximum signature; EVP_DigestSign sets len to the actual
  // length.
  std::vector<unsigned char> sig(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
  size_t len = sig.size();
  bool ok = ctx != nullptr &&
            EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key.get()) == 1 &&
            EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return {};
  // Two lowercase hex digits per signature byte.
  std::string hex;
  char two[3];
  for (size_t i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", sig[i]);
    hex += two;
  }
  return hex;
}

namespace {

// The line damage of this download to Z `z`, or null.
const LineDamage* DamageOf(const AuditState& audit, unsigned z) {
  for (const LineDamage& d : audit.line_damage) {
    // An entry with download 0 applies to every download; otherwise it applies only to the
    // numbered download. The first match wins.
    if (d.z == z && (d.download == 0 || d.download == audit.downloads)) return &d;
  }
  return nullptr;
}

// The text of one Z as the line delivers it.
std::string Text(const AuditState& audit, unsigned z, std::string bytes) {
  const LineDamage* damage = DamageOf(audit, z);
  if (damage != nullptr && !damage->bad_character && !bytes.empty()) {
    // Flips one bit of the middle byte before encoding, bit downloads % 8, so the frame stays
    // valid but no longer matches the signature.
    bytes[bytes.size() / 2] ^= static_cast<char>(1u << (audit.downloads % 8));
  }
  std::string text = "<~" + Ascii85Encode(bytes) + "~>";
  if (damage != nullptr && damage->bad_character && text.size() > 4) {
    // Puts 'v', which is outside the Ascii85 alphabet, inside the body between "<~" and "~>". With
    // a 10-character text and download 3, index 2 + 3 % 6 = 5 is replaced.
    text[2 + audit.downloads % (text.size() - 4)] = 'v';
  }
  return text;
}

}  // namespace

std::vector<AuditBlock> BuildDownload(AuditState& audit, unsigned first, unsigned last) {
  // Counted first, so the first download is number 1 when DamageOf reads it.
  ++audit.downloads;
  // The texts sent, each under its Z number: one per tape, unless a tape goes on in the one before.
  std::vector<std::pair<unsigned, std::string>> sent;
  std::string signed_data;
  unsigned last_served = 0;
  for (auto it = audit.tapes.lower_bound(first); it != audit.tapes.end() && it->first <= last;
       ++it) {
    const auto as = audit.sent_as.find(it->first);
    const unsigned label = as == audit.sent_as.end() ? it->first : as->second;
    // Tapes mapped by sent_as to the label of the previous tape are appended to that text instead
    // of starting a new one.
    if (sent.empty() || sent.back().first != label) sent.push_back({label, {}});
    std::string bytes = it->second.bytes;
    signed_data += bytes;
    // Only the sent copy is changed; signed_data keeps the original bytes.
    if (audit.damaged_after_signing.count(it->first) != 0 && !bytes.empty()) bytes.back() ^= 0x01;
    sent.back().second += bytes;
    last_served = it->first;
  }
  std::vector<AuditBlock> blocks;
  for (const auto& [label, bytes] : sent) CutBlocks(audit, label, Text(audit, label, bytes), blocks);
  if (blocks.empty()) return blocks;
  // The 'F' block carries the highest Z served and the hex signature over every served tape, in
  // order.
  blocks.push_back({'F', last_served, Sign(audit.private_key_pem, signed_data)});
  return blocks;
}

std::string SampleTape(unsigned z, const std::string& yymmdd) {
  const std::string dd = yymmdd.substr(4, 2), mm = yymmdd.substr(2, 2);
  const std::string yyyy = (yymmdd.substr(0, 2) > "96" ? "19" : "20") + yymmdd.substr(0, 2);
  // The digits are read as hexadecimal, which packs them as BCD: "050108" gives "08012005" and so
  // 0x08012005.
  const uint32_t bcd = static_cast<uint32_t>(std::strtoul((dd + mm + yyyy).c_str(), nullptr, 16));
  std::string t = "ZETA";
  auto le = [&t](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) t += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // z goes in as 2 bytes and the date as 4 bytes, both low byte first.
  le(z, 2);
  le(bcd, 4);
  le(0x4154455Au + z, 4);
  // String "FACTURA" at 14, the date at 25, then DocFiscal{Apertura{Tipo, Numero 123, Fecha}}.
  t += std::string("\x01\x02\x07" "FACTURA" "\x00", 11);
  t += std::string("\x01\x02\x0A", 3) + dd + "/" + mm + "/" + yyyy + std::string(1, '\0');
  t += std::string("\x04\x10\x11\x0E\x13\x7B\x14\x19\x00\x00", 10);
  return t;
}

void UseSampleLog(AuditState& audit) {
  audit.log_blocks = {"08/01/05 08:00:00 Encendido\r\n", "08/01/05 08:01:12 Apertura de jornada\r\n",
                      "08/01/05 20:00:00 Cierre Z\r\n"};
}

bool UseSampleAudit(PrinterState& s) {
  // One tape for each closed Z with its closing date, then one for the current Z with today's
  // date, numbered from 1; existing tapes with these numbers are replaced.
  for (size_t i = 0; i <= s.zs.size(); ++i) {
    const std::string date = i < s.zs.size() ? s.zs[i].fecha_cierre : s.date;
    const unsigned z = static_cast<unsigned>(i + 1);
    s.audit.tapes[z] = {date, SampleTape(z, date)};
  }
  UseSampleLog(s.audit);
  return UseNewKey(s.audit);
}

Answer AuditCommand(PrinterState& s, unsigned char code, const Fields& f) {
  // Each code maps to one handler; 0xA4 reports how many downloads have reached their 'F' block.
  switch (code) {
    case 0xA0: return Ok(s, {s.audit.public_key_pem});
    case 0xA1: return ZRange(s, f);
    case 0xA2: return FirstBlock(s, f);
    case 0xA3: return NextBlock(s);
    case 0xA4: return Ok(s, {std::to_string(s.audit.sequence)});
    case 0xAA: return LogBlock(s, true);
    case 0xAB: return LogBlock(s, false);
    default: return Refuse(s, kUnknownCommand);
  }
}

}  // namespace simprinter
