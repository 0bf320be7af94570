// The edits of an audit file's index that the readers must find out: a signed file of the Zs
// 1 to 4 (Days(1, 4)) whose index alone is changed, so that the printer's signature still holds
// over the data while the index no longer hands all of it out. Each edit comes with the line that
// names its first inconsistent entry and the Zs that are still read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/tapebuilder/tape_builder.h"

namespace indexedits {

namespace tb = tapebuilder;

// A day: one invoice numbered 100 + z, then its Z close dated the given day of January 2008.
inline tb::ZData Day(unsigned z, unsigned day = 5, const std::string& more = "") {
  char date[16];
  std::snprintf(date, sizeof date, "%02u/01/2008", day);
  tb::Z tape(z, 0x00012008u | (day / 10) << 28 | (day % 10) << 24);
  tape.Documents("4{ 16{ 17=\"FACTURA\" 19=" + std::to_string(100 + z) + " 20=\"" + date +
                 "\" } 32{ 36=\"Pan\" 39=1.50 } } " + more + "61{ 16{ 17=\"CIERRE Z\" 20=\"" +
                 date + "\" } }");
  return {z, tape.bytes()};
}

inline std::vector<tb::ZData> Days(unsigned first, unsigned last) {
  std::vector<tb::ZData> zs;
  for (unsigned z = first; z <= last; ++z) zs.push_back(Day(z));
  return zs;
}

// Entry `i` of the index of audit.dat.
constexpr std::streamoff EntryAt(unsigned i) { return 257 + 6 * std::streamoff{i}; }

inline void PutZ(unsigned entry, uint16_t z) {
  std::fstream f("audit.dat", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(EntryAt(entry));
  const unsigned char bytes[2] = {static_cast<unsigned char>(z), static_cast<unsigned char>(z >> 8)};
  f.write(reinterpret_cast<const char*>(bytes), 2);
}

inline uint32_t OffsetOf(unsigned entry) {
  std::ifstream f("audit.dat", std::ios::binary);
  f.seekg(EntryAt(entry) + 2);
  unsigned char b[4] = {};
  f.read(reinterpret_cast<char*>(b), 4);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

inline void PutOffset(unsigned entry, uint32_t offset) {
  std::fstream f("audit.dat", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(EntryAt(entry) + 2);
  const unsigned char b[4] = {static_cast<unsigned char>(offset),
                              static_cast<unsigned char>(offset >> 8),
                              static_cast<unsigned char>(offset >> 16),
                              static_cast<unsigned char>(offset >> 24)};
  f.write(reinterpret_cast<const char*>(b), 4);
}

// Entry `from` copied over entry `to`.
inline void MoveEntry(unsigned from, unsigned to) {
  std::fstream f("audit.dat", std::ios::in | std::ios::out | std::ios::binary);
  char entry[6];
  f.seekg(EntryAt(from));
  f.read(entry, 6);
  f.seekp(EntryAt(to));
  f.write(entry, 6);
}

inline void ZeroEntry(unsigned entry) {
  PutZ(entry, 0);
  PutOffset(entry, 0);
}

// Where Z z of the file of Zs 1 to 4 begins.
inline uint32_t StartOf(unsigned z) {
  uint32_t at = tb::kAuditHeaderSize;
  for (unsigned before = 1; before < z; ++before) at += static_cast<uint32_t>(Day(before).bytes.size());
  return at;
}

inline std::string Entry(unsigned position, unsigned z, const std::string& what) {
  return "Entrada " + std::to_string(position) + " del \xA1ndice (Z " + std::to_string(z) +
         "): " + what + "\n";
}

inline constexpr char kNoMarker[] = "sus datos no empiezan con la marca de su Z";

// Z z's marker inside the data of an entry that does not list it.
inline std::string Stray(unsigned z) {
  return "sus datos tienen una marca de la Z " + std::to_string(z) + " en " +
         std::to_string(StartOf(z));
}

struct IndexCase {
  const char* name;
  std::function<void()> edit;  // on the signed audit file of Zs 1 to 4 (entry i holds Z i + 1)
  std::function<std::string()> line;
  std::vector<unsigned> zs;  // the Zs read
};

inline void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

inline const IndexCase kEdits[] = {
    {"ZOf1901", [] { PutZ(2, 1901); }, [] { return Entry(2, 1901, kNoMarker); }, {1, 2, 4}},
    {"ZOf5000", [] { PutZ(1, 5000); },
     [] { return Entry(1, 5000, "Z fuera de rango (1 a 1901)"); }, {1, 3, 4}},
    {"RepeatedZ", [] { PutZ(2, 2); }, [] { return Entry(2, 2, "Z repetida"); }, {1, 2, 4}},
    {"OffsetMovedBack", [] { PutOffset(1, OffsetOf(1) - 3); },
     [] { return Entry(1, 2, kNoMarker); }, {1, 3, 4}},
    {"OffsetMovedForward", [] { PutOffset(1, OffsetOf(1) + 3); },
     [] { return Entry(1, 2, kNoMarker); }, {1, 3, 4}},
    {"TwoZsSwapped",
     [] {
       PutZ(1, 3);
       PutZ(2, 2);
     },
     [] { return Entry(1, 3, kNoMarker); }, {1, 4}},
    {"EveryEntryZ1",
     [] {
       for (unsigned i = 0; i < 4; ++i) PutZ(i, 1);
     },
     [] { return Entry(1, 1, "Z repetida"); }, {1}},
    {"FirstOffsetInTheHeader", [] { PutOffset(0, 11664); },
     [] { return Entry(0, 1, "empieza en 11664 y no al final del encabezado (11667)"); },
     {2, 3, 4}},
    {"OffsetBelowThePrevious", [] { PutOffset(2, 256); },
     [] { return Entry(2, 3, "empieza en 256, antes que la entrada anterior (" +
                                 std::to_string(OffsetOf(1)) + ")"); },
     {1, 2, 4}},
    {"OffsetPastTheEnd", [] { PutOffset(3, 0xFFFFFF); },
     [] {
       return Entry(3, 4, "empieza en 16777215, pasado el final del archivo (" +
                              std::to_string(std::filesystem::file_size("audit.dat")) + ")");
     },
     {1, 2, 3}},
    {"CutInsideTheFirstMarker", [] { std::filesystem::resize_file("audit.dat", 11667 + 3); },
     [] { return Entry(0, 1, kNoMarker); }, {}},
    // Indexes cut short: an entry of Z 0 ends the index, and the last Z listed runs over the Zs
    // after it, whose markers are then in its data.
    {"EntryZeroed", [] { PutZ(1, 0); }, [] { return Entry(0, 1, Stray(2)); }, {1}},
    {"EntryRemovedAndTheRestMovedUp",
     [] {
       MoveEntry(2, 1);
       MoveEntry(3, 2);
       ZeroEntry(3);
     },
     [] { return Entry(0, 1, Stray(2)); }, {1, 3, 4}},
    {"OnlyEntry0Kept",
     [] {
       for (unsigned i = 1; i < 4; ++i) ZeroEntry(i);
     },
     [] { return Entry(0, 1, Stray(2)); }, {1}},
    {"LastEntryZeroed", [] { PutZ(3, 0); }, [] { return Entry(2, 3, Stray(4)); }, {1, 2, 3}},
};

}  // namespace indexedits
