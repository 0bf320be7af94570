/*
 * Serves the simulator's text control channel: Control splits a line into whitespace-separated
 * words, picks a handler by the first word and answers "ok", a line starting with "error:", "bye"
 * or a state dump. Every change to the printer goes through SimPrinter::Update with a function
 * over its PrinterState, and faults are built as a FaultRule and handed to SimPrinter::AddFault.
 */
#include "testing/simprinter/control.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

namespace simprinter {

namespace {

// FaultByName tries every enum value from 0 up to this one.
constexpr int kLastFault = static_cast<int>(Fault::kReplaceFields);

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool Number(const std::string& text, long max, long* out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // The empty check is needed because strtol on empty text leaves end at the terminator too; the
  // number must fill the whole word and lie in 0..max.
  if (text.empty() || *end != '\0' || v < 0 || v > max) return false;
  *out = v;
  return true;
}

bool Hex4Word(const std::string& text, uint16_t* out) { return ParseHex4(text, out); }

// Words after "fault add NAME" are positional: a command byte in hex or "any", the first
// occurrence (at least 1), a count or "forever", and a value. A later word can only be given with
// all the words before it.
std::string AddFault(SimPrinter& printer, const std::vector<std::string>& w) {
  Fault f;
  if (w.size() < 3 || !FaultByName(w[2], &f)) return "error: unknown fault";
  FaultRule rule(f);
  long n = 0;
  if (w.size() > 3 && w[3] != "any") {
    char* end = nullptr;
    long code = std::strtol(w[3].c_str(), &end, 16);
    if (*end != '\0' || code < 0 || code > 255) return "error: bad command byte";
    rule.OnCommand(static_cast<int>(code));
  }
  if (w.size() > 4) {
    if (!Number(w[4], 1000000, &n) || n < 1) return "error: bad first occurrence";
    rule.From(static_cast<int>(n));
  }
  if (w.size() > 5) {
    if (w[5] == "forever") {
      rule.Times(kForever);
    } else if (Number(w[5], 1000000, &n)) {
      rule.Times(static_cast<int>(n));
    } else {
      return "error: bad count";
    }
  }
  if (w.size() > 6) {
    if (!Number(w[6], 1000000, &n)) return "error: bad value";
    rule.Value(static_cast<int>(n));
  }
  printer.AddFault(rule);
  return "ok";
}

std::string Set(SimPrinter& printer, const std::vector<std::string>& w) {
  if (w.size() != 3) return "error: set wants a name and a value";
  const std::string& what = w[1];
  const std::string& value = w[2];
  long n = 0;
  uint16_t word = 0;
  Model model;
  // Each name takes only its own kind of value, and a value of the wrong kind falls through to the
  // error answer. Date and time are checked only for six characters, not for validity.
  if (what == "zs" && Number(value, kMaxZ, &n)) {
    // Resizing can drop recorded Zs or add default-built ones, up to kMaxZ.
    printer.Update([n](PrinterState& s) { s.zs.resize(static_cast<size_t>(n)); });
  } else if (what == "model" && ModelByName(value, &model)) {
    printer.Update([model](PrinterState& s) { UseModel(s, model); });
  } else if ((what == "training" || what == "initialised") && (value == "0" || value == "1")) {
    bool on = value == "1";
    printer.Update([&](PrinterState& s) { (what == "training" ? s.training : s.initialised) = on; });
  } else if ((what == "date" || what == "time") && value.size() == 6) {
    printer.Update([&](PrinterState& s) { (what == "date" ? s.date : s.time) = value; });
  } else if (what == "baud" && Number(value, 4000000, &n) && n > 0) {
    printer.Update([n](PrinterState& s) { s.line_rate = n; });
  } else if (what == "invoice" && Number(value, 99999999, &n)) {
    printer.Update([n](PrinterState& s) { s.day.facturas.ultimo = static_cast<uint32_t>(n); });
  } else if ((what == "printer" || what == "fiscal") && Hex4Word(value, &word)) {
    printer.Update([&](PrinterState& s) { (what == "printer" ? s.printer_status : s.fiscal_status) = word; });
  } else {
    return "error: cannot set " + what + " to " + value;
  }
  return "ok";
}

// "tape Z missing|damaged|line-damaged|like N": the printer holds no tape for Z; signs Z's tape
// and then sends it with a byte changed (its own damage, the same at every reading); gets Z's
// text damaged by the line anew in every download (no two readings alike); or holds Z N's tape
// in the place of Z's (Z's data then begins with another Z's mark).
std::string Tape(SimPrinter& printer, const std::vector<std::string>& w) {
  long z = 0, other = 0;
  // Z 0 and numbers above kMaxZ are refused.
  if (w.size() < 3 || !Number(w[1], kMaxZ, &z) || z == 0) return "error: tape wants a Z and what";
  const unsigned zeta = static_cast<unsigned>(z);
  const std::string& what = w[2];
  if (w.size() == 3 && what == "missing") {
    printer.Update([zeta](PrinterState& s) { s.audit.tapes.erase(zeta); });
  } else if (w.size() == 3 && what == "damaged") {
    printer.Update([zeta](PrinterState& s) { s.audit.damaged_after_signing.insert(zeta); });
  } else if (w.size() == 3 && what == "line-damaged") {
    printer.Update([zeta](PrinterState& s) { s.audit.line_damage.push_back({0, zeta, false}); });
  } else if (w.size() == 4 && what == "like" && Number(w[3], kMaxZ, &other) && other != 0) {
    bool both = false;
    printer.Update([&](PrinterState& s) {
      const auto from = s.audit.tapes.find(static_cast<unsigned>(other));
      const auto to = s.audit.tapes.find(zeta);
      both = from != s.audit.tapes.end() && to != s.audit.tapes.end();
      // Only the bytes are copied; the tape keeps its own date, so Z's data begins with the other
      // Z's mark.
      if (both) to->second.bytes = from->second.bytes;
    });
    if (!both) return "error: no tape of Z " + w[1] + " or Z " + w[3];
  } else {
    return "error: cannot make the tape of Z " + w[1] + " " + what;
  }
  return "ok";
}

std::string Dump(const SimPrinter& printer) {
  // Works on a copy of the state taken by State(), so the printer is not touched while the text is
  // built.
  PrinterState s = printer.State();
  std::ostringstream out;
  out << "version " << s.version << "\nzs " << s.zs.size() << "\ndate " << s.date << "\ntime "
      << s.time << "\nlast_invoice " << s.day.facturas.ultimo << "\ncopy_open " << s.copy_open
      << "\ncopies " << s.copies.size() << "\nbaud " << s.line_rate;
  for (size_t i = 0; i < s.copies.size(); ++i) {
    out << "\ncopy " << i + 1;
    // Each copy line is shown between bars so leading and trailing spaces stay visible.
    for (const std::string& line : s.copies[i]) out << "\n  |" << line << "|";
  }
  return out.str();
}

}  // namespace

bool FaultByName(const std::string& name, Fault* out) {
  for (int i = 0; i <= kLastFault; ++i) {
    if (name == FaultName(static_cast<Fault>(i))) {
      *out = static_cast<Fault>(i);
      return true;
    }
  }
  return false;
}

bool ModelByName(const std::string& name, Model* out) {
  static const std::map<std::string, Model> kNames = {
      {"lx618", Model::kRollLx618}, {"lx742", Model::kRollLx742}, {"gn359", Model::kRollGn359},
      {"rd47", Model::kSheetRd47},  {"w5083", Model::kSheetW5083}, {"w964", Model::kSheetW964},
      {"unknown", Model::kUnknown}, {"both", Model::kBothNames},
  };
  auto m = kNames.find(name);
  if (m == kNames.end()) return false;
  *out = m->second;
  return true;
}

// "dump" and "quit" must stand alone; "quit" only answers "bye" and changes nothing.
std::string Control(SimPrinter& printer, const std::string& line) {
  std::vector<std::string> w = Words(line);
  if (w.empty()) return "error: empty command";
  if (w[0] == "dump" && w.size() == 1) return Dump(printer);
  if (w[0] == "quit" && w.size() == 1) return "bye";
  if (w[0] == "set") return Set(printer, w);
  if (w[0] == "tape") return Tape(printer, w);
  if (w[0] == "fault" && w.size() == 2 && w[1] == "clear") {
    printer.ClearFaults();
    return "ok";
  }
  if (w[0] == "fault" && w.size() >= 3 && w[1] == "add") return AddFault(printer, w);
  return "error: unknown command";
}

}  // namespace simprinter
