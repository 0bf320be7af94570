// The sample journal: its tapes, Z counters and open day agree.
#include <gtest/gtest.h>

#include <string>

#include "testing/tapebuilder/journal.h"
#include "testing/tapebuilder/tests/tape_dump.h"

namespace {

using namespace tapebuilder;

// Rescales a decimal record to two decimals, dropping any further ones: 2.000 (2000 with 3
// decimals) gives 200, and 5 with no decimals gives 500.
int64_t Hundredths(const Record& r) {
  int64_t v = static_cast<int64_t>(r.magnitude);
  for (unsigned d = r.decimals; d < 2; ++d) v *= 10;
  for (unsigned d = r.decimals; d > 2; --d) v /= 10;
  return r.negative ? -v : v;
}

// Overloads tapebuilder::TypeOf by parameter type; gives an empty string when Apertura or its Tipo
// is missing.
std::string TypeOf(const Record& doc) {
  const Record* open = doc.Find(kApertura);
  const Record* type = open ? open->Find(kAperturaTipo) : nullptr;
  return type ? type->text : "";
}

TEST(Journal, DatesRunOnTheCalendar) {
  // Covers a month end, 2008 as a leap year against 2009, a year end and the 99 to 00 wrap;
  // DocumentDate reads 97 as 1997 and 08 as 2008, and BcdDate writes day, month and year as hex
  // digits.
  const char* cases[][2] = {{"080105", "080106"}, {"080131", "080201"}, {"080228", "080229"},
                            {"090228", "090301"}, {"081231", "090101"}, {"991231", "000101"}};
  for (const auto& c : cases) EXPECT_EQ(NextDate(c[0]), c[1]) << c[0];
  EXPECT_EQ(DocumentDate("080105"), "05/01/2008");
  EXPECT_EQ(DocumentDate("970105"), "05/01/1997");
  EXPECT_EQ(DocumentTime("201530"), "20:15");
  EXPECT_EQ(BcdDate("080105"), 0x05012008u);
}

// Recomputes each day's counters from its fiscal documents, in hundredths, and compares them with
// the journal's own; rates[0] is checked against the 7.00 rate.
TEST(Journal, SampleDaysAgreeWithTheirDocuments) {
  const Journal j = SampleJournal({.closed_days = 2});
  ASSERT_EQ(j.days().size(), 3u);
  uint32_t last_invoice = 0;
  for (const Day& day : j.days()) {
    int64_t invoiced = 0, credited = 0, base7 = 0;
    uint32_t first = 0, last = 0, count = 0;
    for (const Record& doc : day.documents) {
      if (doc.tag != kDocFiscal) continue;
      const std::string type = TypeOf(doc);
      const uint32_t number = doc.Find(kApertura)->Find(kAperturaNumero)->integer;
      const Record* total = doc.Find(kTotal);
      if (type == "FACTURA") {
        if (first == 0) first = number;
        last = number;
        ++count;
        if (total) invoiced += Hundredths(*total);
        if (const Record* taxes = doc.Find(kDiscriminacion)) {
          for (const Record& rate : taxes->children) {
            // Compares the magnitude alone, so this matches 7.00 only when the rate is written
            // with two decimals.
            if (rate.Find(kItbmsTasa)->magnitude == 700) base7 += Hundredths(*rate.Find(kItbmsBase));
          }
        }
      } else if (type == "NOTA CREDITO") {
        credited += Hundredths(*total);
      }
    }
    // last_invoice starts at 0, so the first day must begin at invoice 1 and each later day right
    // after the previous one.
    EXPECT_EQ(first, last_invoice + 1) << day.z;
    last_invoice = last;
    EXPECT_EQ(day.counters.invoices.first, first) << day.z;
    EXPECT_EQ(day.counters.invoices.last, last) << day.z;
    EXPECT_EQ(day.counters.invoices.count, count) << day.z;
    EXPECT_EQ(day.counters.invoices.amount, invoiced) << day.z;
    EXPECT_EQ(day.counters.credit_notes.amount, credited) << day.z;
    EXPECT_EQ(day.counters.rates[0].base, base7) << day.z;
    if (day.closed()) {
      EXPECT_GT(day.counters.rates[3].base, 0) << day.z;  // the 5 % rate
    }
  }
  EXPECT_EQ(j.days()[0].counters.invoices.count, 7u);  // five sales and two cancelled
  EXPECT_FALSE(j.days()[2].closed());
}

TEST(Journal, EachClosedTapeEndsWithItsCierreZ) {
  // Z 2's tape must start with its own marker dated 06/01/2008 and end with Z 2's CierreZ, while
  // the open day, Z 3, has none.
  const Journal j = SampleJournal({.closed_days = 2, .invoices = 2});
  const Bytes tape = j.Tape(2);
  ASSERT_GE(tape.size(), kMarkerSize);
  EXPECT_EQ(Bytes(tape.begin(), tape.begin() + kMarkerSize), ZetaMarker(2, 0x06012008));
  const std::string dump = tapebuilder::testing::Dump(tape).All();
  // rfind finds the last CierreZ, the report that closes this tape.
  const size_t z = dump.rfind("CierreZ{");
  ASSERT_NE(z, std::string::npos);
  EXPECT_NE(dump.substr(z).find("} Apertura{Tipo=CIERRE Z Numero=2 Fecha=06/01/2008 Hora=20:00} "
                                 "FechaInicio=06/01/2008 HoraInicio=08:00 FechaCierre=06/01/2008"),
            std::string::npos)
      << dump.substr(z, 300);
  EXPECT_NE(dump.find("UltimaFactura=8 CantidadFacturas=4 "), std::string::npos);
  EXPECT_NE(dump.find("CierreX{"), std::string::npos);
  EXPECT_NE(dump.find("DocNoFiscalCopia{"), std::string::npos);
  EXPECT_EQ(tapebuilder::testing::Dump(j.Tape(3)).All().find("CierreZ"), std::string::npos);
}

}  // namespace
