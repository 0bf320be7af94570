// trosvane on audit files that cannot be read, and writing its output where it cannot, into
// long or linked names, the standard output and pipes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testing/support/run_program.h"
#include "testing/tapebuilder/tape_builder.h"
#include "tools/common/tests/broken_writes.h"
#include "tools/trosvane/tests/trosvane_run.h"

namespace {

using namespace trosvanetest;

// --- Audit files that cannot be read, and outputs that cannot be written -----------------------

struct UnreadableCase {
  const char* name;
  void (*spoil)();
  const char* err;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneUnreadableTest : public TrosvaneFileTest,
                               public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(TrosvaneUnreadableTest, EndsWithStatus4) {
  GetParam().spoil();
  Outcome r = Run("");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), GetParam().err);
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

const UnreadableCase kUnreadable[] = {
    {"Missing", [] { std::filesystem::remove("audit.dat"); }, "No se pudo abrir audit.dat\n"},
    {"Short", [] { std::filesystem::resize_file("audit.dat", 11000); },
     "Error en formato de audit.dat\n"},
    {"MissingKey", [] { std::filesystem::remove("key.asc"); },
     "Error cargando clave p\xA3"
     "blica\n"},
    {"KeyOf512Bytes",
     [] {
       std::string key = Keys().publicPem;
       tb::WriteFile("key.asc", key + std::string(512 - key.size(), '\n'));
     },
     "Error cargando clave p\xA3"
     "blica\n"},
};

INSTANTIATE_TEST_SUITE_P(Unreadable, TrosvaneUnreadableTest, ::testing::ValuesIn(kUnreadable),
                         [](const ::testing::TestParamInfo<UnreadableCase>& p) {
                           return std::string(p.param.name);
                         });

// --- An output name as long as the system takes ------------------------------------------------------

TEST_F(TrosvaneFileTest, AnOutputNameOfTheLongestLengthIsWritten) {
  const std::string name(NAME_MAX, 'o');
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    if (existing) tb::WriteFile(name, std::string("old"));
    Outcome r = Run("-o " + name);
    EXPECT_EQ(r.status, 0) << Err();
    EXPECT_EQ(ReadAll(name), AllDgi());
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      const std::string entry = e.path().filename().string();
      EXPECT_TRUE(entry == name || entry.size() < 20) << entry;
      EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
    }
  }
}

// --- A working folder that fills up ------------------------------------------------------------

// The sample with a Z of many documents more, so that the working copy outgrows the string table.
std::vector<tb::ZData> LargeSample() {
  std::string many;
  for (unsigned i = 1; i <= 300; ++i) {
    many += "97{ 16{ 17=\"DOC NO FISCAL\" 19=" + std::to_string(i) + " } 99=\"LINEA\" } ";
  }
  std::vector<tb::ZData> zs = SampleZs();
  zs.push_back(MakeZ(8, 0x06022008, many));
  return zs;
}

struct FullFolderCase {
  const char* name;
  std::function<size_t()> limit;  // the bytes each written file may hold
  std::string err;
};

void PrintTo(const FullFolderCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneFullFolderTest : public TrosvaneFileTest,
                               public ::testing::WithParamInterface<FullFolderCase> {};

TEST_P(TrosvaneFullFolderTest, NamesTheFileEndsWith4AndLeavesNoWorkingFile) {
  WriteAudit(LargeSample());
  Outcome r = testsupport::RunProgramWithFileLimit(kProgram, "", GetParam().limit());
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), GetParam().err);
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
  EXPECT_FALSE(std::filesystem::exists("out.xml"));
}

