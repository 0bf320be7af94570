// Reads arbitrary bytes as the audit tape of one Z, as the audit file reader would: a working
// copy gets the Z (a valid marker, then the bytes as its records), then the Z is read into
// document trees and dumped as XML. The first byte chooses the character conversion and whether
// the bytes are instead opened as a whole tape file, through its header repairs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/run_folder.h"
#include "host/tape/host_audit.h"

namespace {

constexpr unsigned kZ = 5;

// The working files go into a folder of their own. The fuzzer reads its inputs by paths that
// may be relative, so every run goes back to the folder it started in.
class ScratchFolder {
 public:
  ScratchFolder() {
    static int home = -1;
    static int scratch = -1;
    if (home < 0) {
      static char pattern[] = "/tmp/tape-reader-fuzz-XXXXXX";
      home = open(".", O_RDONLY | O_DIRECTORY);
      if (home < 0 || mkdtemp(pattern) == nullptr) std::abort();
      scratch = open(pattern, O_RDONLY | O_DIRECTORY);
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(pattern, ec);
      });
      if (scratch < 0) std::abort();
    }
    home_ = home;
    if (fchdir(scratch) != 0) std::abort();
  }
  ~ScratchFolder() {
    if (fchdir(home_) != 0) std::abort();
  }

 private:
  int home_;
};

std::vector<unsigned char> Marker(unsigned z) {
  std::vector<unsigned char> m(CintaAuditoria::MARKER_SIZE, 0);
  uint32_t magic = CintaAuditoria::ZETA_MAGIC;
  uint32_t check = magic + z;
  for (int i = 0; i < 4; ++i) {
    m[i] = static_cast<unsigned char>(magic >> (8 * i));
    m[10 + i] = static_cast<unsigned char>(check >> (8 * i));
  }
  m[4] = static_cast<unsigned char>(z);
  m[5] = static_cast<unsigned char>(z >> 8);
  return m;
}

void ReadCopy(const uint8_t* data, size_t size, bool oem) {
  HostAudit audit("copy.aud", true);
  audit.SetSeqNum(1);
  audit.NewZ(kZ);
  std::vector<unsigned char> marker = Marker(kZ);
  audit.RawWrite(marker.data(), static_cast<unsigned>(marker.size()));
  audit.RawWrite(data, static_cast<unsigned>(size));
  if (audit.OpenZ(kZ)) audit.LeerJornada(oem);
  audit.WriteXML("dump.xml", kZ);
}

void OpenTapeFile(const uint8_t* data, size_t size, bool oem) {
  std::FILE* f = std::fopen("copy.aud", "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  HostAudit audit("copy.aud", false);
  for (unsigned z = 1; z <= CintaAuditoria::MAX_Z; ++z) {
    if (audit.header().index[z - 1].offset != 0 && audit.OpenZ(z)) audit.LeerJornada(oem);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The reader announces every Z it copies; the fuzzer has no use for it.
  if (!fuzzing::QuietStandardOutput()) std::abort();
  ScratchFolder folder;
  bool oem = data[0] & 1;
  if (data[0] & 2) {
    OpenTapeFile(data + 1, size - 1, oem);
  } else {
    ReadCopy(data + 1, size - 1, oem);
  }
  return 0;
}
