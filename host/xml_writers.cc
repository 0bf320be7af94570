// The two XML kinds of a document: the maker's one-to-one dump and the tax office's layout.
#include <cstdio>
#include <vector>

#include "base/constants.h"
#include "host/facade_internal.h"
#include "host/host_functions.h"

namespace HostFunctions {

namespace {

using Node = HostAudit::AuditNode;
using Tags = CintaAuditoria::Tags;

// The nesting as the writers take it; it never goes below zero.
unsigned Level() { return DGILevel > 0 ? static_cast<unsigned>(DGILevel) : 0; }

// Looks only at direct children, not deeper, and returns the first match, or null when no child
// has the tag.
const Node* FirstChild(const Documents& nodes, Tags tag) {
  for (const Node& node : nodes) {
    if (node.tag == tag) return &node;
  }
  return nullptr;
}

// The type code of an opening record's type text; null for a type the office does not take.
const char* TypeCode(const std::string& type) {
  // Code "4" marks a non-fiscal document. ToDGIXML then leaves out the buyer and sale-line
  // elements and writes only the non-fiscal text.
  if (type == "FACTURA") return "1";
  if (type == "NOTA CREDITO") return "2";
  if (type == "NOTA DEBITO") return "3";
  if (type == "DOC NO FISCAL") return "4";
  return nullptr;
}

void EmitterBlock(const Node& emitter) {
  const Documents& e = emitter.children;
  DGINode(e, CintaAuditoria::Nombre, "razon_social", Level(), false);
  TagValue("direccion", GetField(e, CintaAuditoria::Domicilio), Level());
  DGINode(e, CintaAuditoria::RUC, "cont_ruc", Level(), false);
  DGINode(e, CintaAuditoria::DV, "cont_dv", Level(), false);
  DGINode(e, CintaAuditoria::Registro, "numero_registro", Level(), false);
  // Registro is kept for the document numbers, and setting Emisor means ToDGIXML writes this block
  // only for the first document that carries an emitter record in a run.
  Registro = GetField(e, CintaAuditoria::Registro);
  Emisor = true;
}

// The "ventas" opening line and the elements taken from the opening record.
void OpenVentas(const Node& opening, const char* code) {
  const Documents& a = opening.children;
  // Documents are numbered from nVentas upward. The level raised here is lowered again by ToDGIXML
  // just before it closes "ventas".
  OpenTag("ventas", ToInt(static_cast<unsigned>(nVentas)), Level());
  LineEnd();
  ++nVentas;
  ++DGILevel;
  const std::string date = GetField(a, CintaAuditoria::Fecha);
  // The date is turned around into year, month, day, so 05/01/2008 is written as 20080105. A date
  // of any other length is written as stored.
  if (date.size() == 10) {  // DD/MM/YYYY
    TagValue("fecha", date.substr(6, 4) + date.substr(3, 2) + date.substr(0, 2), Level());
  } else {
    DGINode(a, CintaAuditoria::Fecha, "fecha", Level(), false);
  }
  const std::string time = GetField(a, CintaAuditoria::Hora);
  if (time.size() == 5) {  // HH:MM
    // For example 14:30 becomes 143000. A time that is not five characters long is written
    // unchanged.
    TagValue("hora", time.substr(0, 2) + time.substr(3, 2) + "00", Level());
  } else {
    DGINode(a, CintaAuditoria::Hora, "hora", Level(), false);
  }
  // In training mode every document is written as type 4, whatever its real type.
  TagValue("tipo_docu", TrainingMode ? "4" : code, Level());
  TagValue("num_docu", FullNumber(Registro, GetField(a, CintaAuditoria::Numero)), Level());
}

// The sale's fields, each the first of its tag, in one walk.
ITEM SaleLine(const Node& sale) {
  const std::string* field[6] = {};  // code, tax type, quantity, amount, price, description
  constexpr Tags kTags[6] = {CintaAuditoria::Codigo,   CintaAuditoria::TipoITBMS,
                             CintaAuditoria::Cantidad, CintaAuditoria::Monto,
                             CintaAuditoria::Precio,   CintaAuditoria::Descripcion};
  for (const Node& child : sale.children) {
    for (int i = 0; i < 6; ++i) {
      if (child.tag == kTags[i] && field[i] == nullptr) field[i] = &child.value;
    }
  }
  auto text = [&](int i) { return field[i] != nullptr ? *field[i] : std::string(); };
  ITEM line;
  line.Codigo = text(0);
  line.TipoITBMS = text(1);
  line.Cantidad = text(2);
  line.Monto = text(3);
  // A line without a quantity takes its amount as its price, and TagVenta counts it as one unit.
  line.Precio = line.Cantidad.empty() ? line.Monto : text(4);
  line.Descripcion = text(5);
  return line;
}

// Whether `line` voids the line written before it.
bool Voids(const ITEM& line, const ITEM& remembered) {
  // A void is a negative amount with the same quantity and tax type. It must also have the same
  // code, or the same description when the code is empty.
  if (!(FromAmount(line.Monto) < 0)) return false;
  if (line.Cantidad != remembered.Cantidad || line.TipoITBMS != remembered.TipoITBMS) {
    return false;
  }
  return line.Codigo.empty() ? line.Descripcion == remembered.Descripcion
                             : line.Codigo == remembered.Codigo;
}

std::string SaleElement(ITEM& line, TaxRates& rates, double ratio, unsigned id) {
  std::string element;
  // TagVenta's output goes into the string instead of the output, so SaleLines can replace an
  // element after it has been built.
  CaptureOutput capture(element);
  TagVenta(line, rates, ratio, id);
  return element;
}

// The document's "descrip_ventas" elements. They are built first and written once complete, so
// that a void netted into the line before it replaces that line's element in place.
void SaleLines(const Documents& children, TaxRates& rates, double ratio) {
  std::vector<std::string> elements;
  ITEM remembered;
  bool have_remembered = false;
  size_t remembered_at = 0;
  unsigned remembered_id = 0;
  unsigned id = 1;
  for (const Node& child : children) {
    if (child.tag != CintaAuditoria::Venta) continue;
    ITEM line = SaleLine(child);
    // Any line that does not void the remembered one becomes the new remembered line and gets the
    // next id.
    if (!have_remembered || !Voids(line, remembered)) {
      remembered = line;
      have_remembered = true;
      remembered_at = elements.size();
      remembered_id = id;
      elements.push_back(SaleElement(line, rates, ratio, id++));
    } else if (FromAmount(line.Monto) == -FromAmount(remembered.Monto)) {
      elements.push_back(SaleElement(line, rates, ratio, id++));
    } else {
      // A partial void is netted into the remembered line. For example 10.00 then -4.00 gives a
      // single element of 6.00 at the same place with the same id, and no new id is used.
      remembered.Monto = ToAmount(FromAmount(remembered.Monto) + FromAmount(line.Monto));
      remembered.Precio = ToAmount(FromAmount(remembered.Precio) + FromAmount(line.Precio));
      elements[remembered_at] = SaleElement(remembered, rates, ratio, remembered_id);
    }
  }
  for (const std::string& element : elements) Emit(element);
}

}  // namespace

void ToTervaldXML(const Node& node, unsigned depth) {
  // A leaf is written on a single line. A node with children gets an opening line, its children
  // one level deeper, and a closing line.
  if (node.children.empty()) {
    TagValue(node.name, node.value, depth);  // the same line as a leaf element's
    return;
  }
  OpenTag(node.name, {}, depth);
  LineEnd();
  for (const Node& child : node.children) ToTervaldXML(child, depth + 1);
  CloseTag(node.name, depth);
  LineEnd();
}

void ToDGIXML(const Node& document) {
  const Documents& children = document.children;
  const Node* emitter = nullptr;
  for (const Node& child : children) {
    // A cancellation record anywhere in the document means nothing of it is written, apart from a
    // notice in verbose mode.
    if (child.tag == CintaAuditoria::Cancelacion) {
      if (Verbose) std::puts("Documento cancelado, no se procesa.");
      return;
    }
    if (!Emisor && child.tag == CintaAuditoria::Emisor) emitter = &child;
  }
  if (!Emisor && emitter != nullptr) EmitterBlock(*emitter);

  double discounts = 0;
  double sales = 0;
  TaxRates rates;
  bool opened = false;
  bool non_fiscal = false;
  for (const Node& child : children) {
    switch (child.tag) {
      case CintaAuditoria::Apertura: {
        // Only the first opening record sets the type and writes the "ventas" opening. Any later
        // opening records are skipped.
        if (opened) break;  // the first opening record decides
        const char* code = TypeCode(GetField(child.children, CintaAuditoria::Tipo));
        // Returning before OpenVentas leaves DGILevel as it was, so the decrement at the end is
        // never reached without its matching increment.
        if (code == nullptr) return;
        non_fiscal = code[0] == '4';
        opened = true;
        OpenVentas(child, code);
        break;
      }
      case CintaAuditoria::Venta:
        sales += FromAmount(GetField(child.children, CintaAuditoria::Monto));
        break;
      case CintaAuditoria::Descuento:
        discounts += FromAmount(GetField(child.children, CintaAuditoria::Monto42));
        break;
      case CintaAuditoria::Discriminacion:
        // Each discrimination record replaces all earlier rates, so the last one in the document
        // sets the rate of every tax type.
        rates.clear();
        for (const Node& tax : child.children) {
          if (tax.tag != CintaAuditoria::ITBMS44) continue;
          rates[GetField(tax.children, CintaAuditoria::Tipo48)] =
              FromAmount(GetField(tax.children, CintaAuditoria::Tasa));
        }
        break;
      default:
        break;
    }
  }
  // No opening record was found, so no "ventas" element is open and nothing more is written.
  if (!opened) return;

  if (const Node* original = FirstChild(children, CintaAuditoria::DocOriginal)) {
    // The original document is written as registro-número. A fiscal document without one gets an
    // empty element, while a non-fiscal one gets none.
    TagValue("aplicado_a",
             GetField(original->children, CintaAuditoria::Registro27) + "-" +
                 GetField(original->children, CintaAuditoria::Numero28),
             Level());
  } else if (!non_fiscal) {
    TagValue("aplicado_a", "", Level());
  }
  if (const Node* customer = FirstChild(children, CintaAuditoria::Cliente)) {
    TagValue("RUC_comp", GetField(customer->children, CintaAuditoria::RUC23), Level());
    TagValue("nombre_comp", GetField(customer->children, CintaAuditoria::RazonSocial), Level());
  } else if (!non_fiscal) {
    TagValue("RUC_comp", "", Level());
    TagValue("nombre_comp", "", Level());
  }
  if (non_fiscal) {
    const std::string text = GetField(children, CintaAuditoria::TextoNoFiscal);
    if (!text.empty()) TagValue("descrip_prod", text, Level());
  } else {
    TagValue("desc_global", ToAmount(-discounts), Level());
    // For example, sales of 100 and discounts summing -10 give a ratio of 0.1, so each line's
    // price and tax are scaled by 0.9. When either total is zero the ratio is 0, which also avoids
    // a division by zero.
    const double ratio = discounts != 0 && sales != 0 ? -discounts / sales : 0;
    SaleLines(children, rates, ratio);
  }
  --DGILevel;
  CloseTag("ventas", Level());
  LineEnd();
}

void TagVenta(ITEM& line, TaxRates& rates, double ratio, unsigned id) {
  OpenTag("descrip_ventas", ToInt(id), Level());
  LineEnd();
  ++DGILevel;
  TagValue("descrip_prod", line.Descripcion, Level());
  // No quantity is one unit, written with the decimals of a quantity.
  static const std::string kOne = "1," + std::string(DECIMALES_CANTIDAD, '0');
  TagValue("cant_prod", ToAmount(line.Cantidad.empty() ? kOne : line.Cantidad), Level());
  TagValue("precio_ventas", ToAmount(FromAmount(line.Monto) * (1 - ratio)), Level());
  // With a quantity, the tax is taken on the unit price times the quantity. For example, price 5,
  // quantity 2, rate 7 and ratio 0.1 give 5·2·7/100·0.9 = 0.63.
  double base = FromAmount(line.Monto);
  double factor = 1;
  if (!line.Cantidad.empty()) {
    base = FromAmount(line.Precio);
    factor = FromAmount(line.Cantidad);
  }
  if (line.TipoITBMS == "E") {
    TagValue("monto_impuesto", ToAmount(0.0), Level());
    TagValue("cod_impuesto", "E", Level());
  } else {
    const double rate = rates[line.TipoITBMS];
    TagValue("monto_impuesto", ToAmount(base * factor * rate / 100 * (1 - ratio)), Level());
    char code[512];
    // The rate is written as a whole percentage, for example 7 gives "7%".
    std::snprintf(code, sizeof code, "%.f%%", rate);
    TagValue("cod_impuesto", code, Level());
  }
  --DGILevel;
  CloseTag("descrip_ventas", Level());
  LineEnd();
}

}  // namespace HostFunctions
