// An installed tree: as `cmake --install` laid it out in the test's own prefix, or as the Debian
// packages unpack under /usr (the same tests, built a second time with INSTALL_PREFIX naming the
// packages' scratch root, and WINDOW_TOOLS_PREFIX a root of the window tools' package and the
// library's alone). What is where, that the installed programs run from there against the
// simulated printer, and that nothing installed reaches back into the build or source tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/tapebuilder/tape_builder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Outcome;
using testsupport::ReadAll;

const fs::path kPrefix = INSTALL_PREFIX;
const fs::path kWindowToolsPrefix = WINDOW_TOOLS_PREFIX;
// The library's folder under the prefix: lib/<multiarch triplet>, as in the packages.
const fs::path kLibDir = INSTALL_LIBDIR;
// A tree that its set-up did not lay out (a package that could not be built where its tools are
// missing) skips the tests, with the set-up's reason.
#define REQUIRE_TREE() \
  if (!fs::is_directory(kPrefix)) GTEST_SKIP() << TREE_MISSING

const std::vector<std::string> kConsolePrograms = {"mirkalo", "trosvane", "belquist", "fandrel",
                                                   "wostrel", "decrypt",  "buscar-impresor"};
const std::vector<std::string> kWindowTools = {"Kestrova", "Impuestos"};

std::vector<fs::path> InstalledFiles() {
  std::vector<fs::path> files;
  for (const auto& name : kConsolePrograms) files.push_back(kPrefix / "bin" / name);
  for (const auto& name : kWindowTools) files.push_back(kPrefix / "bin" / name);
  files.push_back(kPrefix / kLibDir / "libcoblenix32.so.1");
  return files;
}

bool IsLibrary(const fs::path& path) { return path.parent_path() == kPrefix / kLibDir; }

bool IsExecutableFile(const fs::path& path) {
  return fs::is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}

