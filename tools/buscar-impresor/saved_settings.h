// The port that buscar-impresor -g saves: COM<n> and BAUD<n> of the printer found, written into
// the user's settings file, or into the system's when the program runs as root
// (platform/port_settings.h). The rest of the file stays as it was, line for line. The file is
// replaced whole or not at all (base/replace_file.h): a failure or a stop at any point leaves
// the old one, and no temporary. A run that saves while another writes the same file fails at
// once and touches nothing; each reads the file only once it holds the temporary, so that none
// writes an older file back over what another saved.
#pragma once

#include <string>

namespace buscar {

// The file that -g writes, or "" when none can be named (no absolute HOME or XDG_CONFIG_HOME).
std::string SettingsFileToWrite();

// Saves the device and the rate of `port` into `file` (its folders made as needed). False, with
// `why` saying it, when the file cannot be read or written, or the values cannot be written so
// that they read back.
bool SavePort(const std::string& file, int port, const std::string& device, long rate,
              std::string* why);

}  // namespace buscar