const FullFolderCase kFullFolders[] = {
    // The working copy's header (15481 bytes) does not fit: the tape is never made.
    {"TheHeader", [] { return size_t{14 * 1024}; },
     "Error escribiendo copy.aud: escritura incompleta\n"},
    // The header and the string table (16384 bytes) fit, the Zs do not.
    {"TheData",
     [] {
       const size_t copy = tb::kFirstZOffset + tb::AuditData(LargeSample()).size();
       EXPECT_GT(copy, size_t{17 * 1024});
       return size_t{17 * 1024};
     },
     std::string("Error escribiendo copy.aud: ") + std::strerror(EFBIG) + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Files, TrosvaneFullFolderTest, ::testing::ValuesIn(kFullFolders),
                         [](const ::testing::TestParamInfo<FullFolderCase>& p) {
                           return std::string(p.param.name);
                         });

// The working tape's index entries lie inside its header, which a full folder or a file-size
// limit cannot make fail: a test build of trosvane fails the write there (broken_writes.h).
TEST_F(TrosvaneFileTest, AnIndexEntryOfTheWorkingCopyThatCannotBeWrittenEndsWith4) {
  { std::ofstream("out.xml") << "old"; }
  const std::string index = "copy.aud:265:" + std::to_string(265 + 8 * 1901);
  Outcome r = testsupport::RunProgram(
      std::string(testsupport::kBrokenWrites) + "=" + index + " " + TROSVANE_BROKEN_WRITES, "");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Err(), std::string("Error escribiendo copy.aud: ") + std::strerror(EIO) + "\n");
  EXPECT_EQ(r.out, "Z 5: 15495\n");
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
  EXPECT_EQ(ReadAll("out.xml"), "old");
}

// A full disk: every file may grow as far as the working copy of a tape of many documents, and
// their XML takes more.
TEST_F(TrosvaneFileTest, AFullDiskIsAnError) {
  WriteAudit(LargeSample());
  ASSERT_EQ(Run("").status, 0) << Err();
  const size_t xml = ReadAll("out.xml").size();
  std::filesystem::remove("out.xml");
  const size_t limit = (tb::kFirstZOffset + tb::AuditData(LargeSample()).size()) / 512 * 512 + 512;
  ASSERT_GT(xml, limit) << "the XML must outgrow the working copy";
  Outcome r = testsupport::RunProgramWithFileLimit(kProgram, "", limit);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), "Error escribiendo out.xml\n");
}

// An output that cannot be opened says why, and the run ends before it reads anything.
struct UnopenableCase {
  const char* name;
  const char* make;  // the shell command that puts it in place, or null
  const char* output;
  int error;
  bool as_another_user = false;  // root may write anywhere: the run drops to nobody
};

