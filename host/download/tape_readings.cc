// The readings of one audit download: the blocks decoded as they come, and the decision on what
// the readings prove.
#include "host/download/tape_readings.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/ascii85.h"
#include "host/download/audit_download.h"
#include "host/download/crypto.h"

namespace {

// What one block may decode to.
constexpr unsigned kBlockBuffer = 1024;
// The start mark of a Z's text, in its first block only.
constexpr char kStartMark[] = "<~";

}  // namespace

// --- One reading ----------------------------------------------------------------------------

void TapeReading::Fail(TapeSegment& segment, const std::string& fault, const std::string& data) {
  segment.fault = fault;
  segment.text = data;
  if (fault_.empty()) fault_ = fault;
}

// A new Z begins with this block; false when it cannot (the fault is noted).
bool TapeReading::StartZ(unsigned z, const std::string& data, size_t* skip) {
  segments_.push_back({});
  TapeSegment& segment = segments_.back();
  segment.z = z;
  if (!seen_.insert(z).second) separate_ = false;
  const std::string fault = ZEntryFault(z, static_cast<int>(segments_.size() - 1));
  if (!fault.empty() || data.compare(0, 2, kStartMark) != 0) {
    separate_ = false;
    Fail(segment, fault.empty() ? "Encabezamiento del paquete ASCII85 no encontrado!" : fault, data);
    return false;
  }
  DEC85::Init();
  *skip = 2;
  return true;
}

bool TapeReading::AddBlock(unsigned z, const std::string& data) {
  size_t skip = 0;
  if ((segments_.empty() || z != segments_.back().z) && !StartZ(z, data, &skip)) return true;
  TapeSegment& segment = segments_.back();
  if (!segment.fault.empty()) {
    segment.text += data;
    return true;
  }
  // Decoding into room for the worst case tells a block that is too large from a bad one.
  const size_t length = data.size() - skip;
  std::string out(4 * length + 4, '\0');
  const int n = DEC85::Decode(reinterpret_cast<const unsigned char*>(data.data()) + skip,
                              static_cast<unsigned>(length),
                              reinterpret_cast<unsigned char*>(out.data()),
                              static_cast<unsigned>(out.size()));
  char text[96];
  if (n < 0 || static_cast<unsigned>(n) > kBlockBuffer) {
    if (n < 0) {
      std::snprintf(text, sizeof text, "Bloque ASCII85 inv\xA0lido en la Z %u", z);
    } else {
      std::snprintf(text, sizeof text, "Bloque de la Z %u mayor de %u bytes", z, kBlockBuffer);
    }
    Fail(segment, text, data);
    return true;
  }
  if (AuditFileWriter::kDataStart + bytes_ + static_cast<unsigned>(n) >
      AuditFileWriter::kMaxOffset) {
    return FailAudit(kPastOffsets);
  }
  segment.bytes.append(out, 0, static_cast<size_t>(n));
  bytes_ += static_cast<unsigned>(n);
  return true;
}

void TapeReading::Finish(const std::string& signature, const std::string& key) {
  signature_ = signature;
  key_ = key;
}

bool TapeProves(const std::vector<const TapeSegment*>& zs, const std::string& signature,
                const std::string& key) {
  ZIndexCheck check;
  Crypto::BeginSignatureVerification();
  uint64_t at = AuditFileWriter::kDataStart;
  for (const TapeSegment* segment : zs) {
    if (!segment->fault.empty()) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(segment->bytes.data());
    if (!check.Entry(segment->z, at) || !check.Data(bytes, segment->bytes.size())) return false;
    Crypto::AddSignatureVerification(bytes, segment->bytes.size());
    at += segment->bytes.size();
  }
  return check.End() && SignatureHolds(key, signature);
}

// --- The decision -----------------------------------------------------------------------------

void DownloadReadings::NoteText(std::vector<std::string>& texts, const std::string& text) {
  for (auto it = texts.begin(); it != texts.end(); ++it) {
    if (*it == text) {
      texts.erase(it);
      break;
    }
  }
  texts.push_back(text);
}

