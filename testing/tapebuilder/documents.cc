/*
 * Builds trees of Record values that describe fiscal documents for tests: invoices, non-fiscal
 * documents and reports. Each record is made through Make, which checks that its tag has the type
 * the record needs. The *Record helpers turn one described part into a group, and AddRef and
 * AddDec skip fields left empty. Each Compose overload adds those parts in a fixed order and ends
 * the tree with a closing group. A test can then edit the composed tree with Find, Remove,
 * MoveBefore and Add, for example to drop a part or reorder children.
 */
#include "testing/tapebuilder/documents.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace tapebuilder {

namespace {

// Throws invalid_argument when the tag is at or past kTagCount, or when TypeOf gives another type.
// The bounds test comes first, so TypeOf is only asked about tags below kTagCount.
Record Make(unsigned tag, TagType want) {
  if (tag >= kTagCount || TypeOf(tag) != want)
    throw std::invalid_argument("tag " + std::to_string(tag) + " is not of the record's type");
  Record r;
  r.type = want;
  r.tag = tag;
  return r;
}

// An empty text stands for a field that is absent, so no child is added and the tree shows no
// trace of it.
void AddRef(Record& group, unsigned tag, const std::string& text) {
  if (!text.empty()) group.Add(Ref(tag, text));
}

// The same rule for decimals, but a non-empty value must parse in Dec or the call throws.
void AddDec(Record& group, unsigned tag, const std::string& value) {
  if (!value.empty()) group.Add(Dec(tag, value));
}

// Every Compose result ends with one such group; an empty registro or version leaves that child
// out.
Record Closing(unsigned tag, const std::string& registro, const std::string& version) {
  Record close = Group(tag);
  AddRef(close, kCierreRegistro, registro);
  AddRef(close, kCierreVersion, version);
  return close;
}

}  // namespace

// Returns the first direct child with the tag, or null. Grandchildren are not searched.
Record* Record::Find(unsigned child_tag) {
  for (Record& c : children) {
    if (c.tag == child_tag) return &c;
  }
  return nullptr;
}

// Reuses the non-const search, which changes nothing in the record.
const Record* Record::Find(unsigned child_tag) const {
  return const_cast<Record*>(this)->Find(child_tag);
}

// Erases every direct child whose tag is in the list, duplicates included, and keeps the order of
// the rest.
Record& Record::Remove(std::initializer_list<unsigned> child_tags) {
  children.erase(std::remove_if(children.begin(), children.end(),
                                [&](const Record& c) {
                                  return std::find(child_tags.begin(), child_tags.end(), c.tag) !=
                                         child_tags.end();
                                }),
                 children.end());
  return *this;
}

// Throws when no child has child_tag; only the first match moves. before_tag is looked up after
// the removal, so a missing before_tag puts the child at the end. Children A,B,C with
// MoveBefore(C,A) give C,A,B.
Record& Record::MoveBefore(unsigned child_tag, unsigned before_tag) {
  auto from = std::find_if(children.begin(), children.end(),
                           [&](const Record& c) { return c.tag == child_tag; });
  if (from == children.end()) throw std::invalid_argument("no record to move");
  Record moved = std::move(*from);
  children.erase(from);
  auto to = std::find_if(children.begin(), children.end(),
                         [&](const Record& c) { return c.tag == before_tag; });
  children.insert(to, std::move(moved));
  return *this;
}

// Children keep the order of the Add calls, which is the order the Compose functions rely on.
Record& Record::Add(Record child) {
  children.push_back(std::move(child));
  return *this;
}

Record Group(unsigned tag, std::vector<Record> children) {
  Record r = Make(tag, TagType::kGroup);
  r.children = std::move(children);
  return r;
}

Record Ref(unsigned tag, std::string text) {
  Record r = Make(tag, TagType::kReference);
  r.text = std::move(text);
  return r;
}

Record Int(unsigned tag, uint32_t value) {
  Record r = Make(tag, TagType::kInteger);
  r.integer = value;
  return r;
}

