/*
 * Tests for HostAudit, which copies a fiscal tape's Zs into a working file and reads them back as
 * trees of AuditNode. Each test builds Zs with the tapebuilder, writes them with NewZ and
 * RawWrite, opens one with OpenZ and reads it whole with LeerJornada or one document at a time
 * with LeerDocumento. The trees are compared as text built by Render, and printed output is
 * compared after gtest captures stdout or stderr. Later sections cover Zs far from the file's
 * start, damaged tapes, the XML dump, symbolic links, and the builder's own bytes.
 */
#include "host/tape/host_audit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/log.h"
#include "host/tape/audit_coding.h"
#include "platform/clock.h"
#include "testing/support/local_time.h"
#include "testing/support/scratch_dir.h"
#include "testing/tapebuilder/tape_builder.h"

namespace {

namespace tb = tapebuilder;
using Bytes = std::vector<unsigned char>;
using Nodes = std::list<HostAudit::AuditNode>;
using ::testing::HasSubstr;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only lines ended by CRLF are kept, so a last line without one is dropped. Each line must hold a
// stamp followed by ": ", and only the text after it is returned.
std::vector<std::string> LogTexts() {
  std::string all = ReadText("log1.log");
  std::vector<std::string> texts;
  for (size_t at = 0, end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string line = all.substr(at, end - at);
    size_t stamp = line.find(": ");
    texts.push_back(line.substr(stamp + 2));
  }
  return texts;
}

// A tree as a line: groups as name{children}, other records as name=value.
std::string Render(const Nodes& nodes) {
  // A node is a group when its value equals its name and it is a DocFiscal, has children, or its
  // tag's description has type 0. An empty DocFiscal therefore still renders as "DocFiscal{}" and
  // not as "DocFiscal=DocFiscal".
  std::string out;
  for (const HostAudit::AuditNode& n : nodes) {
    if (!out.empty()) out += ' ';
    bool group = n.value == n.name && (n.tag == CintaAuditoria::DocFiscal || !n.children.empty() ||
                                       CintaAuditoria::TagDescriptions[n.tag].type == 0);
    out += group ? n.name + "{" + Render(n.children) + "}" : n.name + "=" + n.value;
  }
  return out;
}

unsigned Depth(const Nodes& nodes) {
  // An empty list has depth 0, and a single node with no children has depth 1.
  unsigned deepest = 0;
  for (const HostAudit::AuditNode& n : nodes) deepest = std::max(deepest, 1 + Depth(n.children));
  return deepest;
}

class HostAuditTest : public ::testing::Test {
 protected:
  void SetUp() override { Log::ResetForTesting(); }
  void TearDown() override {
    // The reader goes before the log is reset, so that anything it logs on teardown lands before
    // the reset.
    audit_.reset();
    Log::ResetForTesting();
  }

  // A fresh working copy holding the Zs in the order given.
  HostAudit& Copy(const std::vector<tb::Z>& zs) {
    // The reader before deletes the working files when it goes: it must go before the new one
    // creates them.
    audit_.reset();
    // Any earlier reader is reset first, on the line above. The sequence number 77 is the one the
    // header and XML tests expect to find.
    audit_ = std::make_unique<HostAudit>("copy.aud", true);
    audit_->SetSeqNum(77);
    for (const tb::Z& z : zs) {
      EXPECT_TRUE(audit_->NewZ(z.number()));
      // In pieces, as the audit file reader copies them.
      const Bytes& bytes = z.bytes();
      // Writing in 5-byte pieces checks that RawWrite joins pieces itself. For a 12-byte Z the
      // pieces are 5, 5 and 2 bytes.
      for (size_t at = 0; at < bytes.size(); at += 5) {
        audit_->RawWrite(bytes.data() + at,
                         static_cast<unsigned>(std::min<size_t>(5, bytes.size() - at)));
      }
    }
    return *audit_;
  }

  // The trees of Z z of a copy holding just that Z, and what the reading printed.
  Nodes ReadOne(const tb::Z& z, std::string* errors = nullptr, bool oem = false) {
    // Each NewZ prints "Z n: offset" to stdout, so stdout is captured here to keep that line out
    // of the result.
    testing::internal::CaptureStdout();
    HostAudit& audit = Copy({z});
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(audit.OpenZ(z.number()));
    // Reading errors are printed to stderr, and only those of LeerJornada are captured.
    testing::internal::CaptureStderr();
    Nodes nodes = audit.LeerJornada(oem);
    std::string printed = testing::internal::GetCapturedStderr();
    if (errors != nullptr) *errors = printed;
    return nodes;
  }

