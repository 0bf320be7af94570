/*
 * Keeps the audit tape file and its side file of strings. The constructor opens the tape; Go then
 * opens the string file, reads and repairs the header, and loads the string table, and the readers
 * and writers rely on that order. The header lives in header_ and is coded and decoded byte by
 * byte in little-endian. Each repair (reset, rebuild of the index from markers, or recomputing the
 * current Z from the index) truncates the data after the Z it settles on. Writes go straight to
 * the file and drop the read window; reads share readPos_, an optional readLimit_ and window_, a
 * cached slice of the file refilled on demand.
 */
#include "host/tape/cinta_auditoria.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/date_time.h"
#include "base/log.h"
#include "host/tape/audit_coding.h"

// The table below has one row for each tag from 0 to this value, which is 125 rows and matches
// SizeTagDescriptions.
static_assert(CintaAuditoria::BloqueosTotal == 124, "the tape knows tags 0 to 124");

using Tags = CintaAuditoria::Tags;

namespace {

// A tape file that cannot be opened or written ends what uses it. `error` is the system's
// reason, or 0 for a write that the system cut short without giving one.
[[noreturn]] void Fail(const char* what, const std::string& file, int error) {
  throw CintaAuditoria::FileError(std::string(what) + " " + file + ": " +
                                  (error != 0 ? std::strerror(error) : "escritura incompleta"));
}

}  // namespace

