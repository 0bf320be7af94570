// Reading audit download files built by the tape builder: whole and Z by Z; and the functions
// over the document trees.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_functions.h"
#include "host/tape/tests/index_edits.h"
#include "testing/support/run_program.h"
#include "testing/tapebuilder/tape_builder.h"
#include "host/tape/tests/reader_fixture.h"

namespace {

using namespace readertest;

// Reading from 0 to 0 takes the whole file, and from and to come back as the first and last Zs
// read. Each Day(z) holds one document numbered 100 + z, followed by the Z's closing, whose number
// reads as 0.
TEST_F(AuditReaderTest, ReadsEveryZOfTheFileAndChecksItsSignature) {
  const std::vector<tb::ZData> zs = Days(5, 9);
  WriteAudit(zs);
  ReadOutcome r = Read(0, 0);
  ASSERT_TRUE(r.ok) << r.err;
  // The copy lines come first and the verdict line last, both on standard output; nothing goes to
  // standard error.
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

// from and to are what the caller asks for; read_from and read_to are what Read hands back.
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
  // The opening's four log lines plus one per Z read.
  EXPECT_EQ(LogTexts().size(), 4 + c.zs.size());
}

// A from of 0 takes the whole file whatever the end, as FromZeroToSome shows. Otherwise the range
// narrows to the first and last Zs read inside it, or stays as asked when it holds none.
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

// Each case's name becomes its test name, so the names must differ and be valid identifiers.
INSTANTIATE_TEST_SUITE_P(Ranges, AuditRangeTest, ::testing::ValuesIn(kRanges),
                         [](const ::testing::TestParamInfo<RangeCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(AuditReaderTest, ZByZTheLinesOfTheWholeRangeComeFirst) {
  // Z 7 is missing, so the asked range 3 to 20 settles on 5 to 8 and Open reports 7 on standard
  // error.
  std::vector<tb::ZData> zs = {Day(5), Day(6), Day(8)};
  WriteAudit(zs);
  // With Verbose set, Open prints an opening line for each Z from the settled from to to, missing
  // ones included.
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
  // Next hands out only the Zs found, skipping 7, prints nothing, and adds one log line per call
  // that finds a Z.
  while (reader.Next(z, documents)) {
    read.push_back(z);
    EXPECT_EQ(Numbers(documents), (std::vector<unsigned>{100 + z, 0}));
  }
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(read, (std::vector<unsigned>{5, 6, 8}));
  // Once the Zs are spent, further calls keep returning false.
  EXPECT_FALSE(reader.Next(z, documents));
  const std::vector<std::string> log = LogTexts();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[6], "ResetStringTable");
}

TEST_F(AuditReaderTest, DocumentByDocumentTheSameZsAndDocuments) {
  // Z 6 carries one more document, whose number reads as 77, between the invoice and the closing.
  std::vector<tb::ZData> zs = {Day(5), Day(6, 5, "1{2='x'} 4{ 16{ 19=77 } } "), Day(8)};
  WriteAudit(zs);
  std::vector<std::pair<unsigned, std::vector<unsigned>>> whole, each;
  // Both ways of reading open the same file, and the pairs of Z and document numbers they collect
  // must match.
  for (bool by_document : {false, true}) {
    hf::AuditReader reader;
    unsigned from = 3, to = 20;
    CaptureStdout();
    ASSERT_TRUE(reader.Open("audit.dat", "key.asc", from, to, true));
    // Discards the lines Open prints, so the next capture checks only the reading.
    GetCapturedStdout();
    unsigned z = 0;
    hf::Documents documents;
    CaptureStdout();
    if (by_document) {
      while (reader.NextZ(z)) {
        std::vector<unsigned> numbers;
        std::string type;
        // NextDocument returns null once the current Z has no more documents, which ends the inner
        // loop.
        while (const HostAudit::AuditNode* d = reader.NextDocument()) {
          numbers.push_back(hf::GetDocNumType(d->children, type));
        }
        each.emplace_back(z, numbers);
      }
      // With no Z left, NextDocument still returns null.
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
  // The working copy is searched while a reader holds it open, as the test below does; a marker
  // not found fails the assertion.
  std::string copy = ReadAll("copy.aud");
  const tb::Bytes marker = tb::ZetaMarker(z, bcd);
  const size_t at = copy.find(std::string(marker.begin(), marker.end()));
  ASSERT_NE(at, std::string::npos);
  std::fstream f("copy.aud", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  // Overwriting the marker's first byte is enough for it to stop matching.
  f.put('z');
}

// The maker's XML of Day(z).
std::string MakerDay(unsigned z) {
  // Tabs and CRLF line ends as ToTervaldXML writes them at depth 1, with the invoice numbered 100
  // + z as in Day(z).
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
    // The date must be the one the marker carries, or DamageMarker's search fails its assertion.
    DamageMarker(6, 0x05012008);
    // The XML file is opened and closed within each pass, and its text is compared to the same
    // expectation each time.
    ASSERT_TRUE(hf::OpenXML("out.xml", "Descarga"));
    std::vector<std::pair<unsigned, size_t>> counts;
    unsigned z = 0;
    hf::Documents documents;
    while (by_document ? reader.NextZ(z) : reader.Next(z, documents)) {
      size_t count = 0;
      if (by_document) {
        // count rises once per document handed out, so Z 6 ends at 0.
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
    // Z 6 is handed out with no documents, and nothing of it appears in the XML.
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
  // With the key file removed, the output holds the copy lines alone, with no verdict line.
  ReadOutcome r = Read(0, 0, "");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, CopyLines(Days(5, 6)));
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{5, 6}));
}

TEST_F(AuditReaderTest, ATapeThatIsNotAuthenticIsReportedAndRead) {
  // The second argument gives a tape whose verdict is negative, yet every Z is still read.
  WriteAudit(Days(5, 6), false);
  ReadOutcome r = Read(0, 0);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, CopyLines(Days(5, 6)) + "La cinta no es aut\x82ntica\n");
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{5, 6}));
}

TEST_F(AuditReaderTest, ASignatureThatBeginsWithAZeroByteHolds) {
  std::vector<tb::ZData> zs;
  std::string signature;
  // Varies an extra document's text until the signature's text starts with "00", that is a zero
  // first byte. The bound stops the search if no such signature turns up.
  for (unsigned extra = 0; signature.compare(0, 2, "00") != 0; ++extra) {
    ASSERT_LT(extra, 5000u);
    zs = {Day(5, 5, "97{ 99=\"" + std::to_string(extra) + "\" } ")};
    signature = tb::SignatureText(Keys().privatePem, tb::AuditData(zs));
  }
  // The tape and public key are written directly, so the signature found above is the one stored.
  tb::WriteFile("audit.dat", tb::AuditFile(zs, 31, signature));
  tb::WriteFile("key.asc", Keys().publicPem);
  ReadOutcome r = Read(0, 0);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, CopyLines(zs) + "La cinta es aut\x82ntica\n");
}