void PrintTo(const UnopenableCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneUnopenableTest : public TrosvaneFileTest,
                               public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(TrosvaneUnopenableTest, SaysWhyAndReadsNothing) {
  const UnopenableCase& c = GetParam();
  if (c.make != nullptr) {
    ASSERT_EQ(std::system(c.make), 0);
  }
  std::string program = kProgram;
  if (c.as_another_user && geteuid() == 0) {
    // The folder and the audit are open to the other user; the output's folder is not.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    program = "setpriv --reuid=65534 --regid=65534 --clear-groups " + kProgram;
  }
  Outcome r = testsupport::RunProgram(program, std::string("-o ") + c.output);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Err(), std::string("Error abriendo ") + c.output + ": " + std::strerror(c.error) +
                       "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists("copy.aud"));
  EXPECT_FALSE(std::filesystem::exists("strings.aud"));
}

const UnopenableCase kUnopenable[] = {
    {"NoFolder", nullptr, "missing/out.xml", ENOENT},
    {"AFolderInTheTemporarysPlace", "mkdir out.xml.tmp", "out.xml", EISDIR},
    {"AReadOnlyFolder", "mkdir shut && chmod 555 shut", "shut/out.xml", EACCES, true},
};

INSTANTIATE_TEST_SUITE_P(Outputs, TrosvaneUnopenableTest, ::testing::ValuesIn(kUnopenable),
                         [](const ::testing::TestParamInfo<UnopenableCase>& p) {
                           return std::string(p.param.name);
                         });

// Paths as long as the system takes, for the output and for the working files of a run whose
// folder lies deep.
TEST_F(TrosvaneFileTest, APathFarLongerThan512CharactersIsWritten) {
  std::string deep = dir_.path().string();
  while (deep.size() < 2500) {
    deep += "/" + std::string(200, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
  }
  const std::string output = deep + "/out.xml";
  ASSERT_GT(output.size(), 2500u);
  Outcome r = Run("-o " + output);
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(ReadAll(output), AllDgi());
  EXPECT_FALSE(std::filesystem::exists(output + ".tmp"));
  // Working from the deep folder, with the audit file named from there.
  std::filesystem::copy_file("audit.dat", deep + "/audit.dat");
  std::filesystem::copy_file("key.asc", deep + "/key.asc");
  r = testsupport::RunProgram("cd " + deep + " && " + kProgram,
                              "-o " + deep + "/again.xml -i " + deep + "/audit.dat");
  EXPECT_EQ(r.status, 0) << ReadAll(deep + "/stderr.txt");
  EXPECT_EQ(ReadAll(deep + "/again.xml"), AllDgi());
  EXPECT_FALSE(std::filesystem::exists(deep + "/copy.aud"));
}

// The standard output named as the output is written where it stands, never replaced: a log
// that the run appends to keeps its earlier lines, the run's own lines and what follows.
class TrosvaneStandardOutputTest : public TrosvaneFileTest,
                                   public ::testing::WithParamInterface<const char*> {};

TEST_P(TrosvaneStandardOutputTest, IsWrittenStraightIntoTheFileItAppendsTo) {
  tb::WriteFile("run.log", std::string("an earlier line\n"));
  const std::string command = "{ " + kProgram + " -o " + GetParam() +
                              "; echo AFTER; } >> run.log 2>stderr.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << Err();
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(ReadAll("run.log"), "an earlier line\n" + ReadLines(SampleZs()) +
                                    "Convirtiendo de zeta 5 a zeta 7\n" + AllDgi() + "AFTER\n");
  EXPECT_FALSE(std::filesystem::exists("run.log.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Names, TrosvaneStandardOutputTest,
                         ::testing::Values("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1",
                                           "run.log"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name;
                           for (const char* c = p.param; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// A non-fiscal document of Z 1 and its "ventas" element.
std::string NoteOfZ1(unsigned number) {
  return "97{ 16{ 17=\"DOC NO FISCAL\" 19=" + std::to_string(number) +
         " 20=\"05/01/2008\" 21=\"12:00\" } 99=\"HOLA\" } ";
}
std::string NoteElement(unsigned id, unsigned number) {
  char numbered[16];
  std::snprintf(numbered, sizeof numbered, "%08u", number);
  return Open(id) +
         "\t\t<fecha>20080105</fecha>\r\n"
         "\t\t<hora>120000</hora>\r\n"
         "\t\t<tipo_docu>4</tipo_docu>\r\n"
         "\t\t<num_docu>REG1-" +
         numbered + "</num_docu>\r\n\t\t<descrip_prod>HOLA</descrip_prod>\r\n" + kClose;
}

// An XML several times larger than the pieces it is handed to the system in (64 KB), written
// straight into the standard output: every piece comes after the lines printed before it, none
// lands among them.
TEST_F(TrosvaneFileTest, ALargeXmlIntoTheStandardOutputComesAfterTheLinesBeforeIt) {
  constexpr unsigned kNotes = 1500;
  std::string tape = kZ5;
  std::string xml = kEmitter + Invoice1(1) + CreditNote1(2) + NonFiscal1(3);
  for (unsigned n = 1; n <= kNotes; ++n) {
    tape.insert(tape.rfind("61{"), NoteOfZ1(100 + n));
    xml += NoteElement(3 + n, 100 + n);
  }
  xml = Dgi(xml);
  ASSERT_GT(xml.size(), 4u * 64 * 1024);
  const std::vector<tb::ZData> zs = {MakeZ(5, 0x05012008, tape)};
  WriteAudit(zs);
  tb::WriteFile("run.log", std::string("an earlier line\n"));
  const std::string command =
      "{ LC_ALL=C " + kProgram + " -o /dev/stdout; echo AFTER; } >> run.log 2>stderr.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << Err();
  EXPECT_EQ(Err(), "");
  const std::string log = ReadAll("run.log");
  const std::string before =
      "an earlier line\n" + ReadLines(zs) + "Convirtiendo de zeta 5 a zeta 5\n";
  EXPECT_EQ(log.substr(0, before.size()), before);
  EXPECT_TRUE(log == before + xml + "AFTER\n") << "the lines at " << log.find("Z 5: ") << " and "
                                               << log.find("Convirtiendo") << " of " << log.size();
}

// An output that is a relative symbolic link is written where the link leads from its own
// folder, and stays a link.
struct LinkedOutputCase {
  const char* name;
  const char* links;   // shell commands that make the folders and the links
  const char* output;  // the name given with -o
  const char* target;  // the file the XML lands in
};

void PrintTo(const LinkedOutputCase& c, std::ostream* os) { *os << c.name; }

class TrosvaneLinkedOutputTest : public TrosvaneFileTest,
                                 public ::testing::WithParamInterface<LinkedOutputCase> {};

TEST_P(TrosvaneLinkedOutputTest, IsWrittenWhereTheLinkLeadsFromItsFolder) {
  const LinkedOutputCase& c = GetParam();
  ASSERT_EQ(std::system(c.links), 0) << c.links;
  std::map<std::string, std::string> links;
  for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
    if (e.is_symlink()) links[e.path().string()] = std::filesystem::read_symlink(e.path());
  }
  Outcome r = Run(std::string("-o ") + c.output);
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(ReadAll(c.target), AllDgi());
  for (const auto& [link, to] : links) {
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
    EXPECT_EQ(std::filesystem::read_symlink(link), to) << link;
  }
  // Nothing beside the working folder's own files, and no temporary anywhere.
  EXPECT_FALSE(std::filesystem::exists("real.xml"));
  for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
  }
}

const LinkedOutputCase kLinkedOutputs[] = {
    {"InItsFolder", "mkdir sub && ln -s real.xml sub/out.xml", "sub/out.xml", "sub/real.xml"},
    {"OverAnOldFile", "mkdir sub && echo old > sub/real.xml && ln -s real.xml sub/out.xml",
     "sub/out.xml", "sub/real.xml"},
    {"IntoAFolderBeside", "mkdir sub other && ln -s ../other/real.xml sub/out.xml",
     "sub/out.xml", "other/real.xml"},
    {"AChainOfLinks",
     "mkdir -p sub/deeper && ln -s next.xml sub/out.xml && ln -s deeper/real.xml sub/next.xml",
     "sub/out.xml", "sub/deeper/real.xml"},
    {"ThroughAFolderLink",
     "mkdir -p far/sub && ln -s far/sub sub && ln -s real.xml far/sub/out.xml", "sub/out.xml",
     "far/sub/real.xml"},
};

INSTANTIATE_TEST_SUITE_P(Links, TrosvaneLinkedOutputTest, ::testing::ValuesIn(kLinkedOutputs),
                         [](const ::testing::TestParamInfo<LinkedOutputCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(TrosvaneFileTest, AnIndexOfZerosHoldsTheRootAlone) {
  // What a download that stopped half way leaves.
  tb::Bytes file(tb::kAuditHeaderSize, 0);
  const tb::Bytes data = tb::AuditData(SampleZs());
  file.insert(file.end(), data.begin(), data.end());
  tb::WriteFile("audit.dat", file);
  Outcome r = Run("-k \"\"");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_EQ(r.out, "Convirtiendo de zeta 0 a zeta 0\n");
  EXPECT_EQ(ReadAll("out.xml"), Dgi(""));
  ExpectWellFormed();
}

TEST_F(TrosvaneFileTest, WritesIntoAPipe) {
  ASSERT_EQ(mkfifo("out.fifo", 0600), 0);
  const int reader = open("out.fifo", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Outcome r = Run("-z 7,7 -o out.fifo");
  EXPECT_EQ(r.status, 0) << Err();
  // Nothing is sought back: the file goes out as it is written.
  std::string xml;
  char buffer[4096];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
    xml.append(buffer, static_cast<size_t>(n));
  }
  close(reader);
  EXPECT_NE(xml.find(Dgi(Invoice3(1, ""))), std::string::npos) << xml;
}

}  // namespace
