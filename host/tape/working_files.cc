#include "host/tape/working_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/held_file.h"
#include "base/log.h"
#include "base/myio.h"
#include "base/stop_cleanup.h"
#include "host/host_functions.h"
#include "host/tape/cinta_auditoria.h"
#include "platform/regular_file.h"

namespace WorkingFiles {

namespace {

struct File {
  explicit File(const char* file_name) : name(file_name) {}
  const char* name;
  int descriptor = -1;
  StopCleanup::Registration stop;
};

// The process's hold of both files, shared by every Hold.
class Files {
 public:
  ~Files() { Drop(); }

  bool Acquire() {
    if (holders_ > 0 && StillOurs()) {
      ++holders_;
      return true;
    }
    // Named no more (the reader removed them after a reading): taken anew.
    Close();
    if (!NoneHasOtherNames() || !LogUsable()) {
      Drop();
      return false;
    }
    for (File& file : files_) {
      if (!Take(file)) {
        Drop();
        return false;
      }
    }
    ++holders_;
    return true;
  }

  void Let() {
    if (holders_ > 0 && --holders_ == 0) Drop();
  }

  void Drop() {
    holders_ = 0;
    for (File& file : files_) {
      // Still held: no other process works on it, so the name is this process's to remove.
      if (file.descriptor >= 0 && HeldFile::Names(file.name, file.descriptor)) {
        myunlink(file.name);
      }
    }
    Close();
  }

 private:
  bool StillOurs() const {
    for (const File& file : files_) {
      if (file.descriptor < 0 || !HeldFile::Names(file.name, file.descriptor)) return false;
    }
    return true;
  }

  void Close() {
    for (File& file : files_) {
      file.stop.Clear();
      if (file.descriptor >= 0) myclose(file.descriptor);
      file.descriptor = -1;
    }
  }

  static bool Take(File& file) {
    // Opened and registered with no stop in between.
    StopCleanup::Deferral deferred;
    const HeldFile::Result result =
        HeldFile::Take(file.name, cmyio::PlainPermission, file.descriptor);
    if (result == HeldFile::Result::Held && LinkedMeanwhile(file)) return false;
    if (result == HeldFile::Result::Held) {
      file.stop.Set(file.name, file.descriptor);
      return true;
    }
    if (result == HeldFile::Result::InUse) {
      HeldFile::SayInUse(stderr, file.name);
    } else {
      const int error = errno;
      if (!SayRefused(file.name)) {
        std::fprintf(stderr, "Error abriendo %s: %s\n", file.name, std::strerror(error));
      }
    }
    file.descriptor = -1;
    return false;
  }

  // A file with another name would be written through into that name too. Every name is looked
  // at before anything is opened, so that nothing is made for a run that is refused.
  static bool NoneHasOtherNames() {
    for (const char* name : kNames) {
      const std::string refused = platform::HardLinkedName(name);
      if (!refused.empty()) {
        std::fprintf(stderr, "%s\n", refused.c_str());
        return false;
      }
    }
    return true;
  }

  // A name linked to another file between the look and the open: let go untouched.
  static bool LinkedMeanwhile(File& file) {
    struct stat st;
    if (::fstat(file.descriptor, &st) != 0 || !platform::HasOtherNames(st)) return false;
    std::fprintf(stderr, "%s tiene otro nombre (enlace duro)\n", file.name);
    myclose(file.descriptor);
    file.descriptor = -1;
    return true;
  }

  // The operation log is written beside the working files, by the same rules: a name of its pair
  // that is a link or no regular file is refused before anything is read.
  static bool LogUsable() {
    for (const char* name : Log::kFiles) {
      if (SayRefused(name)) return false;
    }
    return true;
  }

  // Says why `name` is refused for what is under it; false when it is not.
  static bool SayRefused(const char* name) {
    const std::string refused = platform::RefusedName(name);
    if (refused.empty()) return false;
    std::fprintf(stderr, "%s\n", refused.c_str());
    return true;
  }

  int holders_ = 0;
  File files_[2] = {File(kTape), File(CintaAuditoria::STRINGS_FILENAME)};
};

Files& TheFiles() {
  static Files files;
  return files;
}

}  // namespace

// The process's files are made before any Hold, so that they outlive every Hold, a static one
// too.
Hold::Hold() { TheFiles(); }

bool Hold::Take() {
  if (!held_) held_ = TheFiles().Acquire();
  return held_;
}

void Hold::Release() {
  if (held_) TheFiles().Let();
  held_ = false;
}

}  // namespace WorkingFiles

namespace HostFunctions {

bool HoldWorkingFiles() {
  // Held until the process ends.
  static WorkingFiles::Hold run;
  return run.Take();
}

}  // namespace HostFunctions
