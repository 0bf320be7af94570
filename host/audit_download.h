// The audit download file as it is written: header first (zeros where the signature and the
// index go, then the sequence number), then the decoded bytes of each data block; the final
// block's signature text and the index are written over the header last, so a download that
// stops half way leaves a file that a reader takes as holding no Z.
//
// Every failure records error 49 with a context that names it and returns false: the file
// cannot be created or written, a Z's first block lacks "<~", a block does not decode or would
// decode to more than 1024 bytes, a 1902nd Z, or data past 32-bit offsets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct ZIndexEntry;

class AuditFileWriter {
 public:
  // The file's offsets are 32-bit: no byte may lie past this offset.
  static constexpr uint64_t kMaxOffset = UINT32_MAX;

  // `index` holds HostInterface::Z_INDEX_SIZE entries, cleared by the caller; it is filled as
  // the Zs start. `name` must outlive the writer. `max_offset` is lowered only by tests, which
  // cannot send 4 GB over a line.
  AuditFileWriter(ZIndexEntry* index, const std::string& name, uint64_t max_offset = kMaxOffset)
      : index_(index), name_(name), max_offset_(max_offset) {}
  ~AuditFileWriter() {
    if (file_ != nullptr) std::fclose(file_);
  }
  AuditFileWriter(const AuditFileWriter&) = delete;
  AuditFileWriter& operator=(const AuditFileWriter&) = delete;

  // Creates the file and writes its header.
  bool Create(uint32_t sequence);
  // Decodes one data block of Z `z` and appends its bytes; a Z that differs from the last
  // block's starts a new index entry.
  bool AddBlock(unsigned z, const std::string& data);
  // Writes the signature text (cut to 256 characters) and the index over the header and closes
  // the file.
  bool Finish(const std::string& signature);

 private:
  bool StartZ(unsigned z, const std::string& data, size_t* skip);
  bool Write(const void* bytes, size_t size);

  ZIndexEntry* index_;
  const std::string& name_;
  const uint64_t max_offset_;
  std::FILE* file_ = nullptr;
  uint64_t position_ = 0;
  int count_ = 0;
  bool started_ = false;
  unsigned current_z_ = 0;
};