// A path inside the build or the source tree, but not in the prefix (which the build holds).
bool InATree(const std::string& path) {
  auto under = [&](const std::string& root) { return path.rfind(root + "/", 0) == 0; };
  return !under(kPrefix.string()) && (under(BUILD_TREE) || under(SOURCE_TREE));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(InstallTest, ProgramsInBinLibraryInLibHeaderInInclude) {
  REQUIRE_TREE();
  // lib/<multiarch triplet>, as Debian lays out its libraries, whatever the prefix.
  Outcome triplet = testsupport::RunProgram("gcc", "-print-multiarch");
  ASSERT_EQ(triplet.status, 0);
  EXPECT_EQ(kLibDir.string() + "\n", "lib/" + triplet.out);
  for (const fs::path& file : InstalledFiles()) {
    EXPECT_TRUE(IsExecutableFile(file) || IsLibrary(file)) << file;
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  EXPECT_EQ(ReadAll((kPrefix / "include" / "coblenix32.h").string()),
            ReadAll(std::string(SOURCE_TREE) + "/fiscal/coblenix32.h"));
  // The build puts a copy of the library beside each window tool; the installation only in
  // lib/<triplet>.
  for (const auto& entry : fs::directory_iterator(kPrefix / "bin")) {
    EXPECT_EQ(entry.path().filename().string().rfind("libcoblenix32", 0), std::string::npos)
        << entry.path();
  }
}

// The library's file, named with its version, and two links to it: its SONAME, which programs
// load, and the bare name that a program is linked with (-lcoblenix32).
TEST(InstallTest, LibraryUnderItsSonameAndTheLinkToBuildWith) {
  REQUIRE_TREE();
  const fs::path lib = kPrefix / kLibDir;
  ASSERT_TRUE(fs::is_symlink(lib / "libcoblenix32.so.1"));
  ASSERT_TRUE(fs::is_symlink(lib / "libcoblenix32.so"));
  const fs::path file = fs::read_symlink(lib / "libcoblenix32.so.1");
  EXPECT_EQ(file.parent_path(), fs::path()) << file;
  EXPECT_EQ(file.string().rfind("libcoblenix32.so.1.", 0), 0u) << file;
  EXPECT_TRUE(fs::is_regular_file(lib / file)) << file;
  EXPECT_EQ(fs::read_symlink(lib / "libcoblenix32.so"), fs::path("libcoblenix32.so.1"));
  Outcome dynamic = testsupport::RunProgram("readelf -d", (lib / file).string());
  ASSERT_EQ(dynamic.status, 0);
  EXPECT_NE(dynamic.out.find("(SONAME)             Library soname: [libcoblenix32.so.1]"),
            std::string::npos) << dynamic.out;
}

// No run path into the trees, and every library the loader is asked for resolves outside them.
// The window tools' fiscal-link library is loaded by path at their first call, so the loader
// does not list it: InstalledWindowToolTest shows which one they load.
TEST(InstallTest, NothingInstalledLinksIntoTheBuildOrSourceTree) {
  REQUIRE_TREE();
  for (const fs::path& file : InstalledFiles()) {
    Outcome dynamic = testsupport::RunProgram("readelf -d", file.string());
    ASSERT_EQ(dynamic.status, 0) << file;
    for (const std::string& line : Lines(dynamic.out)) {
      if (line.find("RPATH") == std::string::npos && line.find("RUNPATH") == std::string::npos) {
        continue;
      }
      EXPECT_EQ(line.find(BUILD_TREE), std::string::npos) << file << ": " << line;
      EXPECT_EQ(line.find(SOURCE_TREE), std::string::npos) << file << ": " << line;
    }
    Outcome needed = testsupport::RunProgram("ldd", file.string());
    ASSERT_EQ(needed.status, 0) << file << "\n" << needed.out;
    for (const std::string& line : Lines(needed.out)) {
      EXPECT_EQ(line.find("not found"), std::string::npos) << file << ": " << line;
      size_t arrow = line.find("=> /");
      if (arrow == std::string::npos) continue;
      std::string path = line.substr(arrow + 3, line.find(' ', arrow + 3) - arrow - 3);
      EXPECT_FALSE(InATree(path)) << file << ": " << line;
    }
  }
}

// The build path is mapped away (-ffile-prefix-map): no installed binary names the folder the
// tree was built in, so the same sources build the same bytes from any folder.
TEST(InstallTest, NoBinaryNamesTheFolderItWasBuiltIn) {
  REQUIRE_TREE();
#ifndef BUILD_PATH_MAPPED
  GTEST_SKIP() << "this build does not map its path away (scripts/build.sh's normal build and "
                  "the packages' build do)";
#endif
  for (const fs::path& file : InstalledFiles()) {
    const std::string bytes = ReadAll(fs::canonical(file).string());
    ASSERT_FALSE(bytes.empty()) << file;
    EXPECT_EQ(bytes.find(std::string(SOURCE_TREE) + "/"), std::string::npos) << file;
    EXPECT_EQ(bytes.find(std::string(BUILD_TREE) + "/"), std::string::npos) << file;
  }
}

std::string Unzipped(const fs::path& file) {
  Outcome r = testsupport::RunProgram("gzip -dc", "'" + file.string() + "'");
  EXPECT_EQ(r.status, 0) << file;
  return r.out;
}

// A manual page for every program, compressed as Debian keeps them, and the README and the
// copyright notice among the documents.
TEST(InstallTest, ManualPagesInShareManAndTheDocumentsInShareDoc) {
  REQUIRE_TREE();
  for (const fs::path& program : InstalledFiles()) {
    if (IsLibrary(program)) continue;
    const std::string name = program.filename().string();
    EXPECT_EQ(Unzipped(kPrefix / "share/man/man1" / (name + ".1.gz")),
              ReadAll(std::string(SOURCE_TREE) + "/install/man/" + name + ".1"))
        << name;
  }
  const fs::path docs = kPrefix / "share/doc/fiscaltools";
  EXPECT_EQ(Unzipped(docs / "README.md.gz"), ReadAll(std::string(SOURCE_TREE) + "/README.md"));
  EXPECT_EQ(ReadAll((docs / "copyright").string()),
            ReadAll(std::string(SOURCE_TREE) + "/debian/copyright"));
}

// A desktop entry for each window tool, which desktop-file-validate finds valid, which runs the
// tool by its name and shows the tool's own icon, an SVG in the icon theme that every desktop
// falls back to.
TEST(InstallTest, DesktopEntryForEachWindowTool) {
  REQUIRE_TREE();
  for (const std::string& tool : kWindowTools) {
    SCOPED_TRACE(tool);
    if (!fs::exists(kPrefix / "bin" / tool)) GTEST_SKIP() << "the window tools were not built";
    const fs::path entry = kPrefix / "share/applications" / (tool + ".desktop");
    const std::string text = ReadAll(entry.string());
    EXPECT_NE(text.find("\nExec=" + tool + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nCategories=Office;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=" + tool + "\n"), std::string::npos) << text;
    const fs::path icon = kPrefix / "share/icons/hicolor/scalable/apps" / (tool + ".svg");
    Outcome svg = testsupport::RunProgram("xmllint --xpath 'name(/*)'", "'" + icon.string() + "'");
    EXPECT_EQ(svg.status, 0) << icon << ReadAll("stderr.txt");
    EXPECT_EQ(svg.out, "svg\n") << icon;
    if (testsupport::RunProgram("sh -c", "'command -v desktop-file-validate'").status != 0) {
      GTEST_SKIP() << "desktop-file-validate is missing (scripts/setup.sh installs it)";
    }
    Outcome r = testsupport::RunProgram("desktop-file-validate", "'" + entry.string() + "'");
    EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
    EXPECT_EQ(r.out + ReadAll("stderr.txt"), "");
  }
}

class InstalledProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TREE();
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
  }

  testsupport::ScratchDir dir_;
  simprinter::SimPrinter sim_;
};

// One invoice on the tape of Z `z`.
std::string Tape(unsigned z) {
  tapebuilder::Z tape(z, 0x05012008);
  tape.Documents("4{ 16{ 17=\"FACTURA\" 19=" + std::to_string(z) + " 20=\"05/01/2008\" } }");
  return std::string(tape.bytes().begin(), tape.bytes().end());
}

TEST_F(InstalledProgramTest, FandrelDownloadsTheAuditAndTheKey) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(3);
    ASSERT_TRUE(simprinter::UseNewKey(s.audit));
    for (unsigned z = 1; z <= 4; ++z) s.audit.tapes[z] = {"08010" + std::to_string(z), Tape(z)};
  });
  printertest::PortVariable port(5);
  port.Point(sim_.SlavePath());
  Outcome r = testsupport::RunProgram((kPrefix / "bin" / "fandrel").string(), "5 z 1 3");
  ASSERT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
  const std::string audit = ReadAll("audit.dat");
  // After the signature text, the Z index and the sequence number: the tapes of Zs 1 to 3.
  ASSERT_GT(audit.size(), 11667u);
  EXPECT_EQ(audit.substr(11667), Tape(1) + Tape(2) + Tape(3));
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
}

