#include "host/working_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/held_file.h"
#include "base/myio.h"
#include "base/stop_cleanup.h"
#include "host/cinta_auditoria.h"
#include "host/host_functions.h"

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
    if (result == HeldFile::Result::Held) {
      file.stop.Set(file.name, file.descriptor);
      return true;
    }
    if (result == HeldFile::Result::InUse) {
      HeldFile::SayInUse(stderr, file.name);
    } else {
      std::fprintf(stderr, "Error abriendo %s: %s\n", file.name, std::strerror(errno));
    }
    file.descriptor = -1;
    return false;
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
