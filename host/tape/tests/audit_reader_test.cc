// Reading audit download files built by the tape builder: whole, Z by Z, with odd indexes and
// damaged files; and the functions over the document trees.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "base/error_handling.h"
#include "base/log.h"
#include "base/myio.h"
#include "host/host_functions.h"
#include "host/tape/tests/index_edits.h"
#include "testing/support/planted_names.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/tapebuilder/tape_builder.h"

namespace {

namespace hf = HostFunctions;
namespace tb = tapebuilder;
using indexedits::Day;
using indexedits::Days;
using indexedits::Entry;
using indexedits::IndexCase;
using indexedits::PutZ;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using testsupport::ReadAll;

const tb::KeyPair& Keys() {
  static const tb::KeyPair keys = tb::MakeKeyPair();
  return keys;
}

// What NewZ prints for the Zs copied in this order.
std::string CopyLines(const std::vector<tb::ZData>& zs) {
  std::string out;
  uint32_t at = tb::kFirstZOffset;
  for (const tb::ZData& z : zs) {
    out += "Z " + std::to_string(z.z) + ": " + std::to_string(at) + "\n";
    at += static_cast<uint32_t>(z.bytes.size());
  }
  return out;
}

void WriteAudit(const std::vector<tb::ZData>& zs, bool genuine = true) {
  tb::Bytes data = tb::AuditData(zs);
  if (!genuine) data.push_back(0);
  tb::WriteFile("audit.dat", tb::AuditFile(zs, 31, tb::SignatureText(Keys().privatePem, data)));
  tb::WriteFile("key.asc", Keys().publicPem);
}

std::vector<std::string> LogTexts() {
  std::string all = ReadAll("log1.log");
  std::vector<std::string> texts;
  for (size_t at = 0, end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string line = all.substr(at, end - at);
    texts.push_back(line.substr(line.find(": ") + 2));
  }
  return texts;
}

std::vector<unsigned> ZsOf(const hf::AuditMap& audit) {
  std::vector<unsigned> zs;
  for (const auto& [z, documents] : audit) zs.push_back(z);
  return zs;
}

// The numbers of a Z's documents, as GetDocNumType reads them.
std::vector<unsigned> Numbers(const hf::Documents& documents) {
  std::vector<unsigned> numbers;
  std::string type;
  for (const HostAudit::AuditNode& d : documents)
    numbers.push_back(hf::GetDocNumType(d.children, type));
  return numbers;
}

struct ReadOutcome {
  bool ok = false;
  std::string out;
  std::string err;
  hf::AuditMap audit;
  unsigned from = 0;
  unsigned to = 0;
};

class AuditReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { Log::ResetForTesting(); }
  void TearDown() override {
    hf::Verbose = false;
    Log::ResetForTesting();
  }

  ReadOutcome Read(unsigned from, unsigned to, const std::string& key = "key.asc",
                   bool oem = true) {
    ReadOutcome r;
    r.from = from;
    r.to = to;
    r.audit[999];  // a read that fails leaves the map as it was
    CaptureStdout();
    CaptureStderr();
    r.ok = hf::ReadAudit("audit.dat", key, r.from, r.to, oem, r.audit);
    r.err = GetCapturedStderr();
    r.out = GetCapturedStdout();
    return r;
  }

  testsupport::ScratchDir dir_;
};

TEST_F(AuditReaderTest, ReadsEveryZOfTheFileAndChecksItsSignature) {
  const std::vector<tb::ZData> zs = Days(5, 9);
  WriteAudit(zs);
  ReadOutcome r = Read(0, 0);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, CopyLines(zs) + "La cinta es aut\x82ntica\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.from, 5u);
  EXPECT_EQ(r.to, 9u);
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{5, 6, 7, 8, 9}));
  EXPECT_EQ(Numbers(r.audit[7]), (std::vector<unsigned>{107, 0}));
  EXPECT_EQ(r.audit[7].back().tag, CintaAuditoria::CierreZ);
  // The working copy is gone; its opening wrote four lines and each Z read one more.
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
  std::vector<std::string> log = LogTexts();
  ASSERT_EQ(log.size(), 9u);
  for (size_t i = 4; i < 9; ++i) EXPECT_EQ(log[i], "ResetStringTable");
}

