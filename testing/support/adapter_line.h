// A device that is not there is told with the machine's USB serial adapters (or that there are
// none) on the line after its reason: which of the two a test cannot know, since it must not
// depend on the machine's devices. MarkAdapterLine puts kAdapterMark in the place of that line, of
// either form, so that a test compares the rest byte for byte; any other text stays as it was.
#pragma once

#include <string>

namespace testsupport {

inline const std::string kAdapterMark = "<adaptadores serie USB>\n";

inline std::string MarkAdapterLine(const std::string& text) {
  const std::string listed = "Adaptadores serie USB conectados: /dev/";
  const std::string none =
      "No hay ning\xA3n adaptador serie USB conectado (/dev/serial/by-id/*, /dev/ttyUSB*, "
      "/dev/ttyACM*)\n";
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    const bool adapters = line == none || (line.rfind(listed, 0) == 0 && line.back() == '\n');
    out += adapters ? kAdapterMark : line;
    at = end;
  }
  return out;
}

}  // namespace testsupport
