// The call interface: the port table, the process-wide settings and every operation of
// fiscal_link.h but the exchange itself (exchange.cc) and the TCP open (tcp_transport.cc).
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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

int CmdRetries = 0;
int SndRetries = 0;
int RcvRetries = 0;
int ModoEpson = 0;
std::atomic<int> New_Protocol{0};
std::atomic<int> BusyWaitingIsOn{0};
KeepAliveFn KeepAliveHandler = nullptr;
KeepAliveFn KeepAliveHandlerStdCall = nullptr;
int32_t NetTimeout = 0;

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
  if (!Puertos[h].Semaphore.created()) {
    FISdebug(2, "%s", no_packet_message);
    return kErrNoPacket;
  }
  if (CheckAtomic(h) != 0) {
    FISdebug(2, "%s", busy_message);
    return kErrBusy;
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
  const PuertoFiscal& p = Puertos[h];
  return (p.InUse && p.Ops != nullptr && p.Ops != &kSerialOps) || CheckPort(h);
}

void InitEnv() {
  if (env_read) return;
  env_read = true;
  CmdRetries = RetriesFromEnv("CMDRETRIES");
  SndRetries = RetriesFromEnv("SNDRETRIES");
  RcvRetries = RetriesFromEnv("RCVRETRIES");
}

void ResetEnvForTesting() { env_read = false; }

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
  DisarmLineRate(h);
}

uint8_t NextPacketNumber(uint8_t number) {
  int next = number + 2;
  return next >= 0x80 ? kFirstPacketNumber : static_cast<uint8_t>(next);
}

extern "C" {

int OpenComFiscal(int port, int mode) {
  ExchangeLock lock;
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

int ReOpenComFiscal(int port) {
  ExchangeLock lock;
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
  ExchangeLock lock;
  if (Puertos[h].Ops == nullptr) return;
  PuertoFiscal& p = Puertos[h];
  p.OwnerProcessId = 0;
  FISdebug(3, "CloseComFiscal: Cierro Handler %d", h);
  // A closed link's socket number may belong to another file by now: only the serial close,
  // which checks its own state, runs on a record that is not in use.
  if (p.InUse || p.Ops == &kSerialOps) p.Ops->Close(p.Handle);
  p.InUse = 0;
}

void CleanUp(void) {
  ExchangeLock lock;
  for (int h = 0; h < kPortCount; ++h) {
    if (Puertos[h].OwnerProcessId == CurrentProcess()) CloseComFiscal(h);
  }
}

int UltimaRespuesta(int h, char* buffer) {
  if (int r = EnterFetch(h, buffer != nullptr,
                         "Intento de recuperar respuesta mientras se est\xA0 procesando",
                         "A\xFAn no se ha mandado ning\xFAn paquete");
      r != kOk) {
    return r;
  }
  ExchangeLock lock;
  PuertoFiscal& p = Puertos[h];
  if (!HasText(p)) {
    FISdebug(1, "No hay respuesta valida");
    EndAtomic(h);
    return kErrNoText;
  }
  int length = p.ResponseLength - TextOffset() - 1;  // without the ETX
  std::memcpy(buffer, p.Response + TextOffset(), static_cast<size_t>(length));
  buffer[length] = '\0';
  if (p.OpenMode == 1) platform::OemToCharA(buffer, buffer);
  FISdebug(1, "Devuelvo respuesta: <%s>", buffer);
  EndAtomic(h);
  return kOk;
}

int UltimoStatus(int h, int16_t* fiscal_status, int16_t* printer_status) {
  if (int r = EnterFetch(h, fiscal_status != nullptr && printer_status != nullptr,
                         "Intento de recuperar status mientras se est\xA0 procesando",
                         "A\xA3n no se ha mandado ning\xA3n paquete");
      r != kOk) {
    return r;
  }
  ExchangeLock lock;
  PuertoFiscal& p = Puertos[h];
  FISdebug(1, "Buffer: %s", p.Response);
  if (!HasText(p)) {
    FISdebug(1, "No hay respuesta valida");
    EndAtomic(h);
    return kErrNoText;
  }
  int at = TextOffset();
  auto printer = static_cast<uint16_t>(xtoi(p.Response + at));
  auto fiscal = static_cast<uint16_t>(xtoi(p.Response + at + 5));
  *printer_status = static_cast<int16_t>(printer);
  *fiscal_status = static_cast<int16_t>(fiscal);
  FISdebug(2, "Ret OK: Printer Status [%04Xh] [%d] Fiscal Status [%04Xh] [%d]", printer,
           static_cast<int16_t>(printer), fiscal, static_cast<int16_t>(fiscal));
  EndAtomic(h);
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
  {
    ExchangeLock lock;
    Puertos[h].PacketNumber = NextPacketNumber(Puertos[h].PacketNumber);
  }
  FISdebug(2, "Init Status Request #2:");
  return MandaPaqueteFiscal(h, "*");
}

int VersionDLLFiscal(void) { return kInterfaceVersion; }

int SetModoEpson(int on) {
  ExchangeLock lock;
  ModoEpson = on;
  FISdebug(1, "Modo epson: %s", on ? "true" : "false");
  return 0;
}

void ProtocolMode(int on) {
  ExchangeLock lock;
  New_Protocol = on;
}

void BusyWaitingMode(int mode) {
  BusyWaitingIsOn = mode == 1;
  FISdebug(2, "BusyWaitingMode %s", mode ? "ON" : "OFF");
}

int SetCmdRetries(int count) {
  ExchangeLock lock;
  int previous = CmdRetries;
  CmdRetries = count;
  return previous;
}

int SetSndRetries(int count) {
  ExchangeLock lock;
  int previous = SndRetries;
  SndRetries = count;
  return previous;
}

int SetRcvRetries(int count) {
  ExchangeLock lock;
  int previous = RcvRetries;
  RcvRetries = count;
  return previous;
}

void SetKeepAliveHandler(KeepAliveFn fn) {
  ExchangeLock lock;
  KeepAliveHandler = fn;
}

void SetKeepAliveHandlerStdCall(KeepAliveFn fn) {
  ExchangeLock lock;
  KeepAliveHandlerStdCall = fn;
}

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
  return p.Semaphore.Enter(BusyWaitingIsOn != 0 && !ExchangeLock::HeldHere());
}

int EndAtomic(int h) {
  if (!ValidHandler(h)) return -1;
  return Puertos[h].Semaphore.Leave();
}

int CambiarVelocidad(int h, int32_t baud) {
  ExchangeLock lock;
  return SetBaudRate(h, baud);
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
  ExchangeLock lock;
  const PuertoFiscal& p = Puertos[h];
  *sent = p.ExpectedSeq;
  *received = p.LastRcvSeq;
  *command = p.LastRespCmd;
  return kOk;
}

}  // extern "C"

}  // namespace fiscal
