// The currency-sign preference, kept in the foundation library so that decimal numbers can
// print amounts without depending on the preference store that fills it.
#pragma once

#include "base/constants.h"

namespace Preferences {

// Empty until preferences are read; then at most MAX_CURRENCY_SIGN characters and a NUL.
extern char CurrencySign[MAX_CURRENCY_SIGN + 1];

}  // namespace Preferences
