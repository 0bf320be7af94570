// The TCP transport of the fiscal link: OpenTcpFiscal's connection and the transport
// operations over it, with the socket as the transport handle. NetTimeout, the per-byte and
// per-send time-out, is set by every open for all TCP links (-1 no wait, 0 no limit); the
// connect itself waits for its connection without a limit with either. A port outside 1..65535
// is refused with -14 before anything is tried.
#pragma once

#include <cstdint>

#include "fiscal/port_table.h"

namespace fiscal {

extern const TransportOps kTcpOps;

// The connected socket, or -12 (socket not created), -13 (host not found), -14 (connection
// failed or timed out), with the time-out given. A socket that did not connect is closed.
int tcpOpen(const char* host, int port, int32_t timeout_ms);
void tcpClose(int socket);
int tcpSendCommand(int socket, const char* frame);  // 0 when all of it went out, else -1
int tcpSendByte(int socket, int byte);
int tcpBufferEmpty(int socket);                     // 0 when data waits, else -1
int tcpGetByte(int socket, char* byte);             // 0 or -1
int tcpGetByteTimed(int socket);                    // signed byte, or -1

}  // namespace fiscal
