// The 4-character guard field that ends the initialisation and tax-rate commands.
//
// Rule: the sum of the CP850 bytes of the command's fields as they stand joined by FS (all that
// lies between the FS after the command byte and the FS before the guard), modulo 0x10000,
// written as four upper-case hexadecimal digits. A printer checks it the same way, so a field
// damaged on the way is refused rather than stored. Eleven empty fields (ten FS bytes) give
// "0118".
#pragma once

#include <QByteArray>
#include <QString>

namespace gui {

QString GuardField(const QByteArray& oem_fields);

}  // namespace gui