TEST_F(AuditReaderTest, EntriesOfAZAboveTheTapeOrRepeatedAreSkipped) {
  // stray is Z 5000, past the 1901 Zs the tape allows; again is a second entry for Z 5 carrying Z
  // 7's invoice.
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
  // Both bad entries are left out, and Z 5 keeps its first entry, whose invoice is 105.
  EXPECT_EQ(ZsOf(r.audit), (std::vector<unsigned>{5, 8, 9}));
  EXPECT_EQ(Numbers(r.audit[5]), (std::vector<unsigned>{105, 0}));
  EXPECT_EQ(Numbers(r.audit[8]), (std::vector<unsigned>{108, 0}));
}

// --- Functions over the trees -------------------------------------------------------------

HostAudit::AuditNode Node(CintaAuditoria::Tags tag, const std::string& value,
                          hf::Documents children = {}) {
  // Builds a tree node by hand, with its name read from the tag table at the tag's index and its
  // children moved in.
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

// A Z as FilterByDates sees it: an invoice opened on 01/01/2007 and a closing whose openings carry
// the given dates. Only the closing's dates decide, as Z 3 and the kept Zs with a 2007 invoice
// show.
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
  // The range is inclusive, so the Zs closed on 01/01 and 31/01 stay. Z 2 closed in February, Z 3
  // has no closing and Z 7 has a closing with no date, so all three go.
  EXPECT_TRUE(hf::FilterByDates(audit, DateTime::Date(2008, 1, 1), DateTime::Date(2008, 1, 31)));
  EXPECT_EQ(ZsOf(audit), (std::vector<unsigned>{1, 4, 5, 6, 8, 9}));
  // The call reports success even when it empties the map.
  EXPECT_TRUE(hf::FilterByDates(audit, DateTime::Date(2008, 2, 1), DateTime::Date(2008, 2, 29)));
  EXPECT_TRUE(audit.empty());
}

TEST(TreeFunctionsTest, GetDocNumTypeReadsTheOpeningRecord) {
  std::string type = "old";
  // The number comes from the Numero text and the type from Tipo, both inside the opening record.
  EXPECT_EQ(
      hf::GetDocNumType(
          {Node(CintaAuditoria::Apertura, "Apertura",
                {Node(CintaAuditoria::Tipo, "FACTURA"), Node(CintaAuditoria::Numero, "123")})},
          type),
      123u);
  EXPECT_EQ(type, "FACTURA");
  // A list with no opening record gives 0 and clears the type.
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
  // The second opening has no Tipo, so the type from the first remains; its Numero "9x" reads as
  // 9.
  EXPECT_EQ(type, "NOTA CREDITO");
  // A leading minus sign gives 0.
  EXPECT_EQ(
      hf::GetDocNumType(
          {Node(CintaAuditoria::Apertura, "Apertura", {Node(CintaAuditoria::Numero, "-5")})}, type),
      0u);
}

TEST(TreeFunctionsTest, GetFieldTakesTheFirstDirectMember) {
  const hf::Documents nodes = {
      Node(CintaAuditoria::Venta, "Venta", {Node(CintaAuditoria::Monto, "9.99")}),
      Node(CintaAuditoria::Monto, "1.00"), Node(CintaAuditoria::Monto, "2.00")};
  // The Monto inside Venta is not a direct member, so the first direct Monto, 1.00, wins; an
  // absent tag gives an empty text.
  EXPECT_EQ(hf::GetField(nodes, CintaAuditoria::Monto), "1.00");
  EXPECT_EQ(hf::GetField(nodes, CintaAuditoria::Codigo), "");
}

}  // namespace
