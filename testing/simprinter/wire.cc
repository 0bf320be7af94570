/*
 * Builds and checks the host's frames and the texts inside them. BuildFrame lays out STX,
 * sequence, optional ESC, text and ETX, then appends their Checksum as Hex4 digits;
 * ParseCommandFrame takes such a frame apart and recomputes that sum. EtxWatch runs
 * ParseCommandFrame over the bytes after every STX to find frames whose sum holds only past a
 * later ETX.
 */
#include "testing/simprinter/wire.h"

#include <algorithm>

namespace simprinter {

uint16_t Checksum(const std::string& bytes) {
  uint32_t sum = 0;
  // Summing into 32 bits and masking keeps the low 16 bits, so a sum of 0x10051 gives 0x0051.
  for (unsigned char c : bytes) sum += c;
  return static_cast<uint16_t>(sum & 0xFFFF);
}

std::string Hex4(uint16_t value, bool lower_case) {
  const char* digits = lower_case ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out(4, '0');
  // Fills from the right, four bits a digit: 0x029B gives "029B".
  for (int i = 3; i >= 0; --i) {
    out[i] = digits[value & 0xF];
    value >>= 4;
  }
  return out;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseHex4(const std::string& digits, uint16_t* value) {
  if (digits.size() != 4) return false;
  uint16_t v = 0;
  for (char c : digits) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = static_cast<uint16_t>((v << 4) | d);
  }
  *value = v;
  return true;
}

std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

std::string BuildFrame(uint8_t seq, const std::string& text, bool esc, bool lower_case) {
  std::string frame;
  frame += kStx;
  frame += static_cast<char>(seq);
  if (esc) frame += kEsc;
  frame += text;
  frame += kEtx;
  return frame + Hex4(Checksum(frame), lower_case);
}

bool ParseCommandFrame(const std::string& frame, CommandFrame* out) {
  // Seven bytes is the shortest frame: STX, sequence, ETX and four digits around an empty text.
  if (frame.size() < 7 || frame[0] != kStx) return false;
  // The ETX is taken four digits from the end, not at the first ETX, so a text holding an ETX
  // still parses when the sum holds there; EtxWatch depends on this.
  size_t etx = frame.size() - 5;
  if (frame[etx] != kEtx) return false;
  uint16_t sent = 0;
  std::string digits = frame.substr(etx + 1);
  if (!ParseHex4(digits, &sent) || sent != Checksum(frame.substr(0, etx + 1))) return false;
  CommandFrame f;
  f.seq = static_cast<uint8_t>(frame[1]);
  // In a frame with an empty text index 2 is the ETX, so esc stays false.
  f.esc = frame[2] == kEsc;
  size_t start = f.esc ? 3 : 2;
  f.text = frame.substr(start, etx - start);
  // Digits with no letters set neither case flag.
  for (char c : digits) {
    if (c >= 'a' && c <= 'f') f.lower_case = true;
    if (c >= 'A' && c <= 'F') f.upper_case = true;
  }
  *out = f;
  return true;
}

namespace {

constexpr size_t kLongestHostFrame = 1100;  // the host never frames more than 1019 bytes

// Whether the candidate's last byte completes the checksum of an ETX.
bool AtChecksumEnd(const std::string& bytes) {
  return bytes.size() >= 7 && bytes[bytes.size() - 5] == kEtx;
}

}  // namespace

std::vector<std::string> EtxWatch::Feed(const std::string& bytes) {
  std::vector<std::string> early;
  for (char c : bytes) {
    // Each open candidate takes the byte; at a checksum end a good parse ends it, reported only if
    // an earlier checksum end failed, while a failed parse marks it and lets it keep growing.
    for (Candidate& k : open_) {
      k.bytes += c;
      if (!AtChecksumEnd(k.bytes)) continue;
      CommandFrame f;
      if (ParseCommandFrame(k.bytes, &f)) {
        if (k.past_first_etx) early.push_back(k.bytes);
        k.bytes.clear();  // ended: a good frame, early or not
      } else {
        k.past_first_etx = true;
      }
    }
    // Drops ended candidates and any longer than a host frame can be.
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [](const Candidate& k) {
                                 return k.bytes.empty() || k.bytes.size() > kLongestHostFrame;
                               }),
                open_.end());
    // The STX opens its candidate only after the loop above, which would otherwise append that STX
    // a second time.
    if (c == kStx) open_.push_back({std::string(1, kStx), false});
  }
  return early;
}

bool WithinLineLimits(const std::string& frame) {
  // frame.size() - 4 is the length from STX to ETX; the 0xFF test covers the digits too, but the
  // NUL and ETX tests only the bytes between STX and the final ETX.
  if (frame.size() < 5 || frame.size() - 4 > kMaxAnswerFrame) return false;
  if (frame.find('\xFF') != std::string::npos) return false;
  std::string inner = frame.substr(1, frame.size() - 6);
  return inner.find('\0') == std::string::npos && inner.find(kEtx) == std::string::npos;
}

std::string JoinFields(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += kFs;
    out += fields[i];
  }
  return out;
}

std::vector<std::string> SplitFields(const std::string& text) {
  // Starting with one empty field is what gives n + 1 fields for n separators.
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == kFs) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string Ascii85Encode(const std::string& bytes, bool use_z) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    size_t n = std::min<size_t>(4, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      // A short last group is padded with zero bytes, and only n + 1 of its five digits are kept
      // below.
      unsigned char c = k < n ? static_cast<unsigned char>(bytes[i + k]) : 0;
      group = (group << 8) | c;
    }
    if (use_z && n == 4 && group == 0) {
      out += 'z';
      continue;
    }
    char digits[5];
    // Five base-85 digits, most significant first, each offset from '!'.
    for (int k = 4; k >= 0; --k) {
      digits[k] = static_cast<char>('!' + group % 85);
      group /= 85;
    }
    out.append(digits, n + 1);
  }
  return out;
}

}  // namespace simprinter
