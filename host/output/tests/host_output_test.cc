// The facade without a printer: number and text formatting, the tag writers, the output file
// and the wrappers' refusal when no link is open.
#include "host/host_functions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/error_handling.h"
#include "base/myio.h"
#include "platform/standard_streams.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/support/xmllint.h"

namespace {

namespace hf = HostFunctions;
using testsupport::ReadAll;

// Puts the facade's flags back as a test found them.
class FacadeTest : public ::testing::Test {
 protected:
  // Reset keeps UseComma, TrainingMode and Registro, as ResetClosesTheOutputAndKeepsTheSettings
  // checks, so each one is put back here by hand for the next test.
  void TearDown() override {
    hf::Reset();
    hf::SetUseComma(false);
    hf::TrainingMode = false;
    hf::Registro.clear();
  }
  testsupport::ScratchDir dir_;
};

// --- Formatting -------------------------------------------------------------------------------

struct TextCase {
  // `run` is called only after the test body has set UseComma to `comma`, because every formatter
  // reads UseComma at the moment it is called.
  const char* name;
  std::function<std::string()> run;
  bool comma;
  const char* expected;
};

// Lets a failing formatting case print as its name.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// Deriving from FacadeTest makes its TearDown turn UseComma off after every formatting case.
class FormattingTest : public FacadeTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(FormattingTest, Formats) {
  hf::SetUseComma(GetParam().comma);
  EXPECT_EQ(GetParam().run(), GetParam().expected);
}

// Traced: -0.004 prints as "-0.00", and a minus before nothing but zeros and a point is dropped.
// 2.675 as a double lies just below 2.675, so it gives 2.67. "-0,00" keeps its minus because only
// '0' and '.' count as nothing, and its comma becomes a point only afterwards. Unit-price texts
// are cut, not rounded, to four decimals. %08u is a width of at least eight, so nine digits stay.
// A 100-byte buffer cuts the prefix to 99 characters. " 5" starts with a blank, so its number is
// 0.
const TextCase kFormats[] = {
    {"AmountNegativeZero", [] { return hf::ToAmount(-0.004); }, false, "0.00"},
    {"AmountNegativeZeroComma", [] { return hf::ToAmount(-0.004); }, true, "0,00"},
    {"AmountPads", [] { return hf::ToAmount(1234.5); }, false, "1234.50"},
    {"AmountRounds", [] { return hf::ToAmount(2.675); }, false, "2.67"},
    {"AmountNegative", [] { return hf::ToAmount(-4.5); }, true, "-4,50"},
    {"AmountLarge", [] { return hf::ToAmount(1e20); }, false, "100000000000000000000.00"},
    {"AmountTextComma", [] { return hf::ToAmount("12,50"); }, false, "12.50"},
    {"AmountTextCommaKept", [] { return hf::ToAmount("12,50"); }, true, "12,50"},
    {"AmountTextPointToComma", [] { return hf::ToAmount("12.50"); }, true, "12,50"},
    {"AmountTextMinusZero", [] { return hf::ToAmount("-0.00"); }, false, "0.00"},
    {"AmountTextMinusZeroComma", [] { return hf::ToAmount("-0,00"); }, false, "-0.00"},
    {"AmountTextDigitsKept", [] { return hf::ToAmount("3.14159"); }, false, "3.14159"},
    {"UnitPrice", [] { return hf::ToUnitPrice(3.5); }, false, "3.5000"},
    {"UnitPriceComma", [] { return hf::ToUnitPrice(-0.00001); }, true, "0,0000"},
    {"UnitPriceTextPads", [] { return hf::ToUnitPrice("3.5"); }, false, "3.5000"},
    {"UnitPriceTextCuts", [] { return hf::ToUnitPrice("3.123456"); }, false, "3.1234"},
    {"UnitPriceTextFour", [] { return hf::ToUnitPrice("3.1234"); }, false, "3.1234"},
    {"UnitPriceTextNoSeparator", [] { return hf::ToUnitPrice("7"); }, false, "7.0000"},
    {"UnitPriceTextComma", [] { return hf::ToUnitPrice("3.5"); }, true, "3,5000"},
    {"UnitPriceTextCommaToPoint", [] { return hf::ToUnitPrice("2,25"); }, false, "2.2500"},
    {"UnitPriceTextNoSeparatorComma", [] { return hf::ToUnitPrice("7"); }, true, "7,0000"},
    {"UnitPriceTextMinusZero", [] { return hf::ToUnitPrice("-0.0"); }, false, "0.0000"},
    {"UnitPriceTextEmpty", [] { return hf::ToUnitPrice(""); }, false, ".0000"},
    {"Int", [] { return hf::ToInt(4294967295u); }, false, "4294967295"},
    {"FullNumber", [] { return hf::FullNumber("ABC", "123"); }, false, "ABC-00000123"},
    {"FullNumberNoPrefix", [] { return hf::FullNumber("", "123"); }, false, "-00000123"},
    {"FullNumberLeadingDigits", [] { return hf::FullNumber("R", "42x7"); }, false, "R-00000042"},
    {"FullNumberNoDigits", [] { return hf::FullNumber("R", " 5"); }, false, "R-00000000"},
    {"FullNumberWide", [] { return hf::FullNumber("R", "123456789"); }, false, "R-123456789"},
    {"FullNumberCut", [] { return hf::FullNumber(std::string(120, 'P'), "1"); }, false,
     "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP"
     "PPPPPPPP"},
    {"NegativeZero", [] { return hf::CheckNegativeZero("-0.00"); }, false, "0.00"},
    {"NegativeZeroPointsOnly", [] { return hf::CheckNegativeZero("-."); }, false, "."},
    {"NegativeNumber", [] { return hf::CheckNegativeZero("-0.01"); }, false, "-0.01"},
    {"NegativeZeroComma", [] { return hf::CheckNegativeZero("-0,00"); }, false, "-0,00"},
    {"NegativeZeroNotFirst", [] { return hf::CheckNegativeZero("0-0"); }, false, "0-0"},
    {"AnsiLetters",
     [] {
       return hf::ToANSI(
           "Se\xA4or Mu\xA2"
           "z \x82");
     },
     false, "Se\xF1or Mu\xF3z \xE9"},
    {"AnsiFunctionSign", [] { return hf::ToANSI("\x9F"); }, false, "\x83"},
};

// The case names become the test names, so they must be distinct.
INSTANTIATE_TEST_SUITE_P(Text, FormattingTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<TextCase>& p) {
                           return std::string(p.param.name);
                         });

