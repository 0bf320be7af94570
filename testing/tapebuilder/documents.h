// Test fixture: the documents of the audit tape as editable record trees, and composers that
// lay out each kind of document the printer records.
//
// A document is a Record: a top-level group (DocFiscal, CierreZ, ...) whose children are the
// document's records in tape order. The composers give a complete document; a test then leaves
// records out, moves them or adds its own before writing it into a Z:
//
//   tapebuilder::Invoice inv;                       // the sample invoice, every record present
//   inv.items = {{.descripcion = "Pan", .monto = "1.25", .itbms = "7.00"}};
//   tapebuilder::Record doc = tapebuilder::Compose(inv);
//   doc.Remove(tapebuilder::kCliente);              // an invoice without a customer
//   doc.MoveBefore(tapebuilder::kCliente, tapebuilder::kApertura);
//   tapebuilder::Z z(5, 0x05012008);
//   z.Put(doc);                                     // String groups first, then the document
//
// Texts are bytes as the printer stores them (code page 850): "\xA5" is N with tilde. Amounts,
// quantities and rates are decimal texts ("12.50", "-3", "1.000"); the tape keeps as many
// decimals as the text has. A Record of a text the tape cannot hold (a packed text over 92
// bytes) is refused by Z::Put with std::invalid_argument.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "testing/tapebuilder/tags.h"

namespace tapebuilder {

struct Record {
  TagType type = TagType::kGroup;
  unsigned tag = 0;
  std::string text;  // reference: the text; text record: the unpacked bytes
  uint32_t integer = 0;
  uint64_t magnitude = 0;  // decimal
  unsigned decimals = 0;
  bool negative = false;
  std::vector<Record> children;

