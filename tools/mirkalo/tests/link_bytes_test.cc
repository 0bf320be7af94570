// Texts of the tape that hold bytes the printer's link gives a meaning: each such byte is
// printed as a blank, so the line reaches the printer whole, the run goes on to its end and the
// plain file holds the line as printed. Every other byte prints as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tools/mirkalo/tests/mirkalo_run.h"
#include "tools/mirkalo/tests/sample_documents.h"

namespace {

using mirkalotest::Copies;
using mirkalotest::Outcome;
using mirkalotest::ReadAll;

struct TextCase {
  const char* name;
  std::string text;     // as the tape holds it
  std::string printed;  // the copy line the printer gets
  std::string in_file;  // the same line in the plain file, whose line ends are CR LF
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

std::string Bytes(int from, int to) {
  std::string out;
  for (int c = from; c <= to; ++c) out += static_cast<char>(c);
  return out;
}

TextCase Same(const char* name, const std::string& text) { return {name, text, text, text}; }

const TextCase kCases[] = {
    {"Stx", "AB\x02" "CD", "AB CD", "AB CD"},
    {"Etx", "AB\x03" "CD", "AB CD", "AB CD"},
    {"Ack", "AB\x06" "CD", "AB CD", "AB CD"},
    {"Dc2", "AB\x12" "CD", "AB CD", "AB CD"},
    {"Dc4", "AB\x14" "CD", "AB CD", "AB CD"},
    {"Nak", "AB\x15" "CD", "AB CD", "AB CD"},
    {"Esc", "AB\x1B" "CD", "AB CD", "AB CD"},
    {"Fs", "AB\x1C" "CD", "AB CD", "AB CD"},
    {"AllEight", "<\x02\x03\x06\x12\x14\x15\x1B\x1C>", "<        >", "<        >"},
    // A text of "NOTA", ETX, "0000" and a whole frame that would set the printer's clock.
    {"AFrameInside", "NOTA\x03" "0000\x02\x24X\x1C" "991231\x1C" "235959\x03" "0333",
     "NOTA 0000 $X 991231 235959 0333", "NOTA 0000 $X 991231 235959 0333"},
    {"LineFeedStays", "L\nF", "L\nF", "L\r\nF"},
    Same("OtherControlBytesStay", "\x01\x04\x05\x07\x08\t\x0B\x0C\x0E\x1D\x1E\x1F\x7F"),
    Same("Bytes80ToBF", Bytes(0x80, 0xBF)),
    Same("BytesC0ToFF", Bytes(0xC0, 0xFF)),
    Same("PrintfConversions", "50%s%n %d%x%%"),
};

class LinkBytesTest : public mirkalotest::MirkaloTest,
                      public ::testing::WithParamInterface<TextCase> {};

// The non-fiscal document 7 of the sample day with the text between its two lines, then
// document 6: both print whole, with the text as the case says.
TEST_P(LinkBytesTest, PrintsTheTextAndEveryDocument) {
  const TextCase& c = GetParam();
  PutZ(1, {mirkalotest::SampleNonFiscal(tapebuilder::kDocNoFiscalUsuario, 7, "09:00",
                                        {"PEDIDO 4411", c.text, "MESA 3"}),
           mirkalotest::SampleNonFiscal(tapebuilder::kDocNoFiscalInterno, 6, "08:00",
                                        {"APERTURA DE CAJA", "", "FONDO: 50.00"})});
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Err(), "");

  Copies printed = mirkalotest::Pick("roll.copies", {7, 6});
  auto at = std::find(printed[0].begin(), printed[0].end(), "PEDIDO 4411");
  ASSERT_NE(at, printed[0].end());
  const long line = at - printed[0].begin() + 1;
  Copies in_file = printed;
  printed[0].insert(printed[0].begin() + line, c.printed);
  in_file[0].insert(in_file[0].begin() + line, c.in_file);
  EXPECT_EQ(CopyRecord(), mirkalotest::RecordOf(printed));
  EXPECT_EQ(ReadAll("copias.txt"), mirkalotest::PlainOf(in_file));

  simprinter::PrinterState s = sim_.State();
  EXPECT_FALSE(s.copy_open);
  EXPECT_EQ(s.date + " " + s.time, "080105 120000");
  EXPECT_EQ(sim_.FramesEndedEarly(), 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, LinkBytesTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