struct RangeCase {
  const char* name;
  unsigned from, to;
  unsigned read_from, read_to;
  std::vector<unsigned> zs;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class AuditRangeTest : public AuditReaderTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(AuditRangeTest, SettlesTheRangeOnTheZsRead) {
  WriteAudit(Days(5, 9));
  const RangeCase& c = GetParam();
  ReadOutcome r = Read(c.from, c.to);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.from, c.read_from);
  EXPECT_EQ(r.to, c.read_to);
  EXPECT_EQ(ZsOf(r.audit), c.zs);
  // The signature covers every Z of the file, whichever are read.
  EXPECT_NE(r.out.find("La cinta es aut\x82ntica\n"), std::string::npos);
  EXPECT_EQ(LogTexts().size(), 4 + c.zs.size());
}

const RangeCase kRanges[] = {
    {"Whole", 0, 0, 5, 9, {5, 6, 7, 8, 9}},
    {"Wider", 3, 20, 5, 9, {5, 6, 7, 8, 9}},
    {"One", 7, 7, 7, 7, {7}},
    {"Inside", 6, 8, 6, 8, {6, 7, 8}},
    // A range that holds no Z read stays as asked, as one between two Zs would.
    {"Before", 1, 4, 1, 4, {}},
    {"After", 10, 12, 10, 12, {}},
    {"BeforeToTheFirst", 1, 5, 5, 5, {5}},
    {"FromTheLastOn", 9, 12, 9, 9, {9}},
    {"ToTheLargest", 8, 4294967295u, 8, 9, {8, 9}},
    {"FromZeroToSome", 0, 6, 5, 9, {5, 6, 7, 8, 9}},
};

