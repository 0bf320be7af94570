// The record file registry: lookups, operations by code, backups and recoveries.
#include "records/db_util.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "records/datafile.h"
#include "records/record_types.h"
#include "records/tests/records_test_support.h"

namespace recordstest {
namespace {

using Built = recordbuilder::RecordFile;
using Filecodes::Codes;

// Exercises the record file registry in dbUtil: lookups between names, codes and descriptions;
// record operations by code; new file headers; the backup made at first open; and the preference
// file's recovery from its backup, its defaults or an empty file, with the lines each step logs.
// The small builders here return the byte images the cases write before opening. FailingBackup and
// the inline child hooks replace the file calls through the myio seam, and each test puts the
// system calls back before its checks. Lookups and restores that end the process run in a forked
// child, so only its exit status and output are checked.
Bytes Good() { return PrefFile({{0, 1, "uno"}, {0, 2, "dos"}}); }
Bytes Defaults() { return PrefFile({{0, 9, "fabrica"}}); }
Bytes Damaged() { return Built(recordbuilder::PreferenceLayout()).Magic(0x11111111).Build(); }
Bytes DamagedBackup() { return Bytes("not a record file at all"); }
Bytes EmptyPrefs() { return Built(recordbuilder::PreferenceLayout()).Build(); }

class RegistryTest : public RecordsTest {};

// Lookups by name ignore case, and none of these calls opens or creates a file, as the last two
// checks show.
TEST_F(RegistryTest, Lookups) {
  EXPECT_EQ(dbUtil::GetFilecodeFromFilename("PREFS.F"), Filecodes::CODE_PREFERENCES);
  EXPECT_EQ(dbUtil::GetFilecodeFromFilename("iva.f"), Filecodes::CODE_IVA);
  EXPECT_STREQ(dbUtil::GetFilenameFromFilecode(Filecodes::CODE_USER_LINES), "usrlines.f");
  // The maximum by name strips folders written with either slash or backslash, whereas
  // GetFilecodeFromFilename ends the process on a name with a folder (see kEnding).
  EXPECT_EQ(dbUtil::GetMaxRecordsWithFilename("a/b\\PREFS.F"), 100u);
  EXPECT_EQ(dbUtil::GetMaxRecordsWithFilename("dir\\ticket.f"), 2000u);
  EXPECT_EQ(dbUtil::GetMaxRecordsWithFilename("d/usrlines.f"), 40u);
  EXPECT_EQ(dbUtil::GetMaxRecordsWithFilename("keyboard.f"), 100u);
  EXPECT_EQ(dbUtil::GetMaxRecordsWithFilename("iva.f"), 20u);
  EXPECT_STREQ(dbUtil::GetDescriptionFromFilecode(Filecodes::CODE_USER_LINES),
               "L\xA1neas de usuario");
  // An unknown code gets a fixed description here, while GetFilenameFromFilecode ends the process
  // for the same code.
  EXPECT_STREQ(dbUtil::GetDescriptionFromFilecode(Codes(99)), "Unknown datafile");
  EXPECT_EQ(dbUtil::GetFilecodeFromDescription("Tabla de IVA"), Filecodes::CODE_IVA);
  EXPECT_EQ(dbUtil::GetFilecodeFromDescription("Teclado"), Filecodes::CODE_KEYBOARD);
  // The ticket file is the one type left out of this list.
  EXPECT_EQ(dbUtil::GetTransmissibleFilecodes(),
            (std::list<Codes>{Filecodes::CODE_KEYBOARD, Filecodes::CODE_PREFERENCES,
                              Filecodes::CODE_USER_LINES, Filecodes::CODE_IVA}));
  EXPECT_EQ(dbUtil::GetKeySizeWithFilename("dir/usrlines.f"), 2u);
  EXPECT_EQ(dbUtil::GetKeySizeWithFilecode(Filecodes::CODE_IVA), 1u);
  EXPECT_EQ(dbUtil::GetKeySizeWithFilecode(Filecodes::CODE_KEYBOARD), 1u);
  EXPECT_TRUE(dbUtil::GetOpenedDatafiles().empty());
  EXPECT_FALSE(Exists("usrlines.f"));
}

TEST_F(RegistryTest, KeySizeOpensNothingAndRecordSizeOpensTheFile) {
  // The key size comes from the type alone, so nothing is opened or created yet.
  EXPECT_EQ(dbUtil::GetKeySizeWithFilecode(Filecodes::CODE_TICKET), 4u);
  EXPECT_TRUE(dbUtil::GetOpenedDatafiles().empty());
  EXPECT_FALSE(Exists("ticket.f"));

  // 112 matches the ticket image in the record tests: 4 + 1 + 3 + 8 + 1 + 88 = 105 bytes of
  // fields, plus 7 reserved.
  EXPECT_EQ(dbUtil::GetRecSizeWithFilecode(Filecodes::CODE_TICKET), 112u);
  const auto opened = dbUtil::GetOpenedDatafiles();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened.begin()->first, Filecodes::CODE_TICKET);
  // The registry keeps a base pointer, so the cast checks that the entry is the ticket's own
  // DataFile type.
  EXPECT_NE(dynamic_cast<DataFile<TicketTemporario::Item>*>(opened.begin()->second), nullptr);
  EXPECT_EQ(dynamic_cast<DataFile<IVA>*>(opened.begin()->second), nullptr);
  EXPECT_EQ(ReadFile("ticket.f"), Built(recordbuilder::TicketLayout()).Build());
  EXPECT_EQ(PermissionOf("ticket.f"), 0600u);
  // A second lookup by name, in other case, reuses the open entry rather than adding one.
  EXPECT_EQ(dbUtil::GetRecSizeWithFilename("TICKET.F"), 112u);
  EXPECT_EQ(dbUtil::GetOpenedDatafiles().size(), 1u);
}

// Each type's new file is its header with the type's descriptors.
TEST_F(RegistryTest, EachTypeCreatesItsHeader) {
  const struct {
    Codes code;
    const char* name;
    const recordbuilder::Layout& layout;
  } types[] = {
      {Filecodes::CODE_IVA, "iva.f", recordbuilder::IvaLayout()},
      {Filecodes::CODE_KEYBOARD, "keyboard.f", recordbuilder::KeyboardLayout()},
      {Filecodes::CODE_PREFERENCES, "prefs.f", recordbuilder::PreferenceLayout()},
      {Filecodes::CODE_TICKET, "ticket.f", recordbuilder::TicketLayout()},
      {Filecodes::CODE_USER_LINES, "usrlines.f", recordbuilder::UserLineLayout()},
  };
  for (const auto& t : types) {
    SCOPED_TRACE(t.name);
    // Counting records opens each file, and opening a missing one creates it.
    EXPECT_EQ(dbUtil::GetRecordCountWithFilecode(t.code), 0u);
    const Bytes file = ReadFile(t.name);
    // A fresh header is 461 bytes for every type, whereas a cleared file below is 512 bytes.
    EXPECT_EQ(file.size(), 461u);
    EXPECT_EQ(file, Built(t.layout).Build());
  }
  EXPECT_EQ(dbUtil::GetOpenedDatafiles().size(), 5u);
}

TEST_F(RegistryTest, RecordOperationsByCode) {
  const Codes iva = Filecodes::CODE_IVA;
  IVA r(IVA::Tipo(3), 7.0);
  // In the results below, 0 means nothing was found and 9 means a record was read or written.
  EXPECT_EQ(dbUtil::ReadFirstWithFilecode(iva, &r), 0u);
  EXPECT_EQ(dbUtil::UpdateWithFilecode(iva, &r), 9u);
  IVA r2(IVA::Tipo(1), 10.0);
  // Although a second record is written here, the count still reads 1; the reads below find three
  // records once the sort and the append are done.
  EXPECT_EQ(dbUtil::UpdateNoSortWithFilecode(iva, &r2), 9u);
  EXPECT_EQ(dbUtil::GetRecordCountWithFilecode(iva), 1u);
  EXPECT_TRUE(dbUtil::SortWithFilecode(iva));
  IVA r3(IVA::Tipo(5), 15.0);
  // The append lands after the sorted records, so the reads give codes 1, 3 and then the value
  // 15.0.
  EXPECT_EQ(dbUtil::AppendWithFilecode(iva, &r3), 9u);
  EXPECT_EQ(dbUtil::GetRecordCountWithFilecode(iva), 3u);

  IVA read;
  EXPECT_EQ(dbUtil::ReadFirstWithFilecode(iva, &read), 9u);
  EXPECT_EQ(read.Codigo, 1);
  EXPECT_EQ(dbUtil::ReadNextWithFilecode(iva, &read), 9u);
  EXPECT_EQ(read.Codigo, 3);
  EXPECT_EQ(dbUtil::ReadNextWithFilecode(iva, &read), 9u);
  EXPECT_EQ(read.Valor, 15.0);
  EXPECT_EQ(dbUtil::ReadNextWithFilecode(iva, &read), 0u);

  // Only the key field counts in the search; the value is filled from the stored record.
  IVA key(IVA::Tipo(3), 0.0);
  EXPECT_EQ(dbUtil::ReadRecordWithFilecode(iva, &key), 9u);
  EXPECT_EQ(key.Valor, 7.0);
  EXPECT_TRUE(dbUtil::DeleteWithFilecode(iva, &key));
  // A second delete of the same key finds nothing and returns false.
  EXPECT_FALSE(dbUtil::DeleteWithFilecode(iva, &key));
  EXPECT_EQ(dbUtil::ReadRecordWithFilecode(iva, &key), 0u);
  EXPECT_EQ(dbUtil::GetRecordCountWithFilecode(iva), 2u);
  EXPECT_TRUE(dbUtil::ClearWithFilecode(iva));
  EXPECT_EQ(dbUtil::GetRecordCountWithFilecode(iva), 0u);
  EXPECT_EQ(ReadFile("iva.f").size(), 512u);
}

TEST_F(RegistryTest, FirstOpenLeavesAWholeBackup) {
  // The records are stored out of key order, to show that the backup is a byte copy and not a
  // sorted rewrite.
  Built iva(recordbuilder::IvaLayout());
  iva.Add(recordbuilder::Iva(2, 7.0)).Add(recordbuilder::Iva(1, 10.0)).Add(recordbuilder::Iva(9, 0.5));
  WriteFile("iva.f", iva.Build());
  EXPECT_EQ(dbUtil::GetRecordCountWithFilecode(Filecodes::CODE_IVA), 3u);
  EXPECT_EQ(ReadFile("iva.bak"), iva.Build());
  EXPECT_EQ(ReadFile("iva.f"), iva.Build());
  EXPECT_EQ(PermissionOf("iva.bak"), 0600u);
  EXPECT_FALSE(Exists("iva.bak.tmp"));
  // A backup made without trouble logs nothing.
  EXPECT_TRUE(LogLines().empty());
}

// The recoveries of the preference file and the lines they log.
struct RecoveryCase {
  const char* name;
  // Builders are kept as function pointers so that each case makes its images when it runs.
  Bytes (*prefs)();   // null: no file
  Bytes (*backup)();  // null: no file
  Bytes (*defaults)();
  std::vector<std::string> lines;
  Bytes (*result)();  // the preference file afterwards
  Bytes (*bad)();     // the kept damaged file; null: none
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class RecoveryTest : public RecordsTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryTest, RestoresAndLogs) {
  const RecoveryCase& c = GetParam();
  if (c.prefs) WriteFile("prefs.f", c.prefs());
  if (c.backup) WriteFile("prefs.bak", c.backup());
  if (c.defaults) WriteFile("prefs.def", c.defaults());
  // The registry opens the preference file, and any recovery runs inside this call.
  DataFile<Preference>& db = dbUtil::GetDatabase<Preference>(true);
  EXPECT_TRUE(db.IsOpen());
  EXPECT_EQ(LogLines(), c.lines);
  EXPECT_EQ(ReadFile("prefs.f"), c.result());
  EXPECT_EQ(PermissionOf("prefs.f"), 0600u);
  if (c.bad) {
    EXPECT_EQ(ReadFile("prefs.bad"), c.bad());
  } else {
    EXPECT_FALSE(Exists("prefs.bad"));
  }
  EXPECT_FALSE(Exists("prefs.f.tmp"));
  EXPECT_FALSE(Exists("prefs.bak.tmp"));
  // The backup is untouched, or a copy of the file that opened.
  if (c.backup && c.backup() == DamagedBackup()) {
    EXPECT_EQ(ReadFile("prefs.bak"), DamagedBackup());
  } else if (Exists("prefs.bak")) {
    EXPECT_EQ(ReadFile("prefs.bak"), c.result());
  }
}

const std::string kFails = "Falla apertura de prefs.f";
const std::string kFromBackup = "A recuperar de prefs.bak";
const std::string kNoBackup =
    "No se pudo abrir backup, a buscar defaults de f\xA0" "brica para prefs.def";
const std::string kDone = "Recuperaci\xA2n OK";

// The cases go down the chain: backup, then defaults, then an empty file, with the damaged file
// kept as prefs.bad. In the last case the copy of the damaged backup fails again, so the log shows
// the failure twice, an empty file is created, and the done line appears twice.
const RecoveryCase kRecoveries[] = {
    {"FromTheBackup", Damaged, Good, nullptr,
     {kFails, kFromBackup, "A copiar de prefs.bak", "A intentar abrir otra vez", kDone}, Good,
     Damaged},
    {"FromTheDefaults", Damaged, nullptr, Defaults,
     {kFails, kFromBackup, kNoBackup, "A copiar de prefs.def", "A intentar abrir otra vez", kDone},
     Defaults, Damaged},
    {"CreatedEmpty", nullptr, nullptr, nullptr, {kFails, kFromBackup, kNoBackup, kDone},
     EmptyPrefs, nullptr},
    {"CreatedEmptyKeepingTheDamagedFile", Damaged, nullptr, nullptr,
     {kFails, kFromBackup, kNoBackup, kDone}, EmptyPrefs, Damaged},
    {"TheCopyDoesNotOpenEither", Damaged, DamagedBackup, Defaults,
     {kFails, kFromBackup, "A copiar de prefs.bak", "A intentar abrir otra vez", kFails,
      "Fracasa backup, a crear prefs.f", kDone, kDone},
     EmptyPrefs, Damaged},
};

INSTANTIATE_TEST_SUITE_P(Prefs, RecoveryTest, ::testing::ValuesIn(kRecoveries),
                         [](const ::testing::TestParamInfo<RecoveryCase>& p) {
                           return std::string(p.param.name);
                         });

// Every recovery that ends with the file open clears the guard: a second failure in the same
// process is restored from the backup again.
TEST_F(RegistryTest, SecondFailureInOneProcessIsRestoredFromTheBackup) {
  // The first open leaves a good backup, and each round then damages the file and opens it again.
  WriteFile("prefs.f", Good());
  dbUtil::GetDatabase<Preference>(true);
  ASSERT_EQ(ReadFile("prefs.bak"), Good());
  // Two rounds, because the second recovery in one process must still use the backup and not give
  // up.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    dbUtil::CloseAllDatabases();
    WriteFile("prefs.f", Damaged());
    DataFile<Preference>& db = dbUtil::GetDatabase<Preference>(true);
    EXPECT_EQ(Rows(db), (std::vector<std::string>{"0.1=uno", "0.2=dos"}));
  }
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("Fracasa"), std::string::npos);
}