  testsupport::ScratchDir dir_;
  // Members are destroyed in reverse order of declaration, so audit_ goes before dir_ even when
  // TearDown has not run.
  std::unique_ptr<HostAudit> audit_;
};

// In the builder's notation, tag{...} is a group and tag=value a record. A double-quoted text is
// stored in a String group that the record refers to.
const char kInvoice[] =
    R"(4{ 16{ 17="FACTURA" 19=123 20="05/01/2008" } 32{ 36="Pan" 37=1.000 38=12.50 39=12.50 } })";

TEST_F(HostAuditTest, HandBuiltZReadsIntoTheExpectedTree) {
  tb::Z z(5, 0x05012008);
  z.Documents(kInvoice);
  testing::internal::CaptureStdout();
  HostAudit& audit = Copy({z});
  // The first Z starts at offset 15495, after the header.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Z 5: 15495\n");
  // Each literal is split after \xA1 because a hex escape would otherwise also take the following
  // 'a' as a hex digit.
  std::vector<std::string> opening = {
      "Se inicializa auditor\xA1"
      "a, sin MAC - Erase false",
      "Cinta virgen. Puesta a cero de encabezado de auditor\xA1"
      "a",
      "ResetStringTable",
      "Cinta de auditor\xA1"
      "a borrada"};
  EXPECT_EQ(LogTexts(), opening);

  ASSERT_TRUE(audit.OpenZ(5));
  // Opening a Z resets the string table once more and adds one log line.
  opening.push_back("ResetStringTable");
  EXPECT_EQ(LogTexts(), opening);
  Nodes nodes = audit.LeerJornada(false);
  ASSERT_EQ(nodes.size(), 1u);
  const HostAudit::AuditNode& doc = nodes.front();
  EXPECT_EQ(doc.tag, CintaAuditoria::DocFiscal);
  EXPECT_EQ(doc.name, "DocFiscal");
  // A group's value is its name, which is what Render relies on.
  EXPECT_EQ(doc.value, "DocFiscal");
  ASSERT_EQ(doc.children.size(), 2u);
  const HostAudit::AuditNode& apertura = doc.children.front();
  EXPECT_EQ(apertura.tag, CintaAuditoria::Apertura);
  std::vector<std::string> values;
  for (const auto& child : apertura.children) values.push_back(child.value);
  EXPECT_EQ(values, (std::vector<std::string>{"FACTURA", "123", "05/01/2008"}));
  EXPECT_EQ(apertura.children.front().tag, CintaAuditoria::Tipo);
  EXPECT_EQ(Render(nodes),
            "DocFiscal{Apertura{Tipo=FACTURA Numero=123 Fecha=05/01/2008} "
            "Venta{Descripcion=Pan Cantidad=1.000 Precio=12.50 Monto=12.50}}");
  EXPECT_EQ(doc.children.back().children.back().tag, CintaAuditoria::Monto);
}

TEST_F(HostAuditTest, WorkingFilesAreDeletedWithTheReader) {
  tb::Z z(5);
  z.Documents(kInvoice);
  testing::internal::CaptureStdout();
  Copy({z});
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::filesystem::exists("copy.aud"));
  EXPECT_TRUE(std::filesystem::exists("strings.aud"));
  audit_.reset();
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
}

TEST_F(HostAuditTest, StringStorageNeverBecomesANode) {
  tb::Z z(5);
  // Top-level and nested String groups (tag 1) add no node. The reference #14 reads the text of
  // the String group at offset 14 of the Z, which is "hola".
  z.Documents(R"(1{ 2='hola' 3=5 } 4{ 17=#14 1{ 2='x' } 39=-0.5 } 4{ 39=3. })");
  EXPECT_EQ(Render(ReadOne(z)), "DocFiscal{Tipo=hola Monto=-0.5} DocFiscal{Monto=3}");
}

TEST_F(HostAuditTest, DecimalsKeepTheirCodedDecimals) {
  tb::Z z(5);
  // The number of decimals coded is kept in the text: 3. reads as 3, while 0.00 and 1.0000 keep
  // their zeros.
  z.Documents(R"(4{ 39=12.50 39=3. 39=-0.75 39=1.0000 39=0.00 })");
  EXPECT_EQ(Render(ReadOne(z)),
            "DocFiscal{Monto=12.50 Monto=3 Monto=-0.75 Monto=1.0000 Monto=0.00}");
}

// Decimals of every number of decimals and sizes up to the tape's 7 bytes read as real_number
// writes the decoded value.
TEST_F(HostAuditTest, DecimalTextsAreThoseOfTheDecodedValue) {
  // Every Decimal goes into one open DocFiscal, so the read tree has one node whose children are
  // the 3000 values in order.
  tb::Z z(5);
  z.Open(4);
  std::vector<std::string> expected;
  uint64_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    // A 64-bit linear congruential step gives the same cases on every run.
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    // The top 4 bits give 0 to 15 decimals.
    unsigned decimals = static_cast<unsigned>(seed >> 60);
    uint64_t magnitude = (seed >> 8) >> (seed % 56);  // 0 to 2^56 - 1, every size
    // The first 16 cases alternate 0 and 2^50 - 1, so that both ends are always covered.
    if (i < 16) magnitude = i % 2 == 0 ? 0 : (uint64_t{1} << 50) - 1;
    bool negative = (seed >> 3) & 1;
    // The expected text comes from decoding the builder's own bytes with DecToDouble and
    // formatting the result at the coded precision. This is the path the reader's text must match.
    tb::Bytes code = tb::CodeDecimal(magnitude, decimals, negative);
    // room is zero-filled, so bytes the code does not cover read as zero.
    Number::decimal room = {};
    std::copy(code.begin(), code.end(), room);
    double value = 0;
    unsigned coded = 0;
    Number::DecToDouble(room, value, coded);
    real_number<double> number(value, false, real_number<double>::UNLIMITED);
    number.precision(coded);
    expected.push_back(number.ascii());
    z.Decimal(39, magnitude, decimals, negative);
  }
  z.Close();
  Nodes nodes = ReadOne(z);
  ASSERT_EQ(nodes.size(), 1u);
  std::vector<std::string> read;
  for (const HostAudit::AuditNode& n : nodes.front().children) read.push_back(n.value);
  EXPECT_EQ(read, expected);
}

TEST_F(HostAuditTest, TopLevelCloseEndsTheZ) {
  tb::Z z(5);
  z.Documents(R"(4{ 19=1 } 4{ 19=2 })");
  // Close() with no group open ends the Z, so the document holding 19=3 is never read.
  z.Close().Documents(R"(4{ 19=3 })");
  EXPECT_EQ(Render(ReadOne(z)), "DocFiscal{Numero=1} DocFiscal{Numero=2}");
}

TEST_F(HostAuditTest, OemTextsAreConvertedAndNamesAreNot) {
  tb::Z z(5);
  // The text holds byte 0xA2, which stays as it is unless the read asks for OEM conversion.
  z.Documents(R"(4{ 36="Cami\xA2n" })");
  Nodes plain = ReadOne(z);
  EXPECT_EQ(plain.front().children.front().value, "Cami\xA2n");
  Nodes converted = ReadOne(z, nullptr, true);
  EXPECT_EQ(converted.front().children.front().value, "Cami\xF3n");
  // Conversion applies to values only; names come from the tag table.
  EXPECT_EQ(converted.front().children.front().name, "Descripcion");
}

