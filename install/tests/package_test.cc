// The Debian package that scripts/package.sh built from this tree (install/tests/build_package.sh
// lays it out in PACKAGE_DIR): what it holds, its control fields and the dependencies worked out
// from its binaries, what lintian says of it, and what its install script prints. That the
// programs run from the unpacked package is shown by the installed-tree tests run over it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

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
const fs::path kRoot = kPackageDir / "root";
const fs::path kControl = kPackageDir / "control";
const std::string kVersion = std::string(PROJECT_VERSION) + "-1";

const std::vector<std::string> kPrograms = {"mirkalo", "trosvane", "belquist", "fandrel",
                                            "wostrel", "decrypt",  "Kestrova", "Impuestos"};

// A package that its set-up could not build (its tools are missing) skips the tests.
#define REQUIRE_PACKAGE() \
  if (PackagePath().empty()) GTEST_SKIP() << NO_PACKAGE

std::string PackagePath() {
  if (!fs::is_directory(kPackageDir / "out")) return "";
  for (const auto& entry : fs::directory_iterator(kPackageDir / "out")) {
    if (entry.path().extension() == ".deb") return entry.path().string();
  }
  return "";
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs a command line; its standard error goes to stderr.txt in the working directory.
Outcome Shell(const std::string& command) { return testsupport::RunProgram(command, ""); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Field(const std::string& name) {
  Outcome r = Shell("dpkg-deb -f " + Quoted(PackagePath()) + " " + name);
  EXPECT_EQ(r.status, 0) << name;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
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

class PackageTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir_;
};

// Every program and its page, the library with its header, pkg-config file and page, and the
// documents, with the owners and modes that Debian expects.
TEST_F(PackageTest, HoldsEveryProgramPageAndTheLibrary) {
  REQUIRE_PACKAGE();
  Outcome r = Shell("dpkg-deb --contents " + Quoted(PackagePath()));
  ASSERT_EQ(r.status, 0) << ReadAll("stderr.txt");
  std::map<std::string, std::string> modes;  // path -> "mode owner"
  for (const std::string& line : Lines(r.out)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    modes[path] = mode + " " + owner;
  }
  std::vector<std::pair<std::string, std::string>> expected = {
      {"./usr/lib/libcoblenix32.so", "-rw-r--r-- root/root"},
      {"./usr/include/coblenix32.h", "-rw-r--r-- root/root"},
      {"./usr/lib/pkgconfig/coblenix32.pc", "-rw-r--r-- root/root"},
      {"./usr/share/man/man3/coblenix32.3.gz", "-rw-r--r-- root/root"},
      {"./usr/share/doc/fiscaltools/copyright", "-rw-r--r-- root/root"},
      {"./usr/share/doc/fiscaltools/changelog.Debian.gz", "-rw-r--r-- root/root"},
      {"./usr/share/doc/fiscaltools/README.md.gz", "-rw-r--r-- root/root"},
      {"./usr/share/lintian/overrides/fiscaltools", "-rw-r--r-- root/root"},
  };
  for (const std::string& program : kPrograms) {
    expected.push_back({"./usr/bin/" + program, "-rwxr-xr-x root/root"});
    expected.push_back({"./usr/share/man/man1/" + program + ".1.gz", "-rw-r--r-- root/root"});
  }
  for (const auto& [path, mode] : expected) {
    ASSERT_TRUE(modes.count(path)) << path << " is not in the package:\n" << r.out;
    EXPECT_EQ(modes[path], mode) << path;
  }
  // Nothing else but the folders that hold these.
  for (const auto& [path, mode] : modes) {
    if (mode[0] == 'd') continue;
    bool listed = false;
    for (const auto& entry : expected) listed |= entry.first == path;
    EXPECT_TRUE(listed) << path << " " << mode;
  }
}

TEST_F(PackageTest, ControlFieldsNameTheProjectAndItsVersion) {
  REQUIRE_PACKAGE();
  EXPECT_EQ(Field("Package"), "fiscaltools");
  EXPECT_EQ(Field("Version"), kVersion);
  EXPECT_EQ(Field("Section"), "utils");
  EXPECT_EQ(Field("Priority"), "optional");
  EXPECT_NE(Field("Maintainer").find('@'), std::string::npos);
  const std::vector<std::string> description = Lines(Field("Description"));
  ASSERT_GT(description.size(), 3u);
  EXPECT_EQ(description[0], "service tools for a Panamanian fiscal printer");
  for (size_t i = 1; i < description.size(); ++i) {
    EXPECT_EQ(description[i][0], ' ') << description[i];
    EXPECT_LE(description[i].size(), 80u) << description[i];
  }
  EXPECT_EQ(fs::path(PackagePath()).filename().string(),
            "fiscaltools_" + kVersion + "_" + Field("Architecture") + ".deb");
}

// The top entry of the package's change log is the package's own version.
TEST_F(PackageTest, ChangelogBeginsWithThePackagesVersion) {
  REQUIRE_PACKAGE();
  const fs::path changelog = kRoot / "usr/share/doc/fiscaltools/changelog.Debian.gz";
  Outcome r = Shell("gzip -dc " + Quoted(changelog.string()));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Lines(r.out).at(0), "fiscaltools (" + kVersion + ") unstable; urgency=medium");
}

// Each shared library that a binary of the package names (its NEEDED entries) comes from a
// package that the Depends field names: the field was worked out from the binaries, not written
// by hand.
TEST_F(PackageTest, DependsOnThePackagesOfEveryLibraryTheBinariesNeed) {
  REQUIRE_PACKAGE();
  std::vector<fs::path> binaries = {kRoot / "usr/lib/libcoblenix32.so"};
  for (const std::string& program : kPrograms) binaries.push_back(kRoot / "usr/bin" / program);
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
  const std::set<std::string> depends = DependedOn(Field("Depends"));
  for (const auto& [soname, path] : path_of) {
    const std::string file = fs::path(path).filename().string();
    ASSERT_TRUE(package_of.count(file)) << soname << " at " << path << " is in no package";
    EXPECT_TRUE(depends.count(package_of[file]))
        << soname << " of " << package_of[file] << ", needed by "
        << *needed_by[soname].begin() << "; Depends: " << Field("Depends");
  }
  // The C and C++ runtime, the window tools' Qt and the console tools' OpenSSL among them.
  EXPECT_GE(path_of.size(), 7u);
}

// lintian, as Debian's archive runs it, finds no error and no warning.
TEST_F(PackageTest, LintianFindsNothingWrong) {
  REQUIRE_PACKAGE();
  Outcome r = Shell("lintian --fail-on error,warning " + Quoted(PackagePath()) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const std::string& line : Lines(r.out)) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
  }
}

