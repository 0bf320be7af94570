/*
 * Defines the currency-sign buffer, zero-filled so it reads empty until filled.
 */
#include "base/currency_sign.h"

namespace Preferences {

char CurrencySign[MAX_CURRENCY_SIGN + 1] = {};

}  // namespace Preferences
