// The serial transport of the fiscal link: COM1..COM30 into the port record whose index is
// the port number minus 1, over the Linux serial layer (platform/serial.h). The record index
// is the transport handle. Reads wait 2000 ms per byte; with busy-waiting on, every wait runs
// in idle slices (platform/idle_hook.h).
#pragma once

#include <cstdint>

#include "fiscal/port_table.h"
#include <string>

#include "platform/port_settings.h"
#include "platform/serial.h"

namespace fiscal {

// The rate of an open of a port that is given none (line_rate.h).
inline constexpr long Baud = platform::kSerialDefaultRate;
inline constexpr int kSerialByteTimeoutMs = 2000;

// The transport operations put into a serial record (GetByte unset).
extern const TransportOps kSerialOps;

// Opens COM<port> on the device and at the rate that its settings name (FISCAL_COM<port>,
// FISCAL_BAUD<port>, the settings files: platform/port_settings.h): the record index, -1 (bad
// port number, a value of the settings that cannot be taken, missing device, line set-up failed)
// or -5 (already open here, held by another program, refused by the system); why the device did
// not open, and what to do about it, is said through the message sink
// (platform/serial_failure.h), after the notes of the settings files that were not read.
// `search`, when given, tells whether the settings asked for the printer's rate to be looked for.
int comOpen(int port, bool* search = nullptr);
// Opens COM<port>'s record on the device at `path`, at `baud`, whatever the settings say, and
// says nothing: the record index, or -1 or -5 as comOpen, with the system's reason in `*error`
// (as SerialOpenDevice gives it, 0 for a bad port number or a record in use).
int comOpenPath(int port, const std::string& path, long baud, int* error);
// The settings that the record's last serial open took (a comOpenPath open: the path, by
// default); none (an empty device) once the record is opened over another transport.
const platform::PortSettings& OpenedSettings(int index);
void ForgetOpenedSettings(int index);
void comClose(int index);
int comSendCommand(int index, const char* frame);
int comSendByte(int index, int byte);
int comBufferEmpty(int index);   // 1 when nothing waits, else 0
int comGetByteTimed(int index);  // signed byte, or -1
// The index is 0..29 and its serial device is open.
bool CheckPort(int index);
// CambiarVelocidad: 0 or -1; a failure writing the settings closes the port.
int SetBaudRate(int index, int32_t rate);
// ReOpenComFiscal: the index, -1 (port outside 1..30) or -7 (not open).
int GetComHandle(int port);

}  // namespace fiscal
