// The audit tape file: the printer's electronic journal, grouped by Z (fiscal day).
//
// Layout (all binary integers little-endian; the numbers inside records use
// host/tape/audit_coding.h):
//
//   0      header, HEADER_SIZE bytes: magic "AUDT", sequence number, 257-byte signature text,
//          Z index of MAX_Z entries {marker offset, BCD date DDMMYYYY} (entry of Z z at
//          265 + 8 (z - 1)), offset of the current Z's marker, magic "AUDT" again
//   15481  data: each Z is a 14-byte ZETA marker {"ZETA", u16 Z, u32 BCD date, u32 "ZETA" + Z}
//          followed by its records. A tape opened here writes from FIRST_CHECKPOINT on, so a
//          tape built from empty has a 14-byte gap of zeros before its first Z.
//
// A record is a coded unsigned tag, then data by the tag's type (TagDescriptions): nothing for a
// group (its records follow until tag 0 "Close"), a coded offset from the Z's marker of a
// "String" group for a reference, a coded integer, a coded decimal, or a coded length 0..92 and
// that many bytes of packed text. Packed text: 0xF0 takes the next byte literally, 0xF1..0xFF
// repeat the next byte (low nibble) times, any other byte stands for itself.
//
// Opening repairs the header and writes a line to the operation log for each step: a missing or
// short header resets the tape, a wrong magic rebuilds the index from the ZETA markers found in
// the data, an impossible current Z offset is recomputed from the index. Failures that leave no
// usable tape (the files cannot be opened, the header, the string table or data cannot be
// written) throw CintaAuditoria::FileError, which names what failed, the file and the system's
// reason; the files stay as they are. Reading functions return false or null and print nothing;
// the reader (host/tape/host_audit.h) reports.
//
// Reads go through a window of the file held in memory, not a system call per coded number; a
// reader can hold a whole range (a Z) in it, so that references back into the range read no
// file again. Offsets are 64-bit, so a working copy may pass 4 GB; the header's 32-bit fields
// hold the offsets that fit (an index entry past them is written as 0, "not on the tape").
// Single-threaded: the string table and the returned texts are process-wide; copy a returned
// text before the next call.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/myio.h"
#include "base/real_number.h"
#include "host/tape/audit_coding.h"

class CintaAuditoria {
 public:
  // Tag values are fixed by the tape. Names repeat on the tape (the "RUC" of the issuer is 10,
  // that of the customer 23); a repeated name carries its tag value in its identifier here.
  // clang-format off
  enum Tags : uint32_t {
    Close, String, StringText, StringPrev, DocFiscal, Emisor, NombreDistribuidor,
    RUCDistribuidor, DVDistribuidor, Registro, RUC, DV, Nombre, NombreComercial, Domicilio,
    Encabezado, Apertura, Tipo, SubTipo, Numero, Fecha, Hora, Cliente, RUC23, RazonSocial,
    Adicional, DocOriginal, Registro27, Numero28, Fecha29, Hora30, Texto, Venta, Codigo, ITBMS,
    TipoITBMS, Descripcion, Cantidad, Precio, Monto, Descuento, Descripcion41, Monto42,
    Discriminacion, ITBMS44, Tasa, Base, Monto47, Tipo48, Redondeo, Descripcion50, Monto51,
    Total, Pago, Tipo54, Descripcion55, Monto56, Cambio, Saldo, Pie, Cancelacion, CierreZ,
    FechaInicio, HoraInicio, FechaCierre, HoraCierre, UltimaFactura, CantidadFacturas,
    MontoFacturas, UltimaNotaDebito, CantidadNotasDebito, MontoNotasDebito, UltimaNotaCredito,
    CantidadNotasCredito, MontoNotasCredito, UltimoDNF, CantidadDNF, UltimaX, UltimaAuditoria,
    TotalVentasGravadas, TotalVentasNoGravadas, CantidadDevoluciones, TotalDevoluciones,
    CantidadDescuentos, TotalDescuentos, DiscriminacionITBMS, Tasa86, Alicuota, Tipo88,
    Impuestos, Base90, DiscriminacionPagos, Pago92, Descripcion93, Cantidad94, Monto95,
    DocNoFiscalInterno, DocNoFiscalUsuario, DocNoFiscalCopia, TextoNoFiscal, NroTarjeta,
    CierreDocFiscal, Registro102, Version, CierreX, CierreDocNoFiscal, FechaAnterior,
    HoraAnterior, FechaNueva, HoraNueva, CategoriaAnterior, CategoriaNueva, ItemTablaITBMS,
    Tipo113, Tasa114, PedidoDesde, PedidoHasta, ZDesde, ZHasta, FechaDesde, FechaHasta,
    Subtotal, CantidadCancelados, BloqueosJornada, BloqueosTotal
  };
  // clang-format on

