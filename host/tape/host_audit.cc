#include "host/tape/host_audit.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/date_time.h"
#include "base/held_file.h"
#include "host/host_functions.h"
#include "platform/codepage.h"

namespace {

constexpr const char* kRootTag = "JornadaFiscal";
constexpr const char* kIniDataTag = "DatosDescarga";

// Copies the text, cut to the room, with its end zero; returns the length copied.
unsigned CopyCut(char* text, unsigned size, const char* from) {
  size_t length = std::strlen(from);
  if (length > size - 1) length = size - 1;
  std::memcpy(text, from, length);
  text[length] = '\0';
  return static_cast<unsigned>(length);
}

// Ends a number written by to_chars with its end zero; a number with no room is empty.
unsigned PutText(char* text, unsigned size, std::to_chars_result written) {
  size_t length = written.ec == std::errc() ? static_cast<size_t>(written.ptr - text) : 0;
  if (length > size - 1) length = size - 1;
  text[length] = '\0';
  return static_cast<unsigned>(length);
}

// The record readers of the tree and of the dump, with their damaged-record messages.
bool ReadReported(CintaAuditoria& tape, long& value) {
  if (tape.ReadInteger(value)) return true;
  std::fprintf(stderr, "!ReadUnsigned\n");
  return false;
}

bool ReadReported(CintaAuditoria& tape, real_number<double>& number) {
  if (tape.ReadDecimal(number)) return true;
  std::fprintf(stderr, "!ReadDecimal\n");
  return false;
}

bool ReadTextReported(CintaAuditoria& tape) {
  if (tape.ReadString() != nullptr) return true;
  std::fprintf(stderr, "!ReadString\n");
  return false;
}

// The row of a tag, looked up once per tape record: the table's first row for each tag value.
const CintaAuditoria::TagDescription* RowOf(CintaAuditoria::Tags tag) {
  using Row = const CintaAuditoria::TagDescription*;
  static const std::array<Row, CintaAuditoria::SizeTagDescriptions> rows = [] {
    std::array<Row, CintaAuditoria::SizeTagDescriptions> byTag{};
    for (const CintaAuditoria::TagDescription& row : CintaAuditoria::TagDescriptions) {
      if (row.tag < byTag.size() && byTag[row.tag] == nullptr) byTag[row.tag] = &row;
    }
    return byTag;
  }();
  return tag < rows.size() ? rows[tag] : nullptr;
}

// The text of a decimal with exactly its coded decimals and '.', as real_number writes it: the
// digits of the double's exact value rounded to that many decimals. A coded magnitude M below
// 2^50 comes back as M from the double (its error is far below half a unit of the last
// decimal), so its digits are written from the integer itself; larger ones take the general way.
unsigned DecimalText(const Number::DecimalParts& parts, char* text, unsigned size) {
  static constexpr uint64_t kExactBelow = uint64_t{1} << 50;
  if (parts.decimals >= 16 || parts.magnitude >= kExactBelow || size < 40) {
    const double value = Number::PartsToDouble(parts);
    return PutText(text, size,
                   std::to_chars(text, text + size, value, std::chars_format::fixed,
                                 static_cast<int>(parts.decimals)));
  }
  uint64_t magnitude = parts.magnitude;
  const unsigned decimals = parts.decimals;
  char digits[24];
  unsigned count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count <= decimals) digits[count++] = '0';  // a digit before the point
  unsigned out = 0;
  if (parts.negative) text[out++] = '-';
  while (count > 0) {
    if (count == decimals) text[out++] = '.';
    text[out++] = digits[--count];
  }
  text[out] = '\0';
  return out;
}

// The length of each tag's name.
unsigned NameLength(CintaAuditoria::Tags tag) {
  static const std::array<unsigned char, CintaAuditoria::SizeTagDescriptions> lengths = [] {
    std::array<unsigned char, CintaAuditoria::SizeTagDescriptions> byTag{};
    for (unsigned t = 0; t < byTag.size(); ++t) {
      const char* name = RowOf(static_cast<CintaAuditoria::Tags>(t))->name;
      byTag[t] = static_cast<unsigned char>(std::strlen(name));
    }
    return byTag;
  }();
  return lengths[tag];
}

