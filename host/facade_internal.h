// Internal to the facade: where its writers put their text, and a number reader they share.
//
// The writers write to FileOut, or to a string while a capture lives: the tax-office writer
// builds a document's sale lines in memory, so that netting a void into the line before it
// replaces that line's element before anything reaches the file (which may be a pipe).
#pragma once

#include <string>
#include <string_view>

namespace HostFunctions {

// Writes raw text (LF for a line end) to the current sink.
void Emit(std::string_view text);

// While it lives, the writers append to `into` instead of FileOut. Captures nest.
class CaptureOutput {
 public:
  explicit CaptureOutput(std::string& into);
  ~CaptureOutput();
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;

 private:
  std::string* previous_;
};

// The leading decimal digits of a text, modulo 2^32; 0 when it does not start with a digit.
unsigned LeadingNumber(std::string_view text);

}  // namespace HostFunctions
