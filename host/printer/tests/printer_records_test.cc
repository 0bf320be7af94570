/*
 * Checks the conversions that turn a printer answer, a vector of text fields, into the driver's
 * records. Index 0 and 1 of each answer hold the two status words, so data starts at index 2.
 * Amounts are read as hundredths, integers stop at the first non-digit and saturate, text is cut
 * to the destination array, and fields past the end of a short answer read as empty. Each Fill
 * function is checked at the indices its record layout uses.
 */
#include "host/printer/printer_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PrinterRecords::Fields;

// An answer of `count` fields: the status words, then "" for every data field.
Fields Answer(size_t count) {
  // Fields past the two status words stay empty strings, so a test only sets the fields it checks.
  Fields f(count);
  f[0] = "0000";
  f[1] = "0000";
  return f;
}

TEST(PrinterRecordsTest, AmountsAreHundredths) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"12345", 123.45}, {"-500", -5.0}, {"", 0.0},       {"  7", 0.07},
      {"+250", 2.5},     {"x1", 0.0},    {"100abc", 1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(PrinterRecords::ToAmount(c.text), c.value) << c.text;
}

TEST(PrinterRecordsTest, IntegersStopAtTheFirstNonDigit) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"700", 700},
      {"  -3x", -3},
      {"abc", 0},
      {"", 0},
      {"+12", 12},
      {"4294967295", 4294967295LL},
      {"99999999999999999999999", INT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(PrinterRecords::ToInteger(c.text), c.value) << c.text;
}

TEST(PrinterRecordsTest, TextIsCutToTheArray) {
  char out[5];
  // With an array of 5 the text keeps 4 characters and the terminator.
  PrinterRecords::ToText("abcdefgh", out, sizeof out);
  EXPECT_STREQ(out, "abcd");
  PrinterRecords::ToText("ab", out, sizeof out);
  EXPECT_STREQ(out, "ab");
}

TEST(PrinterRecordsTest, ZRecordFromItsAnswer) {
  Fields f = Answer(48);
  f[2] = "7";
  f[3] = "080105";
  f[4] = "134530";
  f[5] = "080106";
  f[6] = "200000";
  f[7] = "123";    // invoices: last, count, amount
  // 65537 is 65536 + 1, so its low 16 bits leave a count of 1.
  f[8] = "65537";  // a 16-bit count keeps its low 16 bits
  f[9] = "12345";
  f[10] = "9";   // debit notes
  f[13] = "11";  // credit notes
  f[16] = "44";  // last non-fiscal document
  f[18] = "3";   // last X
  f[19] = "2";   // last audit report
  f[20] = "100000";
  f[25] = "-250";
  f[26] = "700";  // first rate: rate, tax, base
  f[27] = "70";
  f[28] = "1000";
  // Rates are triples from index 26 (26, 29, 32, 35), so 35 is the fourth rate's rate.
  f[35] = "1500";  // fourth rate
  f[38] = "4";     // first payment: count, then amount
  f[39] = "4500";
  // Payments are pairs from index 38 (38, 40, 42, 44, 46), so 46 and 47 are the fifth payment's
  // count and amount.
  f[46] = "1";  // fifth payment
  f[47] = "99";
  Eprom::ZDATA z;
  PrinterRecords::FillZData(f, z);
  EXPECT_EQ(z.FechaInicio, 0x05012008u);
  EXPECT_EQ(z.HoraInicio, 0x30450013u);
  EXPECT_EQ(z.FechaCierre, 0x06012008u);
  EXPECT_EQ(z.HoraCierre, 0x00000020u);
  EXPECT_EQ(z.Facturas.Ultimo, 123u);
  EXPECT_EQ(z.Facturas.Cantidad, 1u);
  EXPECT_DOUBLE_EQ(z.Facturas.Monto, 123.45);
  EXPECT_EQ(z.NotasDebito.Ultimo, 9u);
  EXPECT_EQ(z.NotasCredito.Ultimo, 11u);
  EXPECT_EQ(z.UltimoDNF, 44u);
  EXPECT_EQ(z.UltimaX, 3u);
  EXPECT_EQ(z.UltimaAuditoria, 2u);
  EXPECT_DOUBLE_EQ(z.TotalVentasGravadas, 1000.0);
  EXPECT_DOUBLE_EQ(z.TotalDescuentos, -2.5);
  EXPECT_EQ(z.IVA[0].Tasa, 700u);
  EXPECT_DOUBLE_EQ(z.IVA[0].Impuestos, 0.70);
  EXPECT_DOUBLE_EQ(z.IVA[0].Base, 10.0);
  EXPECT_EQ(z.IVA[3].Tasa, 1500u);
  EXPECT_EQ(z.Pagos[0].Cantidad, 4u);
  EXPECT_DOUBLE_EQ(z.Pagos[0].Monto, 45.0);
  EXPECT_EQ(z.Pagos[4].Cantidad, 1u);
  EXPECT_DOUBLE_EQ(z.Pagos[4].Monto, 0.99);
}

