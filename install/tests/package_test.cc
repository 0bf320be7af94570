// The Debian packages that dpkg-buildpackage built from this tree (scripts/package.sh, run twice
// by install/tests/build_package.sh, which lays them out in PACKAGE_DIR): what each holds,
// against what `cmake --install` laid out in INSTALL_PREFIX; their control fields and the
// dependencies worked out from their binaries; the library's SONAME, shlibs and symbols files,
// and a program built against the development package; the hardening of every binary; what
// lintian says of them; that the builds in two folders give the same bytes, dated by the last
// commit; what the install script prints; and that this machine has what the source package
// needs to be built. That the programs run from the unpacked packages is shown by the
// installed-tree tests run over them.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Outcome;
using testsupport::ReadAll;

const fs::path kPackageDir = PACKAGE_DIR;
const fs::path kRaw = kPackageDir / "raw";  // each package with its DEBIAN/ (dpkg-deb -R)
const fs::path kInstalled = INSTALL_PREFIX;  // what `cmake --install` laid out
const fs::path kDebian = DEBIAN_FILES;
const std::string kLibDir = std::string("./usr/") + INSTALL_LIBDIR + "/";  // lib/<triplet>/
const std::string kUpstream = PROJECT_VERSION;
const std::string kLibraryFile = "libcoblenix32.so." + kUpstream;

const std::vector<std::string> kPackages = {"fiscaltools", "fiscaltools-gui", "libcoblenix32-1",
                                            "libcoblenix32-dev"};
const std::vector<std::string> kConsolePrograms = {"mirkalo", "trosvane", "belquist", "fandrel",
                                                   "wostrel", "decrypt",  "buscar-impresor"};
const std::vector<std::string> kWindowTools = {"Kestrova", "Impuestos"};

