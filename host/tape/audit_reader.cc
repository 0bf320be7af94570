// Reading an audit download file into document trees, and the functions over those trees.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "base/replace_file.h"
#include "host/download/audit_download.h"
#include "host/download/crypto.h"
#include "host/host_functions.h"
#include "host/output/facade_internal.h"
#include "host/tape/working_files.h"
#include "platform/messages.h"

namespace HostFunctions {

namespace {

// The audit download file: signature text, Z index, sequence number, then the Zs' data.
constexpr size_t kSignatureSize = 257;
constexpr size_t kIndexEntrySize = 6;
constexpr size_t kIndexEntries = HostInterface::Z_INDEX_SIZE;
constexpr size_t kSequenceOffset = kSignatureSize + kIndexEntries * kIndexEntrySize;
constexpr size_t kHeaderSize = kSequenceOffset + 4;
static_assert(kHeaderSize == 11667);

// Data is read, and fed to the signature, in chunks of this size.
constexpr uint64_t kChunk = 512;
// The audit file is read through a buffer of this size.
constexpr size_t kReadBuffer = 64 * 1024;
// Data is appended to the working tape in pieces of about this size.
constexpr size_t kTapeWrite = 64 * 1024;

uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::vector<ZIndexEntry> WalkedEntries(const unsigned char* header) {
  std::vector<ZIndexEntry> entries;
  for (size_t i = 0; i < kIndexEntries; ++i) {
    const unsigned char* p = header + kSignatureSize + i * kIndexEntrySize;
    ZIndexEntry e;
    e.Zeta = static_cast<uint16_t>(p[0] | p[1] << 8);
    e.Offset = Le32(p + 2);
    if (e.Zeta == 0) break;
    entries.push_back(e);
  }
  return entries;
}

// Where an entry's data ends: at the next entry's offset, or at the end of the file after the
// last entry, and also where the next entry lies before this one or past the end, so that an
// index that does not describe the file (reported by the check) still reads within it.
uint64_t DataEnd(const std::vector<ZIndexEntry>& entries, size_t i, uint64_t start,
                 uint64_t file_length) {
  if (i + 1 == entries.size()) return file_length;
  const uint64_t next = entries[i + 1].Offset;
  return next < start || next > file_length ? file_length : next;
}

class File {
 public:
  // Read through a large buffer: the data is taken in small chunks, the file in few reads.
  explicit File(const std::string& name) : f_(std::fopen(name.c_str(), "rb")) {
    if (f_ != nullptr) std::setvbuf(f_, buffer_.get(), _IOFBF, kReadBuffer);
  }
  ~File() {
    if (f_ != nullptr) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::FILE* get() const { return f_; }
  uint64_t Length() const {
    if (fseeko(f_, 0, SEEK_END) != 0) return 0;
    off_t end = ftello(f_);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
  }

 private:
  // Declared first: it must outlive the stream that reads through it.
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kReadBuffer);
  std::FILE* f_;
};

// Reading stops with a message on the standard error.
bool Refuse(const char* message) {
  std::fputs(message, stderr);
  return false;
}

bool RefuseFile(const char* what, const std::string& name) {
  std::fprintf(stderr, "%s %s\n", what, name.c_str());
  return false;
}

}  // namespace

struct AuditReader::State {
  // Declared before the tape, so that the files are let go only once the tape has removed them.
  WorkingFiles::Hold working_files;
  std::unique_ptr<HostAudit> tape;
  std::vector<unsigned> zs;  // the Zs of the range that the tape holds
  size_t next = 0;
  bool opened = false;  // the Z of the last NextZ
  bool oem = false;
  bool verify = false;
  unsigned first_read = 0;
  unsigned last_read = 0;
  unsigned z = 0;  // the Z being copied or read
  bool failed = false;
  bool not_authentic = false;