TEST_F(HostAuditTest, ValuesAreCutTo511Characters) {
  tb::Z z(5);
  std::string packed;
  // 46 pairs make a 92-byte text. Read as a value, it is still cut to 511 characters.
  for (int i = 0; i < 46; ++i) packed += "\xFFz";
  // The offset is taken before the String group is written, so the reference points at that group.
  uint32_t at = z.Offset();
  z.Open(1).Text(2, Bytes(packed.begin(), packed.end())).Close();
  z.Open(4).Reference(36, at).Close();
  Nodes nodes = ReadOne(z);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes.front().children.front().value, std::string(511, 'z'));
}

TEST_F(HostAuditTest, OpenZRefusesWhatIsNotOnTheTape) {
  // Z 8's marker is damaged at byte 10, which the builder test below shows is the byte that
  // depends on the Z number.
  tb::Z z6(6), z7(7), bad(8);
  z6.Documents("4{19=6}");
  z7.Documents("4{19=7}");
  Bytes badMarker = bad.bytes();
  badMarker[10] ^= 1;
  testing::internal::CaptureStdout();
  HostAudit& audit = Copy({z6});
  // Z 9 is filed with Z 7's bytes, so its marker names another Z.
  audit.NewZ(9);
  audit.RawWrite(z7.bytes().data(), static_cast<unsigned>(z7.bytes().size()));
  audit.NewZ(8);
  audit.RawWrite(badMarker.data(), static_cast<unsigned>(badMarker.size()));
  // Z numbers 0 and 1902 lie outside the index and are refused.
  EXPECT_FALSE(audit.NewZ(0));
  EXPECT_FALSE(audit.NewZ(1902));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(audit.OpenZ(0));
  // Z 5 was never written to this copy.
  EXPECT_FALSE(audit.OpenZ(5));
  EXPECT_FALSE(audit.OpenZ(1902));
  EXPECT_FALSE(audit.OpenZ(9));  // its marker names Z 7
  EXPECT_FALSE(audit.OpenZ(8));  // check value wrong
  EXPECT_TRUE(audit.OpenZ(6));
  EXPECT_EQ(Render(audit.LeerJornada(false)), "DocFiscal{Numero=6}");
}

// Each Z written changes only its own index entry; the header on disk stays whole: both magics,
// the sequence number, an empty signature, the entries of the Zs written and the current Z
// field as the empty tape had it.
TEST_F(HostAuditTest, TheHeaderOnDiskHoldsTheEntriesOfTheZsWritten) {
  tb::Z z5(5, 0x05012008), z7(7, 0x06012008);
  z5.Documents("4{19=5}");
  z7.Documents("4{19=7}");
  testing::internal::CaptureStdout();
  Copy({z5, z7});
  testing::internal::GetCapturedStdout();
  // The header is 15481 bytes, all zero except the fields put below.
  std::string expected(15481, '\0');
  // Stores v with its low byte first.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) expected[at + i] = static_cast<char>(v >> (8 * i));
  };
  put(0, 0x54445541);
  put(4, 77);
  // Index entries are 8 bytes apart from offset 265, so Z 5's entry is at 265 + 8 * 4. Z 7's entry
  // at 265 + 8 * 6 holds the end of Z 5, because the Zs are laid end to end.
  put(265 + 8 * 4, 15495);
  put(265 + 8 * 6, static_cast<uint32_t>(15495 + z5.bytes().size()));
  put(15473, 15481);
  put(15477, 0x54445541);
  EXPECT_EQ(ReadText("copy.aud").substr(0, 15481), expected);
}

// A Z written after another was opened ends that one: the Zs' ends are found again.
TEST_F(HostAuditTest, AZWrittenLaterEndsTheZBeforeIt) {
  // Writing Z 6 after Z 5 was opened must not change where Z 5 ends.
  tb::Z z5(5), z6(6);
  z5.Documents("4{19=5}");
  z6.Documents("4{19=6}");
  testing::internal::CaptureStdout();
  HostAudit& audit = Copy({z5});
  ASSERT_TRUE(audit.OpenZ(5));
  EXPECT_EQ(audit.endOfZ(), 15495 + z5.bytes().size());
  ASSERT_TRUE(audit.NewZ(6));
  // RawWrite returns the write position after the bytes, which is where the Z just written ends.
  uint64_t end = audit.RawWrite(z6.bytes().data(), static_cast<unsigned>(z6.bytes().size()));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(audit.OpenZ(5));
  EXPECT_EQ(audit.endOfZ(), 15495 + z5.bytes().size());
  EXPECT_EQ(Render(audit.LeerJornada(false)), "DocFiscal{Numero=5}");
  ASSERT_TRUE(audit.OpenZ(6));
  EXPECT_EQ(audit.endOfZ(), end);
}