  // The type codes of TagDescription::type.
  enum TagType : uint32_t { TYPE_GROUP, TYPE_REFERENCE, TYPE_INTEGER, TYPE_DECIMAL, TYPE_TEXT };

  struct TagDescription {
    Tags tag;
    uint32_t type;
    const char* name;
  };
  static constexpr unsigned SizeTagDescriptions = 125;
  // In tag order, except rows 6 to 14, which hold tags 9, 10, 11, 12, 14, 13, 7, 8, 6.
  static const TagDescription TagDescriptions[SizeTagDescriptions];

  static constexpr uint32_t MAGIC = 0x54445541;       // "AUDT"
  static constexpr uint32_t ZETA_MAGIC = 0x4154455A;  // "ZETA"
  static constexpr unsigned MAX_Z = 1901;             // index entries, Zs 1..1901
  static constexpr unsigned SIGNATURE_SIZE = 257;
  static constexpr uint32_t HEADER_SIZE = 15481;
  static constexpr uint32_t MARKER_SIZE = 14;
  static constexpr uint32_t FIRST_CHECKPOINT = HEADER_SIZE + MARKER_SIZE;
  static constexpr unsigned STRING_TABLE_SIZE = 16384;
  static constexpr unsigned MAX_PACKED = 92;     // bytes of a packed text
  static constexpr unsigned MAX_UNPACKED = 690;  // characters it unpacks to
  static constexpr const char* STRINGS_FILENAME = "strings.aud";
  static constexpr const char* DEFAULT_FILENAME = "audit.aud";

  struct ZetaIndex {
    uint64_t offset = 0;  // of the Z's marker; 0: the Z is not on the tape
    uint32_t date = 0;    // BCD DDMMYYYY; 0: none recorded
  };

  struct Header {
    uint32_t magic = 0;
    uint32_t sequence = 0;
    char signature[SIGNATURE_SIZE] = {};
    ZetaIndex index[MAX_Z];  // entry z - 1 for Z z
    uint64_t currentZ = 0;
    uint32_t endMagic = 0;
  };

  struct ZetaMarker {
    uint32_t magic = 0;
    uint16_t z = 0;
    uint32_t date = 0;
    uint32_t check = 0;
    // Magic and check value agree.
    bool IsValid() const { return magic == ZETA_MAGIC && check == ZETA_MAGIC + z; }
    // Dated 0 (no date recorded) or with a valid date.
    bool HasAcceptedDate() const;
    // Of a Z that the index holds (1 to MAX_Z).
    bool HasIndexEntry() const { return z >= 1 && z <= MAX_Z; }
    // A marker as the rebuild scan takes it: valid, with an accepted date and an index entry.
    // The audit file's check of its index (host/download/audit_download.h) counts markers by this
    // rule.
    bool IsTaken() const { return IsValid() && HasAcceptedDate() && HasIndexEntry(); }
    static ZetaMarker Decode(const unsigned char bytes[MARKER_SIZE]);
  };

  // What a tape file that cannot be opened or written throws: "Error abriendo <file>: <reason>"
  // or "Error escribiendo <file>: <reason>".
  class FileError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Opens the tape file (null: "audit.aud"), never through a symbolic link. Without `create`
  // the file is opened, or created when missing; with `create`, created or emptied. A failure
  // throws FileError.
  CintaAuditoria(const char* path, bool create);
  // Closes both files; they stay on disk.
  virtual ~CintaAuditoria();
  CintaAuditoria(const CintaAuditoria&) = delete;
  CintaAuditoria& operator=(const CintaAuditoria&) = delete;

  // Makes the tape usable: logs the opening, opens "strings.aud", reads and repairs the header,
  // sets the checkpoint and loads the string table. `mac` and `erase` only change the log line.
  virtual void Go(bool mac, bool, bool erase);

  void ReadHeader(bool = false);
  void WriteHeader();
  void WriteSignature(const char* text);  // a 257-byte text
  void ResetHeader();
  void RecreateHeader();
  void SetCurZ();
  void ReadCheckpoint();
  void WriteCheckpoint() {}

