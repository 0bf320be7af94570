// The settings of the serial ports: which device each port COM<n> (n 1..30) is, and at which rate
// its line runs. A tool started from a shell, from the desktop's menu or from cron finds the same
// printer: the device and the rate of a port each come from the first of
// - the environment variable FISCAL_COM<n> (the device) or FISCAL_BAUD<n> (the rate), when it is
//   set and not empty;
// - the user's settings file: $XDG_CONFIG_HOME/fiscal/puertos.ini when XDG_CONFIG_HOME is an
//   absolute path, else $HOME/.config/fiscal/puertos.ini when HOME is one;
// - the system's settings file, /etc/fiscal/puertos.ini, or the file that
//   FISCAL_SYSTEM_PORTS_FILE names (tests point it at a file of their own);
// - the default: /dev/ttyS<n-1> at 9600 baud.
//
// The files are INI text as the installation's settings files are (platform/ini_text.h), with
// one section [Puertos] and the keys COM<n> (a device path) and BAUD<n> (a rate or "auto"):
//     [Puertos]
//     COM1=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
//     BAUD1=19200
// The last entry of a key counts; other keys and other sections are no business of the ports.
//
// A file that is not there is no error. The system's file is read only when it is a regular file
// that root owns and nobody else may write: it chooses the device of every user's tools, so a
// file that another user could have written could send them to a device of that user's choice;
// such a file, and a user's file that is there but cannot be read, is not read, and a note says
// why (PortSettings::notes). Values are judged where the port is opened: a rate must be one of
// kSerialLineRates or "auto" (in any case), and a device from a file an absolute path (the tools
// run from any folder). The files are read anew at every call, so a window tool that was
// started before the settings were saved uses them at its next action.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial.h"

namespace platform {

inline constexpr int kSerialPorts = 30;
inline constexpr char kPortsSection[] = "Puertos";
inline constexpr char kSystemPortsFile[] = "/etc/fiscal/puertos.ini";
inline constexpr char kSystemPortsVariable[] = "FISCAL_SYSTEM_PORTS_FILE";

// Where a value came from.
struct SettingSource {
  enum class Kind { kDefault, kVariable, kFile };
  Kind kind = Kind::kDefault;
  std::string name;  // the variable ("FISCAL_COM1") or the file's path
  int line = 0;      // the file's line
};

struct PortSettings {
  std::string device;
  SettingSource device_source;
  SerialRateSetting rate;
  SettingSource rate_source;
  // Why a settings file was not read, one line each, to be said before the port is opened.
  std::vector<std::string> notes;
};

// The settings of port `port` (1..30) as they stand now.
PortSettings PortSettingsOf(int port);

// The words that the port's lines put after a value that did not come by default, such as
// ", de /etc/fiscal/puertos.ini" or ", de FISCAL_COM1"; empty for the default.
std::string FromWhere(const SettingSource& source);
// "COM1", "BAUD30": the keys of port `port` in the files.
std::string DeviceKey(int port);
std::string RateKey(int port);

// The user's file as above, or "" when neither folder is an absolute path.
std::string UserPortsFile();
// The system's file: FISCAL_SYSTEM_PORTS_FILE when it is set and not empty, else
// kSystemPortsFile.
std::string SystemPortsFile();

// A rate as a variable or a file gives it: only the exact texts of the rates, and "auto" in any
// case, are taken.
SerialRateSetting SerialRateFromText(const std::string& text);

// What a file's bytes say of the ports: the last value of each key in [Puertos], with its line
// (0 when the file gives none). Index port-1.
struct PortsFileValue {
  std::string text;
  int line = 0;
};
struct PortsFileValues {
  std::array<PortsFileValue, kSerialPorts> device;
  std::array<PortsFileValue, kSerialPorts> rate;
};
PortsFileValues ReadPortsText(std::string_view bytes);

// The file's bytes with COM<port>=`device` and BAUD<port>=`rate` in the place of the entries that
// count now, or after the last line of the last [Puertos] section that holds one, or in a new
// section at the end; every other line stays as it was, byte for byte, and new lines end as the
// file's first line does (LF in a new file). Nothing when the new values would not read back as
// themselves (a line break in them, blanks at their ends, a line too long).
std::optional<std::string> PortsTextWith(std::string_view bytes, int port,
                                         const std::string& device, const std::string& rate);

// The owner that the system's file must have: root, unless a test that cannot make files of
// root's says otherwise.
void SetSystemFileOwnerForTesting(uid_t owner);

}  // namespace platform
