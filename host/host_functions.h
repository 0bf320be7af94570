// HostFunctions: the facade through which the audit copy tool (mirkalo), the audit-to-XML tool
// (trosvane) and the fiscal-memory-to-XML tool (belquist) reach the printer, the audit tape and
// their one output file.
//
// The facade keeps its state at file scope, one copy per process: the printer link `h`, the
// output file `FileOut`, the flags and the nesting of the tax-office XML. Every operation is a
// free function; a bool result is true on success, and a failure leaves its reason in the
// last-error record (base/error_handling.h) unless said otherwise. Single-threaded.
//
// A tool calls, in this order: SetUseComma (optional), OpenInterface (only with a printer),
// SetVerbose, the Z-range questions, DownloadAudit, ReadAudit or an AuditReader, and the
// per-document work; it opens its output file after OpenInterface, which resets the facade and
// so closes an open output file.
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
#include <memory>
#include <string>
#include <string_view>

#include "base/date_time.h"
#include "base/replace_file.h"
#include "host/host_audit.h"
#include "host/host_interface.h"
#include "host/printer_records.h"

namespace HostFunctions {

// One Z's documents, each a tree of nodes, in tape order.
using Documents = std::list<HostAudit::AuditNode>;
// The read audit: Z number to that Z's documents. The tool that reads owns it.
using AuditMap = std::map<unsigned, Documents>;

// The facade's output file: a text file (LF goes out as CR LF), written through a buffer with
// the library's file calls (base/myio.h). A name that is a regular file, or that names nothing
// yet, is written into "<name>.tmp" beside it (base/replace_file.h), which takes the name only
// when Close finishes it: until then, and for good when the run fails or is stopped, the old file
// stays as it was; while it is written, another process that opens the same name is refused. A
// name that exists and is not a regular file once links are followed (a pipe, a terminal, a
// device) is written straight; so is the standard output, however it is named ("/dev/stdout",
// "/dev/fd/1", or the file it was sent to), which is written through the process's own standard
// output, where it stands: a file that it appends to keeps what it held, and the progress lines
// printed before a piece of the file come before it. A standard output that was closed when the
// program started (platform/standard_streams.h) cannot be written: named so, the file does not
// open. A failed write is kept: later writes do nothing and Close reports it.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();  // an unfinished file is discarded
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens the output (an open file is closed first). False when it cannot be opened; nothing is
  // printed: SayWhyNotOpened does.
  bool Open(const std::string& path);
  // Why the last Open failed, a line: "<name>.tmp está en uso por otro proceso\n" when another
  // process is writing the same file (InUse), kStandardOutputFailed for a standard output that
  // was closed at the start, otherwise "Error abriendo <name>: <reason>\n".
  std::string WhyNotOpened() const;
  bool InUse() const;
  // WhyNotOpened on the standard error.
  void SayWhyNotOpened() const;
  // Why a write or Close failed, on the standard error: kStandardOutputFailed when the file is
  // the standard output, however it was named, otherwise "Error escribiendo <name>\n".
  void SayWhyNotWritten() const;
  static constexpr char kStandardOutputFailed[] = "Error escribiendo la salida est\xA0ndar\n";
  bool IsOpen() const { return open_; }
  // Appends the text; nothing when the file is closed or a write already failed.
  void Write(std::string_view text);
  // Text in its final form (CR LF line ends) is appended straight to this buffer; Settle then
  // writes a full buffer, or drops what a closed or failed file was given.
  std::string& Raw() { return buffer_; }
  void Settle();
  // No write has failed since Open.
  bool Good() const { return !failed_; }
  // Writes what is buffered and finishes the file: the temporary goes to the disk and is renamed
  // over the name, a straight output is closed. False when any write, the close or the rename
  // failed (the old file then stays as it was); true when the file was not open.
  bool Close();
  // Ends the file unfinished: what a run that ends early does with its output, also after a
  // Close that failed. The temporary is removed and the old file stays as it was; a straight
  // output is closed.
  void Discard();
  // Whether the name it was opened with is the standard output's (kept after Close).
  bool NamesStandardOutput() const { return standard_output_; }
  // Close then gives the file the name beside the one it was opened with that ends in `ending`
  // (FileReplacement::SetAside), which stays as it was; Target() names it. False for an output
  // written straight (no regular file, the standard output), which has no name beside it.
  bool SetAside(const char* ending);
  // The file Close gives its name: the name given (its link's end), or the one beside it.
  const std::string& Target() const { return replacement_.target(); }

 private:
  bool Flush();

  bool open_ = false;
  int fd_ = -1;  // a straight output
  bool standard_output_ = false;  // the standard output, fd_ its copy while open
  int open_error_ = 0;  // errno of the last Open that failed
  FileReplacement replacement_;
  std::string name_;
  std::string buffer_;
  bool failed_ = false;
};

// --- File-scope state (values at program start in the comments) ---------------------------

