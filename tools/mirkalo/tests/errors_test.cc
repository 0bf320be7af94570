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
#include <vector>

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

const char kSetAside[] =
    "La cinta descargada no es aut\x82ntica: queda en audit.dat.no-autentica y "
    "key.asc.no-autentica (audit.dat y key.asc no se reemplazan)\n";

// A key that proves nothing: the download is set aside, and the reader cannot load the key.
TEST_F(AuditFileTest, AKeyTheReaderCannotLoad) {
  PutZ(1, {mirkalotest::SampleXReport()});
  sim_.Update([](simprinter::PrinterState& s) { s.audit.public_key_pem = "no es una clave\n"; });
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), kSetAside + std::string("Error cargando clave p\xA3" "blica\n"));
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
  EXPECT_EQ(r.status, 11) << Err();
  EXPECT_EQ(Err(), kSetAside);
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
  const char* missing;  // the line of the Zs that the index leaves out
};

void PrintTo(const ShortIndexCase& c, std::ostream* os) { *os << c.name; }

class ShortIndexTest : public AuditFileTest, public ::testing::WithParamInterface<ShortIndexCase> {};

// A printer that sends a Z's blocks as more of the Z before: the signature holds over the data,
// the index leaves the Z out. The tape is not authentic: the download is set aside, the Zs left
// out and the first unlisted marker are named, the copies are printed from what can be read, and
// the run ends with 11.
TEST_P(ShortIndexTest, IsNotAuthenticAndNamesTheFirstUnlistedMarker) {
  for (unsigned z = 1; z <= 6; ++z) PutZ(z, {mirkalotest::SampleXReport()});
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(5);
    s.audit.sent_as = GetParam().sent_as;
  });
  Outcome r = Run("-p 1 -z 1,6 -o copias.txt");
  EXPECT_EQ(r.status, 11) << Err();
  uint64_t at = 11667;
  for (unsigned z = 1; z < GetParam().stray; ++z) at += sim_.State().audit.tapes.at(z).bytes.size();
  const std::string line = kSetAside + std::string(GetParam().missing) + "\n" + "Entrada " +
                           std::to_string(GetParam().position) + " del \xA1ndice (Z " +
                           std::to_string(GetParam().z) + "): sus datos tienen una marca de la Z " +
                           std::to_string(GetParam().stray) + " en " + std::to_string(at) + "\n";
  EXPECT_EQ(Err().substr(0, line.size()), line) << Err();
  EXPECT_EQ(Err().find("del \xA1ndice", line.size()), std::string::npos) << Err();
  EXPECT_NE(r.out.find("La cinta no es aut\x82ntica\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("La cinta es"), std::string::npos) << r.out;
}

const ShortIndexCase kShortIndexes[] = {
    // What fandrel gives when only entry 0 of a six-Z audit is kept.
    {"OnlyZ1Listed", {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}, 0, 1, 2,
     "Zetas sin cinta en el rango: 2-6"},
    // Z 3's entry removed and the rest moved up.
    {"Z3LeftOut", {{3, 2}}, 1, 2, 3, "Zetas sin cinta en el rango: 3"},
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

// --- A tape that does not prove itself, or lacks Zs -------------------------------------------------

// Its texts in code page 850, whatever the locale of the machine; no working file is left.
Outcome RunInC(const std::string& args) {
  Outcome r = testsupport::RunProgram("LC_ALL=C " + mirkalotest::kProgram, args);
  EXPECT_FALSE(std::filesystem::exists("copy.aud")) << args;
  EXPECT_FALSE(std::filesystem::exists("strings.aud")) << args;
  return r;
}

// Five days of an X report each, the fifth the open day; the files of an earlier download.
class FiveDaysTest : public AuditFileTest {
 protected:
  void SetUp() override {
    AuditFileTest::SetUp();
    for (unsigned z = 1; z <= 5; ++z) PutZ(z, {mirkalotest::SampleXReport()});
    sim_.Update([](simprinter::PrinterState& s) { s.zs.resize(4); });
    { std::ofstream("audit.dat") << "old audit"; }
    { std::ofstream("key.asc") << "old key"; }
  }

  // The audit file of these tapes of Zs 1 to 5, under the printer's signature over `signed_data`.
  std::string AuditOf(const std::vector<std::string>& tapes, const std::string& signed_data) {
    std::vector<tapebuilder::ZData> zs;
    for (unsigned z = 1; z <= tapes.size(); ++z) {
      zs.push_back({z, tapebuilder::Bytes(tapes[z - 1].begin(), tapes[z - 1].end())});
    }
    const tapebuilder::Bytes file = tapebuilder::AuditFile(
        zs, 1, simprinter::Sign(sim_.State().audit.private_key_pem, signed_data));
    return std::string(file.begin(), file.end());
  }

  std::vector<std::string> Tapes() const {
    std::vector<std::string> tapes;
    for (unsigned z = 1; z <= 5; ++z) tapes.push_back(sim_.State().audit.tapes.at(z).bytes);
    return tapes;
  }
};

struct DoubtfulCase {
  const char* name;
  bool z3_is_z2;  // Z 3 holds the data of Z 2; otherwise Z 3 is damaged after signing
};

void PrintTo(const DoubtfulCase& c, std::ostream* os) { *os << c.name; }

class DoubtfulTapeTest : public FiveDaysTest, public ::testing::WithParamInterface<DoubtfulCase> {};

// The download goes beside the files and the copies are printed from there; the old pair stays
// byte for byte, and the run ends with 11.
TEST_P(DoubtfulTapeTest, IsSetAsideCopiedAndEndsWith11) {
  std::vector<std::string> sent = Tapes();
  if (GetParam().z3_is_z2) {
    sim_.Update([](simprinter::PrinterState& s) { s.audit.tapes[3].bytes = s.audit.tapes[2].bytes; });
    sent[2] = sent[1];
  } else {
    sim_.Update([](simprinter::PrinterState& s) { s.audit.damaged_after_signing = {3}; });
  }
  std::string signed_data;
  for (const std::string& t : sent) signed_data += t;
  if (!GetParam().z3_is_z2) sent[2].back() ^= 0x01;
  Outcome r = RunInC("-p 1 -z 1,5 -o copias.txt");
  EXPECT_EQ(r.status, 11) << Err();
  EXPECT_EQ(Err().rfind(kSetAside, 0), 0u) << Err();
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(ReadAll("audit.dat.no-autentica"), AuditOf(sent, signed_data));
  EXPECT_EQ(ReadAll("key.asc.no-autentica"), sim_.State().audit.public_key_pem);
  EXPECT_NE(r.out.find("La cinta no es aut\x82ntica\n"), std::string::npos) << r.out;
  EXPECT_NE(CopyRecord(), "");
  EXPECT_NE(ReadAll("copias.txt"), "");
  // Read again, the same: the printer's own tape.
  EXPECT_EQ(sim_.CountExecuted(0xA2), 2);
}

const DoubtfulCase kDoubtful[] = {
    {"Z3HoldsTheDataOfZ2", true},
    {"Z3DamagedAfterSigning", false},
};

INSTANTIATE_TEST_SUITE_P(Printers, DoubtfulTapeTest, ::testing::ValuesIn(kDoubtful),
                         [](const auto& p) { return std::string(p.param.name); });

// Damage that the link's sum let through in the first reading: what is in doubt is read again,
// and the copies are printed from the printer's own tape. Through a line that damages every
// reading anew, the download fails, saying so in one line: no copy is printed, the old files
// stay, and nothing is set aside.
TEST_F(FiveDaysTest, AReadingTheLineDamagedIsReadAgain) {
  std::string signed_data;
  for (const std::string& t : Tapes()) signed_data += t;
  { std::ofstream("copias.txt") << "old copies"; }
  sim_.Update([](simprinter::PrinterState& s) { s.audit.line_damage = {{1, 4, true}}; });
  Outcome r = RunInC("-p 1 -z 1,5 -o copias.txt");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf(Tapes(), signed_data));
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
  const std::string copies = CopyRecord();
  EXPECT_NE(copies, "");

  { std::ofstream("audit.dat") << "old audit"; }
  { std::ofstream("key.asc") << "old key"; }
  { std::ofstream("copias.txt") << "old copies"; }
  sim_.Update([](simprinter::PrinterState& s) { s.audit.line_damage = {{0, 4}}; });
  r = RunInC("-p 1 -z 1,5 -o copias.txt");
  EXPECT_EQ(r.status, 2) << Err();
  EXPECT_EQ(Err(), "La descarga lleg\xA2 da\xA4"
                   "ada por la l\xA1nea: revise el cable, o use una velocidad menor\n");
  EXPECT_EQ(CopyRecord(), copies);
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(ReadAll("copias.txt"), "old copies");
  EXPECT_FALSE(std::filesystem::exists("audit.dat.no-autentica"));
  EXPECT_FALSE(std::filesystem::exists("key.asc.no-autentica"));
}

TEST_F(FiveDaysTest, AGenuineTapeReplacesTheFilesAndEndsWith0) {
  std::string signed_data;
  for (const std::string& t : Tapes()) signed_data += t;
  Outcome r = RunInC("-p 1 -z 1,5 -o copias.txt");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(ReadAll("audit.dat"), AuditOf(Tapes(), signed_data));
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
  EXPECT_FALSE(std::filesystem::exists("audit.dat.no-autentica"));
  EXPECT_FALSE(std::filesystem::exists("key.asc.no-autentica"));
}

struct LeftOutCase {
  const char* name;
  std::vector<unsigned> without;  // the Zs the printer has no tape for
  const char* args;
  const char* err;
};

void PrintTo(const LeftOutCase& c, std::ostream* os) { *os << c.name; }

class LeftOutTest : public FiveDaysTest, public ::testing::WithParamInterface<LeftOutCase> {};

// The Zs the tape lacks are named once; the copies of the others are printed, and the exit status
// does not change.
TEST_P(LeftOutTest, NamesTheZsOnce) {
  sim_.Update([](simprinter::PrinterState& s) {
    for (unsigned z : GetParam().without) s.audit.tapes.erase(z);
  });
  Outcome r = RunInC(GetParam().args);
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(Err(), GetParam().err);
  EXPECT_NE(CopyRecord(), "");
}

const LeftOutCase kLeftOut[] = {
    {"Z3", {3}, "-p 1 -z 1,5", "Zetas sin cinta en el rango: 3\n"},
    {"Zs3And4", {3, 4}, "-p 1 -z 1,5", "Zetas sin cinta en el rango: 3, 4\n"},
    {"Zs3And4NotAsked", {3, 4}, "-p 1 -z 1,2", ""},
    // A range left to the printer.
    {"NoRange", {3}, "-p 1", ""},
};

INSTANTIATE_TEST_SUITE_P(Printers, LeftOutTest, ::testing::ValuesIn(kLeftOut),
                         [](const auto& p) { return std::string(p.param.name); });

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
