// The facade's output file, number and text formatting, and the tag writers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/constants.h"
#include "base/held_file.h"
#include "base/myio.h"
#include "base/status_line.h"
#include "host/host_functions.h"
#include "host/output/facade_internal.h"
#include "platform/codepage.h"
#include "platform/standard_streams.h"

namespace HostFunctions {

// --- The output file ----------------------------------------------------------------------

namespace {

// Text is handed to the system in pieces of about this size.
constexpr size_t kFlushSize = 64 * 1024;

}  // namespace

TextFile::~TextFile() { Discard(); }

namespace {

// Whether the file `st` describes is the one the standard output is sent to.
bool IsStandardOutput(const struct stat& st) {
  struct stat out;
  return ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

}  // namespace

bool TextFile::Open(const std::string& path) {
  if (IsOpen()) Close();
  name_ = path;
  failed_ = false;
  buffer_.clear();
  standard_output_ = false;
  standard_error_closed_ = false;
  // Closed when the run started, the standard error is a stand-in now, as a closed standard
  // output is below: nothing written there would reach anyone.
  if (platform::StandardStreamWasClosed(STDERR_FILENO) &&
      platform::NamesStandardStream(path.c_str(), STDERR_FILENO)) {
    standard_error_closed_ = true;
    open_error_ = EBADF;
    return false;
  }
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && IsStandardOutput(st)) {
    // Closed when the run started, the standard output is a stand-in now: what is written
    // there goes nowhere, and the run must not pass for one that wrote its output.
    if (platform::StandardStreamWasClosed(STDOUT_FILENO) &&
        platform::NamesStandardStream(path.c_str(), STDOUT_FILENO)) {
      standard_output_ = true;
      open_error_ = EBADF;
      return false;
    }
    // Its own descriptor shares the standard output's position and its appending.
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    standard_output_ = fd_ >= 0;
  } else if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  } else if (replacement_.Begin(path.c_str(), FileReplacement::TargetPermission, true)) {
    open_ = true;
    return true;
  }
  if (fd_ < 0) {
    open_error_ = errno;
    return false;
  }
  open_ = true;
  return true;
}

bool TextFile::InUse() const { return open_error_ == EWOULDBLOCK && replacement_.in_use(); }

std::string TextFile::WhyNotOpened() const {
  if (InUse()) return HeldFile::InUseText(replacement_.temporary());
  if (standard_output_) return kStandardOutputFailed;
  if (standard_error_closed_) return kStandardErrorFailed;
  return "Error abriendo " + name_ + ": " + std::strerror(open_error_) + "\n";
}

void TextFile::SayWhyNotOpened() const { std::fputs(WhyNotOpened().c_str(), stderr); }

void TextFile::SayWhyNotWritten() const {
  if (standard_output_) {
    std::fputs(kStandardOutputFailed, stderr);
  } else {
    std::fprintf(stderr, "Error escribiendo %s\n", name_.c_str());
  }
}

void TextFile::Write(std::string_view text) {
  if (!open_ || failed_) return;
  PutText(buffer_, text);
  if (buffer_.size() >= kFlushSize) Flush();
}

void TextFile::Settle() {
  if (!open_ || failed_) {
    buffer_.clear();
  } else if (buffer_.size() >= kFlushSize) {
    Flush();
  }
}

// A failed write of the temporary has removed it already.
bool TextFile::Flush() {
  if (fd_ < 0) {
    if (!failed_ && !buffer_.empty()) failed_ = !replacement_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return !failed_;
  }
  // What the tool printed before this piece comes before it, and on a terminal it starts where a
  // status line stood.
  if (standard_output_) {
    StatusLine::Break();
    if (std::fflush(stdout) != 0) failed_ = true;
  }
  size_t done = 0;
  while (done < buffer_.size() && !failed_) {
    ssize_t n = mywrite(fd_, buffer_.data() + done, buffer_.size() - done);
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
  if (!open_) return true;
  Flush();
  if (fd_ >= 0) {
    if (myclose(fd_) != 0) failed_ = true;
    fd_ = -1;
  } else if (failed_) {
    replacement_.Abandon();
  } else if (!replacement_.Commit()) {
    failed_ = true;
  }
  open_ = false;
  return !failed_;
}

bool TextFile::SetAside(const char* ending) {
  if (!open_ || fd_ >= 0) return false;
  replacement_.SetAside(ending);
  return true;
}

void TextFile::Discard() {
  buffer_.clear();
  if (fd_ >= 0) myclose(fd_);
  fd_ = -1;
  replacement_.Abandon();
  open_ = false;
}

// --- The sink -------------------------------------------------------------------------------

std::string& Out() { return FileOut.Raw(); }

void Written() { FileOut.Settle(); }

void PutText(std::string& out, std::string_view text) {
  for (;;) {
    size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      out.append(text);
      return;
    }
    out.append(text.substr(0, lf));
    out.append(kLineEnd);
    text.remove_prefix(lf + 1);
  }
}

