// The fiscal link's port table and process-wide settings, shared by the call interface, the
// exchange and the transports. Internal to the fiscal link: callers use fiscal_link.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "fiscal/exclusion.h"
#include "fiscal/fiscal_link.h"
#include "platform/serial.h"

namespace fiscal {

inline constexpr int kFrameSize = 1024;  // Command and Response, with their NUL

// The record's transport: one table of operations filled in by the serial, TCP or in-memory
// transport. `handle` is the record's Handle.
struct TransportOps {
  void (*Close)(int handle);
  int (*SendByte)(int handle, int byte);              // 0 or -1
  int (*SendCommand)(int handle, const char* frame);  // NUL-terminated; 0 or -1
  int (*BufferEmpty)(int handle);                     // 0 when received bytes wait
  int (*GetByte)(int handle, char* byte);             // 0 or -1; unset on a serial link
  // The next byte as a signed 8-bit value widened to int (so 0xFF reads as -1), or -1 when
  // none arrived within the per-byte time-out.
  int (*GetByteTimed)(int handle);
};

struct PuertoFiscal {
  int Handle = 0;
  int InUse = 0;
  char Command[kFrameSize] = {};   // the framed packet of the last command
  char Response[kFrameSize] = {};  // the last answer frame, STX to ETX
  int ResponseLength = 0;          // bytes stored in Response
  int LastRcvSeq = 0;
  int ExpectedSeq = 0;
  int LastRespCmd = 0;
  uint8_t PacketNumber = 0;
  platform::SerialLine ComHandle;  // fd -1: the serial port is not open
  int OpenMode = 0;                // 1: ANSI
  Exclusion Semaphore;
  uint32_t OwnerProcessId = 0;
  uint32_t CurrentTimeout = 0;
  std::atomic<int> AbortFlag{0};
  int IsTcp = 0;
  const TransportOps* Ops = nullptr;  // null until the record's first open
  // The line rate (line_rate.h): the search that FISCAL_BAUD<n>=auto asks for before the first
  // exchange, and the hint still due to a link at a set rate that has had no answer yet.
  bool RateSearch = false;
  bool RateHint = false;
  // The line that the printer does not answer, still due to a serial link that has had no answer.
  bool SilenceLine = false;
  // Answers that came but not whole since the open (DamagedAnswers).
  int DamagedAnswers = 0;
  // The line that the printer does not answer, or that its answers come damaged, was said.
  bool ToldUnanswered = false;
};

extern PuertoFiscal Puertos[kPortCount];

// Process-wide settings, changed under the exchange lock (exchange_lock.h). The two atomic ones
// are also read before it is taken: how a call waits, and the longest command.
extern int CmdRetries;
extern int SndRetries;
extern int RcvRetries;
extern int ModoEpson;
extern std::atomic<int> New_Protocol;
extern std::atomic<int> BusyWaitingIsOn;
extern KeepAliveFn KeepAliveHandler;
extern KeepAliveFn KeepAliveHandlerStdCall;
extern int32_t NetTimeout;

inline bool ValidHandler(int h) { return h >= 0 && h < kPortCount; }
// The record of serial port COM<port>: port-1, which lies outside 0..29 for a port outside
// 1..30 (the lowest int, whose port-1 would overflow, gives -1).
inline int PortRecord(int port) { return port > 0 ? port - 1 : -1; }
// Open over TCP or another transport than the serial one, or holding an open serial device.
bool Initialised(int h);

// The checks of every operation on an open record: 0, or -2 ("Puerto no inicializado" traced,
// and for a handler outside 0..29 the message the operation gives).
enum class RangeTrace { kNone, kPortNumber, kPuertoErroneo };
int CheckRecord(int h, RangeTrace trace);

// Reads CMDRETRIES, SNDRETRIES and RCVRETRIES once per process (absent or 0: 3).
void InitEnv();
// Makes the next open read the environment again. For tests only.
void ResetEnvForTesting();

// The open mode and the settings every open makes; `owner` is the opening process.
void SetOpenMode(int h, int mode);
// Marks the record open over `ops` with the transport handle `handle`.
void MarkOpen(int h, const TransportOps* ops, int handle, int is_tcp);

// The next packet number: 2 more, 0x80 or above wraps to 0x20.
uint8_t NextPacketNumber(uint8_t number);

}  // namespace fiscal
