/*
 * Opens and drives the serial devices behind the link's port records. comOpen reads a port's
 * settings and checks its rate, then OpenDevice opens the device and sets up its line; the record
 * index it returns is the handle that the other calls take. The settings each open took are kept
 * per record in `opened` for OpenedSettings. Sending, reading, emptiness checks and rate changes
 * each first confirm through CheckPort that the record's device is open, then go through the
 * platform serial layer. Writes pass the busy-waiting switch and the record's Abort flag, and
 * timed reads pass the busy-waiting switch; kSerialOps hands these calls to the shared link code.
 */
#include "fiscal/serial_transport.h"

#include <cstring>

#include "fiscal/line_rate.h"
#include "fiscal/trace.h"
#include "platform/messages.h"
#include "platform/serial_failure.h"

namespace fiscal {

namespace {

// Each successful open puts this value into CurrentTimeout, so the record shows no read time-out
// until comGetByteTimed sets it to 2000 ms.
constexpr uint32_t kTimeoutUnset = 0xFFFFFFFFu;

int ComSendCommandOp(int index, const char* frame) { return comSendCommand(index, frame); }

// Writes the text up to its NUL, passing the busy-waiting switch and the record's AbortFlag; any
// write error is logged with its errno and becomes -1.
int WriteFrame(int index, const char* text) {
  PuertoFiscal& p = Puertos[index];
  size_t length = std::strlen(text);
  int error = platform::SerialWrite(&p.ComHandle, text, length, BusyWaitingIsOn != 0, &p.AbortFlag);
  if (error != 0) {
    FISdebug(3, "Error write: errno %d", error);
    return -1;
  }
  return 0;
}

// Sets up the line of an opened device: 0, or the errno of the failure, the device closed again.
int SetUpLine(int index, long baud) {
  // The current settings are saved before new ones are applied. Either failure closes the device
  // again through comClose, so a failed set-up leaves no open device on the record.
  platform::SerialLine* line = &Puertos[index].ComHandle;
  if (int error = platform::SerialSaveSettings(line); error != 0) {
    FISdebug(2, "Error obteniendo par\xA0metros");
    comClose(index);
    return error;
  }
  if (int error = platform::SerialApplyLineSettings(line, baud); error != 0) {
    FISdebug(2, "Error escribiendo par\xA0metros");
    comClose(index);
    return error;
  }
  return 0;
}

// What each record's last open took.
platform::PortSettings opened[kPortCount];

// Opens the device into the record of COM<port> and sets up its line: the record index, or -1
// or -5 with the system's reason in `*error` (0 for a record already in use).
int OpenDevice(int port, const std::string& path, long baud, int* error) {
  // Callers have already checked this index with ValidHandler; it is not checked again here.
  const int index = PortRecord(port);
  PuertoFiscal& p = Puertos[index];
  // A record held by another transport (a TCP link) is not taken over either.
  if (p.ComHandle.fd >= 0 || (p.InUse && p.Ops != &kSerialOps)) {
    FISdebug(2, "Intento de abrir port inicializado. Retorno ERROR");
    return kErrRefused;
  }
  // `*error` keeps the errno so the caller can explain the failure. An errno that SerialIsRefusal
  // counts as a refusal gives -5, and any other gives -1.
  if (*error = platform::SerialOpenDevice(path.c_str(), &p.ComHandle); *error != 0) {
    FISdebug(2, "Error %d abriendo puerto.", *error);
    return platform::SerialIsRefusal(*error) ? kErrRefused : kErrLine;
  }
  // SetUpLine has already closed the device by the time it reports a failure.
  if (*error = SetUpLine(index, baud); *error != 0) return kErrLine;
  p.CurrentTimeout = kTimeoutUnset;
  return index;
}

}  // namespace

// Unlike kTcpOps, the GetByte slot is null.
const TransportOps kSerialOps = {comClose, comSendByte, ComSendCommandOp, comBufferEmpty, nullptr,
                                 comGetByteTimed};

bool CheckPort(int index) { return ValidHandler(index) && Puertos[index].ComHandle.fd >= 0; }

int comOpen(int port, bool* search) {
  int index = PortRecord(port);
  bool auto_rate = false;
  long baud = Baud;
  // Settings are read only for a valid index, because `opened` has one entry per record.
  // AcceptSettings gives the rate, or a negative value for settings it will not take, and tells
  // whether a rate search was asked for.
  if (ValidHandler(index)) {
    opened[index] = platform::PortSettingsOf(port);
    for (const std::string& note : opened[index].notes) platform::Say("%s", note.c_str());
    // A value that cannot be taken is refused before anything is opened.
    baud = AcceptSettings(port, opened[index], &auto_rate);
  }
  // When the rate is refused, the log shows the default Baud instead.
  FISdebug(1, "Open port COM%d... Baud %ld", port, baud < 0 ? Baud : baud);
  if (!ValidHandler(index)) {
    FISdebug(2, "Port err\xA2neo %d", index);
    return kErrLine;
  }
  // Settings that were not taken stop the open before the device is touched, and `search` is
  // written only after they are taken.
  if (baud < 0) return kErrLine;
  if (search != nullptr) *search = auto_rate;
  const platform::PortSettings& settings = opened[index];
  int error = 0;
  const int result = OpenDevice(port, settings.device, baud, &error);
  // `error` stays 0 when the record was already in use, so that refusal gets no message. Any errno
  // from the device open or the line set-up is explained together with the device path and where
  // it came from.
  if (error != 0) {
    platform::SaySerialOpenFailure(port, settings.device, error,
                                   platform::FromWhere(settings.device_source));
  }
  return result;
}

int comOpenPath(int port, const std::string& path, long baud, int* error) {
  *error = 0;
  const int index = PortRecord(port);
  FISdebug(1, "Open port COM%d... Baud %ld", port, baud);
  if (!ValidHandler(index)) {
    FISdebug(2, "Port err\xA2neo %d", index);
    return kErrLine;
  }
  // Defaults plus this path replace the record's settings, so OpenedSettings reports the path
  // rather than the settings of an earlier open.
  opened[index] = platform::PortSettings();
  opened[index].device = path;
  return OpenDevice(port, path, baud, error);
}

const platform::PortSettings& OpenedSettings(int index) { return opened[index]; }

void ForgetOpenedSettings(int index) { opened[index] = platform::PortSettings(); }

void comClose(int index) {
  // Closing a record whose device is not open has no effect beyond the log.
  if (!CheckPort(index)) {
    FISdebug(3, "Intento de cerrar puerto no abierto (Handler %d)", index);
    return;
  }
  FISdebug(2, "Cierro el puerto %d", index + 1);
  platform::SerialClose(&Puertos[index].ComHandle);
}

int comSendCommand(int index, const char* frame) {
  if (!CheckPort(index)) {
    FISdebug(2, "Error: Handler %d no inicializado", index);
    return -1;
  }
  if (WriteFrame(index, frame) != 0) {
    FISdebug(1, "Error mandando paquete");
    return -1;
  }
  return 0;
}

int comSendByte(int index, int byte) {
  if (!CheckPort(index)) {
    FISdebug(3, "Handler (%d) invalido", index);
    return -1;
  }
  const char text[2] = {static_cast<char>(byte), '\0'};
  return WriteFrame(index, text);
}

int comBufferEmpty(int index) {
  // A record with no open device counts as empty (1), the same as one with nothing waiting.
  if (!CheckPort(index)) return 1;
  return platform::SerialBytesWaiting(&Puertos[index].ComHandle) > 0 ? 0 : 1;
}

int comGetByteTimed(int index) {
  if (!CheckPort(index)) {
    FISdebug(3, "Handler (%d) invalido", index);
    return -1;
  }
  PuertoFiscal& p = Puertos[index];
  // Set before the read, so the record shows the wait in use.
  p.CurrentTimeout = kSerialByteTimeoutMs;
  int c = platform::SerialReadByte(&p.ComHandle, kSerialByteTimeoutMs, BusyWaitingIsOn != 0);
  // The serial layer's -2 means a failed or hung port and is logged; every negative result becomes
  // -1.
  if (c == -2) FISdebug(3, "Error read: el puerto fall\xA2 o se colg\xA2");
  if (c < 0) return -1;
  // Bytes above 0x7F come back negative, as the header's signed byte: 0xFC gives -4.
  return static_cast<signed char>(c);
}

int SetBaudRate(int index, int32_t rate) {
  if (!CheckPort(index)) {
    FISdebug(2, "Error: Handler %d no inicializado", index);
    return -1;
  }
  FISdebug(1, "Cambio velocidad a %ld", static_cast<long>(rate));
  PuertoFiscal& p = Puertos[index];
  bool read_failed = false;
  // `read_failed` separates two failures. A failure to read the current settings leaves the port
  // open, while a failure to write them closes it.
  if (platform::SerialSetBaud(&p.ComHandle, rate, &read_failed) != 0) {
    if (read_failed) {
      FISdebug(1, "GetCommState: Cambio de baudios fall\xA2");
      return -1;
    }
    FISdebug(2, "SetCommState: Error escribiendo par\xA0metros");
    comClose(index);
    return -1;
  }
  std::memset(p.Command, 0, sizeof p.Command);
  return 0;
}

int GetComHandle(int port) {
  FISdebug(1, "Get Com Handle port COM%d...", port);
  int index = PortRecord(port);
  if (!ValidHandler(index)) {
    FISdebug(2, "Port erroneo %d", index);
    return kErrLine;
  }
  // A port in range whose device is not open gives -7; this call never opens it.
  if (!CheckPort(index)) {
    FISdebug(2, "El port no estaba abierto. Retorno ERROR");
    return kErrNoPacket;
  }
  FISdebug(2, "El port estaba abierto. Retorna el Handle");
  return index;
}

}  // namespace fiscal