INSTANTIATE_TEST_SUITE_P(Ranges, AuditRangeTest, ::testing::ValuesIn(kRanges),
                         [](const ::testing::TestParamInfo<RangeCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(AuditReaderTest, ZByZTheLinesOfTheWholeRangeComeFirst) {
  std::vector<tb::ZData> zs = {Day(5), Day(6), Day(8)};
  WriteAudit(zs);
  hf::Verbose = true;
  hf::AuditReader reader;
  unsigned from = 3, to = 20;
  CaptureStdout();
  CaptureStderr();
  ASSERT_TRUE(reader.Open("audit.dat", "key.asc", from, to, true));
  const std::string err = GetCapturedStderr();
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(out,
            CopyLines(zs) +
                "La cinta es aut\x82ntica\n"
                "A abrir zeta 5...\nA abrir zeta 6...\nA abrir zeta 7...\nA abrir zeta 8...\n");
  EXPECT_EQ(err, "Z 7 no encontrada en cinta\n");
  EXPECT_EQ(from, 5u);
  EXPECT_EQ(to, 8u);
  // The marker check opened nothing.
  EXPECT_EQ(LogTexts().size(), 4u);

  std::vector<unsigned> read;
  unsigned z = 0;
  hf::Documents documents;
  CaptureStdout();
  while (reader.Next(z, documents)) {
    read.push_back(z);
    EXPECT_EQ(Numbers(documents), (std::vector<unsigned>{100 + z, 0}));
  }
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(read, (std::vector<unsigned>{5, 6, 8}));
  EXPECT_FALSE(reader.Next(z, documents));
  const std::vector<std::string> log = LogTexts();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[6], "ResetStringTable");
}

TEST_F(AuditReaderTest, DocumentByDocumentTheSameZsAndDocuments) {
  std::vector<tb::ZData> zs = {Day(5), Day(6, 5, "1{2='x'} 4{ 16{ 19=77 } } "), Day(8)};
  WriteAudit(zs);
  std::vector<std::pair<unsigned, std::vector<unsigned>>> whole, each;
  for (bool by_document : {false, true}) {
    hf::AuditReader reader;
    unsigned from = 3, to = 20;
    CaptureStdout();
    ASSERT_TRUE(reader.Open("audit.dat", "key.asc", from, to, true));
    GetCapturedStdout();
    unsigned z = 0;
    hf::Documents documents;
    CaptureStdout();
    if (by_document) {
      while (reader.NextZ(z)) {
        std::vector<unsigned> numbers;
        std::string type;
        while (const HostAudit::AuditNode* d = reader.NextDocument()) {
          numbers.push_back(hf::GetDocNumType(d->children, type));
        }
        each.emplace_back(z, numbers);
      }
      EXPECT_EQ(reader.NextDocument(), nullptr);
    } else {
      while (reader.Next(z, documents)) whole.emplace_back(z, Numbers(documents));
    }
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(reader.NextZ(z));
  }
  EXPECT_EQ(each, whole);
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(whole[1].second, (std::vector<unsigned>{106, 77, 0}));
}

// Damages the marker of Z `z` in the working copy: the Z no longer opens.
void DamageMarker(unsigned z, uint32_t bcd) {
  std::string copy = ReadAll("copy.aud");
  const tb::Bytes marker = tb::ZetaMarker(z, bcd);
  const size_t at = copy.find(std::string(marker.begin(), marker.end()));
  ASSERT_NE(at, std::string::npos);
  std::fstream f("copy.aud", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.put('z');
}

// The maker's XML of Day(z).
std::string MakerDay(unsigned z) {
  return "\t<DocFiscal>\r\n\t\t<Apertura>\r\n\t\t\t<Tipo>FACTURA</Tipo>\r\n"
         "\t\t\t<Numero>" +
         std::to_string(100 + z) +
         "</Numero>\r\n\t\t\t<Fecha>05/01/2008</Fecha>\r\n\t\t</Apertura>\r\n"
         "\t\t<Venta>\r\n\t\t\t<Descripcion>Pan</Descripcion>\r\n"
         "\t\t\t<Monto>1.50</Monto>\r\n\t\t</Venta>\r\n\t</DocFiscal>\r\n"
         "\t<CierreZ>\r\n\t\t<Apertura>\r\n\t\t\t<Tipo>CIERRE Z</Tipo>\r\n"
         "\t\t\t<Fecha>05/01/2008</Fecha>\r\n\t\t</Apertura>\r\n\t</CierreZ>\r\n";
}

// A Z whose data is damaged after the reader found its marker: it is handed out with no
// documents, in both ways of reading, and the Zs around it are written once each.
TEST_F(AuditReaderTest, AZThatDoesNotOpenHasNoDocuments) {
  WriteAudit(Days(5, 7));
  for (bool by_document : {false, true}) {
    hf::AuditReader reader;
    unsigned from = 0, to = 0;
    CaptureStdout();
    ASSERT_TRUE(reader.Open("audit.dat", "key.asc", from, to, true));
    GetCapturedStdout();
    DamageMarker(6, 0x05012008);
    ASSERT_TRUE(hf::OpenXML("out.xml", "Descarga"));
    std::vector<std::pair<unsigned, size_t>> counts;
    unsigned z = 0;
    hf::Documents documents;
    while (by_document ? reader.NextZ(z) : reader.Next(z, documents)) {
      size_t count = 0;
      if (by_document) {
        for (const HostAudit::AuditNode* d; (d = reader.NextDocument()) != nullptr; ++count) {
          hf::ToTervaldXML(*d, 1);
        }
      } else {
        for (const HostAudit::AuditNode& d : documents) hf::ToTervaldXML(d, 1);
        count = documents.size();
      }
      counts.emplace_back(z, count);
    }
    ASSERT_TRUE(hf::CloseXML("Descarga"));
    EXPECT_EQ(counts, (std::vector<std::pair<unsigned, size_t>>{{5, 2}, {6, 0}, {7, 2}}))
        << by_document;
    EXPECT_EQ(ReadAll("out.xml"),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<Descarga>\r\n" + MakerDay(5) +
                  MakerDay(7) + "</Descarga>\r\n")
        << by_document;
  }
}

TEST_F(AuditReaderTest, NoKeyFileNoVerdict) {
  WriteAudit(Days(5, 6));
  std::filesystem::remove("key.asc");
  ReadOutcome r = Read(0, 0, "");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, CopyLines(Days(5, 6)));
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{5, 6}));
}