// Rows 6 to 14 are not in tag order, so a lookup must compare the row's `tag` field rather than
// index by tag value. Repeated names such as RUC23 print as their plain tag name ("RUC").
const CintaAuditoria::TagDescription
    CintaAuditoria::TagDescriptions[CintaAuditoria::SizeTagDescriptions] = {
        {Close, TYPE_GROUP, "Close"},
        {String, TYPE_GROUP, "String"},
        {StringText, TYPE_TEXT, "StringText"},
        {StringPrev, TYPE_INTEGER, "StringPrev"},
        {DocFiscal, TYPE_GROUP, "DocFiscal"},
        {Emisor, TYPE_GROUP, "Emisor"},
        {Registro, TYPE_REFERENCE, "Registro"},
        {RUC, TYPE_REFERENCE, "RUC"},
        {DV, TYPE_REFERENCE, "DV"},
        {Nombre, TYPE_REFERENCE, "Nombre"},
        {Domicilio, TYPE_REFERENCE, "Domicilio"},
        {NombreComercial, TYPE_REFERENCE, "NombreComercial"},
        {RUCDistribuidor, TYPE_REFERENCE, "RUCDistribuidor"},
        {DVDistribuidor, TYPE_REFERENCE, "DVDistribuidor"},
        {NombreDistribuidor, TYPE_REFERENCE, "NombreDistribuidor"},
        {Encabezado, TYPE_REFERENCE, "Encabezado"},
        {Apertura, TYPE_GROUP, "Apertura"},
        {Tipo, TYPE_REFERENCE, "Tipo"},
        {SubTipo, TYPE_REFERENCE, "SubTipo"},
        {Numero, TYPE_INTEGER, "Numero"},
        {Fecha, TYPE_REFERENCE, "Fecha"},
        {Hora, TYPE_REFERENCE, "Hora"},
        {Cliente, TYPE_GROUP, "Cliente"},
        {RUC23, TYPE_REFERENCE, "RUC"},
        {RazonSocial, TYPE_REFERENCE, "RazonSocial"},
        {Adicional, TYPE_REFERENCE, "Adicional"},
        {DocOriginal, TYPE_GROUP, "DocOriginal"},
        {Registro27, TYPE_REFERENCE, "Registro"},
        {Numero28, TYPE_REFERENCE, "Numero"},
        {Fecha29, TYPE_REFERENCE, "Fecha"},
        {Hora30, TYPE_REFERENCE, "Hora"},
        {Texto, TYPE_REFERENCE, "Texto"},
        {Venta, TYPE_GROUP, "Venta"},
        {Codigo, TYPE_REFERENCE, "Codigo"},
        {ITBMS, TYPE_DECIMAL, "ITBMS"},
        {TipoITBMS, TYPE_REFERENCE, "TipoITBMS"},
        {Descripcion, TYPE_REFERENCE, "Descripcion"},
        {Cantidad, TYPE_DECIMAL, "Cantidad"},
        {Precio, TYPE_DECIMAL, "Precio"},
        {Monto, TYPE_DECIMAL, "Monto"},
        {Descuento, TYPE_GROUP, "Descuento"},
        {Descripcion41, TYPE_REFERENCE, "Descripcion"},
        {Monto42, TYPE_DECIMAL, "Monto"},
        {Discriminacion, TYPE_GROUP, "Discriminacion"},
        {ITBMS44, TYPE_GROUP, "ITBMS"},
        {Tasa, TYPE_DECIMAL, "Tasa"},
        {Base, TYPE_DECIMAL, "Base"},
        {Monto47, TYPE_DECIMAL, "Monto"},
        {Tipo48, TYPE_REFERENCE, "Tipo"},
        {Redondeo, TYPE_GROUP, "Redondeo"},
        {Descripcion50, TYPE_REFERENCE, "Descripcion"},
        {Monto51, TYPE_DECIMAL, "Monto"},
        {Total, TYPE_DECIMAL, "Total"},
        {Pago, TYPE_GROUP, "Pago"},
        {Tipo54, TYPE_REFERENCE, "Tipo"},
        {Descripcion55, TYPE_REFERENCE, "Descripcion"},
        {Monto56, TYPE_DECIMAL, "Monto"},
        {Cambio, TYPE_DECIMAL, "Cambio"},
        {Saldo, TYPE_DECIMAL, "Saldo"},
        {Pie, TYPE_REFERENCE, "Pie"},
        {Cancelacion, TYPE_REFERENCE, "Cancelacion"},
        {CierreZ, TYPE_GROUP, "CierreZ"},
        {FechaInicio, TYPE_REFERENCE, "FechaInicio"},
        {HoraInicio, TYPE_REFERENCE, "HoraInicio"},
        {FechaCierre, TYPE_REFERENCE, "FechaCierre"},
        {HoraCierre, TYPE_REFERENCE, "HoraCierre"},
        {UltimaFactura, TYPE_INTEGER, "UltimaFactura"},
        {CantidadFacturas, TYPE_INTEGER, "CantidadFacturas"},
        {MontoFacturas, TYPE_DECIMAL, "MontoFacturas"},
        {UltimaNotaDebito, TYPE_INTEGER, "UltimaNotaDebito"},
        {CantidadNotasDebito, TYPE_INTEGER, "CantidadNotasDebito"},
        {MontoNotasDebito, TYPE_DECIMAL, "MontoNotasDebito"},
        {UltimaNotaCredito, TYPE_INTEGER, "UltimaNotaCredito"},
        {CantidadNotasCredito, TYPE_INTEGER, "CantidadNotasCredito"},
        {MontoNotasCredito, TYPE_DECIMAL, "MontoNotasCredito"},
        {UltimoDNF, TYPE_INTEGER, "UltimoDNF"},
        {CantidadDNF, TYPE_INTEGER, "CantidadDNF"},
        {UltimaX, TYPE_INTEGER, "UltimaX"},
        {UltimaAuditoria, TYPE_INTEGER, "UltimaAuditoria"},
        {TotalVentasGravadas, TYPE_DECIMAL, "TotalVentasGravadas"},
        {TotalVentasNoGravadas, TYPE_DECIMAL, "TotalVentasNoGravadas"},
        {CantidadDevoluciones, TYPE_INTEGER, "CantidadDevoluciones"},
        {TotalDevoluciones, TYPE_DECIMAL, "TotalDevoluciones"},
        {CantidadDescuentos, TYPE_INTEGER, "CantidadDescuentos"},
        {TotalDescuentos, TYPE_DECIMAL, "TotalDescuentos"},
        {DiscriminacionITBMS, TYPE_GROUP, "DiscriminacionITBMS"},
        {Tasa86, TYPE_GROUP, "Tasa"},
        {Alicuota, TYPE_DECIMAL, "Alicuota"},
        {Tipo88, TYPE_REFERENCE, "Tipo"},
        {Impuestos, TYPE_DECIMAL, "Impuestos"},
        {Base90, TYPE_DECIMAL, "Base"},
        {DiscriminacionPagos, TYPE_GROUP, "DiscriminacionPagos"},
        {Pago92, TYPE_GROUP, "Pago"},
        {Descripcion93, TYPE_REFERENCE, "Descripcion"},
        {Cantidad94, TYPE_INTEGER, "Cantidad"},
        {Monto95, TYPE_DECIMAL, "Monto"},
        {DocNoFiscalInterno, TYPE_GROUP, "DocNoFiscalInterno"},
        {DocNoFiscalUsuario, TYPE_GROUP, "DocNoFiscalUsuario"},
        {DocNoFiscalCopia, TYPE_GROUP, "DocNoFiscalCopia"},
        {TextoNoFiscal, TYPE_REFERENCE, "TextoNoFiscal"},
        {NroTarjeta, TYPE_REFERENCE, "NroTarjeta"},
        {CierreDocFiscal, TYPE_GROUP, "CierreDocFiscal"},
        {Registro102, TYPE_REFERENCE, "Registro"},
        {Version, TYPE_REFERENCE, "Version"},
        {CierreX, TYPE_GROUP, "CierreX"},
        {CierreDocNoFiscal, TYPE_GROUP, "CierreDocNoFiscal"},
        {FechaAnterior, TYPE_REFERENCE, "FechaAnterior"},
        {HoraAnterior, TYPE_REFERENCE, "HoraAnterior"},
        {FechaNueva, TYPE_REFERENCE, "FechaNueva"},
        {HoraNueva, TYPE_REFERENCE, "HoraNueva"},
        {CategoriaAnterior, TYPE_REFERENCE, "CategoriaAnterior"},
        {CategoriaNueva, TYPE_REFERENCE, "CategoriaNueva"},
        {ItemTablaITBMS, TYPE_GROUP, "ItemTablaITBMS"},
        {Tipo113, TYPE_REFERENCE, "Tipo"},
        {Tasa114, TYPE_DECIMAL, "Tasa"},
        {PedidoDesde, TYPE_REFERENCE, "PedidoDesde"},
        {PedidoHasta, TYPE_REFERENCE, "PedidoHasta"},
        {ZDesde, TYPE_INTEGER, "ZDesde"},
        {ZHasta, TYPE_INTEGER, "ZHasta"},
        {FechaDesde, TYPE_REFERENCE, "FechaDesde"},
        {FechaHasta, TYPE_REFERENCE, "FechaHasta"},
        {Subtotal, TYPE_DECIMAL, "Subtotal"},
        {CantidadCancelados, TYPE_INTEGER, "CantidadCancelados"},
        {BloqueosJornada, TYPE_INTEGER, "BloqueosJornada"},
        {BloqueosTotal, TYPE_INTEGER, "BloqueosTotal"},
};