// Z numbers are 16 bits, in the marker and in the index: a printer that closes every day
// passes Z 255 within a year. A Z filed under the low byte of its marker's number is not taken
// for it, and Z 1901, the index's last entry, reads to the end of the file.
TEST_F(HostAuditTest, ZsAbove255OpenByTheirWholeNumber) {
  // Z 1000 % 256 is 232 and Z 1901 % 256 is 109. Those two are filed with the bodies of Z 1000 and
  // Z 1901.
  tb::Z z256(256), z1000(1000), z1901(1901);
  z256.Documents("4{19=256}");
  z1000.Documents("4{19=1000}");
  z1901.Documents("4{19=1901}");
  testing::internal::CaptureStdout();
  HostAudit& audit = Copy({});
  std::map<unsigned, uint32_t> offsets;
  uint32_t at = 15495;
  std::string expected;
  // Records where each Z starts and the stdout line NewZ prints for it, then moves at to the end
  // that RawWrite returns.
  auto file = [&](unsigned z, const Bytes& bytes) {
    EXPECT_TRUE(audit.NewZ(z));
    offsets[z] = at;
    expected += "Z " + std::to_string(z) + ": " + std::to_string(at) + "\n";
    at = audit.RawWrite(bytes.data(), static_cast<unsigned>(bytes.size()));
  };
  file(1000 % 256, z1000.bytes());
  file(1901 % 256, z1901.bytes());
  file(256, z256.bytes());
  file(1000, z1000.bytes());
  file(1901, z1901.bytes());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  // The header on disk files each Z under its whole number.
  std::string tape = ReadText("copy.aud");
  for (const auto& [z, offset] : offsets) {
    // Entry of Z z, 8 bytes each from offset 265, read with its low byte first.
    size_t e = 265 + 8 * (z - 1);
    uint32_t stored = uint32_t(uint8_t(tape[e])) | uint32_t(uint8_t(tape[e + 1])) << 8 |
                      uint32_t(uint8_t(tape[e + 2])) << 16 | uint32_t(uint8_t(tape[e + 3])) << 24;
    EXPECT_EQ(stored, offset) << z;
  }
  // Zs 232 and 109 are refused because their markers name 1000 and 1901.
  EXPECT_FALSE(audit.OpenZ(1000 % 256));
  EXPECT_FALSE(audit.OpenZ(1901 % 256));
  for (unsigned z : {256u, 1000u, 1901u}) {
    ASSERT_TRUE(audit.OpenZ(z)) << z;
    EXPECT_EQ(Render(audit.LeerJornada(false)), "DocFiscal{Numero=" + std::to_string(z) + "}");
  }
  // The last Z opened, 1901, ends where the last write ended.
  EXPECT_EQ(audit.endOfZ(), at);
}

TEST_F(HostAuditTest, ZsOutOfOrderEndAtTheNextMarker) {
  // Z 6 is written before Z 5, so the index order and the file order differ. Each Z must end where
  // the next marker starts.
  tb::Z z5(5), z6(6);
  z5.Documents("4{19=5} 4{19=55}");
  z6.Documents("4{19=6}");
  testing::internal::CaptureStdout();
  HostAudit& audit = Copy({z6, z5});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Z 6: 15495\nZ 5: " + std::to_string(15495 + z6.bytes().size()) + "\n");
  ASSERT_TRUE(audit.OpenZ(6));
  EXPECT_EQ(Render(audit.LeerJornada(false)), "DocFiscal{Numero=6}");
  ASSERT_TRUE(audit.OpenZ(5));
  EXPECT_EQ(Render(audit.LeerJornada(false)), "DocFiscal{Numero=5} DocFiscal{Numero=55}");
}

TEST_F(HostAuditTest, ReferencesStayInsideTheirZ) {
  tb::Z z5(5), z6(6);
  z5.Documents(R"(4{17="cinco"})");
  // Z 6 points at the offset of Z 5's String group: relative to Z 6 that lies past its end.
  z6.Documents("4{17=#14}");
  testing::internal::CaptureStdout();
  HostAudit& audit = Copy({z6, z5});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(audit.OpenZ(6));
  testing::internal::CaptureStderr();
  EXPECT_EQ(Render(audit.LeerJornada(false)), "DocFiscal{}");
  // Offset 15509 is Z 6's start 15495 plus 14. References are taken relative to the Z being read.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Offset 15509 no apunta a string!\n");
}

// --- Large Zs and reused trees ----------------------------------------------------------------

// Reads of the file by the system, counted while a test looks.
struct CountedReads {
  // Reset before each counted span, since the count is shared by every test.
  static inline int reads = 0;
  static ssize_t Read(int fd, void* buffer, size_t count) {
    ++reads;
    // Counts the call, then passes it to the system's read.
    return SystemFileCalls().read(fd, buffer, count);
  }
};

// A Z of far more than the reader's window: its texts stand at its start, and the documents of
// its end refer back to them.
tb::Z BigZ(unsigned number, unsigned documents) {
  // Each document repeats the same two texts, and the document number makes each one different.
  tb::Z z(number);
  std::string all;
  for (unsigned i = 0; i < documents; ++i) {
    all += "4{ 16{ 17=\"FACTURA\" 19=" + std::to_string(i) +
           " } 32{ 36=\"Producto de nombre largo\" 39=1.25 } }";
  }
  z.Documents(all);
  return z;
}

TEST_F(HostAuditTest, AZAboveTheWindowIsReadFromTheFileOnce) {
  tb::Z z = BigZ(5, 12000);
  // The Z must exceed two 64 KiB windows, or the test would not show a single read.
  ASSERT_GT(z.bytes().size(), 2u * 64 * 1024);
  testing::internal::CaptureStdout();
  HostAudit& audit = Copy({z});
  testing::internal::GetCapturedStdout();
  FileSystemCalls calls = SystemFileCalls();
  calls.read = CountedReads::Read;
  CountedReads::reads = 0;
  // From here on every read of the file goes through CountedReads::Read.
  SetFileSystemCallsForTesting(&calls);
  bool opened = audit.OpenZ(5);
  Nodes nodes = audit.LeerJornada(false);
  // The hooks are removed before the first ASSERT, so a failure cannot leave them installed for
  // later tests.
  SetFileSystemCallsForTesting(nullptr);
  ASSERT_TRUE(opened);
  // The whole Z in one read, and maybe one more that finds the end of the file.
  EXPECT_LE(CountedReads::reads, 2);
  ASSERT_EQ(nodes.size(), 12000u);
  EXPECT_EQ(Render({nodes.back()}),
            "DocFiscal{Apertura{Tipo=FACTURA Numero=11999} "
            "Venta{Descripcion=Producto de nombre largo Monto=1.25}}");
}

