/*
 * Exercises Config, a map of sections to key-value entries that Open merges from an INI-style file
 * and Write saves with CR LF line ends. Reading skips comments, malformed lines and lines over 511
 * characters. Writing sorts sections and keys, guards values whose ends would be lost on reading,
 * and refuses anything that would not read back as the same entry. ConfigWriteFaultTest swaps
 * write, fsync, close and rename through the file-call seam. It checks that a failure at any step
 * leaves the old file as it was and no "<name>.tmp" file behind.
 */
#include "base/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/myio.h"
#include "testing/support/scratch_dir.h"

namespace {

using testsupport::ScratchDir;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// lstat does not follow a link, so a dangling link still counts as existing.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Config Read(const std::string& bytes) {
  Put("read.ini", bytes);
  Config c;
  EXPECT_TRUE(c.Open("read.ini"));
  return c;
}

// Writes `c` into out.ini (which must not exist yet), expects `bytes` there, and reads them back
// as the same map.
void ExpectWritten(Config& c, const std::string& bytes) {
  // Opening a missing file fails but records its name as Write's target and keeps the map, which
  // is how the helper points Write at out.ini.
  ASSERT_FALSE(c.Open("out.ini"));
  ASSERT_TRUE(c.Write()) << bytes;
  EXPECT_EQ(Slurp("out.ini"), bytes);
  Config again;
  ASSERT_TRUE(again.Open("out.ini"));
  EXPECT_EQ(again.sections(), c.sections()) << bytes;
}

TEST(ConfigTest, ReadsSectionsAndEntriesAndSkipsWhatIsMalformed) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string file;
    Config::Sections expected;
  };
  // In "seven lines", ";c" is a comment and "=z" and "q=" lack a key or a value. "[ ]" is an empty
  // header that is skipped, so "n=1" still lands in S, and ';' inside a value is kept. A run of
  // '=' right after the key and a run at the value's end are dropped: "d==e" gives "e" and "f=g=="
  // gives "g". The line end does not count toward 511 characters, so "k=" plus 509 is read and
  // "k=" plus 510 drops only that line.
  const std::vector<Case> cases = {
      {"seven lines", ";c\n[S]\nk = v ; x\n=z\nq=\n[ ]\nn=1\n", {{"S", {{"k", "v ; x"}, {"n", "1"}}}}},
      {"entries before the first header", "a=1\n[T]\nb=2\n", {{"T", {{"b", "2"}}}}},
      {"CR LF line ends and no final one", "[A]\r\nx=1\r\n[B]\r\ny=2", {{"A", {{"x", "1"}}}, {"B", {{"y", "2"}}}}},
      {"runs of '='", "[S]\na=b=c\nd==e\nf=g==\n", {{"S", {{"a", "b=c"}, {"d", "e"}, {"f", "g"}}}}},
      {"header names", "[ Main ]\nk=1\n[a]b]\nk=2\n", {{"Main", {{"k", "1"}}}, {"a]b", {{"k", "2"}}}}},
      {"a later key replaces an earlier one", "[S]\nk=1\nk=2\n", {{"S", {{"k", "2"}}}}},
      {"a key that begins with ';'", "[S]\n ;k=1\nx ;=2\n", {{"S", {{"x ;", "2"}}}}},
      {"a header alone", "[Empty]\n", {{"Empty", {}}}},
      {"a NUL ends the line's text", std::string("[S]\nk=ab\0c=d\nm=n\n", 18), {{"S", {{"k", "ab"}, {"m", "n"}}}}},
      {"a line of 511 characters", "[S]\nk=" + std::string(509, 'v') + "\nm=1\n",
       {{"S", {{"k", std::string(509, 'v')}, {"m", "1"}}}}},
      {"511 characters before CR LF", "[S]\r\nk=" + std::string(509, 'v') + "\r\nm=1\r\n",
       {{"S", {{"k", std::string(509, 'v')}, {"m", "1"}}}}},
      {"a line of 512 characters is skipped", "[S]\nk=" + std::string(510, 'v') + "\nm=1\n[T]\nn=2\n",
       {{"S", {{"m", "1"}}}, {"T", {{"n", "2"}}}}},
      {"a very long header is skipped", "[S]\na=1\n[" + std::string(5000, 'T') + "]\nb=2\n",
       {{"S", {{"a", "1"}, {"b", "2"}}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.file).sections(), c.expected) << c.name;
  }
}

