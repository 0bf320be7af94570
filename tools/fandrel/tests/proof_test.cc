// fandrel against a simulated printer whose tape does not prove itself, lacks Zs, or comes over
// a line that damages it: nothing is replaced that the download cannot prove.
#include <gtest/gtest.h>

#include <set>

#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testing/simprinter/simprinter.h"
#include "testing/support/run_program.h"
#include "tools/fandrel/tests/fandrel_run.h"

namespace {

using namespace fandreltest;

struct MislabelledCase {
  const char* name;
  std::map<unsigned, unsigned> sent_as;  // Zs sent under another number, of Zs 1 to 6
  std::function<std::string()> error;  // after "fandrel: "
};

void PrintTo(const MislabelledCase& c, std::ostream* os) { *os << c.name; }

class FandrelMislabelledTest : public FandrelTest,
                               public ::testing::WithParamInterface<MislabelledCase> {};

// A printer that labels its blocks with other Zs than their data's: a download that the readers
// would not call authentic, or could not even index, is refused and replaces nothing.
TEST_P(FandrelMislabelledTest, IsRefusedAndReplacesNothing) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.sent_as = GetParam().sent_as; });
  { std::ofstream("audit.dat") << "old audit"; }
  { std::ofstream("key.asc") << "old key"; }
  Outcome r = Fandrel("4 z 1 6");
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  const std::string error = kProgram + ": " + GetParam().error() +
                            "\nFunction: bool HostInterface::Audit(bool, const DateTime::Date&, "
                            "const DateTime::Date&, unsigned int&, unsigned int&))\n";
  EXPECT_NE(r.out.find(error), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "stderr.txt"}));
}

// The refusal of a download whose entry `position` (Z z) holds the marker of Z `stray`.
std::string StrayIn(unsigned position, unsigned z, unsigned stray) {
  uint64_t at = 11667;
  for (unsigned before = 1; before < stray; ++before) at += Tape(before).size();
  return "Error de consist. en cinta de auditor\xA1" "a (Entrada " + std::to_string(position) +
         " del \xA1ndice (Z " + std::to_string(z) + "): sus datos tienen una marca de la Z " +
         std::to_string(stray) + " en " + std::to_string(at) + " (transferencia corrupta)";
}

const MislabelledCase kMislabelled[] = {
    // As if only entry 0 of the six Zs' index were kept.
    {"AllAsZ1", {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}},
     [] { return StrayIn(0, 1, 2); }},
    // As if Z 4's entry were removed and the rest moved up.
    {"Z4AsMoreOfZ3", {{4, 3}}, [] { return StrayIn(2, 3, 4); }},
    // Z 0 would end the index there: every reader would read Zs 4 to 6 as part of Z 2.
    {"Z3AsZ0", {{3, 0}},
     [] {
       return std::string("Error de ejecucion en comando (Bloque de la Z 0: el \xA1ndice no puede "
                          "guardar esa Z");
     }},
};

INSTANTIATE_TEST_SUITE_P(Printers, FandrelMislabelledTest, ::testing::ValuesIn(kMislabelled),
                         [](const ::testing::TestParamInfo<MislabelledCase>& p) {
                           return std::string(p.param.name);
                         });

struct UnprovenCase {
  const char* name;
  std::function<void(simprinter::PrinterState&)> change;
  const char* error;  // after "fandrel: "
};

void PrintTo(const UnprovenCase& c, std::ostream* os) { *os << c.name; }

class FandrelUnprovenTest : public FandrelTest,
                            public ::testing::WithParamInterface<UnprovenCase> {};

// A tape that is not authentic is refused: fandrel sets nothing aside, no file beside the old
// ones.
TEST_P(FandrelUnprovenTest, IsRefusedAndNothingIsSetAside) {
  sim_.Update(GetParam().change);
  { std::ofstream("audit.dat") << "old audit"; }
  { std::ofstream("key.asc") << "old key"; }
  Outcome r = testsupport::RunProgram("LC_ALL=C " + kProgram, "4 z 1 5");
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  EXPECT_NE(r.out.find(kProgram + ": " + GetParam().error), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "stderr.txt"}));
}

const UnprovenCase kUnproven[] = {
    {"Z3HoldsTheDataOfZ2",
     [](simprinter::PrinterState& s) { s.audit.tapes[3].bytes = s.audit.tapes[2].bytes; },
     "Error de consist. en cinta de auditor\xA1" "a (Los datos de la Z 3 no empiezan con su marca "
     "de Z (transferencia corrupta)"},
    {"Z3DamagedAfterSigning",
     [](simprinter::PrinterState& s) { s.audit.damaged_after_signing = {3}; },
     "Error en firma de cinta de auditor\xA1" "a (La auditor\xA1" "a descargada no es "
     "aut\x82ntica"},
};

INSTANTIATE_TEST_SUITE_P(Printers, FandrelUnprovenTest, ::testing::ValuesIn(kUnproven),
                         [](const ::testing::TestParamInfo<UnprovenCase>& p) {
                           return std::string(p.param.name);
                         });

