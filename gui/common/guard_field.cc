/*
 * Sums the bytes in a wrapping 16-bit counter, formatted as four upper-case hex digits.
 */
#include "gui/common/guard_field.h"

#include <cstdint>

namespace gui {

QString GuardField(const QByteArray& oem_fields) {
  uint16_t sum = 0;
  for (char c : oem_fields) sum = static_cast<uint16_t>(sum + static_cast<unsigned char>(c));
  return QStringLiteral("%1").arg(sum, 4, 16, QChar(u'0')).toUpper();
}

}  // namespace gui