// A name of its own is restored and opened under that name; nothing happens to the working
// folder's file of the type.
TEST_F(RegistryTest, OpenDatabaseUnderANameOfItsOwn) {
  // The backup and damaged file names come from the full path, under other.d, and not from the
  // folder name or the working folder.
  std::filesystem::create_directory("other.d");
  WriteFile("other.d/prefs.f", Damaged());
  WriteFile("other.d/prefs.bak", Good());
  DataFile<Preference> db;
  dbUtil::OpenDatabase<Preference>(db, false, "other.d/prefs.f");
  EXPECT_STREQ(db.GetFilename(), "other.d/prefs.f");
  EXPECT_EQ(Rows(db), (std::vector<std::string>{"0.1=uno", "0.2=dos"}));
  EXPECT_EQ(ReadFile("other.d/prefs.bad"), Damaged());
  EXPECT_FALSE(Exists("prefs.f"));
  EXPECT_FALSE(Exists("other.bak"));
  EXPECT_FALSE(Exists("other.bad"));
}

// Opening the open object again re-reads the file; nothing is recovered.
TEST_F(RegistryTest, OpenDatabaseOfTheOpenObject) {
  // The third row is written before the reopen, so the reread must show it.
  WriteFile("prefs.f", Good());
  DataFile<Preference>& db = dbUtil::GetDatabase<Preference>(true);
  ASSERT_TRUE(db.WriteRecordNoSort(Pref(0, 3, "tres")));
  dbUtil::OpenDatabase<Preference>(db, true, nullptr);
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(Rows(db), (std::vector<std::string>{"0.1=uno", "0.2=dos", "0.3=tres"}));
  // The backup matches the file as it now stands, third row included.
  EXPECT_EQ(ReadFile("prefs.bak"), ReadFile("prefs.f"));
}

