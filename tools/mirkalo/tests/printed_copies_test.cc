// The plain file holds what the printer received: a run that ends after some copies, at a copy
// document asked for or at a printer that stops answering, leaves those copies in it under its
// name; a run that printed nothing leaves the old text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "tools/mirkalo/tests/mirkalo_run.h"
#include "tools/mirkalo/tests/sample_documents.h"

namespace {

using mirkalotest::Outcome;
using mirkalotest::ReadAll;
using simprinter::Fault;
using simprinter::FaultRule;

const char kOld[] = "the previous run's copies\r\n";

// The copies of non-fiscal documents 1, 2 and 3 on the roll printer, as the plain file holds
// them: each line ended by CR LF, two empty lines after each copy.
const std::string kHead =
    "TIENDA DE PRUEBA\r\n"
    "EMPRESA DE PRUEBA S.A.\r\n"
    "R.U.C.: 1234567-1-123456 D.V.: 12\r\n"
    "CALLE 50, PANAM\xB5\r\n"
    "----------------------------------------------\r\n"
    "                DOC NO FISCAL\r\n";
const std::string kFirst = kHead +
                           "N\xA3mero: ABC1234567 - 00000001\r\n"
                           "Fecha: 05/01/2008   Hora: 09:00\r\n"
                           "----------------------------------------------\r\n"
                           "PRIMERO\r\n"
                           "V: V01.02\r\n"
                           "\r\n\r\n";
const std::string kSecond = kHead +
                            "N\xA3mero: ABC1234567 - 00000002\r\n"
                            "Fecha: 05/01/2008   Hora: 10:00\r\n"
                            "----------------------------------------------\r\n"
                            "SEGUNDO\r\n"
                            "V: V01.02\r\n"
                            "\r\n\r\n";
const std::string kThird = kHead +
                           "N\xA3mero: ABC1234567 - 00000003\r\n"
                           "Fecha: 05/01/2008   Hora: 11:00\r\n"
                           "----------------------------------------------\r\n"
                           "TERCERO\r\n"
                           "V: V01.02\r\n"
                           "\r\n\r\n";

class PrintedCopiesTest : public mirkalotest::MirkaloTest {
 protected:
  // Three non-fiscal documents, then a copy document, all of the open day.
  void SetUp() override {
    MirkaloTest::SetUp();
    using tapebuilder::kDocNoFiscalCopia;
    using tapebuilder::kDocNoFiscalUsuario;
    sim_.Update([](simprinter::PrinterState& s) { s.day.ultimo_dnf = 4; });
    PutZ(1, {mirkalotest::SampleNonFiscal(kDocNoFiscalUsuario, 1, "09:00", {"PRIMERO"}),
             mirkalotest::SampleNonFiscal(kDocNoFiscalUsuario, 2, "10:00", {"SEGUNDO"}),
             mirkalotest::SampleNonFiscal(kDocNoFiscalUsuario, 3, "11:00", {"TERCERO"}),
             mirkalotest::SampleNonFiscal(kDocNoFiscalCopia, 4, "12:00", {"COPIA"})});
    std::ofstream("copias.txt") << kOld;
  }

  // Copy documents the printer closed.
  size_t Closed() const {
    size_t closed = 0;
    for (const simprinter::CopyDocument& copy : sim_.State().copy_documents) closed += copy.closed;
    return closed;
  }
};

// The copies before the copy document are printed, and the file holds them.
TEST_F(PrintedCopiesTest, ACopyDocumentAskedForKeepsTheCopiesBeforeIt) {
  Outcome r = Run("-p 1 -t o -n 1,4 -o copias.txt");
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(Err(), "Documento de copia no se copia\n");
  EXPECT_EQ(Closed(), 3u);
  EXPECT_EQ(ReadAll("copias.txt"), kFirst + kSecond + kThird);
  EXPECT_FALSE(std::filesystem::exists("copias.txt.tmp"));
}

TEST_F(PrintedCopiesTest, AFinishedRunHoldsEveryCopy) {
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(ReadAll("copias.txt"), kFirst + kSecond + kThird);
}

struct StopCase {
  const char* name;
  FaultRule fault;
  std::string err;   // the error output
  std::string file;  // what copias.txt holds after the run
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class PrinterStopTest : public PrintedCopiesTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(PrinterStopTest, TheFileHoldsWhatWasPrinted) {
  sim_.AddFault(GetParam().fault);
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), GetParam().err);
  EXPECT_EQ(ReadAll("copias.txt"), GetParam().file);
  EXPECT_FALSE(std::filesystem::exists("copias.txt.tmp"));
}

const std::string kFailed = ": Error de ejecucion en comando (";
// Each copy is 11 lines.
constexpr int kThirdCopysThirdLine = 2 * 11 + 3;

const StopCase kStops[] = {
    {"SilentAfterTwoCopies",
     FaultRule(Fault::kSilence).OnCommand(0x48).From(3).Times(simprinter::kForever).WithoutRunning(),
     "Abriendo copia" + kFailed +
         "Error de comunicaciones\nFunction: bool HostInterface::OpenCopyDocument())\n",
     kFirst + kSecond},
    {"HungUpInTheThirdCopy",
     FaultRule(Fault::kHangUp).OnCommand(0x49).From(kThirdCopysThirdLine).WithoutRunning(),
     "Imprimiendo" + kFailed +
         "Error de comunicaciones\nFunction: bool HostInterface::PrintCopyLine(const char*))\n",
     kFirst + kSecond + "TIENDA DE PRUEBA\r\nEMPRESA DE PRUEBA S.A.\r\n"},
    // Nothing printed: nothing to keep.
    {"RefusesTheFirstCopy",
     FaultRule(Fault::kFiscalBits).OnCommand(0x48).Bits(1u << 4).WithoutRunning(),
     "Abriendo copia" + kFailed +
         "Error fiscal: Datos no validos en un campo\nFunction: bool "
         "HostInterface::OpenCopyDocument())\n",
     kOld},
};

INSTANTIATE_TEST_SUITE_P(Printer, PrinterStopTest, ::testing::ValuesIn(kStops),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