TEST_F(HostAuditTest, ZAfterZIntoOneListReusesTheNodesAndReadsTheSame) {
  tb::Z small(5), big(6), other(7);
  // The Zs differ in size and in nesting, and Z 5 has a String group between documents, so reused
  // nodes must be both grown and shrunk.
  small.Documents(R"(4{19=1} 1{2='x'})");
  big.Documents(R"(4{ 16{ 17="FACTURA" 19=2 } 32{ 36="Pan" 39=1.00 } 32{ 36="Sal" 39=2.00 } }
                   61{ 16{ 20="05/01/2008" } 66=9 } 4{ 5{ 12="Tienda" } })");
  other.Documents(R"(104{ 77=3 } 4{ 16{ 16{ 16{ 19=4 } } } 36="Caf\x82" })");
  testing::internal::CaptureStdout();
  HostAudit& audit = Copy({small, big, other});
  testing::internal::GetCapturedStdout();
  std::vector<std::string> own;
  for (unsigned z : {6u, 5u, 7u, 6u}) {
    ASSERT_TRUE(audit.OpenZ(z));
    // Each read into a new list gives the text that reads into a reused list must match.
    own.push_back(Render(audit.LeerJornada(true)));
  }
  Nodes nodes;
  std::vector<std::string> into;
  for (unsigned z : {6u, 5u, 7u, 6u}) {
    ASSERT_TRUE(audit.OpenZ(z));
    // Reads into nodes, which still holds the nodes of the Z read before.
    audit.LeerJornada(true, nodes);
    into.push_back(Render(nodes));
  }
  EXPECT_EQ(into, own);
  EXPECT_EQ(own[2],
            "CierreX{UltimaX=3} DocFiscal{Apertura{Apertura{Apertura{Numero=4}}} "
            "Descripcion=Caf\xE9}");
  // The same Z read again lands in the same nodes.
  const HostAudit::AuditNode* first = &nodes.front();
  // Node in DocFiscal's last child (Venta) is used as deep nested address for the check below.
  const HostAudit::AuditNode* deep = &nodes.front().children.back().children.back();
  ASSERT_TRUE(audit.OpenZ(6));
  audit.LeerJornada(true, nodes);
  EXPECT_EQ(Render(nodes), own[0]);
  // The same Z read again does not reallocate the nodes: both addresses are unchanged.
  EXPECT_EQ(&nodes.front(), first);
  EXPECT_EQ(&nodes.front().children.back().children.back(), deep);
}

TEST_F(HostAuditTest, ManyTextsOfAZEachReadAsWrittenInBothCodePages) {
  // More distinct texts than the reader's first table holds, each one referred to twice, in
  // Zs whose texts stand at the same places.
  std::vector<tb::Z> zs;
  for (unsigned number : {5u, 6u}) {
    tb::Z z(number);
    std::string documents;
    for (unsigned i = 0; i < 300; ++i) {
      // The prefixes "Z5 T" and "Z6 T" have the same length, so each text stands at the same
      // offset in both Zs. A reader that kept texts by offset from one Z to the next would show
      // the other Z's text.
      const std::string name = "\"Z" + std::to_string(number) + " T" + std::to_string(i) + "\\x82\"";
      documents += "4{ 36=" + name + " 19=" + std::to_string(i) + " 36=" + name + " 36=\"Caf\\x82\" } ";
    }
    z.Documents(documents);
    zs.push_back(z);
  }
  testing::internal::CaptureStdout();
  HostAudit& audit = Copy(zs);
  testing::internal::GetCapturedStdout();
  for (unsigned number : {5u, 6u, 5u}) {
    // The read without conversion after the converted one checks that a converted text is not kept
    // for a later plain read.
    for (bool oem : {false, true, false}) {
      ASSERT_TRUE(audit.OpenZ(number));
      const Nodes nodes = audit.LeerJornada(oem);
      ASSERT_EQ(nodes.size(), 300u);
      const char* accent = oem ? "\xE9" : "\x82";
      unsigned i = 0;
      for (const HostAudit::AuditNode& document : nodes) {
        const std::string name = "Z" + std::to_string(number) + " T" + std::to_string(i) + accent;
        EXPECT_EQ(Render(document.children), "Descripcion=" + name + " Numero=" +
                                                 std::to_string(i) + " Descripcion=" + name +
                                                 " Descripcion=Caf" + accent)
            << number << " " << oem;
        ++i;
      }
    }
  }
}

// The open Z's documents one at a time, as trees rendered each on its own.
std::vector<std::string> ByDocument(HostAudit& audit, bool oem) {
  std::vector<std::string> documents;
  while (const HostAudit::AuditNode* d = audit.LeerDocumento(oem)) documents.push_back(Render({*d}));
  return documents;
}

std::vector<std::string> Each(const Nodes& nodes) {
  std::vector<std::string> documents;
  for (const HostAudit::AuditNode& n : nodes) documents.push_back(Render({n}));
  return documents;
}