TEST(PrinterRecordsTest, WorkingMemoryFromItsAnswer) {
  Fields f = Answer(44);
  f[2] = "41";
  f[3] = "110";
  f[6] = "8";
  f[9] = "12";
  f[12] = "30";
  f[14] = "5";
  f[22] = "1000";  // first rate
  // Rates are triples from 22, giving 31, 32, 33 for the fourth rate, so 33 is its base and 7
  // reads as 0.07; payments follow as pairs from 34, putting the fifth amount at 43.
  f[33] = "7";     // base of the fourth rate
  f[34] = "2";     // first payment count
  f[43] = "-100";  // fifth payment amount
  PrinterRecords::INFO_MEM mem;
  PrinterRecords::FillInfoMem(f, mem);
  EXPECT_EQ(mem.Numero, 41u);
  EXPECT_EQ(mem.Facturas.Ultimo, 110u);
  EXPECT_EQ(mem.NotasDebito.Ultimo, 8u);
  EXPECT_EQ(mem.NotasCredito.Ultimo, 12u);
  EXPECT_EQ(mem.UltimoDNF, 30u);
  EXPECT_EQ(mem.UltimaX, 5u);
  EXPECT_EQ(mem.IVA[0].Tasa, 1000u);
  EXPECT_DOUBLE_EQ(mem.IVA[3].Base, 0.07);
  EXPECT_EQ(mem.Pagos[0].Cantidad, 2u);
  EXPECT_DOUBLE_EQ(mem.Pagos[4].Monto, -1.0);
}

TEST(PrinterRecordsTest, InitialisationDataCarriesRucBeforeRegistration) {
  Fields f = Answer(13);
  // The 60-character name is expected cut to 46 characters.
  f[2] = std::string(60, 'A');
  f[3] = "linea 2";
  f[5] = "1234567-1-123456";
  f[6] = "12";
  f[7] = "ABC1234567";
  f[8] = "DISTRIBUIDOR";
  f[11] = "7654321";
  // The three-digit check digit is expected cut to two.
  f[12] = "345";
  Eprom::INIDATA ini;
  PrinterRecords::FillIniData(f, ini);
  EXPECT_EQ(std::string(ini.RZ1), std::string(46, 'A'));
  EXPECT_STREQ(ini.RZ2, "linea 2");
  EXPECT_STREQ(ini.RZ3, "");
  EXPECT_STREQ(ini.RUC, "1234567-1-123456");
  EXPECT_STREQ(ini.DV, "12");
  EXPECT_STREQ(ini.REG, "ABC1234567");
  EXPECT_STREQ(ini.N1, "DISTRIBUIDOR");
  EXPECT_STREQ(ini.RUCDistribuidor, "7654321");
  EXPECT_STREQ(ini.DVDistribuidor, "34");
}

TEST(PrinterRecordsTest, StatusAndCapabilities) {
  Fields f = Answer(13);
  // Fields 2 to 12 hold 20 to 120, so Numeros[i] reads field i + 2.
  for (size_t i = 2; i < 13; ++i) f[i] = std::to_string(i * 10);
  PrinterRecords::INFO_STATUS status;
  PrinterRecords::FillInfoStatus(f, status);
  EXPECT_EQ(status.Numeros[0], 20u);
  EXPECT_EQ(status.Numeros[PrinterRecords::INFO_STATUS::ULTIMA_ZETA], 60u);
  EXPECT_EQ(status.Numeros[10], 120u);

  Fields c = {"0000", "0000", "46", "28", "12"};
  PrinterRecords::CARACTERISTICAS_IMPRESOR caps;
  PrinterRecords::FillCaracteristicas(c, caps);
  EXPECT_EQ(caps.AnchoLinea, 46u);
  EXPECT_EQ(caps.AnchoDescripcion, 28u);
  EXPECT_EQ(caps.AnchoMonto, 12u);
}

TEST(PrinterRecordsTest, ShortAnswersReadAsEmptyFields) {
  // A single-field answer leaves every data field missing; they read as "", so the record's 5 is
  // overwritten with 0.
  Fields f = {"0000"};
  Eprom::ZDATA z;
  z.Facturas.Ultimo = 5;
  PrinterRecords::FillZData(f, z);
  EXPECT_EQ(z.Facturas.Ultimo, 0u);
  EXPECT_EQ(PrinterRecords::Field(f, 99), "");
}

TEST(PrinterRecordsTest, NewRecordsStartAtZero) {
  Eprom::ZDATA z;
  EXPECT_EQ(z.FechaCierre, 0u);
  EXPECT_EQ(z.Pagos[4].Cantidad, 0u);
  PrinterRecords::INFO_MEM mem;
  EXPECT_EQ(mem.Facturas.Ultimo, 0u);
  EXPECT_DOUBLE_EQ(mem.IVA[2].Base, 0.0);
}

}  // namespace