void DownloadReadings::Note(const TapeSegment& segment, bool proved) {
  Readings& readings = zs_[segment.z];
  ++readings.count;
  for (Variant& v : readings.variants) {
    if (*v.segment == segment) {
      ++v.count;
      v.round = rounds_ + 1;
      v.proved = v.proved || proved;
      return;
    }
  }
  readings.variants.push_back({&segment, rounds_ + 1, 1, proved});
}

// A re-read proves its Zs when it brought exactly the Zs asked and the printer's signature over
// them holds, under a key the printer sent.
bool DownloadReadings::Proved(const TapeReading& reading) const {
  const std::vector<TapeSegment>& segments = reading.Segments();
  if (!reading.Fault().empty() || segments.size() != reading.Asked().size()) return false;
  std::vector<const TapeSegment*> zs;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].z != reading.Asked()[i]) return false;
    zs.push_back(&segments[i]);
  }
  if (TapeProves(zs, reading.Signature(), reading.Key())) return true;
  for (const std::string& key : keys_) {
    if (key != reading.Key() && TapeProves(zs, reading.Signature(), key)) return true;
  }
  return false;
}

void DownloadReadings::Add(TapeReading reading) {
  readings_.push_back(std::move(reading));
  const TapeReading& r = readings_.back();
  // A round asks for the key once, whatever number of runs it reads.
  if (key_round_ != rounds_ + 1) {
    key_round_ = rounds_ + 1;
    NoteText(keys_, r.Key());
    ++key_readings_;
  }
  if (r.Whole()) {
    NoteText(signatures_, r.Signature());
    ++signature_readings_;
  }
  if (!r.Separate()) return;
  const bool proved = !r.Whole() && Proved(r);
  for (const TapeSegment& segment : r.Segments()) {
    if (r.Whole() || std::find(r.Asked().begin(), r.Asked().end(), segment.z) != r.Asked().end()) {
      Note(segment, proved);
    }
  }
}

const TapeReading* DownloadReadings::Whole() const {
  for (auto it = readings_.rbegin(); it != readings_.rend(); ++it) {
    if (it->Whole()) return &*it;
  }
  return nullptr;
}

// The readings of a Z that a tape may take, the likeliest first: the last one proved, or else
// every one that decodes, the latest first.
std::vector<const DownloadReadings::Variant*> DownloadReadings::Options(unsigned z) const {
  std::vector<const Variant*> options;
  const auto found = zs_.find(z);
  if (found == zs_.end()) return options;
  const Variant* proved = nullptr;
  for (const Variant& v : found->second.variants) {
    if (v.proved && (proved == nullptr || v.round >= proved->round)) proved = &v;
    if (v.segment->fault.empty()) options.push_back(&v);
  }
  if (proved != nullptr) return {proved};
  std::stable_sort(options.begin(), options.end(),
                   [](const Variant* a, const Variant* b) { return a->round > b->round; });
  return options;
}

// The tapes the readings put together, Z by Z in the order of the last whole reading, under
// every signature and key the printer sent: the first that proves itself is chosen.
bool DownloadReadings::TryTapes() {
  const TapeReading* whole = Whole();
  if (whole == nullptr || !whole->Separate()) return false;
  std::vector<std::vector<const Variant*>> options;
  for (const TapeSegment& segment : whole->Segments()) {
    options.push_back(Options(segment.z));
    if (options.back().empty()) return false;
  }
  std::vector<size_t> pick(options.size(), 0);
  int tries = 0;
  for (;;) {
    std::vector<const TapeSegment*> zs;
    for (size_t i = 0; i < options.size(); ++i) zs.push_back(options[i][pick[i]]->segment);
    for (auto signature = signatures_.rbegin(); signature != signatures_.rend(); ++signature) {
      for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) {
        if (++tries > kTries) return false;
        if (TapeProves(zs, *signature, *key)) {
          chosen_ = {zs, *signature, *key, {}};
          return true;
        }
      }
    }
    // The next choice, the last Zs' options turning fastest.
    size_t i = options.size();
    while (i > 0 && ++pick[i - 1] == options[i - 1].size()) pick[--i] = 0;
    if (i == 0) return false;
  }
}

