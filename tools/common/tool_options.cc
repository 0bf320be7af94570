/*
 * Reads the shared range options and checks the file names of a run, ending the process with a
 * message when they are refused. ReadDateRange and ReadZRange split "a,b" with Halves, then
 * convert each half; a bad half exits with 3 or 9 at once, and a bad format or order goes through
 * Refuse, which prints, shows usage and exits with 1. SameFile compares resolved paths and then
 * device and inode; CheckFileConflicts applies it to every pair of names and to the working files.
 * PrintMessage and StandardOutputFailed share the standard output's error state, falling back to
 * the standard error.
 */
#include "tools/common/tool_options.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/error_handling.h"
#include "base/shared_texts.h"
#include "base/status_line.h"
#include "host/host_functions.h"
#include "host/tape/working_files.h"

namespace ToolOptions {

// Example: "a\\b/c" gives "c", and "dir/" gives an empty name, since nothing follows the last
// slash.
std::string BaseName(const char* path) {
  std::string p = path;
  const size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Stops at the first non-digit, so "+7x" gives 7 and "abc" gives 0.
unsigned ReadNumber(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  // The sign is consumed for both '+' and '-', but only '-' sets negative.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  unsigned value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10u + static_cast<unsigned>(*text - '0');
  }
  return negative ? 0u - value : value;
}

// The exit makes the function end the process even if usage returns, which keeps the [[noreturn]]
// promise.
void Refuse(const char* message, UsageFunction usage) {
  std::fputs(message, stderr);
  usage();
  std::exit(1);
}

namespace {

// The text up to the first comma and the text after it; false without a comma.
bool Halves(const char* text, std::string& first, std::string& second) {
  const std::string t = text;
  const size_t comma = t.find(',');
  // Splits at the first comma only, so "1,2,3" gives "1" and "2,3".
  if (comma == std::string::npos) return false;
  first = t.substr(0, comma);
  second = t.substr(comma + 1);
  return true;
}

// weakly_canonical follows links for the part of the path that exists. If it reports an error, the
// lexically normalized absolute path is used instead.
std::filesystem::path Resolved(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(name, ec).lexically_normal();
  std::filesystem::path p = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute : p;
}

}  // namespace

void ReadDateRange(const char* text, DateTime::Date& from, DateTime::Date& to, UsageFunction usage) {
  std::string first, second;
  if (!Halves(text, first, second)) Refuse("Error en formato de rango de fechas\n", usage);
  from = DateTime::Date(first.c_str());
  if (from.IsInvalid()) {
    std::fprintf(stderr, "Fecha desde '%s' inv\xA0lida (debe ser en formato AAMMDD)\n", first.c_str());
    std::exit(3);
  }
  to = DateTime::Date(second.c_str());
  if (to.IsInvalid()) {
    std::fprintf(stderr, "Fecha hasta '%s' inv\xA0lida (debe ser en formato AAMMDD)\n", second.c_str());
    std::exit(3);
  }
  // The two dates are compared only after both have proven valid.
  if (from > to) Refuse("Rango de fechas inv\xA0lido\n", usage);
}

void ReadZRange(const char* text, unsigned& from, unsigned& to, UsageFunction usage) {
  std::string first, second;
  if (!Halves(text, first, second)) Refuse("Error en formato de rango de zetas\n", usage);
  from = ReadNumber(first.c_str());
  to = ReadNumber(second.c_str());
  // 0 is what ReadNumber gives for no digits, so "0", "" and "x" are all refused here. "1,2,3"
  // passes as 1 and 2.
  if (from == 0) {
    std::fprintf(stderr, "Z desde '%s' inv\xA0lida\n", first.c_str());
    std::exit(9);
  }
  if (to == 0) {
    std::fprintf(stderr, "Z hasta '%s' inv\xA0lida\n", second.c_str());
    std::exit(9);
  }
  if (from > to) Refuse("Rango de zetas inv\xA0lido\n", usage);
}

// A date range left invalid and a Z range left at 0 mean "not given": ReadDateRange and ReadZRange
// never leave those values on success.
void CheckOneRange(const DateTime::Date& from_date, unsigned from_z, UsageFunction usage) {
  if (!from_date.IsInvalid() && from_z != 0) {
    Refuse("Si se especifica un rango de fechas, no se debe especificar un rango de zetas\n",
           usage);
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  // The path comparison catches names of files that do not exist yet. The stat test catches hard
  // links, which path resolution cannot see.
  if (Resolved(a) == Resolved(b)) return true;
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Names are held by pointer into the initializer list, so they stay valid for the call. Example:
// {"a", "", "./a"} reports "Archivo './a' en conflicto con 'a'".
bool CheckFileConflicts(std::initializer_list<std::string> names) {
  std::vector<const std::string*> files;
  for (const std::string& name : names) {
    if (!name.empty()) files.push_back(&name);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (SameFile(*files[i], *files[j])) {
        std::fprintf(stderr, "Archivo '%s' en conflicto con '%s'\n", files[i]->c_str(),
                     files[j]->c_str());
        return false;
      }
    }
    for (const char* working : WorkingFiles::kNames) {
      if (SameFile(*files[i], working)) {
        std::fprintf(stderr, "Archivo '%s' en conflicto con '%s'\n", files[i]->c_str(), working);
        return false;
      }
    }
  }
  return true;
}

bool CheckRegularFiles(std::initializer_list<std::string> names, std::FILE* stream) {
  for (const std::string& name : names) {
    struct stat st;
    // Empty names pass, and so do names that stat cannot reach. stat follows links, so a link to a
    // regular file passes.
    if (name.empty() || stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    if (stream == stdout) {
      PrintMessage("%s no es un archivo regular\n", name.c_str());
    } else {
      std::fprintf(stream, "%s no es un archivo regular\n", name.c_str());
    }
    return false;
  }
  return true;
}

// The flush comes first so that buffered bytes that fail show up now. ferror also catches an
// earlier failure that a flush now would not report.
bool StandardOutputFailed() { return std::fflush(stdout) != 0 || std::ferror(stdout); }

bool StandardOutputWritten() {
  if (!StandardOutputFailed()) return true;
  std::fputs(HostFunctions::TextFile::kStandardOutputFailed, stderr);
  return false;
}

void AbortWithError(const char* context) {
  const ErrorHandling::ErrorRecord* e = ErrorHandling::GetLastError();
  // The status line is broken before printing, so the message starts on a line of its own.
  StatusLine::Break();
  if (e->description != nullptr && e->description[0] != '\0') {
    std::fprintf(stderr, "%s: %s (%s)\n", context, e->description, e->context);
  } else {
    std::fprintf(stderr, "Error (%s)\n", context);
  }
  std::exit(2);
}

void EndWithNoZ(bool on_standard_output) {
  if (on_standard_output) {
    PrintMessage("%s\n", SharedTexts::kNoZInRange);
  } else {
    std::fprintf(stderr, "%s\n", SharedTexts::kNoZInRange);
  }
  std::exit(9);
}

void PrintMessage(const char* format, ...) {
  StatusLine::Break();
  va_list args, again;
  va_start(args, format);
  // A va_list that vprintf has consumed cannot be reused, so the fallback needs its own copy.
  va_copy(again, args);
  // A standard output that failed before keeps failing: the message is not tried there.
  if (std::ferror(stdout) || std::vprintf(format, args) < 0 || StandardOutputFailed()) {
    // This also runs when vprintf succeeded but the flush failed, so the message can appear on
    // both streams.
    std::vfprintf(stderr, format, again);
  }
  va_end(again);
  va_end(args);
}

}  // namespace ToolOptions
