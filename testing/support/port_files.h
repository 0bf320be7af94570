// The ports' settings files of a test's own: the user's (through XDG_CONFIG_HOME) and the
// system's (through FISCAL_SYSTEM_PORTS_FILE) in a folder that the test names, never the
// machine's /etc/fiscal or the real HOME. Both are missing until the test writes them; the
// environment is put back when the object goes.
//
//   testsupport::ScratchDir dir;
//   testsupport::PortFiles files(dir.path());
//   files.WriteUser("[Puertos]\nCOM1=" + printer.SlavePath() + "\nBAUD1=19200\n");
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/support/scoped_env.h"

namespace testsupport {

class PortFiles {
 public:
  explicit PortFiles(const std::filesystem::path& folder)
      : config_(folder / "config"), system_(folder / "etc" / "puertos.ini") {
    config_home_.Set(config_.c_str());
    system_file_.Set(system_.c_str());
  }

  std::string UserPath() const { return (config_ / "fiscal" / "puertos.ini").string(); }
  std::string SystemPath() const { return system_.string(); }

  void WriteUser(const std::string& text) const { Write(UserPath(), text, 0644); }
  // The system's file, as root would write it (0644), or with other permission bits.
  void WriteSystem(const std::string& text, mode_t mode = 0644) const {
    Write(SystemPath(), text, mode);
  }

  static void Write(const std::string& path, const std::string& text, mode_t mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
  }

 private:
  std::filesystem::path config_;
  std::filesystem::path system_;
  ScopedEnv config_home_{"XDG_CONFIG_HOME"};
  ScopedEnv system_file_{"FISCAL_SYSTEM_PORTS_FILE"};
};

}  // namespace testsupport
