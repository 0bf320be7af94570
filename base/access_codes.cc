/*
 * Finds the installation's settings file, accepts it only as a regular file that its group and
 * others cannot read, and reads three fixed-length digit codes from it. Installed() reads the
 * codes once, at the first call of any of the three accessors at the end, and later calls return
 * those same values. A missing or group-readable file makes all three codes Check::INVALID_VALUE.
 */
#include "base/access_codes.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/config.h"
#include "base/constants.h"

namespace AccessCodes {

namespace {

constexpr char kSection[] = "Codigos";

// A non-empty absolute folder from the environment, or nothing.
const char* AbsoluteFolder(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

// A file that its group or others could read has let its codes out: it is not used.
bool Private(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IRGRP | S_IROTH)) == 0;
}

int Code(const Config& settings, const char* key, std::size_t digits) {
  std::string text = settings.GetString(kSection, key, "");
  // The length is checked before the digits, so for 7 digits "0012345" gives 12345 but "123456" is
  // invalid; eight digits, at most 99999999, fit an int.
  if (text.size() != digits) return Check::INVALID_VALUE;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Check::INVALID_VALUE;
    value = value * 10 + (c - '0');
  }
  return value;
}

const Codes& Installed() {
  // A function-local static is initialised once, even when several threads call first.
  static const Codes codes = Read(SettingsFilePath());
  return codes;
}

}  // namespace

std::string SettingsFilePath() {
  const char* named = std::getenv("FISCAL_SETTINGS_FILE");
  // An empty variable counts as unset; a relative name is used as it stands.
  if (named != nullptr && named[0] != '\0') return named;
  if (const char* config = AbsoluteFolder("XDG_CONFIG_HOME")) {
    return std::string(config) + "/fiscal/settings.ini";
  }
  if (const char* home = AbsoluteFolder("HOME")) {
    return std::string(home) + "/.config/fiscal/settings.ini";
  }
  return std::string();
}

Codes Read(const std::string& path) {
  Config settings;
  if (path.empty() || !Private(path) || !settings.Open(path)) {
    return {Check::INVALID_VALUE, Check::INVALID_VALUE, Check::INVALID_VALUE};
  }
  return {Code(settings, "MasterProgramPassword", 7), Code(settings, "MaintenancePassword", 8),
          Code(settings, "RecoverPassword", 6)};
}

}  // namespace AccessCodes

namespace Constantes {

int MasterProgramPassword() { return AccessCodes::Installed().master_program; }
int MaintenancePassword() { return AccessCodes::Installed().maintenance; }

}  // namespace Constantes

namespace Preferences {

int RECOVER_PASSWORD() { return AccessCodes::Installed().recover; }

}  // namespace Preferences
