// A bare host for the printer's own tests: opens the line, writes frames, reads bytes with a
// quiet-time limit. Deliberately simpler than the real fiscal link.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "testing/simprinter/wire.h"

namespace simprinter::testing {

class HostClient {
 public:
  explicit HostClient(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0) {
      termios t;
      tcgetattr(fd_, &t);
      cfmakeraw(&t);
      tcsetattr(fd_, TCSANOW, &t);
    }
  }
  explicit HostClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~HostClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // The line, for a test that sets its rate.
  int fd() const { return fd_; }

  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void Send(uint8_t seq, const std::string& text, bool lower = false, bool esc = false) {
    Write(BuildFrame(seq, text, esc, lower));
  }

  // Everything that arrives until the line has been quiet for quiet_ms (first byte within
  // first_ms). While the bytes end inside a frame, or with the ACK that comes before an answer
  // in normal mode, the wait is first_ms again, so that a busy machine that delivers an answer
  // in pieces does not cut it.
  std::string Read(int first_ms = 3000, int quiet_ms = 150) {
    std::string out;
    int wait = first_ms;
    for (;;) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0) return out;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
      wait = Unfinished(out) ? first_ms : quiet_ms;
    }
  }

  // The bytes end with an ACK, or their last STX is not yet followed by an ETX and its four
  // checksum digits.
  static bool Unfinished(const std::string& bytes) {
    if (!bytes.empty() && bytes.back() == kAck) return true;
    size_t stx = bytes.rfind(kStx);
    if (stx == std::string::npos) return false;
    size_t etx = bytes.find(kEtx, stx);
    return etx == std::string::npos || bytes.size() < etx + 5;
  }

  // Sends a command and returns the bytes that came back.
  std::string Exchange(uint8_t seq, const std::string& text, bool lower = false) {
    Send(seq, text, lower);
    return Read();
  }

 private:
  int fd_ = -1;
};

// The answer frame the printer should send for this text (command byte on).
inline std::string AnswerFrame(uint8_t seq, const std::string& text) {
  return BuildFrame(seq, text, false, false);
}

}  // namespace simprinter::testing