// A backup name over 511 characters is not made, and no shorter name takes its place.
TEST_F(RegistryTest, NoBackupUnderANameTooLong) {
  // 100 + 3 × 101 + 99 = 502 characters of folders, and "/prefs.f" makes 510; "prefs.bak" is two
  // characters longer, so the backup name would be 512.
  std::string folder = std::string(100, 'a');
  for (char c : {'b', 'c', 'd'}) folder += "/" + std::string(100, c);
  folder += "/" + std::string(98, 'e');
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/prefs.f";
  ASSERT_EQ(path.size(), 510u);
  WriteFile(path, Good());
  DataFile<Preference> db;
  dbUtil::OpenDatabase<Preference>(db, false, path.c_str());
  EXPECT_EQ(db.Rows(), 2u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Only the file itself is left: no backup, no temporary, no shortened name.
  EXPECT_EQ(names, std::vector<std::string>{"prefs.f"});
}

// A restore that cannot be written ends the process and leaves the damaged file kept.
TEST_F(RegistryTest, RestoreThatCannotBeWrittenEndsTheProcess) {
  WriteFile("prefs.f", Damaged());
  WriteFile("prefs.bak", Good());
  const Child child = RunInChild([] {
    // Static, so the table given to the seam outlives the lambda; every open of a ".tmp" path
    // fails as a full disk would.
    static FileSystemCalls calls = SystemFileCalls();
    calls.open = [](const char* path, int flags, mode_t permission) {
      if (std::strstr(path, ".tmp") != nullptr) return errno = ENOSPC, -1;
      return SystemFileCalls().open(path, flags, permission);
    };
    SetFileSystemCallsForTesting(&calls);
    dbUtil::GetDatabase<Preference>(true);
  });
  // The restore cannot write its copy, so the child ends with status 1 after it has kept the
  // damaged file.
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(ReadFile("prefs.bad"), Damaged());
  EXPECT_EQ(ReadFile("prefs.bak"), Good());
  EXPECT_FALSE(Exists("prefs.f.tmp"));
}

// A temporary (by default the backup's) made to fail at one step of its writing, as a folder the
// process cannot write or a full disk would; every other file works.
struct FailingBackup {
  enum Step { AtCreate, AtWrite, AtSync, AtRename };
  // The hooks are plain functions, so their settings live in these static members.
  static inline Step step = AtCreate;
  static inline int temporary = -1;
  static inline const char* name = ".bak.tmp";

  // Matched by substring, so the default catches the backup's temporary and "prefs.f.tmp" catches
  // the restore's copy.
  static bool IsTemporary(const char* path) { return std::strstr(path, name) != nullptr; }
  static int Open(const char* path, int flags, mode_t permission) {
    if (IsTemporary(path) && step == AtCreate) return errno = EACCES, -1;
    const int fd = SystemFileCalls().open(path, flags, permission);
    // The descriptor is remembered so that write, fsync and close fail or reset only for this
    // file.
    if (IsTemporary(path)) temporary = fd;
    return fd;
  }
  static ssize_t Write(int fd, const void* buffer, std::size_t count) {
    if (fd == temporary && step == AtWrite) return errno = ENOSPC, -1;
    return SystemFileCalls().write(fd, buffer, count);
  }
  static int Fsync(int fd) {
    if (fd == temporary && step == AtSync) return errno = EIO, -1;
    return SystemFileCalls().fsync(fd);
  }
  static int Rename(const char* from, const char* to) {
    if (IsTemporary(from) && step == AtRename) return errno = EXDEV, -1;
    return SystemFileCalls().rename(from, to);
  }
  static int Close(int fd) {
    if (fd == temporary) temporary = -1;  // the number may name another file next
    return SystemFileCalls().close(fd);
  }
  // Each install resets the step and the descriptor, so a loop can install again without
  // leftovers.
  static void Install(Step failing, const char* temporary_name = ".bak.tmp") {
    step = failing;
    temporary = -1;
    name = temporary_name;
    static FileSystemCalls calls;
    calls = SystemFileCalls();
    calls.open = Open;
    calls.write = Write;
    calls.fsync = Fsync;
    calls.rename = Rename;
    calls.close = Close;
    SetFileSystemCallsForTesting(&calls);
  }
};

// Only this prefix is checked; the text after the parenthesis is not compared.
const std::string kNoBackupWritten = "No se pudo hacer backup en prefs.bak (";

// rfind from position 0 is a prefix test.
bool IsBackupFailure(const std::string& line) { return line.rfind(kNoBackupWritten, 0) == 0; }

// A backup that cannot be written is logged and skipped: the file opens, the old backup (or
// none) stays as it was, and no temporary is left.
TEST_F(RegistryTest, ABackupThatCannotBeWrittenIsLoggedAndSkipped) {
  // Four steps times two backup states make eight rounds, each resetting the registry, log and
  // files itself, since the fixture does so only once per test.
  const Bytes old_backup = PrefFile({{0, 1, "viejo"}});
  for (FailingBackup::Step step : {FailingBackup::AtCreate, FailingBackup::AtWrite,
                                   FailingBackup::AtSync, FailingBackup::AtRename}) {
    for (bool had_backup : {true, false}) {
      SCOPED_TRACE(std::to_string(step) + (had_backup ? " with an old backup" : " without one"));
      dbUtil::ResetForTesting();
      Log::ResetForTesting();
      std::remove("log1.log");
      std::remove("prefs.bak");
      WriteFile("prefs.f", Good());
      if (had_backup) WriteFile("prefs.bak", old_backup);
      FailingBackup::Install(step);
      DataFile<Preference>& db = dbUtil::GetDatabase<Preference>(true);
      // The system calls are put back before the checks, so the reads below are not failed by the
      // hooks.
      SetFileSystemCallsForTesting(nullptr);
      EXPECT_TRUE(db.IsOpen());
      EXPECT_EQ(Rows(db), (std::vector<std::string>{"0.1=uno", "0.2=dos"}));
      EXPECT_EQ(ReadFile("prefs.f"), Good());
      EXPECT_EQ(Exists("prefs.bak"), had_backup);
      if (had_backup) {
        EXPECT_EQ(ReadFile("prefs.bak"), old_backup);
      }
      EXPECT_FALSE(Exists("prefs.bak.tmp"));
      const std::vector<std::string> lines = LogLines();
      // The backup failure is the only line logged; a failed backup never starts a recovery.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(IsBackupFailure(lines[0])) << lines[0];
      // The file works on.
      EXPECT_TRUE(db.WriteRecord(Pref(0, 3, "tres")));
    }
  }
}

// A restore that opens but whose backup cannot be written after it: logged between the restore's
// lines, and the backup stays as it was.
TEST_F(RegistryTest, ARestoredFileWhoseBackupCannotBeWritten) {
  WriteFile("prefs.f", Damaged());
  WriteFile("prefs.bak", Good());
  // Only the backup written after the restore fails; the restore's own copy goes through.
  FailingBackup::Install(FailingBackup::AtWrite);
  DataFile<Preference>& db = dbUtil::GetDatabase<Preference>(true);
  SetFileSystemCallsForTesting(nullptr);
  EXPECT_EQ(Rows(db), (std::vector<std::string>{"0.1=uno", "0.2=dos"}));
  EXPECT_EQ(ReadFile("prefs.bak"), Good());
  EXPECT_FALSE(Exists("prefs.bak.tmp"));
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], kFails);
  EXPECT_EQ(lines[1], kFromBackup);
  EXPECT_EQ(lines[2], "A copiar de prefs.bak");
  EXPECT_EQ(lines[3], "A intentar abrir otra vez");
  // The backup failure is logged after the reopen and before the done line.
  EXPECT_TRUE(IsBackupFailure(lines[4])) << lines[4];
  EXPECT_EQ(lines[5], kDone);
}