TEST_F(AuditReaderTest, ATapeThatIsNotAuthenticIsReportedAndRead) {
  WriteAudit(Days(5, 6), false);
  ReadOutcome r = Read(0, 0);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, CopyLines(Days(5, 6)) + "La cinta no es aut\x82ntica\n");
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{5, 6}));
}

TEST_F(AuditReaderTest, ASignatureThatBeginsWithAZeroByteHolds) {
  std::vector<tb::ZData> zs;
  std::string signature;
  for (unsigned extra = 0; signature.compare(0, 2, "00") != 0; ++extra) {
    ASSERT_LT(extra, 5000u);
    zs = {Day(5, 5, "97{ 99=\"" + std::to_string(extra) + "\" } ")};
    signature = tb::SignatureText(Keys().privatePem, tb::AuditData(zs));
  }
  tb::WriteFile("audit.dat", tb::AuditFile(zs, 31, signature));
  tb::WriteFile("key.asc", Keys().publicPem);
  ReadOutcome r = Read(0, 0);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, CopyLines(zs) + "La cinta es aut\x82ntica\n");
}

TEST_F(AuditReaderTest, EntriesOfAZAboveTheTapeOrRepeatedAreSkipped) {
  tb::ZData stray = Day(6);
  stray.z = 5000;
  tb::ZData again = Day(5);
  again.bytes = Day(7).bytes;  // Z 7's invoice under a second entry of Z 5
  const std::vector<tb::ZData> zs = {Day(5), stray, Day(8), again, Day(9)};
  WriteAudit(zs);
  ReadOutcome r = Read(0, 0);
  ASSERT_TRUE(r.ok) << r.err;
  // Only the first inconsistency is named; the signature holds, the verdict does not.
  EXPECT_EQ(r.err, "Entrada 1 del \xA1ndice (Z 5000): Z fuera de rango (1 a 1901)\n");
  EXPECT_EQ(r.out, CopyLines({Day(5), Day(8), Day(9)}) + "La cinta no es aut\x82ntica\n");
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{5, 8, 9}));
  EXPECT_EQ(Numbers(r.audit[5]), (std::vector<unsigned>{105, 0}));
  EXPECT_EQ(Numbers(r.audit[8]), (std::vector<unsigned>{108, 0}));
}

// --- Indexes that do not describe the data whole ------------------------------------------------

class InconsistentIndexTest : public AuditReaderTest,
                              public ::testing::WithParamInterface<IndexCase> {};

// Every edit touches the index alone: the printer's signature still holds over the data, and the
// index no longer hands all of it out.
TEST_P(InconsistentIndexTest, IsNotAuthenticAndNamesTheFirstEntry) {
  WriteAudit(Days(1, 4));
  GetParam().edit();
  ReadOutcome r = Read(0, 0);
  ASSERT_TRUE(r.ok) << r.err;
  // One line for the index; what follows is the tape reader's on the misplaced data it reads.
  EXPECT_THAT(r.err, ::testing::StartsWith(GetParam().line()));
  EXPECT_EQ(r.err.find("del \xA1ndice", r.err.find("del \xA1ndice") + 1), std::string::npos) << r.err;
  EXPECT_THAT(r.out, ::testing::EndsWith("\nLa cinta no es aut\x82ntica\n"));
  EXPECT_EQ(ZsOf(r.audit), GetParam().zs);
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
}

INSTANTIATE_TEST_SUITE_P(Edits, InconsistentIndexTest, ::testing::ValuesIn(indexedits::kEdits),
                         [](const ::testing::TestParamInfo<IndexCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(AuditReaderTest, WithoutAKeyTheInconsistentEntryIsStillNamed) {
  WriteAudit(Days(1, 3));
  PutZ(2, 1);
  ReadOutcome r = Read(0, 0, "");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.err, Entry(2, 1, "Z repetida"));
  EXPECT_EQ(r.out, CopyLines(Days(1, 2)));
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{1, 2}));
}

TEST_F(AuditReaderTest, AnIndexOutOfOrderIsReadFromItsSmallestToItsLargestZ) {
  const std::vector<tb::ZData> zs = {Day(8), Day(5), Day(9), Day(6)};
  WriteAudit(zs);
  ReadOutcome r = Read(0, 0);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.from, 5u);
  EXPECT_EQ(r.to, 9u);
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{5, 6, 8, 9}));
  EXPECT_EQ(Numbers(r.audit[9]), (std::vector<unsigned>{109, 0}));
}

