/*
 * Decides from argv and the environment, before any Qt object exists, whether a window tool may
 * start. NeedsDisplay walks the asked platform list, HasDisplay reads the two display variables,
 * and CanShowWindows combines them and prints the refusal when both say no.
 */
#include "gui/common/display_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/console_charset.h"

namespace gui {

namespace {

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}

// The platform list asked for, or null for Qt's default.
const char* AskedPlatforms(int argc, char** argv) {
  // Starts past the program name and stops one word short so argv[i + 1] exists; a trailing
  // "-platform" is ignored and the variable decides.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      return argv[i + 1];
    }
  }
  return std::getenv("QT_QPA_PLATFORM");
}

bool IsDisplayPlatform(std::string_view name) {
  return name == "xcb" || name.substr(0, 7) == "wayland";
}

}  // namespace

bool NeedsDisplay(int argc, char** argv) {
  const char* asked = AskedPlatforms(argc, argv);
  if (asked == nullptr) return true;
  std::string_view rest = asked;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view entry = rest.substr(0, end);
    // Without a ';' the whole rest was this entry and the loop ends; "xcb;;" yields empty names,
    // which are skipped.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::string_view name = entry.substr(0, entry.find(':'));
    if (!name.empty() && !IsDisplayPlatform(name)) return false;
  }
  // Display platforms alone, or an empty list, which leaves the choice to Qt.
  return true;
}

bool HasDisplay() { return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"); }

bool CanShowWindows(const char* tool, int argc, char** argv) {
  if (!NeedsDisplay(argc, argv) || HasDisplay()) return true;
  // Adjacent literals join into one; the break after \xA0 keeps the hex escape from taking the
  // following 'f' as another digit.
  const std::string line = std::string("No hay pantalla: ") + tool +
                           " necesita una sesi\xA2n gr\xA0" "fica (DISPLAY o WAYLAND_DISPLAY)\n";
  std::fputs(platform::ConsoleText(line).c_str(), stderr);
  return false;
}

}  // namespace gui