// Parses an optional leading minus, then digits with at most one point, into a sign, a magnitude
// and the count of digits after the point. "-12.50" gives negative, magnitude 1250 and decimals 2.
// A second point, any other character, or no digit at all ("-", ".") throws.
Record Dec(unsigned tag, const std::string& value) {
  Record r = Make(tag, TagType::kDecimal);
  size_t i = 0;
  if (i < value.size() && value[i] == '-') {
    r.negative = true;
    ++i;
  }
  bool digits = false, point = false;
  for (; i < value.size(); ++i) {
    char c = value[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      r.magnitude = r.magnitude * 10 + static_cast<unsigned>(c - '0');
      if (point) ++r.decimals;
      // Checked after each digit: the previous value was below 2^56, so ten times it plus a digit
      // cannot overflow uint64_t.
      if (r.magnitude >= (uint64_t{1} << 56)) throw std::invalid_argument("decimal too large");
    } else {
      throw std::invalid_argument("not a decimal text: " + value);
    }
  }
  if (!digits) throw std::invalid_argument("not a decimal text: " + value);
  return r;
}

Record Text(unsigned tag, std::string bytes) {
  Record r = Make(tag, TagType::kText);
  r.text = std::move(bytes);
  return r;
}

// Formats hundredths with exactly two digits after the point: -1205 gives "-12.05" and 7 gives
// "0.07". The magnitude is negated as an unsigned value, so the most negative int64_t also formats
// without signed overflow.
std::string Amount(int64_t hundredths) {
  const uint64_t m = hundredths < 0 ? 0 - static_cast<uint64_t>(hundredths)
                                    : static_cast<uint64_t>(hundredths);
  char text[32];
  std::snprintf(text, sizeof text, "%s%llu.%02llu", hundredths < 0 ? "-" : "",
                static_cast<unsigned long long>(m / 100), static_cast<unsigned long long>(m % 100));
  return text;
}

Record IssuerRecord(const Issuer& issuer) {
  Record r = Group(kEmisor);
  AddRef(r, kEmisorNombreComercial, issuer.nombre_comercial);
  // List fields add one child per entry, even an empty entry, unlike the single fields around
  // them.
  for (const std::string& n : issuer.nombres) r.Add(Ref(kEmisorNombre, n));
  AddRef(r, kEmisorRUC, issuer.ruc);
  AddRef(r, kEmisorDV, issuer.dv);
  AddRef(r, kEmisorRegistro, issuer.registro);
  for (const std::string& d : issuer.domicilios) r.Add(Ref(kEmisorDomicilio, d));
  AddRef(r, kEmisorNombreDistribuidor, issuer.distribuidor);
  AddRef(r, kEmisorRUCDistribuidor, issuer.ruc_distribuidor);
  AddRef(r, kEmisorDVDistribuidor, issuer.dv_distribuidor);
  return r;
}

Record OpeningRecord(const std::string& tipo, const std::string& subtipo, uint32_t numero,
                     const std::string& fecha, const std::string& hora) {
  Record r = Group(kApertura);
  AddRef(r, kAperturaTipo, tipo);
  AddRef(r, kAperturaSubTipo, subtipo);
  // The number is always added, even 0, because Int has no empty case.
  r.Add(Int(kAperturaNumero, numero));
  AddRef(r, kAperturaFecha, fecha);
  AddRef(r, kAperturaHora, hora);
  return r;
}

Record CustomerRecord(const Customer& customer) {
  Record r = Group(kCliente);
  AddRef(r, kClienteRazonSocial, customer.razon_social);
  AddRef(r, kClienteRUC, customer.ruc);
  AddRef(r, kClienteAdicional, customer.adicional);
  return r;
}

Record OriginalRecord(const Original& original) {
  Record r = Group(kDocOriginal);
  AddRef(r, kDocOriginalRegistro, original.registro);
  AddRef(r, kDocOriginalNumero, original.numero);
  AddRef(r, kDocOriginalFecha, original.fecha);
  AddRef(r, kDocOriginalHora, original.hora);
  return r;
}

