// One byte stream to the host (the master side of the pseudo-terminal, or one TCP
// connection) with the time-outs the printer's protocol needs. A byte written to the wake
// descriptor ends every wait at once: that is how the printer is stopped.
#pragma once

#include <functional>
#include <string>

namespace simprinter {

class ByteLine {
 public:
  static constexpr int kTimeout = -1;
  static constexpr int kClosed = -2;
  using Logger = std::function<void(bool in, const std::string& bytes)>;

  ByteLine(int fd, bool socket, int wake_fd, Logger logger)
      : fd_(fd), socket_(socket), wake_(wake_fd), logger_(std::move(logger)) {}

  // Next byte 0..255, kTimeout after timeout_ms (negative: no limit), kClosed when the peer
  // is gone or the printer stops.
  int ReadByte(int timeout_ms);
  void Unread() { if (pos_ > 0) --pos_; }
  bool Write(const std::string& bytes);
  // Sleeps; false when the printer stops meanwhile.
  bool Pause(int ms);
  void HangUp() { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  // Waits for the descriptor to become ready; false on time-out, stop or hang-up.
  bool WaitFor(short events, int timeout_ms);

  int fd_;
  bool socket_;
  int wake_;
  Logger logger_;
  std::string buf_;
  size_t pos_ = 0;
  bool closed_ = false;
};

}  // namespace simprinter
