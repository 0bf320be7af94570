/*
 * Tests the tools' shared option helpers. The cases cover base names split at either kind of
 * separator, numbers read with unsigned wrap-around, and Z and date ranges whose errors exit with
 * their own codes. They also cover aborting with the last recorded error and the check that
 * refuses two names for one file.
 */
#include "tools/common/tool_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/error_handling.h"
#include "base/status_line.h"
#include "testing/support/scratch_dir.h"

namespace {

using ToolOptions::CheckFileConflicts;
using ToolOptions::ReadNumber;
using ToolOptions::SameFile;

TEST(ToolOptionsTest, BaseName) {
  EXPECT_EQ(ToolOptions::BaseName("/usr/local/bin/mirkalo"), "mirkalo");
  EXPECT_EQ(ToolOptions::BaseName("C:\\tools\\mirkalo.exe"), "mirkalo.exe");
  EXPECT_EQ(ToolOptions::BaseName("a/b\\c"), "c");
  EXPECT_EQ(ToolOptions::BaseName("mirkalo"), "mirkalo");
  // A trailing separator leaves nothing after it, so the name is empty.
  EXPECT_EQ(ToolOptions::BaseName("dir/"), "");
}

TEST(ToolOptionsTest, ReadNumber) {
  const struct {
    const char* text;
    unsigned value;
  } cases[] = {
      {"15", 15},          {"  7", 7},           {"\t+8", 8},       {"12abc", 12},
      {"abc", 0},          {"", 0},              {"-", 0},          {"-1", 4294967295u},
      {"-5", 4294967291u}, {"4294967296", 0},    {"4294967297", 1}, {"0015", 15},
      {" - 3", 0},         {"123456789", 123456789},
  };
  // The cases expect unsigned wrap-around, not clamping: "-1" gives 4294967295, "4294967296" gives
  // 0 and "4294967297" gives 1. Text that is not a number gives 0, as does a space between the
  // sign and the digits.
  for (const auto& c : cases) EXPECT_EQ(ReadNumber(c.text), c.value) << c.text;
}

// This prints a marker and exits with 1, so the expected output tells a usage exit, code 1
// followed by "USO", apart from a value error, which exits without it.
[[noreturn]] void TestUsage() {
  std::fputs("USO\n", stderr);
  std::exit(1);
}

TEST(ToolOptionsDeathTest, ZRange) {
  unsigned from = 0, to = 0;
  ToolOptions::ReadZRange("3,5", from, to, TestUsage);
  EXPECT_EQ(from, 3u);
  EXPECT_EQ(to, 5u);
  // Reading the second half stops at the next comma, as ReadNumber stops at "abc" in "12abc".
  ToolOptions::ReadZRange("7,7,9", from, to, TestUsage);  // the second half runs to the end
  EXPECT_EQ(from, 7u);
  EXPECT_EQ(to, 7u);
  EXPECT_EXIT(ToolOptions::ReadZRange("35", from, to, TestUsage), testing::ExitedWithCode(1),
              "^Error en formato de rango de zetas\nUSO\n$");
  // A Z of zero or one that is not a number exits with 9 and no usage; a missing comma or a
  // reversed range exits with 1 and the usage.
  EXPECT_EXIT(ToolOptions::ReadZRange("0,5", from, to, TestUsage), testing::ExitedWithCode(9),
              "^Z desde '0' inv\xA0lida\n$");
  EXPECT_EXIT(ToolOptions::ReadZRange("x,5", from, to, TestUsage), testing::ExitedWithCode(9),
              "^Z desde 'x' inv\xA0lida\n$");
  EXPECT_EXIT(ToolOptions::ReadZRange("5,0", from, to, TestUsage), testing::ExitedWithCode(9),
              "^Z hasta '0' inv\xA0lida\n$");
  EXPECT_EXIT(ToolOptions::ReadZRange("6,5", from, to, TestUsage), testing::ExitedWithCode(1),
              "^Rango de zetas inv\xA0lido\nUSO\n$");
}

TEST(ToolOptionsDeathTest, DateRange) {
  DateTime::Date from, to;
  // The two-digit years of AAMMDD fall in the 2000s: "080105" is 5 January 2008.
  ToolOptions::ReadDateRange("080105,080131", from, to, TestUsage);
  EXPECT_EQ(from, DateTime::Date(2008, 1, 5));
  EXPECT_EQ(to, DateTime::Date(2008, 1, 31));
  EXPECT_EXIT(ToolOptions::ReadDateRange("080105", from, to, TestUsage),
              testing::ExitedWithCode(1), "^Error en formato de rango de fechas\nUSO\n$");
  // An impossible date, month 13 here, exits with 3 and no usage; a from date after the to date
  // exits with 1 and the usage.
  EXPECT_EXIT(ToolOptions::ReadDateRange("081305,080131", from, to, TestUsage),
              testing::ExitedWithCode(3),
              "^Fecha desde '081305' inv\xA0lida \\(debe ser en formato AAMMDD\\)\n$");
  EXPECT_EXIT(ToolOptions::ReadDateRange("080105,081301", from, to, TestUsage),
              testing::ExitedWithCode(3),
              "^Fecha hasta '081301' inv\xA0lida \\(debe ser en formato AAMMDD\\)\n$");
  EXPECT_EXIT(ToolOptions::ReadDateRange("080201,080131", from, to, TestUsage),
              testing::ExitedWithCode(1), "^Rango de fechas inv\xA0lido\nUSO\n$");
}

TEST(ToolOptionsDeathTest, AbortWithErrorSaysTheLastErrorOnALineOfItsOwn) {
  // An error is recorded first, so the abort has one to report; the abort exits with 2.
  ErrorHandling::Return(ErrorHandling::ERR_COMMAND_EXECUTION, "El controlador fiscal no responde");
  const char kSaid[] =
      "Obteniendo jornadas: Error de ejecucion en comando \\(El controlador fiscal no responde\\)\n";
  // The expectations are regular expressions, so the parentheses are escaped. In the second case
  // the shown "Z 1" is blanked by a carriage return and three spaces before the message.
  EXPECT_EXIT(ToolOptions::AbortWithError("Obteniendo jornadas"), testing::ExitedWithCode(2),
              std::string("^") + kSaid + "$");
  // After a status line, which makes room for it.
  EXPECT_EXIT(
      {
        StatusLine::Line line(stderr, -1);
        StatusLine::Use(&line);
        line.Show("Z 1", 0);
        ToolOptions::AbortWithError("Obteniendo jornadas");
      },
      testing::ExitedWithCode(2), std::string("^\rZ 1\r   \r") + kSaid + "$");
}

// No error recorded: the step alone is named, and the line ends.
TEST(ToolOptionsDeathTest, AbortWithErrorNamesTheStepWhenNoErrorWasRecorded) {
  // The statement runs in a process of its own, started afresh, whose record is still empty.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ToolOptions::AbortWithError("Escribiendo zetas"), testing::ExitedWithCode(2),
              "^Error \\(Escribiendo zetas\\)\n$");
}