Record ItemRecord(const Item& item) {
  Record r = Group(kVenta);
  AddRef(r, kVentaCodigo, item.codigo);
  AddDec(r, kVentaCantidad, item.cantidad);
  AddDec(r, kVentaPrecio, item.precio);
  AddRef(r, kVentaDescripcion, item.descripcion);
  AddDec(r, kVentaITBMS, item.itbms);
  AddRef(r, kVentaTipoITBMS, item.tipo_itbms);
  AddDec(r, kVentaMonto, item.monto);
  return r;
}

Record TaxSummaryRecord(const std::vector<TaxLine>& taxes) {
  Record r = Group(kDiscriminacion);
  for (const TaxLine& t : taxes) {
    Record rate = Group(kItbms);
    AddDec(rate, kItbmsTasa, t.tasa);
    AddDec(rate, kItbmsBase, t.base);
    AddDec(rate, kItbmsMonto, t.monto);
    AddRef(rate, kItbmsTipo, t.tipo);
    r.Add(std::move(rate));
  }
  return r;
}

// Children follow this order: issuer, headers, opening, customer, original document, then each
// line in order, then the totals part and the closing group.
Record Compose(const Invoice& doc) {
  Record r = Group(kDocFiscal);
  if (doc.issuer) r.Add(IssuerRecord(*doc.issuer));
  for (const std::string& e : doc.encabezados) r.Add(Ref(kEncabezado, e));
  r.Add(OpeningRecord(doc.tipo, doc.subtipo, doc.numero, doc.fecha, doc.hora));
  if (doc.customer) r.Add(CustomerRecord(*doc.customer));
  if (doc.original) r.Add(OriginalRecord(*doc.original));
  for (const Line& line : doc.lines) {
    switch (line.kind) {
      case Line::kItem: r.Add(ItemRecord(line.item)); break;
      case Line::kText: r.Add(Ref(kTexto, line.text)); break;
      // The group is added first and then filled through children.back(), which is that group.
      case Line::kDiscount:
        r.Add(Group(kDescuento));
        AddRef(r.children.back(), kDescuentoDescripcion, line.descripcion);
        AddDec(r.children.back(), kDescuentoMonto, line.monto);
        break;
    }
  }
  // A cancelled invoice stops after its lines: subtotal, taxes, rounding, total, payments, change,
  // balance and footers are all left out.
  if (!doc.cancelacion.empty()) {
    r.Add(Ref(kCancelacion, doc.cancelacion));
    r.Add(Closing(kCierreDocFiscal, doc.registro, doc.version));
    return r;
  }
  AddDec(r, kSubtotal, doc.subtotal);
  if (!doc.taxes.empty()) r.Add(TaxSummaryRecord(doc.taxes));
  if (doc.redondeo) {
    Record red = Group(kRedondeo);
    AddRef(red, kRedondeoDescripcion, doc.redondeo->first);
    AddDec(red, kRedondeoMonto, doc.redondeo->second);
    r.Add(std::move(red));
  }
  AddDec(r, kTotal, doc.total);
  for (const Payment& p : doc.payments) {
    Record pay = Group(kPago);
    AddRef(pay, kPagoTipo, p.tipo);
    AddRef(pay, kPagoDescripcion, p.descripcion);
    AddDec(pay, kPagoMonto, p.monto);
    r.Add(std::move(pay));
  }
  AddDec(r, kCambio, doc.cambio);
  AddDec(r, kSaldo, doc.saldo);
  for (const std::string& p : doc.pies) r.Add(Ref(kPie, p));
  r.Add(Closing(kCierreDocFiscal, doc.registro, doc.version));
  return r;
}

