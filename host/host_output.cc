// The facade's output file, number and text formatting, and the tag writers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "base/constants.h"
#include "base/myio.h"
#include "host/facade_internal.h"
#include "host/host_functions.h"
#include "platform/codepage.h"

namespace HostFunctions {

// --- The output file ----------------------------------------------------------------------

namespace {

// Text is handed to the system in pieces of about this size.
constexpr size_t kFlushSize = 64 * 1024;
// Read and write for everyone, before open applies the process's umask.
constexpr mode_t kCreatePermission = 0666;

}  // namespace

TextFile::~TextFile() {
  if (IsOpen()) Close();
}

bool TextFile::Open(const std::string& path) {
  // Reopening closes the previous file first, which flushes its buffer into it.
  if (IsOpen()) Close();
  name_ = path;
  failed_ = false;
  regular_ = false;
  buffer_.clear();
  // Opened directly: the tools print their own message for an output they cannot open.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kCreatePermission);
  if (fd_ < 0) return false;
  struct stat st;
  // When fstat fails, the file counts as not regular, so Discard will not unlink it.
  if (::fstat(fd_, &st) == 0) {
    regular_ = S_ISREG(st.st_mode);
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  return true;
}

void TextFile::Write(std::string_view text) {
  // After a failed write, all further text is dropped.
  if (fd_ < 0 || failed_) return;
  size_t start = 0;
  // Each LF is buffered as CR LF, so "a\nb" becomes "a\r\nb".
  for (;;) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      buffer_.append(text.substr(start));
      break;
    }
    buffer_.append(text.substr(start, lf - start));
    buffer_.append("\r\n");
    start = lf + 1;
  }
  // The buffer goes to the system only once it reaches kFlushSize; smaller amounts wait for Flush
  // or Close, and one call can leave more than kFlushSize.
  if (buffer_.size() >= kFlushSize) Flush();
}

