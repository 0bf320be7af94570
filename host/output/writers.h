// The facade's writers (host/host_functions.h): number and text formatting, the XML tag writers,
// the output file's opening and closing, the two XML kinds of a document and the tax-office XML
// of the fiscal memory. They write to the facade's output file, FileOut (host/host_functions.h),
// a TextFile (host/output/text_file.h).
//
// Output (both XML kinds and the plain text file) is text: every line ends with CR LF, and an LF
// that a caller writes inside a line goes out as CR LF too. Every value written into XML has the
// five special characters replaced by their entities and, since no XML reader takes them, every
// other byte below 0x20 but the tab replaced by a blank, so that each element keeps its line.
// Texts are written as single bytes in the character set they come in; the XML declaration
// names ISO-8859-1. A write or close that fails is remembered and reported by the close
// (ClosePlainFile, CloseXML), so that a full disk cannot pass as a finished file, and an output
// that is a regular file takes its name only once it is whole (TextFile).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>

#include "host/printer/printer_records.h"
#include "host/tape/audit_reader.h"
#include "host/tape/cinta_auditoria.h"

namespace HostFunctions {

// --- Number and text formatting ---------------------------------------------------------

// "%.2f" of the value through CheckNegativeZero; with UseComma the first '.' becomes ','.
std::string ToAmount(double value);
// The text through CheckNegativeZero; with UseComma its first '.' becomes ',', without it its
// first ',' becomes '.'. The digits are not touched.
std::string ToAmount(std::string_view text);
// As ToAmount(double) with "%.4f".
std::string ToUnitPrice(double value);
// The text through CheckNegativeZero, then with exactly four decimals behind the chosen
// separator (',' with UseComma, else '.'): the first other separator becomes the chosen one; no
// separator gets the separator and "0000"; fewer decimals are padded with '0', more are cut.
std::string ToUnitPrice(std::string_view text);
std::string ToInt(unsigned value);
// "%s-%08u" of the prefix and the number text read as its leading decimal digits (0 when
// none, modulo 2^32), at most 99 characters.
std::string FullNumber(std::string_view prefix, std::string_view number);
// Code page 850 to 1252, byte for byte.
std::string ToANSI(std::string_view text);
// 0 for the empty text; otherwise the first ',' becomes '.' and the leading number is read:
// blanks, a sign, digits, a point, an exponent (not the "inf", "nan" or hexadecimal forms that
// strtod takes); 0 when there is none.
double FromAmount(std::string_view text);
// The text without its first character when that is '-' and every other character is '0' or
// '.', so that minus zero comes out as 0.00; otherwise the text unchanged.
std::string CheckNegativeZero(std::string_view text);

// The five XML special characters and their entities, in lookup order.
struct SpecialChar {
  char character;
  const char* entity;
};
extern const SpecialChar SpecialChars[5];
// A value as XML writes it: the SpecialChars replaced, then every byte below 0x20 but the tab
// written as a blank.
std::string XmlValue(std::string_view text);

// --- Tag writers (to FileOut; a level is a count of tabs; none ends its line unless said) ----

void DoLevel(unsigned n);
// "<", "/" when closing, the name, ` id="<id>"` when the id is not empty, ">".
void DoTag(std::string_view name, std::string_view id, bool closing);
void OpenTag(std::string_view name, std::string_view id, unsigned level);
void CloseTag(std::string_view name, unsigned level);
// A whole leaf line: tabs, opening tag, the value through XmlValue, closing tag, line end.
void TagValue(std::string_view name, std::string_view value, unsigned level);
// The values of the list's nodes (direct members) with the tag, joined by blanks; nothing when
// that is empty, otherwise TagValue of it, or of ToAmount of it when `amount` is set.
void DGINode(const Documents& nodes, CintaAuditoria::Tags tag, std::string_view name,
             unsigned level, bool amount);
// CR LF.
void LineEnd();

// --- Output files -----------------------------------------------------------------------

// Opens FileOut on the file (TextFile::Open: an existing regular file is replaced only when
// ClosePlainFile or CloseXML finishes it); true when it is open.
bool OpenPlainFile(const std::string& name);
// The line and a line end; false, writing nothing, when FileOut is not open or a write to it
// has failed.
bool WriteOnPlainFile(std::string_view line);
// Closes FileOut; false when a write or the close failed.
bool ClosePlainFile();
// OpenPlainFile, then the declaration line `<?xml version="1.0" encoding="ISO-8859-1"?>` and the
// root's opening line.
bool OpenXML(const std::string& name, std::string_view root);
// The root's closing line, then closes FileOut; false when it was not open, or a write or the
// close failed.
bool CloseXML(std::string_view root);
// Ends FileOut unfinished (TextFile::Discard): for a run that ends after opening its output and
// before finishing it, or whose CloseXML failed. The old file stays as it was.
void DiscardOutput();

// --- Document writers -------------------------------------------------------------------

// One sale line of the tax-office kind.
struct ITEM {
  std::string Cantidad;
  std::string Descripcion;
  std::string Precio;
  std::string Monto;
  std::string TipoITBMS;
  std::string Codigo;
};
// A document's tax rates: tax type text to rate in percent.
using TaxRates = std::map<std::string, double>;

// The maker kind of one node tree at `depth`: "<name>", the children one level deeper (or the
// value), "</name>".
void ToTervaldXML(const HostAudit::AuditNode& node, unsigned depth);
// The tax-office kind of one document: the emitter block before the first document that
// carries one, then one "ventas" element. A cancelled document, one of another type and one
// without an "Apertura" of a known type write no "ventas" element; DGILevel is the same after
// the call as before it. Only the first "Apertura" counts. The sale lines are built in memory
// and written once complete: a void of the line before it nets into that line's element. An
// item without a tax type of its own has the type of the document's last tax summary for its
// rate text, matched exactly; with no rate, or one the summary lacks, it counts as rate 0.
void ToDGIXML(const HostAudit::AuditNode& document);
// One "descrip_ventas" element at DGILevel: description, quantity, the amount after the share
// of the global discount, the tax (base x factor x rate / 100 x (1 - ratio)) and its code. A
// tax type missing from `rates` counts as rate 0 and is added.
void TagVenta(ITEM& line, TaxRates& rates, double ratio, unsigned id);

// --- Fiscal-memory XML ------------------------------------------------------------------

// The emitter block at depth 1 from the printer's initialisation data; `registration` receives
// the printer registration. Needs the link (error 50 otherwise); nothing is written when the
// data cannot be read.
bool InitDataToDGIXML(std::string& registration);
// The emitter block, then a "zetas" element for each Z from from_z to to_z (never above
// Eprom::MAX_ZETA) that the fiscal memory holds, then an empty line. A Z that the printer says
// was not done or does not exist is skipped; any other failure returns false. Verbose, each Z
// gets its line ("Obteniendo Zeta %u", "Zeta %u no encontrada"); while the process has a status
// line (base/status_line.h), that line shows the Z being read, its place in the range and the
// time left instead of "Obteniendo Zeta %u", and the totals at the end.
bool EpromZToDGIXML(unsigned from_z, unsigned to_z);
// "total_<rate / 100>" with the Base of the first record of that rate; nothing when none.
void TotalIVA(const std::list<Eprom::TOTALESIVA>& records, uint16_t rate, unsigned depth);

}  // namespace HostFunctions