  // Reads what Open reads once the header is in: the copy, the verdict, the range.
  bool Read(std::FILE* in, const unsigned char* header, uint64_t file_length,
            const std::string& key_file, unsigned& from_z, unsigned& to_z);
  // Runs one step on the working tape; a working file that fails or memory that runs out ends
  // the reading: reported, the working files deleted, false.
  template <typename Step>
  bool Guarded(Step step);
  bool Copy(std::FILE* in, uint64_t file_length, const std::vector<ZIndexEntry>& entries,
            ZIndexCheck& check);
  bool CopyData(std::FILE* in, uint64_t length, bool keep, std::string& pending,
                ZIndexCheck& check);
  void Flush(std::string& pending);
};

void AuditReader::State::Flush(std::string& pending) {
  if (pending.empty()) return;
  tape->RawWrite(reinterpret_cast<const unsigned char*>(pending.data()),
                 static_cast<unsigned>(pending.size()));
  pending.clear();
}

// Reads `length` bytes in chunks, each into the signature and the index check and, when kept,
// onto the tape.
bool AuditReader::State::CopyData(std::FILE* in, uint64_t length, bool keep, std::string& pending,
                                  ZIndexCheck& check) {
  unsigned char chunk[kChunk];
  uint64_t left = length;
  do {
    const unsigned asked = static_cast<unsigned>(left < kChunk ? left : kChunk);
    if (std::fread(chunk, 1, asked, in) != asked) {
      std::fprintf(stderr, "Error formato: %u bytes no pudieron leerse\n", asked);
      return false;
    }
    if (verify) Crypto::AddSignatureVerification(chunk, asked);
    check.Data(chunk, asked);
    if (keep) {
      pending.append(reinterpret_cast<const char*>(chunk), asked);
      if (pending.size() >= kTapeWrite) Flush(pending);
    }
    left -= asked;
  } while (left > 0);
  return true;
}

bool AuditReader::State::Copy(std::FILE* in, uint64_t file_length,
                              const std::vector<ZIndexEntry>& entries, ZIndexCheck& check) {
  std::set<unsigned> copied;
  std::string pending;
  uint64_t at = UINT64_MAX;  // where the file is read next, once known
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZIndexEntry& e = entries[i];
    z = e.Zeta;
    check.Entry(z, e.Offset);
    const uint64_t start = std::min<uint64_t>(e.Offset, file_length);
    const uint64_t length = DataEnd(entries, i, start, file_length) - start;
    // Entries in order follow one another: a seek there would drop the read buffer for nothing.
    if (start != at && fseeko(in, static_cast<off_t>(start), SEEK_SET) != 0) {
      std::fprintf(stderr, "Error formato: %u bytes no pudieron leerse\n",
                   static_cast<unsigned>(length < kChunk ? length : kChunk));
      return false;
    }
    // A Z the tape cannot hold, or one already copied, is left out; the check names the first.
    const bool keep = z <= CintaAuditoria::MAX_Z && copied.count(z) == 0;
    if (keep) {
      Flush(pending);
      tape->NewZ(z);
      copied.insert(z);
    }
    if (!CopyData(in, length, keep, pending, check)) return false;
    at = start + length;
  }
  Flush(pending);
  check.End();
  if (!copied.empty()) {
    first_read = *copied.begin();
    last_read = *copied.rbegin();
  }
  return true;
}

template <typename Step>
bool AuditReader::State::Guarded(Step step) {
  try {
    return step();
  } catch (const CintaAuditoria::FileError& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (const std::bad_alloc&) {
    if (z != 0) {
      std::fprintf(stderr, "Memoria insuficiente para la zeta %u\n", z);
    } else {
      std::fputs("Memoria insuficiente\n", stderr);
    }
  }
  tape.reset();
  working_files.Release();
  zs.clear();
  failed = true;
  return false;
}

bool AuditReader::State::Read(std::FILE* in, const unsigned char* header, uint64_t file_length,
                              const std::string& key_file, unsigned& from_z, unsigned& to_z) {
  // Another run's working tape is left alone; a stop removes ours.
  if (!working_files.Take()) return false;
  tape = std::make_unique<HostAudit>(WorkingFiles::kTape, true);
  tape->SetSeqNum(Le32(header + kSequenceOffset));
  verify = !key_file.empty();
  if (verify) {
    if (!Crypto::LoadPublicKey(key_file.c_str())) {
      return Refuse(
          "Error cargando clave p\xA3"
          "blica\n");
    }
    Crypto::BeginSignatureVerification();
  }
  ZIndexCheck check(file_length);
  if (!Copy(in, file_length, WalkedEntries(header), check)) return false;
  if (!check.Consistent()) std::fprintf(stderr, "%s\n", check.Describe().c_str());
  if (verify) {
    char text[kSignatureSize + 1] = {};
    std::memcpy(text, header, kSignatureSize);
    unsigned char signature[Crypto::SIGNATURE_LEN];
    unsigned length = sizeof signature;
    if (!Crypto::SignatureToBinary(text, signature, length)) {
      return Refuse("Error convirtiendo la firma a binario\n");
    }
    // Authentic: what the printer signed, and an index that hands out all of it, its entries the
    // markers in it.
    const bool genuine = Crypto::VerifySignature(signature, length) && check.Consistent();
    std::printf("La cinta %s aut\x82ntica\n", genuine ? "es" : "no es");
    not_authentic = !genuine;
  }

  if (from_z == 0) {
    from_z = first_read;
    to_z = last_read;
  } else if (from_z <= last_read && to_z >= first_read) {
    if (from_z < first_read) from_z = first_read;
    if (to_z > last_read) to_z = last_read;
  }
  // A range that holds no Z read, before the first or past the last, stays as asked: nothing is
  // read from it, as from a range that falls between two Zs.
  // Every Z of the range is looked for now, so that these lines come before any Z is read.
  for (uint64_t each = from_z; each <= to_z; ++each) {
    const unsigned number = static_cast<unsigned>(each);
    if (Verbose) std::printf("A abrir zeta %u...\n", number);
    if (tape->HasZ(number)) {
      zs.push_back(number);
    } else if (Verbose) {
      std::fprintf(stderr, "Z %u no encontrada en cinta\n", number);
    }
  }
  return true;
}

AuditReader::AuditReader() : state_(std::make_unique<State>()) {}

AuditReader::~AuditReader() = default;

bool AuditReader::Open(const std::string& audit_file, const std::string& key_file, unsigned& from_z,
                       unsigned& to_z, bool oem) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.oem = oem;
  // A download that a kill stopped in its commit leaves one of each no more.
  FileReplacement::Recover(audit_file, key_file);
  File in(audit_file);
  if (in.get() == nullptr) return RefuseFile("No se pudo abrir", audit_file);
  Crypto::Init();
  unsigned char header[kHeaderSize];
  if (std::fread(header, 1, kHeaderSize, in.get()) != kHeaderSize) {
    return RefuseFile("Error en formato de", audit_file);
  }
  const uint64_t file_length = in.Length();
  return s.Guarded([&] { return s.Read(in.get(), header, file_length, key_file, from_z, to_z); });
}

