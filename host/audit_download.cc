// HostInterface's audit download: the printer's tape of a Z range, block by block, into the
// audit download file (AuditFileWriter), and the printer's public key into the key file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/ascii85.h"
#include "base/date_time.h"
#include "base/error_handling.h"
#include "host/audit_download.h"
#include "host/host_interface.h"

namespace {

// The full signature of HostInterface::Audit, appended as the function context of every error this
// file reports.
const char kSigAudit[] =
    "bool HostInterface::Audit(bool, const DateTime::Date&, const DateTime::Date&, unsigned int&, "
    "unsigned int&)";

// The audit download file.
constexpr size_t kSignatureArea = 257;
constexpr size_t kSignatureChars = kSignatureArea - 1;
constexpr size_t kIndexEntrySize = 6;
constexpr size_t kIndexBytes = kIndexEntrySize * HostInterface::Z_INDEX_SIZE;
constexpr size_t kSequenceSize = 4;
// The file holds the signature area, then the index, then the 4-byte sequence number, and the
// decoded tape data begins right after these.
constexpr uint64_t kDataStart = kSignatureArea + kIndexBytes + kSequenceSize;  // 11667
// What one block may decode to.
constexpr unsigned kBlockBuffer = 1024;

constexpr char kFinalBlock = 'F';
constexpr char kHeader[] = "<~";

// Reports error ERR_COMMAND_EXECUTION with the text and the Audit signature, and returns what
// ErrorHandling::Return gives.
bool Fail49(const char* text) {
  return ErrorHandling::Return(ErrorHandling::ERR_COMMAND_EXECUTION, "%s\nFunction: %s", text,
                               kSigAudit);
}

// Little-endian: value 0x01020304 with size 4 gives bytes 04 03 02 01, and bits above 8*size are
// dropped.
void PutLe(unsigned char* out, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

// Succeeds only when fwrite takes every byte, so a short write counts as a failure that names the
// file.
bool AuditFileWriter::Write(const void* bytes, size_t size) {
  if (std::fwrite(bytes, 1, size, file_) == size) return true;
  return Fail49(("Error escribiendo " + name_).c_str());
}

bool AuditFileWriter::Create(uint32_t sequence) {
  file_ = std::fopen(name_.c_str(), "wb");
  if (file_ == nullptr) return Fail49(("Error abriendo " + name_).c_str());
  // The zeros stand in for the signature and the index until Finish writes over them; only the
  // sequence number is final here.
  std::vector<unsigned char> header(kDataStart, 0);
  PutLe(&header[kSignatureArea + kIndexBytes], sequence, kSequenceSize);
  if (!Write(header.data(), header.size())) return false;
  // The first Z's index offset is taken from position_, so it points at the first data byte.
  position_ = kDataStart;
  return true;
}

bool AuditFileWriter::StartZ(unsigned z, const std::string& data, size_t* skip) {
  if (count_ == HostInterface::Z_INDEX_SIZE) {
    return Fail49("Demasiadas zetas: el \xA1ndice guarda 1901");
  }
  // A block shorter than two characters cannot match either, so an empty first block fails here.
  if (data.compare(0, 2, kHeader) != 0) {
    return Fail49("Encabezamiento del paquete ASCII85 no encontrado!");
  }
  DEC85::Init();
  index_[count_].Zeta = static_cast<uint16_t>(z);
  index_[count_].Offset = static_cast<uint32_t>(position_);
  ++count_;
  started_ = true;
  current_z_ = z;
  *skip = 2;
  return true;
}

bool AuditFileWriter::AddBlock(unsigned z, const std::string& data) {
  size_t skip = 0;
  // StartZ runs only for the first block overall or when the Z changes; a later block of the same
  // Z keeps skip at 0.
  if ((!started_ || z != current_z_) && !StartZ(z, data, &skip)) return false;
  // Decoding into room for the worst case tells a block that is too large from a bad one.
  const size_t length = data.size() - skip;
  std::vector<unsigned char> out(4 * length + 4);
  const int n = DEC85::Decode(reinterpret_cast<const unsigned char*>(data.data()) + skip,
                              static_cast<unsigned>(length), out.data(),
                              static_cast<unsigned>(out.size()));
  char text[96];
  if (n < 0) {
    std::snprintf(text, sizeof text, "Bloque ASCII85 inv\xA0lido en la Z %u", z);
    return Fail49(text);
  }
  if (static_cast<unsigned>(n) > kBlockBuffer) {
    std::snprintf(text, sizeof text, "Bloque de la Z %u mayor de %u bytes", z, kBlockBuffer);
    return Fail49(text);
  }
  // Checked before writing, so no byte past max_offset_ reaches the file and position_ stays
  // within 32-bit offsets.
  if (position_ + static_cast<unsigned>(n) > max_offset_) {
    return Fail49("El archivo de auditor\xA1" "a pasar\xA1" "a de 4 GB");
  }
  if (!Write(out.data(), static_cast<size_t>(n))) return false;
  // position_ moves only after a whole write, so it is always the offset where the next Z's data
  // would begin.
  position_ += static_cast<unsigned>(n);
  return true;
}

bool AuditFileWriter::Finish(const std::string& signature) {
  std::vector<unsigned char> head(kSignatureArea + kIndexBytes, 0);
  // At most 256 characters are copied, so the 257th byte of the area stays zero after the text.
  std::memcpy(head.data(), signature.data(), std::min(signature.size(), kSignatureChars));
  // Every entry is written, and unfilled ones stay all zero because Audit clears z_index_ first.
  for (int i = 0; i < HostInterface::Z_INDEX_SIZE; ++i) {
    unsigned char* entry = &head[kSignatureArea + kIndexEntrySize * i];
    PutLe(entry, index_[i].Zeta, 2);
    PutLe(entry + 2, index_[i].Offset, 4);
  }
  // The header is rewritten from offset 0, and head stops before the sequence number, so Create's
  // sequence bytes remain.
  if (std::fseek(file_, 0, SEEK_SET) != 0) return Fail49(("Error escribiendo " + name_).c_str());
  if (!Write(head.data(), head.size())) return false;
  std::FILE* file = file_;
  // file_ is cleared before fclose, so the handle is not used again even when closing fails.
  file_ = nullptr;
  if (std::fclose(file) != 0) return Fail49(("Error escribiendo " + name_).c_str());
  return true;
}

namespace {

bool WriteKey(const std::string& name, const std::string& key) {
  std::FILE* file = std::fopen(name.c_str(), "w");
  if (file == nullptr) return Fail49(("Error abriendo " + name).c_str());
  // The result of the write is kept until after fclose, so the file is closed even when the write
  // is short.
  const bool written = std::fwrite(key.data(), 1, key.size(), file) == key.size();
  if (std::fclose(file) != 0 || !written) return Fail49(("Error escribiendo " + name).c_str());
  return true;
}

}  // namespace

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

bool HostInterface::Audit(bool by_z, const DateTime::Date& from, const DateTime::Date& to,
                          unsigned& first, unsigned& last) {
  for (ZIndexEntry& entry : z_index_) entry = ZIndexEntry{};
  char from_text[16];
  char to_text[16];
  from.ToASCII(from_text, sizeof from_text, 1);
  to.ToASCII(to_text, sizeof to_text, 1);

  // Only a date download asks the printer for the range, which it writes into first and last.
  if (!by_z && !ObtenerRangoZetasAudit(from_text, to_text, first, last)) return Fail(kSigAudit);
  uint32_t sequence = 0;
  std::string key;
  INFO_STATUS status{};
  if (!ObtenerSecuenciaAuditoria(sequence) || !ObtenerClavePublica(key) ||
      !ObtenerInformacionStatus(status)) {
    return Fail(kSigAudit);
  }
  const unsigned done = status.Numeros[INFO_STATUS::ULTIMA_ZETA];
  // The range may reach one past the last finished Z; for example, done 40 and last 100 give last
  // 41.
  if (last > done + 1) last = done + 1;

  AuditFileWriter download(z_index_, audit_name_);
  if (!download.Create(sequence)) return false;
  char id = 0;
  unsigned z = 0;
  std::string data;
  if (!ObtenerPrimerBloqueAuditoria(first, last, id, z, data)) {
    return ErrorHandling::Return(ErrorHandling::ERR_COMMAND_EXECUTION, "imposible abrir Z %d",
                                 static_cast<int>(first));
  }
  // The first block always carries data, whatever its id.
  do {
    if (!download.AddBlock(z, data)) return false;
    if (!ObtenerSiguienteBloqueAuditoria(id, z, data)) return Fail(kSigAudit);
  } while (id != kFinalBlock);
  // The final block's data becomes the signature text.
  if (!download.Finish(data)) return false;
  // The key file is written only after the audit file is closed, so a failure here leaves the
  // finished audit file in place.
  return WriteKey(key_name_, key);
}