// The tag comes from doc; Make throws unless it is a group tag. An empty subtype leaves out the
// SubTipo child.
Record Compose(const NonFiscal& doc) {
  Record r = Group(doc.tag);
  if (doc.issuer) r.Add(IssuerRecord(*doc.issuer));
  r.Add(OpeningRecord(doc.tipo, "", doc.numero, doc.fecha, doc.hora));
  for (const std::string& t : doc.textos) r.Add(Ref(kTextoNoFiscal, t));
  if (!doc.cancelacion.empty()) r.Add(Ref(kCancelacion, doc.cancelacion));
  r.Add(Closing(kCierreDocNoFiscal, doc.registro, doc.version));
  return r;
}

// The counters and amounts are added without condition. Dec throws on an empty amount text here,
// unlike AddDec, so every amount must be filled in.
Record Compose(const Report& doc) {
  Record r = Group(doc.tag);
  if (doc.issuer) r.Add(IssuerRecord(*doc.issuer));
  r.Add(OpeningRecord(doc.tipo, "", doc.numero, doc.fecha, doc.hora));
  AddRef(r, kFechaInicio, doc.fecha_inicio);
  AddRef(r, kHoraInicio, doc.hora_inicio);
  AddRef(r, kFechaCierre, doc.fecha_cierre);
  AddRef(r, kHoraCierre, doc.hora_cierre);
  r.Add(Int(kUltimaFactura, doc.ultima_factura));
  r.Add(Int(kCantidadFacturas, doc.cantidad_facturas));
  r.Add(Dec(kMontoFacturas, doc.monto_facturas));
  r.Add(Int(kUltimaNotaDebito, doc.ultima_nota_debito));
  r.Add(Int(kCantidadNotasDebito, doc.cantidad_notas_debito));
  r.Add(Dec(kMontoNotasDebito, doc.monto_notas_debito));
  r.Add(Int(kUltimaNotaCredito, doc.ultima_nota_credito));
  r.Add(Int(kCantidadNotasCredito, doc.cantidad_notas_credito));
  r.Add(Dec(kMontoNotasCredito, doc.monto_notas_credito));
  r.Add(Int(kUltimoDNF, doc.ultimo_dnf));
  r.Add(Int(kCantidadDNF, doc.cantidad_dnf));
  r.Add(Int(kUltimaX, doc.ultima_x));
  r.Add(Int(kUltimaAuditoria, doc.ultima_auditoria));
  r.Add(Dec(kTotalVentasGravadas, doc.ventas_gravadas));
  r.Add(Dec(kTotalVentasNoGravadas, doc.ventas_no_gravadas));
  r.Add(Int(kCantidadDevoluciones, doc.cantidad_devoluciones));
  r.Add(Dec(kTotalDevoluciones, doc.total_devoluciones));
  r.Add(Int(kCantidadDescuentos, doc.cantidad_descuentos));
  r.Add(Dec(kTotalDescuentos, doc.total_descuentos));
  r.Add(Int(kCantidadCancelados, doc.cantidad_cancelados));
  r.Add(Int(kBloqueosJornada, doc.bloqueos_jornada));
  r.Add(Int(kBloqueosTotal, doc.bloqueos_total));
  // The rate and payment groups are added even when their lists are empty, and then hold no
  // children.
  Record rates = Group(kDiscriminacionITBMS);
  for (const ReportRate& rate : doc.rates) {
    Record g = Group(kTasa);
    AddDec(g, kTasaAlicuota, rate.alicuota);
    AddRef(g, kTasaTipo, rate.tipo);
    AddDec(g, kTasaImpuestos, rate.impuestos);
    AddDec(g, kTasaBase, rate.base);
    rates.Add(std::move(g));
  }
  r.Add(std::move(rates));
  Record pays = Group(kDiscriminacionPagos);
  for (const ReportPayment& p : doc.payments) {
    Record g = Group(kPagos);
    AddRef(g, kPagosDescripcion, p.descripcion);
    g.Add(Int(kPagosCantidad, p.cantidad));
    AddDec(g, kPagosMonto, p.monto);
    pays.Add(std::move(g));
  }
  r.Add(std::move(pays));
  r.Add(Closing(kCierreDocFiscal, doc.registro, doc.version));
  return r;
}

}  // namespace tapebuilder
