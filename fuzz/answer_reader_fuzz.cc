// The fiscal link's answer reader on bytes as the printer would send them after a command.
// The first byte picks the modes (bit 0 Epson, bit 1 new protocol, bit 2 ANSI open mode,
// bit 3 bytes already waiting before the send, bits 4-5 the retry counts); the rest is what
// the line delivers, at once after the first command frame unless bit 3 is set. The first command after an
// open carries packet number 0x22.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fiscal/fiscal_link.h"
#include "fiscal/memory_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  fiscal::MemoryLine line;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (flags & 8) {
    line.Feed(bytes);
  } else {
    line.responder = [bytes, fed = false](fiscal::MemoryLine& l, std::string_view written) mutable {
      if (!fed && !written.empty() && written[0] == '\x02') {
        l.Feed(bytes);
        fed = true;
      }
    };
  }
  int h = fiscal::OpenMemoryFiscal(&line, (flags & 4) ? 1 : 0);
  if (h < 0) return 0;
  fiscal::SetModoEpson(flags & 1);
  fiscal::ProtocolMode((flags >> 1) & 1);
  int retries = 1 + ((flags >> 4) & 3);
  fiscal::SetCmdRetries(retries);
  fiscal::SetSndRetries(retries);
  fiscal::SetRcvRetries(retries);

  fiscal::MandaPaqueteFiscal(h, "*");
  char answer[fiscal::kAnswerBufferSize];
  fiscal::UltimaRespuesta(h, answer);
  int16_t fiscal_status = 0, printer_status = 0;
  fiscal::UltimoStatus(h, &fiscal_status, &printer_status);
  int sent = 0, received = 0, command = 0;
  fiscal::ObtenerNumeroDePaquetes(h, &sent, &received, &command);
  fiscal::CloseComFiscal(h);
  return 0;
}