// One table for the whole process, shared by every CintaAuditoria. Go loads it, and each reset
// zeroes it.
unsigned char CintaAuditoria::StringTable[CintaAuditoria::STRING_TABLE_SIZE];

namespace {

// Layout of the header's fields.
constexpr uint32_t kSequenceAt = 4;
// The offsets work out as signature 8, index 8 + 257 = 265, current Z 265 + 8 * 1901 = 15473, and
// end magic 15477. That gives 15481 bytes in all.
constexpr uint32_t kSignatureAt = 8;
constexpr uint32_t kIndexAt = kSignatureAt + CintaAuditoria::SIGNATURE_SIZE;
constexpr uint32_t kCurrentZAt = kIndexAt + 8 * CintaAuditoria::MAX_Z;
constexpr uint32_t kEndMagicAt = kCurrentZAt + 4;
static_assert(kEndMagicAt + 4 == CintaAuditoria::HEADER_SIZE, "header layout");

// A file offset at or below this cannot be a Z's marker.
constexpr uint32_t kLastHeaderByte = CintaAuditoria::HEADER_SIZE - 1;

// Reads go through a window of this many bytes.
constexpr unsigned kWindowSize = 64 * 1024;

// Byte 3 is widened to uint32_t before the shift. Otherwise it would be promoted to int, and a
// byte of 0x80 or more shifted by 24 would land in the sign bit.
uint32_t GetLe32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Written out byte by byte so that the compiler makes it one store.
void PutLe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// The header's 32-bit form of an offset: an offset past it is no place a 32-bit reader can
// reach, so the entry reads as empty there.
uint32_t Offset32(uint64_t offset) {
  return offset > UINT32_MAX ? 0 : static_cast<uint32_t>(offset);
}

// Each entry takes 8 bytes: the 32-bit marker offset, then the date as stored.
void EncodeIndexEntry(const CintaAuditoria::ZetaIndex& entry, unsigned char* out) {
  PutLe32(out, Offset32(entry.offset));
  PutLe32(out + 4, entry.date);
}

// Mirrors DecodeHeader field for field. The 64-bit offsets in header_ are narrowed through
// Offset32.
void EncodeHeader(const CintaAuditoria::Header& h, unsigned char* out) {
  PutLe32(out, h.magic);
  PutLe32(out + kSequenceAt, h.sequence);
  std::memcpy(out + kSignatureAt, h.signature, CintaAuditoria::SIGNATURE_SIZE);
  for (unsigned i = 0; i < CintaAuditoria::MAX_Z; ++i) {
    EncodeIndexEntry(h.index[i], out + kIndexAt + 8 * i);
  }
  PutLe32(out + kCurrentZAt, Offset32(h.currentZ));
  PutLe32(out + kEndMagicAt, h.endMagic);
}

// The 32-bit offsets on disk are widened into header_'s 64-bit fields, so a decoded offset never
// passes UINT32_MAX.
void DecodeHeader(const unsigned char* in, CintaAuditoria::Header& h) {
  h.magic = GetLe32(in);
  h.sequence = GetLe32(in + kSequenceAt);
  std::memcpy(h.signature, in + kSignatureAt, CintaAuditoria::SIGNATURE_SIZE);
  for (unsigned i = 0; i < CintaAuditoria::MAX_Z; ++i) {
    h.index[i].offset = GetLe32(in + kIndexAt + 8 * i);
    h.index[i].date = GetLe32(in + kIndexAt + 8 * i + 4);
  }
  h.currentZ = GetLe32(in + kCurrentZAt);
  h.endMagic = GetLe32(in + kEndMagicAt);
}

// Every entry goes back to offset 0 and date 0, which reads as "not on the tape".
void ClearIndex(CintaAuditoria::Header& h) {
  for (CintaAuditoria::ZetaIndex& entry : h.index) entry = CintaAuditoria::ZetaIndex();
}

}  // namespace