bool IsStringStorage(CintaAuditoria::Tags tag) {
  return tag == CintaAuditoria::String || tag == CintaAuditoria::StringText ||
         tag == CintaAuditoria::StringPrev;
}

}  // namespace

HostAudit::HostAudit(const char* path, bool create) : CintaAuditoria(path, create) {
  // The destructor does not run for an object that was never made.
  try {
    Go(false, false, false);
  } catch (const FileError&) {
    RemoveFiles();
    throw;
  }
}

HostAudit::~HostAudit() {
  if (xml_ != nullptr) std::fclose(xml_);
  RemoveFiles();
}

void HostAudit::RemoveFiles() {
  // Only the files this tape opened, while their names still name them: a string table that
  // never opened, or a name that another process has made anew, is not this tape's.
  RemoveOwn(strings_, STRINGS_FILENAME);
  RemoveOwn(file_, path_.c_str());
}

void HostAudit::RemoveOwn(cmyio& file, const char* path) {
  if (!file.is_open()) return;
  if (HeldFile::Names(path, file.descriptor())) ::unlink(path);
  file.close();
}

void HostAudit::SetSeqNum(unsigned long sequence) {
  header_.sequence = static_cast<uint32_t>(sequence);
  WriteHeader();
}

void HostAudit::SetSignature(const char* text) { WriteSignature(text); }

bool HostAudit::NewZ(unsigned z) {
  if (z < 1 || z > MAX_Z) return false;
  header_.index[z - 1] = ZetaIndex{checkpoint_, 0};
  std::printf("Z %u: %lu\n", z, static_cast<unsigned long>(checkpoint_));
  // The header's own current Z field keeps its value: of the header, only the entry changed.
  currentZ_ = checkpoint_;
  WriteIndexEntry(z);
  ends_.clear();
  std::memset(StringTable, 0, STRING_TABLE_SIZE);
  WriteCheckpoint();
  return true;
}

uint64_t HostAudit::RawWrite(const unsigned char* data, unsigned length) {
  texts_.Clear();
  ends_.clear();
  return WriteAtCheckpoint(data, length);
}

// A Z ends where the next Z's marker starts, whichever Z that is, or at the end of the file.
// The markers are put in order once the Zs are written, not looked for again at every Z.
uint64_t HostAudit::EndOfZ(uint64_t offset) {
  if (ends_.empty()) {
    const uint64_t length = FileLength();
    for (const ZetaIndex& entry : header_.index) {
      if (entry.offset < length) ends_.push_back(entry.offset);
    }
    std::sort(ends_.begin(), ends_.end());
    ends_.push_back(length);
  }
  auto next = std::upper_bound(ends_.begin(), ends_.end(), offset);
  return next != ends_.end() ? *next : ends_.back();
}

bool HostAudit::OpenZ(unsigned z) {
  spare_.splice(spare_.begin(), document_);
  // A Z that does not open leaves no documents to read.
  zRead_ = true;
  if (z == 0 || z > MAX_Z) return false;
  uint64_t offset = header_.index[z - 1].offset;
  if (offset == 0 || offset > checkpoint_) return false;
  SetCurrentZ(offset);
  texts_.Clear();
  endOfZ_ = EndOfZ(offset);
  SetReadLimit(endOfZ_);
  if (!HoldRange(offset, endOfZ_)) return false;
  unsigned char bytes[MARKER_SIZE];
  Seek(offset);
  if (ReadBytes(bytes, MARKER_SIZE) != MARKER_SIZE) return false;
  ZetaMarker marker = ZetaMarker::Decode(bytes);
  if (!marker.IsValid() || marker.z != z) return false;
  ResetStringTable();
  zRead_ = false;
  return true;
}

// OpenZ's test of the marker alone: the marker's bytes are read, not the Z's.
bool HostAudit::HasZ(unsigned z) {
  if (z == 0 || z > MAX_Z) return false;
  uint64_t offset = header_.index[z - 1].offset;
  if (offset == 0 || offset > checkpoint_) return false;
  uint64_t end = EndOfZ(offset);
  if (end < offset || end - offset < MARKER_SIZE) return false;
  unsigned char bytes[MARKER_SIZE];
  unsigned count = MARKER_SIZE;
  if (!file_.read_at(offset, bytes, count) || count != MARKER_SIZE) return false;
  ZetaMarker marker = ZetaMarker::Decode(bytes);
  return marker.IsValid() && marker.z == z;
}

