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
// The facade's parts have headers of their own, which this one includes: the output file
// (host/output/text_file.h), the reading of an audit file (host/tape/audit_reader.h) and the
// writers (host/output/writers.h). Its printer link is a HostInterface
// (host/printer/host_interface.h), whose download lives in host/download/.
#pragma once

#include <string>

#include "host/output/text_file.h"
#include "host/output/writers.h"
#include "host/printer/host_interface.h"
#include "host/printer/printer_records.h"
#include "host/tape/audit_reader.h"

namespace HostFunctions {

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

}  // namespace HostFunctions