// The 14 bytes are read as magic at 0, Z at 4 (16 bits), date at 6 and check at 10, all
// little-endian. No validity is judged here.
CintaAuditoria::ZetaMarker CintaAuditoria::ZetaMarker::Decode(
    const unsigned char bytes[MARKER_SIZE]) {
  ZetaMarker m;
  m.magic = GetLe32(bytes);
  m.z = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
  m.date = GetLe32(bytes + 6);
  m.check = GetLe32(bytes + 10);
  return m;
}

// Only a nonzero date is handed to DateTime, so an undated marker is accepted without a date
// check.
bool CintaAuditoria::ZetaMarker::HasAcceptedDate() const {
  return date == 0 || !DateTime::Date(date).IsInvalid();
}

// Without `create`, any failure of the plain read-write open falls through to the emptying open,
// not only a missing file. With `create`, only the emptying open is tried. The errno reported is
// that of the last open attempted.
CintaAuditoria::CintaAuditoria(const char* path, bool create)
    : path_(path != nullptr ? path : DEFAULT_FILENAME) {
  const char* name = path_.c_str();
  bool opened = !create && file_.open(name, cmyio::ReadWrite, false, false, cmyio::Links::NoFollow);
  if (!opened) {
    opened = file_.open(name, cmyio::ReadWriteEmptied, false, false, cmyio::Links::NoFollow);
  }
  if (!opened) Fail("Error abriendo", path_, errno);
}

// Each file is closed only if it is open, so an object whose strings file was never opened (Go not
// called) still closes cleanly.
CintaAuditoria::~CintaAuditoria() {
  if (strings_.is_open()) strings_.close();
  if (file_.is_open()) file_.close();
}

// The second flag is not used. The string file must be open before ReadHeader, because a reset or
// repair there calls ResetStringTable, which writes to it.
void CintaAuditoria::Go(bool mac, bool, bool erase) {
  Log::Write(
      "Se inicializa auditor\xA1"
      "a, %sn MAC - Erase %s",
      mac ? "co" : "si", erase ? "true" : "false");
  bool opened =
      strings_.open(STRINGS_FILENAME, cmyio::ReadWrite, false, false, cmyio::Links::NoFollow) ||
      strings_.open(STRINGS_FILENAME, cmyio::ReadWriteEmptied, false, false,
                    cmyio::Links::NoFollow);
  if (!opened) Fail("Error abriendo", STRINGS_FILENAME, errno);
  // ReadCheckpoint runs after the header repairs and sets checkpoint_ to FIRST_CHECKPOINT,
  // replacing whatever value the repairs left.
  ReadHeader();
  ReadCheckpoint();
  // Copied only after ReadHeader, so it reflects any repair.
  currentZ_ = header_.currentZ;
  // A short or failed read, as with a freshly created empty strings file, resets the table and
  // writes a zeroed one back.
  unsigned count = STRING_TABLE_SIZE;
  if (!strings_.lseek(0, cmyio::FromStart) || !strings_.read(StringTable, count) ||
      count != STRING_TABLE_SIZE) {
    Log::Write(
        "Puesta a cero de strings de auditor\xA1"
        "a");
    ResetStringTable();
  }
  open_ = true;
}

// --- Header -------------------------------------------------------------------------------

