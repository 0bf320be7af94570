/*
 * Turns each of the five record types into its fixed byte image and back, using the little-endian
 * helpers of records/byte_image.h. Encode fills the SIZE bytes at `image`, and Decode reads the
 * same offsets back into the fields.
 */
#include "records/record_types.h"

#include <cstring>

#include "records/byte_image.h"

using records::GetDouble;
using records::GetText;
using records::GetU16;
using records::GetU32;
using records::PutDouble;
using records::PutText;
using records::PutU16;
using records::PutU32;

// Offsets within each image follow the field tables of the record file format.

void IVA::Encode(unsigned char* image) const {
  image[0] = Codigo;
  // Valor takes bytes 1..8, which makes SIZE 9.
  PutDouble(image + 1, Valor);
}

void IVA::Decode(const unsigned char* image) {
  // Any byte is accepted as the code.
  Codigo = Tipo{image[0]};
  Valor = GetDouble(image + 1);
}

void KeyPrg::Encode(unsigned char* image) const {
  image[0] = Physical;
  image[1] = Restricted ? 1 : 0;
  // The signed 16-bit fields pass through the unsigned helpers by cast: -1 is stored as 0xFFFF and
  // read back as -1.
  PutU16(image + 2, static_cast<std::uint16_t>(Token));
  PutU16(image + 4, static_cast<std::uint16_t>(SubToken));
  PutU16(image + 6, static_cast<std::uint16_t>(PrgToken));
  // The text takes bytes 8..12, ending the 13-byte image.
  PutText(image + 8, Alphanumeric, ALPHANUMERIC_SIZE);
}

void KeyPrg::Decode(const unsigned char* image) {
  Physical = image[0];
  Restricted = image[1] != 0;
  Token = static_cast<std::int16_t>(GetU16(image + 2));
  SubToken = static_cast<std::int16_t>(GetU16(image + 4));
  PrgToken = static_cast<std::int16_t>(GetU16(image + 6));
  GetText(image + 8, Alphanumeric, ALPHANUMERIC_SIZE);
}

void UserLine::Encode(unsigned char* image) const {
  image[0] = static_cast<unsigned char>(Tipo);
  image[1] = static_cast<unsigned char>(Linea);
  // Texto takes bytes 2..48, and the two flags follow at 49 and 50.
  PutText(image + 2, Texto, TEXT_SIZE);
  image[49] = Doble ? 1 : 0;
  image[50] = Centrado ? 1 : 0;
}

void UserLine::Decode(const unsigned char* image) {
  // The signed bytes are cast back, so a stored 255 reads as -1.
  Tipo = static_cast<std::int8_t>(image[0]);
  Linea = static_cast<std::int8_t>(image[1]);
  GetText(image + 2, Texto, TEXT_SIZE);
  Doble = image[49] != 0;
  Centrado = image[50] != 0;
}

void Preference::Encode(unsigned char* image) const {
  image[0] = Seccion;
  image[1] = Variable;
  // Valor takes bytes 2..82 of the 83-byte image.
  PutText(image + 2, Valor, VALUE_SIZE);
}

void Preference::Decode(const unsigned char* image) {
  Seccion = Sections{image[0]};
  Variable = image[1];
  GetText(image + 2, Valor, VALUE_SIZE);
}

namespace TicketTemporario {

void Item::Encode(unsigned char* image) const {
  std::memset(image, 0, SIZE);  // the two reserved stretches, 5..7 and 105..111
  PutU32(image, Numero);
  image[4] = static_cast<unsigned char>(Tipo);
  // Monto starts at byte 8, after the reserved bytes 5..7.
  PutDouble(image + 8, Monto);
  image[16] = Anulado ? 1 : 0;
  // Blob is copied as raw bytes into 17..104, with no NUL rule applied.
  std::memcpy(image + 17, Blob, BLOB_SIZE);
}

void Item::Decode(const unsigned char* image) {
  Numero = GetU32(image);
  Tipo = static_cast<std::int8_t>(image[4]);
  Monto = GetDouble(image + 8);
  Anulado = image[16] != 0;
  // Blob comes back as is, and the reserved bytes are not read.
  std::memcpy(Blob, image + 17, BLOB_SIZE);
}

}  // namespace TicketTemporario
