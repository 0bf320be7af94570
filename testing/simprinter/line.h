// One byte stream to the host (the master side of the pseudo-terminal, or one TCP
// connection) with the time-outs the printer's protocol needs. A byte written to the wake
// descriptor ends every wait at once: that is how the printer is stopped.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace simprinter {

// The speed of a terminal's settings in baud (its output speed, which the host sets with the
// input speed); 0 when it cannot be read or is none of the usual rates.
long TerminalRate(int fd);
// Sets both speeds of the terminal to `rate`; false for a rate it has no setting for.
bool SetTerminalRate(int fd, long rate);

class ByteLine {
 public:
  static constexpr int kTimeout = -1;
  static constexpr int kClosed = -2;
  using Logger = std::function<void(bool in, const std::string& bytes)>;
  // Whether bytes read from the host (`in`) or written to it pass the line; those that do not
  // are lost, as on a serial line whose two ends are set to different rates. Unset: all pass.
  using Pass = std::function<bool(bool in, const std::string& bytes)>;

  ByteLine(int fd, bool socket, int wake_fd, Logger logger, Pass pass = nullptr)
      : fd_(fd), socket_(socket), wake_(wake_fd), logger_(std::move(logger)), pass_(std::move(pass)) {}

  // Next byte 0..255, kTimeout after timeout_ms (negative: no limit), kClosed when the peer
  // is gone or the printer stops. Bytes that do not pass are read and dropped meanwhile.
  int ReadByte(int timeout_ms);
  // From now on `*waiting` is true exactly while a read without a time limit waits, with every
  // byte read so far handed out.
  void ShowWaitsIn(std::atomic<bool>* waiting) { waiting_ = waiting; }
  void Unread() { if (pos_ > 0) --pos_; }
  // True also for bytes that do not pass: the printer sent them, the line lost them.
  bool Write(const std::string& bytes);
  // Sleeps; false when the printer stops meanwhile.
  bool Pause(int ms);
  // Waits without a limit until `fd` can be read; false when the printer stops meanwhile.
  bool AwaitReadable(int fd);
  void HangUp() { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  // Waits for the descriptor to become ready; false on time-out, stop or hang-up.
  bool WaitFor(short events, int timeout_ms);
  // One read of what waits into the buffer; false when the peer is gone. `*kept` tells whether
  // the bytes passed.
  bool Fill(bool* kept);

  int fd_;
  bool socket_;
  int wake_;
  Logger logger_;
  Pass pass_;
  std::atomic<bool>* waiting_ = nullptr;
  std::string buf_;
  size_t pos_ = 0;
  bool closed_ = false;
};

}  // namespace simprinter
