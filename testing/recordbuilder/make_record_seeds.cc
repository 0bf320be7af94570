// Writes the seed inputs of the record file and preference fuzz targets, composed with the
// record-file builder:
//     make_record_seeds <record_file_fuzz corpus folder> <preferences_fuzz corpus folder>
// A record_file_fuzz input is a type byte (0 iva, 1 keyboard, 2 user lines, 3 preferences,
// 4 ticket) and the file; a preferences_fuzz input is the lengths of prefs.f and prefs.bak (two
// bytes each, little-endian), then prefs.f, prefs.bak and prefs.def.
#include <cstdio>
#include <string>

#include "testing/recordbuilder/record_builder.h"

namespace {

using namespace recordbuilder;

// Joins folder and name with '/'; a failed write throws out of main.
void Put(const std::string& folder, const std::string& name, const Bytes& bytes) {
  WriteFile(folder + "/" + name, bytes);
}

// Prepends the record_file_fuzz type byte to the file image.
Bytes Typed(char type, const Bytes& file) { return std::string(1, type) + file; }

// Only the first two parts carry lengths; defaults is whatever follows. For instance, 13
// preferences make a 1619-byte file, which is stored as 53 06.
Bytes Settings(const Bytes& prefs, const Bytes& backup, const Bytes& defaults) {
  Bytes lengths(4, '\0');
  PutLe16(lengths, 0, static_cast<std::uint16_t>(prefs.size()));
  PutLe16(lengths, 2, static_cast<std::uint16_t>(backup.size()));
  return lengths + prefs + backup + defaults;
}

// Records keep the order given, so callers can build unsorted or duplicated files.
Bytes Prefs(std::initializer_list<Bytes> records) {
  RecordFile f(PreferenceLayout());
  for (const Bytes& r : records) f.Add(r);
  return f.Build();
}

Bytes FullPrefs(unsigned count) {
  RecordFile f(PreferenceLayout());
  // Section i / 50 and number i % 50 give 100 distinct keys across sections 0 and 1; the 101st
  // record is section 2, number 0.
  for (unsigned i = 0; i < count; ++i) f.Add(Preference(i / 50, i % 50, "v"));
  return f.Build();
}

void RecordFileSeeds(const std::string& dir) {
  // A type byte followed by no file bytes at all.
  Put(dir, "empty", Typed(3, ""));
  // Codes are added as 3, 1, 2, so the file is not in code order.
  Put(dir, "iva_three", Typed(0, RecordFile(IvaLayout())
                                     .Add(Iva(3, 7.0))
                                     .Add(Iva(1, 10.0))
                                     .Add(Iva(2, 15.0))
                                     .Build()));
  // Country 'A' replaces the default 'P', "ABCDE" fills all five text bytes with no NUL, and the
  // negative tokens are stored as two's complement.
  Put(dir, "keyboard_foreign", Typed(1, RecordFile(KeyboardLayout())
                                            .Country('A')
                                            .Add(Key(9, true, 1, -2, 3, "ABCDE"))
                                            .Add(Key(4, false, 0, 0, 0, "x"))
                                            .Build()));
  // Negative kind and line bytes, and a 47-character text that fills its field with no NUL.
  Put(dir, "usrlines_signed", Typed(2, RecordFile(UserLineLayout())
                                           .Add(UserLine(1, 2, "linea", true, false))
                                           .Add(UserLine(-1, 5, "negativa", false, true))
                                           .Add(UserLine(1, -3, std::string(47, 'w'), true, true))
                                           .Build()));
  Put(dir, "prefs_unsorted", Typed(3, Prefs({Preference(0, 5, "cinco"), Preference(0, 1, "uno"),
                                             Preference(3, 0, "cero"), Preference(2, 13, "2"),
                                             Preference(0, 3, "12.50")})));
  // Key (0, 2) appears both second and last.
  Put(dir, "prefs_moved_twice", Typed(3, Prefs({Preference(0, 1, "uno"), Preference(0, 2, "dos"),
                                                Preference(0, 3, "tres"),
                                                Preference(0, 2, "dos")})));
  Put(dir, "prefs_all_one_key", Typed(3, Prefs({Preference(0, 1, "a"), Preference(0, 1, "b"),
                                                Preference(0, 1, "c")})));
  // Two records end at 512 + 166 = 678 bytes; the cut of 20 leaves 658, so the second record loses
  // its last 20 bytes.
  Put(dir, "prefs_cut_record",
      Typed(3, RecordFile(PreferenceLayout())
                   .Add(Preference(0, 1, "uno"))
                   .Add(Preference(0, 2, "dos"))
                   .Build(20)));
  Put(dir, "prefs_value_without_nul", Typed(3, Prefs({Preference(0, 2, std::string(81, 'x'))})));
  // The header claims 77 records while only one follows.
  Put(dir, "prefs_count_wrong",
      Typed(3, RecordFile(PreferenceLayout()).Count(77).Add(Preference(0, 1, "1")).Build()));
  Put(dir, "prefs_full", Typed(3, FullPrefs(100)));
  Put(dir, "prefs_too_many", Typed(3, FullPrefs(101)));
  Put(dir, "prefs_header_only", Typed(3, RecordFile(PreferenceLayout()).Header()));
  RecordFile tickets(TicketLayout());
  // Six tickets, numbered 6000 down to 1000 with the voided flag alternating. Four fit in each
  // block, so two spill into a second record block.
  for (unsigned i = 6; i > 0; --i) tickets.Add(TicketItem(i * 1000, 1, i * 1.25, i % 2, "blob"));
  Put(dir, "ticket_two_blocks", Typed(4, tickets.Build()));
  // This writes the bytes 02 03 19 73, the default magic's four bytes in reverse order, in a
  // header with no records.
  Put(dir, "ticket_bad_magic", Typed(4, RecordFile(TicketLayout()).Magic(0x73190302).Build()));
}

void PreferenceSeeds(const std::string& dir) {
  // Thirteen preferences that become the good primary, backup or default file in the cases below.
  const Bytes all = Prefs({Preference(0, 1, "No"), Preference(0, 7, "S\xA1"),
                           Preference(0, 5, "0"), Preference(0, 4, "Falso"),
                           Preference(0, 8, "yes"), Preference(3, 0, "T"),
                           Preference(0, 9, ""), Preference(0, 2, "ANULADO POR EL CLIENTE"),
                           Preference(0, 12, "1"), Preference(0, 10, "B/."),
                           Preference(0, 3, "7.00"), Preference(0, 11, "4294967295"),
                           Preference(2, 13, "2")});
  // A 461-byte header with a wrong magic and no records.
  const Bytes damaged = RecordFile(PreferenceLayout()).Magic(0x01010101).Build();
  Put(dir, "all_settings", Settings(all, "", ""));
  // The primary is damaged but the backup is intact.
  Put(dir, "damaged_with_backup", Settings(damaged, all, ""));
  Put(dir, "defaults_only", Settings("", "", Prefs({Preference(0, 3, "12.50")})));
  // Four zero length bytes and nothing after them.
  Put(dir, "nothing", Settings("", "", ""));
  // Both the primary and the 5-byte backup are unusable, and the full set comes only as defaults.
  Put(dir, "damaged_backup_too", Settings(damaged, "short", all));
  // Values that fill the 81 bytes, fall outside the 32-bit range, or have spaces and trailing
  // characters around a number.
  Put(dir, "odd_texts", Settings(Prefs({Preference(0, 2, std::string(81, 'd')),
                                        Preference(0, 10, "123456789"),
                                        Preference(0, 3, "  -3.25e9x"),
                                        Preference(0, 11, "-99999999999"),
                                        Preference(2, 13, "3")}),
                                 "", ""));
  Put(dir, "full", Settings(FullPrefs(100), "", ""));
  // Key (0, 2) appears twice, with different values.
  Put(dir, "twins", Settings(Prefs({Preference(0, 2, "primero"), Preference(0, 5, "1"),
                                    Preference(0, 2, "segundo"), Preference(2, 13, "1")}),
                             "", ""));
}

}  // namespace

int main(int argc, char** argv) {
  // Both corpus folders must already exist; the first one is filled before the second.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <record_file_fuzz corpus> <preferences_fuzz corpus>\n", argv[0]);
    return 1;
  }
  RecordFileSeeds(argv[1]);
  PreferenceSeeds(argv[2]);
  return 0;
}
