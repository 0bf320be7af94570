// The simulated printer's audit and log commands, run on a state without a line.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/simprinter/audit.h"
#include "testing/simprinter/state.h"
#include "testing/simprinter/wire.h"

namespace {

using simprinter::Answer;
using simprinter::Execute;
using simprinter::PrinterState;

// Field separator byte that splits a request into its fields, placed between the command byte and
// each argument.
const std::string kFs = "\x1C";

// Builds a state with `closed` closed Zs whose closing dates run 080101, 080102, … and a clock on
// 080109, so the open day is Z closed + 1 (Z 4 by default). UseSampleAudit must succeed, or the
// test fails here.
PrinterState Sample(unsigned closed = 3) {
  PrinterState s;
  s.zs.resize(closed);
  for (unsigned i = 0; i < closed; ++i) s.zs[i].fecha_cierre = "08010" + std::to_string(i + 1);
  s.date = "080109";
  EXPECT_TRUE(simprinter::UseSampleAudit(s));
  return s;
}

// Reads the PEM private key and turns the hex text into signature bytes. It then checks them as a
// SHA-1 signature over `data` with that key, so it returns true only when both the init and the
// verify calls return 1.
bool Verifies(const std::string& private_pem, const std::string& data, const std::string& hex) {
  BIO* bio = BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::vector<unsigned char> sig;
  // Takes two hex digits per byte; a trailing odd digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    sig.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The && keeps EVP_DigestVerify from running when the init failed, for example when no key could
  // be read.
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(),
                                   reinterpret_cast<const unsigned char*>(data.data()),
                                   data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// Asks for the next blocks after the block answer `a` until the final one, which `a` then holds
// (or the first answer that is no block); returns the Z of the last data block.
unsigned NextBlocksToTheFinalOne(PrinterState& s, Answer& a) {
  // A block answer has three fields: id, Z and data. The 100-request cap ends the loop for a
  // printer that never sends the final 'F' block.
  unsigned last_z = 0;
  for (int i = 0; i < 100 && a.fields.size() == 3 && a.fields[0] != "F"; ++i) {
    last_z = static_cast<unsigned>(std::stoul(a.fields[1]));
    // Command 0xA3 asks for the next block of the running download.
    a = Execute(s, "\xA3");
  }
  return last_z;
}

// For block sizes 3, 7, 40 and 200, the download of Z 1..4 must split every tape's text without
// passing the size. Each Z's text opens with "<~" on its first block only, and no block ends on
// '~', so the closing "~>" is never cut in two.
TEST(AuditServing, BlocksKeepTheRulesTheHostReliesOn) {
  PrinterState s = Sample();
  for (unsigned chars : {3u, 7u, 40u, 200u}) {
    SCOPED_TRACE(chars);
    s.audit.block_chars = chars;
    const auto blocks = simprinter::BuildDownload(s.audit, 1, 4);
    // At least one block for each of the 4 Zs, plus the final one.
    ASSERT_GE(blocks.size(), 5u);
    std::string data;
    unsigned previous = 0;
    // `i + 1 < size` leaves out the final signature block.
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
      const auto& b = blocks[i];
      EXPECT_LE(b.data.size(), chars);
      // `previous` starts at 0, so the first block must open a text, since Z 1 differs from 0.
      EXPECT_EQ(b.data.compare(0, 2, "<~") == 0, b.z != previous) << i;
      EXPECT_NE(b.data.back(), '~');
      previous = b.z;
    }
    // The signature covers the raw tape bytes of Z 1..4 in order, not their ASCII85 text.
    for (unsigned z = 1; z <= 4; ++z) data += s.audit.tapes.at(z).bytes;
    // The final block holds 256 hex characters, that is 128 signature bytes.
    EXPECT_EQ(blocks.back().id, 'F');
    EXPECT_EQ(blocks.back().data.size(), 256u);
    EXPECT_TRUE(Verifies(s.audit.private_key_pem, data, blocks.back().data));
  }
}

// A printer that labels its blocks wrongly: Z 2's tape goes on in Z 1's text, Z 3's goes out
// as Z 0, and the signature covers all four Zs' data, as for a tape labelled right.
TEST(AuditServing, ATapeSentUnderAnotherZ) {
  // With sent_as {2→1, 3→0}, Z 2's bytes share Z 1's single "<~…~>" text, and Z 3 goes out
  // labelled 0.
  PrinterState s = Sample();
  s.audit.block_chars = 40;
  s.audit.sent_as = {{2, 1}, {3, 0}};
  const auto blocks = simprinter::BuildDownload(s.audit, 1, 4);
  std::vector<std::pair<unsigned, std::string>> texts;  // by run of one label
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    // Starts a new text each time the label changes, so consecutive blocks with one label join
    // into one text.
    if (texts.empty() || texts.back().first != blocks[i].z) texts.push_back({blocks[i].z, {}});
    texts.back().second += blocks[i].data;
  }
  const auto& t = s.audit.tapes;
  const auto text = [](const std::string& bytes) {
    return "<~" + simprinter::Ascii85Encode(bytes) + "~>";
  };
  const std::vector<std::pair<unsigned, std::string>> expected = {
      {1, text(t.at(1).bytes + t.at(2).bytes)}, {0, text(t.at(3).bytes)}, {4, text(t.at(4).bytes)}};
  EXPECT_EQ(texts, expected);
  std::string data;
  for (unsigned z = 1; z <= 4; ++z) data += t.at(z).bytes;
  EXPECT_TRUE(Verifies(s.audit.private_key_pem, data, blocks.back().data));
}

