// The working files of audit reading, "copy.aud" and "strings.aud" in the working folder, held
// by one process at a time (base/held_file.h).
//
// A Hold takes both files for its owner: when the process holds them already (another Hold, or
// HostFunctions::HoldWorkingFiles for the whole run), it shares that; otherwise each file is
// opened (made empty when missing, never emptied, never through a link) and locked, and
// registered for removal by a stop (base/stop_cleanup.h). When the last Hold of the process
// lets them go, each file that its name still names is removed, then unlocked. A file that
// another process holds, or that cannot be opened, fails the Take with its message on the
// standard error ("<file> está en uso por otro proceso", "<file> es un enlace simbólico",
// "<file> no es un archivo regular", "Error abriendo <file>: <reason>"), and nothing that the
// Take made is left. The operation log's pair ("log1.log", "log2.log", base/log.h), written
// beside them, is looked at first: a name of it that is a link or no regular file fails the Take
// in the same words, and nothing is opened. Before that, a name of the four that is a file with
// more than one name (a hard link, which a write would go through into the other name) fails the
// Take with "<file> tiene otro nombre (enlace duro)", and nothing is opened. Single-threaded.
#pragma once

#include "base/log.h"
#include "host/tape/cinta_auditoria.h"

namespace WorkingFiles {

constexpr char kTape[] = "copy.aud";
// Every file that reading an audit file writes in the working folder: the two that a Hold takes,
// then the operation log's pair (base/log.h).
constexpr const char* kNames[] = {kTape, CintaAuditoria::STRINGS_FILENAME, Log::kFiles[0],
                                  Log::kFiles[1]};

class Hold {
 public:
  Hold();
  ~Hold() { Release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // True when the files are held, by this Hold or before it.
  bool Take();
  void Release();

 private:
  bool held_ = false;
};

}  // namespace WorkingFiles
