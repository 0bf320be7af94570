/*
 * Builds a fixture's fiscal days by issuing documents into the open Day of a Journal while keeping
 * that day's Counters in step, so the reports and the tapes agree. Each Issue call numbers its
 * document from the counter of its kind, composes it into a Record appended to the open day's
 * documents, and adds its amounts to the counters. IssueX and CloseDay turn the counters into a
 * report through ReportOf, and CloseDay starts the next Day from Counters::NextDay. Tape writes
 * one day's stored Records into a Z, so edits made to days() show in later tapes, while the
 * counters keep the values from issue time.
 */
#include "testing/tapebuilder/journal.h"

#include <cstdio>
#include <stdexcept>

#include "testing/tapebuilder/tape_builder.h"

namespace tapebuilder {

namespace {

// Reads two digits at `at` with no digit check; std::string::at throws std::out_of_range past the
// end. Two("080105", 2) = 1.
int Two(const std::string& s, size_t at) { return (s.at(at) - '0') * 10 + (s.at(at + 1) - '0'); }

int Year(const std::string& yymmdd) {
  int yy = Two(yymmdd, 0);
  // Years above 96 are 19xx, all others 20xx: "97" gives 1997, "08" gives 2008.
  return yy > 96 ? 1900 + yy : 2000 + yy;
}

int DaysIn(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2008 and 2000 are leap years, 1900 is not. `month` must be 1 to 12.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string Quantity(uint32_t thousandths) {
  char text[32];
  // 1500 thousandths gives "1.500".
  std::snprintf(text, sizeof text, "%u.%03u", thousandths / 1000, thousandths % 1000);
  return text;
}

// Half up, for amounts that are not negative.
int64_t Divide(int64_t n, int64_t d) { return (n + d / 2) / d; }

// Invoices, and any value not named in the switch, count in `invoices`.
Counters::Kind& KindOf(Counters& c, Sale::Kind kind) {
  switch (kind) {
    case Sale::kCreditNote: return c.credit_notes;
    case Sale::kDebitNote: return c.debit_notes;
    case Sale::kInvoice: break;
  }
  return c.invoices;
}

// Numbers run on from the previous day because NextDay keeps `last`. `first` is set only once a
// day: with last 7, the call returns 8 and sets first to 8.
uint32_t Next(Counters::Kind& k) {
  ++k.last;
  ++k.count;
  if (k.first == 0) k.first = k.last;
  return k.last;
}

const char* TypeText(Sale::Kind kind) {
  switch (kind) {
    case Sale::kCreditNote: return "NOTA CREDITO";
    case Sale::kDebitNote: return "NOTA DEBITO";
    case Sale::kInvoice: break;
  }
  return "FACTURA";
}

}  // namespace

// A fresh Counters zeroes the counts, amounts, firsts, cancelled, day_blocks and payments. Only
// the last numbers, last_audit, total_blocks and the slot rates carry over.
Counters Counters::NextDay() const {
  Counters next;
  next.invoices.last = invoices.last;
  next.debit_notes.last = debit_notes.last;
  next.credit_notes.last = credit_notes.last;
  next.non_fiscal.last = non_fiscal.last;
  next.x_reports.last = x_reports.last;
  next.last_audit = last_audit;
  next.total_blocks = total_blocks;
  for (size_t i = 0; i < rates.size(); ++i) next.rates[i].rate = rates[i].rate;
  return next;
}

std::string DocumentDate(const std::string& yymmdd) {
  // Texts other than 6 characters pass through unchanged.
  if (yymmdd.size() != 6) return yymmdd;
  return yymmdd.substr(4, 2) + "/" + yymmdd.substr(2, 2) + "/" + std::to_string(Year(yymmdd));
}

std::string DocumentTime(const std::string& hhmmss) {
  // Seconds are dropped and texts under 4 characters pass through: "201500" gives "20:15".
  return hhmmss.size() < 4 ? hhmmss : hhmmss.substr(0, 2) + ":" + hhmmss.substr(2, 2);
}

uint32_t BcdDate(const std::string& yymmdd) {
  if (yymmdd.size() != 6) return 0;
  // The decimal digits DDMMYYYY are read as hex, so each digit becomes one nibble: "080105" gives
  // "05012008", then 0x05012008. A text other than 6 characters gives 0.
  const std::string ddmmyyyy = yymmdd.substr(4, 2) + yymmdd.substr(2, 2) + std::to_string(Year(yymmdd));
  return static_cast<uint32_t>(std::stoul(ddmmyyyy, nullptr, 16));
}

std::string NextDate(const std::string& yymmdd) {
  // Assumes a valid date. "080228" gives "080229" because 2008 is a leap year. "081231" gives
  // "090101".
  int year = Year(yymmdd), month = Two(yymmdd, 2), day = Two(yymmdd, 4) + 1;
  if (day > DaysIn(year, month)) {
    day = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  char text[40];
  // year % 100 folds the year back to two digits.
  std::snprintf(text, sizeof text, "%02d%02d%02d", year % 100, month, day);
  return text;
}

// Rates are hundredths like amounts: 1500 gives "15.00".
std::string RateText(uint16_t rate) { return Amount(rate); }

Report ReportOf(const Counters& c, unsigned tag, uint32_t numero, const std::string& start_date,
                const std::string& start_time, const std::string& close_date,
                const std::string& close_time) {
  Report r;
  r.tag = tag;
  // Any tag other than kCierreX gets the Z type text.
  r.tipo = tag == kCierreX ? "REPORTE X" : "CIERRE Z";
  r.numero = numero;
  // The opening record carries the close date and time, not the start.
  r.fecha = DocumentDate(close_date);
  r.hora = DocumentTime(close_time);
  r.fecha_inicio = DocumentDate(start_date);
  r.hora_inicio = DocumentTime(start_time);
  r.fecha_cierre = DocumentDate(close_date);
  r.hora_cierre = DocumentTime(close_time);
  r.ultima_factura = c.invoices.last;
  r.cantidad_facturas = c.invoices.count;
  r.monto_facturas = Amount(c.invoices.amount);
  r.ultima_nota_debito = c.debit_notes.last;
  r.cantidad_notas_debito = c.debit_notes.count;
  r.monto_notas_debito = Amount(c.debit_notes.amount);
  r.ultima_nota_credito = c.credit_notes.last;
  r.cantidad_notas_credito = c.credit_notes.count;
  r.monto_notas_credito = Amount(c.credit_notes.amount);
  r.ultimo_dnf = c.non_fiscal.last;
  r.cantidad_dnf = c.non_fiscal.count;
  r.ultima_x = c.x_reports.last;
  r.ultima_auditoria = c.last_audit;
  r.ventas_gravadas = Amount(c.taxed_sales);
  r.ventas_no_gravadas = Amount(c.untaxed_sales);
  r.cantidad_devoluciones = c.returns_count;
  r.total_devoluciones = Amount(c.returns_total);
  r.cantidad_descuentos = c.discounts_count;
  r.total_descuentos = Amount(c.discounts_total);
  r.cantidad_cancelados = c.cancelled;
  r.bloqueos_jornada = c.day_blocks;
  r.bloqueos_total = c.total_blocks;
  for (size_t i = 0; i < c.rates.size(); ++i) {
    // Slots with rate 0 are left out. A rated slot with no sales is still listed, with zero
    // amounts.
    if (c.rates[i].rate == 0) continue;
    r.rates.push_back({RateText(c.rates[i].rate), kRateTypes[i], Amount(c.rates[i].tax),
                       Amount(c.rates[i].base)});
  }
  for (size_t i = 0; i < c.payments.size(); ++i) {
    // Only means of payment used that day appear.
    if (c.payments[i].count == 0) continue;
    r.payments.push_back({kPaymentNames[i], c.payments[i].count, Amount(c.payments[i].amount)});
  }
  return r;
}

Journal::Journal(std::string start_date, std::array<uint16_t, 4> rates) : rates_(rates) {
  Day first;
  first.start_date = std::move(start_date);
  // Rates enter the first day's counters so that NextDay carries them to every later day.
  for (size_t i = 0; i < rates_.size(); ++i) first.counters.rates[i].rate = rates_[i];
  days_.push_back(std::move(first));
}

uint32_t Journal::Issue(const Sale& sale, const std::string& time) {
  Day& day = open_day();
  Counters& c = day.counters;
  Counters::Kind& kind = KindOf(c, sale.kind);
  // The number is taken first, so a cancelled document also uses a number and adds to the kind's
  // count, but not to its amount.
  const uint32_t number = Next(kind);
  Invoice doc;
  doc.tipo = TypeText(sale.kind);
  doc.numero = number;
  doc.fecha = DocumentDate(day.start_date);
  doc.hora = DocumentTime(time);
  doc.issuer = issuer;
  doc.encabezados = headers;
  doc.customer = sale.customer;
  doc.original = sale.original;
  doc.pies = footers;
  doc.registro = issuer.registro;
  doc.version = version;

  int64_t exempt = 0, sum = 0;
  std::array<int64_t, 4> bases{};
  for (const SaleItem& it : sale.items) {
    // Quantity is in thousandths: price 125 at 2000 gives Divide(250000, 1000) = 250, that is
    // 2.50. With quantity 0 the price is the amount.
    const int64_t amount = it.quantity == 0 ? it.price : Divide(it.price * it.quantity, 1000);
    Item item;
    item.codigo = it.code;
    item.descripcion = it.description;
    if (it.quantity != 0) {
      item.cantidad = Quantity(it.quantity);
      item.precio = Amount(it.price);
    }
    item.monto = Amount(amount);
    // An item is taxed only in slots 1 to 4 with a nonzero rate. Slot 0, any higher slot and a
    // zero-rate slot are exempt.
    const bool taxed = it.slot >= 1 && it.slot <= 4 && rates_[it.slot - 1] != 0;
    // own_type writes a type code; otherwise the rate text is written, "0.00" when exempt.
    if (it.own_type) {
      item.tipo_itbms = taxed ? kRateTypes[it.slot - 1] : kExemptType;
    } else {
      item.itbms = taxed ? RateText(rates_[it.slot - 1]) : RateText(0);
    }
    doc.lines.push_back(Line::Of(item));
    sum += amount;
    if (taxed) {
      bases[it.slot - 1] += amount;
    } else {
      exempt += amount;
    }
  }
  // The text line is added before the cancellation check, so a cancelled document keeps it.
  if (!sale.text.empty()) doc.lines.push_back(Line::Texto(sale.text));
  // A cancelled document ends after its lines: no discount, subtotal, taxes, totals or payments,
  // and it adds no amounts to the counters.
  if (!sale.cancelled.empty()) {
    doc.cancelacion = sale.cancelled;
    ++c.cancelled;
    day.documents.push_back(Compose(doc));
    return number;
  }
  // The discount is a negative body line, and the subtotal is taken after it.
  if (sale.discount != 0) doc.lines.push_back(Line::Discount("DESCUENTO", Amount(-sale.discount)));
  if (sale.subtotal) doc.subtotal = Amount(sum - sale.discount);
  int64_t tax = 0;
  // The exempt line comes first in the summary, then the rated slots in slot order.
  if (exempt != 0) doc.taxes.push_back({RateText(0), Amount(exempt), Amount(0), kExemptType});
  for (size_t i = 0; i < bases.size(); ++i) {
    if (bases[i] == 0) continue;
    // Tax is rounded half up per slot: base 250 at rate 700 gives (175000 + 5000) / 10000 = 18.
    const int64_t t = Divide(bases[i] * rates_[i], 10000);
    doc.taxes.push_back({RateText(rates_[i]), Amount(bases[i]), Amount(t), kRateTypes[i]});
    tax += t;
    // Only invoices feed the per-rate totals; a note's tax shows only in its own total.
    if (sale.kind == Sale::kInvoice) {
      c.rates[i].base += bases[i];
      c.rates[i].tax += t;
    }
  }
  int64_t total = sum - sale.discount + tax;
  // Rounds down to a multiple of 5 hundredths: total 1237 gives a Redondeo of -0.02 and a total of
  // 1235.
  if (sale.rounding && total % 5 != 0) {
    doc.redondeo = {{"REDONDEO", Amount(-(total % 5))}};
    total -= total % 5;
  }
  doc.total = Amount(total);
  int64_t cash = total;
  if (sale.two_payments) {
    // The card takes half rounded down and cash takes the rest: 1235 splits into 617 card and 618
    // cash.
    const int64_t card = total / 2;
    doc.payments.push_back({"02", kPaymentNames[1], Amount(card)});
    ++c.payments[1].count;
    c.payments[1].amount += card;
    cash = total - card;
  }
  // The cash record shows the amount handed over, change included, but the counters add only the
  // cash that pays the total.
  doc.payments.push_back({"01", kPaymentNames[0], Amount(cash + sale.tendered_extra)});
  ++c.payments[0].count;
  c.payments[0].amount += cash;
  if (sale.tendered_extra != 0) doc.cambio = Amount(sale.tendered_extra);
  if (sale.two_payments) doc.saldo = Amount(0);

  // Every kind adds its total to its own amount. Only invoices feed taxed and untaxed sales and
  // the discounts, and credit notes also count as returns.
  kind.amount += total;
  if (sale.kind == Sale::kInvoice) {
    int64_t taxed = 0;
    for (int64_t b : bases) taxed += b;
    c.taxed_sales += taxed;
    c.untaxed_sales += exempt;
    if (sale.discount != 0) {
      ++c.discounts_count;
      c.discounts_total += sale.discount;
    }
  } else if (sale.kind == Sale::kCreditNote) {
    ++c.returns_count;
    c.returns_total += total;
  }
  day.documents.push_back(Compose(doc));
  return number;
}

// All non-fiscal tags share one numbering counter, and a cancelled one counts in the day's
// `cancelled`.
uint32_t Journal::IssueNonFiscal(unsigned tag, std::vector<std::string> lines, const std::string& time,
                                 const std::string& cancelled) {
  Day& day = open_day();
  NonFiscal doc;
  doc.tag = tag;
  doc.numero = Next(day.counters.non_fiscal);
  doc.fecha = DocumentDate(day.start_date);
  doc.hora = DocumentTime(time);
  doc.issuer = issuer;
  doc.textos = std::move(lines);
  doc.cancelacion = cancelled;
  doc.registro = issuer.registro;
  doc.version = version;
  if (!cancelled.empty()) ++day.counters.cancelled;
  day.documents.push_back(Compose(doc));
  return doc.numero;
}

uint32_t Journal::IssueX(const std::string& time) {
  Day& day = open_day();
  // The X number is taken before the report is built, so the report's ultima_x is its own number.
  const uint32_t number = Next(day.counters.x_reports);
  Report x = ReportOf(day.counters, kCierreX, number, day.start_date, day.start_time, day.start_date, time);
  x.issuer = issuer;
  x.registro = issuer.registro;
  x.version = version;
  day.documents.push_back(Compose(x));
  return number;
}

void Journal::CloseDay(const std::string& time) {
  Day& day = open_day();
  // The day closes on its start date, so a day never spans midnight.
  day.close_date = day.start_date;
  day.close_time = time;
  // The Z report does not change the counters; the next day opens with the default start time.
  Report z = ReportOf(day.counters, kCierreZ, day.z, day.start_date, day.start_time, day.close_date,
                      day.close_time);
  z.issuer = issuer;
  z.registro = issuer.registro;
  z.version = version;
  day.documents.push_back(Compose(z));
  Day next;
  next.z = day.z + 1;
  next.start_date = NextDate(day.close_date);
  next.counters = day.counters.NextDay();
  days_.push_back(std::move(next));
}

Bytes Journal::Tape(unsigned z) const {
  // `z` is 1-based. The open day also has a tape, dated by its start date and holding no CierreZ.
  if (z < 1 || z > days_.size()) throw std::invalid_argument("no such day in the journal");
  const Day& day = days_[z - 1];
  Z tape(z, BcdDate(day.date()));
  for (const Record& doc : day.documents) tape.Put(doc);
  return tape.bytes();
}

// --- The sample ----------------------------------------------------------------------------

namespace {

// Customers rotate with the invoice index, i % 3.
const char* const kCustomers[][3] = {
    {"JOS\x90 P\x90REZ & HIJOS", "8-123-456", "CLIENTE FRECUENTE"},
    {"COMERCIAL MU\xA5OZ S.A.", "155-2020-33", ""},
    {"CAF\x90 <LA ESQUINA>", "4-55-1234", "MESA 4"},
};

// line % 5 picks the item. Fields are code, description, quantity, price, slot and own_type. `i`
// shifts the first two prices so invoices differ.
SaleItem SampleItem(unsigned i, unsigned line) {
  switch (line % 5) {
    case 0: return {"7501001", "PAN DE MA\xA5" "ANA", 2000, 125 + i, 1, false};
    case 1: return {"", "CAF\x90 MOLIDO", 0, 450 + 10 * i, 2, false};
    case 2: return {"7501003", "LECHE \xF1\xF5 ENTERA", 1500, 98, 0, false};  // exempt
    case 3: return {"7501004", "REFRESCO", 3000, 75, 4, false};               // the '5' rate
    default: return {"7501005", "JAB\xA2N", 0, 310, 3, true};                 // its own type
  }
}

Sale SampleSale(unsigned i) {
  Sale sale;
  // i from 1 to 5 gives 1 to 5 lines, and i = 6 starts again at 1. The line count picks the
  // extras: 2 lines give change, 3 a discount and subtotal, 4 two payments, 5 rounding and a text.
  const unsigned lines = (i - 1) % 5 + 1;
  for (unsigned l = 0; l < lines; ++l) sale.items.push_back(SampleItem(i, l));
  const char* const* c = kCustomers[i % 3];
  sale.customer = Customer{c[0], c[1], c[2]};
  sale.discount = lines == 3 ? 50 : 0;
  sale.subtotal = lines >= 3;
  sale.rounding = lines == 5;
  sale.two_payments = lines == 4;
  sale.tendered_extra = lines == 2 ? 155 : 0;
  if (lines == 5) sale.text = "GARANT\xD6" "A 30 D\xD6" "AS \xFF\xF0";
  return sale;
}

}  // namespace

Journal SampleJournal(const SampleOptions& options) {
  Journal j;
  for (unsigned d = 0; d < options.closed_days; ++d) {
    std::vector<uint32_t> numbers;
    for (unsigned i = 1; i <= options.invoices; ++i) {
      char time[40];
      // Invoice i is issued at 09:ii:00, and the hour moves on every 60 invoices.
      std::snprintf(time, sizeof time, "%02u%02u00", 9 + (i / 60) % 10, i % 60);
      numbers.push_back(j.Issue(SampleSale(i), time));
    }
    const std::string fecha = DocumentDate(j.open_day().start_date);
    // The notes refer to the day's first invoice and to its second (or first again when there is
    // only one). Their 09:01 and 09:02 times match the sample invoices 1 and 2.
    if (!numbers.empty()) {
      Sale credit;
      credit.kind = Sale::kCreditNote;
      credit.items = {{"7501001", "DEVOLUCI\xE0N PAN", 1000, 125, 1, false}};
      credit.original = Original{j.issuer.registro, std::to_string(numbers[0]), fecha, "09:01"};
      j.Issue(credit, "160000");
      Sale debit;
      debit.kind = Sale::kDebitNote;
      debit.items = {{"", "RECARGO POR ENTREGA", 0, 200, 1, false}};
      debit.original = Original{j.issuer.registro, std::to_string(numbers[numbers.size() > 1 ? 1 : 0]),
                                fecha, "09:02"};
      j.Issue(debit, "161000");
    }
    j.IssueNonFiscal(kDocNoFiscalUsuario, {"VALE POR UN CAF\x90", "PRESENTE ESTE TICKET"}, "170000");
    if (options.every_kind) {
      // Tape order follows call order, so this 08:05 document follows the later ones.
      j.IssueNonFiscal(kDocNoFiscalInterno, {"APERTURA DE CAJA", "FONDO: 50.00"}, "080500");
      Sale power;
      power.items = {SampleItem(1, 0)};
      power.cancelled = kPowerFailure;
      j.Issue(power, "171000");
      Sale user;
      user.items = {SampleItem(1, 1), SampleItem(1, 2)};
      user.cancelled = kCancelledByUser;
      j.Issue(user, "172000");
      j.IssueNonFiscal(kDocNoFiscalUsuario, {"TEXTO INCOMPLETO"}, "173000", kPowerFailure);
      j.IssueNonFiscal(kDocNoFiscalCopia, {"COPIA DE FACTURA", "PAN DE MA\xA5" "ANA   2.50"}, "174000");
    }
    // Each closed day ends with its X report and then its CierreZ.
    j.IssueX("180000");
    j.CloseDay("200000");
  }
  // No CloseDay follows, so days() holds closed_days + 1 days, the last one open.
  j.Issue(SampleSale(1), "090100");
  j.Issue(SampleSale(2), "090200");
  j.IssueNonFiscal(kDocNoFiscalUsuario, {"DOCUMENTO DEL D\xD6" "A ABIERTO"}, "100000");
  return j;
}

}  // namespace tapebuilder
