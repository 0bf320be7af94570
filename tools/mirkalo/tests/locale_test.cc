// mirkalo's texts in the charset of the locale, and its plain file in code page 850 whatever the
// locale.
#include <gtest/gtest.h>

#include <string>

#include "testing/support/console_locales.h"
#include "tools/mirkalo/tests/mirkalo_run.h"
#include "tools/mirkalo/tests/sample_documents.h"

namespace {

using mirkalotest::Outcome;
using mirkalotest::ReadAll;

class MirkaloLocaleTest : public mirkalotest::MirkaloTest,
                          public ::testing::WithParamInterface<testsupport::ConsoleLocale> {};

// The usage text, the verdict and the progress line in the locale's charset; the plain file holds
// what the printer received, the invoice's E with acute as code page 850's 0x90.
TEST_P(MirkaloLocaleTest, TextsFollowTheLocaleAndThePlainFileKeepsItsBytes) {
  const testsupport::ConsoleLocale& locale = GetParam();
  PutZ(1, {mirkalotest::SampleInvoice()});
  testsupport::InLocale in(locale);
  Outcome usage = Run("-u");
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(Err(), testsupport::Shown(mirkalotest::Usage(), locale));
  Outcome r = Run("-p 1 -o copias.txt");
  EXPECT_EQ(r.status, 0) << Err();
  EXPECT_NE(r.out.find(testsupport::Shown(
                "La cinta es aut\x82ntica\nReportando de zeta 1 a zeta 1\n", locale)),
            std::string::npos)
      << r.out;
  const std::string plain = ReadAll("copias.txt");
  EXPECT_EQ(plain, mirkalotest::PlainOf(mirkalotest::ParseCopies(CopyRecord())));
  EXPECT_NE(plain.find("CAF\x90 MOLIDO"), std::string::npos) << plain;
}

INSTANTIATE_TEST_SUITE_P(Locales, MirkaloLocaleTest,
                         ::testing::ValuesIn(testsupport::kConsoleLocales),
                         testsupport::ConsoleLocaleName);

}  // namespace
