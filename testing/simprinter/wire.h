// Byte-level helpers of the simulated printer: frame layout, checksum, hex digits and the
// ASCII85 encoder. Written apart from the host library on purpose, so that a framing bug in
// the host cannot hide behind the same bug in its test fixture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simprinter {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x15;
inline constexpr char kDc2 = 0x12;
inline constexpr char kDc4 = 0x14;
inline constexpr char kEsc = 0x1B;
inline constexpr char kFs = 0x1C;

// Longest frame the host accepts, STX to ETX inclusive.
inline constexpr size_t kMaxAnswerFrame = 1023;

// Sum of the byte values, modulo 65536.
uint16_t Checksum(const std::string& bytes);

// Four hexadecimal digits, most significant first.
std::string Hex4(uint16_t value, bool lower_case = false);

// Value of four hexadecimal digits in either case; false when one is not a hex digit.
bool ParseHex4(const std::string& digits, uint16_t* value);

// Every byte as two lower-case hex digits.
std::string ToHex(const std::string& bytes);

// STX seq [ESC] text ETX checksum: the frame as the host would build it.
std::string BuildFrame(uint8_t seq, const std::string& text, bool esc, bool lower_case);

// A command frame taken apart. `text` starts with the command byte.
struct CommandFrame {
  uint8_t seq = 0;
  bool esc = false;
  std::string text;
  bool lower_case = false;  // the checksum used lower-case letters
  bool upper_case = false;  // the checksum used upper-case letters
};

// Checks a whole frame (STX .. ETX + 4 digits); false on a bad checksum or layout.
bool ParseCommandFrame(const std::string& frame, CommandFrame* out);

// Watches the bytes that come from the host for command frames that hold an ETX in their text.
// The printer ends a frame at its first ETX, so such a frame reaches it cut, and what follows
// the cut may read as a frame of its own. The watch keeps the bytes after every STX and counts a
// frame whose checksum holds only at a later ETX than its first. Independent of how the printer
// reads the same bytes; a candidate is given up past the longest frame the host builds.
class EtxWatch {
 public:
  // Takes the next bytes from the host; returns the frames ending early that they complete,
  // each whole from its STX to its checksum.
  std::vector<std::string> Feed(const std::string& bytes);

 private:
  struct Candidate {
    std::string bytes;
    bool past_first_etx = false;  // its first ETX did not end it
  };
  std::vector<Candidate> open_;
};

// Whether an answer frame keeps to what the host can read: STX..ETX at most 1023 bytes, no
// 0xFF byte anywhere, no NUL or ETX before the ETX that ends it.
bool WithinLineLimits(const std::string& frame);

// Joins fields with FS.
std::string JoinFields(const std::vector<std::string>& fields);

// Splits at every FS: n separators give n + 1 fields.
std::vector<std::string> SplitFields(const std::string& text);

// ASCII85 without the "<~" "~>" brackets; 'z' for a whole group of four zero bytes when
// `use_z` is set.
std::string Ascii85Encode(const std::string& bytes, bool use_z = true);

}  // namespace simprinter