extern HostInterface* h;   // the open printer link, or null (null); owned here
extern TextFile FileOut;   // the one output file of the process (closed)
extern bool Verbose;       // progress lines of the facade (false)
extern bool UseComma;      // formatted amounts use ',' instead of '.' (false)
extern bool TrainingMode;  // the printer is in training mode; set by OpenInterface (false)
extern bool Emisor;        // the tax-office emitter block was written (false)
extern int DGILevel;       // nesting depth of the tax-office XML, in tabs (1)
extern int nVentas;        // next id of a "ventas" element (1)
// The printer registration that prefixes every tax-office document number: taken from the
// emitter block when ToDGIXML writes it, kept between calls and not touched by Reset (empty).
extern std::string Registro;

// --- Printer link -----------------------------------------------------------------------

// Back to the start state: Emisor false, DGILevel 1, nVentas 1, the link destroyed (which
// closes its port) and h null, FileOut closed, Verbose false. UseComma, TrainingMode and
// Registro keep their values.
void Reset();
// Reset, then opens the link on serial port `port` and, when the open (with its own check)
// succeeded, checks it once more: when the printer answers, the result is that of the
// training-mode question (which sets TrainingMode) and the link stays open either way; when it
// does not, or the open failed, the link is destroyed and the result is false.
bool OpenInterface(unsigned port);
// Reset; always true.
bool CloseInterface();
// True when a link exists; otherwise records ERR_NO_CONNECTION (50) with "No se ha establecido
// una conexión con el controlador fiscal" and returns false. Every wrapper below starts with it.
bool IsConnected();
// Sets Verbose and hands it to the link when there is one. OpenInterface clears Verbose, so a
// tool calls this after it.
void SetVerbose(bool on);
void SetUseComma(bool on);

// Wrappers of the link: no link gives error 50 and false, otherwise the call's own result.
bool CheckInterface();
bool GetVersion(std::string& version);
// The status record; its fifth number is the last Z done.
bool GetStatusPrinter(PRINTER::INFO_STATUS& status);
// The Zs that hold the documents of `kind` numbered first..last.
bool GetZNumberFromDocument(unsigned& from_z, unsigned& to_z, HostInterface::DocTypes kind,
                            unsigned first, unsigned last);
// The Zs of the audit tape between two dates.
bool GetZNumbersFromDates(const DateTime::Date& from, const DateTime::Date& to, unsigned& from_z,
                          unsigned& to_z);
// Downloads the audit of Zs from_z..to_z into the audit file and the printer's public key into
// the key file; the download may lower to_z. It shows its progress on `progress` when that is
// not null (HostInterface::SetProgress). A tape that is not authentic goes beside them, as
// "<file>.no-autentica", and the files of the names stay as they were
// (HostInterface::SetAsideDownloads).
bool DownloadAudit(const std::string& audit_file, const std::string& key_file, unsigned& from_z,
                   unsigned& to_z, StatusLine::Line* progress);
// After a DownloadAudit that succeeded: whether the tape proved authentic. When it did not,
// `audit_file` and `key_file` are set to the files it went into, which the run reads on from.
bool DownloadAuthentic(std::string& audit_file, std::string& key_file);
// Whether the last DownloadAudit failed because another process holds the temporary of one of
// its files (HostInterface::FileInUse): it said so, and the tool ends without a line of its own.
bool DownloadFileInUse();
// Whether the last DownloadAudit failed because the line damaged the transfer
// (HostInterface::LineDamaged): it said so, and the tool ends without a line of its own.
bool DownloadLineDamaged();
bool OpenCopyDocument();
bool PrintCopyLine(const char* line);
bool CloseCopyDocument();
bool GetPrintingParameters(unsigned& line_width, unsigned& amount_width,
                           unsigned& description_width);

// --- Audit reading ----------------------------------------------------------------------

// Takes the working files of audit reading in the working folder ("copy.aud" and
// "strings.aud") for this process: each is locked (base/held_file.h), made empty when missing,
// and removed when the process ends (exit, or a stop once StopCleanup is installed) while it is
// still this process's. A run takes them before it touches anything, so that a second run in the
// same folder is refused at once instead of emptying the first one's working tape; Open of an
// AuditReader takes them when the process does not hold them already. False when they cannot be
// taken, after printing why on the standard error: "<file> está en uso por otro proceso" when
// another process holds one, "Error abriendo <file>: <reason>" otherwise; nothing of this process
// is left then. The tools end with exit status 4.
bool HoldWorkingFiles();

