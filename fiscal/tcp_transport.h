// The TCP transport of the fiscal link: OpenTcpFiscal's connection and the transport
// operations over it, with the socket as the record's handle. Each link keeps the per-byte and
// per-send time-out it was opened with (-1 no waiting before each socket call, 0 no limit; below
// -1 the open is refused with -1); the connect itself waits for its connection without a limit
// with either. A port outside 1..65535 is refused with -14 before anything is tried.
//
// A link's waits run in slices of 200 ms, as a serial line's do, whatever its time-out: with
// busy-waiting on the idle hook runs after each empty slice, and an Abort of the record ends the
// wait within one slice (the exchange then ends with -10). A failed open changes no link.
#pragma once

#include <cstdint>

#include "fiscal/port_table.h"

namespace fiscal {

extern const TransportOps kTcpOps;

// The connected socket, or -12 (socket not created), -13 (host not found), -14 (connection
// failed or timed out), with the time-out given. A socket that did not connect is closed.
int tcpOpen(const char* host, int port, int32_t timeout_ms);
// The transport operations on record h, whose Handle is the socket. A record that is no longer
// in use (closed from inside its own exchange) is not touched: they fail.
void tcpClose(int h);
int tcpSendCommand(int h, const char* frame);  // 0 when all of it went out, else -1
int tcpSendByte(int h, int byte);
int tcpBufferEmpty(int h);                     // 0 when data waits, else -1
int tcpGetByte(int h, char* byte);             // 0 or -1
int tcpGetByteTimed(int h);                    // signed byte, or -1

}  // namespace fiscal
