// The five record types kept in record files (records/datafile.h), each with its byte image.
//
// A record lives on disk as an image of SIZE bytes, written and read field by field in
// little-endian order; the in-memory layout of the structures plays no part. Reserved bytes are
// written as zero and ignored when read. A text field of N bytes is written with at most N - 1
// characters and a NUL after them (a longer text is cut), so that every reader finds its end
// within the field. Read, a field ends at its first NUL or at its end (another writer may have
// filled it); in memory a text always carries a NUL of its own (the arrays have room for N + 1). Booleans are one byte, 0 false,
// anything else true (written as 1).
//
// The key of each type is its first KEY_SIZE bytes; operator< compares the decoded key fields only,
// field by field, the first difference deciding.
#pragma once

#include <cstdint>

struct IVA {
  // The tax code; no value has a name of its own.
  enum Tipo : std::uint8_t {};

  static constexpr unsigned SIZE = 9;
  static constexpr unsigned KEY_SIZE = 1;

  IVA() = default;
  IVA(Tipo codigo, double valor) : Codigo(codigo), Valor(valor) {}

  void Encode(unsigned char* image) const;
  void Decode(const unsigned char* image);
  bool operator<(const IVA& other) const { return Codigo < other.Codigo; }

  Tipo Codigo = Tipo{0};  // the key
  double Valor = 0.0;     // the rate
};

struct KeyPrg {
  static constexpr unsigned SIZE = 13;
  static constexpr unsigned KEY_SIZE = 1;
  static constexpr unsigned ALPHANUMERIC_SIZE = 5;

  void Encode(unsigned char* image) const;
  void Decode(const unsigned char* image);
  bool operator<(const KeyPrg& other) const { return Physical < other.Physical; }

  std::uint8_t Physical = 0;  // the key: the physical key number
  bool Restricted = false;
  std::int16_t Token = 0;
  std::int16_t SubToken = 0;
  std::int16_t PrgToken = 0;
  char Alphanumeric[ALPHANUMERIC_SIZE + 1] = {};
};

struct UserLine {
  static constexpr unsigned SIZE = 51;
  static constexpr unsigned KEY_SIZE = 2;
  static constexpr unsigned TEXT_SIZE = 47;

  void Encode(unsigned char* image) const;
  void Decode(const unsigned char* image);
  bool operator<(const UserLine& other) const {
    return Tipo != other.Tipo ? Tipo < other.Tipo : Linea < other.Linea;
  }

  std::int8_t Tipo = 0;   // first part of the key (signed)
  std::int8_t Linea = 0;  // second part of the key (signed)
  char Texto[TEXT_SIZE + 1] = {};
  bool Doble = false;
  bool Centrado = false;
};

struct Preference {
  // The section of a setting; no value has a name of its own.
  enum Sections : std::uint8_t {};

  static constexpr unsigned SIZE = 83;
  static constexpr unsigned KEY_SIZE = 2;
  static constexpr unsigned VALUE_SIZE = 81;

  void Encode(unsigned char* image) const;
  void Decode(const unsigned char* image);
  bool operator<(const Preference& other) const {
    return Seccion != other.Seccion ? Seccion < other.Seccion : Variable < other.Variable;
  }

  Sections Seccion = Sections{0};  // first part of the key
  std::uint8_t Variable = 0;       // second part of the key: the setting's number
  char Valor[VALUE_SIZE + 1] = {};  // the value as text
};

namespace TicketTemporario {

struct Item {
  static constexpr unsigned SIZE = 112;
  static constexpr unsigned KEY_SIZE = 4;
  static constexpr unsigned BLOB_SIZE = 88;

  void Encode(unsigned char* image) const;
  void Decode(const unsigned char* image);
  bool operator<(const Item& other) const { return Numero < other.Numero; }

  std::uint32_t Numero = 0;  // the key: the item number
  std::int8_t Tipo = 0;
  double Monto = 0.0;
  bool Anulado = false;
  unsigned char Blob[BLOB_SIZE] = {};
};

}  // namespace TicketTemporario
