// A fault for the tools' own test builds (trosvane_broken_writes, mirkalo_broken_writes: the
// program's main linked with tools/common/tests/broken_writes.cc), for a write that neither a full
// folder nor a file-size limit can make fail, one inside a file's present length.
//
// When the environment variable named kBrokenWrites holds "FILE:FROM:TO", every write through the
// file layer (base/myio.h) to a file opened by the path FILE that begins at an offset in
// [FROM, TO) fails with EIO, as on a disk that cannot write there; every other call is the
// system's. Without the variable the program runs as it is built for users.
#pragma once

namespace testsupport {

inline constexpr char kBrokenWrites[] = "FT_BROKEN_WRITES";

}  // namespace testsupport