void CintaAuditoria::ReadHeader(bool) {
  // Static, so the 15481-byte image stays off the stack. It is overwritten on each call.
  static unsigned char image[HEADER_SIZE];
  Seek(0);
  if (ReadBytes(image, HEADER_SIZE) != HEADER_SIZE) {
    Log::Write(
        "Cinta virgen. Puesta a cero de encabezado de auditor\xA1"
        "a");
    // ResetHeader sets both magics, so a reset tape passes the magic check that follows.
    ResetHeader();
  } else {
    DecodeHeader(image, header_);
  }
  // A damaged magic at either end of the header discards the index and rebuilds it from the
  // markers in the data.
  if (header_.magic != MAGIC || header_.endMagic != MAGIC) {
    Log::Write("Audit: n\xA3mero m\xA0gico no coincide");
    RecreateHeader();
  }
  // An offset of 15480 or less, such as a 0 written for an offset that did not fit, cannot be a
  // marker. The current Z is then recomputed from the index.
  if (header_.currentZ <= kLastHeaderByte) SetCurZ();
}

void CintaAuditoria::WriteHeader() {
  static unsigned char image[HEADER_SIZE];
  EncodeHeader(header_, image);
  // The window may hold the old header bytes, so it is dropped before they change on disk.
  window_.clear();
  if (!file_.lseek(0, cmyio::FromStart)) std::fprintf(stderr, "Error lseek header\n");
  unsigned count = HEADER_SIZE;
  // A write the system refuses reports errno; a write that is cut short reports 0, which gives the
  // fixed "incomplete" text.
  if (!file_.write(image, count)) Fail("Error escribiendo", path_, errno);
  if (count != HEADER_SIZE) Fail("Error escribiendo", path_, 0);
}

void CintaAuditoria::WriteIndexEntry(unsigned z) {
  unsigned char entry[8];
  // Z z sits at entry z - 1; for example, Z 3 is written at 265 + 8 * 2 = 281. Only those 8 bytes
  // are rewritten, not the whole header.
  EncodeIndexEntry(header_.index[z - 1], entry);
  window_.clear();
  unsigned count = sizeof entry;
  if (!file_.write_at(kIndexAt + 8 * (z - 1), entry, count)) {
    Fail("Error escribiendo", path_, errno);
  }
  if (count != sizeof entry) Fail("Error escribiendo", path_, 0);
}

void CintaAuditoria::WriteSignature(const char* text) {
  // Exactly 257 bytes are copied, so `text` must have that many readable bytes, not just up to its
  // end zero. The whole header is then rewritten.
  std::memcpy(header_.signature, text, SIGNATURE_SIZE);
  WriteHeader();
}

// Keeps the header's copy and currentZ_ equal; callers never set either one alone.
void CintaAuditoria::SetCurrentZ(uint64_t offset) {
  header_.currentZ = offset;
  currentZ_ = offset;
}

void CintaAuditoria::ResetHeader() {
  header_.magic = header_.endMagic = MAGIC;
  header_.sequence = 0;
  std::memset(header_.signature, 0, SIGNATURE_SIZE);
  SetCurrentZ(HEADER_SIZE);
  ClearIndex(header_);
  // The file is emptied before the new header is written, so no old Z data survives behind it.
  Truncate(0);
  WriteHeader();
  // Writing starts 14 bytes past the header, which leaves the zero gap before the first Z.
  checkpoint_ = FIRST_CHECKPOINT;
  WriteCheckpoint();
  ResetStringTable();
  Log::Write(
      "Cinta de auditor\xA1"
      "a borrada");
}

void CintaAuditoria::RecreateHeader() {
  Log::Write(
      "A recrear cinta de auditor\xA1"
      "a");
  std::memset(header_.signature, 0, SIGNATURE_SIZE);
  ClearIndex(header_);
  SetCurrentZ(HEADER_SIZE);
  // Written with zero magics first: a rebuild that is interrupted is done again at the next
  // opening.
  header_.magic = header_.endMagic = header_.sequence = 0;
  WriteHeader();
  uint32_t lastZ = 0;
  // The scan starts after the header, so the zeroed header written just before is never mistaken
  // for data.
  ScanMarkers(lastZ);
  header_.magic = header_.endMagic = MAGIC;
  WriteHeader();
  // Only the last found marker is kept, and its records are cut. For example, a last marker at
  // 20000 truncates the file to 20014. With no marker found, currentZ_ is 15481 and the cut falls
  // at 15495, which is FIRST_CHECKPOINT.
  checkpoint_ = currentZ_ + MARKER_SIZE;
  Truncate(checkpoint_);
  Log::Write(
      "Cinta de auditor\xA1"
      "a recreada, \xA3ltima Z %u, offset %lu",
      lastZ, static_cast<unsigned long>(currentZ_));
  WriteCheckpoint();
  ResetStringTable();
}