std::list<HostAudit::AuditNode> HostAudit::LeerJornada(bool oem) {
  std::list<AuditNode> nodes;
  ReadNode(&nodes, oem, 0);
  zRead_ = true;
  return nodes;
}

void HostAudit::LeerJornada(bool oem, std::list<AuditNode>& nodes) {
  spare_.splice(spare_.begin(), nodes);
  ReadNode(&nodes, oem, 0);
  zRead_ = true;
}

const HostAudit::AuditNode* HostAudit::LeerDocumento(bool oem) {
  spare_.splice(spare_.begin(), document_);
  while (!zRead_) {
    // The level's end or a damaged record ends the Z, as in LeerJornada; a top-level String
    // group is read and dropped: no document, the walk goes on.
    if (ReadRecord(&document_, oem, 0) != Step::Record) {
      zRead_ = true;
    } else if (!document_.empty()) {
      return &document_.front();
    }
  }
  return nullptr;
}

bool HostAudit::ReadNode(std::list<AuditNode>& nodes, bool oem) { return ReadNode(&nodes, oem, 0); }

// Spare nodes are taken in the order in which they were read, each one's children going back
// to the front of the spare list as it is taken, so that the new trees reuse the old ones' memory
// from its start on.
HostAudit::AuditNode& HostAudit::NewNode(std::list<AuditNode>& nodes) {
  if (spare_.empty()) return nodes.emplace_back();
  nodes.splice(nodes.end(), spare_, spare_.begin());
  AuditNode& node = nodes.back();
  spare_.splice(spare_.begin(), node.children);
  return node;
}

bool HostAudit::ReadNode(std::list<AuditNode>* nodes, bool oem, unsigned depth) {
  for (;;) {
    switch (ReadRecord(nodes, oem, depth)) {
      case Step::Record:
        break;
      case Step::End:
        return true;
      case Step::Failed:
        return false;
    }
  }
}

HostAudit::Step HostAudit::ReadRecord(std::list<AuditNode>* nodes, bool oem, unsigned depth) {
  Tags tag = Close;
  const TagDescription* row = LeerProximoTag(tag);
  if (row == nullptr) return Step::Failed;
  if (tag == Close) return Step::End;
  // A referenced text goes from the Z's texts straight into the node; other values are
  // formatted here first. Only referenced texts can hold bytes above 0x7F, the rest being
  // names, digits or empty, and code page 850 and Windows-1252 agree below them: a referenced
  // text is converted once, where it is kept, and nothing else needs converting.
  char text[VALUE_SIZE];
  const char* value = text;
  unsigned length = 0;
  if (row->type == TYPE_GROUP) {
    // A group's value is its name.
    value = row->name;
    length = std::min(NameLength(tag), VALUE_SIZE - 1);
  } else if (row->type == TYPE_REFERENCE) {
    Texts::Text* referenced = Referenced();
    if (referenced == nullptr) return Step::Failed;
    const std::string& t = oem && nodes != nullptr ? Texts::Ansi(*referenced) : referenced->text;
    value = t.c_str();
    length = static_cast<unsigned>(std::min<size_t>(t.size(), VALUE_SIZE - 1));
  } else if (!ReadValue(row, text, sizeof text, length)) {
    return Step::Failed;
  }
  bool group = row->type == TYPE_GROUP;
  if (group && depth + 1 >= MAX_DEPTH) {
    std::fprintf(stderr, "Anidamiento de grupos mayor que %u!\n", MAX_DEPTH);
    return Step::Failed;
  }
  // The tape's string storage is read like any group and dropped.
  std::list<AuditNode>* children = nullptr;
  if (nodes != nullptr && !IsStringStorage(tag)) {
    AuditNode& node = NewNode(*nodes);
    node.tag = tag;
    // A reused node mostly held the same tag, and so its name, already.
    const unsigned nameLength = NameLength(tag);
    if (node.name.size() != nameLength || std::memcmp(node.name.data(), row->name, nameLength)) {
      node.name.assign(row->name, nameLength);
    }
    node.value.clear();
    node.value.append(value, length);
    children = &node.children;
  }
  // A group cut short keeps the children read so far; this level reads on.
  if (group) ReadNode(children, oem, depth + 1);
  return Step::Record;
}