// Tape 2 goes out with its last byte's low bit flipped, while the signature still covers the bytes
// as they were.
TEST(AuditServing, ATapeDamagedAfterSigning) {
  PrinterState s = Sample();
  s.audit.damaged_after_signing = {2};
  const auto blocks = simprinter::BuildDownload(s.audit, 1, 3);
  std::string sent;
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    if (blocks[i].z == 2) sent += blocks[i].data;
  }
  const auto& t = s.audit.tapes;
  std::string damaged = t.at(2).bytes;
  damaged.back() ^= 0x01;
  EXPECT_EQ(sent, "<~" + simprinter::Ascii85Encode(damaged) + "~>");
  EXPECT_TRUE(Verifies(s.audit.private_key_pem, t.at(1).bytes + t.at(2).bytes + t.at(3).bytes,
                       blocks.back().data));
}

// Line damage hits the downloads it names and no other, each time otherwise, under a signature
// over the tapes as they are.
TEST(AuditServing, LineDamageToOneDownloadOrToEvery) {
  // Each text_of call is one more download of Z 1..3; it returns Z's text and checks the signature
  // over the undamaged tapes every time.
  PrinterState s = Sample();
  const auto text_of = [&s](unsigned z) {
    const auto blocks = simprinter::BuildDownload(s.audit, 1, 3);
    std::string sent;
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
      if (blocks[i].z == z) sent += blocks[i].data;
    }
    std::string data;
    for (unsigned each = 1; each <= 3; ++each) data += s.audit.tapes.at(each).bytes;
    EXPECT_TRUE(Verifies(s.audit.private_key_pem, data, blocks.back().data));
    return sent;
  };
  const std::string clean = "<~" + simprinter::Ascii85Encode(s.audit.tapes.at(2).bytes) + "~>";
  // {2, 2} damages Z 2 in download 2 by a byte, and {3, 2, true} damages it in download 3 by a
  // character. The calls below are downloads 1 to 5.
  s.audit.line_damage = {{2, 2}, {3, 2, true}};
  EXPECT_EQ(text_of(2), clean);
  const std::string byte = text_of(2);
  EXPECT_NE(byte, clean);
  EXPECT_EQ(byte.size(), clean.size());
  // Byte damage stays within the ASCII85 alphabet, which ends at 'u', whereas character damage
  // brings in 'v'.
  EXPECT_EQ(byte.find('v'), std::string::npos);
  const std::string character = text_of(2);
  EXPECT_NE(character.find('v'), std::string::npos);
  EXPECT_EQ(text_of(1), "<~" + simprinter::Ascii85Encode(s.audit.tapes.at(1).bytes) + "~>");
  EXPECT_EQ(text_of(2), clean);
  // A download number of 0 damages every download, and differently each time.
  s.audit.line_damage = {{0, 2}};
  const std::string first = text_of(2), second = text_of(2);
  EXPECT_NE(first, clean);
  EXPECT_NE(second, clean);
  EXPECT_NE(first, second);
  // Seven downloads: five before the change and two after it.
  EXPECT_EQ(s.audit.downloads, 7u);
}

// Command 0xA0 answers one field: a PKCS#1 RSA public key in PEM, under 512 characters, with LF
// line ends only.
TEST(AuditServing, PublicKeyIsPkcs1Pem) {
  PrinterState s = Sample();
  const Answer a = Execute(s, "\xA0");
  ASSERT_EQ(a.fields.size(), 1u);
  EXPECT_EQ(a.fields[0].rfind("-----BEGIN RSA PUBLIC KEY-----\n", 0), 0u);
  EXPECT_LT(a.fields[0].size(), 512u);
  EXPECT_EQ(a.fields[0].find('\r'), std::string::npos);
}

