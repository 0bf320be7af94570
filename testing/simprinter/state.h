// The printer state the simulated printer answers from, and the command set run on it.
// Amounts are integer hundredths, rates hundredths of a percent (700 = 7.00 %), dates YYMMDD
// and times HHMMSS text, exactly as they travel in the answers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/simprinter/audit.h"

namespace simprinter {

// Fiscal status bits the printer sets for refused commands.
inline constexpr uint16_t kFiscalMemoryFull = 1u << 7;
inline constexpr uint16_t kUnknownCommand = 1u << 3;
inline constexpr uint16_t kBadField = 1u << 4;
inline constexpr uint16_t kWrongState = 1u << 5;

inline constexpr unsigned kMaxZ = 1900;

// Totals of one document kind.
struct DocTotals {
  uint32_t ultimo = 0;    // last number issued
  uint16_t cantidad = 0;  // documents issued in the day
  int64_t monto = 0;
};

struct TaxTotal {
  uint16_t tasa = 0;
  int64_t impuestos = 0;
  int64_t base = 0;
};

struct Payment {
  uint16_t cantidad = 0;
  int64_t monto = 0;
};

// The running totals of one fiscal day: the working memory while the day is open, the body of
// its Z record once it is closed.
struct DayTotals {
  DocTotals facturas, notas_debito, notas_credito;
  uint32_t ultimo_dnf = 0;
  uint16_t cantidad_dnf = 0;
  uint32_t ultima_x = 0;
  uint32_t ultima_auditoria = 0;
  int64_t ventas_gravadas = 0;
  int64_t ventas_no_gravadas = 0;
  uint16_t cantidad_devoluciones = 0;
  int64_t total_devoluciones = 0;
  uint16_t cantidad_descuentos = 0;
  int64_t total_descuentos = 0;
  std::array<TaxTotal, 4> iva{};
  std::array<Payment, 5> pagos{};
};

struct DocRange {
  uint32_t first = 0;
  uint32_t last = 0;
};

// One closed day of the fiscal memory.
struct ZRecord {
  std::string fecha_inicio = "080105", hora_inicio = "080000";
  std::string fecha_cierre = "080105", hora_cierre = "200000";
  DayTotals totals;
  // Document numbers held by this Z per wire type character ('1' invoice, '2' debit note,
  // '3' credit note, '4' non-fiscal, '5' X report, '6' kind 19). A type without an entry
  // covers the numbers after the previous Z's last one up to this Z's last one.
  std::map<char, DocRange> ranges;
  // When not negative, answered as the record's Z number in place of its own (a printer
  // that answers for another Z, or 0).
  int64_t answered_number = -1;
  // Answered with a closing date of 0: the Z reads as not done.
  bool answered_not_done = false;
};

// One copy document as the printer received it: every line's bytes, and whether it was closed
// (with the non-fiscal number its close gave) or left open.
struct CopyDocument {
  std::vector<std::string> lines;
  bool closed = false;
  uint32_t number = 0;
};

// The copy record as text, byte for byte: for copy document n, "copy n open", one
// "line <length> <bytes>" per line, then "copy n closed <number>" or "copy n left open", each
// ended by LF. The length tells where a line that holds LF ends.
std::string CopyRecordText(const std::vector<CopyDocument>& copies);

enum class ModelGroup { kRoll, kSheet };

struct PrinterState {
  // Model. The version text must hold a model name for the host to accept the printer.
  std::string version = "KVR/LX-618QZB v1.00";
  ModelGroup group = ModelGroup::kRoll;
  std::array<unsigned, 3> capabilities{46, 28, 12};  // line, description, amount width
  std::map<char, char> config{{'3', 'N'}};           // parameter -> value character

  // Status words of every answer, before the bits of a refused command are added.
  uint16_t printer_status = 0;
  uint16_t fiscal_status = 0;
  // The 11 numbers of the status answer; the fifth is always the last Z done.
  std::array<uint32_t, 11> status_numbers{};

  std::string date = "080105", time = "120000";  // frozen clock

  // The printer's line rate in baud. On the pseudo-terminal, bytes that come while the host's
  // line is set to another rate are lost, and so are the printer's own while it is (line.h).
  long line_rate = 9600;

  // Initialisation data. A printer starts initialised: the initialisation command is then
  // refused (wrong state) until a test clears the flag.
  bool initialised = true;
  std::string rz1 = "EMPRESA DE PRUEBA S.A.", rz2, rz3;
  std::string ruc = "1234567-1-123456", dv = "12", reg = "ABC1234567";
  std::string n1 = "DISTRIBUIDOR S.A.", n2, n3, ruc_dist = "7654321-1-654321", dv_dist = "34";
  std::array<std::string, 10> address{};  // fiscal address lines 1..10, sent as they are
  std::string trade_name = "TIENDA DE PRUEBA";
  bool training = false;  // answers the training-mode initialisation data

  std::array<uint16_t, 4> tax_rates{700, 1000, 1500, 0};

  std::vector<ZRecord> zs;  // fiscal memory: zs[0] is Z 1
  DayTotals day;            // working memory of the open day (Z zs.size() + 1)
  std::string day_start_date = "080105", day_start_time = "080000";

  // Copy (non-fiscal) document.
  bool copy_open = false;
  std::vector<std::string> copy_lines;               // lines of the open copy
  std::vector<std::vector<std::string>> copies;      // finished copies, oldest first
  bool refuse_wide_copy_lines = false;               // wider than the line width -> bad field
  std::vector<CopyDocument> copy_documents;          // every copy document opened, in order
  bool copies_to_tape = false;  // each closed copy goes on the open day's tape as tag 98

  // Guard field of the initialisation and tax-rate commands: empty accepts any value.
  std::string init_guard, rates_guard;
  bool refuse_rates_with_documents = false;

  AuditState audit;  // tapes, key, sequence number, log and the download cursor
};

// The printers the host knows, by the model name in the version text, plus two it must not
// take for granted.
enum class Model {
  kRollLx618, kRollLx742, kRollGn359,   // roll group
  kSheetRd47, kSheetW5083, kSheetW964,  // sheet group
  kUnknown,                             // no known name: the host gives up
  kBothNames,                           // a roll and a sheet name: the roll name wins
};

// Sets version text, group, capabilities and the configuration answer's size for the model.
// `sheet_widths` are the capabilities of a sheet printer (the roll ones are 46/28/12).
void UseModel(PrinterState& state, Model model,
              std::array<unsigned, 3> sheet_widths = {80, 40, 14});

// A command's answer: the two status words and the fields after them.
struct Answer {
  uint16_t printer = 0;
  uint16_t fiscal = 0;
  std::vector<std::string> fields;
};

// The most fields a request of `command` may have, its command byte's field counted (the
// printer splits every request at FS); 0 for a command the printer does not know.
size_t RequestFields(uint8_t command);
// Whether the request has more fields than its command takes: the printer refuses it with the
// bad-field bit, whatever the command.
bool TooManyFields(const std::string& command);

// Runs one command text (command byte, then FS-separated fields) on the state. A request with
// more fields than its command takes is refused (bad field) before the command looks at it.
Answer Execute(PrinterState& state, const std::string& command);

}  // namespace simprinter
