// The installation's access codes: the master program password (7 digits), the maintenance
// password (8) and the recovery code (6), which are settings of each installation and never built
// into the program.
//
// They live in the installation's settings file, section [Codigos], keys MasterProgramPassword,
// MaintenancePassword and RecoverPassword. The file is the one that FISCAL_SETTINGS_FILE names,
// else $XDG_CONFIG_HOME/fiscal/settings.ini (when that folder is an absolute path), else
// ~/.config/fiscal/settings.ini. It must be a regular file that neither its group nor others may
// read; any other file counts as absent. A code that is missing, or not exactly its count of
// digits, is Check::INVALID_VALUE (-1), never 0.
//
// Constantes::MasterProgramPassword(), Constantes::MaintenancePassword() and
// Preferences::RECOVER_PASSWORD() (base/constants.h) read the file once, at the first call of any
// of them. No code is ever written into a message or a log.
#pragma once

#include <string>

namespace AccessCodes {

struct Codes {
  int master_program;
  int maintenance;
  int recover;
};

// The settings file of the installation, as above; empty when none can be named.
std::string SettingsFilePath();
// The codes held in the settings file at `path`.
Codes Read(const std::string& path);

}  // namespace AccessCodes