#ifdef WINDOW_TOOL_PROBE

// Each installed window tool, run offscreen with the probe preloaded, sends a Z report on
// port 1 to the simulated printer through the library that it found on its own, by its SONAME
// (the packages' tree it runs from holds no libcoblenix32.so).
TEST_F(InstalledProgramTest, WindowToolsLoadTheInstalledLibrary) {
  const std::string library =
      fs::canonical(kWindowToolsPrefix / kLibDir / "libcoblenix32.so.1").string();
  for (const std::string& tool : kWindowTools) {
    SCOPED_TRACE(tool);
    sim_.ClearLog();
    const std::string report = (dir_ / (tool + ".report")).string();
    // The variable that names a library elsewhere is taken out of the tool's environment.
    Outcome r = testsupport::RunProgram(
        "env -u COBLENIX32_LIBRARY QT_QPA_PLATFORM=offscreen FISCAL_COM1=" + sim_.SlavePath() +
            " PROBE_REPORT=" + report + " LD_PRELOAD=" WINDOW_TOOL_PROBE,
        (kWindowToolsPrefix / "bin" / tool).string());
    EXPECT_EQ(r.status, 0) << r.out << ReadAll("stderr.txt");
    EXPECT_EQ(ReadAll(report), "library " + library + "\n") << ReadAll("stderr.txt");
    bool z_report = false;
    for (const std::string& command : sim_.Commands()) z_report |= command == "9\x1cZ\x1cS";
    EXPECT_TRUE(z_report);
  }
}

#endif

}  // namespace