// Packages that their set-up could not build (its tools are missing) skip the tests.
#define REQUIRE_PACKAGES() \
  if (!fs::is_regular_file(kPackageDir / "packages.txt")) GTEST_SKIP() << NO_PACKAGE

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs a command line; its standard error goes to stderr.txt in the working directory.
Outcome Shell(const std::string& command) { return testsupport::RunProgram(command, ""); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Chomped(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The version of the change log's top entry, which every package carries.
std::string Version() {
  return Chomped(Shell("dpkg-parsechangelog -l " + Quoted((kDebian / "changelog").string()) +
                       " -S Version").out);
}

std::string Architecture() { return Chomped(Shell("dpkg-architecture -q DEB_HOST_ARCH").out); }

fs::path Deb(const std::string& package, const std::string& folder = "out") {
  return kPackageDir / folder / (package + "_" + Version() + "_" + Architecture() + ".deb");
}

std::string Field(const std::string& package, const std::string& name) {
  Outcome r = Shell("dpkg-deb -f " + Quoted(Deb(package).string()) + " " + name);
  EXPECT_EQ(r.status, 0) << package << " " << name;
  return Chomped(r.out);
}

// The package names of a Depends field, without versions or alternatives' bars.
std::set<std::string> DependedOn(const std::string& depends) {
  std::set<std::string> names;
  std::regex name(R"(([a-z0-9][a-z0-9.+-]+)(\s*\([^)]*\))?)");
  for (std::sregex_iterator it(depends.begin(), depends.end(), name), end; it != end; ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// Path -> "mode owner" of the package's members, with " -> target" after a link.
std::map<std::string, std::string> Contents(const std::string& package) {
  Outcome r = Shell("dpkg-deb --contents " + Quoted(Deb(package).string()));
  EXPECT_EQ(r.status, 0) << ReadAll("stderr.txt");
  std::map<std::string, std::string> members;
  for (const std::string& line : Lines(r.out)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path, arrow, target;
    fields >> mode >> owner >> size >> date >> time >> path >> arrow >> target;
    members[path] = mode + " " + owner + (arrow == "->" ? " -> " + target : "");
  }
  return members;
}

// The files and links (not the folders) under `root`, by their path from it, each with the
// target of a link.
std::map<std::string, std::string> FilesUnder(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().lexically_relative(root).string();
    if (path.rfind("DEBIAN/", 0) == 0 || (entry.is_directory() && !entry.is_symlink())) continue;
    files[path] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string() : "file";
  }
  return files;
}

bool IsElf(const fs::path& file) {
  if (fs::is_symlink(file) || !fs::is_regular_file(file)) return false;
  return ReadAll(file.string()).rfind("\x7f" "ELF", 0) == 0;
}

std::vector<fs::path> ElfFiles(const std::string& package) {
  std::vector<fs::path> files;
  for (const auto& [path, kind] : FilesUnder(kRaw / package)) {
    if (IsElf(kRaw / package / path)) files.push_back(kRaw / package / path);
  }
  return files;
}

const std::string kFile = "-rw-r--r-- root/root";
const std::string kProgram = "-rwxr-xr-x root/root";
const std::string kLink = "lrwxrwxrwx root/root -> ";

// What each package holds besides its folders: path -> "mode owner [-> target]".
std::map<std::string, std::string> Expected(const std::string& package) {
  const std::string doc = "./usr/share/doc/" + package + "/";
  std::map<std::string, std::string> files = {{doc + "copyright", kFile},
                                              {doc + "changelog.Debian.gz", kFile}};
  auto programs = [&](const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      files["./usr/bin/" + name] = kProgram;
      files["./usr/share/man/man1/" + name + ".1.gz"] = kFile;
    }
  };
  if (package == "fiscaltools") {
    programs(kConsolePrograms);
    files[doc + "README.md.gz"] = kFile;
  } else if (package == "fiscaltools-gui") {
    programs(kWindowTools);
    for (const std::string& tool : kWindowTools) {
      files["./usr/share/applications/" + tool + ".desktop"] = kFile;
      files["./usr/share/icons/hicolor/scalable/apps/" + tool + ".svg"] = kFile;
    }
  } else if (package == "libcoblenix32-1") {
    files[kLibDir + kLibraryFile] = kFile;
    files[kLibDir + "libcoblenix32.so.1"] = kLink + kLibraryFile;
  } else if (package == "libcoblenix32-dev") {
    files["./usr/include/coblenix32.h"] = kFile;
    files[kLibDir + "libcoblenix32.so"] = kLink + "libcoblenix32.so.1";
    files[kLibDir + "pkgconfig/coblenix32.pc"] = kFile;
    files["./usr/share/man/man3/coblenix32.3.gz"] = kFile;
  }
  return files;
}

class PackageTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir_;
};

class EachPackageTest : public PackageTest, public ::testing::WithParamInterface<std::string> {};

INSTANTIATE_TEST_SUITE_P(Packages, EachPackageTest, ::testing::ValuesIn(kPackages),
                         [](const ::testing::TestParamInfo<std::string>& package) {
                           std::string name = package.param;
                           for (char& c : name) c = std::isalnum(c) ? c : '_';
                           return name;
                         });

TEST_F(PackageTest, ScriptPrintsThePathOfEveryPackage) {
  REQUIRE_PACKAGES();
  std::string expected;
  for (const std::string& package : kPackages) expected += Deb(package).string() + "\n";
  EXPECT_EQ(ReadAll((kPackageDir / "packages.txt").string()), expected);
}

// Each package holds its list, with the owners and modes that Debian expects, and nothing else.
TEST_P(EachPackageTest, HoldsWhatItsListSaysAndNothingElse) {
  REQUIRE_PACKAGES();
  const std::map<std::string, std::string> members = Contents(GetParam());
  const std::map<std::string, std::string> expected = Expected(GetParam());
  for (const auto& [path, mode] : expected) {
    ASSERT_TRUE(members.count(path)) << path << " is not in " << GetParam();
    EXPECT_EQ(members.at(path), mode) << path;
  }
  for (const auto& [path, mode] : members) {
    if (mode[0] == 'd') {
      EXPECT_EQ(mode, "drwxr-xr-x root/root") << path;
      continue;
    }
    EXPECT_TRUE(expected.count(path)) << path << " " << mode << " in " << GetParam();
  }
}

// The packages hold, together, what `cmake --install` lays out, at the same paths, each file
// in one package alone; besides, each holds its own copyright notice and change log.
TEST_F(PackageTest, TogetherTheyHoldWhatCmakeInstallLaysOut) {
  REQUIRE_PACKAGES();
  std::map<std::string, std::string> packaged;
  for (const std::string& package : kPackages) {
    for (const auto& [path, kind] : FilesUnder(kRaw / package / "usr")) {
      EXPECT_TRUE(packaged.emplace(path, kind).second) << path << " is in two packages";
    }
    packaged.erase("share/doc/" + package + "/changelog.Debian.gz");
    if (package != "fiscaltools") packaged.erase("share/doc/" + package + "/copyright");
  }
  EXPECT_EQ(packaged, FilesUnder(kInstalled));
}

// The pkg-config file names where the package puts the library and its header, not where the
// packages were made; it lies beside the library, in the architecture's own folder.
TEST_F(PackageTest, PkgConfigFileNamesTheInstalledPrefix) {
  REQUIRE_PACKAGES();
  const std::string pc =
      ReadAll((kRaw / "libcoblenix32-dev" / kLibDir / "pkgconfig/coblenix32.pc").string());
  EXPECT_NE(pc.find("prefix=/usr\n"), std::string::npos) << pc;
  EXPECT_NE(pc.find(std::string("libdir=${prefix}/") + INSTALL_LIBDIR + "\n"), std::string::npos)
      << pc;
  EXPECT_NE(pc.find("includedir=${prefix}/include\n"), std::string::npos) << pc;
  EXPECT_EQ(pc.find("tmp"), std::string::npos) << pc;
}

TEST_P(EachPackageTest, ControlFieldsNameThePackageItsVersionAndSection) {
  REQUIRE_PACKAGES();
  const std::string& package = GetParam();
  const std::map<std::string, std::string> sections = {{"fiscaltools", "utils"},
                                                       {"fiscaltools-gui", "utils"},
                                                       {"libcoblenix32-1", "libs"},
                                                       {"libcoblenix32-dev", "libdevel"}};
  EXPECT_EQ(Field(package, "Package"), package);
  EXPECT_EQ(Field(package, "Version"), Version());
  EXPECT_EQ(Version().rfind(kUpstream + "-", 0), 0u) << Version();
  EXPECT_EQ(Field(package, "Architecture"), Architecture());
  EXPECT_EQ(Field(package, "Section"), sections.at(package));
  EXPECT_EQ(Field(package, "Priority"), "optional");
  // The library and its development files install for two architectures side by side.
  const bool library = package.rfind("libcoblenix32", 0) == 0;
  EXPECT_EQ(Field(package, "Multi-Arch"), library ? "same" : "no");
  EXPECT_NE(Field(package, "Maintainer").find('@'), std::string::npos);
  const std::vector<std::string> description = Lines(Field(package, "Description"));
  ASSERT_GT(description.size(), 2u);
  EXPECT_LE(description[0].size(), 80u) << description[0];
  for (size_t i = 1; i < description.size(); ++i) {
    EXPECT_EQ(description[i][0], ' ') << description[i];
    EXPECT_LE(description[i].size(), 80u) << description[i];
  }
}

// Each package's copyright file is in the machine-readable format, with the terms it always had.
TEST_P(EachPackageTest, CopyrightIsMachineReadableWithItsTerms) {
  REQUIRE_PACKAGES();
  const std::string copyright =
      ReadAll((kRaw / GetParam() / "usr/share/doc" / GetParam() / "copyright").string());
  EXPECT_EQ(copyright, ReadAll((kDebian / "copyright").string()));
  EXPECT_EQ(copyright.rfind(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
            0u);
  EXPECT_NE(copyright.find("\n\nFiles: *\nCopyright: 2026 Fiscal tools maintainers"),
            std::string::npos);
  EXPECT_NE(copyright.find("\nLicense: all-rights-reserved\n All rights reserved. No licence to "
                           "copy, change or pass on these programs has been\n published with "
                           "them; ask the maintainers.\n"),
            std::string::npos)
      << copyright;
}

// The top entry of each package's change log is the packages' version.
TEST_P(EachPackageTest, ChangelogBeginsWithThePackagesVersion) {
  REQUIRE_PACKAGES();
  const fs::path changelog = kRaw / GetParam() / "usr/share/doc" / GetParam() /
                             "changelog.Debian.gz";
  Outcome r = Shell("gzip -dc " + Quoted(changelog.string()));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Lines(r.out).at(0), "fiscaltools (" + Version() + ") unstable; urgency=medium");
}

// The relations between the packages, and the one that the README's examples want.
TEST_F(PackageTest, PackagesDependOnTheLibrarysPackageOfTheirOwnVersion) {
  REQUIRE_PACKAGES();
  const std::string library = "libcoblenix32-1 (= " + Version() + ")";
  EXPECT_NE(Field("fiscaltools-gui", "Depends").find(library), std::string::npos);
  EXPECT_EQ(Field("libcoblenix32-dev", "Depends"), library);
  EXPECT_EQ(Field("fiscaltools", "Suggests"), "libxml2-utils");
  // The console tools are linked with the fiscal link of their own: not with the library.
  EXPECT_FALSE(DependedOn(Field("fiscaltools", "Depends")).count("libcoblenix32-1"));
}

// What a headless machine installs with the console tools: no Qt, nothing of a desktop.
TEST_F(PackageTest, ConsoleToolsDependOnNoQt) {
  REQUIRE_PACKAGES();
  const std::string depends = Field("fiscaltools", "Depends");
  for (const std::string& package : DependedOn(depends)) {
    EXPECT_EQ(package.find("qt"), std::string::npos) << depends;
  }
  for (const fs::path& binary : ElfFiles("fiscaltools")) {
    Outcome dynamic = Shell("readelf -d " + Quoted(binary.string()));
    EXPECT_EQ(dynamic.out.find("libQt"), std::string::npos) << binary;
  }
}

// Each shared library that a binary of the package names (its NEEDED entries) comes from a
// package that its Depends field names: the field was worked out from the binaries, not written
// by hand.
TEST_P(EachPackageTest, DependsOnThePackagesOfEveryLibraryItsBinariesNeed) {
  REQUIRE_PACKAGES();
  const std::vector<fs::path> binaries = ElfFiles(GetParam());
  if (binaries.empty()) GTEST_SKIP() << GetParam() << " holds no binary";
  std::map<std::string, std::set<std::string>> needed_by;  // soname -> binaries
  std::map<std::string, std::string> path_of;              // soname -> where the loader finds it
  const std::regex needed_entry(R"(\(NEEDED\).*\[(.*)\])");
  for (const fs::path& binary : binaries) {
    Outcome dynamic = Shell("readelf -d " + Quoted(binary.string()));
    ASSERT_EQ(dynamic.status, 0) << binary;
    Outcome resolved = Shell("ldd " + Quoted(binary.string()));
    ASSERT_EQ(resolved.status, 0) << binary;
    for (const std::string& line : Lines(dynamic.out)) {
      std::smatch m;
      if (!std::regex_search(line, m, needed_entry)) continue;
      const std::string soname = m[1];
      needed_by[soname].insert(binary.filename().string());
      // "soname => path", or the loader's own line, which is its path alone.
      const std::string name = std::regex_replace(soname, std::regex(R"([.+])"), R"(\$&)");
      std::smatch path;
      ASSERT_TRUE(std::regex_search(resolved.out, path, std::regex(R"((/\S*/)" + name + R"()\s)")))
          << binary << " " << soname << "\n" << resolved.out;
      path_of[soname] = path[1];
    }
  }
  // dpkg knows a library by the path its package ships it under, /lib or /usr/lib: both are
  // asked for, in one query.
  std::string paths;
  for (const auto& [soname, path] : path_of) {
    const std::string other = path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path;
    paths += " " + Quoted(path) + " " + Quoted(other);
  }
  Outcome owners = Shell("dpkg -S" + paths);
  std::map<std::string, std::string> package_of;  // the library's file name -> its package
  for (const std::string& line : Lines(owners.out)) {
    const size_t colon = line.find(": /");
    if (colon == std::string::npos) continue;
    package_of[fs::path(line.substr(colon + 2)).filename().string()] =
        line.substr(0, line.find_first_of(":,"));
  }
  const std::set<std::string> depends = DependedOn(Field(GetParam(), "Depends"));
  for (const auto& [soname, path] : path_of) {
    const std::string file = fs::path(path).filename().string();
    ASSERT_TRUE(package_of.count(file)) << soname << " at " << path << " is in no package";
    EXPECT_TRUE(depends.count(package_of[file]))
        << soname << " of " << package_of[file] << ", needed by " << *needed_by[soname].begin()
        << "; Depends: " << Field(GetParam(), "Depends");
  }
  // At the least the C library.
  EXPECT_TRUE(depends.count("libc6")) << Field(GetParam(), "Depends");
}

// The library names its ABI's version, and its package says which package a program linked
// with it depends on; the library cache is brought up to date when the package comes or goes.
TEST_F(PackageTest, LibraryHasAVersionedSonameAShlibsFileAndAnLdconfigTrigger) {
  REQUIRE_PACKAGES();
  const fs::path library = kRaw / "libcoblenix32-1" / kLibDir / kLibraryFile;
  Outcome dynamic = Shell("readelf -d " + Quoted(library.string()));
  ASSERT_EQ(dynamic.status, 0);
  EXPECT_NE(dynamic.out.find("Library soname: [libcoblenix32.so.1]"), std::string::npos)
      << dynamic.out;
  const fs::path control = kRaw / "libcoblenix32-1/DEBIAN";
  EXPECT_EQ(ReadAll((control / "shlibs").string()),
            "libcoblenix32 1 libcoblenix32-1 (>= " + kUpstream + ")\n");
  std::string triggers;
  for (const std::string& line : Lines(ReadAll((control / "triggers").string()))) {
    if (!line.empty() && line[0] != '#') triggers += line + "\n";
  }
  EXPECT_EQ(triggers, "activate-noawait ldconfig\n");
}

// The maintainer scripts and control files of each package, and no other.
TEST_P(EachPackageTest, HoldsItsOwnControlFiles) {
  REQUIRE_PACKAGES();
  const std::map<std::string, std::set<std::string>> expected = {
      {"fiscaltools", {"control", "md5sums", "postinst"}},
      {"fiscaltools-gui", {"control", "md5sums", "postinst"}},
      {"libcoblenix32-1", {"control", "md5sums", "shlibs", "symbols", "triggers"}},
      {"libcoblenix32-dev", {"control", "md5sums"}}};
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(kRaw / GetParam() / "DEBIAN")) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, expected.at(GetParam()));
  // What dpkg --verify checks the installed files against: every file of the package.
  Outcome sums = Shell("(cd " + Quoted((kRaw / GetParam()).string()) +
                       " && md5sum --check --strict --quiet DEBIAN/md5sums)");
  EXPECT_EQ(sums.status, 0) << sums.out << ReadAll("stderr.txt");
  size_t files_packaged = 0;
  for (const auto& [path, kind] : FilesUnder(kRaw / GetParam())) files_packaged += kind == "file";
  EXPECT_EQ(Lines(ReadAll((kRaw / GetParam() / "DEBIAN/md5sums").string())).size(),
            files_packaged);
}

