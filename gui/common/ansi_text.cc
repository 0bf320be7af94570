#include "gui/common/ansi_text.h"

#include <string>

#include "platform/codepage.h"

namespace gui {

namespace {

// Unicode of the Windows-1252 bytes 0x80..0x9F; the rest of the code page is Latin-1. The
// undefined bytes keep their own value.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// The Windows-1252 byte of a Unicode code unit, or -1 when it has none.
int AnsiByte(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == unit) return 0x80 + i;
  }
  return -1;
}

}  // namespace

QByteArray ToAnsi(const QString& text, bool* exact) {
  QByteArray out;
  out.reserve(text.size());
  bool all = true;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char16_t unit = text[i].unicode();
    int byte = AnsiByte(unit);
    if (byte < 0) {
      all = false;
      byte = '?';
      // A character outside the basic plane is one '?', not two.
      if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    }
    out.append(static_cast<char>(byte));
  }
  if (exact != nullptr) *exact = all;
  return out;
}

QString FromAnsi(const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size());
  for (char c : bytes) out.append(AnsiChar(static_cast<unsigned char>(c)));
  return out;
}

QChar AnsiChar(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return QChar(kHighControls[byte - 0x80]);
  return QChar(static_cast<char16_t>(byte));
}

QString FromOem(const QByteArray& oem) {
  std::string ansi = platform::OemToAnsi(std::string_view(oem.constData(), oem.size()));
  return FromAnsi(QByteArray(ansi.data(), static_cast<qsizetype>(ansi.size())));
}

bool ToOem(const QString& text, QByteArray* oem) {
  bool ansi_exact = false;
  QByteArray ansi = ToAnsi(text, &ansi_exact);
  bool oem_exact = true;
  std::string converted =
      platform::AnsiToOem(std::string_view(ansi.constData(), ansi.size()), &oem_exact);
  *oem = QByteArray(converted.data(), static_cast<qsizetype>(converted.size()));
  return ansi_exact && oem_exact;
}

}  // namespace gui