// Reads an audit download file Z by Z, so that only one Z's trees are held at a time.
//
// Open takes the working files (HoldWorkingFiles), checks and copies the file into the working
// tape "copy.aud" (with "strings.aud"), checks the signature and settles the range; Next then
// hands over the Zs of the range one at a time, in ascending order. The working tape lives as
// long as the reader and is deleted with it, or by a signal that stops the process once
// StopCleanup is installed (base/stop_cleanup.h).
//
// Open prints what reading prints, in this order: "Z %u: %lu" for each Z copied; the verdict
// "La cinta es auténtica" or "La cinta no es auténtica" when a key file was named; then, in
// verbose mode, for each Z of the range, "A abrir zeta %u..." and, when the tape does not hold
// that Z, "Z %u no encontrada en cinta" on the standard error. Next prints nothing but the
// reports of damaged records.
//
// Index entries: the walk stops after entry 1900 or at the first entry whose Z is 0. An entry's
// data runs to the next entry's offset, or to the end of the file after the last entry (and
// where the next entry lies before it or past the end); an entry whose Z the tape cannot hold
// (above 1901), or whose Z came before, is not copied (the first copy counts). The signature
// covers the data read in index order, which for a consistent index is the whole data area.
// The verdict is "es" only when the signature holds and the index passes ZIndexCheck
// (host/audit_download.h); an index that does not gets one line on the standard error naming its
// first inconsistent entry ("Entrada %u del índice (Z %u): ..."), with or without a key, and
// the reading goes on. The first and last Z read are the smallest and largest Z copied (0 and 0
// when none was).
class AuditReader {
 public:
  AuditReader();
  ~AuditReader();
  AuditReader(const AuditReader&) = delete;
  AuditReader& operator=(const AuditReader&) = delete;

  // A pair commit of the audit file and the key file that a kill left half done is first
  // brought back to a whole pair (FileReplacement::Recover), and the temporaries of both that
  // no process holds go. An empty key file name turns signature verification off. `oem`
  // converts the tape's texts from code page 850 to 1252. On success from_z and to_z hold the
  // range to be read: from_z 0 takes every Z read; otherwise from_z is raised to the first Z
  // read and to_z lowered to the last, unless the range holds no Z read at all (it lies before
  // the first or past the last): then it stays as asked, and nothing is read, as from a range
  // between two Zs. Failures print their message on the standard error and return false: "No
  // se pudo abrir %s", "Error en formato de %s" (a header shorter than 11667 bytes), "Error
  // cargando clave pública", "Error formato: %u bytes no pudieron leerse" (a read of the data
  // that fails), "Error convirtiendo la firma a binario", and those of HoldWorkingFiles when
  // another process holds the working files or they cannot be opened. A tape that is not
  // authentic is reported and read on. A working file that cannot be written (a full folder),
  // or memory that runs out, ends the reading here or in the calls below: it prints what failed
  // ("Error escribiendo copy.aud: <reason>", "Error abriendo strings.aud: <reason>", "Memoria
  // insuficiente para la zeta %u"), deletes the working files, and Failed tells so.
  bool Open(const std::string& audit_file, const std::string& key_file, unsigned& from_z,
            unsigned& to_z, bool oem);
  // The next Z of the range that the tape holds and its documents (possibly none); false after
  // the last one.
  bool Next(unsigned& z, Documents& documents);
  // The same a document at a time, so that only one document's tree is held: NextZ moves to
  // the next Z as Next does, then NextDocument gives its documents in turn, each valid until
  // the next call, and null after the last one.
  bool NextZ(unsigned& z);
  const HostAudit::AuditNode* NextDocument();
  // The reading ended on a working file or on memory (reported): Next and NextZ return false
  // and NextDocument null from then on. The tools end with exit status 4.
  bool Failed() const;
  // The verdict of the last Open was "La cinta no es auténtica" (there is none without a key
  // file).
  bool NotAuthentic() const;
  // After an Open: names the Zs of from..to that the tape does not hold in one line on the
  // standard error (MissingZs of host/audit_download.h), those past its last Z too (up to 1901,
  // the largest a tape holds); nothing for a range of 0 to 0.
  void SayMissingZs(unsigned from, unsigned to) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole range at once: an AuditReader's Zs put into `audit`, which is cleared first. On
// failure `audit` is left as it was.
bool ReadAudit(const std::string& audit_file, const std::string& key_file, unsigned& from_z,
               unsigned& to_z, bool oem, AuditMap& audit);

// Removes every Z of the map that InDateRange refuses; always true.
bool FilterByDates(AuditMap& audit, const DateTime::Date& from, const DateTime::Date& to);
// Whether a Z stays under a date filter: its first "CierreZ" document's "Apertura" records date
// it. Each "Fecha" of 10 characters (DD/MM/YYYY) that makes a valid date decides anew whether
// from <= date <= to; a "Fecha" of any other length ends the walk. No "CierreZ", no valid date:
// the Z goes.
bool InDateRange(const Documents& documents, const DateTime::Date& from, const DateTime::Date& to);
// A document's number and type text from its "Apertura" records (the last one's values win);
// 0 and an empty type without one.
unsigned GetDocNumType(const Documents& children, std::string& type);
// The value of the first node of the list (direct members only) with the tag; empty when none.
std::string GetField(const Documents& nodes, CintaAuditoria::Tags tag);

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
