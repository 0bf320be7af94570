/*
 * Opens TCP connections to a printer and gives them the link's transport operations. OpenTcpFiscal
 * checks the port, the time-out and whether any record is free, then connects through tcpOpen
 * without holding the table lock. It then takes a free record under the lock and marks it open
 * with kTcpOps, with the socket as its Handle. The operations send and read frames or single bytes
 * on record h through the platform socket calls, using the record's NetTimeout and Waiting; the
 * ones that send, check or read give -1 once the record is no longer in use.
 */
#include "fiscal/tcp_transport.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "fiscal/exchange_lock.h"
#include "fiscal/trace.h"
#include "platform/socket.h"

namespace fiscal {

namespace {

// How the link's socket calls wait: in idle slices while busy-waiting is on, and until the
// record's Abort in any case.
platform::SockWait Waiting(const PuertoFiscal& p) { return {BusyWaitingIsOn != 0, &p.AbortFlag}; }

int Send(int h, const char* data, size_t size) {
  const PuertoFiscal& p = Puertos[h];
  // A record no longer in use fails with -1 before its Handle is used.
  if (!p.InUse) return -1;
  int r = platform::SockSend(p.Handle, data, size, p.NetTimeout, Waiting(p));
  if (r < 0) {
    FISdebug(2, "Error: SockSend retorna %d, errno %d", r, errno);
    return -1;
  }
  return 0;
}

// Returns SockConnect's result unchanged, after logging the two failures it can tell apart; the
// caller treats any nonzero result as a failed connection.
int Connect(int socket, const char* host, uint32_t address, int port, int32_t timeout_ms) {
  int error = 0;
  int r = platform::SockConnect(socket, address, static_cast<uint16_t>(port), timeout_ms, &error);
  if (r == platform::kSockConnError) {
    FISdebug(2, "Error conectando con \"%s\", errno %d.", host, error);
  } else if (r == platform::kSockTimeout) {
    FISdebug(2, "Timeout Error");
  }
  return r;
}

void CloseSocket(int socket) {
  platform::SockClose(socket);
  FISdebug(2, "Conexion TCP/IP cerrada");
}

constexpr int kLastTcpPort = 65535;

// The checks before the connection: 0, or the result. Nothing is changed by them.
int BeforeConnecting(int port, int32_t timeout_ms) {
  InitEnv();
  // Port 0 and ports above 65535 give -14, the same code as a failed connect.
  if (port < 1 || port > kLastTcpPort) {
    FISdebug(2, "Port TCP err\xA2neo %d", port);
    return kErrConnect;
  }
  // -1 (no waiting) and 0 (no limit) are accepted; only values below -1 are refused.
  if (timeout_ms < -1) {
    FISdebug(2, "NetTimeout err\xA2neo %ld", static_cast<long>(timeout_ms));
    return kErrLine;
  }
  // FreeRecord gives kPortCount when every record is taken. This check runs without the lock and
  // is repeated after connecting.
  return FreeRecord() == kPortCount ? kErrNoFreeRecord : kOk;
}

}  // namespace

// Unlike kSerialOps, every slot is filled, including the untimed GetByte.
const TransportOps kTcpOps = {tcpClose,       tcpSendByte, tcpSendCommand,
                              tcpBufferEmpty, tcpGetByte,  tcpGetByteTimed};

int tcpOpen(const char* host, int port, int32_t timeout_ms) {
  // The socket is made before the host is looked up, so each later failure closes it before
  // returning.
  int socket = platform::SockStream(0);
  if (socket < 0) {
    FISdebug(2, "Error abriendo el port %d en TCP, errno %d", 0, errno);
    return kErrSocket;
  }
  uint32_t address = 0;
  if (!platform::SockResolve(host, &address)) {
    // A null host is logged as an empty name and ends here with -13.
    FISdebug(2, "No se encontro el Host %s en el archivo hosts", host == nullptr ? "" : host);
    platform::SockClose(socket);
    return kErrHostNotFound;
  }
  FISdebug(2, "NetTimeout %ld msec", static_cast<long>(timeout_ms));
  // The address is kept in network order; ntohl turns it into host order for the dotted text.
  FISdebug(2, "Conectando a %s, port %d...", platform::GetIPAsc(ntohl(address)).c_str(), port);
  if (Connect(socket, host, address, port, timeout_ms) != 0) {
    platform::SockClose(socket);
    return kErrConnect;
  }
  FISdebug(2, "Conexion establecida.");
  return socket;
}

void tcpClose(int h) {
  if (Puertos[h].InUse) CloseSocket(Puertos[h].Handle);
}

int tcpSendCommand(int h, const char* frame) { return Send(h, frame, std::strlen(frame)); }

int tcpSendByte(int h, int byte) {
  const char b = static_cast<char>(byte);
  return Send(h, &b, 1);
}

int tcpBufferEmpty(int h) {
  const PuertoFiscal& p = Puertos[h];
  // Gives -1, not comBufferEmpty's 1, when nothing waits or the record is not in use.
  return p.InUse && platform::SockReadable(p.Handle) ? 0 : -1;
}

int tcpGetByte(int h, char* byte) {
  const PuertoFiscal& p = Puertos[h];
  if (!p.InUse) return -1;
  // Reads one byte, waiting at most the record's NetTimeout, in Waiting's slices.
  int r = platform::SockReceive(p.Handle, byte, 1, p.NetTimeout, Waiting(p));
  if (r < 0) {
    FISdebug(2, "Error: SockReceive retorna %d, errno %d", r, errno);
    return -1;
  }
  return 0;
}

int tcpGetByteTimed(int h) {
  char byte = 0;
  if (tcpGetByte(h, &byte) != 0) return -1;
  return static_cast<signed char>(byte);
}

extern "C" int OpenTcpFiscal(const char* host, int port, int32_t timeout_ms, int mode) {
  if (int r = BeforeConnecting(port, timeout_ms); r != kOk) return r;
  // Without the table lock: a connection may take minutes to be made or refused, and other
  // threads' calls go on meanwhile. The record is taken once it is made.
  int socket = tcpOpen(host, port, timeout_ms);
  TableLock lock;
  // With the lock held, a free record is looked for again, because another thread may have taken
  // the last one during the connection; in that case the new socket is closed.
  int h = FreeRecord();
  if (h == kPortCount) {
    if (socket >= 0) CloseSocket(socket);
    return kErrNoFreeRecord;
  }
  Puertos[h].Handle = socket;
  // A failed tcpOpen returns its code here: -12, -13 or -14.
  if (socket < 0) return socket;
  SetOpenMode(h, mode);
  MarkOpen(h, &kTcpOps, socket, 1);
  // Every later send and read on this link waits by this time-out.
  Puertos[h].NetTimeout = timeout_ms;
  FISdebug(3, "OpenTcpFiscal OK, Handler %d", h);
  return h;
}

}  // namespace fiscal