TEST_F(HostAuditTest, DocumentByDocumentReadsWhatTheWholeZReadsInOneDocumentsMemory) {
  tb::Z small(5), big(6), other(7);
  // The String group between documents adds no document.
  small.Documents(R"(4{19=1} 1{2='x'})");
  big.Documents(R"(4{ 16{ 17="FACTURA" 19=2 } 32{ 36="Pan" 39=1.00 } 32{ 36="Sal" 39=2.00 } }
                   1{2='y'} 61{ 16{ 20="05/01/2008" } 66=9 } 4{ 5{ 12="Tienda" } })");
  other.Documents(R"(104{ 77=3 } 4{ 16{ 16{ 16{ 19=4 } } } 36="Caf\x82" })");
  testing::internal::CaptureStdout();
  HostAudit& audit = Copy({small, big, other});
  testing::internal::GetCapturedStdout();
  for (bool oem : {false, true}) {
    for (unsigned z : {6u, 5u, 7u, 6u}) {
      ASSERT_TRUE(audit.OpenZ(z));
      // Each reading opens the Z again, since a whole reading leaves nothing to read document by
      // document.
      const std::vector<std::string> whole = Each(audit.LeerJornada(oem));
      ASSERT_TRUE(audit.OpenZ(z));
      EXPECT_EQ(ByDocument(audit, oem), whole) << "Z " << z;
      // The Z stays read.
      EXPECT_EQ(audit.LeerDocumento(oem), nullptr);
    }
  }
  // Each document takes the nodes of the one before (the String group between them makes none).
  ASSERT_TRUE(audit.OpenZ(6));
  const HostAudit::AuditNode* invoice = audit.LeerDocumento(false);
  ASSERT_NE(invoice, nullptr);
  const HostAudit::AuditNode* opening = &invoice->children.front();
  const HostAudit::AuditNode* close = audit.LeerDocumento(false);
  // The second document is returned in the same node as the first, and its first child reuses the
  // first child's node.
  EXPECT_EQ(close, invoice);
  EXPECT_EQ(&close->children.front(), opening);
  EXPECT_EQ(Render({*close}), "CierreZ{Apertura{Fecha=05/01/2008} UltimaFactura=9}");
}

TEST_F(HostAuditTest, DocumentByDocumentNothingBeforeOrAfterAZ) {
  tb::Z z(5);
  z.Documents(R"(4{ 19=1 } 4{ 19=2 })");
  z.Close().Documents(R"(4{ 19=3 })");
  testing::internal::CaptureStdout();
  HostAudit& audit = Copy({z});
  testing::internal::GetCapturedStdout();
  // No Z is open yet, so there is nothing to read.
  EXPECT_EQ(audit.LeerDocumento(false), nullptr);
  ASSERT_TRUE(audit.OpenZ(5));
  // The top-level Close ends the Z.
  EXPECT_EQ(ByDocument(audit, false),
            (std::vector<std::string>{"DocFiscal{Numero=1}", "DocFiscal{Numero=2}"}));
  ASSERT_TRUE(audit.OpenZ(5));
  ASSERT_NE(audit.LeerDocumento(false), nullptr);
  // A Z that does not open has no documents left, whatever was open before.
  EXPECT_FALSE(audit.OpenZ(9));
  EXPECT_EQ(audit.LeerDocumento(false), nullptr);
  // After the whole Z, nothing.
  ASSERT_TRUE(audit.OpenZ(5));
  // LeerJornada reads every document left, so LeerDocumento finds none.
  audit.LeerJornada(false);
  EXPECT_EQ(audit.LeerDocumento(false), nullptr);
}

// A working copy of a download near 4 GB has Zs past 32-bit offsets. The test moves the
// copy's write position instead of writing gigabytes; the file is sparse.
class FarCopy : public HostAudit {
 public:
  // Names the same working files as the fixture, so it must not live while audit_ does.
  FarCopy() : HostAudit("copy.aud", true) {}
  // checkpoint_ is HostAudit's write position, reached here through the subclass.
  void MoveCheckpoint(uint64_t to) { checkpoint_ = to; }
};

TEST_F(HostAuditTest, AZPastFourGigabytesOfTheWorkingCopyReads) {
  // 4 GiB plus 12345 is past any 32-bit offset.
  constexpr uint64_t kFar = (uint64_t{4} << 30) + 12345;
  tb::Z z(6);
  z.Documents(R"(4{ 16{ 17="FACTURA" 19=77 } 36="lejos" })");
  std::string printed;
  {
    FarCopy copy;
    copy.SetSeqNum(1);
    copy.MoveCheckpoint(kFar);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(copy.NewZ(6));
    printed = testing::internal::GetCapturedStdout();
    copy.RawWrite(z.bytes().data(), static_cast<unsigned>(z.bytes().size()));
    // The write position moves on by the Z's size beyond 32 bits.
    EXPECT_EQ(copy.checkpoint(), kFar + z.bytes().size());
    ASSERT_TRUE(copy.OpenZ(6));
    EXPECT_EQ(copy.currentZOffset(), kFar);
    EXPECT_EQ(copy.endOfZ(), kFar + z.bytes().size());
    EXPECT_EQ(Render(copy.LeerJornada(false)),
              "DocFiscal{Apertura{Tipo=FACTURA Numero=77} Descripcion=lejos}");
    // The header's 32-bit entry cannot hold the offset: a 32-bit reader finds no Z 6 there.
    std::ifstream file("copy.aud", std::ios::binary);
    // Filled with ones so that a short or failed read cannot look like the zero entry expected.
    char entry[4] = {1, 1, 1, 1};
    // Z 6's entry is at 265 + 8 * 5.
    file.seekg(265 + 8 * 5);
    file.read(entry, sizeof entry);
    EXPECT_EQ(std::string(entry, 4), std::string(4, '\0'));
  }
  // The captured line is checked after the block, once copy is destroyed and its working file is
  // gone.
  EXPECT_EQ(printed, "Z 6: " + std::to_string(kFar) + "\n");
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
}

// --- Damaged tapes ---------------------------------------------------------------------------

struct Damage {
  const char* name;
  // Builds the damaged Z for the case.
  void (*build)(tb::Z& z);
  const char* message;  // what the reading prints; "" when it ends silently
  // When not null, must equal the rendered tree of what was read before the reading stopped.
  const char* tree;     // null: not compared
};