// The install script, run as dpkg runs it after unpacking. It only prints: the working folder
// it runs in stays empty.
class InstallScriptTest : public PackageTest {
 protected:
  ~InstallScriptTest() override {
    if (!stub_dir_.empty()) fs::remove_all(stub_dir_);
  }
  Outcome Configure(const std::string& environment) {
    Outcome r = Shell("env -u SUDO_USER -u PKEXEC_UID " + environment + " " +
                    Quoted((kControl / "postinst").string()) + " configure");
    EXPECT_TRUE(ReadAll("stderr.txt").empty()) << ReadAll("stderr.txt");
    fs::remove("stderr.txt");
    EXPECT_TRUE(fs::is_empty(dir_.path()));
    return r;
  }
  // A PATH whose id(1) puts the installing user in `groups`.
  std::string UserInGroups(const std::string& groups) {
    if (stub_dir_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "ft-id-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) stub_dir_ = pattern;
    }
    std::ofstream(stub_dir_ / "id") << "#!/bin/sh\necho '" << groups << "'\n";
    fs::permissions(stub_dir_ / "id", fs::perms::owner_all);
    return "PATH=" + stub_dir_.string() + ":$PATH";
  }

 private:
  fs::path stub_dir_;
};

const std::string kJoin = "add the user with sudo usermod -aG dialout \"$USER\" and log in again.";

TEST_F(InstallScriptTest, TellsAUserOutsideTheGroupHowToJoinIt) {
  REQUIRE_PACKAGE();
  const std::string path = UserInGroups("maria plugdev users");
  Outcome r = Configure(path + " SUDO_USER=maria");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "The user maria is outside the dialout group and cannot open the serial "
                   "port: " + kJoin + "\n");
  // The system's own id(1): Debian's nobody is in no group but nogroup.
  Outcome nobody = Configure("SUDO_USER=nobody");
  EXPECT_EQ(nobody.status, 0);
  EXPECT_EQ(nobody.out, "The user nobody is outside the dialout group and cannot open the "
                        "serial port: " + kJoin + "\n");
}

TEST_F(InstallScriptTest, SaysNothingToAUserInTheGroupOrToRoot) {
  REQUIRE_PACKAGE();
  const std::string path = UserInGroups("maria dialout users");
  Outcome in_group = Configure(path + " SUDO_USER=maria");
  EXPECT_EQ(in_group.status, 0);
  EXPECT_EQ(in_group.out, "");
  Outcome root = Configure(path + " SUDO_USER=root");
  EXPECT_EQ(root.status, 0);
  EXPECT_EQ(root.out, "");
}

// Root installing on its own behalf: the users of the port are not known, so the line says what
// any of them must do.
TEST_F(InstallScriptTest, TellsEveryUserWhenItCannotTellWhoInstalls) {
  REQUIRE_PACKAGE();
  Outcome r = Configure("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "A user outside the dialout group cannot open the serial port: " + kJoin + "\n");
}

// Upgrades and the other steps dpkg runs the script for print nothing.
TEST_F(InstallScriptTest, PrintsOnlyWhenThePackageIsConfigured) {
  REQUIRE_PACKAGE();
  Outcome r = Shell("env -u SUDO_USER -u PKEXEC_UID " + Quoted((kControl / "postinst").string()) +
                  " abort-upgrade 1.0.0-1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
