// HostInterface: the host's connection to one fiscal printer.
//
// It is a PRINTER that opens its link in the constructor and offers the operations the tools
// need: initialisation data with the fiscal address and trade name, Z records of the fiscal
// memory, the Z range that covers a date range or a range of document numbers, the print widths,
// copy documents and the training-mode test.
//
// Failures that PRINTER reports through its last error text are recorded here in the last-error
// record (base/error_handling.h), always with ERR_COMMAND_EXECUTION (49) and the context
// "<printer text>\nFunction: <signature>", and the operation returns false. "Gated" operations
// return false at once, recording nothing, when the constructor could not open the link; the
// constructor's own failure was recorded then. Nothing throws; only the model test of
// PRINTER::AbrirPuerto ends the process.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "base/constants.h"
#include "host/printer/printer.h"
#include "host/printer/printer_records.h"

namespace DateTime {
class Date;
}  // namespace DateTime

namespace StatusLine {
class Line;
class Zetas;
}  // namespace StatusLine

class DownloadReadings;
class TapeReading;

// One entry of the Z index of the audit download file: the Z and the file offset of its data.
struct ZIndexEntry {
  uint16_t Zeta = 0;
  uint32_t Offset = 0;
};

class HostInterface : public PRINTER {
 public:
  // The document kinds a document number range can name.
  enum DocTypes : int {
    NoDocument = 0,
    Invoice = 1,
    CreditNote = 2,
    DebitNote = 3,
    NonFiscal = 4,
    XReport = 5,
  };

  static constexpr int Z_INDEX_SIZE = Eprom::MAX_ZETA + 1;

  // Opens the link on serial port `port` (PRINTER::AbrirPuerto); see IsConnected.
  explicit HostInterface(unsigned port);
  // Closes the link.
  ~HostInterface();

  bool IsConnected() const { return connected_; }
  const std::string& AuditName() const { return audit_name_; }
  const std::string& KeyName() const { return key_name_; }

  // Not gated.
  bool CheckConnection();
  bool CheckTrainingMode(bool& training);
  // Resolves a range of document numbers of one kind to the Zs that hold them, asking the printer
  // once for each number that is not in the working memory. Numbers found nowhere are skipped;
  // when none is found both outputs stay 0.
  bool ObtenerRangoZetasPorDocumento(unsigned& first, unsigned& last, DocTypes kind, unsigned from,
                                     unsigned to);
  void SetAuditName(const std::string& audit, const std::string& key);

  // Gated.
  // Appends the non-empty fiscal address lines to `address` (not cleared first).
  bool GetInitData(Eprom::INIDATA& ini, std::list<std::string>& address, std::string& trade_name);
  bool GetZetaEprom(unsigned z, Eprom::ZDATA& data);
  // The Zs of the audit tape between two dates.
  bool GetZNumbersFromDates(const DateTime::Date& from, const DateTime::Date& to, unsigned& first,
                            unsigned& last);
  // ObtenerRangoZetasPorDocumento, failing with "documento no encontrado" when nothing was found.
  bool GetZNumberFromDocument(unsigned& first, unsigned& last, DocTypes kind, unsigned from,
                              unsigned to);
  bool GetPrintingParameters(unsigned& line, unsigned& amount, unsigned& description);
  bool OpenCopyDocument();
  bool PrintCopyLine(const char* text);
  bool CloseCopyDocument();