TEST_F(AuditReaderTest, AFailedDownloadHoldsNoZ) {
  // What a download that stopped half way leaves: data, but a signature and an index of zeros.
  tb::Bytes file(tb::kAuditHeaderSize, 0);
  const tb::Bytes data = tb::AuditData(Days(5, 6));
  file.insert(file.end(), data.begin(), data.end());
  tb::WriteFile("audit.dat", file);
  hf::Verbose = true;
  ReadOutcome r = Read(0, 0, "");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.from, 0u);
  EXPECT_EQ(r.to, 0u);
  EXPECT_TRUE(r.audit.empty());
  EXPECT_EQ(r.out, "A abrir zeta 0...\n");
  EXPECT_EQ(r.err, Entry(0, 0, "el \xA1ndice no tiene zetas y el archivo tiene " +
                                   std::to_string(data.size()) + " bytes de datos") +
                       "Z 0 no encontrada en cinta\n");
}

TEST_F(AuditReaderTest, AFullIndexRunsItsLastZToTheEndOfTheFile) {
  std::vector<tb::ZData> zs;
  for (unsigned z = 1; z <= 1900; ++z) zs.push_back({z, tb::Z(z).bytes()});
  zs.push_back(Day(1901));
  WriteAudit(zs);
  ReadOutcome r = Read(1899, 0xFFFFFFFF, "key.asc", false);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.to, 1901u);
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{1899, 1900, 1901}));
  EXPECT_EQ(Numbers(r.audit[1901]), (std::vector<unsigned>{2001, 0}));
  EXPECT_NE(r.out.find("La cinta es aut\x82ntica\n"), std::string::npos);
}

struct FailureCase {
  const char* name;
  std::function<void()> prepare;
  const char* key;
  std::function<std::string()> message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AuditFailureTest : public AuditReaderTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AuditFailureTest, FailsWithItsMessageAndLeavesTheMapAsItWas) {
  GetParam().prepare();
  ReadOutcome r = Read(0, 0, GetParam().key);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, GetParam().message());
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{999}));
  EXPECT_EQ(r.from, 0u);
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
}

// Another run in the folder holds one of the working files (a lock on a descriptor of the
// test's own stands for it): the reading ends before it writes any, says which, and leaves the
// other run's files as they are and none of its own.
class HeldWorkingFileTest : public AuditReaderTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(HeldWorkingFileTest, EndsTheReadingAndLeavesTheOtherRunsFile) {
  WriteAudit(Days(5, 6));
  const std::string name = GetParam();
  tb::WriteFile(name, std::string("the other run's"));
  const int other = open(name.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  ReadOutcome r = Read(0, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, name + " est\xA0 en uso por otro proceso\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{999}));
  EXPECT_EQ(ReadAll(name), "the other run's");
  const std::string mine = name == "copy.aud" ? "strings.aud" : "copy.aud";
  EXPECT_FALSE(std::filesystem::exists(mine));
  close(other);
  // Once the other run is done, what it left is replaced.
  r = Read(0, 0);
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{5, 6}));
  EXPECT_FALSE(std::filesystem::exists(name));
}

INSTANTIATE_TEST_SUITE_P(Files, HeldWorkingFileTest, ::testing::Values("copy.aud", "strings.aud"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).substr(0, std::string(p.param).find('.'));
                         });

// A name planted where reading writes a file of its own, a working file or the operation log's:
// the reading ends before it writes any, names the file and what it is, and touches nothing the
// name leads to.
class PlantedWorkingFileTest : public AuditReaderTest,
                               public ::testing::WithParamInterface<testsupport::PlantedFile> {};