// Every byte offset from the end of the header is tried as a marker start. Each 14-byte read
// usually lies inside the 64 KB window filled by an earlier one, so the scan rarely touches the
// file.
void CintaAuditoria::ScanMarkers(uint32_t& lastZ) {
  uint64_t length = FileLength();
  unsigned char bytes[MARKER_SIZE];
  for (uint64_t i = HEADER_SIZE; i < length; ++i) {
    // Fewer than 14 bytes left ends the scan, so a marker cut by the end of the file is not taken.
    if (!Seek(i) || ReadBytes(bytes, MARKER_SIZE) != MARKER_SIZE) break;
    ZetaMarker m = ZetaMarker::Decode(bytes);
    if (!m.IsValid()) continue;
    if (!m.HasAcceptedDate()) {
      Log::Write("Fecha inv\xA0lida en zeta encontrada; se ignora");
      continue;
    }
    if (!m.HasIndexEntry()) continue;
    Log::Write("Audit: zeta %u (fecha %x) recreada en offset %llu", unsigned{m.z}, m.date,
               static_cast<unsigned long long>(i));
    // A later marker for the same Z overwrites the earlier entry. currentZ_ and lastZ end at the
    // last taken marker by file position, which need not be the highest Z.
    header_.index[m.z - 1] = ZetaIndex{i, m.date};
    SetCurrentZ(i);
    lastZ = m.z;
  }
}

// The highest Z with a nonzero offset wins. For example, if Z 5 is the highest and sits at 40000,
// the current Z becomes 40000 and the file is cut to 40014.
void CintaAuditoria::SetCurZ() {
  unsigned z = MAX_Z;
  while (z > 0 && header_.index[z - 1].offset == 0) --z;
  uint64_t candidate = z > 0 ? header_.index[z - 1].offset : 0;
  // An offset of 15480 or less, including "none found", falls back to the first possible marker
  // position, HEADER_SIZE.
  if (candidate > kLastHeaderByte) {
    Log::Write(
        "Checkpoint auditor\xA1"
        "a reconstituido a \xA3ltima zeta %u: %llu",
        z, static_cast<unsigned long long>(candidate));
  } else {
    candidate = HEADER_SIZE;
    Log::Write(
        "Auditor\xA1"
        "a vac\xA1"
        "a, checkpoint puesto a cero (%u)",
        HEADER_SIZE);
  }
  SetCurrentZ(candidate);
  checkpoint_ = candidate + MARKER_SIZE;
  // Records written after the current Z's marker are discarded along with anything beyond them.
  Truncate(checkpoint_);
  ResetStringTable();
}

// The checkpoint is always set to FIRST_CHECKPOINT; nothing is read from the file.
void CintaAuditoria::ReadCheckpoint() { checkpoint_ = FIRST_CHECKPOINT; }

// --- Writing ------------------------------------------------------------------------------

uint64_t CintaAuditoria::WriteAt(uint64_t offset, const void* data, unsigned length) {
  // Cached bytes at the written offset would otherwise go stale.
  window_.clear();
  unsigned count = length;
  if (!file_.write_at(offset, data, count)) Fail("Error escribiendo", path_, errno);
  if (count != length) Fail("Error escribiendo", path_, 0);
  // On success count equals length, so this returns offset + length.
  return offset + count;
}

uint64_t CintaAuditoria::WriteAtCheckpoint(const void* data, unsigned length) {
  // Appends and advances. For example, 10 bytes at checkpoint 15495 leave checkpoint_ at 15505.
  checkpoint_ = WriteAt(checkpoint_, data, length);
  return checkpoint_;
}

void CintaAuditoria::Truncate(uint64_t length) {
  // The window may hold bytes past the new length.
  window_.clear();
  file_.truncate64(length);
}

void CintaAuditoria::SaveStringTable() {
  // The flag is cleared before writing. If the save throws, the flag stays false and the next
  // reset writes the table again.
  stringsCleared_ = false;
  if (!strings_.lseek(0, cmyio::FromStart)) Fail("Error escribiendo", STRINGS_FILENAME, errno);
  unsigned count = STRING_TABLE_SIZE;
  if (!strings_.write(StringTable, count)) Fail("Error escribiendo", STRINGS_FILENAME, errno);
  if (count != STRING_TABLE_SIZE) Fail("Error escribiendo", STRINGS_FILENAME, 0);
}