void Emit(std::string_view text) {
  PutText(Out(), text);
  Written();
}

// --- Numbers and texts ----------------------------------------------------------------------

namespace {

void ReplaceFirst(std::string& text, char from, char to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text[at] = to;
}

std::string Formatted(int decimals, double value) {
  char text[512];
  return std::string(text, AmountText(value, decimals, text, sizeof text));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipDigits(std::string_view text, size_t i) {
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i;
}

}  // namespace

// The C library's digits are those of the double's exact value, rounded to the nearest and a
// tie to the even digit. Below 2^52 after scaling, the scaled value and the exact error of the
// scaling (fma) tell that rounding exactly, so the digits come from an integer; other values,
// infinities and NaN are left to snprintf.
size_t FixedText(double value, int decimals, char* out, size_t size) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  static constexpr double kExactBelow = 4503599627370496.0;  // 2^52: halves are still exact
  const double magnitude = std::fabs(value);
  const double scale = decimals >= 0 && decimals <= 8 ? kPowers[decimals] : 0;
  const double scaled = magnitude * scale;
  if (scale == 0 || !(scaled < kExactBelow) || size < 32) {
    int length = std::snprintf(out, size, "%.*f", decimals, value);
    if (length < 0) length = 0;
    return std::min(static_cast<size_t>(length), size - 1);
  }
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;  // exact
  auto units = static_cast<uint64_t>(whole);
  // The exact value is scaled + error, |error| at most half a unit of scaled's last place: it
  // moves the rounding only when scaled lies on the half itself.
  if (fraction > 0.5) {
    ++units;
  } else if (fraction == 0.5) {
    const double error = std::fma(magnitude, scale, -scaled);
    if (error > 0 || (error == 0 && (units & 1) != 0)) ++units;
  }
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + units % 10);
    units /= 10;
  } while (units != 0);
  while (count <= decimals) digits[count++] = '0';  // a digit before the point
  size_t length = 0;
  if (std::signbit(value)) out[length++] = '-';
  while (count > 0) {
    if (count == decimals) out[length++] = '.';
    out[length++] = digits[--count];
  }
  out[length] = '\0';
  return length;
}

size_t AmountText(double value, int decimals, char* out, size_t size) {
  size_t length = FixedText(value, decimals, out, size);
  if (length > 0 && out[0] == '-' &&
      std::string_view(out + 1, length - 1).find_first_not_of("0.") == std::string_view::npos) {
    std::memmove(out, out + 1, length);  // the end zero with it
    --length;
  }
  if (UseComma) {
    if (auto* point = static_cast<char*>(std::memchr(out, '.', length))) *point = ',';
  }
  return length;
}

unsigned LeadingNumber(std::string_view text) {
  unsigned value = 0;
  for (size_t i = 0; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10u + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

std::string ToAmount(double value) { return Formatted(DECIMALES_MONTO, value); }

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
  std::snprintf(text, sizeof text, "%.*s-%08u", static_cast<int>(prefix.size()), prefix.data(),
                LeadingNumber(number));
  return text;
}

std::string ToANSI(std::string_view text) { return platform::OemToAnsi(text); }

namespace {

// The plain texts amounts come in, blanks, a sign, at most 15 digits with a point or the first
// comma and no exponent, read as a whole number over a power of ten: both are exact doubles, so
// their quotient is the correctly rounded value that from_chars gives too. Anything else: false.
bool ReadPlainAmount(std::string_view text, double& value) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  size_t i = 0;
  // Amounts mostly start with their digits, which are no blanks.
  while (i < text.size() && !IsDigit(text[i]) &&
         std::isspace(static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t whole = 0;
  unsigned digits = 0;
  unsigned decimals = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      whole = whole * 10 + static_cast<unsigned>(c - '0');
      ++digits;
      if (point) ++decimals;
      if (digits > 15) return false;
    } else if (!point && (c == '.' || c == ',')) {
      point = true;
    } else {
      break;
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) return false;
  const double read = digits == 0 ? 0 : static_cast<double>(whole) / kPowers[decimals];
  value = negative && digits != 0 ? -read : read;
  return true;
}

}  // namespace

double FromAmount(std::string_view input) {
  if (input.empty()) return 0;
  if (double value = 0; ReadPlainAmount(input, value)) return value;
  std::string text(input);
  ReplaceFirst(text, ',', '.');
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t start = i;
  size_t end = SkipDigits(text, i);
  size_t digits = end - start;
  if (end < text.size() && text[end] == '.') {
    size_t after = SkipDigits(text, end + 1);
    digits += after - end - 1;
    end = after;
  }
  if (digits == 0) return 0;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    size_t j = end + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    size_t k = SkipDigits(text, j);
    if (k > j) end = k;
  }
  // from_chars reads the decimal form alone, whatever the process's locale.
  double value = 0;
  std::from_chars(text.data() + start, text.data() + end, value, std::chars_format::general);
  return negative ? -value : value;
}

