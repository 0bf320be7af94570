// The audit download file as it is written: header first (zeros where the signature and the
// index go, then the sequence number), then the decoded bytes of each Z; the signature text and
// the index are written over the header last. The blocks as the printer sends them are read and
// decoded by host/download/tape_readings.h; what is written here is a tape already read.
//
// The file appears under its name only whole: everything goes into a temporary beside it
// (base/replace_file.h), which Commit renames over the name. A download that fails, or a writer
// destroyed before Commit, removes the temporary and leaves a file of that name from an earlier
// download as it was. A file that is replaced keeps its permission bits.
//
// With a proof (fandrel refuses what fails it, mirkalo and trosvane set it aside), the writer
// also keeps what a download must prove before it replaces anything: the SHA-1 digest of the
// data area, for the printer's signature, and the index it builds, which must pass ZIndexCheck
// (each Z's marker names the Z of its entry, no Z comes twice or lies above 1901, no other marker
// lies in the data), as the reader will check it.
//
// Every failure records an error with a context that names it and returns false: error 49 when
// the file cannot be created or written, a Z is one the index cannot hold (ZEntryFault), or data
// would pass 32-bit offsets; error 38 when a checked Z's data does not begin with its own marker
// ("Los datos de la Z %u no empiezan con su marca de Z (transferencia corrupta)"), or a checked
// index is inconsistent otherwise (ZIndexCheck::Describe, then " (transferencia corrupta)"), under
// a refusing proof.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

#include "base/replace_file.h"

struct ZIndexEntry;

// Whether the index of an audit download file describes its data area whole, the test behind
// both the reader's verdict and a checked download's proof: the entries' offsets begin at the
// end of the header (11667) and never go back, none lies past the end of the file, no entry's Z
// lies above 1901 or comes twice, every entry's data begins with the ZETA marker of its own Z,
// and the data holds no other marker: the markers in the data area, found at every byte as the
// tape's rebuild scan finds them (CintaAuditoria::ZetaMarker::IsTaken), are exactly the entries,
// in order. An entry of Z 0 ends the index, as it ends the reader's walk: the data after it runs
// on as the last listed Z's, and the entries after it are not looked at, so a marker there is
// one of a Z that no entry lists. The entries are given in index order, each followed by its data
// in pieces of any size. The first inconsistency of the entries themselves is kept, and every
// call after it returns false; the first marker out of place is the fault only when the entries
// are otherwise whole (a wrong offset puts markers out of place, and the entry is what is wrong),
// so End names it.
class ZIndexCheck {
 public:
  enum class Fault { None, ZOutOfRange, ZRepeated, NotAtDataStart, OffsetBack, PastEnd, NoMarker,
                     EmptyIndex, StrayMarker };
  static constexpr size_t kMarkerSize = 14;

  // `file_length` is the whole file's, or 0 while it is being written (then no offset is past
  // the end, and an index without entries is no fault).
  explicit ZIndexCheck(uint64_t file_length = 0) : file_length_(file_length) {}

  // The next entry of the index; the entry before it must hold its whole marker by now.
  bool Entry(unsigned z, uint64_t offset);
  // The next bytes of the data, which follow the bytes given before.
  bool Data(const unsigned char* bytes, size_t size);
  // After the last entry's data.
  bool End();

  bool Consistent() const { return fault_ == Fault::None; }
  Fault fault() const { return fault_; }
  // The first inconsistent entry (for a marker out of place, the entry whose data holds it):
  // its position in the index (from 0) and its Z.
  unsigned position() const { return position_; }
  unsigned z() const { return z_; }
  // "Entrada <position> del índice (Z <z>): <what is wrong>", or empty when consistent; a stray
  // marker is named by its Z and its offset.
  std::string Describe() const;

 private:
  bool Found(Fault fault);
  bool MarkerComplete() const;
  bool TakeMarker(const unsigned char* bytes, size_t size);
  void NoteStray(const unsigned char* marker, uint64_t at);
  void ScanPlaces(const unsigned char* bytes, size_t places, uint64_t from);
  void Scan(const unsigned char* bytes, size_t size);
  void Carry(const unsigned char* bytes, size_t size);

  const uint64_t file_length_;
  Fault fault_ = Fault::None;
  unsigned entries_ = 0;  // entries given so far, up to the end of the index
  bool ended_ = false;    // an entry of Z 0 came
  unsigned position_ = 0;
  unsigned z_ = 0;
  unsigned previous_z_ = 0;
  uint64_t offset_ = 0;
  uint64_t previous_offset_ = 0;
  uint64_t at_ = 0;  // the offset of the next data byte
  std::bitset<1902> seen_;  // by Z number
  unsigned char marker_[kMarkerSize] = {};  // the current entry's first bytes
  size_t marker_bytes_ = 0;
  // The last bytes before at_, where a marker may begin that the next bytes complete.
  unsigned char carried_[kMarkerSize - 1] = {};
  size_t carried_bytes_ = 0;
  // The first marker out of place: its Z and offset, and the entry whose data holds it.
  bool stray_ = false;
  unsigned stray_z_ = 0;
  uint64_t stray_offset_ = 0;
  unsigned stray_position_ = 0;
  unsigned stray_entry_z_ = 0;
};

