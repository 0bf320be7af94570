// The form runtime's text conversion around every call into the fiscal-link library: its own
// Unicode strings become Windows-1252 copies before the call and are read back after it.
#pragma once

#include <QByteArray>
#include <QString>

namespace gui {

// Unicode to Windows-1252. A character that Windows-1252 cannot hold becomes '?', as the
// runtime's conversion did; `exact`, when given, is then set to false (else true).
QByteArray ToAnsi(const QString& text, bool* exact = nullptr);

// Windows-1252 to Unicode. The five bytes that Windows-1252 leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) become the control characters of the same value, so every byte survives a
// round trip.
QString FromAnsi(const QByteArray& bytes);

// The one character whose Windows-1252 byte is `byte` (as a command byte such as 0xB0).
QChar AnsiChar(unsigned char byte);

// CP850 to Unicode through Windows-1252: the way back of ToOem, for the library's own messages.
QString FromOem(const QByteArray& oem);

// Unicode to CP850 through Windows-1252, as the initialisation passes its fields through
// CharToOemA. Fails (returns false) when a character has no exact Windows-1252 byte or that
// byte no exact CP850 one.
bool ToOem(const QString& text, QByteArray* oem);

}  // namespace gui
