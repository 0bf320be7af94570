// Reading an audit download file into the documents of its Zs (AuditReader), and the functions
// over those documents: part of the facade (host/host_functions.h), whose callers include it
// from there. The file is written by the download (host/download/audit_download.h); its Zs go
// into the working tape (host/tape/cinta_auditoria.h, host/tape/working_files.h) and come out
// as trees (host/tape/host_audit.h).
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>

#include "base/date_time.h"
#include "host/tape/host_audit.h"

namespace HostFunctions {

// One Z's documents, each a tree of nodes, in tape order.
using Documents = std::list<HostAudit::AuditNode>;
// The read audit: Z number to that Z's documents. The tool that reads owns it.
using AuditMap = std::map<unsigned, Documents>;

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
// (host/download/audit_download.h); an index that does not gets one line on the standard error
// naming its first inconsistent entry ("Entrada %u del índice (Z %u): ..."), with or without a
// key, and the reading goes on. The first and last Z read are the smallest and largest Z copied (0
// and 0 when none was).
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
  // standard error (MissingZs of host/download/audit_download.h), those past its last Z too (up to
  // 1901, the largest a tape holds); nothing for a range of 0 to 0.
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

}  // namespace HostFunctions