  // The audit download (GetZetaAudit and Audit) joins here; it uses the names and the index.
  // Downloads the audit of Zs first..last (gated; prints "GETZ: ZFROM %u, ZTO %u\n").
  bool GetZetaAudit(unsigned& first, unsigned& last);
  // Downloads the audit of the Zs between two dates (gated).
  bool GetZetaAudit(const DateTime::Date& from, const DateTime::Date& to, unsigned& first,
                    unsigned& last);
  // Downloads the audit of a Z range (by_z) or of the Zs between two dates into the audit
  // download file and the key file. The last Z is lowered to one past the last Z done; by date
  // both Zs are outputs, and a range the printer answers with Z 0 (no Z in those dates) fails
  // before anything is downloaded. Not gated. Fails with error 49 on any printer refusal, any
  // file error, and on data the file cannot hold: a block that does not decode or would decode
  // past its buffer, a 1902nd Z, or an offset past 32 bits.
  //
  // The tape is read whole (held in memory, decoded) before the audit file is written. Both
  // files appear under their names only when the download is whole: they are written beside
  // them and renamed over them at the end, so a failure leaves files of those names from an
  // earlier run as they were; a file replaced keeps its permission bits. An empty key file name
  // writes no key file.
  //
  // With a status line (SetProgress, base/status_line.h), the download shows on it the Z being
  // read with its place in the range, the bytes of tape, the rate and the time left, and at the
  // end the totals.
  //
  // With CheckDownloads or SetAsideDownloads on, a tape that does not prove itself (below) is read
  // again where it is in doubt (host/download/tape_readings.h), since the link's 16-bit sum lets
  // some damage through: the Zs whose blocks did not decode, each run of them asked as a range of
  // its own, or the whole range when the signature or the index failed with every block decoded, or
  // when the blocks' Z numbers do not make one tape; then the Zs on which two readings differ. At
  // most two readings more; the public key is asked again with each, and a re-read of Zs that the
  // printer refuses to send brings nothing and goes on. A reading that proves itself, or the Zs of the readings put together under the
  // printer's signature, is the download, as if the line had been clean; the same bytes again
  // leave the verdict as it was (below); readings that differ with none that proves itself are a
  // failed download (error 49): the line damaged the transfer, and one line on the standard error
  // says so and what to do, "La descarga llegó dañada por la línea: revise el cable, o use una
  // velocidad menor" (LineDamaged). Nothing is replaced then, and nothing set aside.
  //
  // With CheckDownloads on, the download must also prove itself before it replaces anything:
  // the printer's signature must hold for the data received under the key received (else error
  // 37), and each Z's data must begin with that Z's marker (else error 38). The link's 16-bit
  // sum lets some damaged answers through; these checks do not.
  //
  // With SetAsideDownloads on (and CheckDownloads off), a download that does not prove itself
  // (the same proof: the signature, and the index as the reader checks it, ZIndexCheck) is kept
  // all the same, but beside the names: as "<file>.no-autentica" next to the file each name
  // leads to (FileReplacement::SetAside), written by the same rules, while the files of the names
  // themselves stay as they were. One line on the standard error (platform::Say) names where it
  // went: "La cinta descargada no es auténtica: queda en audit.dat.no-autentica y
  // key.asc.no-autentica (audit.dat y key.asc no se reemplazan)".
  //
  // The audit file and the key file take their names together (FileReplacement::CommitPair):
  // whoever reads them afterwards finds both old or both new, also after a kill or a power cut
  // in the commit, which the next download (its Begin) or reading (AuditReader::Open) of them
  // recovers first (base/pair_commit.h).
  //
  // After a download that succeeded, the Zs of the range first..last (the last Z lowered) that the
  // tape does not hold are named in one line on the standard error ("Zetas sin cinta en el
  // rango: 3", MissingZs of host/download/audit_download.h); a range of 0 to 0 has none.
  //
  // A download asks `go_on` of SetDownloadCheck, when one is set, after every block and once
  // more before the files take their names: false ends it there as a failure (error 49,
  // "Descarga interrumpida"), and nothing is replaced. A tool whose progress nobody reads any
  // more (a closed pipe) stops so.
  bool Audit(bool by_z, const DateTime::Date& from, const DateTime::Date& to, unsigned& first,
             unsigned& last);
  void CheckDownloads(bool on) { check_downloads_ = on; }
  void SetAsideDownloads(bool on) { set_aside_downloads_ = on; }
  void SetDownloadCheck(bool (*go_on)()) { go_on_ = go_on; }
  // Of the last download that succeeded: whether it proved itself (true without a proof), and
  // the files it wrote (the key's empty without a key file).
  bool DownloadAuthentic() const { return authentic_; }
  const std::string& AuditWritten() const { return audit_written_; }
  const std::string& KeyWritten() const { return key_written_; }
  // Whether the last download failed, before it asked the printer anything, because another
  // process holds the temporary of its audit or key file. That was said on the standard error
  // ("<name>.tmp está en uso por otro proceso"), and a tool adds no failure line of its own: the
  // error recorded ("Error abriendo <name>") would only say it again, and wrongly.
  bool FileInUse() const { return file_in_use_; }
  // Whether the last download failed because its readings differed and none proved itself: the
  // line damaged the transfer. That was said on the standard error, and a tool adds no failure
  // line of its own.
  bool LineDamaged() const { return line_damaged_; }
  // Whether the last download, by dates, failed because the printer holds no Z in them
  // ("No hay Zetas en el rango", base/shared_texts.h): nothing was downloaded.
  bool NoZInRange() const { return no_z_in_range_; }
  // The status line the download shows its progress on (which must outlive the downloads); null,
  // as at the start, for none.
  void SetProgress(StatusLine::Line* line) { progress_ = line; }

 protected:
  ZIndexEntry z_index_[Z_INDEX_SIZE];

 private:
  // Records error 49 with the printer's last error text and `function`; returns false.
  bool Fail(const char* function);
  bool FailWith(const char* text, const char* function);
  // The download's check (SetDownloadCheck); false with error 49 when it says stop.
  bool GoOn();
  // A temporary of the download that was not made; false.
  bool NotClaimed(bool in_use);
  // Reads the tape of Zs first..last into `reading`, with `key` as the key sent for it, showing
  // the blocks on `progress` after the `received` bytes of the readings before (which it then
  // counts in). A re-read (`again`) of Zs that the printer refuses to send brings nothing and
  // goes on; every other refusal ends the download.
  bool ReadTape(unsigned first, unsigned last, const std::string& key, bool again,
                TapeReading& reading, StatusLine::Zetas& progress, uint64_t& received);
  // Reads again what `readings` find in doubt until they decide; true when Chosen() is to be
  // written.
  bool Settle(DownloadReadings& readings, unsigned first, unsigned last,
              StatusLine::Zetas& progress, uint64_t& received);
  bool ResolveDocuments(unsigned& first, unsigned& last, DocTypes kind, unsigned from, unsigned to,
                        const INFO_MEM& mem, const Eprom::ZDATA& z, unsigned done);

  bool connected_ = false;
  bool check_downloads_ = false;
  bool set_aside_downloads_ = false;
  bool file_in_use_ = false;
  bool line_damaged_ = false;
  bool no_z_in_range_ = false;
  bool (*go_on_)() = nullptr;
  StatusLine::Line* progress_ = nullptr;
  std::string audit_name_;
  std::string key_name_;
  bool authentic_ = true;
  std::string audit_written_;
  std::string key_written_;
};