const CintaAuditoria::TagDescription* HostAudit::LeerProximoTag(Tags& tag) {
  if (Tell() >= endOfZ_) return nullptr;
  if (!ReadTag(tag)) return nullptr;
  const TagDescription* row = RowOf(tag);
  if (row == nullptr) std::fprintf(stderr, "Tag %u no encontrado!\n", static_cast<unsigned>(tag));
  return row;
}

bool HostAudit::LeerDatos(const TagDescription* row, char* text, unsigned size) {
  unsigned length = 0;
  return ReadValue(row, text, size, length);
}

bool HostAudit::ReadValue(const TagDescription* row, char* text, unsigned size,
                          unsigned& length) {
  switch (row->type) {
    case TYPE_GROUP:
      length = CopyCut(text, size, row->name);
      return true;
    case TYPE_REFERENCE:
      return ReadReference(text, size, length);
    case TYPE_INTEGER: {
      long value = 0;
      if (!ReadReported(*this, value)) return false;
      length = PutText(text, size, std::to_chars(text, text + size, value));
      return true;
    }
    case TYPE_DECIMAL: {
      Number::DecimalParts parts;
      if (!ReadDecimal(parts)) {
        std::fprintf(stderr, "!ReadDecimal\n");
        return false;
      }
      length = DecimalText(parts, text, size);
      return true;
    }
    default:
      if (!ReadTextReported(*this)) return false;
      length = CopyCut(text, size, "");
      return true;
  }
}

bool HostAudit::LeerString(char* text, unsigned size) {
  unsigned length = 0;
  return ReadReference(text, size, length);
}

bool HostAudit::ReadReference(char* text, unsigned size, unsigned& length) {
  const Texts::Text* referenced = Referenced();
  if (referenced == nullptr) return false;
  length = CopyCut(text, size, referenced->text.c_str());
  return true;
}

HostAudit::Texts::Text* HostAudit::Referenced() {
  long relative = 0;
  if (!ReadInteger(relative)) return nullptr;
  uint64_t absolute = uint64_t(relative) + currentZ_;
  // A Z refers to the same few texts again and again: each is unpacked once.
  if (Texts::Text* known = texts_.Find(absolute); known != nullptr) return known;
  uint64_t back = Tell();
  Texts::Text* found = nullptr;
  Tags tag = Close;
  // Every failure returns to just after the reference, so the reading moves strictly forward.
  if (absolute >= endOfZ_ || !Seek(absolute) || !ReadTag(tag) || tag != String) {
    std::fprintf(stderr, "Offset %lu no apunta a string!\n", static_cast<unsigned long>(absolute));
  } else if (!ReadTag(tag) || tag != StringText) {
    std::fprintf(stderr, "Tag de string inv\xA0lido!\n");
  } else if (const char* packed = ReadString(); packed == nullptr) {
    std::fprintf(stderr, "Falla lectura string\n");
  } else {
    bool damaged = false;
    const char* unpacked = UnpackString(packed, ReadStringLength(), &damaged);
    if (damaged) {
      std::fprintf(stderr, "Falla lectura string\n");
    } else {
      // Up to an end zero, as every reader of the text takes it.
      found = &texts_.Add(absolute, unpacked);
    }
  }
  Seek(back);
  return found;
}

// Offsets are spread over the slots by Fibonacci hashing.
size_t HostAudit::Texts::Slot(uint64_t offset) const {
  return static_cast<size_t>((offset * 0x9E3779B97F4A7C15u) >> 32) & (slots_.size() - 1);
}

HostAudit::Texts::Text* HostAudit::Texts::Find(uint64_t offset) {
  if (used_ == 0) return nullptr;
  for (size_t i = Slot(offset);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == 0) return nullptr;
    Text& text = entries_[slots_[i] - 1];
    if (text.offset == offset) return &text;
  }
}

HostAudit::Texts::Text& HostAudit::Texts::Add(uint64_t offset, const char* value) {
  // At most half the slots in use, so that a search soon meets a free one.
  if (2 * (used_ + 1) > slots_.size()) {
    slots_.assign(std::max<size_t>(64, 2 * slots_.size()), 0);
    for (size_t e = 0; e < used_; ++e) {
      size_t i = Slot(entries_[e].offset);
      while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = static_cast<uint32_t>(e + 1);
    }
  }
  if (used_ == entries_.size()) entries_.emplace_back();
  Text& text = entries_[used_++];
  text.offset = offset;
  text.text.assign(value);
  text.converted = false;
  size_t i = Slot(offset);
  while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = static_cast<uint32_t>(used_);
  return text;
}