// A program that includes the installed header alone and links with -lcoblenix32 against the
// laid-out packages builds and runs, and dpkg-shlibdeps makes it depend on the library's
// package.
TEST_F(PackageTest, AProgramBuiltAgainstTheDevelopmentPackageDependsOnTheLibrarysPackage) {
  REQUIRE_PACKAGES();
  const fs::path usr = kPackageDir / "root/usr";
  const fs::path lib = kPackageDir / "root" / kLibDir;
  std::ofstream("program.c") << "#include <coblenix32.h>\n"
                                "#include <stdio.h>\n"
                                "int main(void) {\n"
                                "  printf(\"%d\\n\", VersionDLLFiscal());\n"
                                "  return 0;\n"
                                "}\n";
  Outcome build = Shell("cc -std=c99 -Wall -Wextra -Werror -pedantic -I" +
                        Quoted((usr / "include").string()) + " program.c -L" +
                        Quoted(lib.string()) + " -lcoblenix32 -o program");
  ASSERT_EQ(build.status, 0) << build.out << ReadAll("stderr.txt");
  Outcome dynamic = Shell("readelf -d program");
  EXPECT_NE(dynamic.out.find("Shared library: [libcoblenix32.so.1]"), std::string::npos)
      << dynamic.out;
  Outcome run = Shell("LD_LIBRARY_PATH=" + Quoted(lib.string()) + " ./program");
  EXPECT_EQ(run.status, 0) << ReadAll("stderr.txt");
  EXPECT_NE(run.out, "");

  // dpkg-shlibdeps works in a source tree with a control file; the library's package, as it
  // was built, is where it finds the library and its shlibs file.
  fs::create_directories("debian");
  std::ofstream("debian/control") << "Source: program\n\nPackage: program\nArchitecture: any\n";
  Outcome deps = Shell("dpkg-shlibdeps -O -S" + Quoted((kRaw / "libcoblenix32-1").string()) +
                       " program");
  ASSERT_EQ(deps.status, 0) << ReadAll("stderr.txt");
  EXPECT_NE(deps.out.find("libcoblenix32-1 (>= " + kUpstream + ")"), std::string::npos)
      << deps.out;
}

