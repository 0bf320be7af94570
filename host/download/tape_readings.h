// The readings of one audit download, and what they prove together.
//
// A download reads its range's tape from the printer block by block (TapeReading). The link's
// 16-bit sum lets some damage through (two opposite flips in one frame), so a reading that does
// not prove itself (a block that does not decode, the printer's signature, the index as the
// reader checks it) may owe that to the line as much as to the printer. The download then reads
// the Zs in doubt again, at most twice more, and DownloadReadings decides on what it read:
//   - a tape that proves itself passes: a reading, or the Zs of the readings put together (each Z
//     as one of its readings gave it) under a signature and a key that the printer sent;
//   - the same bytes again: the verdict stands, for it is the printer's own tape that fails;
//   - readings that differ and none that proves itself: the line damaged the transfer.
//
// The Zs in doubt are those that no reading has proved and whose readings differ, or whose every
// reading fails to decode: after a first reading whose only faults are blocks that do not decode,
// those Zs. Where no Z is in doubt and nothing passes (the signature or the index fails with every
// Z decoded), the whole range is; so is it when the blocks' Z numbers do not make one tape (a Z
// the index cannot hold, a Z whose first block lacks "<~", a Z that comes twice, more than 1901).
// Zs in doubt are asked for on their own, each run of them as one range, and the printer signs
// what it sends of such a range: a re-read whose signature holds proves its Zs.
//
// Decisions and evaluations use Crypto's shared digest context (host/download/crypto.h).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

// One Z of a reading: the blocks that came one after another under one Z number.
struct TapeSegment {
  unsigned z = 0;
  std::string bytes;  // decoded, up to the first fault
  std::string fault;  // the first fault of its text (an error's context), empty when none
  std::string text;   // the text as it came, kept only once a fault is found, to compare

  bool operator==(const TapeSegment& o) const {
    return z == o.z && bytes == o.bytes && fault == o.fault && text == o.text;
  }
};

// One reading from the printer: a whole range, or the Zs of a run in doubt asked on their own.
class TapeReading {
 public:
  // A reading of the download's whole range.
  TapeReading() = default;
  // A re-read of the Zs `asked` (in the order the tape holds them), asked as one range.
  explicit TapeReading(std::vector<unsigned> asked) : asked_(std::move(asked)), whole_(false) {}

  // One data block, as it came; the blocks of a reading come in order, one reading at a time
  // (the ASCII85 decoder's state runs on across the blocks of a Z). A block past a fault of its
  // Z is only kept as text. False, with error 49 recorded, only for a tape whose file would pass
  // 32-bit offsets: that ends the download.
  bool AddBlock(unsigned z, const std::string& data);
  // The final block's text (the signature over the reading's data) and the key the printer sent
  // for this reading.
  void Finish(const std::string& signature, const std::string& key);

  bool Whole() const { return whole_; }
  const std::vector<unsigned>& Asked() const { return asked_; }
  const std::vector<TapeSegment>& Segments() const { return segments_; }
  const std::string& Signature() const { return signature_; }
  const std::string& Key() const { return key_; }
  // The first fault of its blocks, in the order they came; empty when none.
  const std::string& Fault() const { return fault_; }
  // Whether its Zs can be taken one by one: every Z once, and no fault but a block that does not
  // decode.
  bool Separate() const { return separate_; }
  // The bytes decoded so far, of every Z.
  uint64_t Bytes() const { return bytes_; }

 private:
  bool StartZ(unsigned z, const std::string& data, size_t* skip);
  void Fail(TapeSegment& segment, const std::string& fault, const std::string& data);

  std::vector<unsigned> asked_;
  bool whole_ = true;
  std::vector<TapeSegment> segments_;
  std::set<unsigned> seen_;
  std::string signature_;
  std::string key_;
  std::string fault_;
  bool separate_ = true;
  uint64_t bytes_ = 0;
};

// Whether a tape proves itself: every Z decoded, the index it gives passes ZIndexCheck, and the
// signature holds for its data under the key (SignatureHolds of host/download/audit_download.h).
bool TapeProves(const std::vector<const TapeSegment*>& zs, const std::string& signature,
                const std::string& key);

class DownloadReadings {
 public:
  // The readings a download takes at most: the first and two more.
  static constexpr int kReadings = 3;
  // The tapes put together that one decision tries at most.
  static constexpr int kTries = 64;

  enum class Step {
    kPasses,     // Chosen() proves itself
    kStands,     // the readings agree: Chosen() is the printer's tape, and what fails is its own
    kReadWhole,  // the whole range again
    kReadZs,     // the Zs of Runs() again
    kDamaged,    // the readings differ and none proves itself: the line damaged the transfer
  };

  // A run of Zs in doubt, asked as the range first..last; `zs` are the Zs the tape holds there.
  struct Run {
    unsigned first = 0, last = 0;
    std::vector<unsigned> zs;
  };

  // The tape to write: its Zs in order, the signature and the key; with kStands, `fault` is the
  // fault of its blocks that the readings confirmed (empty when they decode: the signature or the
  // index is what fails).
  struct Tape {
    std::vector<const TapeSegment*> zs;
    std::string signature;
    std::string key;
    std::string fault;
  };

  // The readings of one round (the first, a whole range, or every run asked), in the order read.
  void Add(TapeReading reading);
  // Decides on the readings added so far; each call ends a round.
  Step Decide();
  const std::vector<Run>& Runs() const { return runs_; }
  const Tape& Chosen() const { return chosen_; }
  int Rounds() const { return rounds_; }
  // A reading as it came, for a download that proves nothing: `fault` is its first fault.
  static Tape AsRead(const TapeReading& reading);

 private:
  // One reading of a Z, as distinct from the others.
  struct Variant {
    const TapeSegment* segment = nullptr;
    int round = 0;    // the last round that read it so
    int count = 0;    // the readings that gave it
    bool proved = false;
  };
  struct Readings {
    std::vector<Variant> variants;
    int count = 0;
  };

  void Note(const TapeSegment& segment, bool proved);
  static void NoteText(std::vector<std::string>& texts, const std::string& text);
  bool Proved(const TapeReading& reading) const;
  const TapeReading* Whole() const;
  std::vector<const Variant*> Options(unsigned z) const;
  bool TryTapes();
  bool Confirmed();
  const Variant* Latest(unsigned z) const;
  bool Settled(unsigned z) const;
  void Stand(const std::string& fault);
  void FindRuns();

  std::deque<TapeReading> readings_;
  std::map<unsigned, Readings> zs_;
  // Distinct texts, the latest last: the signatures of whole readings, and every key.
  std::vector<std::string> signatures_;
  int signature_readings_ = 0;
  std::vector<std::string> keys_;
  int key_readings_ = 0;
  int key_round_ = 0;  // the last round whose key was noted
  int rounds_ = 0;
  std::vector<Run> runs_;
  Tape chosen_;
};
