// The sample day copied by the built mirkalo from the simulated printer, compared byte for byte
// with the golden copies: what the printer recorded, the -o file and the standard output.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tools/mirkalo/tests/mirkalo_run.h"
#include "tools/mirkalo/tests/sample_documents.h"

namespace {

using mirkalotest::Golden;
using mirkalotest::Outcome;
using mirkalotest::ReadAll;

struct Printer {
  const char* name;
  simprinter::Model model;
  std::array<unsigned, 3> widths;  // line, description, amount
};

void PrintTo(const Printer& p, std::ostream* os) { *os << p.name; }

class GoldenTest : public mirkalotest::MirkaloTest, public ::testing::WithParamInterface<Printer> {};

TEST_P(GoldenTest, EveryKindOfDocument) {
  Model(GetParam().model, GetParam().widths);
  PutZ(1, mirkalotest::SampleDay());
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "");
  const std::string name = GetParam().name;
  EXPECT_EQ(CopyRecord(), Golden(name + ".copies"));
  EXPECT_EQ(ReadAll("copias.txt"), Golden(name + ".txt"));
  EXPECT_EQ(r.out, Golden(name + ".stdout"));
}

// The tests' reading of a copy record gives the record back, so that picking copies out of a
// golden file keeps them as they are.
TEST(GoldenFilesTest, RecordsReadBackWhole) {
  for (const char* name : {"roll", "sheet", "sheet46"}) {
    const std::string golden = Golden(std::string(name) + ".copies");
    const mirkalotest::Copies copies = mirkalotest::ParseCopies(golden);
    EXPECT_EQ(copies.size(), 9u) << name;
    EXPECT_EQ(mirkalotest::RecordOf(copies), golden) << name;
    EXPECT_EQ(mirkalotest::PlainOf(copies), Golden(std::string(name) + ".txt")) << name;
  }
}

const Printer kPrinters[] = {
    {"roll", simprinter::Model::kRollLx742, {46, 28, 12}},
    {"sheet", simprinter::Model::kSheetW5083, {80, 40, 14}},
    // At the roll's widths the sheet's 108- and 130-column lines stand out.
    {"sheet46", simprinter::Model::kSheetRd47, {46, 28, 12}},
};

INSTANTIATE_TEST_SUITE_P(Printers, GoldenTest, ::testing::ValuesIn(kPrinters),
                         [](const auto& p) { return std::string(p.param.name); });

struct ModelCase {
  const char* name;
  simprinter::Model model;
  const char* golden;  // the layout it selects, at the widths 46/28/12
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class ModelTest : public mirkalotest::MirkaloTest, public ::testing::WithParamInterface<ModelCase> {};

// The model name may stand anywhere in the version text; a roll name wins over a sheet name.
TEST_P(ModelTest, SelectsTheLayout) {
  Model(GetParam().model, {46, 28, 12});
  PutZ(1, {mirkalotest::SampleXReport()});
  Outcome r = Run("-p 1");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(CopyRecord(), mirkalotest::RecordOf(mirkalotest::Pick(GetParam().golden, {8})));
}

const ModelCase kModels[] = {
    {"RollNameInsideTheText", simprinter::Model::kRollGn359, "roll.copies"},
    {"RollLx618", simprinter::Model::kRollLx618, "roll.copies"},
    {"SheetNameOnly", simprinter::Model::kSheetW964, "sheet46.copies"},
    {"BothNames", simprinter::Model::kBothNames, "roll.copies"},
};

INSTANTIATE_TEST_SUITE_P(Models, ModelTest, ::testing::ValuesIn(kModels),
                         [](const auto& p) { return std::string(p.param.name); });

class LineFeedTest : public mirkalotest::MirkaloTest {};

// The printer gets a line's bytes as they stand; the text file ends every line with CR LF, also
// the line feed inside one.
TEST_F(LineFeedTest, InsideALine) {
  PutZ(1, {tapebuilder::Group(tapebuilder::kDocNoFiscalUsuario,
                              {tapebuilder::Ref(tapebuilder::kTextoNoFiscal, "UNO\nDOS"),
                               tapebuilder::Ref(tapebuilder::kTextoNoFiscal, "\n")})});
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(CopyRecord(), "copy 1 open\nline 7 UNO\nDOS\nline 1 \n\ncopy 1 closed 1\n");
  EXPECT_EQ(ReadAll("copias.txt"), "UNO\r\nDOS\r\n\r\n\r\n\r\n\r\n");
}

}  // namespace