// Every binary is hardened as Debian's are: its relocations are read-only once done (RELRO) and
// all done at start-up (BIND_NOW), and a program is position-independent.
TEST_P(EachPackageTest, EveryBinaryIsBoundNowAndReadOnlyAfterRelocation) {
  REQUIRE_PACKAGES();
  const std::vector<fs::path> binaries = ElfFiles(GetParam());
  if (binaries.empty()) GTEST_SKIP() << GetParam() << " holds no binary";
  for (const fs::path& binary : binaries) {
    SCOPED_TRACE(binary.string());
    Outcome segments = Shell("readelf -lW " + Quoted(binary.string()));
    EXPECT_NE(segments.out.find("GNU_RELRO"), std::string::npos);
    Outcome dynamic = Shell("readelf -d " + Quoted(binary.string()));
    EXPECT_TRUE(std::regex_search(dynamic.out, std::regex(R"(\(FLAGS\)\s+BIND_NOW)")) ||
                std::regex_search(dynamic.out, std::regex(R"(\(FLAGS_1\)\s+Flags:.* NOW)")))
        << dynamic.out;
    Outcome header = Shell("readelf -h " + Quoted(binary.string()));
    EXPECT_NE(header.out.find("DYN ("), std::string::npos) << header.out;
  }
}

