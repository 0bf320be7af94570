// Test fixture: a printer's fiscal days told as the documents it issued. From one Journal follow
// the audit tape of every Z (the documents, closed by a CierreZ report), the counters of each Z
// record of the fiscal memory and the working memory of the open day, so that all three agree:
// a document number on a tape lies in the range of the Z that holds it, and every total of a Z
// is the sum of that day's documents.
//
//   tapebuilder::Journal j = tapebuilder::SampleJournal({.closed_days = 3});
//   j.days()[0].documents[1].Remove(tapebuilder::kCliente);   // edit before the tapes are made
//   tapebuilder::Bytes tape = j.Tape(1);
//
// Amounts are integer hundredths, quantities thousandths, rates hundredths of a percent
// (700 = 7.00 %). Dates are YYMMDD and times HHMMSS texts, as the printer's answers carry them;
// the documents write them as DD/MM/YYYY and HH:MM.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/tapebuilder/documents.h"

namespace tapebuilder {

using Bytes = std::vector<unsigned char>;

// The counters and totals of one fiscal day, in the fields of a Z record. The last numbers run
// on from day to day; the counts and amounts are the day's own.
struct Counters {
  struct Kind {
    uint32_t first = 0;  // first number issued in the day, 0 when none
    uint32_t last = 0;   // last number issued so far
    uint16_t count = 0;
    int64_t amount = 0;
  };
  Kind invoices, debit_notes, credit_notes, non_fiscal, x_reports;
  uint32_t last_audit = 0;
  int64_t taxed_sales = 0, untaxed_sales = 0;
  uint16_t returns_count = 0;
  int64_t returns_total = 0;
  uint16_t discounts_count = 0;
  int64_t discounts_total = 0;
  uint32_t cancelled = 0, day_blocks = 0, total_blocks = 0;
  struct Rate {
    uint16_t rate = 0;
    int64_t tax = 0, base = 0;
  };
  std::array<Rate, 4> rates{};
  struct Paid {
    uint16_t count = 0;
    int64_t amount = 0;
  };
  std::array<Paid, 5> payments{};

  // The next day's start: last numbers and rates kept, everything else 0.
  Counters NextDay() const;
};

// Type codes of the four rate slots and names of the five means of payment, as the documents
// and reports write them. A rate of 0 is exempt, type "E".
inline constexpr const char* kRateTypes[4] = {"G", "T", "L", "I"};
inline constexpr const char* kExemptType = "E";
inline constexpr const char* kPaymentNames[5] = {"EFECTIVO", "TARJETA", "CHEQUE", "VALES", "OTROS"};

// "080105" -> "05/01/2008"; "201500" -> "20:15".
std::string DocumentDate(const std::string& yymmdd);
std::string DocumentTime(const std::string& hhmmss);
// The BCD word DDMMYYYY of a YYMMDD date.
uint32_t BcdDate(const std::string& yymmdd);
// The calendar day after a YYMMDD date.
std::string NextDate(const std::string& yymmdd);
// A rate in hundredths as the tape writes it: 700 -> "7.00".
std::string RateText(uint16_t rate);

// The CierreZ (or CierreX) report of a day's counters: numero is the Z (or X) number, the
// opening record is dated at the close.
Report ReportOf(const Counters& c, unsigned tag, uint32_t numero, const std::string& start_date,
                const std::string& start_time, const std::string& close_date,
                const std::string& close_time);

struct Day {
  unsigned z = 1;
  std::string start_date = "080105", start_time = "080000";
  std::string close_date, close_time;  // empty while the day is open
  Counters counters;
  std::vector<Record> documents;  // in tape order
  bool closed() const { return !close_date.empty(); }
  // The tape's date: the closing date, or the start date of the open day.
  const std::string& date() const { return closed() ? close_date : start_date; }
};

// One item of a sale. quantity 0 leaves quantity and price out (the amount stands alone);
// slot 0 is exempt, 1 to 4 the rate slots; own_type writes the item's tax type in place of its
// rate.
struct SaleItem {
  std::string code, description;
  uint32_t quantity = 0;  // thousandths
  int64_t price = 0;      // hundredths: the unit price, or the amount when quantity is 0
  unsigned slot = 1;
  bool own_type = false;
};

struct Sale {
  enum Kind { kInvoice, kCreditNote, kDebitNote } kind = kInvoice;
  std::vector<SaleItem> items;
  std::optional<Customer> customer = Customer{};
  std::optional<Original> original;  // the notes
  std::string text;                  // a fiscal text line after the items, when not empty
  int64_t discount = 0;              // a global discount off the total
  bool subtotal = false;
  bool rounding = false;             // the total rounded down to 0.05 with a Redondeo record
  bool two_payments = false;         // part by card, the rest in cash with a balance record
  int64_t tendered_extra = 0;        // cash handed over beyond the total: the change
  std::string cancelled;             // a cancelled document: the cause
};

class Journal {
 public:
  explicit Journal(std::string start_date = "080105", std::array<uint16_t, 4> rates = {700, 1000, 1500, 500});

  Issuer issuer;
  std::vector<std::string> headers{"BIENVENIDOS", "SUCURSAL CENTRO"};
  std::vector<std::string> footers{"GRACIAS POR SU COMPRA"};
  std::string version = "V01.02";

  // Documents of the open day, at the time given (HHMMSS); each returns its number.
  uint32_t Issue(const Sale& sale, const std::string& time = "101500");
  uint32_t IssueNonFiscal(unsigned tag, std::vector<std::string> lines,
                          const std::string& time = "110000", const std::string& cancelled = "");
  uint32_t IssueX(const std::string& time = "150000");
  // Closes the open day with its CierreZ at the time given; the next day opens on the next
  // calendar day at 08:00:00.
  void CloseDay(const std::string& time = "200000");

  std::vector<Day>& days() { return days_; }
  const std::vector<Day>& days() const { return days_; }
  Day& open_day() { return days_.back(); }
  // The tape of Z z (1 = the first day): its ZETA marker and its documents.
  Bytes Tape(unsigned z) const;
  const std::array<uint16_t, 4>& rates() const { return rates_; }

 private:
  std::array<uint16_t, 4> rates_;
  std::vector<Day> days_;
};

// The sample journal that the simulated printer serves: `closed_days` days, each with
// `invoices` invoices of one to five lines (customer, tax breakdown with exempt, taxed and '5'
// rates, payments; discount, rounding, change and balance among them), a credit note and a
// debit note that refer to the day's first invoices, a non-fiscal document, with `every_kind`
// an internal non-fiscal document, two cancelled invoices (power failure and user), a cancelled
// non-fiscal document and a copy document, then an X report and the CierreZ; the open day
// after them holds two invoices and a non-fiscal document. Texts hold code page 850 bytes and
// bytes from 0xF0 up. Day 1 is 5 January 2008.
struct SampleOptions {
  unsigned closed_days = 3;
  unsigned invoices = 5;
  bool every_kind = true;
};
Journal SampleJournal(const SampleOptions& options = {});

}  // namespace tapebuilder
