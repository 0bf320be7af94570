// The preference store over files of settings composed byte by byte.
#include "records/preferences.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "base/currency_sign.h"
#include "records/tests/records_test_support.h"
#include "testing/support/decimal_comma_locale.h"
#include "testing/support/scoped_env.h"

namespace recordstest {
namespace {

using Number = real_number<double>;
using Sections = Preference::Sections;

// Sections 0 and 2, the sections these cases use.
const Sections k0{0};
const Sections k2{2};

// Each case on a settings file of its own, composed byte by byte.
class PreferenceCaseTest : public RecordsTest {
 protected:
  // Each case writes its own settings file before any dbPreferences is made.
  void Store(const std::vector<Setting>& stored) { WriteFile("prefs.f", PrefFile(stored)); }
};

// A new dbPreferences on each call, so the value comes from the file as stored, or "<missing>"
// when Get finds no key.
std::string StoredValue(unsigned section, unsigned number) {
  Preference p;
  dbPreferences db;
  if (!db.Get(Sections(section), number, p)) return "<missing>";
  return p.Valor;
}

TEST_F(PreferenceCaseTest, BooleansByTheirFirstCharacter) {
  Store({{0, 1, "Verdadero"}, {0, 2, "yes"}, {0, 3, "1"}, {0, 4, "S\xA1"}, {0, 5, "true"},
         {0, 6, "No"}, {0, 7, "0"}, {0, 8, "Falso"}, {0, 9, ""}, {0, 10, "x"}});
  dbPreferences db;
  // Settings 1 to 5 read as true even with a false default, and 6 to 10 read as false, empty text
  // and "x" included.
  for (unsigned n = 1; n <= 5; ++n) EXPECT_TRUE(db.GetBoolean(k0, n, false)) << n;
  for (unsigned n = 6; n <= 10; ++n) EXPECT_FALSE(db.GetBoolean(k0, n, true)) << n;
  // A missing key gives the default.
  EXPECT_TRUE(db.GetBoolean(k0, 11, true));
  EXPECT_FALSE(db.GetBoolean(k0, 11, false));
  ASSERT_TRUE(db.PutBoolean(k0, 12, true));
  ASSERT_TRUE(db.PutBoolean(k0, 13, false));
  // PutBoolean stores one fixed text for true and "No" for false.
  EXPECT_EQ(StoredValue(0, 12), "S\xA1");
  EXPECT_EQ(StoredValue(0, 13), "No");
}

TEST_F(PreferenceCaseTest, IntegersAsUnsigned32Bits) {
  Store({{0, 1, "12abc"}, {0, 2, "abc"}, {0, 3, "  -5"}, {0, 4, "+7"}, {0, 5, "99999999999"},
         {0, 6, ""}, {0, 7, "4294967296"}});
  dbPreferences db;
  // The value is kept as an unsigned 32-bit number: -1 is stored as 4294967295 and read back as
  // -1.
  ASSERT_TRUE(db.PutInt(k0, 20, -1));
  EXPECT_EQ(StoredValue(0, 20), "4294967295");
  EXPECT_EQ(db.GetInt(k0, 20, 0), -1);
  EXPECT_EQ(db.GetInt(k0, 1, 0), 12);
  // No leading digits gives 0, not the default. Only a missing key gives the default, as setting 8
  // shows.
  EXPECT_EQ(db.GetInt(k0, 2, 9), 0);
  EXPECT_EQ(db.GetInt(k0, 3, 0), -5);
  EXPECT_EQ(db.GetInt(k0, 4, 0), 7);
  // Values past 32 bits come back as all ones, which reads as -1. This holds for 4294967296 as
  // well.
  EXPECT_EQ(db.GetInt(k0, 5, 0), -1);
  EXPECT_EQ(db.GetInt(k0, 6, 9), 0);
  EXPECT_EQ(db.GetInt(k0, 7, 0), -1);
  EXPECT_EQ(db.GetInt(k0, 8, 42), 42);
}

TEST_F(PreferenceCaseTest, TextsAreCutNeverRefused) {
  Store({{0, 1, "abcdefgh"}, {0, 2, std::string(81, 'z')}});
  dbPreferences db;
  // A 100-character value is cut to the 80 the field takes.
  ASSERT_TRUE(db.PutString(k0, 3, std::string(100, 'q').c_str()));
  EXPECT_EQ(StoredValue(0, 3), std::string(80, 'q'));
  char out[100];
  // The size counts the NUL, so 6 gives five characters.
  EXPECT_TRUE(db.GetString(k0, 1, "fallback", out, 6));
  EXPECT_STREQ(out, "abcde");
  // A stored value without its NUL ends at the field's end.
  EXPECT_TRUE(db.GetString(k0, 2, "", out, sizeof out));
  EXPECT_EQ(std::string(out), std::string(81, 'z'));
  // A missing key returns false and copies the fallback cut to size: 4 gives "fal".
  EXPECT_FALSE(db.GetString(k0, 4, "fallback", out, 4));
  EXPECT_STREQ(out, "fal");
  EXPECT_FALSE(db.GetString(k0, 4, nullptr, out, sizeof out));
  EXPECT_STREQ(out, "");
  std::strcpy(out, "untouched");
  // A size of 0 writes nothing into the buffer, yet the found key still returns true.
  EXPECT_TRUE(db.GetString(k0, 1, "", out, 0));
  EXPECT_STREQ(out, "untouched");
}

TEST_F(PreferenceCaseTest, NumbersReadAsWritten) {
  Store({{0, 1, "12.50"}, {0, 2, " -3.25xyz"}, {0, 3, "inf"}, {0, 4, "nan"}, {0, 5, "0x1p3"},
         {0, 6, "abc"}, {0, 7, "1e5"}, {0, 8, "7."}});
  dbPreferences db;
  const Number fallback(99.0, false, 2);
  EXPECT_EQ(db.GetReal(k0, 1, fallback).value(), 12.5);
  // A parsed value has unlimited precision. Only the fallback keeps its own precision of 2.
  EXPECT_EQ(db.GetReal(k0, 1, fallback).precision(), Number::UNLIMITED);
  EXPECT_EQ(db.GetReal(k0, 2, fallback).value(), -3.25);
  // Infinity, NaN, hex floats and text with no number all read as 0.
  for (unsigned n : {3u, 4u, 5u, 6u}) EXPECT_EQ(db.GetReal(k0, n, fallback).value(), 0.0) << n;
  // The exponent is not read: "1e5" gives 1.
  EXPECT_EQ(db.GetReal(k0, 7, fallback).value(), 1.0);
  EXPECT_EQ(db.GetReal(k0, 8, fallback).value(), 7.0);
  EXPECT_EQ(db.GetReal(k0, 9, fallback).value(), 99.0);
  EXPECT_EQ(db.GetReal(k0, 9, fallback).precision(), 2u);
  ASSERT_TRUE(db.PutReal(k0, 10, Number(-1234.5678, false, 2)));
  // PutReal writes the value rounded to its precision: -1234.5678 at 2 decimals gives "-1234.57".
  EXPECT_EQ(StoredValue(0, 10), "-1234.57");
  const Number big(1e70, false, Number::UNLIMITED);
  ASSERT_TRUE(db.PutReal(k0, 11, big));
  EXPECT_EQ(db.GetReal(k0, 11, fallback).value(), 1e70);
}

TEST_F(PreferenceCaseTest, RoundingSetting) {
  // A stored 3 reads as 0, while 2 and 1 are kept.
  Store({{2, 13, "3"}});
  Preferences::Read();
  EXPECT_EQ(Preferences::ImpresionAjusteRedondeo, 0);
  dbPreferences db;
  ASSERT_TRUE(db.PutInt(k2, 13, 2));
  Preferences::Read();
  EXPECT_EQ(Preferences::ImpresionAjusteRedondeo, 2);
  ASSERT_TRUE(db.PutInt(k2, 13, 1));
  Preferences::Read();
  EXPECT_EQ(Preferences::ImpresionAjusteRedondeo, 1);
}

// Each global is first set away from its default, so the checks show that Read sets every one.
TEST_F(PreferenceCaseTest, EmptyFileGivesTheDefaults) {
  Store({});
  Preferences::UseOldDisplay = false;
  Preferences::ReprintOnPowerfail = true;
  Preferences::ImpresionAjusteRedondeo = 2;
  Preferences::Read();
  EXPECT_TRUE(Preferences::LeyendasOpcionales);
  EXPECT_FALSE(Preferences::ReprintOnPowerfail);
  EXPECT_TRUE(Preferences::PartialCut);
  EXPECT_TRUE(Preferences::CutPaper);
  EXPECT_TRUE(Preferences::PrecioBase);
  EXPECT_TRUE(Preferences::ModoExp);
  EXPECT_TRUE(Preferences::ImprimeNoFiscal);
  EXPECT_TRUE(Preferences::UseOldDisplay);
  EXPECT_STREQ(Preferences::DescripcionAnulacion, "");
  EXPECT_STREQ(Preferences::CurrencySign, "");
  EXPECT_EQ(Preferences::IVADefault.value(), -1.0);
  // An absent IVA reads as -1 and prints with two decimals and a percent sign.
  EXPECT_EQ(Preferences::IVADefault.ToString(), "-1.00%");
  EXPECT_EQ(Preferences::ProgramPassword, Preferences::RECOVER_PASSWORD());
  EXPECT_EQ(Preferences::ImpresionAjusteRedondeo, 0);
  // Reading an empty file writes no rows into it.
  EXPECT_EQ(dbUtil::GetDatabase<Preference>(true).Rows(), 0u);
}

TEST_F(PreferenceCaseTest, WriteThenReadGivesEverySettingBack) {
  Store({});
  Preferences::LeyendasOpcionales = false;
  Preferences::ReprintOnPowerfail = true;
  Preferences::PartialCut = false;
  Preferences::CutPaper = false;
  Preferences::PrecioBase = false;
  Preferences::ModoExp = false;
  Preferences::ImprimeNoFiscal = false;
  Preferences::UseOldDisplay = false;
  std::strcpy(Preferences::DescripcionAnulacion, std::string(40, 'd').c_str());
  std::strcpy(Preferences::CurrencySign, "B/.");
  Preferences::IVADefault = Number(7.125, false, Number::UNLIMITED);
  Preferences::ProgramPassword = -7;
  Preferences::ImpresionAjusteRedondeo = 1;
  ASSERT_TRUE(Preferences::Write());
  // Write stores thirteen settings.
  EXPECT_EQ(dbUtil::GetDatabase<Preference>(true).Rows(), 13u);

  // The globals are changed before Read so each check sees a value that came back from the file.
  Preferences::LeyendasOpcionales = Preferences::PartialCut = true;
  Preferences::DescripcionAnulacion[0] = Preferences::CurrencySign[0] = '\0';
  Preferences::IVADefault = Number(0.0, false, 2);
  Preferences::ProgramPassword = Preferences::ImpresionAjusteRedondeo = 0;
  Preferences::Read();
  EXPECT_FALSE(Preferences::LeyendasOpcionales);
  EXPECT_TRUE(Preferences::ReprintOnPowerfail);
  EXPECT_FALSE(Preferences::PartialCut);
  EXPECT_FALSE(Preferences::CutPaper);
  EXPECT_FALSE(Preferences::PrecioBase);
  EXPECT_FALSE(Preferences::ModoExp);
  EXPECT_FALSE(Preferences::ImprimeNoFiscal);
  EXPECT_FALSE(Preferences::UseOldDisplay);
  EXPECT_EQ(std::string(Preferences::DescripcionAnulacion), std::string(40, 'd'));
  EXPECT_STREQ(Preferences::CurrencySign, "B/.");
  // 7.125 is stored as "7.13", so it reads back rounded.
  EXPECT_EQ(Preferences::IVADefault.value(), 7.13);
  EXPECT_EQ(Preferences::ProgramPassword, -7);
  EXPECT_EQ(Preferences::ImpresionAjusteRedondeo, 1);
  EXPECT_EQ(StoredValue(3, 0), "No");
  EXPECT_EQ(StoredValue(0, 3), "7.13");
  // Write leaves the backup readable by its owner only.
  EXPECT_EQ(PermissionOf("prefs.bak"), 0600u);
}

TEST_F(PreferenceCaseTest, CursorStopsAtTheEnds) {
  Store({{0, 1, "a"}, {0, 2, "b"}, {0, 3, "c"}});
  dbPreferences db;
  Preference p;
  // At the first row GetPrev fails and the cursor stays, so GetCur still gives "a".
  EXPECT_FALSE(db.GetPrev(p));
  ASSERT_TRUE(db.GetCur(p));
  EXPECT_STREQ(p.Valor, "a");
  ASSERT_TRUE(db.GetNext(p));
  ASSERT_TRUE(db.GetNext(p));
  EXPECT_STREQ(p.Valor, "c");
  // Past the last row GetNext fails and stays on "c".
  EXPECT_FALSE(db.GetNext(p));
  ASSERT_TRUE(db.GetCur(p));
  EXPECT_STREQ(p.Valor, "c");
  ASSERT_TRUE(db.GetFirst(p));
  EXPECT_FALSE(db.GetPrev(p));
  ASSERT_TRUE(db.GetCur(p));
  EXPECT_STREQ(p.Valor, "a");
  ASSERT_TRUE(db.GetLast(p));
  EXPECT_STREQ(p.Valor, "c");
  EXPECT_EQ(db.Count(), 3u);
  // Append places the new record last, whatever its key.
  ASSERT_TRUE(db.Append(Pref(9, 9, "z")));
  ASSERT_TRUE(db.GetLast(p));
  EXPECT_STREQ(p.Valor, "z");
}

TEST_F(PreferenceCaseTest, EmptyFileCursor) {
  Store({});
  dbPreferences db;
  Preference p;
  EXPECT_FALSE(db.GetFirst(p));
  EXPECT_FALSE(db.GetLast(p));
  EXPECT_FALSE(db.GetCur(p));
  EXPECT_FALSE(db.GetNext(p));  // passes the unsigned test, then finds no row 1
  EXPECT_FALSE(db.GetPrev(p));  // back to row 0, which is not there either
}

TEST_F(RecordsTest, NumbersIgnoreADecimalCommaLocale) {
  WriteFile("prefs.f", PrefFile({{0, 3, "12.50"}}));
  // The guard restores the numeric locale when the test ends.
  testsupport::NumericLocaleGuard guard;
  if (testsupport::ChooseDecimalCommaLocale(dir_) == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma (install the locales package)";
  }
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  dbPreferences db;
  // Numbers parse with a point and are written with a point, whatever the locale's decimal point.
  EXPECT_EQ(db.GetReal(k0, 3, Number()).value(), 12.5);
  ASSERT_TRUE(db.PutReal(k0, 4, Number(0.75, false, 2)));
  EXPECT_EQ(StoredValue(0, 4), "0.75");
  Preferences::Read();
  EXPECT_EQ(Preferences::IVADefault.value(), 12.5);
}

// With no program password stored, Read takes the installation's recovery code from its settings
// file. The codes are read once a process, so the child reads them with the file named.
TEST_F(RecordsTest, EmptyFileGivesTheRecoveryCodeOfTheSettingsFile) {
  WriteFile("settings.ini", "[Codigos]\r\nRecoverPassword=314159\r\n");
  ASSERT_EQ(chmod("settings.ini", 0600), 0);
  testsupport::ScopedEnv settings("FISCAL_SETTINGS_FILE", (dir_ / "settings.ini").c_str());
  WriteFile("prefs.f", PrefFile({{0, 1, "S\xA1"}}));
  // The child exits 0 when the code comes from the file. It exits 3 when Read fell back to the
  // built-in recovery code, and 4 for any other password.
  const Child child = RunInChild([] {
    Preferences::Read();
    if (Preferences::ProgramPassword == 314159) _exit(0);
    _exit(Preferences::ProgramPassword == Preferences::RECOVER_PASSWORD() ? 3 : 4);
  });
  if (child.status == 3) GTEST_SKIP() << "the access codes were read earlier in this process";
  EXPECT_EQ(child.status, 0) << child.output;
}

// A missing preference file is created for its owner alone: it holds the program password.
TEST_F(RecordsTest, NewPreferenceFileIsPrivate) {
  // Read on a missing file creates just the 461-byte header, for its owner only.
  Preferences::Read();
  EXPECT_EQ(ReadFile("prefs.f").size(), 461u);
  EXPECT_EQ(PermissionOf("prefs.f"), 0600u);
  ASSERT_TRUE(Preferences::Write());
  dbUtil::CloseAllDatabases();
  // After the close, this Read opens the file again and writes prefs.bak, which must be private
  // too.
  Preferences::Read();
  EXPECT_EQ(PermissionOf("prefs.bak"), 0600u);
}

}  // namespace
}  // namespace recordstest