TEST_P(PlantedWorkingFileTest, EndsTheReadingNamingItAndTouchesNothing) {
  WriteAudit(Days(5, 6));
  const std::string name = std::get<0>(GetParam());
  const testsupport::Planted planted = std::get<1>(GetParam()).planted;
  testsupport::Plant(name, planted);
  ReadOutcome r = Read(0, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, testsupport::Refusal(name, planted));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{999}));
  EXPECT_TRUE(testsupport::Untouched(name, planted));
  for (const char* own : {"copy.aud", "strings.aud", "log1.log", "log2.log"}) {
    if (own != name) {
      EXPECT_FALSE(std::filesystem::exists(own)) << own;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PlantedWorkingFileTest, testsupport::PlantedFiles(),
                         testsupport::PlantedFileName);

void Truncated(size_t size) {
  WriteAudit(Days(5, 6));
  std::filesystem::resize_file("audit.dat", size);
}

const FailureCase kFailures[] = {
    {"Missing", [] {}, "key.asc", [] { return std::string("No se pudo abrir audit.dat\n"); }},
    {"Empty", [] { tb::WriteFile("audit.dat", std::string()); }, "",
     [] { return std::string("Error en formato de audit.dat\n"); }},
    {"ShortHeader", [] { Truncated(11666); }, "key.asc",
     [] { return std::string("Error en formato de audit.dat\n"); }},
    {"MissingKey",
     [] {
       WriteAudit(Days(5, 6));
       std::filesystem::remove("key.asc");
     },
     "key.asc",
     [] {
       return std::string(
           "Error cargando clave p\xA3"
           "blica\n");
     }},
    {"KeyOf512Bytes",
     [] {
       WriteAudit(Days(5, 6));
       std::string key = Keys().publicPem;
       key.append(512 - key.size(), '\n');
       tb::WriteFile("key.asc", key);
     },
     "key.asc",
     [] {
       return std::string(
           "Error cargando clave p\xA3"
           "blica\n");
     }},
    {"KeyNotAKey",
     [] {
       WriteAudit(Days(5, 6));
       tb::WriteFile("key.asc", "not a key\n");
     },
     "key.asc",
     [] {
       return std::string(
           "Error cargando clave p\xA3"
           "blica\n");
     }},
};

INSTANTIATE_TEST_SUITE_P(Failures, AuditFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& p) {
                           return std::string(p.param.name);
                         });

// --- Working files that fail ---------------------------------------------------------------

// The system's file calls with a failure injected into one working file: it cannot grow past
// `room` bytes (a write that would is cut there, the next one fails with ENOSPC, as in a full
// folder), a write that begins in [`broken_from`, `broken_to`) fails with EIO, as on a disk that
// cannot write there, and, once `no_memory` is set, reading it throws bad_alloc, as memory that
// runs out while a Z is read.
struct Injected {
  static inline std::string file;
  static inline off_t room = 0;
  static inline off_t broken_from = 0;
  static inline off_t broken_to = 0;
  static inline bool no_memory = false;
  static inline std::map<int, std::string> names;  // of the open descriptors

  static int Open(const char* path, int flags, mode_t permission) {
    const int fd = SystemFileCalls().open(path, flags, permission);
    if (fd >= 0) names[fd] = path;
    return fd;
  }
  static int Close(int fd) {
    names.erase(fd);
    return SystemFileCalls().close(fd);
  }
  static ssize_t Write(int fd, const void* buffer, size_t count) {
    if (names[fd] == file) {
      const off_t at = SystemFileCalls().lseek(fd, 0, SEEK_CUR);
      if (at >= broken_from && at < broken_to) {
        errno = EIO;
        return -1;
      }
      if (at >= room) {
        errno = ENOSPC;
        return -1;
      }
      count = std::min<size_t>(count, static_cast<size_t>(room - at));
    }
    return SystemFileCalls().write(fd, buffer, count);
  }
  static ssize_t Read(int fd, void* buffer, size_t count) {
    if (no_memory && names[fd] == file) throw std::bad_alloc();
    return SystemFileCalls().read(fd, buffer, count);
  }
};

class WorkingFileTest : public AuditReaderTest {
 protected:
  void SetUp() override {
    AuditReaderTest::SetUp();
    WriteAudit(Days(5, 7));
    calls_ = SystemFileCalls();
    calls_.open = Injected::Open;
    calls_.close = Injected::Close;
    calls_.write = Injected::Write;
    calls_.read = Injected::Read;
    Injected::names.clear();
    Injected::no_memory = false;
    Injected::broken_from = Injected::broken_to = 0;
  }
  void TearDown() override {
    SetFileSystemCallsForTesting(nullptr);
    AuditReaderTest::TearDown();
  }
  void Inject(const std::string& file, off_t room) {
    Injected::file = file;
    Injected::room = room;
    SetFileSystemCallsForTesting(&calls_);
  }
  static void ExpectNoWorkingFile() {
    EXPECT_FALSE(std::filesystem::exists("copy.aud"));
    EXPECT_FALSE(std::filesystem::exists("strings.aud"));
  }

