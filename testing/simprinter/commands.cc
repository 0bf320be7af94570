#include "testing/simprinter/state.h"

namespace simprinter {

namespace {

Answer Refuse(const PrinterState& s, uint16_t bits) { return {s.printer_status, static_cast<uint16_t>(s.fiscal_status | bits), {}}; }

Answer Status(const PrinterState& s) {
  Answer a{s.printer_status, s.fiscal_status, {}};
  for (size_t i = 0; i < s.status_numbers.size(); ++i) {
    uint32_t n = i == 4 ? static_cast<uint32_t>(s.zs.size()) : s.status_numbers[i];
    a.fields.push_back(std::to_string(n));
  }
  return a;
}

}  // namespace

Answer Execute(PrinterState& state, const std::string& command) {
  if (command.empty()) return Refuse(state, kUnknownCommand);
  switch (static_cast<unsigned char>(command[0])) {
    case '*': return Status(state);
    default: return Refuse(state, kUnknownCommand);
  }
}

}  // namespace simprinter
