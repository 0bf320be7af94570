// A printer that refuses a step ends the run with exit status 2 and the step's context; what
// was printed before stays printed on the printer, and the plain file holds it (a run that
// printed nothing leaves the text it had).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "testing/support/held_by_another_run.h"
#include "tools/common/tests/broken_writes.h"
#include "tools/mirkalo/tests/mirkalo_run.h"
#include "tools/mirkalo/tests/sample_documents.h"

namespace {

using mirkalotest::Copies;
using mirkalotest::Outcome;
using mirkalotest::ReadAll;
using simprinter::Fault;
using simprinter::FaultRule;

const std::string kBadField = "Error fiscal: Datos no validos en un campo";
const std::string kFailed = ": Error de ejecucion en comando (";

struct FailureCase {
  const char* name;
  const char* args;
  uint8_t command;
  int occurrence;
  std::string message;  // the whole error output
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PrinterFailureTest : public mirkalotest::MirkaloTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PrinterFailureTest, EndsTheRunWithItsContext) {
  PutZ(1, {mirkalotest::SampleXReport()});
  sim_.AddFault(FaultRule(Fault::kFiscalBits)
                    .OnCommand(GetParam().command)
                    .From(GetParam().occurrence)
                    .Bits(1u << 4)
                    .WithoutRunning());
  Outcome r = Run(std::string("-p 1 -o copias.txt ") + GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), GetParam().message);
  EXPECT_EQ(CopyRecord(), "");
  EXPECT_EQ(ReadAll("copias.txt"), "");
}

const FailureCase kFailures[] = {
    {"ZRangeOfDates", "-f 080101,080131", 0xA1, 1,
     "Obteniendo rango de zetas" + kFailed + kBadField +
         "\nFunction: bool HostInterface::GetZNumbersFromDates(const DateTime::Date&, const "
         "DateTime::Date&, unsigned int&, unsigned int&))\n"},
    {"ZRangeOfDocuments", "-t f -n 5", 0x67, 1,
     "Obteniendo documento" + kFailed + kBadField +
         "\nFunction: bool HostInterface::GetZNumberFromDocument(unsigned int&, unsigned int&, "
         "HostInterface::DocTypes, unsigned int, unsigned int))\n"},
    {"PrintingParameters", "", 0x68, 1,
     "Obteniendo par\xA0metros de impresi\xA2n" + kFailed + kBadField +
         "\nFunction: bool HostInterface::GetPrintingParameters(unsigned int&, unsigned int&, "
         "unsigned int&))\n"},
    // The first version request is the opening's.
    {"Version", "", 0x7F, 2,
     "Obteniendo versi\xA2n de controlador fiscal" + kFailed + kBadField + ")\n"},
    {"OpeningTheCopy", "", 0x48, 1,
     "Abriendo copia" + kFailed + kBadField +
         "\nFunction: bool HostInterface::OpenCopyDocument())\n"},
};

INSTANTIATE_TEST_SUITE_P(Steps, PrinterFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

class PrinterFailureAfterTest : public mirkalotest::MirkaloTest {
 protected:
  // The X report as the roll prints it.
  const Copies report_ = mirkalotest::Pick("roll.copies", {8});
};

TEST_F(PrinterFailureAfterTest, TheDownload) {
  PutZ(1, {mirkalotest::SampleXReport()});
  sim_.AddFault(FaultRule(Fault::kFiscalBits).OnCommand(0xA2).Bits(1u << 4).WithoutRunning());
  Outcome r = Run("-p 1 -z 1,1 -o copias.txt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), "Obteniendo jornadas" + kFailed + "imposible abrir Z 1)\n");
  EXPECT_EQ(CopyRecord(), "");
}

TEST_F(PrinterFailureAfterTest, ALineLeavesTheCopyOpenAndTheNextRunCannotOpenOne) {
  PutZ(1, {mirkalotest::SampleXReport()});
  { std::ofstream("copias.txt") << "old"; }
  sim_.AddFault(FaultRule(Fault::kFiscalBits).OnCommand(0x49).From(5).Bits(1u << 4).WithoutRunning());
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), "Imprimiendo" + kFailed + kBadField +
                       "\nFunction: bool HostInterface::PrintCopyLine(const char*))\n");
  const Copies printed = {{report_[0].begin(), report_[0].begin() + 4}};
  EXPECT_EQ(CopyRecord(), mirkalotest::RecordOf(printed, true));
  EXPECT_EQ(ReadAll("copias.txt"), mirkalotest::PlainOf(printed, true));

  // Nothing printed this time: the file stays as the run before left it.
  sim_.ClearFaults();
  r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), "Abriendo copia" + kFailed +
                       "Error fiscal: Comando invalido para el estado actual"
                       "\nFunction: bool HostInterface::OpenCopyDocument())\n");
  EXPECT_EQ(CopyRecord(), mirkalotest::RecordOf(printed, true));
  EXPECT_EQ(ReadAll("copias.txt"), mirkalotest::PlainOf(printed, true));
  EXPECT_FALSE(std::ifstream("copias.txt.tmp").good());
}