// The cases expect "audit.dat" to match the scratch folder's absolute path, so that folder is the
// working folder during each test.
class FileConflictTest : public ::testing::Test {
 protected:
  // Captures what the check prints on the standard error.
  std::string Check(std::initializer_list<std::string> names, bool expected) {
    // Capture starts before the check runs and ends when the captured text is taken, so only the
    // check's own output is returned.
    testing::internal::CaptureStderr();
    EXPECT_EQ(CheckFileConflicts(names), expected);
    return testing::internal::GetCapturedStderr();
  }
  testsupport::ScratchDir dir_;
};

TEST_F(FileConflictTest, DifferentFilesPass) {
  std::ofstream("audit.dat") << "a";
  EXPECT_EQ(Check({"audit.dat", "key.asc", "copias.txt"}, true), "");
  EXPECT_EQ(Check({"audit.dat", "key.asc", ""}, true), "");
  // Empty names are skipped: two of them do not conflict with each other.
  EXPECT_EQ(Check({"audit.dat", "", ""}, true), "");
  EXPECT_EQ(Check({"sub/copy.aud", "log1.log.bak", "strings"}, true), "");
}

TEST_F(FileConflictTest, TheSamePathIsRefused) {
  const struct {
    std::string a, b, c, message;
  } cases[] = {
      {"audit.dat", "audit.dat", "", "Archivo 'audit.dat' en conflicto con 'audit.dat'\n"},
      {"audit.dat", "key.asc", "./key.asc", "Archivo './key.asc' en conflicto con 'key.asc'\n"},
      {"x/../audit.dat", "key.asc", "audit.dat",
       "Archivo 'audit.dat' en conflicto con 'x/../audit.dat'\n"},
      {"audit.dat", (dir_.path() / "audit.dat").string(), "",
       "Archivo '" + (dir_.path() / "audit.dat").string() + "' en conflicto con 'audit.dat'\n"},
      {"copy.aud", "key.asc", "", "Archivo 'copy.aud' en conflicto con 'copy.aud'\n"},
      {"audit.dat", "./strings.aud", "", "Archivo './strings.aud' en conflicto con 'strings.aud'\n"},
      {"audit.dat", "key.asc", "log1.log", "Archivo 'log1.log' en conflicto con 'log1.log'\n"},
      {"log2.log", "key.asc", "", "Archivo 'log2.log' en conflicto con 'log2.log'\n"},
  };
  // None of these files exists, so the refusals come from the names alone, with "." and ".."
  // folded away. The later name is given first. Some cases refuse a single name, so each name is
  // also checked against fixed names in the working folder, such as copy.aud and log1.log, while
  // sub/copy.aud passes.
  for (const auto& c : cases) EXPECT_EQ(Check({c.a, c.b, c.c}, false), c.message) << c.message;
}

TEST_F(FileConflictTest, LinksToTheSameFileAreRefused) {
  std::ofstream("audit.dat") << "a";
  std::ofstream("log1.log") << "log";
  ASSERT_EQ(symlink("audit.dat", "symbolic"), 0);
  ASSERT_EQ(link("audit.dat", "hard"), 0);
  ASSERT_EQ(link("log1.log", "hardlog"), 0);
  // Once the files exist, a symbolic or hard link to one of them conflicts with it even under a
  // different name.
  EXPECT_EQ(Check({"audit.dat", "symbolic", ""}, false),
            "Archivo 'symbolic' en conflicto con 'audit.dat'\n");
  EXPECT_EQ(Check({"audit.dat", "key.asc", "hard"}, false),
            "Archivo 'hard' en conflicto con 'audit.dat'\n");
  // A hard link conflicts with a fixed name too: hardlog is log1.log under another name.
  EXPECT_EQ(Check({"hardlog", "key.asc", ""}, false),
            "Archivo 'hardlog' en conflicto con 'log1.log'\n");
  // A link into the working folder through another folder's name.
  ASSERT_EQ(symlink(".", "here"), 0);
  // copy.aud does not exist, so the match comes from resolving the folder "here" to the working
  // folder, not from the file.
  EXPECT_EQ(Check({"audit.dat", "here/copy.aud", ""}, false),
            "Archivo 'here/copy.aud' en conflicto con 'copy.aud'\n");
  // The check sees through both kinds of link at once: here/audit.dat and hard reach the same
  // file.
  EXPECT_TRUE(SameFile("here/audit.dat", "hard"));
  EXPECT_FALSE(SameFile("audit.dat", "log1.log"));
}

}  // namespace