// The compiler's notes (.comment) are stripped with the debugging information.
TEST_P(EachPackageTest, NoBinaryKeepsTheCompilersCommentSection) {
  REQUIRE_PACKAGES();
  const std::vector<fs::path> binaries = ElfFiles(GetParam());
  if (binaries.empty()) GTEST_SKIP() << GetParam() << " holds no binary";
  for (const fs::path& binary : binaries) {
    Outcome sections = Shell("readelf -SW " + Quoted(binary.string()));
    ASSERT_EQ(sections.status, 0) << binary;
    EXPECT_EQ(sections.out.find(" .comment "), std::string::npos) << binary;
    EXPECT_EQ(sections.out.find(" .debug_"), std::string::npos) << binary;
  }
}

// The names of a symbols file's symbols, without their @version and minimal version.
std::set<std::string> SymbolsListed(const std::string& file) {
  std::set<std::string> names;
  for (const std::string& line : Lines(file)) {
    if (line.empty() || line[0] != ' ') continue;
    names.insert(line.substr(1, line.find('@') - 1));
  }
  return names;
}

std::set<std::string> Exported(const fs::path& library) {
  Outcome nm = Shell("nm -D --defined-only " + Quoted(library.string()));
  EXPECT_EQ(nm.status, 0) << library;
  std::set<std::string> names;
  for (const std::string& line : Lines(nm.out)) names.insert(line.substr(line.rfind(' ') + 1));
  return names;
}

