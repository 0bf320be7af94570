/*
 * Tests PRINTER in five areas: how CheckAnswer turns the two status words of an answer into a
 * result code and a GetLastError text, the command table's codes, names and answer field counts,
 * the hex and bit helpers, the control code and link byte filters, and model recognition from a
 * version string. Answers are built with Fs from a list of fields. Each case uses a fresh PRINTER,
 * so no error text carries over from the case before.
 */
#include "host/printer/printer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "host/tests/printer_fields.h"

namespace {

using printertest::Fs;

// One answer, the value CheckAnswer must return for it and the text GetLastError must give
// afterwards. In the table, 0 is no error, -1 a printer error and -2 a fiscal error.
struct StatusCase {
  std::string answer;
  int result;
  const char* text;
};

// With no failing bit, the text is still the bare "Error fiscal: " prefix. When fiscal bits fail,
// their texts are joined by ", ". For example, 0x0088 sets bits 3 and 7 and gives two texts.
TEST(PrinterStatusTest, StatusWordsTable) {
  const StatusCase cases[] = {
      // Fiscal bit 7 alone lies outside the error mask.
      {Fs({"0000", "0080"}), 0, "Error fiscal: "},
      {Fs({"0000", "0088"}), -2, "Error fiscal: Memoria fiscal llena, Comando desconocido"},
      {Fs({"0004", "0000"}), -1, "Error de impresora: Error Mec\xA0nico de Impresora"},
      // Printer bits 0 and 15 have no text and never fail.
      {Fs({"0001", "0000"}), 0, "Error fiscal: "},
      {Fs({"8000", "0000"}), 0, "Error fiscal: "},
      // A printer error is reported instead of the fiscal one.
      {Fs({"0004", "0008"}), -1, "Error de impresora: Error Mec\xA0nico de Impresora"},
      // Fiscal bit 0 is never examined; bit 2 has no text.
      {Fs({"0000", "0001"}), 0, "Error fiscal: "},
      {Fs({"0000", "0004"}), 0, "Error fiscal: "},
      {Fs({"0000", "0800"}), -2,
       "Error fiscal: Es necesario un cierre Z o m\xA0ximo n\xA3m. de items enviados (cerrar "
       "comprobante)"},
      {Fs({"0000", "007A"}), -2,
       "Error fiscal: Desborde de total, Comando invalido para el estado actual, Datos no "
       "validos en un campo, Comando desconocido, Error en memoria de trabajo"},
      // Lower-case digits are hexadecimal too.
      {Fs({"0000", "008a"}), -2,
       "Error fiscal: Memoria fiscal llena, Comando desconocido, Error en memoria de trabajo"},
      // Data fields after the status words.
      {Fs({"0000", "0000", "abc", ""}), 0, "Error fiscal: "},
  };
  // A new PRINTER per case keeps each case's error text independent of the case before.
  for (const StatusCase& c : cases) {
    PRINTER p;
    EXPECT_EQ(p.CheckAnswer(c.answer.c_str()), c.result) << c.answer;
    EXPECT_EQ(p.GetLastError(), c.text) << c.answer;
  }
}

// Each answer here breaks the status word form: a word missing or empty, a word that is not
// exactly four hexadecimal digits, or a comma in place of the field separator. Every one must give
// -3.
TEST(PrinterStatusTest, MalformedStatusWordsAreACommunicationsFailure) {
  const std::string answers[] = {
      "",
      "0000",
      Fs({"0000", ""}),
      Fs({"0000", "00"}),
      Fs({"00G0", "0000"}),
      "0000,0000",
      Fs({"0000", "00000"}),
      Fs({"000", "00000"}),
      Fs({"0000", "0 00"}),
      Fs({"0000", "0000x"}),
  };
  for (const std::string& a : answers) {
    PRINTER p;
    EXPECT_EQ(p.CheckAnswer(a.c_str()), -3) << a;
    EXPECT_EQ(p.GetLastError(), "Error de comunicaciones") << a;
  }
}

// Each entry's name must match what GetCommandName returns for its code. Duplicate codes would
// collapse in the set and leave fewer than 25.
TEST(PrinterTableTest, TwentyFiveDistinctCommands) {
  std::set<uint32_t> codes;
  for (const PRINTER::COMANDO& c : PRINTER::Comandos) {
    codes.insert(c.Codigo);
    EXPECT_STREQ(PRINTER::GetCommandName(static_cast<unsigned char>(c.Codigo)), c.Nombre);
    // Only the configuration read differs between the model groups.
    if (c.Codigo != PRINTER::CMD_GET_CONFIG) {
      EXPECT_EQ(c.CamposRollo, c.CamposOtros) << c.Nombre;
    }
  }
  EXPECT_EQ(codes.size(), 25u);
}

TEST(PrinterTableTest, ExpectedCounts) {
  PRINTER p;  // not classified yet: the sheet column
  // These counts come from the column used for models that are not roll models, which the two
  // columns share for every command but CMD_GET_CONFIG.
  EXPECT_EQ(p.GetAnswerFields(PRINTER::CMD_GET_CONFIG), 8u);
  EXPECT_EQ(p.GetAnswerFields(PRINTER::CMD_STATUS_REQUEST), 13u);
  EXPECT_EQ(p.GetAnswerFields(PRINTER::CMD_GET_RECORD_Z), 48u);
  EXPECT_EQ(p.GetAnswerFields(PRINTER::CMD_GET_WORKING_MEMORY), 44u);
  EXPECT_EQ(p.GetAnswerFields(PRINTER::CMD_CLOSE_DNF), 3u);
  EXPECT_EQ(p.GetAnswerFields(PRINTER::CMD_GETFIRST_AUDIT), 5u);
  // Codes that are not in the table give no fields and no name.
  EXPECT_EQ(p.GetAnswerFields(0x00), 0u);
  EXPECT_EQ(p.GetAnswerFields(0xFF), 0u);
  EXPECT_STREQ(PRINTER::GetCommandName(PRINTER::CMD_GET_DOC_NUM_Z_RANGE),
               "CMD_GET_DOC_NUM_Z_RANGE");
  EXPECT_EQ(PRINTER::GetCommandName(0x00), nullptr);
}

// Xtoi reads upper or lower case hexadecimal. Expand writes 16 characters, most significant bit
// first, plus a terminator, hence bits[17].
TEST(PrinterHelpersTest, XtoiAndExpand) {
  EXPECT_EQ(PRINTER::Xtoi("00FF"), 255);
  EXPECT_EQ(PRINTER::Xtoi("abcd"), 0xABCD);
  EXPECT_EQ(PRINTER::Xtoi("0088"), 0x88);
  char bits[17];
  PRINTER::Expand(0x8001, bits);
  EXPECT_STREQ(bits, "1000000000000001");
  PRINTER::Expand(0x0088, bits);
  EXPECT_STREQ(bits, "0000000010001000");
}

// Only one leading 0xF1, 0xF2 or 0xF8 byte is skipped. The same byte elsewhere, or 0xF3, stays,
// and an empty string stays empty.
TEST(PrinterHelpersTest, SkipControlCodes) {
  EXPECT_STREQ(PRINTER::SkipControlCodes("\xF2"
                                         "Calle 50"),
               "Calle 50");
  EXPECT_STREQ(PRINTER::SkipControlCodes("\xF1x"), "x");
  EXPECT_STREQ(PRINTER::SkipControlCodes("\xF8y"), "y");
  EXPECT_STREQ(PRINTER::SkipControlCodes("\xF3z"), "\xF3z");
  EXPECT_STREQ(PRINTER::SkipControlCodes("a\xF2"), "a\xF2");
  EXPECT_STREQ(PRINTER::SkipControlCodes(""), "");
}

// Checks all 256 byte values against the eight link bytes.
TEST(PrinterHelpersTest, TheEightLinkBytesAndNoOther) {
  const std::string link = "\x02\x03\x06\x12\x14\x15\x1B\x1C";
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(PRINTER::IsLinkByte(static_cast<unsigned char>(c)),
              link.find(static_cast<char>(c)) != std::string::npos)
        << c;
  }
}

