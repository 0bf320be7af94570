// Switches the C library's numbers to a locale with a decimal comma, for tests that show a text
// form does not follow the user's locale.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"

namespace testsupport {

// A machine may have no locale but C installed; then one with a decimal comma is compiled into
// the scratch folder from the locale sources and found through LOCPATH. Null when none can be had.
inline const char* ChooseDecimalCommaLocale(const ScratchDir& scratch) {
  const char* chosen = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  if (chosen == nullptr) chosen = std::setlocale(LC_NUMERIC, "es_ES.UTF-8");
  if (chosen != nullptr) return chosen;
  std::string made = (scratch / "de_DE.UTF-8").string();
  std::string command =
      "localedef -i de_DE -f UTF-8 '" + made + "' >'" + made + ".txt' 2>&1";
  if (std::system(command.c_str()) != 0) return nullptr;
  ScopedEnv locale_path("LOCPATH", scratch.path().c_str());
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
}

// Puts the "C" numbers back however the test ends, so that no later test of the program runs
// with a decimal comma.
struct NumericLocaleGuard {
  ~NumericLocaleGuard() { std::setlocale(LC_NUMERIC, "C"); }
};

}  // namespace testsupport
