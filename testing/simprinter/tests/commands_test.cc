/*
 * Runs requests through Execute on fresh PrinterStates and checks each answer field by field,
 * along with the state changes a command makes. TwoDays gives a fixture of two closed days plus an
 * open one. The tests cover refusals and their fiscal bits, the status, Z record and
 * working-memory answers, document ranges by Z, the daily close, copy documents, and requests with
 * too many fields. They also cover initialisation, tax rates, clock, configuration, and the model
 * settings made by UseModel.
 */
#include <gtest/gtest.h>

#include "testing/simprinter/state.h"
#include "testing/simprinter/wire.h"

namespace simprinter {
namespace {

// Builds a request from its fields, command byte first, through JoinFields.
std::string Cmd(std::initializer_list<std::string> fields) { return JoinFields(fields); }

// A state with two closed days: invoices 1..100 in Z 1, 101..150 in Z 2, 151..160 open.
PrinterState TwoDays() {
  PrinterState s;
  s.zs.resize(2);
  s.zs[0].totals.facturas = {100, 100, 50000};
  s.zs[1].totals.facturas = {150, 50, 25000};
  s.zs[1].totals.ultima_x = 3;
  s.day.facturas = {160, 10, 1234};
  return s;
}

struct RefusalCase {
  const char* name;
  std::function<void(PrinterState&)> setup;
  std::string command;
  uint16_t bits;
};

// Each case starts from a fresh state and its setup, and a refusal must carry exactly the named
// bits and no fields. Notes on the cases: a default state is already initialised; the fifth init
// field "123" is one character too long for the DV; the guard "GG" is shorter than four
// characters; the address line must be 1..10; 080230 is not a date; and a full fiscal memory adds
// the memory-full bit to wrong state.
TEST(Commands, RefusalsSetTheNamedFiscalBits) {
  auto none = [](PrinterState&) {};
  auto copy_open = [](PrinterState& s) { s.copy_open = true; };
  auto fresh = [](PrinterState& s) { s.initialised = false; };
  auto full = [](PrinterState& s) { s.zs.resize(kMaxZ); };
  auto guarded = [](PrinterState& s) { s.rates_guard = "ABCD"; };
  std::string init11 = "\xB0";
  // Eleven data fields; with the guard, this makes the twelve fields the initialisation command
  // takes.
  for (int i = 0; i < 11; ++i) init11 += std::string(1, kFs) + "x";
  const RefusalCase cases[] = {
      {"unknown", none, ":", kUnknownCommand},
      {"unknown high code", none, "\xC5", kUnknownCommand},
      {"copy already open", copy_open, Cmd({"H", "C"}), kWrongState},
      {"copy line without copy", none, Cmd({"I", "text"}), kWrongState},
      {"close without copy", none, "J", kWrongState},
      {"Z with copy open", copy_open, Cmd({"9", "Z"}), kWrongState},
      {"Z with memory full", full, Cmd({"9", "Z"}), kWrongState | kFiscalMemoryFull},
      {"Z bad field", none, Cmd({"9", "X"}), kBadField},
      {"bad date", none, Cmd({"X", "080230", "120000"}), kBadField},
      {"bad time", none, Cmd({"X", "080105", "240000"}), kBadField},
      {"address line 11", none, Cmd({"\x92", "11"}), kBadField},
      {"address line 0", none, Cmd({"\x92", "0"}), kBadField},
      {"init again", none, init11 + std::string(1, kFs) + "GGGG", kWrongState},
      {"init long field", fresh, Cmd({"\xB0", "x", "x", "x", "x", "123", "x", "x", "x", "x", "x", "x", "GGGG"}),
       kBadField},
      {"init short guard", fresh, init11 + std::string(1, kFs) + "GG", kBadField},
      {"rates wrong guard", guarded, Cmd({"\x9E", "5.0", "7.0", "10.0", "15.0", "WXYZ"}), kBadField},
      {"rates bad number", none, Cmd({"\x9E", "5,0", "7.0", "10.0", "15.0", "WXYZ"}), kBadField},
      {"range bad type", none, Cmd({"=", "7", "1"}), kBadField},
  };
  for (const RefusalCase& c : cases) {
    PrinterState s;
    c.setup(s);
    Answer a = Execute(s, c.command);
    EXPECT_EQ(a.fiscal, c.bits) << c.name;
    EXPECT_TRUE(a.fields.empty()) << c.name;
  }
}

// Both forms of the status request answer 11 numbers, the fifth being zs.size().
TEST(Commands, StatusCarriesTheLastZ) {
  PrinterState s = TwoDays();
  for (const std::string& command : {std::string("*"), Cmd({"*", "N"})}) {
    Answer a = Execute(s, command);
    ASSERT_EQ(a.fields.size(), 11u);
    EXPECT_EQ(a.fields[4], "2");
  }
}

TEST(Commands, ZRecordFieldsInAnswerOrder) {
  PrinterState s = TwoDays();
  // iva[1] is the second rate slot, answered as rate, tax and base; pagos[0] is answered as count,
  // then amount.
  s.zs[1].totals.iva[1] = {700, 175, 2500};
  s.zs[1].totals.pagos[0] = {4, 25000};
  Answer a = Execute(s, Cmd({"<", "2", "Z"}));
  ASSERT_EQ(a.fields.size(), 46u);  // 48 with the status words
  EXPECT_EQ(a.fields[0], "2");
  EXPECT_EQ(a.fields[3], "080105");                  // answer field 5: closing date
  EXPECT_EQ(a.fields[5], "150");                     // field 7: last invoice
  EXPECT_EQ(a.fields[6], "50");
  EXPECT_EQ(a.fields[7], "25000");
  EXPECT_EQ(a.fields[16], "3");                      // field 18: last X
  EXPECT_EQ(a.fields[27], "700");                    // field 29: second rate
  EXPECT_EQ(a.fields[28], "175");
  EXPECT_EQ(a.fields[29], "2500");
  EXPECT_EQ(a.fields[36], "4");                      // field 38: payment count first
  EXPECT_EQ(a.fields[37], "25000");
}

// Z 0, Z 3 (still open) and Z 1900 are answered under the asked number with closing date "0" and
// no error bit.
TEST(Commands, ZOutsideTheFiscalMemoryIsNotDone) {
  PrinterState s = TwoDays();
  for (const char* z : {"0", "3", "1900"}) {
    Answer a = Execute(s, Cmd({"<", z, "Z"}));
    ASSERT_EQ(a.fields.size(), 46u);
    EXPECT_EQ(a.fields[0], z);
    EXPECT_EQ(a.fields[3], "0");
    EXPECT_EQ(a.fiscal, 0);
  }
}

TEST(Commands, ZRecordCanAnswerForAnotherZ) {
  PrinterState s = TwoDays();
  // The answered number replaces field 0 only; 0 is answered as it stands.
  s.zs[1].answered_number = 0;
  EXPECT_EQ(Execute(s, Cmd({"<", "2", "Z"})).fields[0], "0");
  s.zs[1].answered_number = 7;
  EXPECT_EQ(Execute(s, Cmd({"<", "2", "Z"})).fields[0], "7");
}

// Answers the first and last Z that hold the number. Type '5' (X report) number 2 falls in Z 2,
// whose last X is 3. No Z holds debit notes, and '6' uses Z 1's explicit 5..9 range. A number in
// the open day (151) or not positive gives 0, 0.
TEST(Commands, DocumentRangesPerZ) {
  PrinterState s = TwoDays();
  s.zs[0].ranges['6'] = {5, 9};
  struct Case {
    std::string type, number, first, last;
  } cases[] = {
      {"1", "1", "1", "1"},     {"1", "100", "1", "1"}, {"1", "101", "2", "2"},
      {"1", "150", "2", "2"},   {"1", "151", "0", "0"}, {"1", "0", "0", "0"},
      {"1", "-5", "0", "0"},    {"5", "2", "2", "2"},   {"2", "1", "0", "0"},
      {"6", "7", "1", "1"},     {"6", "10", "0", "0"},
  };
  for (const Case& c : cases) {
    Answer a = Execute(s, Cmd({"=", c.type, c.number}));
    ASSERT_EQ(a.fields.size(), 2u) << c.type << c.number;
    EXPECT_EQ(a.fields[0], c.first) << c.type << " " << c.number;
    EXPECT_EQ(a.fields[1], c.last) << c.type << " " << c.number;
  }
}

TEST(Commands, WorkingMemoryIsTheOpenDay) {
  PrinterState s = TwoDays();
  // Field 0 is the open day's Z, zs.size() + 1 = 3; field 1 is its last invoice, and field 3 its
  // amount.
  Answer a = Execute(s, "g");
  ASSERT_EQ(a.fields.size(), 42u);  // 44 with the status words
  EXPECT_EQ(a.fields[0], "3");
  EXPECT_EQ(a.fields[1], "160");
  EXPECT_EQ(a.fields[3], "1234");
}

TEST(Commands, DailyCloseMovesTheDayIntoANewZ) {
  PrinterState s = TwoDays();
  s.date = "080107";
  s.time = "210000";
  // The close answers the new Z record and takes its closing date from the frozen clock. The
  // working memory keeps last numbers, so numbering goes on from 160, but its counts and amounts
  // go back to 0.
  Answer a = Execute(s, Cmd({"9", "Z", "S"}));
  ASSERT_EQ(a.fields.size(), 46u);
  EXPECT_EQ(a.fields[0], "3");
  ASSERT_EQ(s.zs.size(), 3u);
  EXPECT_EQ(s.zs[2].fecha_cierre, "080107");
  EXPECT_EQ(s.zs[2].totals.facturas.ultimo, 160u);
  EXPECT_EQ(s.day.facturas.ultimo, 160u);
  EXPECT_EQ(s.day.facturas.cantidad, 0);
  EXPECT_EQ(s.day.facturas.monto, 0);
  EXPECT_EQ(Execute(s, Cmd({"=", "1", "155"})).fields[0], "3");
  EXPECT_EQ(Execute(s, "*").fields[4], "3");
}

TEST(Commands, CopyDocumentRecordsItsLines) {
  PrinterState s;
  // The close gives the next non-fiscal number, 41 + 1 = 42; the empty line is kept as a line.
  s.day.ultimo_dnf = 41;
  EXPECT_EQ(Execute(s, Cmd({"H", "C"})).fiscal, 0);
  Execute(s, Cmd({"I", "FACTURA 0001"}));
  Execute(s, Cmd({"I", ""}));
  Answer a = Execute(s, "J");
  ASSERT_EQ(a.fields.size(), 1u);
  EXPECT_EQ(a.fields[0], "42");
  ASSERT_EQ(s.copies.size(), 1u);
  EXPECT_EQ(s.copies[0], (std::vector<std::string>{"FACTURA 0001", ""}));
  EXPECT_FALSE(s.copy_open);
  EXPECT_EQ(s.day.cantidad_dnf, 1);
}

// The printer splits every request at FS: a field more than the command takes is a bad field,
// and the command does nothing.
TEST(Commands, ARequestWithAFieldTooManyIsRefused) {
  // B0 with 12 data fields plus the guard makes one field too many.
  std::string init12 = "\xB0";
  for (int i = 0; i < 12; ++i) init12 += std::string(1, kFs) + "x";
  const std::string requests[] = {
      Cmd({"*", "N", ""}),
      Cmd({"9", "Z", "S", "x"}),
      Cmd({"<", "1", "Z", "x"}),
      Cmd({"H", "C", "x"}),
      Cmd({"I", "AB", "CD"}),
      Cmd({"J", ""}),
      Cmd({"X", "991231", "235959", "x"}),
      Cmd({"Y", "x"}),
      Cmd({"d", "3", "M", "x"}),
      Cmd({"\x7F", "x"}),
      Cmd({"\x92", "1", "x"}),
      Cmd({"\x9E", "5.0", "7.0", "10.0", "15.0", "WXYZ", "x"}),
      Cmd({"\xA1", "080101", "080131", "A", "x"}),
      Cmd({"\xA3", "x"}),
      init12 + std::string(1, kFs) + "GGGG",
  };
  // The state is set up so any effect would show: uninitialised, and a copy open with its document
  // recorded. After each request the lines, clock, parameter 3, flag and fiscal memory must be
  // unchanged.
  for (const std::string& request : requests) {
    PrinterState s;
    s.initialised = false;
    s.copy_open = true;
    s.copy_documents.emplace_back();
    Answer a = Execute(s, request);
    EXPECT_EQ(a.fiscal, kBadField) << ToHex(request);
    EXPECT_TRUE(a.fields.empty()) << ToHex(request);
    EXPECT_TRUE(s.copy_open) << ToHex(request);
    EXPECT_TRUE(s.copy_documents[0].lines.empty()) << ToHex(request);
    EXPECT_EQ(s.date + s.time, "080105120000") << ToHex(request);
    EXPECT_EQ(s.config['3'], 'N') << ToHex(request);
    EXPECT_FALSE(s.initialised) << ToHex(request);
    EXPECT_TRUE(s.zs.empty()) << ToHex(request);
  }
}

TEST(Commands, AnUnknownCommandIsUnknownWhateverItsFields) {
  // ':' (0x3A) takes no fields, and unknown wins over too many fields.
  EXPECT_EQ(RequestFields(0x3A), 0u);
  PrinterState s;
  EXPECT_EQ(Execute(s, Cmd({":", "080101", "080131", "x"})).fiscal, kUnknownCommand);
  EXPECT_EQ(Execute(s, Cmd({"\xC5", "x", "y"})).fiscal, kUnknownCommand);
}

TEST(Commands, WideCopyLineRefusedOnlyWhenAsked) {
  PrinterState s;
  Execute(s, Cmd({"H", "C"}));
  // 47 characters is one past the default line width of 46, and it is accepted unless the state
  // asks for refusal.
  EXPECT_EQ(Execute(s, Cmd({"I", std::string(47, 'x')})).fiscal, 0);
  s.refuse_wide_copy_lines = true;
  EXPECT_EQ(Execute(s, Cmd({"I", std::string(47, 'x')})).fiscal, kBadField);
}

TEST(Commands, InitialisationStoresTheFields) {
  PrinterState s;
  s.initialised = false;
  s.init_guard = "K9Q2";
  Answer a = Execute(s, Cmd({"\xB0", "RAZON 1", "RAZON 2", "CALLE 50", "8-123-456", "12", "REG123",
                             "DIST 1", "DIST 2", "DIST 3", "99-99", "34", "K9Q2"}));
  EXPECT_EQ(a.fiscal, 0);
  EXPECT_TRUE(s.initialised);
  EXPECT_EQ(s.rz1, "RAZON 1");
  EXPECT_EQ(s.address[0], "CALLE 50");
  EXPECT_EQ(s.ruc, "8-123-456");
  EXPECT_EQ(s.reg, "REG123");
  EXPECT_EQ(s.dv_dist, "34");
  Answer init = Execute(s, "s");
  ASSERT_EQ(init.fields.size(), 11u);
  EXPECT_EQ(init.fields[3], "8-123-456");  // RUC and DV come before REG
  EXPECT_EQ(init.fields[5], "REG123");
}

TEST(Commands, TrainingModeInitialisationData) {
  PrinterState s;
  s.training = true;
  Answer a = Execute(s, "s");
  // In training mode the RUC is answered as 30 zeros and the DV as "00".
  EXPECT_EQ(a.fields[0].rfind("MODO DE ENTRENAMIENTO", 0), 0u);
  EXPECT_EQ(a.fields[3], std::string(30, '0'));
  EXPECT_EQ(a.fields[4], "00");
}

TEST(Commands, TaxRatesGoIntoTheFourSlots) {
  PrinterState s;
  // "5.0" becomes 500 hundredths of a percent; the rates are taken in slot order.
  EXPECT_EQ(Execute(s, Cmd({"\x9E", "5.0", "7.0", "10.0", "15.0", "ANY4"})).fiscal, 0);
  EXPECT_EQ(s.tax_rates, (std::array<uint16_t, 4>{500, 700, 1000, 1500}));
  EXPECT_EQ(Execute(s, "g").fields[26], "1000");  // answer field 28: third rate
  s.refuse_rates_with_documents = true;
  s.day.facturas.cantidad = 1;
  // With one invoice issued in the day, the rates are refused while refuse_rates_with_documents is
  // set.
  EXPECT_EQ(Execute(s, Cmd({"\x9E", "5.0", "7.0", "10.0", "15.0", "ANY4"})).fiscal, kWrongState);
}

TEST(Commands, ClockAndConfiguration) {
  PrinterState s;
  // The clock accepts 29 February of year 00.
  EXPECT_EQ(Execute(s, Cmd({"X", "000229", "235959"})).fiscal, 0);
  EXPECT_EQ(Execute(s, "Y").fields, (std::vector<std::string>{"000229", "235959"}));
  EXPECT_EQ(Execute(s, "f").fields.size(), 5u);
  // Sets parameter '3' to 'M', answered as field 2 of the configuration; sheet printers answer one
  // field more.
  EXPECT_EQ(Execute(s, Cmd({"d", "3", "M"})).fiscal, 0);
  EXPECT_EQ(Execute(s, "f").fields[2], "M");
  s.group = ModelGroup::kSheet;
  EXPECT_EQ(Execute(s, "f").fields.size(), 6u);
}

TEST(Commands, VersionCapabilitiesAddressAndTradeName) {
  PrinterState s;
  // Address line n is address[n - 1], sent byte for byte; a line never set answers empty.
  s.address[1] = "\xF2" "AVENIDA";
  EXPECT_EQ(Execute(s, "\x7F").fields[0], s.version);
  EXPECT_EQ(Execute(s, "h").fields, (std::vector<std::string>{"46", "28", "12"}));
  EXPECT_EQ(Execute(s, Cmd({"\x92", "2"})).fields[0], "\xF2" "AVENIDA");
  EXPECT_EQ(Execute(s, Cmd({"\x92", "3"})).fields[0], "");
  EXPECT_EQ(Execute(s, Cmd({"\x99", "1"})).fields[0], s.trade_name);
}

}  // namespace
}  // namespace simprinter