std::string CheckNegativeZero(std::string_view text) {
  if (!text.empty() && text[0] == '-' &&
      text.find_first_not_of("0.", 1) == std::string_view::npos) {
    return std::string(text.substr(1));
  }
  return std::string(text);
}

const SpecialChar SpecialChars[5] = {
    {'&', "&amp;"}, {'>', "&gt;"}, {'<', "&lt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};

namespace {

// What a value byte becomes in XML: 0 itself, 1 a blank, 2 + i the entity of SpecialChars[i].
struct ValueBytes {
  unsigned char kind[256] = {};
  ValueBytes() {
    for (unsigned c = 0; c < 0x20; ++c) kind[c] = c == '\t' ? 0 : 1;
    for (unsigned i = 5; i-- > 0;) {
      kind[static_cast<unsigned char>(SpecialChars[i].character)] = static_cast<unsigned char>(2 + i);
    }
  }
};

}  // namespace

void PutValue(std::string& out, std::string_view value) {
  static const ValueBytes bytes;
  const char* start = value.data();
  const char* end = start + value.size();
  for (const char* p = start; p != end; ++p) {
    const unsigned kind = bytes.kind[static_cast<unsigned char>(*p)];
    if (kind == 0) continue;
    out.append(start, static_cast<size_t>(p - start));
    if (kind == 1) {
      out += ' ';
    } else {
      out += SpecialChars[kind - 2].entity;
    }
    start = p + 1;
  }
  out.append(start, static_cast<size_t>(end - start));
}

std::string XmlValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  PutValue(out, text);
  return out;
}

// --- Tag writers ----------------------------------------------------------------------------

void PutTag(std::string& out, std::string_view name, std::string_view id, bool closing) {
  out += closing ? "</" : "<";
  PutText(out, name);
  if (!id.empty()) {
    out += " id=\"";
    PutText(out, id);
    out += '"';
  }
  out += '>';
}

void PutLeaf(std::string& out, std::string_view name, std::string_view value, unsigned level) {
  out.append(level, '\t');
  out += '<';
  out += name;
  out += '>';
  PutValue(out, value);
  out += "</";
  out += name;
  out += '>';
  out += kLineEnd;
}

void DoLevel(unsigned n) {
  Out().append(n, '\t');
  Written();
}

void DoTag(std::string_view name, std::string_view id, bool closing) {
  PutTag(Out(), name, id, closing);
  Written();
}

void OpenTag(std::string_view name, std::string_view id, unsigned level) {
  DoLevel(level);
  DoTag(name, id, false);
}

void CloseTag(std::string_view name, unsigned level) {
  DoLevel(level);
  DoTag(name, {}, true);
}

void LineEnd() {
  Out() += kLineEnd;
  Written();
}

void TagValue(std::string_view name, std::string_view value, unsigned level) {
  if (name.find('\n') == std::string_view::npos) {
    PutLeaf(Out(), name, value, level);
    Written();
    return;
  }
  OpenTag(name, {}, level);
  Emit(XmlValue(value));
  CloseTag(name, 0);
  LineEnd();
}

void DGINode(const Documents& nodes, CintaAuditoria::Tags tag, std::string_view name,
             unsigned level, bool amount) {
  std::string gathered;
  for (const HostAudit::AuditNode& node : nodes) {
    if (node.tag != tag) continue;
    if (!gathered.empty()) gathered += ' ';
    gathered += node.value;
  }
  if (gathered.empty()) return;
  TagValue(name, amount ? ToAmount(std::string_view(gathered)) : gathered, level);
}

// --- Output files ---------------------------------------------------------------------------

bool OpenPlainFile(const std::string& name) { return FileOut.Open(name); }

bool WriteOnPlainFile(std::string_view line) {
  if (!FileOut.IsOpen() || !FileOut.Good()) return false;
  FileOut.Write(line);
  FileOut.Write("\n");
  return FileOut.Good();
}

bool ClosePlainFile() { return FileOut.Close(); }

bool OpenXML(const std::string& name, std::string_view root) {
  if (!OpenPlainFile(name)) return false;
  Emit("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
  LineEnd();
  DoTag(root, {}, false);
  LineEnd();
  return true;
}

bool CloseXML(std::string_view root) {
  if (!FileOut.IsOpen()) return false;
  DoTag(root, {}, true);
  LineEnd();
  return FileOut.Close();
}

void DiscardOutput() { FileOut.Discard(); }

}  // namespace HostFunctions
