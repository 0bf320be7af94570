// TextoResultado: a short Spanish text for each result code of the call interface.
#include <cstddef>
#include <iterator>

#include "fiscal/fiscal_link.h"
#include "platform/codepage.h"
#include "platform/console_charset.h"

namespace fiscal {

namespace {

struct ResultText {
  int code;
  const char* text;  // code page 850, as the link's messages
};

// Every code an operation returns. 0 and positive values (a handler, a rate, a count) are
// successes.
constexpr ResultText kTexts[] = {
    {kOk, "correcto"},
    {kErrLine,
     "falla del puerto o de la l\xA1nea, o un argumento no v\xA0lido (puerto, velocidad, "
     "comando, puntero o espera)"},
    {kErrHandler, "enlace no v\xA0lido o no abierto, o un comando con STX o ETX"},
    {kErrBusy, "el enlace est\xA0 ocupado con otra llamada"},
    {kErrRetries,
     "el impresor no responde dentro de los reintentos y las esperas (apagado, sin cable, en "
     "otro modo del enlace o a otra velocidad)"},
    {kErrRefused, "el puerto ya est\xA0 abierto o lo tiene otro programa, o el sistema lo niega"},
    {kErrNoPacket, "a\xA3n no se mand\xA2 ning\xA3n comando por el enlace, o el puerto no est\xA0 abierto"},
    {kErrNoText, "la \xA3ltima respuesta no tiene texto"},
    {kErrAnswerA1, "la respuesta es del comando 0xA1 (modo normal)"},
    {kErrAborted, "terminado por Abort"},
    {kErrNoFreeRecord, "no queda enlace libre (hay 30 abiertos)"},
    {kErrSocket, "no se pudo crear el socket TCP"},
    {kErrHostNotFound, "no se encontr\xA2 la m\xA0quina"},
    {kErrConnect, "no hay conexi\xA2n TCP (rechazada, sin respuesta o un puerto TCP no v\xA0lido)"},
};

constexpr char kUnknown[] = "resultado desconocido";

// The same texts in UTF-8, made once, in storage of the library's own: a library that is
// unloaded takes them away with itself.
constexpr size_t kLongestUtf8 = 256;
struct Utf8Texts {
  char text[std::size(kTexts) + 1][kLongestUtf8];
};

const Utf8Texts& Utf8() {
  static const Utf8Texts texts = [] {
    Utf8Texts made{};
    for (size_t i = 0; i <= std::size(kTexts); ++i) {
      const char* oem = i < std::size(kTexts) ? kTexts[i].text : kUnknown;
      size_t n = 0;
      // A code page 850 byte takes at most 3 bytes of UTF-8: the texts fit with room to spare.
      for (const char* c = oem; *c != '\0' && n + 4 < kLongestUtf8; ++c) {
        n += platform::OemToUtf8(static_cast<unsigned char>(*c), made.text[i] + n);
      }
      made.text[i][n] = '\0';
    }
    return made;
  }();
  return texts;
}

}  // namespace

extern "C" const char* TextoResultado(int resultado) {
  size_t i = 0;
  const int code = resultado > 0 ? kOk : resultado;
  while (i < std::size(kTexts) && kTexts[i].code != code) ++i;
  if (platform::ConsoleIsUtf8()) return Utf8().text[i];
  return i < std::size(kTexts) ? kTexts[i].text : kUnknown;
}

}  // namespace fiscal
