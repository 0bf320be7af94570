// The audit download file as it is written: header first (zeros where the signature and the
// index go, then the sequence number), then the decoded bytes of each data block; the final
// block's signature text and the index are written over the header last.
//
// The file appears under its name only whole: everything goes into a temporary beside it
// (base/replace_file.h), which Commit renames over the name. A download that fails, or a writer
// destroyed before Commit, removes the temporary and leaves a file of that name from an earlier
// download as it was.
//
// With checking on (fandrel), the writer also keeps what a download must prove before it
// replaces anything: the SHA-1 digest of the data area, for the printer's signature, and each
// Z's marker, which must name the Z of its index entry.
//
// Every failure records an error with a context that names it and returns false: error 49 when
// the file cannot be created or written, a Z's first block lacks "<~", a block does not decode or
// would decode to more than 1024 bytes, a 1902nd Z, or data past 32-bit offsets; error 38 when a
// checked Z's data does not begin with its own marker.
#pragma once

#include <cstdint>
#include <string>

#include "base/replace_file.h"

struct ZIndexEntry;

class AuditFileWriter {
 public:
  // The file's offsets are 32-bit: no byte may lie past this offset.
  static constexpr uint64_t kMaxOffset = UINT32_MAX;
  static constexpr size_t kMarkerSize = 14;

  // `index` holds HostInterface::Z_INDEX_SIZE entries, cleared by the caller; it is filled as
  // the Zs start. `name` must outlive the writer. `max_offset` is lowered only by tests, which
  // cannot send 4 GB over a line.
  AuditFileWriter(ZIndexEntry* index, const std::string& name, bool checked,
                  uint64_t max_offset = kMaxOffset)
      : index_(index), name_(name), checked_(checked), max_offset_(max_offset) {}
  AuditFileWriter(const AuditFileWriter&) = delete;
  AuditFileWriter& operator=(const AuditFileWriter&) = delete;

  // Creates the temporary and writes the header; with checking, starts the digest.
  bool Create(uint32_t sequence);
  // Decodes one data block of Z `z` and appends its bytes; a Z that differs from the last
  // block's starts a new index entry.
  bool AddBlock(unsigned z, const std::string& data);
  // Writes the signature text (cut to 256 characters) and the index over the header. With
  // checking, the last Z's marker must be whole. The digest is then complete (Crypto's shared
  // context) for Crypto::VerifySignature.
  bool Finish(const std::string& signature);
  // Makes the file appear under its name.
  bool Commit();

 private:
  bool StartZ(unsigned z, const std::string& data, size_t* skip);
  bool Append(const unsigned char* bytes, size_t size);
  bool TakeMarker(const unsigned char* bytes, size_t size);
  bool MarkerComplete() const;
  bool WriteFailed();

  ZIndexEntry* index_;
  const std::string& name_;
  const bool checked_;
  const uint64_t max_offset_;
  FileReplacement file_;
  uint64_t position_ = 0;
  int count_ = 0;
  bool started_ = false;
  unsigned current_z_ = 0;
  unsigned char marker_[kMarkerSize] = {};  // the current Z's first bytes, while checking
  size_t marker_bytes_ = 0;
};
