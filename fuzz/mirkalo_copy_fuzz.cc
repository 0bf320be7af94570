// The copy engine of mirkalo on arbitrary documents: the bytes after a 13-byte head are read as
// the records of one Z of the audit tape, and every tree the tape reader makes of them is printed
// as a copy, without a printer, at arbitrary widths and in either layout. No line may pass 511
// characters, on the printer or in the plain file.
//
// Head: byte 0 bit 0 chooses the roll layout, bit 1 a fiscal document; then the line, amount
// and description widths as three little-endian 32-bit numbers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string_view>

#include "fuzz/run_folder.h"
#include "host/tape/host_audit.h"
#include "testing/tapebuilder/tape_builder.h"
#include "tools/mirkalo/copy_engine.h"

namespace {

constexpr unsigned kZ = 7;
constexpr size_t kHead = 13;

void Check(std::string_view line) {
  if (line.size() > CopyEngine::MAX_LINE || line.find('\0') != std::string_view::npos) std::abort();
}

const CopyEngine::Output kSink = {
    [] { return true; },
    [] { return true; },
    [](const char* line) {
      Check(line);
      return true;
    },
    [] { return true; },
    [](std::string_view line) { Check(line); },
};

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::list<HostAudit::AuditNode> ReadDocuments(const uint8_t* data, size_t size) {
  HostAudit audit("copy.aud", true);
  audit.SetSeqNum(1);
  audit.NewZ(kZ);
  const tapebuilder::Bytes marker = tapebuilder::ZetaMarker(kZ, 0);
  audit.RawWrite(marker.data(), static_cast<unsigned>(marker.size()));
  audit.RawWrite(data, static_cast<unsigned>(size));
  if (!audit.OpenZ(kZ)) return {};
  return audit.LeerJornada(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The working files go into a folder of their own, and every run goes back to the folder it
  // started in, where the fuzzer reads and writes its inputs by relative paths. The reader and
  // the sheet layout print on the standard output, which the fuzzer has no use for.
  static const int home = open(".", O_RDONLY | O_DIRECTORY);
  static const int scratch = open(fuzzing::RunFolder().c_str(), O_RDONLY | O_DIRECTORY);
  if (home < 0 || scratch < 0 || !fuzzing::QuietStandardOutput()) std::abort();
  if (size < kHead) return 0;
  CopyEngine::SetOutput(&kSink);
  if (fchdir(scratch) != 0) std::abort();
  const std::list<HostAudit::AuditNode> documents = ReadDocuments(data + kHead, size - kHead);
  if (fchdir(home) != 0) std::abort();
  CopyEngine::SetWidths(Le32(data + 1), Le32(data + 5), Le32(data + 9));
  CopyEngine::UseLayout(data[0] & 1);
  CopyEngine::EsComprobanteFiscal = (data[0] & 2) != 0;
  for (const HostAudit::AuditNode& document : documents) CopyEngine::Print(document.children);
  return 0;
}