bool AuditReader::NextZ(unsigned& z) {
  State& s = *state_;
  if (s.tape == nullptr || s.next >= s.zs.size()) return false;
  z = s.zs[s.next++];
  s.z = z;
  // A Z that does not open has no documents.
  return s.Guarded([&s] {
    s.opened = s.tape->OpenZ(s.z);
    return true;
  });
}

const HostAudit::AuditNode* AuditReader::NextDocument() {
  State& s = *state_;
  const HostAudit::AuditNode* document = nullptr;
  if (s.tape != nullptr) {
    s.Guarded([&] {
      document = s.tape->LeerDocumento(s.oem);
      return true;
    });
  }
  return document;
}

bool AuditReader::Next(unsigned& z, Documents& documents) {
  if (!NextZ(z)) return false;
  State& s = *state_;
  if (!s.opened) {
    documents.clear();
    return true;
  }
  // The trees of the Z handed over before lend their nodes to this one.
  return s.Guarded([&] {
    s.tape->LeerJornada(s.oem, documents);
    return true;
  });
}

bool AuditReader::Failed() const { return state_->failed; }

bool AuditReader::NotAuthentic() const { return state_->not_authentic; }

void AuditReader::SayMissingZs(unsigned from, unsigned to) const {
  const State& s = *state_;
  if (s.tape == nullptr) return;
  const std::string missing =
      MissingZs(from, to, [&s](unsigned z) { return s.tape->HasZ(z); });
  if (!missing.empty()) platform::Say("%s", missing.c_str());
}

bool ReadAudit(const std::string& audit_file, const std::string& key_file, unsigned& from_z,
               unsigned& to_z, bool oem, AuditMap& audit) {
  AuditReader reader;
  unsigned from = from_z;
  unsigned to = to_z;
  if (!reader.Open(audit_file, key_file, from, to, oem)) return false;
  AuditMap read;
  unsigned z = 0;
  Documents documents;
  while (reader.Next(z, documents)) read[z] = std::move(documents);
  if (reader.Failed()) return false;
  from_z = from;
  to_z = to;
  audit.swap(read);
  return true;
}

// --- Functions over the trees -----------------------------------------------------------

bool InDateRange(const Documents& documents, const DateTime::Date& from, const DateTime::Date& to) {
  const HostAudit::AuditNode* close = nullptr;
  for (const HostAudit::AuditNode& d : documents) {
    if (d.tag == CintaAuditoria::CierreZ) {
      close = &d;
      break;
    }
  }
  if (close == nullptr) return false;
  bool stays = false;
  for (const HostAudit::AuditNode& child : close->children) {
    if (child.tag != CintaAuditoria::Apertura) continue;
    const std::string text = GetField(child.children, CintaAuditoria::Fecha);
    if (text.size() != 10) break;
    const std::string_view t(text);
    DateTime::Date date(LeadingNumber(t.substr(6, 4)), LeadingNumber(t.substr(3, 2)),
                        LeadingNumber(t.substr(0, 2)));
    if (!date.IsInvalid()) stays = from <= date && date <= to;
  }
  return stays;
}

bool FilterByDates(AuditMap& audit, const DateTime::Date& from, const DateTime::Date& to) {
  for (auto it = audit.begin(); it != audit.end();) {
    if (InDateRange(it->second, from, to)) {
      ++it;
    } else {
      it = audit.erase(it);
    }
  }
  return true;
}

unsigned GetDocNumType(const Documents& children, std::string& type) {
  type.clear();
  unsigned number = 0;
  for (const HostAudit::AuditNode& node : children) {
    if (node.tag != CintaAuditoria::Apertura) continue;
    for (const HostAudit::AuditNode& child : node.children) {
      if (child.tag == CintaAuditoria::Numero) {
        number = LeadingNumber(child.value);
        if (!type.empty()) break;
      } else if (child.tag == CintaAuditoria::Tipo) {
        type = child.value;
        if (number != 0) break;
      }
    }
  }
  return number;
}

std::string GetField(const Documents& nodes, CintaAuditoria::Tags tag) {
  for (const HostAudit::AuditNode& node : nodes) {
    if (node.tag == tag) return node.value;
  }
  return {};
}

}  // namespace HostFunctions