  // Writes at `offset` and returns offset + bytes written; a failed or short write throws
  // FileError.
  uint64_t WriteAt(uint64_t offset, const void* data, unsigned length);
  uint64_t WriteAtCheckpoint(const void* data, unsigned length);

  void SaveStringTable();
  // Logs "ResetStringTable", clears the table and saves it, unless the side file already
  // holds the cleared table that this object saved last.
  void ResetStringTable();

  // Record readers, from the current read position; true on success.
  bool ReadInteger(long& value) {
    // Most codes are decoded where they lie.
    if (const unsigned char* bytes = InWindow(sizeof(Number::integer)); bytes != nullptr) {
      readPos_ += Number::UnsignedToLong(bytes, value);
      return true;
    }
    return ReadIntegerAcross(value);
  }
  bool ReadDecimal(real_number<double>& number);
  bool ReadTag(Tags& tag) {
    long value = 0;
    if (!ReadInteger(value)) return false;
    tag = static_cast<Tags>(value);
    return true;
  }
  // The packed text of a text record (length, then bytes) with its end zero, or null. Its
  // length is ReadStringLength() until the next call.
  const char* ReadString();
  unsigned ReadStringLength() const { return packedLength_; }

  // Unpacks `length` bytes of packed text. A run or escape byte with nothing after it ends the
  // walk; `damaged`, when given, then tells so.
  static const char* UnpackString(const char* packed, unsigned length, bool* damaged = nullptr);
  // The same up to the text's end zero.
  static const char* UnpackString(const char* packed);
  // The packed form of a text (at most twice its length) with its end zero.
  static const char* PackString(const char* text);

  // The read position and the file's length.
  bool Seek(uint64_t offset);
  uint64_t Tell() const { return readPos_; }
  uint64_t FileLength();

  static unsigned char StringTable[STRING_TABLE_SIZE];

  const Header& header() const { return header_; }
  uint64_t checkpoint() const { return checkpoint_; }
  uint64_t currentZOffset() const { return currentZ_; }
  bool isOpen() const { return open_; }

 protected:
  // A coded decimal's value and number of decimals; `gotAny`, when given, tells whether any
  // byte was there to read.
  bool ReadDecimal(double& value, unsigned& decimals, bool* gotAny = nullptr);
  // The same as the code's parts.
  bool ReadDecimal(Number::DecimalParts& parts, bool* gotAny = nullptr);
  // Reads up to `count` bytes at the read position and advances it; returns the bytes read.
  unsigned ReadBytes(void* out, unsigned count);
  void Truncate(uint64_t length);
  void SetCurrentZ(uint64_t offset);
  // Writes the index entry of Z z (1 to MAX_Z) alone, where the header holds it; fails as
  // WriteHeader does.
  void WriteIndexEntry(unsigned z);
  // Reads stop at this offset (0: at the end of the file), so that a damaged record cannot run
  // into the next Z.
  void SetReadLimit(uint64_t limit) { readLimit_ = limit; }
  // Reads the bytes from `from` up to `to` (or the end of the file) into the window in one go,
  // so that reads inside that range touch the file no more. False when the read fails.
  bool HoldRange(uint64_t from, uint64_t to);

  cmyio file_;
  std::string path_;
  cmyio strings_;
  bool open_ = false;
  Header header_;
  uint64_t checkpoint_ = 0;
  uint64_t currentZ_ = 0;

 private:
  bool FillWindow(uint64_t from, uint64_t count);
  // The bytes from the read position on when the window holds `count` of them inside the read
  // limit; null otherwise.
  const unsigned char* InWindow(unsigned count) const {
    uint64_t end = readPos_ + count;
    if (readPos_ < windowStart_ || end > windowStart_ + window_.size()) return nullptr;
    if (readLimit_ != 0 && end > readLimit_) return nullptr;
    return reinterpret_cast<const unsigned char*>(window_.data()) + (readPos_ - windowStart_);
  }
  // ReadInteger of a code that the window does not hold whole.
  bool ReadIntegerAcross(long& value);
  void ScanMarkers(uint32_t& lastZ);

  // Bytes of the file from windowStart_ on; its room is kept for the next range.
  std::string window_;
  uint64_t windowStart_ = 0;
  // The file ends inside the window: a read running past the window's end needs no other.
  bool windowToEnd_ = false;
  uint64_t readPos_ = 0;
  uint64_t readLimit_ = 0;
  unsigned packedLength_ = 0;
  // The side file holds a cleared table, saved by the last reset.
  bool stringsCleared_ = false;
};