// The !hex notation writes raw bytes in place of a record.
void BadTag(tb::Z& z) { z.Documents(R"(4{ 16{ 17="A" !817D 19=1 } 19=2 } 4{19=3})"); }
void BadTagAtTopLevel(tb::Z& z) { z.Documents(R"(4{19=1} !7D 4{19=2})"); }
// #5000 lies past the Z's end: 15495 + 5000 gives the offset 20495 in the message.
void ReferenceOutOfRange(tb::Z& z) { z.Documents("4{ 17=#5000 19=1 } 4{19=2}"); }
// 536870911 + 15495 is 536886406, which is the offset printed.
void HugeReference(tb::Z& z) { z.Documents("4{ 17=#536870911 }"); }
void ReferenceToNoString(tb::Z& z) { z.Documents("4{ 17=#14 }"); }
// The String group at offset 14 has no text record (tag 2), only 3=7.
void StringWithoutText(tb::Z& z) { z.Documents("1{ 3=7 } 4{ 16{ 17=#14 19=1 } 19=2 }"); }
void DamagedStringGroup(tb::Z& z) { z.Documents("1{ !027F } 4{ 17=#14 }"); }
// The String group stands after the Z's last document, so only the reference reads it.
void StringTextTooLong(tb::Z& z) { z.Documents("4{ 17=#19 }").Close().Open(1).Raw({2, 0x7F}); }
void TruncatedGroup(tb::Z& z) {
  // String returns the offset of the String group it writes, so the reference below points at it.
  uint32_t at = z.String("A");
  // No group is closed, so the reading runs out of bytes and ends without a message.
  z.Open(4).Open(16).Reference(17, at).Integer(19, 9);
}
void TruncatedInteger(tb::Z& z) { z.Open(4).Raw({19, 0xC1}); }
void TruncatedDecimal(tb::Z& z) { z.Open(4).Raw({39, 0x26, 0x01}); }
void TruncatedText(tb::Z& z) { z.Open(4).Raw({2, 10, 'a'}); }
void TruncatedTag(tb::Z& z) { z.Documents("4{19=1}").Raw({0xE0, 0x01}); }
void DeepNesting(tb::Z& z) {
  // 40 nested groups go past the reader's depth limit.
  for (int i = 0; i < 40; ++i) z.Open(4);
  z.Integer(19, 1);
}
void TrailingEscape(tb::Z& z) {
  // The text ends on byte 0xF0 with nothing after it.
  z.Open(1).Text(2, {'a', 'b', 0xF0}).Close();
  z.Documents("4{ 17=#14 19=1 }");
}
void TrailingRun(tb::Z& z) {
  z.Open(1).Text(2, {'a', 0xF5}).Close();
  z.Documents("4{ 17=#14 }");
}
void ReferenceIntoItself(tb::Z& z) {
  // The reference points at its own record: reading it again would go round for ever.
  z.Documents("4{ 17=#15 }");
}

// A case prints as its name, so that its test's name is the same in every build.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// Each Damage case runs both tests below, the whole reading and the reading by document.
class DamagedTape : public HostAuditTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedTape, EndsWithAMessageAndTheNodesReadSoFar) {
  const Damage& d = GetParam();
  tb::Z z(5);
  d.build(z);
  std::string errors;
  Nodes nodes = ReadOne(z, &errors);
  // An empty message means the reading must print nothing at all.
  if (std::string(d.message).empty()) {
    EXPECT_EQ(errors, "");
  } else {
    EXPECT_THAT(errors, HasSubstr(d.message));
  }
  if (d.tree != nullptr) {
    EXPECT_EQ(Render(nodes), d.tree);
  }
  // Whatever the damage, the tree read must not be deeper than the reader allows.
  EXPECT_LE(Depth(nodes), HostAudit::MAX_DEPTH);
}

TEST_P(DamagedTape, DocumentByDocumentEndsTheSameWay) {
  const Damage& d = GetParam();
  tb::Z z(5);
  d.build(z);
  std::string errors;
  // ReadOne leaves audit_ holding the damaged copy, so it is opened again below without writing it
  // anew.
  const std::vector<std::string> whole = Each(ReadOne(z, &errors));
  ASSERT_TRUE(audit_->OpenZ(5));
  testing::internal::CaptureStderr();
  const std::vector<std::string> documents = ByDocument(*audit_, false);
  // Reading by document must print the same errors and end on the same documents as the whole
  // reading.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), errors);
  EXPECT_EQ(documents, whole);
}

// The lambda names each instance after its case, so test names stay the same in every build.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedTape,
    ::testing::Values(
        Damage{"BadTag", BadTag, "Tag 381 no encontrado!\n",
               "DocFiscal{Apertura{Tipo=A} Numero=1} Numero=2"},
        Damage{"BadTagAtTopLevel", BadTagAtTopLevel, "Tag 125 no encontrado!\n",
               "DocFiscal{Numero=1}"},
        Damage{"ReferenceOutOfRange", ReferenceOutOfRange, "Offset 20495 no apunta a string!\n",
               "DocFiscal{} Numero=1"},
        Damage{"HugeReference", HugeReference, "Offset 536886406 no apunta a string!\n",
               "DocFiscal{}"},
        Damage{"ReferenceToNoString", ReferenceToNoString, "Offset 15509 no apunta a string!\n",
               "DocFiscal{}"},
        Damage{"StringWithoutText", StringWithoutText, "Tag de string inv\xA0lido!\n",
               "DocFiscal{Apertura{} Numero=1} Numero=2"},
        Damage{"DamagedStringGroup", DamagedStringGroup, "!ReadString\n", ""},
        Damage{"StringTextTooLong", StringTextTooLong, "Falla lectura string\n", "DocFiscal{}"},
        Damage{"TruncatedGroup", TruncatedGroup, "", "DocFiscal{Apertura{Tipo=A Numero=9}}"},
        Damage{"TruncatedInteger", TruncatedInteger, "!ReadUnsigned\n", "DocFiscal{}"},
        Damage{"TruncatedDecimal", TruncatedDecimal, "!ReadDecimal\n", "DocFiscal{}"},
        Damage{"TruncatedText", TruncatedText, "!ReadString\n", "DocFiscal{}"},
        Damage{"TruncatedTag", TruncatedTag, "", "DocFiscal{Numero=1}"},
        Damage{"DeepNesting", DeepNesting, "Anidamiento de grupos mayor que 32!\n", nullptr},
        Damage{"TrailingEscape", TrailingEscape, "Falla lectura string\n", "DocFiscal{} Numero=1"},
        Damage{"TrailingRun", TrailingRun, "Falla lectura string\n", "DocFiscal{}"},
        Damage{"ReferenceIntoItself", ReferenceIntoItself, "Offset 15510 no apunta a string!\n",
               "DocFiscal{}"}),
    [](const ::testing::TestParamInfo<Damage>& p) { return std::string(p.param.name); });