TEST(ConfigTest, LineFunctions) {
  // With ';' as the comment character, a line that starts with it after blanks gives ""; with '\0'
  // the line is only trimmed.
  EXPECT_EQ(Config::get_string(" \t; x \r\n", ';'), "");
  EXPECT_EQ(Config::get_string(" \t; x \r\n", '\0'), "; x");
  EXPECT_EQ(Config::GetSection(" [ Main ] "), "Main");
  std::string key = "old", value = "old";
  // GetEntry fills the key before finding the value empty, so on failure the key may already have
  // changed while the value has not.
  EXPECT_FALSE(Config::GetEntry("q=", key, value));
  EXPECT_EQ(key, "q");  // the key is valid, the value is not
  EXPECT_EQ(value, "old");
  EXPECT_FALSE(Config::GetEntry("=z", key, value));
  EXPECT_TRUE(Config::GetEntry(" a = b = c ", key, value));
  EXPECT_EQ(key, "a");
  EXPECT_EQ(value, "b = c");
}

TEST(ConfigTest, Booleans) {
  Config c;
  c.PutString("S", "si", "si");
  c.PutString("S", "verdadero", "Verdadero");
  c.PutString("S", "one", "1");
  c.PutString("S", "no", "N");
  c.PutString("S", "zero", "0");
  c.PutString("S", "empty", "");
  // Only these spellings are pinned: "si", "Verdadero" and "1" read true; "N", "0" and "" read
  // false. PutBoolean stores "Y" or "N".
  for (const char* key : {"si", "verdadero", "one"}) EXPECT_TRUE(c.GetBoolean("S", key, false)) << key;
  for (const char* key : {"no", "zero", "empty"}) EXPECT_FALSE(c.GetBoolean("S", key, true)) << key;
  EXPECT_TRUE(c.GetBoolean("S", "missing", true));
  EXPECT_FALSE(c.GetBoolean("missing", "si", false));
  c.PutBoolean("S", "b", true);
  EXPECT_EQ(c.GetString("S", "b", ""), "Y");
  c.PutBoolean("S", "b", false);
  EXPECT_EQ(c.GetString("S", "b", ""), "N");
}

TEST(ConfigTest, IntegersConvertAsAn32BitUnsignedConversion) {
  Config c;
  c.PutInt("S", "minus one", -1);
  EXPECT_EQ(c.GetString("S", "minus one", ""), "4294967295");
  EXPECT_EQ(c.GetInt("S", "minus one", 0), -1);
  // Leading blanks and '+' are allowed, and reading stops at the first non-digit, so "12abc" gives
  // 12 and "0x10" gives 0. Anything beyond 32 bits, of either sign, gives -1, and "2147483648"
  // wraps to INT32_MIN.
  const std::vector<std::pair<const char*, int>> cases = {
      {"42", 42},         {"  \t+7", 7},        {"-5", -5},          {"12abc", 12},
      {"abc", 0},         {"- 5", 0},           {"0x10", 0},         {"4294967295", -1},
      {"4294967296", -1}, {"-4294967296", -1}, {"99999999999999999999999", -1},
      {"2147483648", INT32_MIN},
  };
  for (const auto& [text, expected] : cases) {
    c.PutString("S", "k", text);
    EXPECT_EQ(c.GetInt("S", "k", 99), expected) << text;
  }
  EXPECT_EQ(c.GetInt("S", "missing", 99), 99);
}

