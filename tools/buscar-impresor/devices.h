// The devices that buscar-impresor tries: the USB serial adapters of the machine, the built-in
// serial ports when asked for, or the devices named on its command line; each with the name that
// its lines and the settings file give it, its stable name under serial/by-id when it has one (a
// ttyUSB number changes when the adapter is plugged in again, or another one is).
#pragma once

#include <string>
#include <vector>

namespace buscar {

struct Device {
  std::string path;  // as it is opened
  std::string name;  // as the lines and the settings file name it
};

// The devices of `folder` (the machine's /dev, or a test's own) that a search without names
// tries, in this order: serial/by-id/* by name, then ttyUSB* and ttyACM* that no by-id entry
// leads to, then, with `builtin`, ttyS*; the ttyUSB, ttyACM and ttyS devices by their numbers.
std::vector<Device> SearchedDevices(const std::string& folder, bool builtin);

// A device named on the command line: opened as given; named by the by-id entry of `folder` that
// leads to it, or else by its path made absolute (the settings are read from any folder).
Device NamedDevice(const std::string& path, const std::string& folder);

}  // namespace buscar
