// The texts that more than one program writes, each written once: the console tools and the host
// library read them from here, and so do the window tools, which link none of the library (this
// header holds data and inline functions only).
//
// The texts are code page 850 bytes, as the console tools print them (platform/console_charset.h
// turns them into UTF-8 on the console of a UTF-8 locale); the window tools convert them
// (gui/common/ansi_text.h, FromOem).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace SharedTexts {

// A range of Zs that holds none: the printer's answer for dates without a Z (0 to 0, which as a
// range would bring every Z), or a range past the last Z done.
inline constexpr char kNoZInRange[] = "No hay Zetas en el rango";

// The first lines of a console tool's usage text: an empty line, "<name> versión : <version>",
// an empty line.
inline std::string UsageHeader(std::string_view name, std::string_view version) {
  std::string text = "\n";
  text += name;
  text += " versi\xA2n : ";
  text += version;
  text += "\n\n";
  return text;
}

// --- The fiscal status word of a printer's answer ---------------------------------------------

// The bits that make the printer refuse a command: 1, 3, 4, 5, 6 and 11. Bit 7 (the fiscal memory
// is full) refuses nothing by itself, but is named beside a bit that does.
inline constexpr uint16_t kFiscalErrorMask = 0x087A;

// The text of each bit, by bit number; null for a bit that has none. Bit 0 is never examined.
inline constexpr const char* kFiscalBitTexts[16] = {
    "Error en memoria fiscal",
    "Error en memoria de trabajo",
    nullptr,
    "Comando desconocido",
    "Datos no validos en un campo",
    "Comando invalido para el estado actual",
    "Desborde de total",
    "Memoria fiscal llena",
    nullptr,
    nullptr,
    nullptr,
    "Es necesario un cierre Z o m\xA0ximo n\xA3m. de items enviados (cerrar comprobante)",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Appends to `out` the texts of the bits 15 down to 1 of `word` that are set and have one,
// ", " between them; whether it appended any.
inline bool AppendBitTexts(uint16_t word, const char* const (&texts)[16], std::string& out) {
  bool any = false;
  for (int bit = 15; bit >= 1; --bit) {
    if ((word & (1u << bit)) == 0 || texts[bit] == nullptr) continue;
    if (any) out += ", ";
    out += texts[bit];
    any = true;
  }
  return any;
}

// The texts of a fiscal status word that refuses the command (one of kFiscalErrorMask's bits is
// set), joined as AppendBitTexts joins them; empty for a word that refuses nothing.
inline std::string FiscalErrorTexts(uint16_t word) {
  std::string texts;
  if ((word & kFiscalErrorMask) != 0) AppendBitTexts(word, kFiscalBitTexts, texts);
  return texts;
}

}  // namespace SharedTexts
