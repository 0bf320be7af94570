#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/idle_hook.h"

namespace platform {

namespace {

constexpr int kLingerSeconds = 10;
constexpr int kBacklog = 5;

void SetOptions(int s) {
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  linger l{1, kLingerSeconds};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

sockaddr_in Address(uint32_t network_address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = network_address;
  a.sin_port = htons(port);
  return a;
}

// 0 when the socket is ready for `kind`, else the socket result code.
int Ready(int s, int timeout_ms, int kind) {
  int r = DoTimeout(s, timeout_ms, kind);
  return r == 1 ? 0 : (r == 0 ? kSockTimeout : kSockWaitFailed);
}

// Waits until the socket is ready for `events`, as SockWait asks: 0, kSockTimeout (also when
// aborted) or kSockWaitFailed. -1 and 0 wait without a limit, in slices all the same, so that an
// abort can end them. poll passes over a negative descriptor: it fails here at once instead.
int WaitFor(int s, short events, int timeout_ms, SockWait wait) {
  if (s < 0) {
    errno = EBADF;
    return kSockWaitFailed;
  }
  const int r = WaitForFd(s, events, timeout_ms <= 0 ? -1 : timeout_ms, wait.busy, wait.abort);
  return r > 0 ? 0 : (r == 0 ? kSockTimeout : kSockWaitFailed);
}

}  // namespace

int SockStream(uint16_t local_port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  SetOptions(s);
  sockaddr_in local = Address(htonl(INADDR_ANY), local_port);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    close(s);
    errno = error;
    return -1;
  }
  return s;
}

bool SockResolve(const char* host, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (host == nullptr || getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

int SockConnect(int s, uint32_t address, uint16_t port, int timeout_ms, int* error) {
  *error = 0;
  SetBlockingMode(s, false);
  sockaddr_in peer = Address(address, port);
  if (connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
    *error = errno;
    return kSockConnError;
  }
  // A connection is made or it is not: "no waiting" waits for it as "no limit" does.
  const int wait_ms = timeout_ms == -1 ? 0 : timeout_ms;
  if (int r = Ready(s, wait_ms, 1); r != 0) return r == kSockTimeout ? kSockTimeout : kSockConnError;
  int pending = 0;
  socklen_t length = sizeof pending;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
    *error = errno;
    return kSockConnError;
  }
  if (pending != 0) {
    *error = pending;
    return kSockConnError;
  }
  SetBlockingMode(s, true);
  return 0;
}

int SockSend(int s, const void* data, size_t size, int timeout_ms, SockWait wait) {
  const char* p = static_cast<const char*>(data);
  // The send itself never blocks: what does not fit now waits for the next writable moment,
  // within the time-out, where an abort can end the wait.
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
  size_t sent = 0;
  while (sent < size) {
    if (int r = WaitFor(s, POLLOUT, timeout_ms, wait); r != 0) {
      return r == kSockTimeout ? kSockTimeout : -1;
    }
    ssize_t n = send(s, p + sent, size - sent, flags);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return -1;
    sent += static_cast<size_t>(n);
  }
  return static_cast<int>(sent);
}

int SockReceive(int s, void* buffer, size_t size, int timeout_ms, SockWait wait) {
  if (int r = WaitFor(s, POLLIN, timeout_ms, wait); r != 0) {
    return r == kSockTimeout ? kSockTimeout : kSockConnError;
  }
  for (;;) {
    ssize_t n = recv(s, buffer, size, 0);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    return kSockConnError;
  }
}

void SockClose(int s) {
  if (s >= 0) close(s);
}

int SockListen(int s) { return listen(s, kBacklog) == 0 ? 0 : -1; }

int SockAccept(int s, uint32_t* address, uint16_t* port, int timeout_ms) {
  if (int r = Ready(s, timeout_ms, 2); r != 0) return r == kSockTimeout ? kSockTimeout : -1;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int c = accept4(s, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (c < 0) return -1;
  int on = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  *address = ntohl(peer.sin_addr.s_addr);
  *port = ntohs(peer.sin_port);
  return c;
}

int SetBlockingMode(int s, bool on) {
  int flags = fcntl(s, F_GETFL);
  if (flags < 0) return -1;
  flags = on ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(s, F_SETFL, flags) == 0 ? 0 : -1;
}

int DoTimeout(int s, int timeout_ms, int kind) {
  if (timeout_ms == -1) return 1;
  short events = kind == 1 ? POLLOUT : (kind == 2 ? POLLIN : POLLPRI);
  pollfd p{s, events, 0};
  for (;;) {
    int n = poll(&p, 1, timeout_ms == 0 ? -1 : timeout_ms);
    if (n > 0) return 1;  // ready, or an error or hang-up that the next call reports
    if (n == 0) return 0;
    if (errno != EINTR) return kSockWaitFailed;
  }
}

bool SockReadable(int s) {
  pollfd p{s, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

int GetError() { return errno; }

std::string GetIPAsc(uint32_t address) {
  in_addr a{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::string GetMyIpAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    found = GetIPAsc(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
  }
  freeifaddrs(list);
  return found;
}

}  // namespace platform