// The package's symbols file is debian/libcoblenix32-1.symbols as it stands, and lists every
// symbol that the packaged library exports, and no other.
TEST_F(PackageTest, SymbolsFileListsWhatTheLibraryExports) {
  REQUIRE_PACKAGES();
  const std::string symbols = ReadAll((kRaw / "libcoblenix32-1/DEBIAN/symbols").string());
  EXPECT_EQ(symbols, ReadAll((kDebian / "libcoblenix32-1.symbols").string()));
  EXPECT_EQ(Lines(symbols).at(0), "libcoblenix32.so.1 libcoblenix32-1 #MINVER#");
  const std::set<std::string> exported = Exported(kRaw / "libcoblenix32-1" / kLibDir / kLibraryFile);
  EXPECT_GT(exported.size(), 20u);
  EXPECT_EQ(SymbolsListed(symbols), exported);
}

// The check that the build runs (dpkg-gensymbols -c4, debian/rules): one symbol added to the
// library or lost from it fails it.
TEST_F(PackageTest, ASymbolAddedOrLostFailsTheSymbolsCheck) {
  REQUIRE_PACKAGES();
  fs::create_directories("debian");
  std::ofstream("debian/control") << "Source: fiscaltools\n\nPackage: libcoblenix32-1\n"
                                     "Architecture: any\n";
  const std::string symbols = ReadAll((kDebian / "libcoblenix32-1.symbols").string());
  std::string lost;  // the file without the library's first symbol: one added
  bool dropped = false;
  for (const std::string& line : Lines(symbols)) {
    if (!dropped && line.rfind(" ", 0) == 0) {
      dropped = true;
      continue;
    }
    lost += line + "\n";
  }
  std::ofstream("as-built.symbols") << symbols;
  std::ofstream("one-added.symbols") << lost;
  std::ofstream("one-lost.symbols") << symbols << " NoLongerThere@Base 1.0.0\n";
  const fs::path package = kRaw / "libcoblenix32-1";
  auto check = [&](const std::string& file) {
    return Shell("dpkg-gensymbols -c4 -plibcoblenix32-1 -v" + Version() + " -P" +
                 Quoted(package.string()) + " -e" +
                 Quoted((package / kLibDir / kLibraryFile).string()) + " -I" + file +
                 " -O/dev/null >/dev/null").status;
  };
  EXPECT_EQ(check("as-built.symbols"), 0) << ReadAll("stderr.txt");
  EXPECT_NE(check("one-added.symbols"), 0);
  EXPECT_NE(check("one-lost.symbols"), 0);
}

// This machine has every build dependency of the source package, as scripts/setup.sh installs
// them: dpkg-buildpackage needs no more.
TEST(SourcePackageTest, BuildDependenciesAreInstalled) {
  testsupport::ScratchDir dir;
  if (Shell("command -v dpkg-checkbuilddeps").status != 0) {
    GTEST_SKIP() << "dpkg-checkbuilddeps is missing (scripts/setup.sh installs dpkg-dev)";
  }
  Outcome r = Shell("(cd " + Quoted(SOURCE_TREE) + " && dpkg-checkbuilddeps 2>&1)");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
}

// lintian, as Debian's archive runs it, finds no error and no warning, and no hardening tag at
// any level.
TEST_F(PackageTest, LintianFindsNothingWrong) {
  REQUIRE_PACKAGES();
  std::string debs;
  for (const std::string& package : kPackages) debs += " " + Quoted(Deb(package).string());
  Outcome r = Shell("lintian --fail-on error,warning --display-info" + debs + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const std::string& line : Lines(r.out)) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
    EXPECT_EQ(line.find(" hardening-"), std::string::npos) << line;
  }
}

// The second build (in a folder of another name and length, under another umask, time zone and
// locale) made the same packages, byte for byte.
TEST_F(PackageTest, TwoFoldersGiveTheSamePackages) {
  REQUIRE_PACKAGES();
  std::set<std::string> first, second;
  for (const auto& entry : fs::directory_iterator(kPackageDir / "out")) {
    first.insert(entry.path().filename().string());
  }
  for (const auto& entry : fs::directory_iterator(kPackageDir / "again")) {
    second.insert(entry.path().filename().string());
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.size(), kPackages.size());
  for (const std::string& deb : first) {
    const std::string bytes = ReadAll((kPackageDir / "out" / deb).string());
    ASSERT_FALSE(bytes.empty()) << deb;
    EXPECT_TRUE(bytes == ReadAll((kPackageDir / "again" / deb).string())) << deb << " differs";
  }
}

// The time of the last commit, as package.sh takes it.
long SourceDateEpoch() {
  if (const char* given = getenv("SOURCE_DATE_EPOCH"); given != nullptr && given[0] != '\0') {
    return std::stol(given);
  }
  return std::stol(Shell("git -C " + Quoted(SOURCE_TREE) + " log -1 --format=%ct").out);
}

