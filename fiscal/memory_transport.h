// An in-memory line in place of a device, so that tests and the fuzz target can run the
// exchange without a printer. The link reads the bytes fed to the line one at a time; once
// they are used up every read is an immediate time-out. Everything the link writes is kept,
// and an optional responder sees each write, so a test can answer a command as it arrives.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace fiscal {

class MemoryLine {
 public:
  // Bytes the printer side sends.
  void Feed(std::string_view bytes) { input_.append(bytes); }
  bool HasInput() const { return pos_ < input_.size(); }
  int ReadByte();  // 0..255, or -1 when nothing is left
  void Write(std::string_view bytes);
  // Everything the link wrote (frames, ACK, NAK), in order.
  const std::string& written() const { return written_; }
  void ClearWritten() { written_.clear(); }

  // Called after each write of the link with what it wrote.
  std::function<void(MemoryLine& line, std::string_view bytes)> responder;

 private:
  std::string input_;
  size_t pos_ = 0;
  std::string written_;
};

// Opens a link over the line in the first free record, as a TCP link takes one: the handler,
// or -11 when every record is in use. The line must outlive the link (CloseComFiscal).
int OpenMemoryFiscal(MemoryLine* line, int mode);

}  // namespace fiscal