namespace simprinter {
namespace {

// kBothNames answers with the roll name LX-742 and the roll configuration size.
TEST(Commands, ModelsSetVersionGroupAndConfigurationSize) {
  struct Case {
    Model model;
    const char* name;
    size_t config_fields;
  } cases[] = {
      {Model::kRollLx618, "KVR/LX-618QZB", 5}, {Model::kRollLx742, "KVR/LX-742QZB", 5},
      {Model::kRollGn359, "KVR/GN-359QZB", 5}, {Model::kSheetRd47, "KVR/RD-47QZB", 6},
      {Model::kSheetW5083, "KVR/W-5083QZB", 6}, {Model::kSheetW964, "KVR/W-964QZB", 6},
      {Model::kBothNames, "KVR/LX-742QZB", 5},
  };
  for (const Case& c : cases) {
    PrinterState s;
    UseModel(s, c.model);
    EXPECT_NE(Execute(s, "\x7F").fields[0].find(c.name), std::string::npos) << c.name;
    EXPECT_EQ(Execute(s, "f").fields.size(), c.config_fields) << c.name;
  }
  PrinterState sheet;
  // The given sheet widths become the capabilities answer.
  UseModel(sheet, Model::kSheetRd47, {100, 50, 15});
  EXPECT_EQ(Execute(sheet, "h").fields, (std::vector<std::string>{"100", "50", "15"}));
  PrinterState unknown;
  UseModel(unknown, Model::kUnknown);
  // For the unknown model, "QZB V" with a capital V stands at offset 10 of the version text, where
  // the default has "QZB v".
  EXPECT_EQ(unknown.version.find("QZB V"), 10u);
}

}  // namespace
}  // namespace simprinter
