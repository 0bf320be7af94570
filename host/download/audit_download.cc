// HostInterface's audit download: the printer's tape of a Z range, block by block, into the
// audit download file (AuditFileWriter), and the printer's public key into the key file. Both
// appear under their names only once the download is whole (and, when asked, proved authentic).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/date_time.h"
#include "base/error_handling.h"
#include "base/replace_file.h"
#include "base/shared_texts.h"
#include "host/download/audit_download.h"
#include "host/download/crypto.h"
#include "host/download/tape_readings.h"
#include "host/download/zeta_progress.h"
#include "host/printer/host_interface.h"
#include "host/tape/cinta_auditoria.h"
#include "platform/messages.h"

namespace {

const char kSigAudit[] =
    "bool HostInterface::Audit(bool, const DateTime::Date&, const DateTime::Date&, unsigned int&, "
    "unsigned int&)";

// The audit download file.
constexpr size_t kSignatureArea = 257;
constexpr size_t kSignatureChars = kSignatureArea - 1;
constexpr size_t kIndexEntrySize = 6;
constexpr size_t kIndexBytes = kIndexEntrySize * HostInterface::Z_INDEX_SIZE;
constexpr size_t kSequenceSize = 4;
constexpr uint64_t kDataStart = kSignatureArea + kIndexBytes + kSequenceSize;
static_assert(kDataStart == AuditFileWriter::kDataStart);

// A ZETA marker's first four bytes.
constexpr unsigned char kZetaMagic[] = {'Z', 'E', 'T', 'A'};

constexpr char kFinalBlock = 'F';

const char kDamagedByLine[] =
    "La descarga lleg\xA2 da\xA4" "ada por la l\xA1nea: revise el cable, o use una velocidad "
    "menor";

bool Fail49(const char* text) { return FailAudit(text); }

// Makes and holds the temporary of a file that the download writes, before the printer is
// asked anything.
bool ClaimFile(FileReplacement& file, const std::string& name) {
  return file.Begin(name.c_str(), FileReplacement::TargetPermission) ||
         Fail49(("Error abriendo " + name).c_str());
}

// A checked Z's data that does not begin with its own marker: the index and the data the
// signature covers disagree.
bool NotItsMarker(unsigned z) {
  return ErrorHandling::Return(ErrorHandling::ERR_AUDIT_CONSISTENCY,
                               "Los datos de la Z %u no empiezan con su marca de Z "
                               "(transferencia corrupta)\nFunction: %s",
                               z, kSigAudit);
}

void PutLe(unsigned char* out, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

const char kPastOffsets[] = "El archivo de auditor\xA1" "a pasar\xA1" "a de 4 GB";

bool FailAudit(const char* text) {
  return ErrorHandling::Return(ErrorHandling::ERR_COMMAND_EXECUTION, "%s\nFunction: %s", text,
                               kSigAudit);
}

// An entry of Z 0 would end the index there, and the Zs after it would read as the Z before; a Z
// past 16 bits would be written as another.
std::string ZEntryFault(unsigned z, int count) {
  char text[96];
  if (z == 0 || z > UINT16_MAX) {
    std::snprintf(text, sizeof text, "Bloque de la Z %u: el \xA1ndice no puede guardar esa Z", z);
    return text;
  }
  if (count >= HostInterface::Z_INDEX_SIZE) return "Demasiadas zetas: el \xA1ndice guarda 1901";
  return {};
}

bool SignatureHolds(const std::string& key, const std::string& signature) {
  char text[kSignatureArea] = {};
  std::memcpy(text, signature.data(), std::min(signature.size(), kSignatureChars));
  unsigned char bytes[Crypto::SIGNATURE_LEN];
  unsigned length = sizeof bytes;
  return key.size() < Crypto::PUBLIC_KEY_PEM_BUFFER_SIZE && key.find('\0') == std::string::npos &&
         Crypto::Init() && Crypto::SetPublicKey(key.c_str()) &&
         Crypto::SignatureToBinary(text, bytes, length) && Crypto::VerifySignature(bytes, length);
}

// --- The index check ------------------------------------------------------------------------

bool ZIndexCheck::Found(Fault fault) {
  fault_ = fault;
  return false;
}

bool ZIndexCheck::MarkerComplete() const { return marker_bytes_ == sizeof marker_; }

bool ZIndexCheck::Entry(unsigned z, uint64_t offset) {
  if (!Consistent()) return false;
  // Past the end of the index nothing is an entry: its data is the last listed Z's.
  if (ended_ || z == 0) {
    ended_ = true;
    return true;
  }
  // The fault then belongs to the entry before, whose position and Z are still held.
  if (entries_ > 0 && !MarkerComplete()) return Found(Fault::NoMarker);
  previous_z_ = z_;
  position_ = entries_++;
  z_ = z;
  previous_offset_ = offset_;
  offset_ = offset;
  marker_bytes_ = 0;
  // Bytes carried from before belong to the entry before only where its data ends here.
  if (offset != at_) carried_bytes_ = 0;
  at_ = offset;
  if (z > CintaAuditoria::MAX_Z) return Found(Fault::ZOutOfRange);
  if (seen_[z]) return Found(Fault::ZRepeated);
  seen_[z] = true;
  if (position_ == 0 && offset != kDataStart) return Found(Fault::NotAtDataStart);
  if (position_ > 0 && offset < previous_offset_) return Found(Fault::OffsetBack);
  if (file_length_ != 0 && offset > file_length_) return Found(Fault::PastEnd);
  return true;
}

// The first bytes of the entry's data: its own marker.
bool ZIndexCheck::TakeMarker(const unsigned char* bytes, size_t size) {
  if (MarkerComplete()) return true;
  const size_t take = std::min(size, sizeof marker_ - marker_bytes_);
  std::memcpy(marker_ + marker_bytes_, bytes, take);
  marker_bytes_ += take;
  if (!MarkerComplete()) return true;
  const CintaAuditoria::ZetaMarker m = CintaAuditoria::ZetaMarker::Decode(marker_);
  return (m.IsValid() && m.z == z_) || Found(Fault::NoMarker);
}

// A marker that begins at offset `at`: the first one out of place is kept, to be named when the
// index is found whole otherwise. The current entry's own marker is TakeMarker's.
void ZIndexCheck::NoteStray(const unsigned char* marker, uint64_t at) {
  if (at == offset_) return;
  const CintaAuditoria::ZetaMarker m = CintaAuditoria::ZetaMarker::Decode(marker);
  if (!m.IsTaken()) return;
  stray_ = true;
  stray_z_ = m.z;
  stray_offset_ = at;
  // One that begins before this entry's data lies in the data of the entry before.
  const bool before = at < offset_;
  stray_position_ = before ? position_ - 1 : position_;
  stray_entry_z_ = before ? previous_z_ : z_;
}

// The markers that begin at the first `places` bytes, the first of them at offset `from`; the
// bytes hold the whole of each.
void ZIndexCheck::ScanPlaces(const unsigned char* bytes, size_t places, uint64_t from) {
  const unsigned char* const end = bytes + places;
  for (const unsigned char* p = bytes; !stray_ && p < end; ++p) {
    p = static_cast<const unsigned char*>(memmem(
        p, static_cast<size_t>(end - p) + sizeof kZetaMagic - 1, kZetaMagic, sizeof kZetaMagic));
    if (p == nullptr) return;
    NoteStray(p, from + static_cast<uint64_t>(p - bytes));
  }
}

// The markers that end in these bytes: first those begun in the carried bytes, then those that
// lie whole in these.
void ZIndexCheck::Scan(const unsigned char* bytes, size_t size) {
  unsigned char joined[2 * sizeof carried_];
  const size_t take = std::min(size, sizeof carried_);
  std::memcpy(joined, carried_, carried_bytes_);
  std::memcpy(joined + carried_bytes_, bytes, take);
  const size_t length = carried_bytes_ + take;
  if (length >= kMarkerSize) {
    ScanPlaces(joined, std::min(carried_bytes_, length - kMarkerSize + 1), at_ - carried_bytes_);
  }
  if (size >= kMarkerSize) ScanPlaces(bytes, size - kMarkerSize + 1, at_);
  Carry(bytes, size);
}

// Keeps the bytes where a marker may begin that the next bytes complete.
void ZIndexCheck::Carry(const unsigned char* bytes, size_t size) {
  constexpr size_t kRoom = sizeof carried_;
  if (size >= kRoom) {
    std::memcpy(carried_, bytes + size - kRoom, kRoom);
    carried_bytes_ = kRoom;
    return;
  }
  const size_t kept = std::min(carried_bytes_, kRoom - size);
  std::memmove(carried_, carried_ + carried_bytes_ - kept, kept);
  std::memcpy(carried_ + kept, bytes, size);
  carried_bytes_ = kept + size;
}

bool ZIndexCheck::Data(const unsigned char* bytes, size_t size) {
  if (!Consistent()) return false;
  if (entries_ == 0) return true;
  if (!TakeMarker(bytes, size)) return false;
  // Once a marker out of place is found, only the entries' own faults are still looked for.
  if (!stray_) Scan(bytes, size);
  at_ += size;
  return true;
}

bool ZIndexCheck::End() {
  if (!Consistent()) return false;
  if (entries_ == 0) return file_length_ <= kDataStart || Found(Fault::EmptyIndex);
  if (!MarkerComplete()) return Found(Fault::NoMarker);
  if (!stray_) return true;
  position_ = stray_position_;
  z_ = stray_entry_z_;
  return Found(Fault::StrayMarker);
}

std::string ZIndexCheck::Describe() const {
  const auto at = static_cast<unsigned long long>(offset_);
  char what[128];
  switch (fault_) {
    case Fault::None:
      return {};
    case Fault::ZOutOfRange:
      std::snprintf(what, sizeof what, "Z fuera de rango (1 a %u)", CintaAuditoria::MAX_Z);
      break;
    case Fault::StrayMarker:
      std::snprintf(what, sizeof what, "sus datos tienen una marca de la Z %u en %llu", stray_z_,
                    static_cast<unsigned long long>(stray_offset_));
      break;
    case Fault::ZRepeated:
      std::snprintf(what, sizeof what, "Z repetida");
      break;
    case Fault::NotAtDataStart:
      std::snprintf(what, sizeof what, "empieza en %llu y no al final del encabezado (%llu)", at,
                    static_cast<unsigned long long>(kDataStart));
      break;
    case Fault::OffsetBack:
      std::snprintf(what, sizeof what, "empieza en %llu, antes que la entrada anterior (%llu)",
                    at, static_cast<unsigned long long>(previous_offset_));
      break;
    case Fault::PastEnd:
      std::snprintf(what, sizeof what, "empieza en %llu, pasado el final del archivo (%llu)", at,
                    static_cast<unsigned long long>(file_length_));
      break;
    case Fault::NoMarker:
      std::snprintf(what, sizeof what, "sus datos no empiezan con la marca de su Z");
      break;
    case Fault::EmptyIndex:
      std::snprintf(what, sizeof what,
                    "el \xA1ndice no tiene zetas y el archivo tiene %llu bytes de datos",
                    static_cast<unsigned long long>(file_length_ - kDataStart));
      break;
  }
  char line[192];
  std::snprintf(line, sizeof line, "Entrada %u del \xA1ndice (Z %u): %s", position_, z_, what);
  return line;
}

// --- The writer --------------------------------------------------------------------------------

// A failed write has removed the temporary; the context names the file the user knows.
bool AuditFileWriter::WriteFailed() { return Fail49(("Error escribiendo " + Name()).c_str()); }

bool AuditFileWriter::Claim() { return ClaimFile(file_, name_); }

bool AuditFileWriter::Create(uint32_t sequence) {
  if (!file_.active() && !Claim()) return false;
  std::vector<unsigned char> header(kDataStart, 0);
  PutLe(&header[kSignatureArea + kIndexBytes], sequence, kSequenceSize);
  if (!file_.Write(header.data(), header.size())) return WriteFailed();
  position_ = kDataStart;
  if (Checked()) Crypto::BeginSignatureVerification();
  return true;
}

// The first inconsistency of a checked index; a Z whose data does not begin with its marker has a
// message of its own (NotItsMarker) in place of ZIndexCheck's description.
bool AuditFileWriter::Inconsistent() const {
  if (index_check_.fault() == ZIndexCheck::Fault::NoMarker) return NotItsMarker(index_check_.z());
  return ErrorHandling::Return(ErrorHandling::ERR_AUDIT_CONSISTENCY,
                               "%s (transferencia corrupta)\nFunction: %s",
                               index_check_.Describe().c_str(), kSigAudit);
}

// The index check found a fault: a refusing proof ends the download with it, a noting one goes
// on (the check keeps the first fault).
bool AuditFileWriter::KeepsGoing() const { return proof_ == Proof::kNote || Inconsistent(); }

bool AuditFileWriter::StartZ(unsigned z) {
  const std::string fault = ZEntryFault(z, count_);
  if (!fault.empty()) return Fail49(fault.c_str());
  if (Checked() && !index_check_.Entry(z, position_) && !KeepsGoing()) return false;
  index_[count_].Zeta = static_cast<uint16_t>(z);
  index_[count_].Offset = static_cast<uint32_t>(position_);
  ++count_;
  started_ = true;
  current_z_ = z;
  return true;
}

bool AuditFileWriter::Append(const unsigned char* bytes, size_t size) {
  if (position_ + size > max_offset_) {
    return Fail49(kPastOffsets);
  }
  if (Checked()) {
    if (!index_check_.Data(bytes, size) && !KeepsGoing()) return false;
    Crypto::AddSignatureVerification(bytes, size);
  }
  if (!file_.Write(bytes, size)) return WriteFailed();
  position_ += size;
  return true;
}

bool AuditFileWriter::AddData(unsigned z, const unsigned char* bytes, size_t size) {
  if ((!started_ || z != current_z_) && !StartZ(z)) return false;
  return Append(bytes, size);
}

bool AuditFileWriter::Finish(const std::string& signature) {
  if (Checked() && !index_check_.End() && !KeepsGoing()) return false;
  std::vector<unsigned char> head(kSignatureArea + kIndexBytes, 0);
  std::memcpy(head.data(), signature.data(), std::min(signature.size(), kSignatureChars));
  for (int i = 0; i < HostInterface::Z_INDEX_SIZE; ++i) {
    unsigned char* entry = &head[kSignatureArea + kIndexEntrySize * i];
    PutLe(entry, index_[i].Zeta, 2);
    PutLe(entry + 2, index_[i].Offset, 4);
  }
  return file_.WriteAt(0, head.data(), head.size()) || WriteFailed();
}

void AuditFileWriter::SetAside(const char* ending) {
  file_.SetAside(ending);
  aside_ = true;
}

bool AuditFileWriter::Commit(FileReplacement& key, const std::string& key_name) {
  if (FileReplacement::CommitPair(file_, key)) return true;
  return key.failed() ? Fail49(("Error escribiendo " + key_name).c_str()) : WriteFailed();
}

uint64_t AuditFileWriter::TapeBytes() const {
  return position_ > kDataStart ? position_ - kDataStart : 0;
}

bool AuditFileWriter::Holds(unsigned z) const {
  for (int i = 0; i < count_; ++i) {
    if (index_[i].Zeta == z) return true;
  }
  return false;
}

std::string MissingZs(unsigned first, unsigned last, const std::function<bool(unsigned)>& holds) {
  if (first == 0) return {};
  std::string list;
  const unsigned end = std::min<unsigned>(last, CintaAuditoria::MAX_Z);
  for (unsigned z = first; z <= end; ++z) {
    if (holds(z)) continue;
    unsigned run = z;
    while (run < end && !holds(run + 1)) ++run;
    if (!list.empty()) list += ", ";
    list += std::to_string(z);
    if (run == z + 1) list += ", " + std::to_string(run);
    if (run > z + 1) list += "-" + std::to_string(run);
    z = run;
  }
  return list.empty() ? list : "Zetas sin cinta en el rango: " + list;
}

namespace {

// The key text as the printer sent it.
bool WriteKey(FileReplacement& file, const std::string& name, const std::string& key) {
  return file.Write(key.data(), key.size()) || Fail49(("Error escribiendo " + name).c_str());
}

bool NotAuthentic() {
  return ErrorHandling::Return(ErrorHandling::ERR_AUDIT_SIGNATURE, "%s\nFunction: %s",
                               "La auditor\xA1" "a descargada no es aut\x82ntica: la firma de la "
                               "impresora no corresponde a los datos recibidos (transferencia "
                               "corrupta)",
                               kSigAudit);
}

// Where a download that is not authentic goes, beside the names it was asked for.
constexpr char kAside[] = ".no-autentica";

// The line that names where a download that is not authentic went, and the files it left alone.
void SaySetAside(const std::string& audit, const std::string& key, const std::string& audit_name,
                 const std::string& key_name) {
  if (key.empty()) {
    platform::Say("La cinta descargada no es aut\x82ntica: queda en %s (%s no se reemplaza)",
                  audit.c_str(), audit_name.c_str());
    return;
  }
  platform::Say("La cinta descargada no es aut\x82ntica: queda en %s y %s (%s y %s no se "
                "reemplazan)",
                audit.c_str(), key.c_str(), audit_name.c_str(), key_name.c_str());
}

}  // namespace

bool HostInterface::GoOn() {
  return go_on_ == nullptr || go_on_() || Fail49("Descarga interrumpida");
}

bool HostInterface::GetZetaAudit(unsigned& first, unsigned& last) {
  if (!connected_) return false;
  ShowLine("GETZ: ZFROM %u, ZTO %u\n", first, last);
  return Audit(true, DateTime::Date(), DateTime::Date(), first, last);
}

bool HostInterface::GetZetaAudit(const DateTime::Date& from, const DateTime::Date& to,
                                 unsigned& first, unsigned& last) {
  if (!connected_) return false;
  return Audit(false, from, to, first, last);
}

bool HostInterface::NotClaimed(bool in_use) {
  file_in_use_ = in_use;
  return false;
}

bool HostInterface::ReadTape(unsigned first, unsigned last, const std::string& key, bool again,
                             TapeReading& reading, StatusLine::Zetas& progress,
                             uint64_t& received) {
  char id = 0;
  unsigned z = 0;
  std::string data;
  if (!ObtenerPrimerBloqueAuditoria(first, last, id, z, data)) {
    if (again && Refused()) {
      reading.Finish({}, key);
      return true;
    }
    return ErrorHandling::Return(ErrorHandling::ERR_COMMAND_EXECUTION, "imposible abrir Z %d",
                                 static_cast<int>(first));
  }
  // The first block always carries data, whatever its id.
  do {
    if (!reading.AddBlock(z, data)) return false;
    progress.At(z, received + reading.Bytes());
    if (!ObtenerSiguienteBloqueAuditoria(id, z, data)) return Fail(kSigAudit);
    if (!GoOn()) return false;
  } while (id != kFinalBlock);
  reading.Finish(data, key);
  received += reading.Bytes();
  return true;
}

bool HostInterface::Settle(DownloadReadings& readings, unsigned first, unsigned last,
                           StatusLine::Zetas& progress, uint64_t& received) {
  for (;;) {
    const DownloadReadings::Step step = readings.Decide();
    switch (step) {
      case DownloadReadings::Step::kPasses:
        return true;
      case DownloadReadings::Step::kStands:
        return readings.Chosen().fault.empty() || Fail49(readings.Chosen().fault.c_str());
      case DownloadReadings::Step::kDamaged:
        line_damaged_ = true;
        platform::Say("%s", kDamagedByLine);
        return Fail49(kDamagedByLine);
      case DownloadReadings::Step::kReadWhole:
      case DownloadReadings::Step::kReadZs:
        break;
    }
    // Every reading again asks for the key, which the line may have damaged as well.
    std::string key;
    if (!ObtenerClavePublica(key)) return Fail(kSigAudit);
    if (step == DownloadReadings::Step::kReadWhole) {
      TapeReading again;
      if (!ReadTape(first, last, key, false, again, progress, received)) return false;
      readings.Add(std::move(again));
      continue;
    }
    for (const DownloadReadings::Run& run : readings.Runs()) {
      TapeReading again(run.zs);
      if (!ReadTape(run.first, run.last, key, true, again, progress, received)) return false;
      readings.Add(std::move(again));
    }
  }
}

bool HostInterface::Audit(bool by_z, const DateTime::Date& from, const DateTime::Date& to,
                          unsigned& first, unsigned& last) {
  for (ZIndexEntry& entry : z_index_) entry = ZIndexEntry{};
  char from_text[16];
  char to_text[16];
  from.ToASCII(from_text, sizeof from_text, 1);
  to.ToASCII(to_text, sizeof to_text, 1);

  // Both temporaries are held first: a second download into the same files ends here, before
  // it asks the printer anything. An empty key file name asks for no key file.
  using Proof = AuditFileWriter::Proof;
  const Proof proof =
      check_downloads_ ? Proof::kRefuse : set_aside_downloads_ ? Proof::kNote : Proof::kNone;
  file_in_use_ = false;
  line_damaged_ = false;
  no_z_in_range_ = false;
  AuditFileWriter download(z_index_, audit_name_, proof);
  if (!download.Claim()) return NotClaimed(download.InUse());
  FileReplacement key_file;
  if (!key_name_.empty() && !ClaimFile(key_file, key_name_)) return NotClaimed(key_file.in_use());

  if (!by_z) {
    if (!ObtenerRangoZetasAudit(from_text, to_text, first, last)) return Fail(kSigAudit);
    // The printer's "no Z in these dates"; asked as a range, 0 to 0 would serve every Z.
    if (first == 0 || last == 0) {
      no_z_in_range_ = true;
      return Fail49(SharedTexts::kNoZInRange);
    }
  }
  uint32_t sequence = 0;
  std::string key;
  INFO_STATUS status{};
  if (!ObtenerSecuenciaAuditoria(sequence) || !ObtenerClavePublica(key) ||
      !ObtenerInformacionStatus(status)) {
    return Fail(kSigAudit);
  }
  const unsigned done = status.Numeros[INFO_STATUS::ULTIMA_ZETA];
  if (last > done + 1) last = done + 1;

  // A range of 0 to 0 leaves the Zs to the printer: their number is not known.
  StatusLine::Zetas progress(progress_, first,
                             first > 0 && last >= first ? last - first + 1 : 0, true);
  uint64_t received = 0;
  TapeReading reading;
  if (!ReadTape(first, last, key, false, reading, progress, received)) return false;
  DownloadReadings readings;
  DownloadReadings::Tape tape;
  if (proof == Proof::kNone) {
    tape = DownloadReadings::AsRead(reading);
    if (!tape.fault.empty()) return Fail49(tape.fault.c_str());
  } else {
    readings.Add(std::move(reading));
    if (!Settle(readings, first, last, progress, received)) return false;
    tape = readings.Chosen();
  }
  key = tape.key;
  const std::string& data = tape.signature;
  if (!download.Create(sequence)) return false;
  for (const TapeSegment* zeta : tape.zs) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(zeta->bytes.data());
    if (!download.AddData(zeta->z, bytes, zeta->bytes.size())) return false;
  }
  if (!download.Finish(data)) return false;
  // Both files are ready beside their names before either replaces anything.
  if (!key_name_.empty() && !WriteKey(key_file, key_name_, key)) return false;
  const bool authentic =
      proof == Proof::kNone || (download.Consistent() && SignatureHolds(key, data));
  if (!authentic && proof == Proof::kRefuse) return NotAuthentic();
  if (!authentic) {
    download.SetAside(kAside);
    key_file.SetAside(kAside);
  }
  if (!GoOn()) return false;
  const std::string& key_written = key_name_.empty() || authentic ? key_name_ : key_file.target();
  if (!download.Commit(key_file, key_written)) return false;
  progress.Done(download.Zetas());
  authentic_ = authentic;
  audit_written_ = download.Name();
  key_written_ = key_written;
  if (!authentic) SaySetAside(audit_written_, key_written_, audit_name_, key_name_);
  const std::string missing =
      MissingZs(first, last, [&download](unsigned each) { return download.Holds(each); });
  if (!missing.empty()) platform::Say("%s", missing.c_str());
  return true;
}
