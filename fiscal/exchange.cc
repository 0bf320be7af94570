#include "fiscal/exchange.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "fiscal/exchange_lock.h"
#include "fiscal/line_rate.h"
#include "fiscal/port_table.h"
#include "fiscal/trace.h"
#include "platform/codepage.h"

namespace fiscal {

namespace {

constexpr int kAnswerA1 = 0xA1;

bool Aborted(int h) { return Puertos[h].AbortFlag.load() != 0; }

int ReadByte(int h) { return Puertos[h].Ops->GetByteTimed(h); }

int SendByte(int h, int byte) { return Puertos[h].Ops->SendByte(h, byte); }

bool Below(int count, int limit) { return static_cast<unsigned>(count) < static_cast<unsigned>(limit); }

// A retry count as the record's exchange reads it: the process's, or one try during the record's
// rate search.
int Count(int h, const std::atomic<int>& count) { return Puertos[h].OneTry ? 1 : count.load(); }

// DC2 and DC4: the printer is busy and says it is alive.
void KeepAlive(int h, int byte) {
  if (KeepAliveFn fn = KeepAliveHandler.load()) fn(byte, h);
  if (KeepAliveFn fn = KeepAliveHandlerStdCall.load()) fn(byte, h);
  FISdebug(1, "%s", byte == DC2 ? "DC2" : "DC4");
}

// The command copy; in ANSI mode converted from its second byte on (the first is the
// command code and stays as given).
void CopyCommand(int h, const char* command) {
  char* copy = Puertos[h].Buffer_Comando;
  std::strcpy(copy, command);
  if (Puertos[h].OpenMode == 1 && copy[0] != '\0') platform::CharToOemA(copy + 1, copy + 1);
}

int AnswerCommandByte(const PuertoFiscal& p) {
  int at = (New_Protocol && !ModoEpson) ? 3 : 2;
  return static_cast<unsigned char>(p.Response[at]);
}

void DrainStaleAnswers(int h) {
  PuertoFiscal& p = Puertos[h];
  FISdebug(3, "Testeando BufferEmpty()... ");
  if (p.Ops->BufferEmpty(h) != 0) return;
  FISdebug(2, "Recibiendo respuestas perdidas...");
  while (GetAnswer(h, p.Buffer_RespuestaPerdida, kFrameSize) == 0) {
    if (!ModoEpson) SendByte(h, ACK);
    FISdebug(2, "Respuesta perdida: %s", p.Buffer_RespuestaPerdida);
  }
}

// Result of one pass's sending.
enum class Sent { kYes, kExhausted, kAborted };

Sent SendWithRetries(int h) {
  PuertoFiscal& p = Puertos[h];
  for (int j = 0; Below(j, Count(h, SndRetries)); ++j) {
    if (Aborted(h)) {
      // The abort lines' "ó" is 0xF3, the Windows-1252 byte, in every one of them: the bytes that
      // the trace's readers match, not a slip for code page 850's 0xA2. They stay as they are.
      FISdebug(2, "Aborci\xF3n para MandaPaquete (Bucle)");
      return Sent::kAborted;
    }
    FISdebug(1, "Envio el comando: %s", p.Command);
    if (p.Ops->SendCommand(h, p.Command) != 0) {
      FISdebug(2, "Error enviando el comando");
      continue;
    }
    if (ModoEpson) return Sent::kYes;
    FISdebug(2, "Espero el ACK");
    int r = GetAck(h);
    if (Aborted(h)) {
      FISdebug(1, "MandaPaquete retorna por aborci\xF3n");
      return Sent::kAborted;
    }
    if (r == ACK) {
      FISdebug(1, "ACK a comando");
      return Sent::kYes;
    }
    FISdebug(1, "%s esperando ACK", r == NAK ? "NAK" : "TIMEOUT");
  }
  FISdebug(1, ModoEpson ? "Demasiados reintentos enviando el comando."
                        : "Demasiados reintentos esperando el ACK. Retorna ERROR.");
  return Sent::kExhausted;
}

// Outcome of one pass's receiving.
struct Received {
  bool done;    // `result` is the call's result
  int result;
  bool restart; // the last good answer carried a wrong packet number
};

// A good answer frame is in Response. Done when its packet number is the command's.
bool TakeAnswer(int h, Received* out) {
  PuertoFiscal& p = Puertos[h];
  int seq = static_cast<unsigned char>(p.Response[1]);
  int cmd = AnswerCommandByte(p);
  p.LastRcvSeq = seq;
  p.ExpectedSeq = p.PacketNumber;
  if (seq == p.PacketNumber) {
    p.LastRespCmd = cmd;
    out->done = true;
    out->result = (!ModoEpson && cmd == kAnswerA1) ? kErrAnswerA1 : kOk;
    return true;
  }
  if (Count(h, CmdRetries) == 1) out->restart = true;
  FISdebug(2, "Err Nro Paq Espero %d, vino %d", p.ExpectedSeq.load(), p.LastRcvSeq.load());
  return false;
}

// One receive attempt; false ends the receive loop (to send again).
bool ReceiveOnce(int h, Received* out) {
  PuertoFiscal& p = Puertos[h];
  FISdebug(3, "A esperar la respuesta");
  std::memset(p.Response, 0, sizeof p.Response);
  int r = GetAnswer(h, p.Response, kFrameSize, &p.ResponseLength);
  switch (r) {
    case 0:
      out->restart = false;
      FISdebug(1, ModoEpson ? "Vino la respuesta <%s>" : "Vino la respuesta <%s>; Mando ACK",
               p.Response);
      if (!ModoEpson && SendByte(h, ACK) != 0) {
        FISdebug(2, "Error enviando ACK a la respuesta");
        return true;
      }
      return !TakeAnswer(h, out);
    case kErrRetries:
    case kNakFromPrinter:
      FISdebug(2, r == kErrRetries ? "TIMEOUT recibiendo la respuesta" : "NAK al comando");
      // The printer heard the request: it refused it as damaged, or its answer began and never
      // ended. Either is no silence.
      if (r == kNakFromPrinter || p.ResponseLength > 0) ++p.DamagedAnswers;
      if (Aborted(h)) {
        FISdebug(2, "Se aborta");
        *out = {true, kErrAborted, out->restart};
      }
      return false;
    case kErrLine:
      // A frame that began but did not hold: the printer answered, damaged.
      if (p.ResponseLength > 0) ++p.DamagedAnswers;
      FISdebug(2, "Mando NAK a la respuesta");
      SendByte(h, NAK);
      return true;
    case kErrAborted:
      FISdebug(2, "Aborci\xF3n MandaPaq desde GetAnswer");
      *out = {true, kErrAborted, out->restart};
      return false;
    default:
      return true;
  }
}

void ReceiveWithRetries(int h, Received* out) {
  for (int k = 0; Below(k, Count(h, RcvRetries)) && !out->done; ++k) {
    if (!ReceiveOnce(h, out)) return;
  }
}

int CommandLoop(int h) {
  bool restart = false;
  int extra = 0;
  for (int i = 0; Below(i, Count(h, CmdRetries)) || restart; ++i) {
    if (!Below(i, Count(h, CmdRetries)) && ++extra > kMaxExtraPasses) break;
    DrainStaleAnswers(h);
    Sent sent = SendWithRetries(h);
    if (sent == Sent::kAborted) return kErrAborted;
    if (sent == Sent::kExhausted) return kErrRetries;
    Received got{false, 0, restart};
    ReceiveWithRetries(h, &got);
    if (got.done) return got.result;
    restart = got.restart;
    FISdebug(2, "ReEnvio comando ...");
  }
  FISdebug(2, "MandaPaqueteFiscal retorna ERROR");
  return kErrRetries;
}

// The exchange itself, on a record whose exclusion this thread holds.
int Exchange(int h, const char* command) {
  // Closed by another thread while this one waited for the record.
  if (int r = CheckRecord(h, RangeTrace::kNone); r != kOk) return r;
  InsideCall inside;
  PuertoFiscal& p = Puertos[h];
  // Cleared once the record is this exchange's: an Abort that comes while the call waits for
  // another thread's exchange on the record is that exchange's.
  p.AbortFlag.store(0);
  CopyCommand(h, command);
  p.PacketNumber = NextPacketNumber(p.PacketNumber);
  ArmaPaqueteFiscal(h, p.Buffer_Comando);
  FISdebug(3, "CmdRetries %d, SndRetries %d, RcvRetries %d, New_Protocol %d", Count(h, CmdRetries),
           Count(h, SndRetries), Count(h, RcvRetries), New_Protocol.load());
  return CommandLoop(h);
}

}  // namespace

int MaxCommandLength() { return New_Protocol ? kMaxCommand - 1 : kMaxCommand; }

bool ArmaPaqueteFiscal(int h, const char* text) {
  PuertoFiscal& p = Puertos[h];
  FISdebug(2, "Arma paquete <%s>", text);
  if (static_cast<int>(std::strlen(text)) > MaxCommandLength()) return false;
  int n = 0;
  unsigned sum = 0;
  auto put = [&](int byte) {
    p.Command[n++] = static_cast<char>(byte);
    sum += static_cast<unsigned char>(byte);
  };
  put(STX);
  put(p.PacketNumber);
  if (New_Protocol) put(ESC);
  for (const char* c = text; *c != '\0'; ++c) put(*c);
  put(ETX);
  std::snprintf(p.Command + n, 5, ModoEpson ? "%04X" : "%04x", sum & 0xFFFFu);
  FISdebug(1, "Buffer a transmitir: <%s>", p.Command);
  return true;
}

int GetAck(int h) {
  for (int g = 0;;) {
    int c = ReadByte(h);
    if (c == -1) {
      FISdebug(1, "Getting ACK: TIMEOUT");
      return -1;
    }
    if (Aborted(h)) {
      FISdebug(2, "Aborci\xF3n para GetAck");
      return kErrAborted;
    }
    if (c == STX) {
      FISdebug(2, "Esperando ACK recibo STX. A esperar respuesta:");
      bool good = WaitAnswer(h, Puertos[h].Buffer_RespuestaAck, kFrameSize - 1) == 0;
      FISdebug(2, good ? "ACK a respuesta" : "NAK a respuesta");
      SendByte(h, good ? ACK : NAK);
    } else if (c == ACK || c == NAK) {
      FISdebug(1, "Recibo %s", c == ACK ? "ACK" : "NAK");
      return c;
    } else if (c == DC2 || c == DC4) {
      KeepAlive(h, c);
    } else {
      if (g > kGarbageLimit) {
        FISdebug(2, "Demasiada basura esperando ACK");
        return -1;
      }
      ++g;
    }
  }
}

int GetAnswer(int h, char* buffer, int size, int* stored) {
  if (stored != nullptr) *stored = 0;
  for (int g = 0;;) {
    int c = ReadByte(h);
    if (c == -1) {
      FISdebug(1, "TIMEOUT esperando STX");
      return kErrRetries;
    }
    if (c == STX) return WaitAnswer(h, buffer, size, stored);
    if (ModoEpson && c == NAK) {
      FISdebug(2, "Recibi NAK al comando.");
      return kNakFromPrinter;
    }
    if (c == DC2 || c == DC4) {
      if (Aborted(h)) {
        FISdebug(2, "Aborci\xF3n para KeepAlive/GetAnswer");
        return kErrAborted;
      }
      KeepAlive(h, c);
      continue;
    }
    if (Aborted(h)) {
      FISdebug(2, "Aborci\xF3n para GetAnswer");
      return kErrAborted;
    }
    if (g > kGarbageLimit) {
      FISdebug(2, "Demasiada basura esperando STX");
      return kErrLine;
    }
    ++g;
  }
}

int WaitAnswer(int h, char* buffer, int size, int* stored) {
  int n = 0;
  buffer[n++] = static_cast<char>(STX);
  unsigned sum = STX;
  for (;;) {
    if (stored != nullptr) *stored = n;
    if (n >= size - 1) {
      FISdebug(2, "Out of buffer esperando ETX");
      return kErrLine;
    }
    int c = ReadByte(h);
    if (Aborted(h)) {
      FISdebug(2, "Aborci\xF3n para WaitAnswer");
      return kErrAborted;
    }
    if (c == -1) {
      FISdebug(1, "Armando paquete: TIMEOUT");
      return kErrRetries;
    }
    buffer[n++] = static_cast<char>(c);
    sum += static_cast<unsigned char>(c);
    if (c == ETX) {
      buffer[n] = '\0';
      if (stored != nullptr) *stored = n;
      return Verif_CheckSum(h, static_cast<int>(sum & 0xFFFFu));
    }
  }
}

int Verif_CheckSum(int h, int sum) {
  char digits[4] = {'0', '0', '0', '0'};
  bool failed = false;
  for (int i = 0; i < 4 && !failed; ++i) {
    int c = ReadByte(h);
    if (Aborted(h)) {
      FISdebug(2, "Aborci\xF3n para Verify_Checksum");
      return kErrAborted;
    }
    if (c < 0) {
      FISdebug(1, "TIMEOUT esperando CheckSum");
      failed = true;
    } else if (!std::isxdigit(c)) {
      FISdebug(2, "Basura esperando CheckSum");
      failed = true;
    } else {
      digits[i] = static_cast<char>(std::toupper(c));
    }
  }
  int received = xtoi(digits);
  bool ok = !failed && received == sum;
  FISdebug(1, "Checksum Paquete:   [0x%04X]", static_cast<unsigned>(received));
  FISdebug(1, "Checksum Calculado: [0x%04X]", static_cast<unsigned>(sum));
  FISdebug(1, "Checksum: %s", ok ? "OK" : "FAIL");
  return ok ? 0 : kErrLine;
}

int xtoi(const char* text) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t digit = (c >= '0' && c <= '9') ? c - '0' : static_cast<uint32_t>(std::toupper(c) - 55);
    value = (value << 4) | digit;
  }
  return static_cast<int>(value);
}

