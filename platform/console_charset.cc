#include "platform/console_charset.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/codepage.h"

namespace platform {

namespace {

// The name of the locale that the C library takes for the charset; null when none is set.
const char* LocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

bool NameSaysUtf8(const char* name) {
  return strcasestr(name, "utf-8") != nullptr || strcasestr(name, "utf8") != nullptr;
}

// Looked up without touching the process's own locale.
bool InstalledAsUtf8(const char* name) {
  const locale_t locale = newlocale(LC_CTYPE_MASK, name, locale_t{});
  if (locale == locale_t{}) return false;
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  freelocale(locale);
  return utf8;
}

bool WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// stdio's write of a stream of the layer: the bytes as UTF-8 on the stream's descriptor. A
// count short of `size` tells stdio that the write failed (errno says why).
ssize_t WriteUtf8(void* cookie, const char* oem, std::size_t size) {
  const int fd = *static_cast<const int*>(cookie);
  constexpr std::size_t kPiece = 1024;
  char utf8[3 * kPiece];
  std::size_t done = 0;
  while (done < size) {
    const std::size_t take = std::min(size - done, kPiece);
    std::size_t length = 0;
    for (std::size_t i = 0; i < take; ++i) {
      length += OemToUtf8(static_cast<unsigned char>(oem[done + i]), utf8 + length);
    }
    if (!WriteAll(fd, utf8, length)) break;
    done += take;
  }
  return static_cast<ssize_t>(done);
}

std::FILE* Utf8Stream(int* fd, int buffering) {
  std::FILE* stream = fopencookie(fd, "w", {nullptr, WriteUtf8, nullptr, nullptr});
  if (stream != nullptr && std::setvbuf(stream, nullptr, buffering, BUFSIZ) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

std::atomic<bool> layer_under_stderr{false};

}  // namespace

bool ConsoleIsUtf8() {
  const char* name = LocaleName();
  return name != nullptr && (NameSaysUtf8(name) || InstalledAsUtf8(name));
}

std::string ConsoleText(std::string_view oem) {
  return ConsoleIsUtf8() ? OemToUtf8(oem) : std::string(oem);
}

void UseConsoleCharset() {
  if (!ConsoleIsUtf8()) return;
  static int out_fd = STDOUT_FILENO;
  static int err_fd = STDERR_FILENO;
  std::FILE* out = Utf8Stream(&out_fd, ::isatty(STDOUT_FILENO) == 1 ? _IOLBF : _IOFBF);
  std::FILE* err = Utf8Stream(&err_fd, _IONBF);
  if (out == nullptr || err == nullptr) {
    // Nothing was written through them: closing writes nothing.
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return;
  }
  // The C library's own streams stay open under the layer: closing them would close 1 and 2.
  stdout = out;
  stderr = err;
  layer_under_stderr.store(true);
}

bool StandardErrorHasTheLayer() { return layer_under_stderr.load(); }

}  // namespace platform