// The dates in a tar listing of --full-time --utc, in the listing's own format.
std::set<std::string> TarDates(const std::string& listing) {
  std::set<std::string> dates;
  const std::regex date(R"( (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) )");
  for (const std::string& line : Lines(listing)) {
    std::smatch m;
    if (std::regex_search(line, m, date)) dates.insert(m[1]);
  }
  return dates;
}

// Every date inside a package is the last commit's: the ar members', and those of the control
// and the data archive's members (the files' own).
TEST_P(EachPackageTest, EveryDateIsTheLastCommits) {
  REQUIRE_PACKAGES();
  const long epoch = SourceDateEpoch();
  const std::string deb = ReadAll(Deb(GetParam()).string());
  ASSERT_EQ(deb.rfind("!<arch>\n", 0), 0u);
  int members = 0;
  for (size_t at = 8; at + 60 <= deb.size(); ++members) {
    EXPECT_EQ(std::stol(deb.substr(at + 16, 12)), epoch) << deb.substr(at, 16);
    const size_t size = std::stoul(deb.substr(at + 48, 10));
    at += 60 + size + size % 2;
  }
  EXPECT_EQ(members, 3);
  char utc[32];
  const time_t t = epoch;
  tm parts{};
  strftime(utc, sizeof utc, "%Y-%m-%d %H:%M:%S", gmtime_r(&t, &parts));
  for (const std::string archive : {"--ctrl-tarfile", "--fsys-tarfile"}) {
    Outcome listing = Shell("dpkg-deb " + archive + " " + Quoted(Deb(GetParam()).string()) +
                            " | tar -tv --full-time --utc -f -");
    ASSERT_EQ(listing.status, 0) << ReadAll("stderr.txt");
    EXPECT_EQ(TarDates(listing.out), std::set<std::string>{utc}) << archive << "\n" << listing.out;
  }
}

// The install script, run as dpkg runs it after unpacking. It only prints: the working folder
// it runs in stays empty. Both packages whose programs open a serial port bring it.
class InstallScriptTest : public PackageTest {
 protected:
  ~InstallScriptTest() override {
    if (!stub_dir_.empty()) fs::remove_all(stub_dir_);
  }
  fs::path Script(const std::string& package = "fiscaltools") const {
    return kRaw / package / "DEBIAN/postinst";
  }
  Outcome Configure(const std::string& environment) {
    Outcome r = Shell("env -u SUDO_USER -u PKEXEC_UID -u DPKG_MAINTSCRIPT_PACKAGE " +
                      environment + " " + Quoted(Script().string()) + " configure");
    EXPECT_TRUE(ReadAll("stderr.txt").empty()) << ReadAll("stderr.txt");
    fs::remove("stderr.txt");
    EXPECT_TRUE(fs::is_empty(dir_.path()));
    return r;
  }
  // A PATH whose id(1) puts the installing user in `groups`.
  std::string UserInGroups(const std::string& groups) {
    return Stub("id", "echo '" + groups + "'");
  }
  // A PATH whose dpkg-query(1) tells `state` for the package `package` and knows no other, as
  // `dpkg-query -W -f='${db:Status-Status}' <package>` does.
  std::string PackageIn(const std::string& package, const std::string& state) {
    return Stub("dpkg-query",
                "[ \"$3\" = " + package + " ] || exit 1\nprintf %s '" + state + "'");
  }
  // A PATH that has buscar-impresor on it.
  std::string WithBuscarImpresor() { return Stub("buscar-impresor", "exit 0"); }
  // The line that ends every configuration: how to find the printer, and where the program is
  // when it is not on the PATH of the environment given.
  std::string FindPrinter(const std::string& environment) {
    const bool found =
        Shell(environment + " sh -c 'command -v buscar-impresor' >/dev/null").status == 0;
    return found ? "Listo; para encontrar el impresor: buscar-impresor -g 1\n"
                 : "Listo; para encontrar el impresor: buscar-impresor -g 1, del paquete "
                   "fiscaltools (sudo apt install fiscaltools)\n";
  }

 private:
  // A PATH that finds `program`, a shell script of `body`, first.
  std::string Stub(const std::string& program, const std::string& body) {
    if (stub_dir_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "ft-stub-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) stub_dir_ = pattern;
    }
    std::ofstream(stub_dir_ / program) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(stub_dir_ / program, fs::perms::owner_all);
    return "PATH=" + stub_dir_.string() + ":$PATH";
  }

  fs::path stub_dir_;
};

// The line for a user that the script knows, with that user's name in the command.
std::string Outside(const std::string& user) {
  return "El usuario " + user + " no pertenece al grupo dialout y no puede abrir los puertos "
         "serie: sudo usermod -aG dialout " + user + ", y vuelva a entrar.\n";
}

