// The audit download fed with printer blocks: each input line is one block, its first byte the Z
// number and the rest the block's data. The blocks are read as a download reads them
// (TapeReading), the readings decide (DownloadReadings, the same blocks read again where they
// ask for it), and what they choose, or the reading as it came, goes through the audit download
// file writer three times: plain, and with the checks of a proving download (the index check,
// digest) that refuses what fails them or only notes it. The file goes into a folder of the
// process's own, and is never committed: the temporary is removed each time.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/download/audit_download.h"
#include "host/download/tape_readings.h"
#include "host/printer/host_interface.h"

namespace {

// Made at the first input, removed (empty) when the process ends.
struct Folder {
  Folder() {
    if (mkdtemp(path.data()) == nullptr) abort();
    file = path + "/audit.dat";
  }
  ~Folder() { rmdir(path.c_str()); }
  std::string path = "/tmp/audit-download-fuzz-XXXXXX";
  std::string file;
};

const std::string& FileName() {
  static const Folder folder;
  return folder.file;
}

struct Block {
  unsigned z;
  std::string data;
};

std::vector<Block> Blocks(const std::string& input) {
  std::vector<Block> blocks;
  size_t pos = 0;
  while (pos < input.size()) {
    size_t end = input.find('\n', pos);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty()) blocks.push_back({static_cast<unsigned char>(line[0]), line.substr(1)});
  }
  return blocks;
}

const std::string kSignature(300, 'a');
const std::string kKey = "no key";

// The blocks of the Zs asked, as a printer would send them again.
bool Read(const std::vector<Block>& blocks, TapeReading& reading) {
  for (const Block& b : blocks) {
    const std::vector<unsigned>& asked = reading.Asked();
    if (!reading.Whole() && std::find(asked.begin(), asked.end(), b.z) == asked.end()) continue;
    if (!reading.AddBlock(b.z, b.data)) return false;
  }
  reading.Finish(kSignature, kKey);
  return true;
}

void Write(const DownloadReadings::Tape& tape, AuditFileWriter::Proof proof) {
  if (!tape.fault.empty()) return;
  ZIndexEntry index[HostInterface::Z_INDEX_SIZE] = {};
  AuditFileWriter writer(index, FileName(), proof);
  if (!writer.Create(1)) return;
  for (const TapeSegment* z : tape.zs) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(z->bytes.data());
    if (!writer.AddData(z->z, bytes, z->bytes.size())) return;
  }
  writer.Finish(tape.signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Block> blocks =
      Blocks(std::string(reinterpret_cast<const char*>(data), size));
  TapeReading first;
  if (!Read(blocks, first)) return 0;
  const DownloadReadings::Tape as_read = DownloadReadings::AsRead(first);
  DownloadReadings readings;
  readings.Add(first);
  DownloadReadings::Step step;
  for (;;) {
    step = readings.Decide();
    if (step == DownloadReadings::Step::kReadWhole) {
      TapeReading again;
      if (!Read(blocks, again)) return 0;
      readings.Add(std::move(again));
    } else if (step == DownloadReadings::Step::kReadZs) {
      for (const DownloadReadings::Run& run : readings.Runs()) {
        TapeReading again(run.zs);
        if (!Read(blocks, again)) return 0;
        readings.Add(std::move(again));
      }
    } else {
      break;
    }
  }
  using Proof = AuditFileWriter::Proof;
  for (Proof proof : {Proof::kNone, Proof::kRefuse, Proof::kNote}) Write(as_read, proof);
  if (step != DownloadReadings::Step::kDamaged) Write(readings.Chosen(), Proof::kNote);
  return 0;
}
