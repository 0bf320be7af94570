// The library's own messages to the person at the machine: the refusal of a line rate, the rate
// a search found, the hint to look for another rate, why a port would not open. They go through
// one sink so that each program shows them where its user looks: the standard error unless the
// program sets another (the window tools set their message box). A message is one line of code
// page 850 text, handed over without its line feed. On the standard error it is written in the
// charset of the user's locale, as the console tools write their own texts
// (platform/console_charset.h): UTF-8 in a UTF-8 locale, code page 850 otherwise.
#pragma once

namespace platform {

using MessageSink = void (*)(const char* line);

// Sets the process-wide sink; nullptr restores the standard error. Safe from any thread.
void SetMessageSink(MessageSink sink);

// Formats one line and hands it to the sink.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