  FileSystemCalls calls_{};
};

struct FullFolderCase {
  const char* name;
  const char* file;
  off_t room;
  std::string message;
};

void PrintTo(const FullFolderCase& c, std::ostream* os) { *os << c.name; }

class FullFolderTest : public WorkingFileTest,
                       public ::testing::WithParamInterface<FullFolderCase> {};

TEST_P(FullFolderTest, NamesTheFileFailsAndLeavesNoWorkingFile) {
  Inject(GetParam().file, GetParam().room);
  ReadOutcome r = Read(0, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, GetParam().message);
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{999}));
  ExpectNoWorkingFile();
}

const std::string kNoSpace = std::strerror(ENOSPC);

const FullFolderCase kFullFolders[] = {
    // Both fail while the working tape is made, before the reader holds it.
    {"TheWorkingCopysHeader", "copy.aud", 0, "Error escribiendo copy.aud: " + kNoSpace + "\n"},
    {"AHeaderCutShort", "copy.aud", 10000, "Error escribiendo copy.aud: escritura incompleta\n"},
    {"TheStringTable", "strings.aud", 0, "Error escribiendo strings.aud: " + kNoSpace + "\n"},
    // The header fits, Z 5's data does not.
    {"AZsData", "copy.aud", 15495 + 100, "Error escribiendo copy.aud: " + kNoSpace + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Files, FullFolderTest, ::testing::ValuesIn(kFullFolders),
                         [](const ::testing::TestParamInfo<FullFolderCase>& p) {
                           return std::string(p.param.name);
                         });

// The working tape's index lies between its first fields and its current Z offset.
constexpr off_t kTapeIndex = 265;
constexpr off_t kTapeIndexEnd = kTapeIndex + 8 * 1901;

// A new Z writes its own index entry, apart from the header: a failure there is a working file
// that cannot be written, as any other (the tools end with 4).
TEST_F(WorkingFileTest, AnIndexEntryThatCannotBeWrittenEndsTheReading) {
  Injected::broken_from = kTapeIndex;
  Injected::broken_to = kTapeIndexEnd;
  Inject("copy.aud", 1 << 30);
  ReadOutcome r = Read(0, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, std::string("Error escribiendo copy.aud: ") + std::strerror(EIO) + "\n");
  EXPECT_EQ(r.out, "Z 5: 15495\n");
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{999}));
  ExpectNoWorkingFile();
}

TEST_F(WorkingFileTest, MemoryThatRunsOutWhileAZIsReadEndsTheReading) {
  Inject("copy.aud", 1 << 30);
  hf::AuditReader reader;
  unsigned from = 0, to = 0, z = 0;
  CaptureStdout();
  CaptureStderr();
  ASSERT_TRUE(reader.Open("audit.dat", "key.asc", from, to, false));
  Injected::no_memory = true;
  EXPECT_FALSE(reader.NextZ(z));
  const std::string err = GetCapturedStderr();
  GetCapturedStdout();
  EXPECT_EQ(z, 5u);
  EXPECT_EQ(err, "Memoria insuficiente para la zeta 5\n");
  EXPECT_TRUE(reader.Failed());
  ExpectNoWorkingFile();
  // Nothing more comes.
  EXPECT_FALSE(reader.NextZ(z));
  EXPECT_EQ(reader.NextDocument(), nullptr);
  hf::Documents documents;
  EXPECT_FALSE(reader.Next(z, documents));
}

TEST_F(WorkingFileTest, AReaderThatReadsOnIsNotFailed) {
  Inject("copy.aud", 1 << 30);
  ReadOutcome r = Read(0, 0);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{5, 6, 7}));
}

// --- Functions over the trees -------------------------------------------------------------