TEST(ConfigTest, StringIntoABuffer) {
  Config c;
  c.PutString("S", "k", "abcdef");
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  // The return is the value's full length, 6, while at most size - 1 characters and a NUL are
  // copied: "abc" for a size of 4.
  EXPECT_EQ(c.GetString("S", "k", "d", buffer, 4), 6);
  EXPECT_STREQ(buffer, "abc");
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(c.GetString("S", "k", "d", buffer, 0), 6);  // nothing written at all
  EXPECT_EQ(buffer[0], 'z');
  // A missing key with a null default writes an empty string and returns 0.
  EXPECT_EQ(c.GetString("S", "missing", nullptr, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(c.GetString("S", "missing", "dflt", buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(c.GetString("S", "missing", std::string("d")), "d");
}

TEST(ConfigTest, EditingTheMap) {
  Config c;
  c.PutString("S", "a", "1");
  c.PutString("S", "b", "2");
  c.PutString("T", "a", "3");
  c.DeleteEntry("S", "a");
  c.DeleteEntry("S", "missing");
  c.DeleteEntry("missing", "a");
  EXPECT_EQ(c.sections(), (Config::Sections{{"S", {{"b", "2"}}}, {"T", {{"a", "3"}}}}));
  c.DeleteSection("T");
  c.DeleteSection("missing");
  EXPECT_EQ(c.sections(), (Config::Sections{{"S", {{"b", "2"}}}}));
}

TEST(ConfigTest, WriteGivesSectionsAndKeysInOrderWithCrLf) {
  ScratchDir dir;
  Config c;
  EXPECT_FALSE(c.Write());  // no file name yet
  EXPECT_FALSE(c.Open("out.ini"));
  EXPECT_EQ(c.file_name(), "out.ini");
  c.PutString("B", "x", "1");
  c.PutString("A", "y", "2");
  ASSERT_TRUE(c.Write());
  // Sections and keys come out sorted whatever order they were put in, and each section is
  // followed by an empty CR LF line.
  EXPECT_EQ(Slurp("out.ini"), "[A]\r\ny=2\r\n\r\n[B]\r\nx=1\r\n\r\n");
  Config again;
  ASSERT_TRUE(again.Open("out.ini"));
  EXPECT_EQ(again.sections(), c.sections());
}

TEST(ConfigTest, AValueThatBeginsWithEqualsSignsReadsBackWhole) {
  ScratchDir dir;
  // "a=  = v;" reads as "= v;" because only the '=' run right after the key is skipped, not a '='
  // after blanks; "b= w= " loses its trailing '=' and blanks.
  Put("in.ini", "[S]\r\na=  = v;\r\nb= w= \r\nc=x=y\r\n");
  Config c;
  ASSERT_TRUE(c.Open("in.ini"));
  const Config::Sections read = {{"S", {{"a", "= v;"}, {"b", "w"}, {"c", "x=y"}}}};
  ASSERT_EQ(c.sections(), read);
  c.PutString("S", "d", "==1");
  ASSERT_FALSE(c.Open("out.ini"));
  ASSERT_TRUE(c.Write());
  // A value that starts with '=' is written after one blank, so "==1" becomes "d= ==1" and its '='
  // survive the skipping on read.
  EXPECT_EQ(Slurp("out.ini"), "[S]\r\na= = v;\r\nb=w\r\nc=x=y\r\nd= ==1\r\n\r\n");
  Config again;
  ASSERT_TRUE(again.Open("out.ini"));
  EXPECT_EQ(again.sections(), c.sections());
}

TEST(ConfigTest, OpenMergesAndKeepsTheMapWhenItFails) {
  ScratchDir dir;
  Put("one.ini", "[S]\na=1\nb=2\n");
  Put("two.ini", "[S]\nb=3\n[T]\nc=4\n");
  ASSERT_EQ(mkdir("folder.ini", 0700), 0);
  ASSERT_EQ(mkfifo("fifo.ini", 0600), 0);  // never opened, so nothing waits for a writer
  Config c;
  ASSERT_TRUE(c.Open("one.ini"));
  ASSERT_TRUE(c.Open("two.ini"));
  // The second file's b replaces the first's, and its section T is added.
  const Config::Sections merged = {{"S", {{"a", "1"}, {"b", "3"}}}, {"T", {{"c", "4"}}}};
  EXPECT_EQ(c.sections(), merged);
  // A missing file, a directory and a FIFO each fail without clearing the merged map.
  for (const char* path : {"missing.ini", "folder.ini", "fifo.ini"}) {
    EXPECT_FALSE(c.Open(path)) << path;
    EXPECT_EQ(c.sections(), merged) << path;
  }
}

TEST(ConfigTest, WriteRefusesWhatWouldReadBackAsOtherEntries) {
  ScratchDir dir;
  Put("keep.ini", "[S]\r\nk=v\r\n\r\n");
  struct Case {
    const char* name;
    std::string section, key, value;
  };
  // An entry line may hold 511 characters, and "k=" plus 510 is 512. A 511-character section does
  // not fit even without its ']', since "[" plus 511 is 512.
  const std::vector<Case> cases = {
      {"LF in a value", "S", "k", "a\nb=c"},
      {"CR in a value", "S", "k", "a\rb"},
      {"NUL in a value", "S", "k", std::string("a\0b", 3)},
      {"LF in a key", "S", "a\nb", "v"},
      {"LF in a section", "S\n[T", "k", "v"},
      {"a key that begins with ';'", "S", ";k", "v"},
      {"a key holding '='", "S", "a=b", "v"},
      {"an empty key", "S", "", "v"},
      {"a key with blanks around it", "S", " k", "v"},
      {"a key with a tab at its end", "S", "k\t", "v"},
      {"an empty section", "", "k", "v"},
      {"a section with brackets at its end", "T]", "k", "v"},
      {"a section with blanks at its start", " T", "k", "v"},
      {"an empty value", "S", "e", ""},
      {"a value with a blank at its start", "S", "k", " v"},
      {"a value with a blank at its end", "S", "k", "v "},
      {"a value with blanks at both ends", "S", "k", "  padded  "},
      {"a value with a tab at its start", "S", "k", "\tv"},
      {"a value of blanks only", "S", "k", "   "},
      {"an entry line of 512 characters", "S", "k", std::string(510, 'v')},
      {"a header line of 512 characters without its ']'", std::string(511, 'T'), "k", "v"},
  };
  for (const Case& c : cases) {
    Config config;
    ASSERT_TRUE(config.Open("keep.ini"));
    config.PutString(c.section, c.key, c.value);
    EXPECT_FALSE(config.Write()) << c.name;
    // A refused Write leaves the existing file byte for byte and no "keep.ini.tmp".
    EXPECT_EQ(Slurp("keep.ini"), "[S]\r\nk=v\r\n\r\n") << c.name;
    EXPECT_FALSE(Exists("keep.ini.tmp")) << c.name;
  }
}

TEST(ConfigTest, WrittenEntriesReadBackAsThemselves) {
  ScratchDir dir;
  struct Case {
    std::string key, value;
    std::string line;  // as written, without its CR LF
  };
  // A value ending in '=' gets " =" appended, so reading strips only that guard: "k=abc== =" reads
  // back as "abc==". A value "=" also gets a leading blank, giving "k= = =". A key that begins
  // with '[' is written after a '=' so the line is not taken for a header. The last case, "k="
  // plus 506 'v', '=' and " =", is 511 characters and still fits.
  const std::vector<Case> cases = {
      {"k", "v", "k=v"},
      {"k", "abc==", "k=abc== ="},
      {"k", "=", "k= = ="},
      {"k", "==", "k= == ="},
      {"k", "=x=", "k= =x= ="},
      {"k", "x=y", "k=x=y"},
      {"k", "a = b", "k=a = b"},
      {"k", "a ; = [b]", "k=a ; = [b]"},
      {"k", ";v", "k=;v"},
      {"k", "[v]", "k=[v]"},
      {"k", "a\tb", "k=a\tb"},
      {"k", "\x01\xc9\x7f", "k=\x01\xc9\x7f"},
      {"[", "v", "=[=v"},
      {"[T]", "v", "=[T]=v"},
      {"[k", "=v=", "=[k= =v= ="},
      {"k]", "v", "k]=v"},
      {"a b", "v", "a b=v"},
      {"k;", "v", "k;=v"},
      {"k", std::string(509, 'v'), "k=" + std::string(509, 'v')},
      {"k", std::string(506, 'v') + "=", "k=" + std::string(506, 'v') + "= ="},
  };
  for (const Case& c : cases) {
    Config config;
    config.PutString("S", c.key, c.value);
    ExpectWritten(config, "[S]\r\n" + c.line + "\r\n\r\n");
    // The helper needs out.ini to be missing, so that its Open fails and only sets the name.
    ASSERT_EQ(std::remove("out.ini"), 0);
  }
}

TEST(ConfigTest, AHeaderOf510CharactersIsWrittenWithoutItsClosingBracket) {
  ScratchDir dir;
  const std::string name(510, 'T');
  // A header without ']' is still read. Written with its ']', "[" plus 510 plus ']' would be 512
  // characters, so Write leaves the bracket off and stays at 511.
  Put("in.ini", "[" + name + "\nk=v\n");  // 511 characters: read
  Config c;
  ASSERT_TRUE(c.Open("in.ini"));
  ASSERT_EQ(c.sections(), (Config::Sections{{name, {{"k", "v"}}}}));
  ExpectWritten(c, "[" + name + "\r\nk=v\r\n\r\n");
}

TEST(ConfigTest, AKeyThatBeginsWithABracketAfterEqualsSigns) {
  ScratchDir dir;
  // A line that begins with '=' is an entry, not a header: its '=' are skipped.
  Put("in.ini", "[S]\n=[k=v\n==[=w\n");
  Config c;
  ASSERT_TRUE(c.Open("in.ini"));
  // The "==" run before '[' is skipped, giving key "["; in key order "[" comes before "[k".
  const Config::Sections read = {{"S", {{"[", "w"}, {"[k", "v"}}}};
  ASSERT_EQ(c.sections(), read);
  ExpectWritten(c, "[S]\r\n=[=w\r\n=[k=v\r\n\r\n");
}

TEST(ConfigTest, WriteKeepsTheFilesPermission) {
  ScratchDir dir;
  Put("private.ini", "[S]\nk=v\n");
  // Write must give the replaced file its earlier mode, 0600 here.
  ASSERT_EQ(chmod("private.ini", 0600), 0);
  Config c;
  ASSERT_TRUE(c.Open("private.ini"));
  c.PutString("S", "k", "w");
  ASSERT_TRUE(c.Write());
  struct stat st {};
  ASSERT_EQ(stat("private.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Slurp("private.ini"), "[S]\r\nk=w\r\n\r\n");
}

// The steps of a Write that the file-call seam makes fail.
struct FailingCalls {
  // `fail` picks the step to fail. For Write, writes_before_failure is how many writes pass first,
  // so 0 fails the first write and 2 the third; `writes` counts every call. These static members
  // are shared, which is why WriteFailing sets them before each Write and resets `fail` after it.
  enum Step { None, Write, Fsync, Close, Rename };
  static inline Step fail = None;
  static inline int writes_before_failure = 0;
  static inline int writes = 0;

  static ssize_t DoWrite(int fd, const void* buffer, std::size_t count) {
    ++writes;
    if (fail == Write && writes_before_failure-- <= 0) return errno = ENOSPC, -1;
    return SystemFileCalls().write(fd, buffer, count);
  }
  static int DoFsync(int fd) {
    if (fail == Fsync) return errno = EIO, -1;
    return SystemFileCalls().fsync(fd);
  }
  static int DoClose(int fd) {
    // The real close runs first, so the descriptor is released even when a failure is reported.
    int result = SystemFileCalls().close(fd);
    if (fail == Close) return errno = EIO, -1;
    return result;
  }
  static int DoRename(const char* from, const char* to) {
    if (fail == Rename) return errno = EXDEV, -1;
    return SystemFileCalls().rename(from, to);
  }
};

class ConfigWriteFaultTest : public testing::Test {
 protected:
  // Copies the real calls, overrides four of them, and installs a pointer to calls_, which must
  // stay alive until TearDown removes it with nullptr.
  void SetUp() override {
    calls_ = SystemFileCalls();
    calls_.write = FailingCalls::DoWrite;
    calls_.fsync = FailingCalls::DoFsync;
    calls_.close = FailingCalls::DoClose;
    calls_.rename = FailingCalls::DoRename;
    SetFileSystemCallsForTesting(&calls_);
  }
  void TearDown() override { SetFileSystemCallsForTesting(nullptr); }

  // Writes a changed map over old.ini with `step` failing; true when Write succeeded.
  bool WriteFailing(FailingCalls::Step step, int writes_before_failure) {
    Config c;
    EXPECT_TRUE(c.Open("old.ini"));
    c.PutString("S", "k", "new");
    c.PutString("T", "m", "2");
    FailingCalls::fail = step;
    FailingCalls::writes_before_failure = writes_before_failure;
    FailingCalls::writes = 0;
    bool written = c.Write();
    FailingCalls::fail = FailingCalls::None;
    return written;
  }

  ScratchDir dir_;
  FileSystemCalls calls_{};
};

TEST_F(ConfigWriteFaultTest, AnyFailedStepLeavesTheOldFileAndNoTemporary) {
  const std::string old = "[S]\r\nk=old\r\n\r\n";
  Put("old.ini", old);
  // A successful run counts the writes one Write makes, six here, so the loop below can fail each
  // in turn. It also replaces old.ini, so the old text is put back.
  ASSERT_TRUE(WriteFailing(FailingCalls::None, 0));
  const int lines = FailingCalls::writes;
  EXPECT_EQ(lines, 6);  // two headers, two entries, two empty lines
  Put("old.ini", old);
  for (int n = 0; n < lines; ++n) {
    EXPECT_FALSE(WriteFailing(FailingCalls::Write, n)) << "write " << n;
    EXPECT_EQ(Slurp("old.ini"), old) << "write " << n;
    EXPECT_FALSE(Exists("old.ini.tmp")) << "write " << n;
  }
  for (FailingCalls::Step step : {FailingCalls::Fsync, FailingCalls::Close, FailingCalls::Rename}) {
    EXPECT_FALSE(WriteFailing(step, 0)) << step;
    EXPECT_EQ(Slurp("old.ini"), old) << step;
    EXPECT_FALSE(Exists("old.ini.tmp")) << step;
  }
}

}  // namespace