TEST_F(InstallScriptTest, TellsAUserOutsideTheGroupHowToJoinIt) {
  REQUIRE_PACKAGES();
  const std::string path = UserInGroups("maria plugdev users");
  Outcome r = Configure(path + " SUDO_USER=maria");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Outside("maria") + FindPrinter(path));
  // The system's own id(1): Debian's nobody is in no group but nogroup.
  Outcome nobody = Configure("SUDO_USER=nobody");
  EXPECT_EQ(nobody.status, 0);
  EXPECT_EQ(nobody.out, Outside("nobody") + FindPrinter(""));
  // pkexec tells the user's number, not the name.
  Outcome by_number = Configure("PKEXEC_UID=65534");
  EXPECT_EQ(by_number.status, 0);
  EXPECT_EQ(by_number.out, Outside("nobody") + FindPrinter(""));
}

TEST_F(InstallScriptTest, TellsAUserInTheGroupOrRootOnlyHowToFindThePrinter) {
  REQUIRE_PACKAGES();
  UserInGroups("maria dialout users");
  const std::string path = WithBuscarImpresor();
  Outcome in_group = Configure(path + " SUDO_USER=maria");
  EXPECT_EQ(in_group.status, 0);
  EXPECT_EQ(in_group.out, "Listo; para encontrar el impresor: buscar-impresor -g 1\n");
  Outcome root = Configure(path + " SUDO_USER=root");
  EXPECT_EQ(root.status, 0);
  EXPECT_EQ(root.out, "Listo; para encontrar el impresor: buscar-impresor -g 1\n");
}

// The window tools' package alone does not bring buscar-impresor: the line says where it is.
TEST_F(InstallScriptTest, SaysWhereBuscarImpresorIsWhenItIsMissing) {
  REQUIRE_PACKAGES();
  const std::string path = UserInGroups("maria dialout users");
  if (Shell(path + " sh -c 'command -v buscar-impresor' >/dev/null").status == 0) {
    GTEST_SKIP() << "buscar-impresor is installed on this machine";
  }
  Outcome r = Configure(path + " SUDO_USER=maria");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Listo; para encontrar el impresor: buscar-impresor -g 1, del paquete "
                   "fiscaltools (sudo apt install fiscaltools)\n");
}

// Root installing on its own behalf: the users of the port are not known, so the line says what
// any of them must do, with a place for the name (root's own $USER would name root).
TEST_F(InstallScriptTest, TellsEveryUserWhenItCannotTellWhoInstalls) {
  REQUIRE_PACKAGES();
  Outcome r = Configure("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Un usuario que no pertenece al grupo dialout no puede abrir los puertos "
                   "serie: sudo usermod -aG dialout <usuario>, y vuelva a entrar.\n" +
                       FindPrinter(""));
}

// Both tool packages set up in one run (apt unpacks both, then sets them up one after the
// other): the first leaves the line to the other, still unpacked, which says it once.
TEST_F(InstallScriptTest, SaysItOnceWhenBothToolPackagesAreSetUpInOneRun) {
  REQUIRE_PACKAGES();
  const std::string everyone = "Un usuario que no pertenece al grupo dialout no puede abrir los "
                               "puertos serie: sudo usermod -aG dialout <usuario>, y vuelva a "
                               "entrar.\n";
  for (const auto& [self, other] : std::vector<std::pair<std::string, std::string>>{
           {"fiscaltools", "fiscaltools-gui"}, {"fiscaltools-gui", "fiscaltools"}}) {
    SCOPED_TRACE(self);
    const std::string as_dpkg_runs_it = " DPKG_MAINTSCRIPT_PACKAGE=" + self;
    const std::string said = everyone + FindPrinter(PackageIn(other, "installed"));
    EXPECT_EQ(Configure(PackageIn(other, "unpacked") + as_dpkg_runs_it).out, "");
    // Set up last, or alone: the other is set up already, or not there.
    for (const char* state : {"installed", "not-installed", "config-files"}) {
      EXPECT_EQ(Configure(PackageIn(other, state) + as_dpkg_runs_it).out, said) << state;
    }
    // A dpkg-query that knows nothing of the other package.
    EXPECT_EQ(Configure(PackageIn("none", "") + as_dpkg_runs_it).out, said);
  }
}

// Upgrades and the other steps dpkg runs the script for print nothing.
TEST_F(InstallScriptTest, PrintsOnlyWhenThePackageIsConfigured) {
  REQUIRE_PACKAGES();
  Outcome r = Shell("env -u SUDO_USER -u PKEXEC_UID " + Quoted(Script().string()) +
                    " abort-upgrade 1.0.0-1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

// The text is ASCII: it reads the same on a terminal of any character set.
TEST_F(InstallScriptTest, IsTheSameScriptInBothPackagesAndWritesAscii) {
  REQUIRE_PACKAGES();
  EXPECT_EQ(ReadAll(Script("fiscaltools-gui").string()), ReadAll(Script().string()));
  for (unsigned char c : ReadAll(Script().string())) EXPECT_LT(c, 0x80);
}

}  // namespace