// --- XML dump --------------------------------------------------------------------------------

std::tm FixedClock() { return testsupport::LocalTime(2008, 1, 5, 13, 45, 30); }

TEST_F(HostAuditTest, WriteXmlDumpsTheZ) {
  // The clock source fixes the date and time written in DatosDescarga.
  platform::SetLocalTimeSourceForTesting(FixedClock);
  tb::Z z(5);
  // The text holds all five characters that XML escapes, plus byte 0xA2. The expected dump shows
  // byte 0xF3 there under an ISO-8859-1 declaration.
  z.Documents(R"(4{ 16{ 17="A&B <C> \"D\" 'E' \xA2" 19=123 } 39=12.50 2='t' } 61{ 3=4 })");
  testing::internal::CaptureStdout();
  HostAudit& audit = Copy({z});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(audit.WriteXML("dump.xml", 5));
  platform::SetLocalTimeSourceForTesting(nullptr);
  EXPECT_EQ(ReadText("dump.xml"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<JornadaFiscal>\n"
            "\t<DatosDescarga>\n"
            "\t\t<Fecha>05-01-2008</Fecha>\n"
            "\t\t<Hora>13:45</Hora>\n"
            "\t\t<NumeroZ>5</NumeroZ>\n"
            "\t\t<Secuencia>77</Secuencia>\n"
            "\t</DatosDescarga>\n"
            "\t<DocFiscal>\n"
            "\t\t<Apertura>\n"
            "\t\t\t<Tipo>A&amp;B &lt;C&gt; &quot;D&quot; &apos;E&apos; \xF3</Tipo>\n"
            "\t\t\t<Numero>123</Numero>\n"
            "\t\t</Apertura>\n"
            "\t\t<Monto>12.50</Monto>\n"
            "\t</DocFiscal>\n"
            "\t<CierreZ>\n"
            "\t</CierreZ>\n"
            "</JornadaFiscal>\n");
}

TEST_F(HostAuditTest, WriteXmlOfAMissingZ) {
  testing::internal::CaptureStdout();
  HostAudit& audit = Copy({});
  // A missing Z fails before the dump file is created.
  EXPECT_FALSE(audit.WriteXML("dump.xml", 3));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Z 3 no encontrada\n");
  EXPECT_FALSE(std::filesystem::exists("dump.xml"));
}

// --- Working copies behind symbolic links ----------------------------------------------------

TEST_F(HostAuditTest, WorkingCopyBehindASymbolicLinkIsRefused) {
  // The symbolic link must be refused without writing through it, so the target keeps its text.
  tb::WriteFile("target", std::string("keep me"));
  std::filesystem::create_symlink("target", "copy.aud");
  EXPECT_THROW({ HostAudit audit("copy.aud", true); }, CintaAuditoria::FileError);
  EXPECT_EQ(ReadText("target"), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink("copy.aud"));
  // The constructor throws before it creates the string table.
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
}

// The working copy made before the string table failed is deleted; the link is not the
// reader's and stays.
TEST_F(HostAuditTest, StringTableBehindASymbolicLinkIsRefused) {
  tb::WriteFile("target", std::string("keep me"));
  std::filesystem::create_symlink("target", "strings.aud");
  EXPECT_THROW({ HostAudit audit("copy.aud", true); }, CintaAuditoria::FileError);
  EXPECT_EQ(ReadText("target"), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink("strings.aud"));
  // The working copy was created before the string table failed, and the throw removes it.
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
}

}  // namespace

namespace {

// The fixture's own bytes for a small document, against the format worked out by hand: two
// String groups at offsets 14 and 25, then DocFiscal{Apertura{Tipo->14, Numero 123, Fecha->25}}.
TEST(TapeBuilderBytes, SmallDocumentAsWorkedOutByHand) {
  // A builder test with no fixture, working from raw bytes only.
  tb::Z z(5, 0x05012008);
  z.Documents(R"(4{16{17="FACTURA" 19=123 20="05/01/2019"}})");
  Bytes expected = tb::ZetaMarker(5, 0x05012008);
  EXPECT_EQ(expected,
            (Bytes{'Z', 'E', 'T', 'A', 5, 0, 0x08, 0x20, 0x01, 0x05, 'Z' + 5, 'E', 'T', 'A'}));
  // Each String group is 0x01, a text record 0x02 with its length, the text, and a closing 0x00.
  // The lengths 11 and 14 are needed because the literals hold a NUL.
  const std::string strings = std::string(
                                  "\x01\x02\x07"
                                  "FACTURA"
                                  "\x00",
                                  11) +
                              std::string(
                                  "\x01\x02\x0A"
                                  "05/01/2019"
                                  "\x00",
                                  14);
  expected.insert(expected.end(), strings.begin(), strings.end());
  // DocFiscal 0x04 and Apertura 0x10 open the groups. The references 0x11 and 0x14 point at
  // offsets 14 and 25 (14 + 11), 0x13 carries 123, and two 0x00 bytes close both groups.
  const Bytes doc = {0x04, 0x10, 0x11, 0x0E, 0x13, 0x7B, 0x14, 0x19, 0x00, 0x00};
  expected.insert(expected.end(), doc.begin(), doc.end());
  EXPECT_EQ(z.bytes(), expected);
}

}  // namespace
