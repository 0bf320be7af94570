// Files that one process at a time works on: a run's working files and the temporary beside an
// output it is writing.
//
// A file is held through an exclusive lock (flock) on a descriptor of it, for as long as the
// descriptor stays open: a second process that asks for it while the first holds it is told so
// at once (InUse) and must leave the file alone. A file of that name that nobody holds is what a
// run that died left; it is taken over (Take) or replaced (TakeNew). Nothing is emptied or
// removed before its lock is held, and once a lock is held the name is checked to name the very
// file locked (another process may have removed it and made a new one meanwhile); when it does
// not, the step is taken again.
//
// The system calls that make and open files go through the myio seam (base/myio.h). Nothing is
// printed; errno tells the reason of a failure (EWOULDBLOCK for InUse).
#pragma once

#include <cstdio>
#include <string>

namespace HeldFile {

enum class Result { Held, InUse, Failed };

// Opens `path` for reading and writing, never through a symbolic link and never emptying it,
// creating it with `permission` (0666 less the process's mask for cmyio::PlainPermission) when
// it is missing, and locks it. A name that is not a regular file fails (EISDIR for a folder,
// EEXIST for anything else). On Held, `descriptor` holds the lock.
Result Take(const char* path, int permission, int& descriptor);

// Creates `path` new, as mycreate_new makes it (exactly `permission`), and locks it. A regular
// file of that name that nobody holds is removed first, and so is anything else that is no
// folder (a link, a pipe): no run leaves those. A folder fails with EISDIR. On Held,
// `descriptor` holds the lock.
Result TakeNew(const char* path, int permission, int& descriptor);

// Removes the regular file `path` when no process holds it: what a run that died left (and, as
// TakeNew does, anything else of that name that is no folder). Held when it is gone (or was never
// there), InUse when a process holds it (it stays), Failed when it cannot be looked at or
// removed.
Result RemoveUnheld(const char* path);

// Whether `path` names the file open on `descriptor` (the same device and inode, no link
// followed).
bool Names(const char* path, int descriptor);

// "<path> está en uso por otro proceso\n", the message of a file that another run holds.
std::string InUseText(const std::string& path);
void SayInUse(std::FILE* stream, const std::string& path);

}  // namespace HeldFile