void CintaAuditoria::ResetStringTable() {
  Log::Write("ResetStringTable");
  // The in-memory table is zeroed on every call, even when the file write is skipped.
  std::memset(StringTable, 0, STRING_TABLE_SIZE);
  // Only this object writes the side file: once it holds a cleared table, the resets after
  // (one for each Z opened) find it so.
  if (stringsCleared_) return;
  SaveStringTable();
  stringsCleared_ = true;
}

// --- Reading ------------------------------------------------------------------------------

bool CintaAuditoria::Seek(uint64_t offset) {
  // Only moves the position and never touches the file. A position past the end simply makes later
  // reads return 0 bytes.
  readPos_ = offset;
  return true;
}

uint64_t CintaAuditoria::FileLength() {
  uint64_t length = 0;
  // A failed size query gives 0, the same as an empty file.
  return file_.size(length) ? length : 0;
}

// A failure clears the window, so the next read refills it rather than using half-read bytes.
bool CintaAuditoria::FillWindow(uint64_t from, uint64_t count) {
  windowStart_ = from;
  windowToEnd_ = false;
  window_.resize(count);
  uint64_t got = 0;
  // In pieces that a count of the file object holds; a piece that comes back short is the end
  // of the file.
  while (got < count) {
    // Pieces are capped at 2^30 bytes because read_at takes an unsigned count. read_at replaces
    // `piece` with the bytes it actually read.
    unsigned piece = static_cast<unsigned>(std::min<uint64_t>(count - got, 1u << 30));
    unsigned asked = piece;
    if (!file_.read_at(from + got, &window_[got], piece)) {
      window_.clear();
      return false;
    }
    got += piece;
    // For example, asking 65536 bytes from 15481 in a 20000-byte file reads 4519 bytes. That sets
    // windowToEnd_ and leaves a 4519-byte window.
    if (piece < asked) {
      windowToEnd_ = true;
      break;
    }
  }
  window_.resize(got);
  return true;
}

bool CintaAuditoria::HoldRange(uint64_t from, uint64_t to) {
  uint64_t length = FileLength();
  // For example, from 40000 with `to` 0 in a 50000-byte file holds 10000 bytes. A range with from
  // at or past to holds an empty window.
  if (to == 0 || to > length) to = length;
  return FillWindow(from, to > from ? to - from : 0);
}

unsigned CintaAuditoria::ReadBytes(void* out, unsigned count) {
  // With a limit of 100, a read of 10 bytes at position 95 is clamped to 5, and at position 100 or
  // later it returns 0.
  if (readLimit_ != 0) {
    if (readPos_ >= readLimit_) return 0;
    if (count > readLimit_ - readPos_) count = static_cast<unsigned>(readLimit_ - readPos_);
  }
  uint64_t windowEnd = windowStart_ + window_.size();
  // Inside the window, or running past a window that ends where the file or the reads end.
  bool covered = !window_.empty() && readPos_ >= windowStart_ &&
                 (readPos_ + count <= windowEnd ||
                  ((windowToEnd_ || windowEnd == readLimit_) && readPos_ <= windowEnd));
  // A refill starts at the read position and takes at least 64 KB, so the reads that follow
  // usually hit the window.
  if (!covered && !FillWindow(readPos_, std::max<uint64_t>(count, kWindowSize))) return 0;
  uint64_t from = readPos_ - windowStart_;
  // Can be 0 when the position lies at or past the window's end, which also yields 0 bytes read.
  unsigned available = from < window_.size() ? static_cast<unsigned>(std::min<uint64_t>(
                                                   window_.size() - from, count))
                                             : 0;
  std::memcpy(out, window_.data() + from, available);
  readPos_ += available;
  return available;
}

bool CintaAuditoria::ReadIntegerAcross(long& value) {
  // Zeroed, so bytes missing at the end of the file read as 0 while the code's length is worked
  // out.
  Number::integer code = {0, 0, 0, 0};
  uint64_t p = readPos_;
  unsigned got = ReadBytes(code, sizeof code);
  unsigned k = Number::IntegerToLong(code, value, false);
  if (got < k) {
    value = 0;
    return false;
  }
  // ReadBytes advanced by all the bytes it got, which can be more than the code's own length k.
  // The position is set back to just past the code.
  return Seek(p + k);
}

bool CintaAuditoria::ReadDecimal(real_number<double>& number) {
  double value = 0;
  unsigned decimals = 0;
  bool got = false;
  bool ok = ReadDecimal(value, decimals, &got);
  // Nothing to read is a failed read, which gives the number 0; a code cut short leaves it.
  if (!got) number = real_number<double>(0.0, false, real_number<double>::UNLIMITED);
  if (!ok) return false;
  number = real_number<double>(value, false, real_number<double>::UNLIMITED);
  // For example, a code of 12.50 with 2 decimals yields a number of precision 2.
  number.precision(decimals);
  return true;
}