TEST_F(PrinterFailureAfterTest, TheClose) {
  PutZ(1, {mirkalotest::SampleXReport(), mirkalotest::SampleZReport()});
  sim_.AddFault(FaultRule(Fault::kFiscalBits).OnCommand(0x4A).Bits(1u << 4).WithoutRunning());
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), "Cerrando copia" + kFailed + kBadField +
                       "\nFunction: bool HostInterface::CloseCopyDocument())\n");
  EXPECT_EQ(CopyRecord(), mirkalotest::RecordOf(report_, true));
  // Every line of the copy went to the printer.
  EXPECT_EQ(ReadAll("copias.txt"), mirkalotest::PlainOf(report_, true));
}

class AuditFileTest : public PrinterFailureAfterTest {};

TEST_F(AuditFileTest, AKeyTheReaderCannotLoad) {
  PutZ(1, {mirkalotest::SampleXReport()});
  sim_.Update([](simprinter::PrinterState& s) { s.audit.public_key_pem = "no es una clave\n"; });
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), "Error cargando clave p\xA3" "blica\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(CopyRecord(), "");
}

// Another run downloads into the same audit file: its temporary is held, and the run says so in
// one line, with no failure line of its own after it; nothing is printed or downloaded.
TEST_F(AuditFileTest, AnAuditTemporaryInUseIsSaidOnce) {
  PutZ(1, {mirkalotest::SampleXReport()});
  testsupport::HeldByAnotherRun held("audit.dat.tmp");
  ASSERT_TRUE(held.held());
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), "audit.dat.tmp est\xA0 en uso por otro proceso\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(sim_.CountExecuted(0xA2), 0);
  EXPECT_EQ(CopyRecord(), "");
}

TEST_F(AuditFileTest, ATapeThatIsNotAuthenticIsStillCopied) {
  PutZ(1, {mirkalotest::SampleXReport()});
  sim_.Update([](simprinter::PrinterState& s) {
    s.audit.public_key_pem = simprinter::PublicKeyOf(simprinter::GenerateKey());
  });
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(r.out, "Z 1: 15495\nLa cinta no es aut\x82ntica\nReportando de zeta 1 a zeta 1\n");
  EXPECT_EQ(CopyRecord(), mirkalotest::RecordOf(report_));
  EXPECT_EQ(ReadAll("copias.txt"), mirkalotest::PlainOf(report_));
}

// The download fits in a full folder, the working copy's header (15481 bytes) does not.
TEST_F(AuditFileTest, AWorkingCopyThatCannotBeWrittenEndsWith4) {
  PutZ(1, {mirkalotest::SampleXReport()});
  Outcome r = Run("-p 1 -o copias.txt", 14 * 1024);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), "Error escribiendo copy.aud: escritura incompleta\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(CopyRecord(), "");
  EXPECT_TRUE(std::filesystem::exists("audit.dat"));
}

const std::string kAuditFunction =
    "\nFunction: bool HostInterface::Audit(bool, const DateTime::Date&, const DateTime::Date&, "
    "unsigned int&, unsigned int&))\n";

// A printer that sends Z 2's blocks as Z 0: an entry of Z 0 would end the index, and Z 3 would
// read as part of Z 1. The download is refused, the old files stay, nothing is printed.
TEST_F(AuditFileTest, ABlockOfZ0IsRefused) {
  for (unsigned z = 1; z <= 3; ++z) PutZ(z, {mirkalotest::SampleXReport()});
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(2);
    s.audit.sent_as = {{2, 0}};
  });
  { std::ofstream("audit.dat") << "old audit"; }
  { std::ofstream("key.asc") << "old key"; }
  Outcome r = Run("-p 1 -z 1,3 -o copias.txt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), "Obteniendo jornadas" + kFailed +
                       "Bloque de la Z 0: el \xA1ndice no puede guardar esa Z" + kAuditFunction);
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(CopyRecord(), "");
  EXPECT_FALSE(std::filesystem::exists("audit.dat.tmp"));
  EXPECT_FALSE(std::filesystem::exists("key.asc.tmp"));
}