// CleanText returns a copy and BlankLinkBytes changes the buffer in place. Both must turn each
// link byte into a space and keep every other byte, including other control bytes, high bytes and
// format specifiers.
TEST(PrinterHelpersTest, CleanTextBlanksOnlyTheLinkBytes) {
  struct Row {
    const char* text;
    const char* clean;
  };
  const Row rows[] = {
      {"AB\x03" "CD", "AB CD"},
      {"\x02" "A\x06" "B\x12" "C\x14" "D\x15" "E\x1B" "F\x1C", " A B C D E F "},
      {"L\nF\r\x01\x04\x05\x07\x1D\x1F\x7F", "L\nF\r\x01\x04\x05\x07\x1D\x1F\x7F"},
      {"\x80\xA5\xF0\xFE\xFF", "\x80\xA5\xF0\xFE\xFF"},
      {"50%s%n", "50%s%n"},
      {"", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(PRINTER::CleanText(r.text), r.clean) << r.text;
    std::string in_place = r.text;
    PRINTER::BlankLinkBytes(in_place.data());
    EXPECT_EQ(in_place, r.clean) << r.text;
  }
}

// The model name may appear anywhere in the version text.
TEST(PrinterModelTest, ModelNameAnywhereInTheVersion) {
  struct Case {
    const char* version;
    bool roll;
  } cases[] = {
      {"KVR/LX-618QZB v1.00", true},
      {"Firmware 2.1 KVR/LX-742QZB", true},
      {"xxKVR/GN-359QZBxx", true},
      {"KVR/RD-47QZB", false},
      {"Version 3 (KVR/W-5083QZB)", false},
      {"KVR/W-964QZB 1.0", false},
      // Roll names are tried first.
      {"KVR/W-964QZB KVR/GN-359QZB", true},
  };
  for (const Case& c : cases) EXPECT_EQ(PRINTER::EsModeloRollo(c.version), c.roll) << c.version;
}

TEST(PrinterModelDeathTest, UnknownModelEndsTheProcess) {
  // EXPECT_EXIT matches its pattern against standard error only, so standard output is redirected
  // there.
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the message goes to standard output
        PRINTER::EsModeloRollo("EPSON TM-U220");
      },
      ::testing::ExitedWithCode(1), "Modelo \"EPSON TM-U220\" no reconocido\n");
}

}  // namespace
