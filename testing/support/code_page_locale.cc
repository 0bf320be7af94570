// Built into every test program that runs the console tools. The tools write their texts in the
// charset of the locale (platform/console_charset.h) and the tests compare the code page 850
// bytes, so every such program starts with LC_ALL=C, whatever the machine's locale, and the
// tools it starts inherit it. A test that wants another locale sets it for itself
// (testing/support/scoped_env.h), LC_ALL included.
#include <cstdlib>

namespace {

[[maybe_unused]] const bool kCodePageLocale = setenv("LC_ALL", "C", 1) == 0;

}  // namespace
