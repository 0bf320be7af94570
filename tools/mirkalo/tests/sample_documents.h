// The sample day of the copy tests: one document of every kind that the copy tool prints, and a
// copy document, in the order a day's tape holds them. The golden copies in golden/ are these
// documents laid out by hand.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "testing/tapebuilder/documents.h"

namespace mirkalotest {

inline tapebuilder::Item MakeItem(std::string descripcion, std::string monto, std::string itbms = "",
                                  std::string tipo_itbms = "", std::string codigo = "",
                                  std::string cantidad = "", std::string precio = "") {
  tapebuilder::Item i;
  i.descripcion = std::move(descripcion);
  i.monto = std::move(monto);
  i.itbms = std::move(itbms);
  i.tipo_itbms = std::move(tipo_itbms);
  i.codigo = std::move(codigo);
  i.cantidad = std::move(cantidad);
  i.precio = std::move(precio);
  return i;
}

inline tapebuilder::Payment MakePayment(std::string tipo, std::string descripcion, std::string monto) {
  tapebuilder::Payment p;
  p.tipo = std::move(tipo);
  p.descripcion = std::move(descripcion);
  p.monto = std::move(monto);
  return p;
}

// Invoice 152 with every record: a subtype, two header lines, items with and without code,
// quantity and price, one with its own tax type, a text, a discount, exempt, taxed and '5'
// rates, rounding, two payments, change, balance and two footer lines.
inline tapebuilder::Record SampleInvoice() {
  using tapebuilder::Line;
  tapebuilder::Invoice d;
  d.numero = 152;
  d.subtipo = "ORIGINAL";
  d.issuer->domicilios.push_back("LOCAL 3");
  d.encabezados = {"BIENVENIDOS", "ATENDIDO POR: ANA"};
  d.lines = {
      Line::Of(MakeItem("CAF\x90 MOLIDO 500G", "6.50", "7.00", "", "7501031311309", "2.000", "3.25")),
      Line::Of(MakeItem("PAN", "1.25", "0.00")),
      Line::Of(MakeItem("CIGARRILLOS", "4.00", "5.00", "", "IMP01", "1.000", "4.00")),
      Line::Of(MakeItem("BOLSA 1M\xFD", "0.10", "", "E")),
      Line::Texto("PROMOCION DE ENERO"),
      Line::Discount("DESCUENTO CLIENTE", "-0.50"),
  };
  d.subtotal = "11.35";
  d.taxes = {{"0.00", "1.35", "0.00", "E"}, {"7.00", "6.00", "0.42", "G"}, {"5.00", "4.00", "0.20", "I"}};
  d.redondeo = std::make_pair(std::string("REDONDEO"), std::string("0.03"));
  d.total = "12.00";
  d.payments = {MakePayment("01", "EFECTIVO", "10.00"), MakePayment("02", "TARJETA", "5.00")};
  d.cambio = "3.00";
  d.saldo = "0.00";
  d.pies = {"GRACIAS POR SU COMPRA", "VUELVA PRONTO"};
  return tapebuilder::Compose(d);
}

// Credit note 12 on invoice 152 of the same printer.
inline tapebuilder::Record SampleCreditNote() {
  tapebuilder::Invoice d;
  d.tipo = "NOTA CREDITO";
  d.numero = 12;
  d.hora = "11:30";
  d.encabezados = {};
  d.original = tapebuilder::Original{};
  d.original->numero = "152";
  d.lines = {tapebuilder::Line::Of(MakeItem("CAF\x90 MOLIDO 500G", "3.25", "7.00", "", "", "1.000", "3.25"))};
  d.subtotal = "3.25";
  d.taxes = {{"7.00", "3.25", "0.23", "G"}};
  d.total = "3.48";
  d.payments = {MakePayment("01", "EFECTIVO", "3.48")};
  d.pies = {};
  return tapebuilder::Compose(d);
}

// Debit note 3 for a customer without RUC, on a document without registration.
inline tapebuilder::Record SampleDebitNote() {
  tapebuilder::Invoice d;
  d.tipo = "NOTA DEBITO";
  d.numero = 3;
  d.hora = "12:00";
  d.encabezados = {};
  d.customer = tapebuilder::Customer{"CONSUMIDOR FINAL", "", ""};
  d.original = tapebuilder::Original{};
  d.original->registro = "";
  d.original->numero = "152";
  d.lines = {tapebuilder::Line::Of(MakeItem("CARGO POR ENVIO", "2.00", "", "G"))};
  d.subtotal = "2.00";
  d.taxes = {{"7.00", "2.00", "0.14", "G"}};
  d.total = "2.14";
  d.payments = {MakePayment("01", "EFECTIVO", "2.14")};
  d.pies = {};
  return tapebuilder::Compose(d);
}

// Invoice 153, cancelled by a power failure.
inline tapebuilder::Record SampleFiscalCancellation() {
  tapebuilder::Invoice d;
  d.numero = 153;
  d.hora = "12:30";
  d.customer.reset();
  d.lines = {tapebuilder::Line::Of(MakeItem("LECHE", "1.10", "0.00"))};
  d.cancelacion = tapebuilder::kPowerFailure;
  return tapebuilder::Compose(d);
}

inline tapebuilder::Record SampleNonFiscal(unsigned tag, uint32_t numero, std::string hora,
                                           std::vector<std::string> textos,
                                           std::string cancelacion = "") {
  tapebuilder::NonFiscal d;
  d.tag = tag;
  d.numero = numero;
  d.hora = std::move(hora);
  d.textos = std::move(textos);
  d.cancelacion = std::move(cancelacion);
  return tapebuilder::Compose(d);
}

inline tapebuilder::Record SampleXReport() {
  tapebuilder::Report r;
  r.tag = tapebuilder::kCierreX;
  r.tipo = "CIERRE X";
  r.hora = "14:00";
  r.hora_cierre = "14:00";
  r.ultima_factura = 152;
  r.cantidad_facturas = 1;
  r.monto_facturas = "12.00";
  r.ultimo_dnf = 7;
  r.cantidad_dnf = 2;
  r.ventas_gravadas = "10.00";
  r.ventas_no_gravadas = "1.35";
  r.rates = {{"7.00", "G", "0.42", "6.00"}};
  r.payments = {{"EFECTIVO", 1, "10.00"}};
  return tapebuilder::Compose(r);
}

inline tapebuilder::Record SampleZReport() {
  tapebuilder::Report r;
  r.ultima_factura = 153;
  r.cantidad_facturas = 2;
  r.monto_facturas = "12.00";
  r.ultima_nota_debito = 3;
  r.cantidad_notas_debito = 1;
  r.monto_notas_debito = "2.14";
  r.ultima_nota_credito = 12;
  r.cantidad_notas_credito = 1;
  r.monto_notas_credito = "3.48";
  r.ultimo_dnf = 9;
  r.cantidad_dnf = 4;
  r.ultima_x = 1;
  r.ventas_gravadas = "12.25";
  r.ventas_no_gravadas = "1.35";
  r.cantidad_devoluciones = 1;
  r.total_devoluciones = "3.48";
  r.cantidad_descuentos = 1;
  r.total_descuentos = "0.50";
  r.cantidad_cancelados = 2;
  r.bloqueos_total = 1;
  r.rates = {{"7.00", "G", "0.79", "11.25"}, {"5.00", "I", "0.20", "4.00"}, {"0.00", "E", "0.00", "1.35"}};
  r.payments = {{"EFECTIVO", 3, "15.62"}, {"TARJETA", 1, "5.00"}};
  return tapebuilder::Compose(r);
}

// The day: invoice, notes, cancellations, non-fiscal documents 96 and 97, the X report, a copy
// document and the Z report.
inline std::vector<tapebuilder::Record> SampleDay() {
  return {
      SampleInvoice(),
      SampleCreditNote(),
      SampleDebitNote(),
      SampleFiscalCancellation(),
      SampleNonFiscal(tapebuilder::kDocNoFiscalUsuario, 8, "13:00", {"PRUEBA DE IMPRESION"},
                      tapebuilder::kPowerFailure),
      SampleNonFiscal(tapebuilder::kDocNoFiscalInterno, 6, "08:00",
                      {"APERTURA DE CAJA", "", "FONDO: 50.00"}),
      SampleNonFiscal(tapebuilder::kDocNoFiscalUsuario, 7, "09:00", {"PEDIDO 4411", "MESA 3"}),
      SampleXReport(),
      SampleNonFiscal(tapebuilder::kDocNoFiscalCopia, 9, "15:00", {"COPIA DE FACTURA"}),
      SampleZReport(),
  };
}

}  // namespace mirkalotest
