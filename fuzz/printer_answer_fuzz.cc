// Feeds arbitrary printer answers to the status check, the field split and every answer record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/split.h"
#include "host/printer/printer.h"
#include "host/printer/printer_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The fiscal link hands over a NUL-terminated text that fits the answer buffer.
  char answer[PRINTER::BUFFER_SIZE] = {};
  std::memcpy(answer, data, size < sizeof answer - 1 ? size : sizeof answer - 1);

  PRINTER printer;
  printer.CheckAnswer(answer);

  std::vector<std::string> fields = csplit(answer, "\x1C", false);
  Eprom::ZDATA z;
  PrinterRecords::FillZData(fields, z);
  PRINTER::INFO_MEM mem;
  PrinterRecords::FillInfoMem(fields, mem);
  Eprom::INIDATA ini;
  PrinterRecords::FillIniData(fields, ini);
  PRINTER::INFO_STATUS status;
  PrinterRecords::FillInfoStatus(fields, status);
  PRINTER::CARACTERISTICAS_IMPRESOR caps;
  PrinterRecords::FillCaracteristicas(fields, caps);

  char line[100];
  for (const std::string& field : fields) {
    PrinterRecords::ToText(PRINTER::SkipControlCodes(field.c_str()), line, sizeof line);
  }
  return 0;
}