  // First direct child with the tag, or nullptr.
  Record* Find(unsigned child_tag);
  const Record* Find(unsigned child_tag) const;
  // Removes every direct child with one of the tags; returns *this.
  Record& Remove(std::initializer_list<unsigned> child_tags);
  Record& Remove(unsigned child_tag) { return Remove({child_tag}); }
  // Moves the first child with `child_tag` in front of the first child with `before_tag` (to
  // the end when there is none). Throws std::invalid_argument when `child_tag` is missing.
  Record& MoveBefore(unsigned child_tag, unsigned before_tag);
  // Appends a child; returns *this.
  Record& Add(Record child);
};

// Record makers, typed by the tag table: a tag of another type throws std::invalid_argument.
Record Group(unsigned tag, std::vector<Record> children = {});
Record Ref(unsigned tag, std::string text);
Record Int(unsigned tag, uint32_t value);
// `value` is a decimal text: an optional '-', digits, an optional '.' and digits.
Record Dec(unsigned tag, const std::string& value);
Record Text(unsigned tag, std::string bytes);

// --- What the documents are made of --------------------------------------------------------

struct Issuer {
  std::vector<std::string> nombres{"EMPRESA DE PRUEBA S.A."};
  std::string nombre_comercial = "TIENDA DE PRUEBA";
  std::string ruc = "1234567-1-123456", dv = "12";
  std::string registro = "ABC1234567";
  std::vector<std::string> domicilios{"CALLE 50, PANAM\xB5"};  // 0xB5: A with acute
  std::string distribuidor = "DISTRIBUIDOR S.A.", ruc_distribuidor = "7654321-1-654321",
              dv_distribuidor = "34";
};

struct Customer {
  std::string razon_social = "JOS\x90 P\x90REZ & HIJOS";  // 0x90: E with acute
  std::string ruc = "8-123-456";
  std::string adicional = "CLIENTE FRECUENTE";
};

// The document a credit or debit note refers to.
struct Original {
  std::string registro = "ABC1234567";
  std::string numero = "1";
  std::string fecha = "05/01/2008", hora = "10:15";
};

// One sold item. Empty texts leave the record out: an item without code, quantity and price
// carries its amount alone; `itbms` is its rate (it must read as the summary's rate text),
// `tipo_itbms` its own tax type.
struct Item {
  std::string codigo, descripcion, cantidad, precio, monto, itbms, tipo_itbms;
};

// A body record between the opening and the totals: an item, a fiscal text or a discount.
struct Line {
  enum Kind { kItem, kText, kDiscount } kind = kItem;
  Item item;
  std::string text;                 // kText
  std::string descripcion, monto;   // kDiscount (monto negative)
  static Line Of(Item i) { return {kItem, std::move(i), {}, {}, {}}; }
  static Line Texto(std::string t) { return {kText, {}, std::move(t), {}, {}}; }
  static Line Discount(std::string d, std::string m) { return {kDiscount, {}, {}, std::move(d), std::move(m)}; }
};

// One rate of a document's tax summary: rate text, taxable base, tax and type code.
struct TaxLine {
  std::string tasa, base, monto, tipo;
};

struct Payment {
  std::string tipo = "01", descripcion = "EFECTIVO", monto;
};

// An invoice, credit note or debit note (a DocFiscal document). Optional records are left out
// when empty; `original` is written for the notes.
struct Invoice {
  std::string tipo = "FACTURA";  // "NOTA CREDITO", "NOTA DEBITO"
  std::string subtipo;
  uint32_t numero = 1;
  std::string fecha = "05/01/2008", hora = "10:15";
  std::optional<Issuer> issuer = Issuer{};
  std::vector<std::string> encabezados{"BIENVENIDOS"};
  std::optional<Customer> customer = Customer{};
  std::optional<Original> original;
  std::vector<Line> lines;
  std::string subtotal;
  std::vector<TaxLine> taxes;
  std::optional<std::pair<std::string, std::string>> redondeo;  // description, amount
  std::string total;
  std::vector<Payment> payments;
  std::string cambio, saldo;
  std::vector<std::string> pies{"GRACIAS POR SU COMPRA"};
  std::string cancelacion;  // a cancelled document: the cause, in place of the totals
  std::string registro = "ABC1234567", version = "V01.02";  // the closing record
};

// The causes a printer writes on a cancelled document.
inline constexpr const char* kPowerFailure = "ANULACION POR CORTE DE ENERGIA";
inline constexpr const char* kCancelledByUser = "ANULACION POR USUARIO";

// A non-fiscal document: internal (96), the user's (97) or a copy (98).
struct NonFiscal {
  unsigned tag = kDocNoFiscalUsuario;
  uint32_t numero = 1;
  std::string tipo = "DOC NO FISCAL";
  std::string fecha = "05/01/2008", hora = "10:15";
  std::optional<Issuer> issuer = Issuer{};
  std::vector<std::string> textos{"TEXTO NO FISCAL"};
  std::string cancelacion;
  std::string registro = "ABC1234567", version = "V01.02";
};

// The counters and totals of a Z (CierreZ) or X (CierreX) report.
struct ReportRate {
  std::string alicuota, tipo, impuestos, base;
};
struct ReportPayment {
  std::string descripcion;
  uint32_t cantidad = 0;
  std::string monto;
};
struct Report {
  unsigned tag = kCierreZ;  // or kCierreX
  uint32_t numero = 1;      // the Z or X number
  std::string tipo = "CIERRE Z";
  std::string fecha = "05/01/2008", hora = "20:00";  // the report's opening record
  std::optional<Issuer> issuer = Issuer{};
  std::string fecha_inicio = "05/01/2008", hora_inicio = "08:00";
  std::string fecha_cierre = "05/01/2008", hora_cierre = "20:00";
  uint32_t ultima_factura = 0, cantidad_facturas = 0;
  std::string monto_facturas = "0.00";
  uint32_t ultima_nota_debito = 0, cantidad_notas_debito = 0;
  std::string monto_notas_debito = "0.00";
  uint32_t ultima_nota_credito = 0, cantidad_notas_credito = 0;
  std::string monto_notas_credito = "0.00";
  uint32_t ultimo_dnf = 0, cantidad_dnf = 0, ultima_x = 0, ultima_auditoria = 0;
  std::string ventas_gravadas = "0.00", ventas_no_gravadas = "0.00";
  uint32_t cantidad_devoluciones = 0;
  std::string total_devoluciones = "0.00";
  uint32_t cantidad_descuentos = 0;
  std::string total_descuentos = "0.00";
  uint32_t cantidad_cancelados = 0, bloqueos_jornada = 0, bloqueos_total = 0;
  std::vector<ReportRate> rates;
  std::vector<ReportPayment> payments;
  std::string registro = "ABC1234567", version = "V01.02";
};

// The documents with every record in the order the printer writes them:
// invoice and notes: Emisor, Encabezado..., Apertura, Cliente, DocOriginal, the lines, Subtotal,
//   Discriminacion, Redondeo, Total, Pago..., Cambio, Saldo, Pie..., CierreDocFiscal; a
//   cancelled one ends with Cancelacion after its lines, then CierreDocFiscal;
// non-fiscal: Emisor, Apertura, TextoNoFiscal..., Cancelacion, CierreDocNoFiscal;
// reports: Emisor, Apertura, FechaInicio .. TotalDescuentos (62-84), CantidadCancelados,
//   BloqueosJornada, BloqueosTotal, DiscriminacionITBMS{Tasa...}, DiscriminacionPagos{Pago...},
//   CierreDocFiscal.
Record Compose(const Invoice& doc);
Record Compose(const NonFiscal& doc);
Record Compose(const Report& doc);

// The parts on their own, for tests that build documents by hand.
Record IssuerRecord(const Issuer& issuer);
Record OpeningRecord(const std::string& tipo, const std::string& subtipo, uint32_t numero,
                     const std::string& fecha, const std::string& hora);
Record CustomerRecord(const Customer& customer);
Record OriginalRecord(const Original& original);
Record ItemRecord(const Item& item);
Record TaxSummaryRecord(const std::vector<TaxLine>& taxes);

// Amount texts: hundredths as "-12.34".
std::string Amount(int64_t hundredths);

}  // namespace tapebuilder
