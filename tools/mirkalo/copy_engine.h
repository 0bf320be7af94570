// The copy engine of mirkalo: turns one document tree of the audit tape into copy lines.
//
// It owns the column widths of a copy line, sends each line to the printer's non-fiscal copy
// document and then to the plain text file, chooses the roll or the sheet layout from the
// printer's model, and dispatches every record directly under a document node to the handler
// that the layout registered for its tag. The layouts (impresor_rollo.h, impresor_hoja.h) print
// through the line operations and the shared layout operations declared here.
//
// Lines are built field by field (LineBuilder) with the rules of printf's "%*.*s": a width is
// the int of the unsigned width's 32 bits, so a width that wrapped below zero aligns left in its
// magnitude and does not cut. Nothing a printer answers as widths can make a line longer than
// MAX_LINE characters, fail, or overflow.
//
// The state is process-wide and used by one thread; InitializeHandlers sets the widths and the
// layout once per run, InitDocument resets the per-document state.
#pragma once

#include <list>
#include <map>
#include <string>
#include <string_view>

#include "host/tape/cinta_auditoria.h"
#include "host/tape/host_audit.h"

namespace CopyEngine {

using Node = HostAudit::AuditNode;
using Nodes = std::list<HostAudit::AuditNode>;
using Tags = CintaAuditoria::Tags;
// A copy handler: prints (or stores) what one record of a document holds.
using Handler = void (*)(const Node& node);

// Document numbers are printed left-padded with zeros to this many digits.
constexpr int MAX_DIGITOS_NUM_COMPROBANTE = 8;
// Characters of a copy line at most (its buffer holds one more).
constexpr unsigned MAX_LINE = 511;
// Width and column defaults while the printer has not told its own.
constexpr unsigned DEFAULT_LINE_WIDTH = 46;
constexpr unsigned DEFAULT_AMOUNT_WIDTH = 12;
constexpr unsigned DEFAULT_DESCRIPTION_WIDTH = 28;

extern bool Verbose;              // progress lines on the standard output
extern unsigned MaxWidth;         // characters of a copy line
extern unsigned AmountLength;     // width of an amount column
extern unsigned MaxDescription;   // width of the description of an item line
extern unsigned IVALength;        // MaxWidth - (AmountLength + MaxDescription) - 2
extern unsigned MaxDescNoIVA;     // MaxWidth - AmountLength - 1: label of a two-column line
extern bool EsImpresorRollo;      // roll layout (true) or sheet layout
extern bool EsComprobanteFiscal;  // the current document is a fiscal document or a Z close
// Tax rate text (as the tape holds it) to tax type text, for the current document.
extern std::map<std::string, std::string> IVAs;
extern std::map<Tags, Handler> Handlers;

// Where the engine's lines and copy documents go. The default is the host facade: the printer
// link when there is one, then the plain file. Tests and the fuzz target put their own.
struct Output {
  bool (*connected)();
  bool (*open_copy)();
  bool (*print_line)(const char* line);
  bool (*close_copy)();
  void (*write_file)(std::string_view line);
};
// Null puts back the facade.
void SetOutput(const Output* output);

// A progress line on the standard output (printf conventions), after a status line on the
// terminal (base/status_line.h) has made room for it.
void ShowProgress(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line: to the printer (ToolOptions::AbortWithError("Imprimiendo") when it refuses), then to the plain
// file; a status line on the terminal is brought up to date after it. The formatted text is cut
// to MAX_LINE characters, and the bytes that the printer's link gives a meaning
// (PRINTER::IsLinkByte) become blanks before either sees it, so the file holds the line as
// printed.
void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintLine(const std::string& text);
// Whether a line has gone out in this run: the printer took it (or there is no printer), and
// so did the plain file.
bool AnyLineSent();
// MaxWidth dashes (at most MAX_LINE).
void PrintLineDivider();
// The text after (MaxWidth - length) / 2 blanks; a text as wide as the line or wider gets none,
// an empty text prints no line at all.
void PrintCenteredLine(const std::string& text);

// A copy line built from fields. Left and Right are printf's "%-*.*s" and "%*.*s" with the same
// width as width and precision; whatever passes MAX_LINE is dropped.
class LineBuilder {
 public:
  LineBuilder& Left(std::string_view text, unsigned width) { return Field(text, width, true); }
  LineBuilder& Right(std::string_view text, unsigned width) { return Field(text, width, false); }
  LineBuilder& Text(std::string_view text);
  LineBuilder& Blanks(unsigned long long count);
  const std::string& str() const { return line_; }
  void Print() const { PrintLine(line_); }

 private:
  LineBuilder& Field(std::string_view text, unsigned width, bool left);
  std::string line_;
};

// The label left in MaxDescNoIVA, a blank, the value right in AmountLength: a line MaxWidth wide.
void PrintTwoColumns(std::string_view label, std::string_view value);

// Sets the widths and what follows from them (IVALength, MaxDescNoIVA); the divider is rebuilt.
void SetWidths(unsigned line, unsigned amount, unsigned description);
// Sets EsImpresorRollo and fills Handlers from that layout.
void UseLayout(bool roll);
// Widths from the printer (defaults without a link), then the layout from its version text. A
// printer of no known model ends the process with exit status 1.
void InitializeHandlers();
// Resets the layout's per-document state and fills IVAs from the document's tax summary.
void InitDocument(const Nodes& children);
// Prints one document, given the children of its document node, as one copy document.
void Print(const Nodes& children);

// The tags that have a handler, with the handler of each layout.
struct HandlerRow {
  Tags tag;
  Handler roll;
  Handler sheet;
};
extern const HandlerRow HandlerTable[48];

// Shared layout operations.
// "Subtot." and the amount on a two-column line, then a divider.
void PrintSubtotal(const char* amount);
// The value of the list's first node with the tag, read as an amount (0 when there is none).
double GetAmount(const Nodes& list, Tags tag);
// The tax type that IVAs gives for the value of the list's first node with the tag; empty when
// IVAs holds no such rate.
std::string GetIVA(const Nodes& list, Tags tag);
// Every non-empty value of the list's nodes with the tag, one line each, in list order.
void PrintAllFrom(const Nodes& list, Tags tag);

}  // namespace CopyEngine