TEST(AuditServing, DownloadRunsToTheFinalBlockAndRaisesTheSequence) {
  PrinterState s = Sample();
  // Command 0xA4 answers the sequence number.
  EXPECT_EQ(Execute(s, "\xA4").fields, std::vector<std::string>{"1"});
  // Asking for a next block with no download running is wrong state.
  EXPECT_EQ(Execute(s, "\xA3").fiscal, simprinter::kWrongState);
  // Starts a download from Z 2; the upper bound 9999 stops at the open day, Z 4.
  Answer a = Execute(s, "\xA2" + kFs + "0002" + kFs + "9999");
  ASSERT_EQ(a.fields.size(), 3u);
  EXPECT_EQ(a.fields[1], "2");
  const unsigned last_z = NextBlocksToTheFinalOne(s, a);
  ASSERT_EQ(a.fields.size(), 3u);
  EXPECT_EQ(a.fields[0], "F");
  EXPECT_EQ(last_z, 4u);  // the open day is the last one served
  EXPECT_EQ(Execute(s, "\xA3").fiscal, simprinter::kWrongState);
  // A finished download raises the sequence from 1 to 2.
  EXPECT_EQ(Execute(s, "\xA4").fields, std::vector<std::string>{"2"});
}

TEST(AuditServing, RangeZeroToZeroServesEveryZUpToTheOpenDay) {
  PrinterState s = Sample();
  // 0000 to 0000 starts at Z 1 and runs up to the open day, Z 4.
  Answer a = Execute(s, "\xA2" + kFs + "0000" + kFs + "0000");
  ASSERT_EQ(a.fields.size(), 3u);
  EXPECT_EQ(a.fields[1], "1");
  const unsigned last_z = NextBlocksToTheFinalOne(s, a);
  ASSERT_EQ(a.fields.size(), 3u);
  EXPECT_EQ(last_z, 4u);
  s.audit.zero_range_serves_all = false;
  EXPECT_EQ(Execute(s, "\xA2" + kFs + "0000" + kFs + "0000").fiscal, simprinter::kBadField);
}

TEST(AuditServing, RefusedRequests) {
  PrinterState s = Sample();
  // With 3 closed Zs and the open day as Z 4, Zs 10..12 are out of range; below, a Z that is not
  // four digits is refused.
  EXPECT_EQ(Execute(s, "\xA2" + kFs + "0010" + kFs + "0012").fiscal, simprinter::kBadField);
  EXPECT_EQ(Execute(s, "\xA2" + kFs + "1" + kFs + "0002").fiscal, simprinter::kBadField);
  // A date with a non-digit is refused, and so is a kind other than 'A' in the next request.
  EXPECT_EQ(Execute(s, "\xA1" + kFs + "080101" + kFs + "0801x1" + kFs + "A").fiscal,
            simprinter::kBadField);
  EXPECT_EQ(Execute(s, "\xA1" + kFs + "080101" + kFs + "080131" + kFs + "B").fiscal,
            simprinter::kBadField);
}

// The closing dates are 080101..080103 for Z 1..3, and Z 4 is open on 080109. A range past 080109
// holds no Z and answers "0", "0". A start of 971231 counts as before 080101.
TEST(AuditServing, ZRangeByDates) {
  PrinterState s = Sample();
  const struct {
    const char* from;
    const char* to;
    std::vector<std::string> zs;
  } cases[] = {
      {"080101", "080131", {"1", "4"}},
      {"080102", "080103", {"2", "3"}},
      {"080110", "080131", {"0", "0"}},
      {"971231", "080101", {"1", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(Execute(s, "\xA1" + kFs + c.from + kFs + c.to + kFs + "A").fields, c.zs);
  }
}

TEST(AuditServing, LogBlocksInOrderThenRefused) {
  PrinterState s;
  // Command 0xAA with no log blocks is wrong state. 0xAA gives the first block and 0xAB each next
  // one, bytes as stored; past the last block 0xAB is refused, and 0xAA starts over.
  EXPECT_EQ(Execute(s, "\xAA").fiscal, simprinter::kWrongState);
  s.audit.log_blocks = {"uno\r\n", "dos\x80"};
  EXPECT_EQ(Execute(s, "\xAA").fields, std::vector<std::string>{"uno\r\n"});
  EXPECT_EQ(Execute(s, "\xAB").fields, std::vector<std::string>{"dos\x80"});
  EXPECT_EQ(Execute(s, "\xAB").fiscal, simprinter::kWrongState);
  EXPECT_EQ(Execute(s, "\xAA").fields, std::vector<std::string>{"uno\r\n"});
}

TEST(AuditServing, SampleTapeStartsWithItsMarker) {
  // The tape opens with "ZETA", then the Z number as 16 bits little-endian, then the date packed
  // as a 32-bit little-endian value, then four fixed bytes. The date also appears as text in
  // DD/MM/YYYY form.
  const std::string t = simprinter::SampleTape(7, "080105");
  ASSERT_GE(t.size(), 14u);
  EXPECT_EQ(t.substr(0, 4), "ZETA");
  EXPECT_EQ(t.substr(4, 2), std::string("\x07\x00", 2));
  EXPECT_EQ(t.substr(6, 4), std::string("\x08\x20\x01\x05", 4));  // 0x05012008, little-endian
  EXPECT_EQ(t.substr(10, 4), std::string("\x61\x45\x54\x41", 4));
  EXPECT_NE(t.find("05/01/2008"), std::string::npos);
}

}  // namespace