struct AmountCase {
  const char* text;
  double value;
};

// Traced: "1,5,7" takes only its first comma as the point. "1e" and "1e+" keep 1, because an
// exponent without digits is not read. "inf", "nan" and "0x10" give 0, since "0x10" ends its
// digits at 'x'. The twenty nines are past the fifteen digits read directly, so from_chars reads
// them and rounds to 1e20.
TEST(FromAmountTest, ReadsTheLeadingDecimalNumberOnly) {
  const AmountCase cases[] = {
      {"", 0},
      {"12,5", 12.5},
      {"12.5", 12.5},
      {"  -3.25xyz", -3.25},
      {"+7", 7},
      {"1,5,7", 1.5},
      {"5.", 5},
      {".5", 0.5},
      {".", 0},
      {"-", 0},
      {"abc", 0},
      {"1e3", 1000},
      {"2.5E-1", 0.25},
      {"1e", 1},
      {"1e+", 1},
      {"inf", 0},
      {"nan", 0},
      {"0x10", 0},
      {"\t\n 4", 4},
      {"-0", 0},
      {"10.00", 10},
      {"-4.00", -4},
      {"99999999999999999999", 1e20},
  };
  // The doubles are compared exactly, which the correctly rounded reads allow. "-0" passes against
  // 0 because -0.0 == 0.0.
  for (const AmountCase& c : cases) {
    EXPECT_EQ(hf::FromAmount(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(XmlValueTest, ReplacesTheSpecialCharactersAndTheControlBytes) {
  EXPECT_EQ(hf::XmlValue("A&B<C>D\"E'F"), "A&amp;B&lt;C&gt;D&quot;E&apos;F");
  // Entities already in the text are not recognised, so their '&' is replaced again.
  EXPECT_EQ(hf::XmlValue("&amp;"), "&amp;amp;");
  std::string controls;
  // Of bytes 1 to 31, the eight below the tab become blanks, the tab itself stays, and the
  // twenty-two after it become blanks.
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  EXPECT_EQ(hf::XmlValue(controls), std::string(8, ' ') + "\t" + std::string(22, ' '));
  // The length 3 keeps the NUL inside the string, where it becomes a blank like the other control
  // bytes.
  EXPECT_EQ(hf::XmlValue(std::string("a\0b", 3)), "a b");
  // Only bytes below 0x20 and the five special characters change; bytes from 0x7F up pass as they
  // are.
  EXPECT_EQ(hf::XmlValue("\x7F\x80\x9F\xA0\xFF"), "\x7F\x80\x9F\xA0\xFF");
}

// --- Tag writers and files --------------------------------------------------------------------

TEST_F(FacadeTest, TagWritersIndentWithTabsAndEndLinesWithCrLf) {
  // OpenXML writes the declaration and the root's line. OpenTag and CloseTag write an indent and a
  // tag with no line end, and TagValue writes its whole line. DoTag writes no indent, so
  // DoLevel(3) puts three tabs between the two "suelta" tags.
  ASSERT_TRUE(hf::OpenXML("out.xml", "raiz"));
  hf::OpenTag("grupo", "7", 1);
  hf::LineEnd();
  hf::TagValue("hoja", "a<b", 2);
  hf::TagValue("vacia", "", 2);
  hf::CloseTag("grupo", 1);
  hf::LineEnd();
  hf::DoTag("suelta", "", false);
  hf::DoLevel(3);
  hf::DoTag("suelta", "", true);
  hf::LineEnd();
  ASSERT_TRUE(hf::CloseXML("raiz"));
  // The written file must also pass xmllint with no complaint.
  EXPECT_EQ(testsupport::XmllintComplaint("out.xml"), "");
  EXPECT_EQ(ReadAll("out.xml"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
            "<raiz>\r\n"
            "\t<grupo id=\"7\">\r\n"
            "\t\t<hoja>a&lt;b</hoja>\r\n"
            "\t\t<vacia></vacia>\r\n"
            "\t</grupo>\r\n"
            "<suelta>\t\t\t</suelta>\r\n"
            "</raiz>\r\n");
}

// Builds a node of `tag` carrying `value`, named as TagDescriptions names that tag.
HostAudit::AuditNode Leaf(CintaAuditoria::Tags tag, const std::string& value) {
  HostAudit::AuditNode n;
  n.tag = tag;
  n.name = CintaAuditoria::TagDescriptions[tag].name;
  n.value = value;
  return n;
}

TEST_F(FacadeTest, DGINodeJoinsTheValuesOfItsTag) {
  const hf::Documents nodes = {Leaf(CintaAuditoria::Nombre, "A"), Leaf(CintaAuditoria::RUC, "X"),
                               Leaf(CintaAuditoria::Nombre, ""), Leaf(CintaAuditoria::Nombre, "B")};
  const hf::Documents amounts = {Leaf(CintaAuditoria::Monto, "-0.00")};
  const hf::Documents first_empty = {Leaf(CintaAuditoria::Nombre, ""),
                                     Leaf(CintaAuditoria::Nombre, "C")};
  hf::SetUseComma(true);
  ASSERT_TRUE(hf::OpenPlainFile("out.txt"));
  // Traced: "A", then "", then "B". The empty value still adds its blank once something is
  // gathered, giving "A  B". The RUC node's "X" is skipped.
  hf::DGINode(nodes, CintaAuditoria::Nombre, "n", 1, false);
  // No node has DV, so nothing at all is written.
  hf::DGINode(nodes, CintaAuditoria::DV, "ninguno", 1, false);
  // "-0.00" read as an amount text loses its minus and, under UseComma, takes a comma: "0,00".
  hf::DGINode(amounts, CintaAuditoria::Monto, "m", 0, true);
  // An empty first value gathers nothing, so no blank comes before "C".
  hf::DGINode(first_empty, CintaAuditoria::Nombre, "c", 0, false);
  ASSERT_TRUE(hf::ClosePlainFile());
  EXPECT_EQ(ReadAll("out.txt"), "\t<n>A  B</n>\r\n<m>0,00</m>\r\n<c>C</c>\r\n");
}

TEST_F(FacadeTest, PlainFileEndsEveryLineAndEveryLineFeedWithCrLf) {
  ASSERT_TRUE(hf::OpenPlainFile("copia.txt"));
  EXPECT_TRUE(hf::WriteOnPlainFile("uno"));
  EXPECT_TRUE(hf::WriteOnPlainFile(""));
  // With the LF that WriteOnPlainFile adds, each LF becomes CR LF. The CR already there stays
  // before its LF, giving "tres\r\r\n\r\n".
  EXPECT_TRUE(hf::WriteOnPlainFile("dos\ntres\r\n"));
  EXPECT_TRUE(hf::ClosePlainFile());
  EXPECT_EQ(ReadAll("copia.txt"), "uno\r\n\r\ndos\r\ntres\r\r\n\r\n");
  // After the close, writes are refused and a second close succeeds with nothing open. CloseXML
  // fails, and the file keeps what it had.
  EXPECT_FALSE(hf::WriteOnPlainFile("cerrado"));
  EXPECT_TRUE(hf::ClosePlainFile());
  EXPECT_FALSE(hf::CloseXML("raiz"));
  EXPECT_EQ(ReadAll("copia.txt"), "uno\r\n\r\ndos\r\ntres\r\r\n\r\n");
}

TEST_F(FacadeTest, OpeningEmptiesTheFileAndAFolderCannotBeOpened) {
  { std::ofstream("out.xml") << "something long that was there before"; }
  // The longer earlier content must be gone entirely, not just overwritten at the front.
  ASSERT_TRUE(hf::OpenPlainFile("out.xml"));
  ASSERT_TRUE(hf::WriteOnPlainFile("x"));
  ASSERT_TRUE(hf::ClosePlainFile());
  EXPECT_EQ(ReadAll("out.xml"), "x\r\n");
  // "." exists and is not a regular file, so Open opens it for writing directly, which fails for a
  // folder. In a missing folder nothing opens either.
  EXPECT_FALSE(hf::OpenPlainFile("."));
  EXPECT_FALSE(hf::OpenXML("missing/out.xml", "raiz"));
  EXPECT_FALSE(hf::FileOut.IsOpen());
}

// Calls of the file seam whose writes find the disk full.
ssize_t FullDisk(int, const void*, size_t) {
  // Takes the place of the system's write in the seam: it writes nothing and fails with ENOSPC.
  errno = ENOSPC;
  return -1;
}

// While it lives, every write through the file seam finds the disk full.
class FullDiskSeam {
 public:
  // The seam holds a pointer to calls_, so copying is deleted: a copy's calls_ would not be the
  // one the seam points at.
  FullDiskSeam() : calls_(SystemFileCalls()) {
    calls_.write = FullDisk;
    SetFileSystemCallsForTesting(&calls_);
  }
  // Handing over nullptr puts the system's calls back.
  ~FullDiskSeam() { SetFileSystemCallsForTesting(nullptr); }
  FullDiskSeam(const FullDiskSeam&) = delete;
  FullDiskSeam& operator=(const FullDiskSeam&) = delete;

 private:
  FileSystemCalls calls_;
};

// A regular file, written beside itself, and a pipe, written straight.
TEST_F(FacadeTest, AFullDiskIsReportedByTheClose) {
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  // With O_NONBLOCK the read end opens at once. The writer's later open of the FIFO then finds a
  // reader instead of blocking.
  const int reader = ::open("pipe", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // "out.xml" is a regular file written through a temporary beside it, while "pipe" is written
  // through its own descriptor. The failure must show in both.
  for (const char* name : {"out.xml", "pipe"}) {
    SCOPED_TRACE(name);
    {
      FullDiskSeam full;
      // OpenXML still succeeds: the declaration and root sit in the buffer until a flush reaches
      // the failing write.
      ASSERT_TRUE(hf::OpenXML(name, "raiz"));
      hf::TagValue("hoja", "valor", 1);
      EXPECT_FALSE(hf::CloseXML("raiz"));
      ASSERT_TRUE(hf::OpenPlainFile(name));
      // Enough to reach the disk before the close.
      bool written = true;
      for (int i = 0; i < 20000 && written; ++i) written = hf::WriteOnPlainFile("linea de copia");
      EXPECT_FALSE(written);
      EXPECT_FALSE(hf::ClosePlainFile());
    }
    // A new file starts clean.
    ASSERT_TRUE(hf::OpenPlainFile("out.txt"));
    // Open clears the failure, so once the seam is gone the next file writes as usual.
    EXPECT_TRUE(hf::WriteOnPlainFile("x"));
    EXPECT_TRUE(hf::ClosePlainFile());
  }
  ::close(reader);
}

// Calls of the file seam, with a close that fails after releasing the descriptor.
int FailingClose(int fd) {
  ::close(fd);
  // The descriptor is really closed first, so none is left open; only the result reports EIO.
  errno = EIO;
  return -1;
}

TEST_F(FacadeTest, AFailedCloseIsReported) {
  { std::ofstream("out.xml") << "old"; }
  FileSystemCalls calls = SystemFileCalls();
  calls.close = FailingClose;
  // The file is opened before the seam goes in, so only the calls made by CloseXML meet the
  // failing close.
  ASSERT_TRUE(hf::OpenXML("out.xml", "raiz"));
  SetFileSystemCallsForTesting(&calls);
  const bool closed = hf::CloseXML("raiz");
  SetFileSystemCallsForTesting(nullptr);
  EXPECT_FALSE(closed);
  // Even when the close fails, the output no longer counts as open.
  EXPECT_FALSE(hf::FileOut.IsOpen());
  // The file whose close failed never takes the name.
  hf::DiscardOutput();
  // Discarding afterwards leaves the old text under the name and no temporary beside it.
  EXPECT_EQ(ReadAll("out.xml"), "old");
  EXPECT_FALSE(std::filesystem::exists("out.xml.tmp"));
}

// A regular file is written beside itself and replaced whole at the close, keeping its
// permissions; until then it is untouched.
TEST_F(FacadeTest, ARegularOutputTakesItsNameOnlyWhenWhole) {
  { std::ofstream("out.xml") << "old"; }
  // The mode 0640 has to survive the replacement.
  ASSERT_EQ(::chmod("out.xml", 0640), 0);
  ASSERT_TRUE(hf::OpenXML("out.xml", "raiz"));
  // 200000 bytes pass the 64 KiB flush size, so text reaches the disk before the close, but only
  // in out.xml.tmp.
  hf::TagValue("hoja", std::string(200000, 'x'), 1);
  EXPECT_EQ(ReadAll("out.xml"), "old");
  EXPECT_TRUE(std::filesystem::exists("out.xml.tmp"));
  ASSERT_TRUE(hf::CloseXML("raiz"));
  EXPECT_EQ(ReadAll("out.xml").substr(0, 5), "<?xml");
  EXPECT_FALSE(std::filesystem::exists("out.xml.tmp"));
  struct stat st;
  ASSERT_EQ(::stat("out.xml", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Through a link: the file it points to is replaced, the link stays.
  ASSERT_EQ(::symlink("out.xml", "link.xml"), 0);
  // link.xml is the symbolic link to out.xml made just above.
  ASSERT_TRUE(hf::OpenPlainFile("link.xml"));
  ASSERT_TRUE(hf::WriteOnPlainFile("nuevo"));
  ASSERT_TRUE(hf::ClosePlainFile());
  EXPECT_TRUE(std::filesystem::is_symlink("link.xml"));
  EXPECT_EQ(ReadAll("out.xml"), "nuevo\r\n");
}

TEST_F(FacadeTest, AnOutputThatFailsOrIsDiscardedLeavesTheOldFileAndNoTemporary) {
  { std::ofstream("out.xml") << "old"; }
  ASSERT_TRUE(hf::OpenXML("out.xml", "raiz"));
  // Discarding right after the open leaves the old file and no temporary.
  hf::DiscardOutput();
  EXPECT_FALSE(hf::FileOut.IsOpen());
  EXPECT_EQ(ReadAll("out.xml"), "old");
  EXPECT_FALSE(std::filesystem::exists("out.xml.tmp"));

  FileSystemCalls calls = SystemFileCalls();
  calls.write = FullDisk;
  // The seam goes in after the open, so the failing writes are those of the close's flush. Close
  // then abandons the replacement.
  ASSERT_TRUE(hf::OpenXML("out.xml", "raiz"));
  SetFileSystemCallsForTesting(&calls);
  const bool closed = hf::CloseXML("raiz");
  SetFileSystemCallsForTesting(nullptr);
  EXPECT_FALSE(closed);
  EXPECT_EQ(ReadAll("out.xml"), "old");
  EXPECT_FALSE(std::filesystem::exists("out.xml.tmp"));

  // A name that is none yet stays none.
  ASSERT_TRUE(hf::OpenPlainFile("new.txt"));
  ASSERT_TRUE(hf::WriteOnPlainFile("x"));
  // A new name discarded after a write leaves neither the name nor a temporary.
  hf::DiscardOutput();
  EXPECT_FALSE(std::filesystem::exists("new.txt"));
  EXPECT_FALSE(std::filesystem::exists("new.txt.tmp"));
}

// A pipe is written straight, as it is written, and discarding it only closes it.
TEST_F(FacadeTest, APipeIsWrittenStraight) {
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  const int reader = ::open("pipe", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // A FIFO is not a regular file, so Open opens it for writing itself; with the reader already
  // open, that does not block.
  ASSERT_TRUE(hf::OpenXML("pipe", "raiz"));
  ASSERT_TRUE(hf::CloseXML("raiz"));
  char bytes[128] = {};
  // The whole text, shorter than the 128 bytes asked for, was written before the close and is read
  // here.
  const ssize_t n = ::read(reader, bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, n > 0 ? static_cast<size_t>(n) : 0),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<raiz>\r\n</raiz>\r\n");
  ASSERT_TRUE(hf::OpenXML("pipe", "raiz"));
  // Discarding only closes the descriptor: the FIFO stays and no temporary appears.
  hf::DiscardOutput();
  EXPECT_FALSE(hf::FileOut.IsOpen());
  ::close(reader);
  struct stat st;
  ASSERT_EQ(::stat("pipe", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(std::filesystem::exists("pipe.tmp"));
}

// Run in a child of the test, whose standard output was closed at its start and is a scratch
// file now, as /dev/null is in a program.
[[noreturn]] void WithTheStandardOutputClosedAtTheStart(const std::function<bool()>& check) {
  ::close(STDOUT_FILENO);
  platform::OpenStandardStreamsOn("stand-in");
  ::_exit(check() ? 0 : 1);
}

// The standard output named as the output, however it is named, cannot be written; the file
// under it, by its own name, is only a file.
TEST_F(FacadeTest, AStandardOutputClosedAtTheStartIsNoOutput) {
  { std::ofstream("stand-in") << ""; }
  // EXPECT_EXIT runs the check in a child, so closing its standard output leaves the test's own
  // untouched. Each of the three names reaches the standard output and is refused with
  // kStandardOutputFailed. The file's own name matches the standard output's file without naming
  // the stream, so it is written through a duplicate of descriptor 1 and reads back "x\r\n".
  EXPECT_EXIT(WithTheStandardOutputClosedAtTheStart([] {
                bool refused = true;
                for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
                  hf::TextFile file;
                  refused = refused && !file.Open(name) && !file.IsOpen() &&
                            file.WhyNotOpened() == hf::TextFile::kStandardOutputFailed;
                }
                hf::TextFile file;
                // The comma operator writes first and then yields Close's result.
                return refused && file.Open("stand-in") && (file.Write("x\n"), file.Close()) &&
                       ReadAll("stand-in") == "x\r\n";
              }),
              ::testing::ExitedWithCode(0), "");
}

// The same for a standard error closed at the start: named as the output, it is a failed write
// of the standard error, whatever the standard output is.
TEST_F(FacadeTest, AStandardErrorClosedAtTheStartIsNoOutput) {
  { std::ofstream("stand-in") << ""; }
  // Open checks the standard error before anything else, so these three names are refused with its
  // text whatever the standard output is. Nothing reaches the file under it.
  EXPECT_EXIT(
      {
        ::close(STDERR_FILENO);
        platform::OpenStandardStreamsOn("stand-in");
        bool refused = true;
        for (const char* name : {"/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"}) {
          hf::TextFile file;
          refused = refused && !file.Open(name) && !file.IsOpen() &&
                    file.WhyNotOpened() == std::string("Error escribiendo la salida de errores\n");
        }
        ::_exit(refused && ReadAll("stand-in").empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// In a child of the test, whose standard error is "stderr.txt": opens `name`, fails its one
// write as a full disk does, and says why.
[[noreturn]] void SayAFailedWrite(const char* name) {
  // The standard error is pointed at stderr.txt so that the parent can read what the child said
  // after it exits.
  const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(err, STDERR_FILENO);
  FullDiskSeam full;
  hf::TextFile file;
  // The write only fills the buffer. The failing write comes at the Close's flush, so a failed
  // Close is the expected result.
  const bool failed = file.Open(name) && (file.Write("x\n"), !file.Close());
  file.SayWhyNotWritten();
  // _exit does not flush stdio, so the message is flushed here first.
  std::fflush(stderr);
  ::_exit(failed ? 0 : 1);
}

// A write that fails names the file, and the standard output as the standard output however it
// is named.
TEST_F(FacadeTest, AFailedWriteNamesTheFileOrTheStandardOutput) {
  const std::pair<const char*, std::string> cases[] = {
      {"/dev/stdout", "Error escribiendo la salida est\xA0ndar\n"},
      {"/dev/fd/1", "Error escribiendo la salida est\xA0ndar\n"},
      {"out.xml", "Error escribiendo out.xml\n"},
  };
  for (const auto& [name, said] : cases) {
    // The child is judged by its exit code, and then the parent reads stderr.txt. Both names of
    // the standard output get the standard output's text.
    EXPECT_EXIT(SayAFailedWrite(name), ::testing::ExitedWithCode(0), "") << name;
    EXPECT_EQ(ReadAll("stderr.txt"), said) << name;
  }
}

TEST_F(FacadeTest, ResetClosesTheOutputAndKeepsTheSettings) {
  hf::SetUseComma(true);
  hf::TrainingMode = true;
  hf::Verbose = true;
  hf::Emisor = true;
  hf::DGILevel = 3;
  hf::nVentas = 9;
  hf::Registro = "REG";
  ASSERT_TRUE(hf::OpenPlainFile("out.txt"));
  ASSERT_TRUE(hf::WriteOnPlainFile("kept"));
  // Reset closes the output and keeps its text; it does not discard it.
  hf::Reset();
  EXPECT_FALSE(hf::FileOut.IsOpen());
  EXPECT_EQ(ReadAll("out.txt"), "kept\r\n");
  // Reset turns Verbose and Emisor off and sets DGILevel and nVentas back to 1, but keeps
  // UseComma, TrainingMode and Registro. It leaves no link, and CloseInterface succeeds with none.
  EXPECT_FALSE(hf::Verbose);
  EXPECT_FALSE(hf::Emisor);
  EXPECT_EQ(hf::DGILevel, 1);
  EXPECT_EQ(hf::nVentas, 1);
  EXPECT_TRUE(hf::UseComma);
  EXPECT_TRUE(hf::TrainingMode);
  EXPECT_EQ(hf::Registro, "REG");
  EXPECT_EQ(hf::h, nullptr);
  EXPECT_TRUE(hf::CloseInterface());
}

// --- The link's wrappers without a link ---------------------------------------------------------

TEST_F(FacadeTest, EveryWrapperRefusesWithoutALink) {
  std::string text;
  unsigned a = 0, b = 0, c = 0;
  PRINTER::INFO_STATUS status{};
  const DateTime::Date day(2008, 1, 5);
  const std::vector<std::pair<const char*, std::function<bool()>>> wrappers = {
      {"IsConnected", [] { return hf::IsConnected(); }},
      {"CheckInterface", [] { return hf::CheckInterface(); }},
      {"GetVersion", [&] { return hf::GetVersion(text); }},
      {"GetStatusPrinter", [&] { return hf::GetStatusPrinter(status); }},
      {"GetZNumberFromDocument",
       [&] { return hf::GetZNumberFromDocument(a, b, HostInterface::Invoice, 1, 2); }},
      {"GetZNumbersFromDates", [&] { return hf::GetZNumbersFromDates(day, day, a, b); }},
      {"DownloadAudit", [&] { return hf::DownloadAudit("audit.dat", "key.asc", a, b, nullptr); }},
      {"OpenCopyDocument", [] { return hf::OpenCopyDocument(); }},
      {"PrintCopyLine", [] { return hf::PrintCopyLine("linea"); }},
      {"CloseCopyDocument", [] { return hf::CloseCopyDocument(); }},
      {"GetPrintingParameters", [&] { return hf::GetPrintingParameters(a, b, c); }},
      {"InitDataToDGIXML", [&] { return hf::InitDataToDGIXML(text); }},
      {"EpromZToDGIXML", [] { return hf::EpromZToDGIXML(1, 2); }},
  };
  for (const auto& [name, call] : wrappers) {
    // The error record is set to no error first, so each wrapper must record the missing
    // connection itself for the checks below to pass.
    ErrorHandling::Return(ErrorHandling::ERR_NONE, "before");
    EXPECT_FALSE(call()) << name;
    const ErrorHandling::ErrorRecord* e = ErrorHandling::GetLastError();
    EXPECT_EQ(e->code, ErrorHandling::ERR_NO_CONNECTION) << name;
    EXPECT_STREQ(e->context, "No se ha establecido una conexi\xA2n con el controlador fiscal")
        << name;
  }
  // DownloadAudit refuses before creating its output file.
  EXPECT_FALSE(std::filesystem::exists("audit.dat"));
}

TEST_F(FacadeTest, VerboseAndCommaAreSetWithoutALink) {
  // These setters need no link.
  hf::SetVerbose(true);
  EXPECT_TRUE(hf::Verbose);
  hf::SetVerbose(false);
  EXPECT_FALSE(hf::Verbose);
  hf::SetUseComma(true);
  EXPECT_TRUE(hf::UseComma);
}

}  // namespace