void HostAudit::Texts::Clear() {
  if (used_ == 0) return;
  used_ = 0;
  std::fill(slots_.begin(), slots_.end(), 0);
}

const std::string& HostAudit::Texts::Ansi(Text& text) {
  if (!text.converted) {
    text.ansi = text.text;
    platform::OemToCharA(text.ansi.data(), text.ansi.data());
    text.converted = true;
  }
  return text.ansi;
}

// --- XML dump -----------------------------------------------------------------------------

int HostAudit::Tab(int change) {
  static int depth = 0;
  int previous = depth;
  depth += change;
  return previous;
}

std::string HostAudit::Tabs() { return std::string(static_cast<size_t>(Tab(0)), '\t'); }

void HostAudit::PrintTag(const char* name, bool close) {
  std::fprintf(xml_, "%s<%s%s>\n", Tabs().c_str(), close ? "/" : "", name);
}

void HostAudit::PrintTag(const char* name, const char* text) {
  std::fprintf(xml_, "%s<%s>%s</%s>\n", Tabs().c_str(), name, text, name);
}

void HostAudit::PrintTag(const char* name, unsigned number) {
  std::fprintf(xml_, "%s<%s>%u</%s>\n", Tabs().c_str(), name, number, name);
}

void HostAudit::PrintTag(const char* name, const real_number<double>& number) {
  PrintTag(name, number.ascii().c_str());
}

bool HostAudit::WriteXML(const char* path, unsigned z) {
  if (!OpenZ(z)) {
    std::printf("Z %u no encontrada\n", z);
    return false;
  }
  xml_ = std::fopen(path, "w+");
  if (xml_ == nullptr) {
    std::printf("No se pudo abrir %s\n", path);
    return false;
  }
  std::fprintf(xml_, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
  int base = Tab(0);
  Tab(-base);
  PrintTag(kRootTag, false);
  Tab(1);
  PrintTag(kIniDataTag, false);
  Tab(1);
  char date[32];
  char time[32];
  uiDateTime::GetDate().ToASCII(date, sizeof date, 8);
  uiDateTime::GetTime().ToASCII(time, sizeof time, 3);
  PrintTag("Fecha", date);
  PrintTag("Hora", time);
  PrintTag("NumeroZ", z);
  PrintTag("Secuencia", static_cast<unsigned>(header_.sequence));
  Tab(-1);
  PrintTag(kIniDataTag, true);
  while (LeerTag()) {
  }
  Tab(-1);
  PrintTag(kRootTag, true);
  Tab(base);
  std::fclose(xml_);
  xml_ = nullptr;
  return true;
}

bool HostAudit::LeerTag() {
  Tags tag = Close;
  const TagDescription* row = LeerProximoTag(tag);
  if (row == nullptr || tag == Close) return false;
  switch (row->type) {
    case TYPE_GROUP: {
      if (Tab(0) >= static_cast<int>(MAX_DEPTH)) {
        std::fprintf(stderr, "Anidamiento de grupos mayor que %u!\n", MAX_DEPTH);
        return false;
      }
      if (tag != String) PrintTag(row->name, false);
      Tab(1);
      while (LeerTag()) {
      }
      Tab(-1);
      if (tag != String) PrintTag(row->name, true);
      return true;
    }
    case TYPE_REFERENCE: {
      char text[1024];
      if (!LeerString(text, sizeof text)) return false;
      platform::OemToCharA(text, text);
      PrintTag(row->name, HostFunctions::XmlValue(text).c_str());
      return true;
    }
    case TYPE_INTEGER: {
      long value = 0;
      if (!ReadReported(*this, value)) return false;
      if (tag != StringPrev) PrintTag(row->name, static_cast<unsigned>(value));
      return true;
    }
    case TYPE_DECIMAL: {
      real_number<double> number;
      if (!ReadReported(*this, number)) return false;
      PrintTag(row->name, number);
      return true;
    }
    default:
      return ReadTextReported(*this);
  }
}