struct ShortIndexCase {
  const char* name;
  std::map<unsigned, unsigned> sent_as;  // of a printer with six Zs
  unsigned position, z, stray;  // the entry named and the marker of Z `stray` in its data
};

void PrintTo(const ShortIndexCase& c, std::ostream* os) { *os << c.name; }

class ShortIndexTest : public AuditFileTest, public ::testing::WithParamInterface<ShortIndexCase> {};

// A printer that sends a Z's blocks as more of the Z before: the signature holds over the data,
// the index leaves the Z out. The tape is not authentic, the first unlisted marker is named, and
// the copies are printed from what can be read.
TEST_P(ShortIndexTest, IsNotAuthenticAndNamesTheFirstUnlistedMarker) {
  for (unsigned z = 1; z <= 6; ++z) PutZ(z, {mirkalotest::SampleXReport()});
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(5);
    s.audit.sent_as = GetParam().sent_as;
  });
  Outcome r = Run("-p 1 -z 1,6 -o copias.txt");
  EXPECT_EQ(r.status, 0) << Err();
  uint64_t at = 11667;
  for (unsigned z = 1; z < GetParam().stray; ++z) at += sim_.State().audit.tapes.at(z).bytes.size();
  const std::string line = "Entrada " + std::to_string(GetParam().position) + " del \xA1ndice (Z " +
                           std::to_string(GetParam().z) + "): sus datos tienen una marca de la Z " +
                           std::to_string(GetParam().stray) + " en " + std::to_string(at) + "\n";
  EXPECT_EQ(Err().substr(0, line.size()), line) << Err();
  EXPECT_EQ(Err().find("del \xA1ndice", line.size()), std::string::npos) << Err();
  EXPECT_NE(r.out.find("La cinta no es aut\x82ntica\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("La cinta es"), std::string::npos) << r.out;
}

const ShortIndexCase kShortIndexes[] = {
    // What fandrel gives when only entry 0 of a six-Z audit is kept.
    {"OnlyZ1Listed", {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}, 0, 1, 2},
    // Z 3's entry removed and the rest moved up.
    {"Z3LeftOut", {{3, 2}}, 1, 2, 3},
};

INSTANTIATE_TEST_SUITE_P(Printers, ShortIndexTest, ::testing::ValuesIn(kShortIndexes),
                         [](const auto& p) { return std::string(p.param.name); });

// The working tape's index entries lie inside its header, which a full folder or a file-size
// limit cannot make fail: a test build of mirkalo fails the write there (broken_writes.h).
TEST_F(AuditFileTest, AnIndexEntryOfTheWorkingCopyThatCannotBeWrittenEndsWith4) {
  PutZ(1, {mirkalotest::SampleXReport()});
  const std::string index = "copy.aud:265:" + std::to_string(265 + 8 * 1901);
  Outcome r = testsupport::RunProgram(
      std::string(testsupport::kBrokenWrites) + "=" + index + " " + MIRKALO_BROKEN_WRITES,
      "-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), std::string("Error escribiendo copy.aud: ") + std::strerror(EIO) + "\n");
  EXPECT_EQ(r.out, "Z 1: 15495\n");
  EXPECT_EQ(CopyRecord(), "");
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
  EXPECT_TRUE(std::filesystem::exists("audit.dat"));
}

TEST_F(AuditFileTest, NoZInTheDateRangeDownloadsNothing) {
  PutZ(1, {mirkalotest::SampleXReport()});
  Outcome r = Run("-p 1 -f 080201,080229 -o copias.txt");
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(Err(), "No hay Zetas en el rango\n");
  EXPECT_EQ(sim_.CountExecuted(0xA1), 1);
  EXPECT_EQ(sim_.CountExecuted(0xA2), 0);
  EXPECT_FALSE(std::ifstream("audit.dat").good());
  EXPECT_EQ(CopyRecord(), "");
}

}  // namespace
