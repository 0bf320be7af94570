// The two XML kinds of a document: the maker's one-to-one dump and the tax office's layout.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "base/constants.h"
#include "host/host_functions.h"
#include "host/output/exact_decimal.h"
#include "host/output/facade_internal.h"

namespace HostFunctions {

namespace {

using Node = HostAudit::AuditNode;
using Tags = CintaAuditoria::Tags;

// The nesting as the writers take it; it never goes below zero.
unsigned Level() { return DGILevel > 0 ? static_cast<unsigned>(DGILevel) : 0; }

// The type code of an opening record's type text; null for a type the office does not take.
const char* TypeCode(std::string_view type) {
  if (type == "FACTURA") return "1";
  if (type == "NOTA CREDITO") return "2";
  if (type == "NOTA DEBITO") return "3";
  if (type == "DOC NO FISCAL") return "4";
  return nullptr;
}

// The values of the first nodes of the list with the given tags (distinct), found in one walk;
// empty for a tag that no node has.
template <size_t N>
void FirstValues(const Documents& nodes, const Tags (&tags)[N], std::string_view (&values)[N]) {
  static_assert(N < 32);
  constexpr unsigned kAll = (1u << N) - 1;
  unsigned found = 0;
  for (const Node& node : nodes) {
    for (size_t i = 0; i < N; ++i) {
      if (node.tag != tags[i]) continue;
      if ((found & (1u << i)) == 0) {
        values[i] = node.value;
        found |= 1u << i;
      }
      break;
    }
    if (found == kAll) return;
  }
}

std::string_view FirstValue(const Documents& nodes, Tags tag) {
  const Tags tags[] = {tag};
  std::string_view values[1];
  FirstValues(nodes, tags, values);
  return values[0];
}

void EmitterBlock(const Node& emitter) {
  const Documents& e = emitter.children;
  DGINode(e, CintaAuditoria::Nombre, "razon_social", Level(), false);
  TagValue("direccion", GetField(e, CintaAuditoria::Domicilio), Level());
  DGINode(e, CintaAuditoria::RUC, "cont_ruc", Level(), false);
  DGINode(e, CintaAuditoria::DV, "cont_dv", Level(), false);
  DGINode(e, CintaAuditoria::Registro, "numero_registro", Level(), false);
  Registro = GetField(e, CintaAuditoria::Registro);
  Emisor = true;
}

void PutNumber(std::string& out, unsigned value) {
  char text[16];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// An element's opening line with its id.
void PutOpening(std::string& out, std::string_view name, unsigned id, unsigned level) {
  out.append(level, '\t');
  out += '<';
  out += name;
  out += " id=\"";
  PutNumber(out, id);
  out += "\">";
  out += kLineEnd;
}

void PutClosing(std::string& out, std::string_view name, unsigned level) {
  out.append(level, '\t');
  out += "</";
  out += name;
  out += '>';
  out += kLineEnd;
}

// A leaf of ToAmount(value).
void PutAmountLeaf(std::string& out, std::string_view name, double value, unsigned level) {
  char text[512];
  PutLeaf(out, name, std::string_view(text, AmountText(value, DECIMALES_MONTO, text, sizeof text)),
          level);
}

// A leaf of FullNumber(prefix, number).
void PutFullNumberLeaf(std::string& out, std::string_view name, std::string_view prefix,
                       std::string_view number, unsigned level) {
  char text[100];
  // "%s-%08u" as FullNumber writes it, when it is not cut and the prefix holds no end zero.
  if (prefix.size() + 11 < sizeof text && prefix.find('\0') == std::string_view::npos) {
    std::memcpy(text, prefix.data(), prefix.size());
    char* p = text + prefix.size();
    *p++ = '-';
    char digits[12];
    char* end = std::to_chars(digits, digits + sizeof digits, LeadingNumber(number)).ptr;
    const size_t count = static_cast<size_t>(end - digits);
    for (size_t pad = count; pad < 8; ++pad) *p++ = '0';
    std::memcpy(p, digits, count);
    PutLeaf(out, name, std::string_view(text, static_cast<size_t>(p + count - text)), level);
  } else {
    PutLeaf(out, name, FullNumber(prefix, number), level);
  }
}

const Tags kOpeningTags[] = {CintaAuditoria::Fecha, CintaAuditoria::Hora, CintaAuditoria::Numero};

// The "ventas" opening line and the elements taken from the opening record.
void OpenVentas(std::string& out, const Node& opening, const char* code) {
  const Documents& a = opening.children;
  PutOpening(out, "ventas", static_cast<unsigned>(nVentas), Level());
  ++nVentas;
  ++DGILevel;
  std::string_view values[3];
  FirstValues(a, kOpeningTags, values);
  const std::string_view date = values[0];
  const std::string_view time = values[1];
  if (date.size() == 10) {  // DD/MM/YYYY
    char text[8];
    std::memcpy(text, date.data() + 6, 4);
    std::memcpy(text + 4, date.data() + 3, 2);
    std::memcpy(text + 6, date.data(), 2);
    PutLeaf(out, "fecha", std::string_view(text, 8), Level());
  } else {
    DGINode(a, CintaAuditoria::Fecha, "fecha", Level(), false);
  }
  if (time.size() == 5) {  // HH:MM
    char text[6];
    std::memcpy(text, time.data(), 2);
    std::memcpy(text + 2, time.data() + 3, 2);
    std::memcpy(text + 4, "00", 2);
    PutLeaf(out, "hora", std::string_view(text, 6), Level());
  } else {
    DGINode(a, CintaAuditoria::Hora, "hora", Level(), false);
  }
  PutLeaf(out, "tipo_docu", TrainingMode ? "4" : code, Level());
  PutFullNumberLeaf(out, "num_docu", Registro, values[2], Level());
}

// A sale line as views of its record's values; a netted amount and price are texts of their own.
// ITBMS is the item's rate text, which names its type when the item carries none of its own.
struct SaleLine {
  std::string_view Cantidad, Descripcion, Precio, Monto, TipoITBMS, Codigo, ITBMS;
};

const Tags kSaleTags[] = {CintaAuditoria::Codigo,   CintaAuditoria::TipoITBMS,
                          CintaAuditoria::Cantidad, CintaAuditoria::Monto,
                          CintaAuditoria::Precio,   CintaAuditoria::Descripcion,
                          CintaAuditoria::ITBMS};

SaleLine ReadSaleLine(const Node& sale) {
  std::string_view v[7];
  FirstValues(sale.children, kSaleTags, v);
  SaleLine line;
  line.Codigo = v[0];
  line.TipoITBMS = v[1];
  line.Cantidad = v[2];
  line.Monto = v[3];
  line.Precio = line.Cantidad.empty() ? line.Monto : v[4];
  line.Descripcion = v[5];
  line.ITBMS = v[6];
  return line;
}

SaleLine ViewOf(const ITEM& item) {
  return SaleLine{item.Cantidad,  item.Descripcion, item.Precio, item.Monto,
                  item.TipoITBMS, item.Codigo,      {}};
}

// Whether `line` voids the line written before it.
bool Voids(const SaleLine& line, const SaleLine& remembered) {
  if (!(FromAmount(line.Monto) < 0)) return false;
  if (line.Cantidad != remembered.Cantidad || line.TipoITBMS != remembered.TipoITBMS) {
    return false;
  }
  return line.Codigo.empty() ? line.Descripcion == remembered.Descripcion
                             : line.Codigo == remembered.Codigo;
}

// A line's tax rate: the double that its code is written from, and the exact decimal its tax is
// worked from (none where the rate's text does not fit one).
struct TaxRate {
  double value = 0;
  Decimal exact;
  bool is_exact = true;
};

TaxRate RateOf(double value) {
  TaxRate rate{value, {}, true};
  rate.is_exact = Decimal::Of(value, rate.exact);
  return rate;
}

// The share of a line's amount that the document's global discount leaves, 1 - ratio: the
// ratio's double for the line's amount, and for its tax the exact fraction kept / of (sales and
// discounts over sales), where the document's amounts all fit a Decimal.
struct Share {
  double ratio = 0;
  Decimal kept{1};
  Decimal of{1};
  bool exact = true;
};

// A document's tax summary, few rates: each rate's type, rate text and rate, in summary order.
// Where a type or a rate text is met again, the later one counts.
class Rates {
 public:
  void clear() { rates_.clear(); }
  void Add(std::string_view type, std::string_view tasa) {
    TaxRate rate{FromAmount(tasa), {}, true};
    rate.is_exact = Decimal::Read(tasa, rate.exact);
    rates_.push_back({type, tasa, rate});
  }
  // A type not in the document counts as rate 0.
  TaxRate Of(std::string_view type) const {
    for (auto rate = rates_.rbegin(); rate != rates_.rend(); ++rate) {
      if (rate->type == type) return rate->rate;
    }
    return {};
  }
  // The type of the rate whose text is exactly `tasa` (as the item writes it); empty when the
  // summary holds no such rate.
  std::string_view TypeOf(std::string_view tasa) const {
    for (auto rate = rates_.rbegin(); rate != rates_.rend(); ++rate) {
      if (rate->tasa == tasa) return rate->type;
    }
    return {};
  }

 private:
  struct Rate {
    std::string_view type, tasa;
    TaxRate rate;
  };
  std::vector<Rate> rates_;
};

// sum + the number the text holds; false when either does not fit a Decimal.
bool AddExactly(Decimal& sum, std::string_view text) {
  Decimal value;
  return Decimal::Read(text, value) && sum.Add(value);
}

// An item without a type of its own takes the type of its rate in the document's summary.
void TypesFromRates(std::vector<SaleLine>& lines, const Rates& rates) {
  for (SaleLine& line : lines) {
    if (line.TipoITBMS.empty() && !line.ITBMS.empty()) line.TipoITBMS = rates.TypeOf(line.ITBMS);
  }
}

void PutTree(std::string& out, const Node& node, unsigned depth) {
  out.append(depth, '\t');
  PutTag(out, node.name, {}, false);
  if (!node.children.empty()) {
    out += kLineEnd;
    for (const Node& child : node.children) PutTree(out, child, depth + 1);
    out.append(depth, '\t');
  } else {
    PutValue(out, node.value);
  }
  PutTag(out, node.name, {}, true);
  out += kLineEnd;
}

// What a document's records give its tax-office element, gathered in one walk: the first
// opening and its type code, the first referenced document, customer and non-fiscal text, and
// the sums of the sales and of the global discounts (in doubles, and exactly while every amount
// fits a Decimal).
struct Gathered {
  const Node* opening = nullptr;
  const char* code = nullptr;  // null for a type the office does not take
  const Node* original = nullptr;
  const Node* customer = nullptr;
  const Node* text = nullptr;
  double discounts = 0;
  double sales = 0;
  Decimal exact_discounts;
  Decimal exact_sales;
  bool exact = true;

  bool NonFiscal() const { return code[0] == '4'; }
};

// The tax-office writer: one document at a time into the facade's output. It owns the room that
// a document's sale lines, tax summary and texts are built in, which outlives the document so
// that a run over many documents does not allocate it anew for each. The facade holds one
// (dgi_writer below), as it holds its output file; like the rest of the facade, single-threaded.
class DgiWriter {
 public:
  // ToDGIXML.
  void Write(const Node& document);
  // TagVenta's element, the rate of its tax type already looked up.
  void PutSaleElement(std::string& out, const SaleLine& line, const TaxRate& rate,
                      const Share& share, unsigned id);

 private:
  void Gather(const Documents& children, Gathered& g);
  // "aplicado_a", "RUC_comp" and "nombre_comp" (a non-fiscal document writes them only when its
  // records give them).
  void PutParties(std::string& out, const Gathered& g, unsigned level);
  // "desc_global" and the sale lines.
  void PutSales(std::string& out, const Gathered& g, unsigned level);
  void PutTaxLeaf(std::string& out, const SaleLine& line, const TaxRate& rate,
                  const Share& share, unsigned level);
  void SaleLines(std::string& out, const Share& share);

  Rates rates_;
  std::vector<SaleLine> lines_;
  std::string applied_;  // "aplicado_a"
  std::string tax_;      // an exact "monto_impuesto"
  std::string element_;  // a netted line's element
};

// "monto_impuesto": base x factor x rate / 100 x (1 - ratio), from the exact decimals of the
// tape's texts, or from their doubles where one of them does not fit a Decimal.
void DgiWriter::PutTaxLeaf(std::string& out, const SaleLine& line, const TaxRate& rate,
                           const Share& share, unsigned level) {
  const bool quantity = !line.Cantidad.empty();
  const std::string_view base_text = quantity ? line.Precio : line.Monto;
  Decimal base;
  Decimal factor(1);
  if (rate.is_exact && share.exact && Decimal::Read(base_text, base) &&
      (!quantity || Decimal::Read(line.Cantidad, factor)) &&
      Decimal::TaxText(base, factor, rate.exact, share.kept, share.of, tax_)) {
    PutLeaf(out, "monto_impuesto", tax_, level);
    return;
  }
  const double amount = FromAmount(base_text) * (quantity ? FromAmount(line.Cantidad) : 1);
  PutAmountLeaf(out, "monto_impuesto", amount * rate.value / 100 * (1 - share.ratio), level);
}

// No quantity is one unit, written with the decimals of a quantity.
const std::string kOneUnit = "1," + std::string(DECIMALES_CANTIDAD, '0');

void DgiWriter::PutSaleElement(std::string& out, const SaleLine& line, const TaxRate& rate,
                               const Share& share, unsigned id) {
  const unsigned level = Level();
  PutOpening(out, "descrip_ventas", id, level);
  PutLeaf(out, "descrip_prod", line.Descripcion, level + 1);
  PutLeaf(out, "cant_prod", ToAmount(line.Cantidad.empty() ? kOneUnit : line.Cantidad), level + 1);
  PutAmountLeaf(out, "precio_ventas", FromAmount(line.Monto) * (1 - share.ratio), level + 1);
  if (line.TipoITBMS == "E") {
    PutAmountLeaf(out, "monto_impuesto", 0.0, level + 1);
    PutLeaf(out, "cod_impuesto", "E", level + 1);
  } else {
    PutTaxLeaf(out, line, rate, share, level + 1);
    char code[512];
    size_t length = FixedText(rate.value, 0, code, sizeof code - 1);
    code[length++] = '%';
    PutLeaf(out, "cod_impuesto", std::string_view(code, length), level + 1);
  }
  PutClosing(out, "descrip_ventas", level);
}

// The document's "descrip_ventas" elements, written into the output as they come: a void netted
// into the line before it replaces that line's element in place, before the document is handed
// on.
void DgiWriter::SaleLines(std::string& out, const Share& share) {
  SaleLine remembered;
  // The netted amount and price of the remembered line.
  std::string monto, precio;
  bool have_remembered = false;
  size_t remembered_at = 0;
  size_t remembered_end = 0;
  unsigned remembered_id = 0;
  unsigned id = 1;
  auto rate_of = [this](const SaleLine& line) {
    return line.TipoITBMS == "E" ? TaxRate{} : rates_.Of(line.TipoITBMS);
  };
  for (const SaleLine& line : lines_) {
    if (!have_remembered || !Voids(line, remembered)) {
      remembered = line;
      have_remembered = true;
      remembered_at = out.size();
      remembered_id = id;
      PutSaleElement(out, line, rate_of(line), share, id++);
      remembered_end = out.size();
    } else if (FromAmount(line.Monto) == -FromAmount(remembered.Monto)) {
      PutSaleElement(out, line, rate_of(line), share, id++);
    } else {
      std::string netted_monto = ToAmount(FromAmount(remembered.Monto) + FromAmount(line.Monto));
      std::string netted_precio =
          ToAmount(FromAmount(remembered.Precio) + FromAmount(line.Precio));
      monto.swap(netted_monto);
      precio.swap(netted_precio);
      remembered.Monto = monto;
      remembered.Precio = precio;
      element_.clear();
      PutSaleElement(element_, remembered, rate_of(remembered), share, remembered_id);
      out.replace(remembered_at, remembered_end - remembered_at, element_);
      remembered_end = remembered_at + element_.size();
    }
  }
}

const Tags kRateTags[] = {CintaAuditoria::Tipo48, CintaAuditoria::Tasa};
const Tags kOriginalTags[] = {CintaAuditoria::Registro27, CintaAuditoria::Numero28};
const Tags kCustomerTags[] = {CintaAuditoria::RUC23, CintaAuditoria::RazonSocial};

void DgiWriter::Gather(const Documents& children, Gathered& g) {
  rates_.clear();
  lines_.clear();
  for (const Node& child : children) {
    switch (child.tag) {
      case CintaAuditoria::Apertura:
        if (g.opening != nullptr) break;  // the first opening record decides
        g.opening = &child;
        g.code = TypeCode(FirstValue(child.children, CintaAuditoria::Tipo));
        if (g.code == nullptr) return;  // nothing more is written
        break;
      case CintaAuditoria::Venta:
        lines_.push_back(ReadSaleLine(child));
        g.sales += FromAmount(lines_.back().Monto);
        g.exact = g.exact && AddExactly(g.exact_sales, lines_.back().Monto);
        break;
      case CintaAuditoria::Descuento: {
        const std::string_view amount = FirstValue(child.children, CintaAuditoria::Monto42);
        g.discounts += FromAmount(amount);
        g.exact = g.exact && AddExactly(g.exact_discounts, amount);
        break;
      }
      case CintaAuditoria::Discriminacion:
        rates_.clear();
        for (const Node& tax : child.children) {
          if (tax.tag != CintaAuditoria::ITBMS44) continue;
          std::string_view values[2];
          FirstValues(tax.children, kRateTags, values);
          rates_.Add(values[0], values[1]);
        }
        break;
      case CintaAuditoria::DocOriginal:
        if (g.original == nullptr) g.original = &child;
        break;
      case CintaAuditoria::Cliente:
        if (g.customer == nullptr) g.customer = &child;
        break;
      case CintaAuditoria::TextoNoFiscal:
        if (g.text == nullptr) g.text = &child;
        break;
      default:
        break;
    }
  }
}

void DgiWriter::PutParties(std::string& out, const Gathered& g, unsigned level) {
  if (g.original != nullptr) {
    std::string_view values[2];
    FirstValues(g.original->children, kOriginalTags, values);
    applied_.assign(values[0]).append("-").append(values[1]);
    PutLeaf(out, "aplicado_a", applied_, level);
  } else if (!g.NonFiscal()) {
    PutLeaf(out, "aplicado_a", "", level);
  }
  if (g.customer != nullptr) {
    std::string_view values[2];
    FirstValues(g.customer->children, kCustomerTags, values);
    PutLeaf(out, "RUC_comp", values[0], level);
    PutLeaf(out, "nombre_comp", values[1], level);
  } else if (!g.NonFiscal()) {
    PutLeaf(out, "RUC_comp", "", level);
    PutLeaf(out, "nombre_comp", "", level);
  }
}

void DgiWriter::PutSales(std::string& out, const Gathered& g, unsigned level) {
  PutAmountLeaf(out, "desc_global", -g.discounts, level);
  Share share;
  share.ratio = g.discounts != 0 && g.sales != 0 ? -g.discounts / g.sales : 0;
  share.exact = g.exact;
  if (g.exact && !g.exact_discounts.IsZero() && !g.exact_sales.IsZero()) {
    share.kept = g.exact_sales;
    share.exact = share.kept.Add(g.exact_discounts);
    share.of = g.exact_sales;
  }
  TypesFromRates(lines_, rates_);
  SaleLines(out, share);
}

// Hands the document's text on however the writer leaves it.
struct WrittenAtEnd {
  ~WrittenAtEnd() { Written(); }
};

void DgiWriter::Write(const Node& document) {
  const Documents& children = document.children;
  const Node* emitter = nullptr;
  for (const Node& child : children) {
    if (child.tag == CintaAuditoria::Cancelacion) {
      if (Verbose) std::puts("Documento cancelado, no se procesa.");
      return;
    }
    if (!Emisor && child.tag == CintaAuditoria::Emisor) emitter = &child;
  }
  WrittenAtEnd written;
  if (!Emisor && emitter != nullptr) EmitterBlock(*emitter);

  Gathered g;
  Gather(children, g);
  if (g.opening == nullptr || g.code == nullptr) return;
  std::string& out = Out();
  OpenVentas(out, *g.opening, g.code);
  const unsigned level = Level();
  PutParties(out, g, level);
  if (g.NonFiscal()) {
    if (g.text != nullptr && !g.text->value.empty()) {
      PutLeaf(out, "descrip_prod", g.text->value, level);
    }
  } else {
    PutSales(out, g, level);
  }
  --DGILevel;
  PutClosing(out, "ventas", Level());
}

DgiWriter dgi_writer;

}  // namespace

void ToTervaldXML(const Node& node, unsigned depth) {
  PutTree(Out(), node, depth);
  Written();
}

void ToDGIXML(const Node& document) { dgi_writer.Write(document); }

void TagVenta(ITEM& line, TaxRates& rates, double ratio, unsigned id) {
  const TaxRate rate = RateOf(line.TipoITBMS == "E" ? 0 : rates[line.TipoITBMS]);
  Share share;
  share.ratio = ratio;
  Decimal given;
  share.exact = Decimal::Of(ratio, given) && share.kept.Add(given.Negated());
  dgi_writer.PutSaleElement(Out(), ViewOf(line), rate, share, id);
  Written();
}

}  // namespace HostFunctions
