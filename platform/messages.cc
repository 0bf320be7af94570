#include "platform/messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console_charset.h"

namespace platform {

namespace {

// A console tool's standard error converts what goes through it already; elsewhere (a program
// of its own over libcoblenix32) the line is converted here.
void ToStandardError(const char* line) {
  if (StandardErrorHasTheLayer()) {
    std::fprintf(stderr, "%s\n", line);
  } else {
    std::fprintf(stderr, "%s\n", ConsoleText(line).c_str());
  }
}

std::atomic<MessageSink> Sink{ToStandardError};

}  // namespace

void SetMessageSink(MessageSink sink) { Sink.store(sink ? sink : ToStandardError); }

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  Sink.load()(line.c_str());
}

}  // namespace platform