HostAudit::AuditNode Node(CintaAuditoria::Tags tag, const std::string& value,
                          hf::Documents children = {}) {
  HostAudit::AuditNode n;
  n.tag = tag;
  n.name = CintaAuditoria::TagDescriptions[tag].name;
  n.value = value;
  n.children = std::move(children);
  return n;
}

HostAudit::AuditNode Opening(const std::string& date) {
  return Node(CintaAuditoria::Apertura, "Apertura", {Node(CintaAuditoria::Fecha, date)});
}

hf::Documents ClosedDay(std::vector<std::string> dates) {
  hf::Documents close;
  for (const std::string& d : dates) close.push_back(Opening(d));
  return {Node(CintaAuditoria::DocFiscal, "DocFiscal", {Opening("01/01/2007")}),
          Node(CintaAuditoria::CierreZ, "CierreZ", close)};
}

TEST(TreeFunctionsTest, FilterByDatesKeepsTheZsClosedInTheRange) {
  hf::AuditMap audit;
  audit[1] = ClosedDay({"05/01/2008"});
  audit[2] = ClosedDay({"05/02/2008"});
  audit[3] = {Node(CintaAuditoria::DocFiscal, "DocFiscal", {Opening("05/01/2008")})};
  audit[4] = ClosedDay({"05/01/2008", "31/13/2008"});  // an invalid date decides nothing
  audit[5] = ClosedDay({"05/01/2008", "5/2/2008", "05/02/2008"});  // the short text ends it
  audit[6] = ClosedDay({"05/02/2008", "31/01/2008"});              // the later one decides
  audit[7] = ClosedDay({});
  audit[8] = ClosedDay({"01/01/2008"});
  audit[9] = ClosedDay({"31/01/2008"});
  EXPECT_TRUE(hf::FilterByDates(audit, DateTime::Date(2008, 1, 1), DateTime::Date(2008, 1, 31)));
  EXPECT_EQ(ZsOf(audit), (std::vector<unsigned>{1, 4, 5, 6, 8, 9}));
  EXPECT_TRUE(hf::FilterByDates(audit, DateTime::Date(2008, 2, 1), DateTime::Date(2008, 2, 29)));
  EXPECT_TRUE(audit.empty());
}

TEST(TreeFunctionsTest, GetDocNumTypeReadsTheOpeningRecord) {
  std::string type = "old";
  EXPECT_EQ(
      hf::GetDocNumType(
          {Node(CintaAuditoria::Apertura, "Apertura",
                {Node(CintaAuditoria::Tipo, "FACTURA"), Node(CintaAuditoria::Numero, "123")})},
          type),
      123u);
  EXPECT_EQ(type, "FACTURA");
  EXPECT_EQ(hf::GetDocNumType({Node(CintaAuditoria::Venta, "Venta")}, type), 0u);
  EXPECT_EQ(type, "");
  // The walk of an opening record ends once both are known; the last opening record wins.
  EXPECT_EQ(
      hf::GetDocNumType(
          {Node(CintaAuditoria::Apertura, "Apertura",
                {Node(CintaAuditoria::Numero, "7"), Node(CintaAuditoria::Tipo, "NOTA CREDITO"),
                 Node(CintaAuditoria::Numero, "8")}),
           Node(CintaAuditoria::Apertura, "Apertura", {Node(CintaAuditoria::Numero, "9x")})},
          type),
      9u);
  EXPECT_EQ(type, "NOTA CREDITO");
  EXPECT_EQ(
      hf::GetDocNumType(
          {Node(CintaAuditoria::Apertura, "Apertura", {Node(CintaAuditoria::Numero, "-5")})}, type),
      0u);
}

TEST(TreeFunctionsTest, GetFieldTakesTheFirstDirectMember) {
  const hf::Documents nodes = {
      Node(CintaAuditoria::Venta, "Venta", {Node(CintaAuditoria::Monto, "9.99")}),
      Node(CintaAuditoria::Monto, "1.00"), Node(CintaAuditoria::Monto, "2.00")};
  EXPECT_EQ(hf::GetField(nodes, CintaAuditoria::Monto), "1.00");
  EXPECT_EQ(hf::GetField(nodes, CintaAuditoria::Codigo), "");
}

}  // namespace