// Damage that the link's sum let through in the first reading: what is in doubt is read again,
// and the download ends as on a clean line. Through a line that damages every reading anew, it
// fails, saying so in one line, and the old files stay.
TEST_F(FandrelTest, AReadingTheLineDamagedIsReadAgain) {
  ASSERT_EQ(testsupport::RunProgram("LC_ALL=C " + kProgram, "4 z 1 5").status, 0);
  const std::string clean = ReadAll("audit.dat");
  for (bool bad_character : {false, true}) {
    SCOPED_TRACE(bad_character ? "a block that does not decode" : "a signature that fails");
    { std::ofstream("audit.dat") << "old audit"; }
    sim_.Update([bad_character](simprinter::PrinterState& s) {
      s.audit.sequence = 1;
      s.audit.line_damage = {{s.audit.downloads + 1, 2, bad_character}};
    });
    Outcome r = testsupport::RunProgram("LC_ALL=C " + kProgram, "4 z 1 5");
    EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
    EXPECT_EQ(ReadAll("stderr.txt"), "");
    EXPECT_EQ(ReadAll("audit.dat"), clean);
    EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
  }

  { std::ofstream("audit.dat") << "old audit"; }
  { std::ofstream("key.asc") << "old key"; }
  sim_.Update([](simprinter::PrinterState& s) { s.audit.line_damage = {{0, 2}}; });
  Outcome r = testsupport::RunProgram("LC_ALL=C " + kProgram, "4 z 1 5");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(ReadAll("stderr.txt"),
            "La descarga lleg\xA2 da\xA4"
            "ada por la l\xA1nea: revise el cable, o use una velocidad menor\n");
  EXPECT_EQ(r.out.find(kProgram + ": "), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "stderr.txt"}));
}

struct LeftOutCase {
  const char* name;
  std::vector<unsigned> without;  // the Zs the printer has no tape for
  const char* args;
  const char* err;
};

void PrintTo(const LeftOutCase& c, std::ostream* os) { *os << c.name; }

class FandrelLeftOutTest : public FandrelTest,
                           public ::testing::WithParamInterface<LeftOutCase> {};

// The tape the printer signed is kept, and the Zs of the range it lacks are named on the
// standard error, once; the exit status does not change.
TEST_P(FandrelLeftOutTest, NamesTheZsOnce) {
  sim_.Update([](simprinter::PrinterState& s) {
    for (unsigned z : GetParam().without) s.audit.tapes.erase(z);
  });
  Outcome r = testsupport::RunProgram("LC_ALL=C " + kProgram, GetParam().args);
  EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(ReadAll("stderr.txt"), GetParam().err);
  EXPECT_GT(ReadAll("audit.dat").size(), 11667u);
}

const LeftOutCase kLeftOut[] = {
    {"Z3", {3}, "4 z 1 5", "Zetas sin cinta en el rango: 3\n"},
    {"Zs3And4", {3, 4}, "4 z 1 5", "Zetas sin cinta en el rango: 3, 4\n"},
    {"Zs3And4NotAsked", {3, 4}, "4 z 1 2", ""},
    // Lowered to the open day, Z 7, first.
    {"UpToTheOpenDay", {3, 7}, "4 z 1 9999", "Zetas sin cinta en el rango: 3, 7\n"},
    // Dates, turned into Zs 2 to 4 by the printer.
    {"ByDates", {3}, "4 f 080102 080104", "Zetas sin cinta en el rango: 3\n"},
};

INSTANTIATE_TEST_SUITE_P(Printers, FandrelLeftOutTest, ::testing::ValuesIn(kLeftOut),
                         [](const ::testing::TestParamInfo<LeftOutCase>& p) {
                           return std::string(p.param.name);
                         });

// Dates that hold no Z: the printer answers Z 0 to 0, and nothing is downloaded.
TEST_F(FandrelTest, DatesWithoutZs) {
  sim_.ClearLog();
  Outcome r = Fandrel("4 f 090101 090131");
  EXPECT_EQ(r.status, 9) << r.out << ReadAll("stderr.txt");
  EXPECT_EQ(r.out,
            "Impresor KVR/LX-618QZB v1.00\n"
            "Busqueda de rango de Fechas en CINTA: FechaIni 090101, FechaFin 090131\n"
            "Obtuve ZIni 0, ZFin 0\n"
            "No hay Zetas en el rango\n");
  for (const std::string& c : sim_.Commands()) {
    const unsigned char code = static_cast<unsigned char>(c[0]);
    EXPECT_TRUE(code != 0xA2 && code != 0xA3 && code != 0xA4 && code != 0xA0) << simprinter::ToHex(c);
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"stderr.txt"});
}

// Dates the printer refuses to look up: the download asked for their Zs, and fails there before
// it asks for anything else; the old files stay.
TEST_F(FandrelTest, ADateQueryThePrinterRefusesFailsTheDownload) {
  sim_.AddFault(simprinter::FaultRule(simprinter::Fault::kFiscalBits)
                    .OnCommand(0xA1)
                    .Bits(1u << 4)
                    .WithoutRunning());
  { std::ofstream("audit.dat") << "old audit"; }
  sim_.ClearLog();
  Outcome r = Fandrel("4 f 080101 080131");
  EXPECT_EQ(r.status, 2) << r.out << ReadAll("stderr.txt");
  EXPECT_NE(r.out.find(kProgram + ": "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Error fiscal: Datos no validos en un campo\nFunction: bool "
                       "HostInterface::Audit("),
            std::string::npos)
      << r.out;
  for (const std::string& c : sim_.Commands()) {
    const unsigned char code = static_cast<unsigned char>(c[0]);
    EXPECT_TRUE(code != 0xA2 && code != 0xA3 && code != 0xA4 && code != 0xA0)
        << simprinter::ToHex(c);
  }
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "stderr.txt"}));
}

// Names that exist and are not regular files are refused before the printer is asked anything;
// each stays what it was.

}  // namespace
