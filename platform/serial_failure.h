// Why a serial device would not open, told to the person at the machine through the library's
// message sink (platform/messages.h), so that a console tool's user reads it on the standard
// error and a window tool's user in its box.
//
// First one line with the port, the device's path and the reason: the system's own text (in
// English, as the C library gives it in the C locale, whatever the user's locale), or "no es un
// puerto serie" for a path that is no terminal. Then, where the user can do something about it,
// one line that says what:
// - access refused: the device's group, when the device opens to its group and the user is
//   outside it, with the command that puts the user in it;
// - a missing device: the USB serial devices that are there (serial/by-id/*, ttyUSB*, ttyACM*
//   of the device folder), or that there are none;
// - a device in use: that another program holds it (locked, or opened for itself alone).
#pragma once

#include <string>

namespace platform {

// `error` is what SerialOpenDevice or the line's set-up gave: an errno value, ENOTTY for a path
// that is no terminal, EWOULDBLOCK for a device another program holds locked. `from_where`
// follows the path on the first line: where the path came from (PortSettings, FromWhere).
void SaySerialOpenFailure(int port, const std::string& path, int error,
                          const std::string& from_where = "");

// The line that tells a user refused `path` how to get access, where joining the device's group
// gives it (see above); nothing otherwise.
void SayHowToGetAccess(const std::string& path);

// The system's text for `error`, as the C locale has it.
std::string SystemReason(int error);

// The folder whose devices a missing device's line lists: "/dev", unless a test points it at a
// folder of its own (the text must outlive its use); nullptr gives "/dev" back.
void SetDeviceFolderForTesting(const char* folder);

}  // namespace platform
