// A serial link on a device that the caller names, for a program that looks for the printer on
// devices of its own choosing: the same link as OpenComFiscal gives (fiscal_link.h), whatever
// the port's settings say.
#pragma once

namespace fiscal {

// Opens the record of serial port COM<port> on the device at `path`, at `baud` baud, in `mode`
// (as OpenComFiscal), and says nothing to the user: no line about the device, no search for the
// rate, no hint. The handler, or -1 or -5 as OpenComFiscal gives them, with the system's reason
// in `*error`: an errno value (ENOTTY for a path that is no terminal, EWOULDBLOCK for a device
// that another program holds locked), or 0 for a bad port number or a record already in use.
int OpenComFiscalOnDevice(int port, const char* path, long baud, int mode, int* error);

}  // namespace fiscal
