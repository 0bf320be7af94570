// BSD sockets for the fiscal link's TCP transport: IPv4 stream sockets, a connect with a
// time-out, sends and receives that wait for the socket first.
//
// Time-outs are in milliseconds: -1 means no waiting before the socket call (a receive then
// waits until data comes), 0 waiting without a limit; a connect waits for its connection without
// a limit with either. The waits of sends and receives go through WaitForFd
// (platform/idle_hook.h) on the monotonic clock of platform/clock.h, so that they can run in
// idle slices and be ended by an abort flag (SockWait), the waits without a limit too. Sends
// never raise SIGPIPE. Nothing here writes on the standard streams: the results and `errno` tell
// what failed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// How a send or a receive waits for its socket: in idle slices with `busy`, and ended early
// (kSockTimeout) once `*abort` is not 0.
struct SockWait {
  bool busy = false;
  const std::atomic<int>* abort = nullptr;
};

// Socket result codes.
inline constexpr int kSockStartFailed = -100;
inline constexpr int kSockTimeout = -101;
inline constexpr int kSockWaitFailed = -102;
inline constexpr int kSockConnError = -108;

// A TCP socket with no-delay, address reuse and a 10 s linger, bound to any local address
// and `local_port` (0: the system's choice). The socket, or -1 with errno set.
int SockStream(uint16_t local_port);
// The first IPv4 address of the host name, in network byte order; false when not found.
bool SockResolve(const char* host, uint32_t* address);
// Connects within the time-out (-1 and 0: until the connection is made or refused): 0 once
// connected, kSockTimeout, kSockConnError. `error` gets the errno of the step that failed.
int SockConnect(int socket, uint32_t address, uint16_t port, int timeout_ms, int* error);
// Sends every byte, waiting up to the time-out before each part (the send itself never
// blocks): the count sent (all of them), -1 when the send failed, kSockTimeout (also aborted).
int SockSend(int socket, const void* data, size_t size, int timeout_ms, SockWait wait = {});
// Waits for data and receives once: the count (> 0), kSockTimeout (also aborted),
// kSockConnError (closed or failed).
int SockReceive(int socket, void* buffer, size_t size, int timeout_ms, SockWait wait = {});
void SockClose(int socket);
int SockListen(int socket);  // backlog 5; 0 or -1
// Waits for a connection and accepts it (no-delay set): the new socket with the peer's
// address and port in host byte order, kSockTimeout, or -1.
int SockAccept(int socket, uint32_t* address, uint16_t* port, int timeout_ms);
int SetBlockingMode(int socket, bool on);  // 0 or -1
// 1 ready for `kind` (1 writable, 2 readable, 3 exceptional), 0 not within the time-out,
// kSockWaitFailed.
int DoTimeout(int socket, int timeout_ms, int kind);
// True when received data (or a close) waits, without waiting.
bool SockReadable(int socket);
// The last socket error of the calling thread (errno).
int GetError();
// Dotted text of an address in host byte order.
std::string GetIPAsc(uint32_t address);
// Dotted text of the first interface that is up, not loopback and IPv4; "" when none.
std::string GetMyIpAddress();

}  // namespace platform