bool CintaAuditoria::ReadDecimal(double& value, unsigned& decimals, bool* gotAny) {
  Number::DecimalParts parts;
  bool ok = ReadDecimal(parts, gotAny);
  // The value and decimals are set even when the read failed, taken from whatever parts were
  // decoded.
  value = Number::PartsToDouble(parts);
  decimals = parts.decimals;
  return ok;
}

bool CintaAuditoria::ReadDecimal(Number::DecimalParts& parts, bool* gotAny) {
  // The fast path needs the full size of the decimal code inside the window and the limit. A
  // shorter code near either edge takes the slower path below.
  if (const unsigned char* bytes = InWindow(sizeof(Number::decimal)); bytes != nullptr) {
    if (gotAny != nullptr) *gotAny = true;
    readPos_ += Number::DecimalToParts(bytes, parts);
    return true;
  }
  Number::decimal code = {};
  uint64_t p = readPos_;
  unsigned got = ReadBytes(code, sizeof code);
  if (gotAny != nullptr) *gotAny = got != 0;
  unsigned length = Number::DecimalToParts(code, parts);
  // Fails when the code claims more bytes than were there. The read position is then left wherever
  // ReadBytes stopped.
  if (got < length) return false;
  return Seek(p + length);
}

const char* CintaAuditoria::ReadString() {
  // Reused on each call. A text of 92 bytes plus its end zero fills it.
  static char Buffer[MAX_PACKED + 1];
  long length = 0;
  // A negative length or one over 92 fails before any text byte is read.
  if (!ReadInteger(length) || length < 0 || length > static_cast<long>(MAX_PACKED)) return nullptr;
  unsigned n = static_cast<unsigned>(length);
  if (ReadBytes(Buffer, n) != n) return nullptr;
  Buffer[n] = '\0';
  // Set only on success, so after a failure the previous length remains.
  packedLength_ = n;
  return Buffer;
}

const char* CintaAuditoria::UnpackString(const char* packed, unsigned length, bool* damaged) {
  // A packed text of MAX_PACKED bytes unpacks to at most MAX_UNPACKED characters.
  static char String[MAX_UNPACKED + 1];
  unsigned out = 0;
  bool cut = false;
  for (unsigned i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(packed[i]);
    // For example, F3 41 42 unpacks to "AAAB". An F0 byte, whose count is 0, copies its next byte
    // once.
    unsigned times = c >= 0xF0 ? c & 0x0F : 1;
    if (c >= 0xF0) {
      if (i + 1 >= length) {
        cut = true;
        break;
      }
      c = static_cast<unsigned char>(packed[++i]);
      if (times == 0) times = 1;
    }
    // The run that would pass 690 characters is not written at all, and the walk stops there. 46
    // pairs of FF x fill exactly 690 characters.
    if (out + times > MAX_UNPACKED) {
      cut = true;
      break;
    }
    std::memset(String + out, c, times);
    out += times;
  }
  String[out] = '\0';
  if (damaged != nullptr) *damaged = cut;
  return String;
}

const char* CintaAuditoria::UnpackString(const char* packed) {
  size_t length = std::strlen(packed);
  // Stops at the first zero byte and at most at 92 bytes; damage is not reported to the caller.
  return UnpackString(packed, length > MAX_PACKED ? MAX_PACKED : static_cast<unsigned>(length));
}

const char* CintaAuditoria::PackString(const char* text) {
  // Twice the longest text a tape holds, and the end zero.
  static char String[2 * MAX_UNPACKED + 1];
  unsigned out = 0;
  size_t length = std::strlen(text);
  // Text past 690 characters is dropped before packing.
  if (length > MAX_UNPACKED) length = MAX_UNPACKED;
  for (size_t i = 0; i < length;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t run = 1;
    while (c < 0x80 && run < 15 && i + run < length && text[i + run] == text[i]) ++run;
    // A byte of F0 or above is always escaped with F0 and never grouped, so each one costs two
    // bytes. The output can exceed MAX_PACKED, the most ReadString accepts.
    if (c >= 0xF0) {
      String[out++] = static_cast<char>(0xF0);
    } else if (run > 1) {
      String[out++] = static_cast<char>(0xF0 + run);
    }
    String[out++] = static_cast<char>(c);
    i += run;
  }
  String[out] = '\0';
  return String;
}