const DownloadReadings::Variant* DownloadReadings::Latest(unsigned z) const {
  const Variant* latest = nullptr;
  for (const Variant& v : zs_.at(z).variants) {
    if (latest == nullptr || v.round > latest->round) latest = &v;
  }
  return latest;
}

// A Z is settled once a re-read proved it, or its last reading repeated one before it.
bool DownloadReadings::Settled(unsigned z) const {
  for (const Variant& v : zs_.at(z).variants) {
    if (v.proved) return true;
  }
  return Latest(z)->count >= 2;
}

// The printer's tape as the readings agree on it: each Z as proved, or as last read.
void DownloadReadings::Stand(const std::string& fault) {
  const TapeReading* whole = Whole();
  chosen_ = {{}, whole->Signature(), keys_.back(), fault};
  for (const TapeSegment& segment : whole->Segments()) {
    const TapeSegment* chosen = &segment;
    if (whole->Separate()) {
      const Variant* last = nullptr;
      for (const Variant& v : zs_.at(segment.z).variants) {
        if (last == nullptr || (v.proved && !last->proved) ||
            (v.proved == last->proved && v.round >= last->round)) {
          last = &v;
        }
      }
      chosen = last->segment;
    }
    chosen_.zs.push_back(chosen);
  }
}

// Whether the readings repeat one another where it matters, so that what fails is the printer's.
bool DownloadReadings::Confirmed() {
  const TapeReading* whole = Whole();
  if (!whole->Separate()) {
    // Blocks that do not make one tape, the same twice over.
    const TapeReading* before = nullptr;
    for (auto it = readings_.rbegin(); it != readings_.rend(); ++it) {
      if (it->Whole() && &*it != whole) {
        before = &*it;
        break;
      }
    }
    if (before == nullptr || before->Segments() != whole->Segments() ||
        before->Signature() != whole->Signature() || keys_.size() != 1) {
      return false;
    }
    Stand(whole->Fault());
    return true;
  }
  // A Z that does not decode, the same way again: the printer's own text.
  for (const TapeSegment& segment : whole->Segments()) {
    const Variant* latest = Latest(segment.z);
    if (Settled(segment.z) && !latest->proved && !latest->segment->fault.empty()) {
      Stand(latest->segment->fault);
      return true;
    }
  }
  for (const TapeSegment& segment : whole->Segments()) {
    if (!Settled(segment.z)) return false;
  }
  if (signatures_.size() != 1 || signature_readings_ < 2 || keys_.size() != 1 ||
      key_readings_ < 2) {
    return false;
  }
  Stand({});
  return true;
}

// The Zs in doubt, in the order of the last whole reading, in runs of rising Z numbers.
void DownloadReadings::FindRuns() {
  runs_.clear();
  bool open = false;
  for (const TapeSegment& segment : Whole()->Segments()) {
    const Readings& r = zs_.at(segment.z);
    bool decodes = false;
    for (const Variant& v : r.variants) decodes = decodes || v.segment->fault.empty();
    const bool doubt = !Settled(segment.z) && (r.variants.size() > 1 || !decodes);
    if (!doubt) {
      open = false;
      continue;
    }
    if (!open || segment.z < runs_.back().last) runs_.push_back({segment.z, segment.z, {}});
    runs_.back().last = segment.z;
    runs_.back().zs.push_back(segment.z);
    open = true;
  }
}

DownloadReadings::Step DownloadReadings::Decide() {
  ++rounds_;
  runs_.clear();
  if (TryTapes()) return Step::kPasses;
  if (Confirmed()) return Step::kStands;
  if (rounds_ >= kReadings) return Step::kDamaged;
  if (!Whole()->Separate()) return Step::kReadWhole;
  FindRuns();
  return runs_.empty() ? Step::kReadWhole : Step::kReadZs;
}

DownloadReadings::Tape DownloadReadings::AsRead(const TapeReading& reading) {
  Tape tape{{}, reading.Signature(), reading.Key(), reading.Fault()};
  for (const TapeSegment& segment : reading.Segments()) tape.zs.push_back(&segment);
  return tape;
}
