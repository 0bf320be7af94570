/*
 * Turns a tape-builder journal into a simulated printer's state. TotalsOf and CountersOf convert a
 * day's counters to the printer's totals and back. UseJournal fills the fiscal memory, working
 * memory, issuer data and audit tapes from the journal's days, then adds a sample log and a new
 * key. UseSampleJournal feeds it a generated sample journal.
 */
#include "testing/simprinter/sample.h"

#include "testing/simprinter/audit.h"

namespace simprinter {

namespace {

DocTotals DocOf(const tapebuilder::Counters::Kind& k) {
  DocTotals d;
  d.ultimo = k.last;
  d.cantidad = k.count;
  d.monto = k.amount;
  return d;
}

tapebuilder::Counters::Kind KindOf(uint32_t last, uint16_t count, int64_t amount) {
  tapebuilder::Counters::Kind k;
  k.last = last;
  k.count = count;
  k.amount = amount;
  return k;
}

std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// Copies field by field. The tax and payment arrays are matched by position, and each loop is
// bounded by the size of the DayTotals array.
DayTotals TotalsOf(const tapebuilder::Counters& c) {
  DayTotals t;
  t.facturas = DocOf(c.invoices);
  t.notas_debito = DocOf(c.debit_notes);
  t.notas_credito = DocOf(c.credit_notes);
  t.ultimo_dnf = c.non_fiscal.last;
  t.cantidad_dnf = c.non_fiscal.count;
  t.ultima_x = c.x_reports.last;
  t.ultima_auditoria = c.last_audit;
  t.ventas_gravadas = c.taxed_sales;
  t.ventas_no_gravadas = c.untaxed_sales;
  t.cantidad_devoluciones = c.returns_count;
  t.total_devoluciones = c.returns_total;
  t.cantidad_descuentos = c.discounts_count;
  t.total_descuentos = c.discounts_total;
  for (size_t i = 0; i < t.iva.size(); ++i) t.iva[i] = {c.rates[i].rate, c.rates[i].tax, c.rates[i].base};
  for (size_t i = 0; i < t.pagos.size(); ++i) t.pagos[i] = {c.payments[i].count, c.payments[i].amount};
  return t;
}

// This is not an exact inverse of TotalsOf. The non-fiscal amount and the X reports' count and
// amount come back as zero, because DayTotals keeps only the non-fiscal last number and count and
// the last X number. The kinds' first numbers are not set.
tapebuilder::Counters CountersOf(const DayTotals& t) {
  tapebuilder::Counters c;
  c.invoices = KindOf(t.facturas.ultimo, t.facturas.cantidad, t.facturas.monto);
  c.debit_notes = KindOf(t.notas_debito.ultimo, t.notas_debito.cantidad, t.notas_debito.monto);
  c.credit_notes = KindOf(t.notas_credito.ultimo, t.notas_credito.cantidad, t.notas_credito.monto);
  c.non_fiscal = KindOf(t.ultimo_dnf, t.cantidad_dnf, 0);
  c.x_reports = KindOf(t.ultima_x, 0, 0);
  c.last_audit = t.ultima_auditoria;
  c.taxed_sales = t.ventas_gravadas;
  c.untaxed_sales = t.ventas_no_gravadas;
  c.returns_count = t.cantidad_devoluciones;
  c.returns_total = t.total_devoluciones;
  c.discounts_count = t.cantidad_descuentos;
  c.discounts_total = t.total_descuentos;
  for (size_t i = 0; i < t.iva.size(); ++i) c.rates[i] = {t.iva[i].tasa, t.iva[i].impuestos, t.iva[i].base};
  for (size_t i = 0; i < t.pagos.size(); ++i) c.payments[i] = {t.pagos[i].cantidad, t.pagos[i].monto};
  return c;
}

bool UseJournal(PrinterState& s, const tapebuilder::Journal& journal) {
  const std::vector<tapebuilder::Day>& days = journal.days();
  // Both are cleared first, so a second call replaces the earlier journal rather than adding to
  // it.
  s.zs.clear();
  s.audit.tapes.clear();
  for (const tapebuilder::Day& d : days) {
    // Every day, open or closed, gets its tape keyed by its Z number. Only closed days go on to
    // make a Z record.
    s.audit.tapes[d.z] = {d.date(), Text(journal.Tape(d.z))};
    if (!d.closed()) continue;
    ZRecord z;
    z.fecha_inicio = d.start_date;
    z.hora_inicio = d.start_time;
    z.fecha_cierre = d.close_date;
    z.hora_cierre = d.close_time;
    z.totals = TotalsOf(d.counters);
    // Document type digits '1' to '5' key the ranges, in this order: invoices, debit notes, credit
    // notes, non-fiscal documents and X reports.
    const std::pair<char, const tapebuilder::Counters::Kind*> kinds[] = {
        {'1', &d.counters.invoices},   {'2', &d.counters.debit_notes}, {'3', &d.counters.credit_notes},
        {'4', &d.counters.non_fiscal}, {'5', &d.counters.x_reports}};
    for (const auto& [type, kind] : kinds) {
      // A non-zero first number gives the range from the first to the last document of that kind.
      if (kind->first != 0) z.ranges[type] = {kind->first, kind->last};
      else z.ranges[type] = {0, 0};  // none issued that day: no number resolves to it
    }
    s.zs.push_back(z);
  }
  // The last day is taken as the open one, so the journal must hold at least one day. If that day
  // is closed, it also got a Z record above.
  const tapebuilder::Day& open = days.back();
  s.day = TotalsOf(open.counters);
  s.day_start_date = open.start_date;
  s.day_start_time = open.start_time;
  // The clock starts at the open day's start date.
  s.date = open.start_date;
  s.tax_rates = journal.rates();
  // rz1 takes the first issuer name, or is set empty when the issuer has none.
  s.rz1 = journal.issuer.nombres.empty() ? "" : journal.issuer.nombres[0];
  s.ruc = journal.issuer.ruc;
  s.dv = journal.issuer.dv;
  s.reg = journal.issuer.registro;
  s.trade_name = journal.issuer.nombre_comercial;
  s.n1 = journal.issuer.distribuidor;
  s.ruc_dist = journal.issuer.ruc_distribuidor;
  s.dv_dist = journal.issuer.dv_distribuidor;
  // Address lines beyond the journal's domicilios are set empty, so none is left over from an
  // earlier state. Any extra domicilios are dropped.
  for (size_t i = 0; i < s.address.size(); ++i)
    s.address[i] = i < journal.issuer.domicilios.size() ? journal.issuer.domicilios[i] : "";
  UseSampleLog(s.audit);
  // The log is set before the key, and whether the key was made is the result.
  return UseNewKey(s.audit);
}

bool UseSampleJournal(PrinterState& state, const tapebuilder::SampleOptions& options) {
  return UseJournal(state, tapebuilder::SampleJournal(options));
}

}  // namespace simprinter