int SendCommand(int h, const char* command, bool may_hint) {
  if (int r = CheckRecord(h, RangeTrace::kPortNumber); r != kOk) return r;
  if (command == nullptr || static_cast<int>(std::strlen(command)) > MaxCommandLength()) {
    FISdebug(1, "Comando demasiado largo o ausente (Handler %d)", h);
    return kErrLine;
  }
  // The frame has no escaping: an STX or ETX inside the text would end it early and the rest
  // could read as another command. No command of the printer holds either.
  if (std::strpbrk(command, "\x02\x03") != nullptr) {
    FISdebug(1, "Comando con STX o ETX en el texto, no se manda (Handler %d)", h);
    return kErrHandler;
  }
  if (!BeforeExchange(h)) return kErrAborted;
  PuertoFiscal& p = Puertos[h];
  if (!p.Semaphore.created()) p.Semaphore.Create();
  p.Sent = true;
  if (CheckAtomic(h) != 0) {
    FISdebug(2, "Intento de mandar un paquete mientras se est\xA0 procesando (Handler %d, Buffer [%.30s])",
             h, command);
    return kErrBusy;
  }
  int result = Exchange(h, command);
  ReleaseRecord(h);
  AfterExchange(h, result, may_hint);
  return result;
}

int SendHeld(int h, const char* command) {
  PuertoFiscal& p = Puertos[h];
  if (!p.Semaphore.created()) p.Semaphore.Create();
  p.Sent = true;
  const int result = Exchange(h, command);
  AfterExchange(h, result, false);
  return result;
}

extern "C" int MandaPaqueteFiscal(int h, const char* command) { return SendCommand(h, command, true); }

int DamagedAnswers(int h) { return ValidHandler(h) ? Puertos[h].DamagedAnswers.load() : 0; }

bool ToldUnanswered(int h) { return ValidHandler(h) && Puertos[h].ToldUnanswered; }

}  // namespace fiscal
