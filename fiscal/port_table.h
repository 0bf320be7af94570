// The fiscal link's port table and process-wide settings, shared by the call interface, the
// exchange and the transports. Internal to the fiscal link: callers use fiscal_link.h.
//
// Each record is a link of its own: its exchange, its answer and the working buffers of its
// exchange are the record's, so that exchanges on different records run side by side
// (exchange_lock.h says who may touch what, and when).
#pragma once

#include <atomic>
#include <cstdint>

#include "fiscal/exclusion.h"
#include "fiscal/fiscal_link.h"
#include "platform/serial.h"

namespace fiscal {

inline constexpr int kFrameSize = 1024;  // Command and Response, with their NUL

// The record's transport: one table of operations filled in by the serial, TCP or in-memory
// transport. Each takes the record's index; the transport finds its own handle there (the
// record's Handle: the index itself on a serial line, the socket on a TCP link).
struct TransportOps {
  void (*Close)(int h);
  int (*SendByte)(int h, int byte);              // 0 or -1
  int (*SendCommand)(int h, const char* frame);  // NUL-terminated; 0 or -1
  int (*BufferEmpty)(int h);                     // 0 when received bytes wait
  int (*GetByte)(int h, char* byte);             // 0 or -1; unset on a serial link
  // The next byte as a signed 8-bit value widened to int (so 0xFF reads as -1), or -1 when
  // none arrived within the per-byte time-out (or the exchange was aborted meanwhile).
  int (*GetByteTimed)(int h);
};

struct PuertoFiscal {
  int Handle = 0;
  int InUse = 0;
  char Command[kFrameSize] = {};   // the framed packet of the last command
  char Response[kFrameSize] = {};  // the last answer frame, STX to ETX
  int ResponseLength = 0;          // bytes stored in Response
  // Read by ObtenerNumeroDePaquetes without waiting for a running exchange.
  std::atomic<int> LastRcvSeq{0};
  std::atomic<int> ExpectedSeq{0};
  std::atomic<int> LastRespCmd{0};
  std::atomic<uint8_t> PacketNumber{0};
  platform::SerialLine ComHandle;  // fd -1: the serial port is not open
  int OpenMode = 0;                // 1: ANSI
  Exclusion Semaphore;
  uint32_t OwnerProcessId = 0;
  uint32_t CurrentTimeout = 0;
  std::atomic<int> AbortFlag{0};
  int IsTcp = 0;
  const TransportOps* Ops = nullptr;  // null until the record's first open
  // The per-byte and per-send time-out of a TCP link, in ms, as its open gave it (-1 no waiting
  // before each socket call, 0 no limit).
  int32_t NetTimeout = 0;
  // A command went out on this link since its open: until then its answer reads give -7.
  std::atomic<bool> Sent{false};
  // A close asked for while another thread held the record, from where no call may wait: done
  // when that thread lets the record go. Calls that come meanwhile find the record closed.
  bool ClosePending = false;
  // The rate search runs its requests with one try of each kind, whatever the process's counts.
  bool OneTry = false;
  // The exchange's working buffers: the command copy, the stale answers drained before a send,
  // the answers met while waiting for ACK.
  char Buffer_Comando[kFrameSize] = {};
  char Buffer_RespuestaPerdida[kFrameSize] = {};
  char Buffer_RespuestaAck[kFrameSize] = {};
  // The line rate (line_rate.h): the search that FISCAL_BAUD<n>=auto asks for before the first
  // exchange, and the hint still due to a link at a set rate that has had no answer yet.
  std::atomic<bool> RateSearch{false};
  std::atomic<bool> RateHint{false};
  // The line that the printer does not answer, still due to a serial link that has had no answer.
  std::atomic<bool> SilenceLine{false};
  // Answers that came but not whole since the open (DamagedAnswers).
  std::atomic<int> DamagedAnswers{0};
  // The line that the printer does not answer, or that its answers come damaged, was said.
  std::atomic<bool> ToldUnanswered{false};
};

extern PuertoFiscal Puertos[kPortCount];

// Process-wide settings. Each is read where it is used, so a change counts from the next step
// of the exchanges that run; none is guarded by a lock and none waits.
extern std::atomic<int> CmdRetries;
extern std::atomic<int> SndRetries;
extern std::atomic<int> RcvRetries;
extern std::atomic<int> ModoEpson;
extern std::atomic<int> New_Protocol;
extern std::atomic<int> BusyWaitingIsOn;
extern std::atomic<KeepAliveFn> KeepAliveHandler;
extern std::atomic<KeepAliveFn> KeepAliveHandlerStdCall;

inline bool ValidHandler(int h) { return h >= 0 && h < kPortCount; }
// The record of serial port COM<port>: port-1, which lies outside 0..29 for a port outside
// 1..30 (the lowest int, whose port-1 would overflow, gives -1).
inline int PortRecord(int port) { return port > 0 ? port - 1 : -1; }
// Open over TCP or another transport than the serial one, or holding an open serial device; and
// no close waits for it.
bool Initialised(int h);

// The checks of every operation on an open record: 0, or -2 ("Puerto no inicializado" traced,
// and for a handler outside 0..29 the message the operation gives).
enum class RangeTrace { kNone, kPortNumber, kPuertoErroneo };
int CheckRecord(int h, RangeTrace trace);

// Reads CMDRETRIES, SNDRETRIES and RCVRETRIES once per process (absent or 0: 3).
void InitEnv();
// Makes the next open read the environment again. For tests only.
void ResetEnvForTesting();

// Record h's open mode (1, ANSI: the caller's texts are Windows-1252, converted to and from the
// printer's code page 850; otherwise they pass as they are) and what every open sets with it:
// busy-waiting on, and the calling process as the record's owner.
void SetOpenMode(int h, int mode);
// Marks the record open over `ops` with the transport handle `handle`: a new link, on which
// nothing was sent yet.
void MarkOpen(int h, const TransportOps* ops, int handle, int is_tcp);
// The first record free for a link of another transport than the serial one (neither in use
// nor holding a serial device), or kPortCount. Under the table lock (exchange_lock.h).
int FreeRecord();
// Closes the record's link (CloseComFiscal's work, under the table lock, with the record held
// or by the thread that holds it).
void CloseRecord(int h);

// The shared library closes the links still open when it is unloaded (dlclose, or the end of
// the process); the console tools leave their ports for the system to close when they end.
// Once asked for, CloseLinksAtUnload runs as the call interface's own objects are destroyed: it
// closes every link this process opened, without waiting for anything (a link that another
// thread is using is asked to end, with Abort, and left to the system).
void CloseLinksWhenUnloaded();
void CloseLinksAtUnload();

// The next packet number: 2 more, 0x80 or above wraps to 0x20.
uint8_t NextPacketNumber(uint8_t number);

}  // namespace fiscal
