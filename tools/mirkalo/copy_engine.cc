/*
 * Holds the process-wide widths, layout choice and handler map of the copy engine, and implements
 * its line operations. Every line, whether from PrintLine, a LineBuilder or a layout handler,
 * passes through SendLine, which hands it to the current Output's printer link when one is
 * connected and then to its plain file. InitializeHandlers must run first: it reads the widths
 * from the printer, derives the dependent widths through SetWidths, and fills Handlers from
 * HandlerTable through UseLayout. Print then opens a copy document, resets the per-document state
 * in InitDocument, dispatches each child node by its tag, and closes the copy.
 */
#include "tools/mirkalo/copy_engine.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/status_line.h"
#include "host/host_functions.h"
#include "host/printer/printer.h"
#include "tools/common/tool_options.h"
#include "tools/mirkalo/impresor_hoja.h"
#include "tools/mirkalo/impresor_rollo.h"
#include "tools/mirkalo/layout_handlers.h"

namespace CopyEngine {

bool Verbose = false;
unsigned MaxWidth = DEFAULT_LINE_WIDTH;
unsigned AmountLength = DEFAULT_AMOUNT_WIDTH;
unsigned MaxDescription = DEFAULT_DESCRIPTION_WIDTH;
// Stays zero until SetWidths derives it, together with MaxDescNoIVA, from the three widths.
unsigned IVALength = 0;
unsigned MaxDescNoIVA = 0;
bool EsImpresorRollo = true;
bool EsComprobanteFiscal = false;
std::map<std::string, std::string> IVAs;
// UseLayout clears this map and the chosen layout's InitHandlers refills it, so Print skips any
// tag that has no row in HandlerTable.
std::map<Tags, Handler> Handlers;

namespace {

// Adapts the plain-file writer to the shape of Output::write_file so that kFacade can hold it.
void WritePlainLine(std::string_view line) { HostFunctions::WriteOnPlainFile(line); }

// The brace order must follow the field order of Output: connected, open_copy, print_line,
// close_copy, write_file.
const Output kFacade = {
    HostFunctions::IsConnected,   HostFunctions::OpenCopyDocument, HostFunctions::PrintCopyLine,
    HostFunctions::CloseCopyDocument, WritePlainLine,
};
// Never null, because SetOutput replaces a null argument with kFacade; SendLine and Print
// dereference it without a check.
const Output* out = &kFacade;

// The divider is built once for the widths in use.
char Divider[MAX_LINE + 1] = {};

// Set by the first SendLine and never cleared, so AnyLineSent speaks for the whole run, not for
// the current document.
bool line_sent = false;

// When the printer refuses a line, the run aborts before the file write, so the file never holds a
// line that the printer rejected. Without a link, only the file gets the line.
void SendLine(const char* line) {
  if (out->connected() && !out->print_line(line)) ToolOptions::AbortWithError("Imprimiendo");
  out->write_file(line);
  line_sent = true;
  StatusLine::Tick();
}

}  // namespace

void SetOutput(const Output* output) { out = output != nullptr ? output : &kFacade; }

void ShowProgress(const char* format, ...) {
  StatusLine::Break();
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

// vsnprintf cuts longer output to fit the MAX_LINE + 1 buffer and always terminates it, so a
// 600-character result becomes 511 characters. A format error (negative return) leaves an empty
// line instead of whatever the buffer held.
void PrintLine(const char* format, ...) {
  char line[MAX_LINE + 1];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) line[0] = '\0';
  // The printer gets the line with its link bytes blanked; the file shows it as printed.
  PRINTER::BlankLinkBytes(line);
  SendLine(line);
}

void PrintLine(const std::string& text) { PrintLine("%s", text.c_str()); }

bool AnyLineSent() { return line_sent; }

void PrintLineDivider() {
  // The divider is built on first use after SetWidths has cleared it. With MaxWidth 46 it is 46
  // dashes; with MaxWidth 900 it stops at MAX_LINE.
  if (Divider[0] == '\0') {
    unsigned n = MaxWidth < MAX_LINE ? MaxWidth : MAX_LINE;
    for (unsigned i = 0; i < n; ++i) Divider[i] = '-';
    Divider[n] = '\0';
  }
  PrintLine("%s", Divider);
}

void PrintCenteredLine(const std::string& text) {
  if (text.empty()) return;
  // With MaxWidth 46 and a 10-character text, (46 - 10) / 2 = 18 blanks come first. The comparison
  // keeps the unsigned subtraction from running on texts of 46 characters or more.
  unsigned long long blanks = text.size() < MaxWidth ? (MaxWidth - text.size()) / 2 : 0;
  LineBuilder().Blanks(blanks).Text(text).Print();
}

LineBuilder& LineBuilder::Text(std::string_view text) {
  // Only what still fits below MAX_LINE is appended; substr with a larger count takes the rest, so
  // a full line drops the text.
  size_t room = MAX_LINE - line_.size();
  line_.append(text.substr(0, room));
  return *this;
}

LineBuilder& LineBuilder::Blanks(unsigned long long count) {
  // Pads with at most the room left, so a huge count from a wrapped width never grows the line
  // past MAX_LINE.
  size_t room = MAX_LINE - line_.size();
  line_.append(count < room ? static_cast<size_t>(count) : room, ' ');
  return *this;
}

LineBuilder& LineBuilder::Field(std::string_view text, unsigned width, bool left) {
  // printf takes the width argument as an int: a negative one means '-' and its magnitude, a
  // negative precision means none.
  const int w = static_cast<int>(width);
  // With width 5, "ABCDEFG" is cut to "ABCDE" and gets no pad. A wrapped width such as 4294967286
  // becomes w = -10: the text is not cut, the magnitude is 10, and a 3-character text is followed
  // by 7 blanks whatever left says.
  if (w >= 0 && text.size() > static_cast<size_t>(w)) text = text.substr(0, static_cast<size_t>(w));
  const unsigned long long magnitude =
      w < 0 ? static_cast<unsigned long long>(-static_cast<long long>(w)) : static_cast<unsigned>(w);
  const unsigned long long pad = magnitude > text.size() ? magnitude - text.size() : 0;
  if (left || w < 0) {
    Text(text);
    Blanks(pad);
  } else {
    Blanks(pad);
    Text(text);
  }
  return *this;
}

void PrintTwoColumns(std::string_view label, std::string_view value) {
  // With the defaults 46 and 12, the label gets 33 columns, then one blank, then the amount in 12,
  // making 46 in all.
  LineBuilder().Left(label, MaxDescNoIVA).Text(" ").Right(value, AmountLength).Print();
}

void SetWidths(unsigned line, unsigned amount, unsigned description) {
  MaxWidth = line;
  AmountLength = amount;
  MaxDescription = description;
  // With the defaults 46, 12 and 28, IVALength = 46 - 40 - 2 = 4 and MaxDescNoIVA = 46 - 12 - 1 =
  // 33.
  IVALength = MaxWidth - (AmountLength + MaxDescription) - 2;
  MaxDescNoIVA = MaxWidth - AmountLength - 1;
  // Clearing the first byte makes the next PrintLineDivider rebuild the divider for the new
  // MaxWidth.
  Divider[0] = '\0';
}

// The records that each layout prints its own way, then those that both print alike.
#define MIRKALO_LAYOUT_ROW(tag, handler) \
  {CintaAuditoria::tag, ImpresorRollo::handler, ImpresorHoja::handler},
// The macro expands to one row per layout-specific tag, pairing the roll and sheet handlers of the
// same name; the rows after it give both columns the same shared handler. Each layout's
// InitHandlers copies its own column into Handlers.
const HandlerRow HandlerTable[48] = {
    MIRKALO_LAYOUT_HANDLERS(MIRKALO_LAYOUT_ROW)
    {CintaAuditoria::Discriminacion, ImpresorComun::DiscIVA, ImpresorComun::DiscIVA},
    {CintaAuditoria::Redondeo, ImpresorComun::Redondeo, ImpresorComun::Redondeo},
    {CintaAuditoria::Total, ImpresorComun::Total, ImpresorComun::Total},
    {CintaAuditoria::Pago, ImpresorComun::Pago, ImpresorComun::Pago},
    {CintaAuditoria::Cambio, ImpresorComun::Cambio, ImpresorComun::Cambio},
    {CintaAuditoria::Saldo, ImpresorComun::Saldo, ImpresorComun::Saldo},
    {CintaAuditoria::Pie, ImpresorComun::Pie, ImpresorComun::Pie},
    {CintaAuditoria::CantidadDevoluciones, ImpresorComun::ZXCantidadDevoluciones,
     ImpresorComun::ZXCantidadDevoluciones},
    {CintaAuditoria::TotalDevoluciones, ImpresorComun::ZXTotalDevoluciones,
     ImpresorComun::ZXTotalDevoluciones},
    {CintaAuditoria::TextoNoFiscal, ImpresorComun::TextoNoFiscal, ImpresorComun::TextoNoFiscal},
    {CintaAuditoria::CierreDocFiscal, ImpresorComun::CierreDocFiscal,
     ImpresorComun::CierreDocFiscal},
    {CintaAuditoria::CierreDocNoFiscal, ImpresorComun::CierreDocNoFiscal,
     ImpresorComun::CierreDocNoFiscal},
    {CintaAuditoria::Subtotal, ImpresorComun::SubTotal, ImpresorComun::SubTotal},
};
#undef MIRKALO_LAYOUT_ROW

void UseLayout(bool roll) {
  EsImpresorRollo = roll;
  // Clearing first drops the other layout's entries, so a switch of layout leaves no handler of
  // the old one behind.
  Handlers.clear();
  if (roll) {
    ImpresorRollo::InitHandlers();
  } else {
    ImpresorHoja::InitHandlers();
  }
}

void InitializeHandlers() {
  unsigned line = DEFAULT_LINE_WIDTH, amount = DEFAULT_AMOUNT_WIDTH,
           description = DEFAULT_DESCRIPTION_WIDTH;
  // Without a printer link the defaults stand. SetWidths runs in both cases, so the derived widths
  // and the divider always match the widths in use.
  if (HostFunctions::IsConnected() &&
      !HostFunctions::GetPrintingParameters(line, amount, description)) {
    ToolOptions::AbortWithError("Obteniendo par\xA0metros de impresi\xA2n");
  }
  SetWidths(line, amount, description);
  std::string version;
  if (!HostFunctions::GetVersion(version)) {
    ToolOptions::AbortWithError("Obteniendo versi\xA2n de controlador fiscal");
  }
  // The model lists of the command set: a roll name wins over a sheet name, and a version of
  // neither ends the run.
  UseLayout(PRINTER::EsModeloRollo(version));
}

// Only the first Discriminacion child fills IVAs. Each of its rate children maps its Tasa text to
// its Tipo48 text, and a repeated rate keeps the last type. Because this runs before any handler,
// GetIVA sees the summary even when it comes after the items in the list.
void InitDocument(const Nodes& children) {
  if (EsImpresorRollo) {
    ImpresorRollo::InitAllVars();
  } else {
    ImpresorHoja::InitAllVars();
  }
  IVAs.clear();
  for (const Node& node : children) {
    if (node.tag != CintaAuditoria::Discriminacion) continue;
    for (const Node& rate : node.children) {
      IVAs[HostFunctions::GetField(rate.children, CintaAuditoria::Tasa)] =
          HostFunctions::GetField(rate.children, CintaAuditoria::Tipo48);
    }
    break;
  }
}

// Children without a registered handler are skipped, and the copy document is closed even when
// nothing was printed. The newline written afterwards goes to the file only and ends the document
// there.
void Print(const Nodes& children) {
  if (out->connected() && !out->open_copy()) ToolOptions::AbortWithError("Abriendo copia");
  if (Verbose) ShowProgress("A imprimir documento, %u nodos\n", static_cast<unsigned>(children.size()));
  InitDocument(children);
  for (const Node& node : children) {
    auto handler = Handlers.find(node.tag);
    if (handler == Handlers.end()) {
      if (Verbose) ShowProgress("Tag %s no contemplado\n", node.name.c_str());
      continue;
    }
    if (Verbose) ShowProgress("Tag %s\n", node.name.c_str());
    handler->second(node);
  }
  if (out->connected() && !out->close_copy()) ToolOptions::AbortWithError("Cerrando copia");
  out->write_file("\n");
  if (Verbose) ShowProgress("Copia finalizada correctamente\n");
}

void PrintSubtotal(const char* amount) {
  PrintTwoColumns("Subtot.", amount);
  PrintLineDivider();
}

double GetAmount(const Nodes& list, Tags tag) {
  return HostFunctions::FromAmount(HostFunctions::GetField(list, tag));
}

std::string GetIVA(const Nodes& list, Tags tag) {
  auto type = IVAs.find(HostFunctions::GetField(list, tag));
  return type != IVAs.end() ? type->second : std::string();
}

void PrintAllFrom(const Nodes& list, Tags tag) {
  for (const Node& node : list) {
    if (node.tag == tag && !node.value.empty()) PrintLine(node.value);
  }
}

}  // namespace CopyEngine
