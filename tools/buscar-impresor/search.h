// buscar-impresor's run: the devices tried one after the other, one line for each on the
// standard output, and, with -g, the first printer found saved as a port's device and rate.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/buscar-impresor/probe.h"

namespace buscar {

// Exit statuses.
inline constexpr int kFound = 0;      // a printer answered (and, with -g, was saved)
inline constexpr int kUsage = 1;      // the command line, or -g with two printers and no device
inline constexpr int kNoneFound = 2;  // no printer answered
inline constexpr int kNotSaved = 4;   // the settings file could not be written

struct Options {
  bool builtin = false;              // -s: the built-in serial ports too
  int save_port = 0;                 // -g n; 0 saves nothing
  std::vector<std::string> devices;  // as named; none: the search
  std::string device_folder = "/dev";
  ProbeOptions probe;
  std::string self = "buscar-impresor";  // the program's name in its messages
};

// Runs the search: the devices' lines and what was saved on `out`, the refusals and failures of
// the save on `err`. Returns the exit status.
int Run(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace buscar