bool TextFile::Flush() {
  size_t done = 0;
  while (done < buffer_.size() && !failed_) {
    ssize_t n = mywrite(fd_, buffer_.data() + done, buffer_.size() - done);
    // A write of zero bytes or an error marks the file failed and ends the loop; the buffer is
    // cleared either way.
    if (n <= 0) {
      failed_ = true;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  buffer_.clear();
  return !failed_;
}

bool TextFile::Close() {
  if (fd_ < 0) return true;
  Flush();
  // An error on close makes Close return false even when every write succeeded.
  if (myclose(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

// The path must still name the same regular file that Open created or truncated, so a pipe, a
// device or a file put at that name since is never unlinked.
bool TextFile::StillSameRegularFile() const {
  struct stat st;
  return regular_ && ::stat(name_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_dev == device_ && st.st_ino == inode_;
}

void TextFile::Discard() {
  if (fd_ >= 0) {
    // The buffered text is dropped, not flushed, since the file is being removed.
    buffer_.clear();
    myclose(fd_);
    fd_ = -1;
  }
  if (StillSameRegularFile()) myunlink(name_.c_str());
  regular_ = false;
}

// --- The sink -------------------------------------------------------------------------------

namespace {

// The string of the innermost CaptureOutput, or null when text goes to FileOut.
std::string* capture = nullptr;

}  // namespace

void Emit(std::string_view text) {
  if (capture != nullptr) {
    capture->append(text);
  } else {
    FileOut.Write(text);
  }
}

// Each capture keeps the one it replaced and restores it on destruction, so nested captures must
// end in the reverse order of their creation.
CaptureOutput::CaptureOutput(std::string& into) : previous_(capture) { capture = &into; }

CaptureOutput::~CaptureOutput() { capture = previous_; }

// --- Numbers and texts ----------------------------------------------------------------------

namespace {

void ReplaceFirst(std::string& text, char from, char to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text[at] = to;
}

// "%.*f" of the value: to_chars writes what printf writes, without the locale.
std::string Formatted(int decimals, double value) {
  char text[512];
  // One byte is held back for the terminator written at r.ptr.
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, decimals);
  if (r.ec == std::errc()) {
    *r.ptr = '\0';
  } else {
    // When to_chars cannot fit the value, snprintf writes it, cut to the buffer.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
  }
  // A value that rounds to zero from below, such as -0.001 at 2 decimals, gives "-0.00", which
  // becomes "0.00".
  std::string out = CheckNegativeZero(text);
  // Fixed output has at most one '.', so replacing the first one is enough.
  if (UseComma) ReplaceFirst(out, '.', ',');
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipDigits(std::string_view text, size_t i) {
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i;
}

}  // namespace

unsigned LeadingNumber(std::string_view text) {
  unsigned value = 0;
  for (size_t i = 0; i < text.size() && IsDigit(text[i]); ++i) {
    // Reading stops at the first non-digit: "12ab" gives 12.
    value = value * 10u + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

std::string ToAmount(double value) { return Formatted(DECIMALES_MONTO, value); }

// Text already formatted keeps its digits and number of decimals; only the sign of zero and the
// decimal separator change.
std::string ToAmount(std::string_view text) {
  std::string out = CheckNegativeZero(text);
  if (UseComma) {
    ReplaceFirst(out, '.', ',');
  } else {
    ReplaceFirst(out, ',', '.');
  }
  return out;
}

std::string ToUnitPrice(double value) { return Formatted(DECIMALES_PRECIO, value); }

std::string ToUnitPrice(std::string_view text) {
  constexpr size_t kDecimals = DECIMALES_PRECIO;
  std::string out = CheckNegativeZero(text);
  const char chosen = UseComma ? ',' : '.';
  // The other separator becomes the chosen one; then the decimals are padded or cut, not rounded:
  // with four, "1.5" gives "1.5000" and "1.234567" gives "1.2345".
  ReplaceFirst(out, UseComma ? '.' : ',', chosen);
  size_t at = out.find(chosen);
  if (at == std::string::npos) return out + chosen + "0000";
  size_t decimals = out.size() - at - 1;
  if (decimals < kDecimals) {
    out.append(kDecimals - decimals, '0');
  } else {
    out.resize(at + 1 + kDecimals);
  }
  return out;
}

std::string ToInt(unsigned value) { return std::to_string(value); }

std::string FullNumber(std::string_view prefix, std::string_view number) {
  char text[100];
  // The number is its leading digits, zero-padded to eight: prefix "X" and "123abc" give
  // "X-00000123".
  std::snprintf(text, sizeof text, "%.*s-%08u", static_cast<int>(prefix.size()), prefix.data(),
                LeadingNumber(number));
  return text;
}

std::string ToANSI(std::string_view text) { return platform::OemToAnsi(text); }

double FromAmount(std::string_view input) {
  if (input.empty()) return 0;
  std::string text(input);
  // A comma is accepted as the decimal point.
  ReplaceFirst(text, ',', '.');
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // The sign is taken here and applied at the end, since from_chars does not accept a leading '+'.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t start = i;
  size_t end = SkipDigits(text, i);
  size_t digits = end - start;
  if (end < text.size() && text[end] == '.') {
    size_t after = SkipDigits(text, end + 1);
    digits += after - end - 1;
    end = after;
  }
  // Text without digits, such as "." or "abc", reads as 0.
  if (digits == 0) return 0;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    size_t j = end + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    size_t k = SkipDigits(text, j);
    // An 'e' without digits after it is left out, so "1e" reads as 1.
    if (k > j) end = k;
  }
  // from_chars reads the decimal form alone, whatever the process's locale.
  double value = 0;
  // When from_chars fails, it leaves value unchanged, so the result is then 0.
  std::from_chars(text.data() + start, text.data() + end, value, std::chars_format::general);
  return negative ? -value : value;
}

std::string CheckNegativeZero(std::string_view text) {
  // Only a '-' followed by zeros and points alone is dropped: "-0.00" gives "0.00", while "-0.01"
  // stays as it is.
  if (!text.empty() && text[0] == '-' &&
      text.find_first_not_of("0.", 1) == std::string_view::npos) {
    return std::string(text.substr(1));
  }
  return std::string(text);
}

const SpecialChar SpecialChars[5] = {
    {'&', "&amp;"}, {'>', "&gt;"}, {'<', "&lt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};

namespace {

// Bytes that a value cannot carry as they stand: the five special characters and the control
// bytes but the tab.
const std::array<bool, 256> kNeedsCare = [] {
  std::array<bool, 256> care{};
  // Every control byte but the tab, LF and CR included, is marked; XML 1.0 cannot carry most of
  // them.
  for (int c = 0; c < 0x20; ++c) care[c] = c != '\t';
  for (const SpecialChar& s : SpecialChars) care[static_cast<unsigned char>(s.character)] = true;
  return care;
}();

// Appends the value as XML writes it, copying the runs that need nothing in one go.
void AppendXmlValue(std::string& out, std::string_view text) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes that need nothing extend the current run; bytes of 0x80 and above pass unchanged.
    if (!kNeedsCare[c]) continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    const char* entity = nullptr;
    for (const SpecialChar& s : SpecialChars) {
      if (s.character == text[i]) {
        entity = s.entity;
        break;
      }
    }
    if (entity != nullptr) {
      out += entity;
    } else {
      // A marked byte that is not one of the specials becomes a space: "a\x01b" gives "a b".
      out += ' ';
    }
  }
  out.append(text.substr(run));
}

void AppendTag(std::string& out, std::string_view name, std::string_view id, bool closing) {
  out += '<';
  if (closing) out += '/';
  out.append(name);
  if (!id.empty()) {
    out += " id=\"";
    out.append(id);
    out += '"';
  }
  out += '>';
}

// A line is built here and handed to the sink once; the buffer is reused.
std::string& LineBuffer() {
  // Static so that its capacity is reused; each writer clears it on taking it, so its text must
  // reach Emit before the next LineBuffer call.
  static std::string line;
  line.clear();
  return line;
}

}  // namespace

std::string XmlValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendXmlValue(out, text);
  return out;
}

// --- Tag writers ----------------------------------------------------------------------------

void DoLevel(unsigned n) { Emit(std::string(n, '\t')); }

void DoTag(std::string_view name, std::string_view id, bool closing) {
  std::string& text = LineBuffer();
  AppendTag(text, name, id, closing);
  Emit(text);
}

void OpenTag(std::string_view name, std::string_view id, unsigned level) {
  std::string& text = LineBuffer();
  text.append(level, '\t');
  AppendTag(text, name, id, false);
  Emit(text);
}

void CloseTag(std::string_view name, unsigned level) {
  std::string& text = LineBuffer();
  text.append(level, '\t');
  AppendTag(text, name, {}, true);
  Emit(text);
}

void LineEnd() { Emit("\n"); }

void TagValue(std::string_view name, std::string_view value, unsigned level) {
  std::string& line = LineBuffer();
  line.append(level, '\t');
  AppendTag(line, name, {}, false);
  AppendXmlValue(line, value);
  AppendTag(line, name, {}, true);
  // Only TagValue ends its own line; OpenTag, CloseTag and DoTag leave the line end to LineEnd.
  line += '\n';
  Emit(line);
}

void DGINode(const Documents& nodes, CintaAuditoria::Tags tag, std::string_view name,
             unsigned level, bool amount) {
  std::string gathered;
  for (const HostAudit::AuditNode& node : nodes) {
    if (node.tag != tag) continue;
    // Every node with the tag contributes its value, in order, joined by single spaces; with none,
    // nothing is written.
    if (!gathered.empty()) gathered += ' ';
    gathered += node.value;
  }
  if (gathered.empty()) return;
  TagValue(name, amount ? ToAmount(std::string_view(gathered)) : gathered, level);
}

// --- Output files ---------------------------------------------------------------------------

bool OpenPlainFile(const std::string& name) { return FileOut.Open(name); }

bool WriteOnPlainFile(std::string_view line) {
  // A closed or failed file refuses the line before anything is written.
  if (!FileOut.IsOpen() || !FileOut.Good()) return false;
  FileOut.Write(line);
  FileOut.Write("\n");
  return FileOut.Good();
}

bool ClosePlainFile() { return FileOut.Close(); }

bool OpenXML(const std::string& name, std::string_view root) {
  if (!OpenPlainFile(name)) return false;
  // The header and root tag go through Emit, so a live capture would take them instead of the
  // file.
  Emit("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
  LineEnd();
  DoTag(root, {}, false);
  LineEnd();
  return true;
}

bool CloseXML(std::string_view root) {
  // A file that is not open gives false without writing the closing tag.
  if (!FileOut.IsOpen()) return false;
  DoTag(root, {}, true);
  LineEnd();
  return FileOut.Close();
}

void DiscardOutput() { FileOut.Discard(); }

}  // namespace HostFunctions
