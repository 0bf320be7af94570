// Decodes the audit tape's coded integers and decimals from arbitrary bytes and checks that
// coding the decoded values again gives them back; codes arbitrary doubles, which must never
// reach an undefined conversion.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/tape/audit_coding.h"

namespace {

void CheckInteger(const uint8_t* data, bool isSigned) {
  Number::integer code = {};
  std::memcpy(code, data, sizeof code);
  long value = 0;
  unsigned k = Number::IntegerToLong(code, value, isSigned);
  if (k < 1 || k > 4) std::abort();
  Number::integer again = {};
  unsigned k2 = Number::LongToInteger(value, again, isSigned);
  if (k2 == 0 || k2 > k) std::abort();
  long back = 0;
  if (Number::IntegerToLong(again, back, isSigned) != k2 || back != value) std::abort();
}

void CheckDecimal(const uint8_t* data) {
  Number::decimal code = {};
  std::memcpy(code, data, sizeof code);
  double value = 0;
  unsigned decimals = 0;
  unsigned length = Number::DecToDouble(code, value, decimals);
  if (length < 1 || length > 8 || decimals > 15) std::abort();
  Number::decimal again = {};
  unsigned length2 = Number::DoubleToDec(value, again, decimals);
  // Dividing by the power of ten and multiplying again is exact to half a unit only while the
  // magnitude stays well inside a double's 53 bits.
  uint64_t magnitude = 0;
  for (unsigned i = 1; i < length; ++i) magnitude = (magnitude << 8) | code[i];
  if (magnitude < (uint64_t{1} << 50)) {
    double back = 0;
    unsigned decimals2 = 0;
    if (length2 == 0 || Number::DecToDouble(again, back, decimals2) != length2 ||
        decimals2 != decimals || back != value) {
      std::abort();
    }
  }
}

void CodeDouble(const uint8_t* data) {
  double value = 0;
  std::memcpy(&value, data, sizeof value);
  Number::decimal out = {};
  unsigned length = Number::DoubleToDec(value, out, data[8] & 0x0F);
  if (length > 8) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t buffer[9] = {};
  std::memcpy(buffer, data, size < sizeof buffer ? size : sizeof buffer);
  CheckInteger(buffer, false);
  CheckInteger(buffer, true);
  CheckDecimal(buffer);
  CodeDouble(buffer);
  return 0;
}
