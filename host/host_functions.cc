// The facade's state, its printer link and the wrappers of the link.
#include "host/host_functions.h"

#include "base/error_handling.h"

namespace HostFunctions {

HostInterface* h = nullptr;
TextFile FileOut;
bool Verbose = false;
bool UseComma = false;
bool TrainingMode = false;
bool Emisor = false;
int DGILevel = 1;
int nVentas = 1;
std::string Registro;

namespace {

constexpr char kNoConnection[] = "No se ha establecido una conexi\xA2n con el controlador fiscal";

// The PRINTER commands report only through the link's own error text; a caller that gives up
// prints the last-error record, so their failures are recorded there as HostInterface does.
bool PrinterFailed() {
  // The wrappers use this as `call() || PrinterFailed()`, so it runs only after the link's call
  // failed and copies the link's own error text into the last-error record.
  return ErrorHandling::Return(ErrorHandling::ERR_COMMAND_EXECUTION, "%s",
                               h->GetLastError().c_str());
}

}  // namespace

void Reset() {
  Emisor = false;
  DGILevel = 1;
  nVentas = 1;
  // Deleting the link closes its port; nulling h makes every wrapper report ERR_NO_CONNECTION
  // until the next open.
  delete h;
  h = nullptr;
  // Close flushes the buffered text before closing, so output already written is kept, not
  // discarded.
  if (FileOut.IsOpen()) FileOut.Close();
  Verbose = false;
}

bool OpenInterface(unsigned port) {
  // Reset runs first, so opening again destroys the previous link before a new one is made.
  Reset();
  h = new HostInterface(port);
  // An open that failed is not checked again: the check would only wait out the same printer.
  if (h->IsConnected() && h->CheckConnection()) return h->CheckTrainingMode(TrainingMode);
  // A failed open or check leaves h null, so later wrappers fail with ERR_NO_CONNECTION rather
  // than use a half-open link.
  delete h;
  h = nullptr;
  return false;
}

bool CloseInterface() {
  Reset();
  return true;
}

bool IsConnected() {
  if (h != nullptr) return true;
  return ErrorHandling::Return(ErrorHandling::ERR_NO_CONNECTION, "%s", kNoConnection);
}

void SetVerbose(bool on) {
  Verbose = on;
  if (h != nullptr) h->SetVerbose(on);
}

void SetUseComma(bool on) { UseComma = on; }

bool CheckInterface() {
  if (!IsConnected()) return false;
  // A failed check goes through PrinterFailed so that the link's error text becomes the recorded
  // error.
  return h->CheckConnection() || PrinterFailed();
}

bool GetVersion(std::string& version) {
  if (!IsConnected()) return false;
  return h->ObtenerVersion(version) || PrinterFailed();
}

bool GetStatusPrinter(PRINTER::INFO_STATUS& status) {
  if (!IsConnected()) return false;
  return h->ObtenerInformacionStatus(status) || PrinterFailed();
}

bool GetZNumberFromDocument(unsigned& from_z, unsigned& to_z, HostInterface::DocTypes kind,
                            unsigned first, unsigned last) {
  if (!IsConnected()) return false;
  // Unlike the wrappers above, a failure here is passed on as the link reports it, without
  // PrinterFailed.
  return h->GetZNumberFromDocument(from_z, to_z, kind, first, last);
}

bool GetZNumbersFromDates(const DateTime::Date& from, const DateTime::Date& to, unsigned& from_z,
                          unsigned& to_z) {
  if (!IsConnected()) return false;
  return h->GetZNumbersFromDates(from, to, from_z, to_z);
}

bool DownloadAudit(const std::string& audit_file, const std::string& key_file, unsigned& from_z,
                   unsigned& to_z, StatusLine::Line* progress) {
  if (!IsConnected()) return false;
  // The names, the setting aside of tapes that are not authentic and the progress line are set on
  // the link before the download starts.
  h->SetAuditName(audit_file, key_file);
  h->SetAsideDownloads(true);
  h->SetProgress(progress);
  return h->GetZetaAudit(from_z, to_z);
}

bool DownloadAuthentic(std::string& audit_file, std::string& key_file) {
  // With no link, or an authentic tape, the output parameters stay untouched; otherwise they take
  // the names the link actually wrote to.
  if (h == nullptr || h->DownloadAuthentic()) return true;
  audit_file = h->AuditWritten();
  key_file = h->KeyWritten();
  return false;
}
// Both answer false when there is no link, and record no error.
bool DownloadFileInUse() { return h != nullptr && h->FileInUse(); }
bool DownloadLineDamaged() { return h != nullptr && h->LineDamaged(); }

bool OpenCopyDocument() {
  if (!IsConnected()) return false;
  return h->OpenCopyDocument();
}

bool PrintCopyLine(const char* line) {
  if (!IsConnected()) return false;
  return h->PrintCopyLine(line);
}

bool CloseCopyDocument() {
  if (!IsConnected()) return false;
  return h->CloseCopyDocument();
}

bool GetPrintingParameters(unsigned& line_width, unsigned& amount_width,
                           unsigned& description_width) {
  if (!IsConnected()) return false;
  return h->GetPrintingParameters(line_width, amount_width, description_width);
}

}  // namespace HostFunctions