// A restore whose copy cannot be written whole stays a failure: the process ends, the damaged
// file is kept, the backup stays and no temporary is left.
TEST_F(RegistryTest, RestoreThatCannotBeWrittenWholeEndsTheProcess) {
  // The failure at create is covered by the earlier test; here the copy opens and fails later.
  for (FailingBackup::Step step :
       {FailingBackup::AtWrite, FailingBackup::AtSync, FailingBackup::AtRename}) {
    SCOPED_TRACE(step);
    // The previous round's prefs.bad is removed, so the check sees only this round's copy.
    std::remove("prefs.bad");
    WriteFile("prefs.f", Damaged());
    WriteFile("prefs.bak", Good());
    const Child child = RunInChild([step] {
      FailingBackup::Install(step, "prefs.f.tmp");
      dbUtil::GetDatabase<Preference>(true);
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(ReadFile("prefs.bad"), Damaged());
    EXPECT_EQ(ReadFile("prefs.bak"), Good());
    EXPECT_FALSE(Exists("prefs.f.tmp"));
  }
}

// Lookups that find nothing end the process with status 1 and print nothing.
struct EndingCase {
  const char* name;
  void (*run)();
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class EndingLookupTest : public RecordsTest, public ::testing::WithParamInterface<EndingCase> {};

// The child must end with status 1, print nothing, and create no file for the unknown name, even
// through Create.
TEST_P(EndingLookupTest, EndsTheProcessQuietly) {
  const Child child = RunInChild(GetParam().run);
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.output, "");
  EXPECT_FALSE(Exists("nada.f"));
}

// Code 8 is unknown to operations by code, and a name with a folder is refused here although the
// maximum lookup accepts one.
const EndingCase kEnding[] = {
    {"FilecodeOfANameWithAFolder", [] { dbUtil::GetFilecodeFromFilename("dir/prefs.f"); }},
    {"FilenameOfAnUnknownCode", [] { dbUtil::GetFilenameFromFilecode(Codes(99)); }},
    {"MaxRecordsOfAnUnknownName", [] { dbUtil::GetMaxRecordsWithFilename("prefs.x"); }},
    {"FilecodeOfAnUnknownDescription",
     [] { dbUtil::GetFilecodeFromDescription("preferencias"); }},
    {"OperationByAnUnknownName", [] { dbUtil::GetKeySizeWithFilename("nada.f"); }},
    {"OperationByAnUnknownCode", [] { dbUtil::GetRecordCountWithFilecode(Codes(8)); }},
    {"OpenOfAnUnknownName", [] { DataFile<Preference>().Open("nada.f"); }},
    {"CreateOfAnUnknownName", [] { DataFile<IVA>().Create("nada.f", nullptr, 0); }},
};

INSTANTIATE_TEST_SUITE_P(Lookups, EndingLookupTest, ::testing::ValuesIn(kEnding),
                         [](const ::testing::TestParamInfo<EndingCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace recordstest