// The line that names the Zs of a range asked for, first..last, that a tape does not hold
// (`holds` tells): "Zetas sin cinta en el rango: " and the Zs in ascending order, separated by
// ", ", three or more that follow one another written as the first and the last joined by '-'
// ("3, 4", "3-5, 9"). Empty when the tape holds them all, and for a range left to the printer
// (first 0). Zs above 1901, which no tape holds, are not looked at.
std::string MissingZs(unsigned first, unsigned last, const std::function<bool(unsigned)>& holds);

// Records error 49 with `text` and the download's function (HostInterface::Audit) as its
// context: "<text>\nFunction: <signature>"; false.
bool FailAudit(const char* text);

// The context of a tape whose file would pass 32-bit offsets.
extern const char kPastOffsets[];

// Why a Z cannot start the index entry number `count` (from 0), or empty when it can: a Z the
// index cannot hold (0, which would end it, or one past 16 bits: "Bloque de la Z %u: el índice no
// puede guardar esa Z"), or a 1902nd Z ("Demasiadas zetas: el índice guarda 1901").
std::string ZEntryFault(unsigned z, int count);

// Whether the printer's signature text holds, under the key text it sent, for the data just
// digested in Crypto's shared context (Crypto::BeginSignatureVerification and
// AddSignatureVerification), as the audit reader will check it: a key text the reader would
// refuse fails here too.
bool SignatureHolds(const std::string& key, const std::string& signature);

class AuditFileWriter {
 public:
  // The header's size: the data of the first Z begins here.
  static constexpr uint64_t kDataStart = 11667;
  // The file's offsets are 32-bit: no byte may lie past this offset.
  static constexpr uint64_t kMaxOffset = UINT32_MAX;

  // What the writer proves as the download comes: nothing; or the digest and the index, an
  // inconsistent index ending the download (kRefuse) or only noted for Consistent (kNote).
  enum class Proof { kNone, kRefuse, kNote };

  // `index` holds HostInterface::Z_INDEX_SIZE entries, cleared by the caller; it is filled as
  // the Zs start. `name` must outlive the writer. `max_offset` is lowered only by tests, which
  // cannot send 4 GB over a line.
  AuditFileWriter(ZIndexEntry* index, const std::string& name, Proof proof,
                  uint64_t max_offset = kMaxOffset)
      : index_(index), name_(name), proof_(proof), max_offset_(max_offset) {}
  AuditFileWriter(const AuditFileWriter&) = delete;
  AuditFileWriter& operator=(const AuditFileWriter&) = delete;

  // Makes the temporary and holds it (base/replace_file.h), before anything is asked of the
  // printer: a download into a file that another process is downloading into fails here, having
  // touched nothing ("<name>.tmp está en uso por otro proceso" on the standard error).
  bool Claim();
  // Whether Claim failed because another process holds the temporary (said already).
  bool InUse() const { return file_.in_use(); }
  // Writes the header (claiming the temporary first when that was not done); with checking,
  // starts the digest.
  bool Create(uint32_t sequence);
  // Appends `size` bytes of the data of Z `z`; a Z that differs from the last one's starts a
  // new index entry.
  bool AddData(unsigned z, const unsigned char* bytes, size_t size);
  // Writes the signature text (cut to 256 characters) and the index over the header. With a
  // refusing proof, the last Z's marker must be whole. The digest is then complete (Crypto's
  // shared context) for Crypto::VerifySignature.
  bool Finish(const std::string& signature);
  // With kNote, whether the index proved consistent (true without a proof).
  bool Consistent() const { return index_check_.Consistent(); }
  // Commit gives the file the name beside its own that ends in `ending`
  // (FileReplacement::SetAside); Name() is then that one.
  void SetAside(const char* ending);
  // Makes the file appear under its name, together with `key` (FileReplacement::CommitPair: both
  // old or both new; a key that is not active leaves the file alone). A failure names the file
  // that failed: "Error escribiendo <Name()>", or `key_name` for the key.
  bool Commit(FileReplacement& key, const std::string& key_name);
  // The name the file takes: the name given, or the one beside it once set aside.
  const std::string& Name() const { return aside_ ? file_.target() : name_; }
  // The Zs begun and the bytes of tape decoded so far.
  unsigned Zetas() const { return static_cast<unsigned>(count_); }
  uint64_t TapeBytes() const;
  // Whether Z `z` has an entry of the index built so far.
  bool Holds(unsigned z) const;

 private:
  bool StartZ(unsigned z);
  bool Append(const unsigned char* bytes, size_t size);
  bool Inconsistent() const;
  bool WriteFailed();

  bool Checked() const { return proof_ != Proof::kNone; }
  bool KeepsGoing() const;

  ZIndexEntry* index_;
  const std::string& name_;
  const Proof proof_;
  const uint64_t max_offset_;
  FileReplacement file_;
  bool aside_ = false;
  uint64_t position_ = 0;
  int count_ = 0;
  bool started_ = false;
  unsigned current_z_ = 0;
  ZIndexCheck index_check_;  // used with a proof
};
