// The locales that the console tools' texts are tried in, for the tests that show a tool's texts
// in the charset of the locale and its files with their own bytes whatever the locale.
//
// Two UTF-8 locales, one named by LC_ALL and one by LANG alone (es_PA.UTF-8, which no machine of
// the tests need have installed: its name counts), and C. What a console in the locale shows of
// a code page 850 text is worked out here through the C library's iconv, not by the tools' code.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testing/support/iconv.h"
#include "testing/support/scoped_env.h"

namespace testsupport {

struct ConsoleLocale {
  const char* name;
  const char* lc_all;  // null: unset
  const char* lang;    // null: unset
  bool utf8;
};

inline const ConsoleLocale kConsoleLocales[] = {
    {"LcAllCUtf8", "C.UTF-8", nullptr, true},
    {"LangEsPaUtf8", nullptr, "es_PA.UTF-8", true},
    {"LcAllC", "C", nullptr, false},
};

inline const ConsoleLocale& CodePageLocale() { return kConsoleLocales[2]; }

// For INSTANTIATE_TEST_SUITE_P over kConsoleLocales.
inline std::string ConsoleLocaleName(const testing::TestParamInfo<ConsoleLocale>& p) {
  return p.param.name;
}

// The locale of the programs a test starts, for as long as it lives (LC_CTYPE unset).
class InLocale {
 public:
  explicit InLocale(const ConsoleLocale& locale)
      : all_("LC_ALL", locale.lc_all), ctype_("LC_CTYPE", nullptr), lang_("LANG", locale.lang) {}

 private:
  ScopedEnv all_;
  ScopedEnv ctype_;
  ScopedEnv lang_;
};

// A code page 850 text as a console of the locale shows it: UTF-8, or the bytes themselves.
inline std::string Shown(const std::string& cp850, const ConsoleLocale& locale) {
  return locale.utf8 ? Iconv("CP850", "UTF-8", cp850).value_or("<not code page 850>") : cp850;
}

}  // namespace testsupport
