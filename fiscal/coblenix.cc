// The call interface: the port table, the process-wide settings and every operation of
// fiscal_link.h but the exchange itself (exchange.cc), the TCP open (tcp_transport.cc) and the
// texts of the results (result_text.cc).
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fiscal/device_open.h"
#include "fiscal/exchange.h"
#include "fiscal/exchange_lock.h"
#include "fiscal/fiscal_link.h"
#include "fiscal/line_rate.h"
#include "fiscal/port_table.h"
#include "fiscal/serial_transport.h"
#include "fiscal/trace.h"
#include "platform/codepage.h"
#include "platform/idle_hook.h"
#include "platform/messages.h"
#include "platform/serial.h"

namespace fiscal {

PuertoFiscal Puertos[kPortCount];

namespace {

bool close_at_unload = false;

// Made after the table above and so destroyed before it: the links are closed while their
// records still stand.
struct UnloadCloser {
  ~UnloadCloser() {
    if (close_at_unload) CloseLinksAtUnload();
  }
} unload_closer;

}  // namespace

std::atomic<int> CmdRetries{0};
std::atomic<int> SndRetries{0};
std::atomic<int> RcvRetries{0};
std::atomic<int> ModoEpson{0};
std::atomic<int> New_Protocol{0};
std::atomic<int> BusyWaitingIsOn{0};
std::atomic<KeepAliveFn> KeepAliveHandler{nullptr};
std::atomic<KeepAliveFn> KeepAliveHandlerStdCall{nullptr};

namespace {

constexpr int kDefaultRetries = 3;
constexpr uint8_t kFirstPacketNumber = 0x20;

bool env_read = false;

int RetriesFromEnv(const char* name) {
  const char* value = std::getenv(name);
  int count = value == nullptr ? 0 : std::atoi(value);
  return count == 0 ? kDefaultRetries : count;
}

uint32_t CurrentProcess() { return static_cast<uint32_t>(getpid()); }

// The offset of the answer text in Response.
int TextOffset() { return New_Protocol ? 5 : 4; }

bool HasText(const PuertoFiscal& p) { return p.ResponseLength > TextOffset(); }

// The checks of the two fetches of the last answer: 0 with the exclusion held, or the result.
// `outputs` tells whether the caller gave every place the fetch writes to.
int EnterFetch(int h, bool outputs, const char* busy_message, const char* no_packet_message) {
  if (int r = CheckRecord(h, RangeTrace::kNone); r != kOk) return r;
  if (!outputs) {
    FISdebug(1, "Puntero nulo para la respuesta (Handler %d)", h);
    return kErrLine;
  }
  // A link reads only its own answers: nothing until its first command.
  if (!Puertos[h].Sent.load()) {
    FISdebug(2, "%s", no_packet_message);
    return kErrNoPacket;
  }
  if (CheckAtomic(h) != 0) {
    FISdebug(2, "%s", busy_message);
    return kErrBusy;
  }
  // Closed by another thread while this one waited for it.
  if (CheckRecord(h, RangeTrace::kNone) != kOk) {
    ReleaseRecord(h);
    return kErrHandler;
  }
  return kOk;
}

}  // namespace

int CheckRecord(int h, RangeTrace trace) {
  if (!ValidHandler(h)) {
    if (trace == RangeTrace::kPortNumber) FISdebug(2, "Error PortNumber %d", h);
    if (trace == RangeTrace::kPuertoErroneo) FISdebug(1, "Puerto err\xA2neo (%d)", h);
    return kErrHandler;
  }
  if (!Initialised(h)) {
    FISdebug(1, "Puerto no inicializado (%d)", h);
    return kErrHandler;
  }
  return kOk;
}

bool Initialised(int h) {
  TableLock lock;
  const PuertoFiscal& p = Puertos[h];
  if (p.ClosePending) return false;
  return (p.InUse && p.Ops != nullptr && p.Ops != &kSerialOps) || CheckPort(h);
}

void InitEnv() {
  TableLock lock;
  PrepareForFork();
  if (env_read) return;
  env_read = true;
  CmdRetries = RetriesFromEnv("CMDRETRIES");
  SndRetries = RetriesFromEnv("SNDRETRIES");
  RcvRetries = RetriesFromEnv("RCVRETRIES");
}

void ResetEnvForTesting() {
  TableLock lock;
  env_read = false;
}

void SetOpenMode(int h, int mode) {
  PuertoFiscal& p = Puertos[h];
  p.OpenMode = mode;
  FISdebug(3, "OK: Handler %d Mode %s", h, mode == 1 ? "ANSI" : "ASCII");
  FISdebug(3, "A BusyWaitingMode");
  BusyWaitingMode(1);
  p.OwnerProcessId = CurrentProcess();
}

void MarkOpen(int h, const TransportOps* ops, int handle, int is_tcp) {
  PuertoFiscal& p = Puertos[h];
  p.Handle = handle;
  p.InUse = 1;
  p.IsTcp = is_tcp;
  p.Ops = ops;
  p.PacketNumber = kFirstPacketNumber;
  std::memset(p.Command, 0, sizeof p.Command);
  p.DamagedAnswers = 0;
  p.ToldUnanswered = false;
  p.NetTimeout = 0;
  p.Sent = false;
  p.ClosePending = false;
  DisarmLineRate(h);
  // Only a serial open takes a port's settings.
  if (ops != &kSerialOps) ForgetOpenedSettings(h);
}

int FreeRecord() {
  TableLock lock;
  int h = 0;
  while (h < kPortCount && (Puertos[h].InUse || Puertos[h].ComHandle.fd >= 0)) ++h;
  return h;
}

void CloseRecord(int h) {
  TableLock lock;
  PuertoFiscal& p = Puertos[h];
  if (p.Ops == nullptr) return;
  p.OwnerProcessId = 0;
  FISdebug(3, "CloseComFiscal: Cierro Handler %d", h);
  // A closed link's socket number may belong to another file by now: only the serial close,
  // which checks its own state, runs on a record that is not in use.
  if (p.InUse || p.Ops == &kSerialOps) p.Ops->Close(h);
  p.InUse = 0;
  p.ClosePending = false;
}

void CloseLinksWhenUnloaded() { close_at_unload = true; }

void CloseLinksAtUnload() {
  for (int h = 0; h < kPortCount; ++h) {
    PuertoFiscal& p = Puertos[h];
    {
      TableLock lock;
      if (p.OwnerProcessId != CurrentProcess()) continue;
    }
    // Nothing may wait now; a link that another thread is using is asked to end, and left to
    // the system.
    const bool own = p.Semaphore.HeldHere();
    if (!own && p.Semaphore.Take(false, false) != 0) {
      Abort(h);
      continue;
    }
    CloseRecord(h);
    if (!own) p.Semaphore.Leave();
  }
}

uint8_t NextPacketNumber(uint8_t number) {
  int next = number + 2;
  return next >= 0x80 ? kFirstPacketNumber : static_cast<uint8_t>(next);
}

extern "C" {

int OpenComFiscal(int port, int mode) {
  TableLock lock;
  // The messages of a failed open run the program's handler here, which may call the link.
  InsideCall inside;
  InitEnv();
  FISdebug(2, "OpenComFiscal COM%d.", port);
  bool search = false;
  int index = comOpen(port, &search);
  if (index < 0) {
    FISdebug(1, "Error abriendo COM%d", port);
    return index;
  }
  SetOpenMode(index, mode);
  MarkOpen(index, &kSerialOps, index, 0);
  ArmLineRate(index, search);
  ArmSilenceLine(index);
  FISdebug(3, "OpenComFiscal OK, Handler %d", index);
  return index;
}

}  // extern "C"

int OpenComFiscalOnDevice(int port, const char* path, long baud, int mode, int* error) {
  TableLock lock;
  InsideCall inside;
  InitEnv();
  FISdebug(2, "OpenComFiscal COM%d en %s.", port, path);
  int index = comOpenPath(port, path, baud, error);
  if (index < 0) {
    FISdebug(1, "Error abriendo COM%d", port);
    return index;
  }
  SetOpenMode(index, mode);
  MarkOpen(index, &kSerialOps, index, 0);
  FISdebug(3, "OpenComFiscal OK, Handler %d", index);
  return index;
}

extern "C" {

int ReOpenComFiscal(int port) {
  TableLock lock;
  FISdebug(2, "ReOpenComFiscal COM%d.", port);
  int r = GetComHandle(port);
  if (r < 0) {
    FISdebug(1, "Error re-abriendo COM%d", port);
  } else {
    FISdebug(3, "OK: Handler %d", r);
  }
  return r;
}

void CloseComFiscal(int h) {
  if (!ValidHandler(h)) return;
  {
    TableLock lock;
    if (Puertos[h].Ops == nullptr) return;
  }
  // A running call on the record is waited for; from inside a call of this thread's own, where
  // nothing waits for another thread, the close is left to the thread that holds the record.
  const Hold hold = HoldRecord(h);
  if (hold == Hold::kBusy) {
    TableLock lock;
    PuertoFiscal& p = Puertos[h];
    if (p.InUse || p.ComHandle.fd >= 0) p.ClosePending = true;
    FISdebug(3, "CloseComFiscal: Handler %d ocupado, se cierra al terminar", h);
    return;
  }
  CloseRecord(h);
  if (hold == Hold::kTaken) ReleaseRecord(h);
}

void CleanUp(void) {
  for (int h = 0; h < kPortCount; ++h) {
    bool ours = false;
    {
      TableLock lock;
      ours = Puertos[h].OwnerProcessId == CurrentProcess();
    }
    if (ours) CloseComFiscal(h);
  }
}

int UltimaRespuesta(int h, char* buffer) {
  // The trace's readers match this line byte for byte: its "ú" is 0xFA (the Windows-1252 byte),
  // not a slip for the code page 850 0xA3 of UltimoStatus's line below. Both stay as they are.
  if (int r = EnterFetch(h, buffer != nullptr,
                         "Intento de recuperar respuesta mientras se est\xA0 procesando",
                         "A\xFAn no se ha mandado ning\xFAn paquete");
      r != kOk) {
    return r;
  }
  PuertoFiscal& p = Puertos[h];
  if (!HasText(p)) {
    FISdebug(1, "No hay respuesta valida");
    ReleaseRecord(h);
    return kErrNoText;
  }
  int length = p.ResponseLength - TextOffset() - 1;  // without the ETX
  std::memcpy(buffer, p.Response + TextOffset(), static_cast<size_t>(length));
  buffer[length] = '\0';
  if (p.OpenMode == 1) platform::OemToCharA(buffer, buffer);
  FISdebug(1, "Devuelvo respuesta: <%s>", buffer);
  ReleaseRecord(h);
  return kOk;
}

int UltimoStatus(int h, int16_t* fiscal_status, int16_t* printer_status) {
  if (int r = EnterFetch(h, fiscal_status != nullptr && printer_status != nullptr,
                         "Intento de recuperar status mientras se est\xA0 procesando",
                         "A\xA3n no se ha mandado ning\xA3n paquete");
      r != kOk) {
    return r;
  }
  PuertoFiscal& p = Puertos[h];
  FISdebug(1, "Buffer: %s", p.Response);
  if (!HasText(p)) {
    FISdebug(1, "No hay respuesta valida");
    ReleaseRecord(h);
    return kErrNoText;
  }
  int at = TextOffset();
  auto printer = static_cast<uint16_t>(xtoi(p.Response + at));
  auto fiscal = static_cast<uint16_t>(xtoi(p.Response + at + 5));
  *printer_status = static_cast<int16_t>(printer);
  *fiscal_status = static_cast<int16_t>(fiscal);
  FISdebug(2, "Ret OK: Printer Status [%04Xh] [%d] Fiscal Status [%04Xh] [%d]", printer,
           static_cast<int16_t>(printer), fiscal, static_cast<int16_t>(fiscal));
  ReleaseRecord(h);
  return kOk;
}

int InitFiscal(int h) {
  FISdebug(3, "Entro en InitFiscal");
  if (int r = CheckRecord(h, RangeTrace::kPuertoErroneo); r != kOk) return r;
  FISdebug(2, "Init Status Request #1:");
  // A printer that answers only the second request is reached: no hint for the first.
  if (SendCommand(h, "*", false) < 0) FISdebug(2, "Error en primer intento");
  if (Puertos[h].AbortFlag.load() != 0) {
    FISdebug(2, "InitFiscal abortado");
    return kErrAborted;
  }
  Puertos[h].PacketNumber = NextPacketNumber(Puertos[h].PacketNumber);
  FISdebug(2, "Init Status Request #2:");
  return MandaPaqueteFiscal(h, "*");
}

int VersionDLLFiscal(void) { return kInterfaceVersion; }

int SetModoEpson(int on) {
  ModoEpson = on;
  FISdebug(1, "Modo epson: %s", on ? "true" : "false");
  return 0;
}

void ProtocolMode(int on) { New_Protocol = on; }

void BusyWaitingMode(int mode) {
  BusyWaitingIsOn = mode == 1;
  FISdebug(2, "BusyWaitingMode %s", mode ? "ON" : "OFF");
}

int SetCmdRetries(int count) { return CmdRetries.exchange(count); }
int SetSndRetries(int count) { return SndRetries.exchange(count); }
int SetRcvRetries(int count) { return RcvRetries.exchange(count); }

void SetKeepAliveHandler(KeepAliveFn fn) { KeepAliveHandler = fn; }
void SetKeepAliveHandlerStdCall(KeepAliveFn fn) { KeepAliveHandlerStdCall = fn; }

void SetIdleHook(IdleHookFn hook) { platform::SetIdleHook(hook); }
void SetMessageHandler(void (*handler)(const char* line)) { platform::SetMessageSink(handler); }

int CheckAtomic(int h) {
  if (!ValidHandler(h)) return -1;
  PuertoFiscal& p = Puertos[h];
  if (!p.Semaphore.created()) {
    FISdebug(2, "Sem\xA0" "foro de exclusi\xA2n a\xA3n no creado");
    return -1;
  }
  // Inside an exchange (the idle hook, a keep-alive callback) nothing waits: the record's holder
  // may be waiting for this very exchange to end.
  return p.Semaphore.Enter(BusyWaitingIsOn != 0 && !InsideCall::Here());
}

int EndAtomic(int h) {
  if (!ValidHandler(h)) return -1;
  return ReleaseRecord(h);
}

int CambiarVelocidad(int h, int32_t baud) {
  if (!ValidHandler(h)) return SetBaudRate(h, baud);
  // Not in the middle of another thread's exchange on the line.
  const Hold hold = HoldRecord(h);
  if (hold == Hold::kBusy) {
    FISdebug(2, "Cambio de velocidad: Handler %d ocupado", h);
    return -1;
  }
  int r = 0;
  {
    TableLock lock;
    r = SetBaudRate(h, baud);
  }
  if (hold == Hold::kTaken) ReleaseRecord(h);
  return r;
}

int32_t SearchPrn(int h) {
  if (int r = CheckRecord(h, RangeTrace::kNone); r != kOk) return r;
  return SearchRates(h, platform::kSerialLineRates);
}

void Abort(int h) {
  if (!ValidHandler(h)) return;
  Puertos[h].AbortFlag.store(1);
  FISdebug(3, "Llega un pedido de abortar");
}

int ObtenerNumeroDePaquetes(int h, int* sent, int* received, int* command) {
  for (int* out : {sent, received, command}) {
    if (out != nullptr) *out = 0;
  }
  if (int r = CheckRecord(h, RangeTrace::kPortNumber); r != kOk) return r;
  if (sent == nullptr || received == nullptr || command == nullptr) return kErrLine;
  const PuertoFiscal& p = Puertos[h];
  *sent = p.ExpectedSeq;
  *received = p.LastRcvSeq;
  *command = p.LastRespCmd;
  return kOk;
}

}  // extern "C"

}  // namespace fiscal
