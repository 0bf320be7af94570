/*
 * Checks the error-reporting functions against the last-error record they share. Return formats a
 * printf-style context into the record, takes the description from a table indexed by code, and
 * gives false for an error code but true for ERR_NONE. ReturnAddingContext puts a new context in
 * front of the stored one. Abort ends the process. Every test reads back through GetLastError, so
 * each call overwrites what the call before it left. The death tests run in a child process, so
 * their exit does not end the test program.
 */
#include "base/error_handling.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace ErrorHandling;

TEST(ErrorHandlingTest, ReturnStoresCodeDescriptionAndContext) {
  // The description depends on the code alone, while the context is the formatted result of the
  // format string and its arguments.
  EXPECT_FALSE(Return(ERR_OPEN, "Can't open \"%s\"", "audit.dat"));
  const ErrorRecord* record = GetLastError();
  EXPECT_EQ(record->code, ERR_OPEN);
  EXPECT_STREQ(record->description, "Error de apertura");
  EXPECT_STREQ(record->context, "Can't open \"audit.dat\"");
}

TEST(ErrorHandlingTest, ReturnOfNoneIsTrueAndStillOverwrites) {
  // This earlier error is here only to show that an ERR_NONE call replaces the record rather than
  // being skipped.
  Return(ERR_READ, "inner");
  EXPECT_TRUE(Return(ERR_NONE, "fine %d", 1));
  EXPECT_EQ(GetLastError()->code, ERR_NONE);
  EXPECT_STREQ(GetLastError()->description, "No error");
  EXPECT_STREQ(GetLastError()->context, "fine 1");
}

TEST(ErrorHandlingTest, NullFormatStoresNoContextGiven) {
  // Through a pointer, as a caller with a computed format would reach it.
  bool (*report)(ErrNo, const char*, ...) = Return;
  // A null format stores a fixed text instead of formatting anything, and the call still gives
  // false because the code is ERR_READ.
  EXPECT_FALSE(report(ERR_READ, nullptr));
  EXPECT_STREQ(GetLastError()->context, "No context given.");
}

TEST(ErrorHandlingTest, LongContextIsCutTo255) {
  std::string text(300, 'x');
  // Formatting is cut rather than failing: of the 300 characters, only the first 255 stay in the
  // context.
  Return(ERR_WRITE, "%s", text.c_str());
  EXPECT_EQ(std::string(GetLastError()->context), std::string(255, 'x'));
}

TEST(ErrorHandlingTest, AddingContextPrefixesTheInnerOne) {
  Return(ERR_READ, "Error reading on \"%s\"", "a.f");
  EXPECT_FALSE(ReturnAddingContext(ERR_READ, "ReadAt %s", "a.f"));
  // The new text, a colon and a blank go before the old context, and the stored code becomes the
  // one passed to ReturnAddingContext.
  EXPECT_STREQ(GetLastError()->context, "ReadAt a.f: Error reading on \"a.f\"");
}

TEST(ErrorHandlingTest, AddingContextToAnEmptyOneEndsWithColonAndBlank) {
  Return(ERR_READ, "%s", "");
  ReturnAddingContext(ERR_SEEK, "outer");
  EXPECT_EQ(GetLastError()->code, ERR_SEEK);
  // The separator is kept even when the inner context is empty, so the result is the outer text
  // followed by ": ".
  EXPECT_STREQ(GetLastError()->context, "outer: ");
}

TEST(ErrorHandlingTest, AddingContextLosesTheInnermostTextFirst) {
  Return(ERR_READ, "%s", std::string(200, 'i').c_str());
  ReturnAddingContext(ERR_READ, "%s", std::string(100, 'o').c_str());
  // The 100 outer characters plus the 2-character separator leave room for 255 - 102 = 153 of the
  // 200 inner ones, so the end of the inner text is what gets dropped.
  std::string expected = std::string(100, 'o') + ": " + std::string(153, 'i');
  EXPECT_EQ(std::string(GetLastError()->context), expected);
}

TEST(ErrorHandlingTest, DescriptionsAreCodePage850Bytes) {
  struct Case {
    ErrNo code;
    const char* text;
  };
  // Some literals are split right after a hex escape because the next letter is a hex digit, and
  // \x would otherwise read on and swallow it into the escape.
  const Case cases[] = {
      {ERR_SEMAPHORE, "Error de sem\xA0" "foro"},
      {ERR_PARAMETER, "Par\xA0metro inv\xA0lido"},
      {ERR_Z_NUMBER, "N\xA3mero de Z no consistente"},
      {ERR_AUDIT_SIGNATURE, "Error en firma de cinta de auditor\xA1" "a"},
      {ERR_COMMAND_EXECUTION, "Error de ejecucion en comando"},
      {ERR_NO_CONNECTION, "No hay conexi\xA2n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(GetErrorDescription(c.code)), std::string(c.text)) << c.code;
  }
}

TEST(ErrorHandlingTest, EveryCodeUpTo50HasItsOwnDescription) {
  // Codes 0 through 50 each need a table entry; a gap would show up as the fallback text.
  for (int code = 0; code <= 50; ++code) {
    EXPECT_STRNE(GetErrorDescription(static_cast<ErrNo>(code)), "No description available.");
  }
}

TEST(ErrorHandlingTest, CodesOutsideTheTableHaveNoDescription) {
  EXPECT_STREQ(GetErrorDescription(static_cast<ErrNo>(51)), "No description available.");
  EXPECT_STREQ(GetErrorDescription(static_cast<ErrNo>(-1)), "No description available.");
  // An unknown code is still stored exactly as given; only its description falls back.
  Return(static_cast<ErrNo>(77), "odd");
  EXPECT_EQ(GetLastError()->code, 77);
  EXPECT_STREQ(GetLastError()->description, "No description available.");
}

// Warning gives true even when its condition argument is false.
TEST(ErrorHandlingTest, WarningDoesNothing) { EXPECT_TRUE(Warning(false, "ignored %d", 1)); }

// A destructor that runs during the first Abort's exit and aborts again.
struct AbortsAgainAtExit {
  ~AbortsAgainAtExit() {
    // This runs while the first Abort is already exiting; printing "returned" shows that the
    // second call came back instead of ending the process again.
    Abort("second");
    std::fputs("returned", stderr);
  }
};

TEST(ErrorHandlingDeathTest, AbortEndsWithStatus1AndPrintsNothing) {
  // "^$" requires stderr to stay empty, so Abort prints neither its format nor its arguments.
  EXPECT_EXIT(Abort("fatal %d", 3), testing::ExitedWithCode(1), "^$");
}

TEST(ErrorHandlingDeathTest, SecondAbortDuringExitReturns) {
  auto run = [] {
    // A function-local static is destroyed during exit, which is how its destructor comes to run
    // inside the first Abort.
    static AbortsAgainAtExit guard;
    Abort("first");
  };
  // The exit status stays 1, the status set by the first Abort.
  EXPECT_EXIT(run(), testing::ExitedWithCode(1), "^returned$");
}

TEST(ErrorHandlingDeathTest, AbortLastErrorEndsLikeAbort) {
  Return(ERR_WRITE, "x");
  // Only status 1 and an empty stderr are checked, the same as for Abort.
  EXPECT_EXIT(AbortLastError(), testing::ExitedWithCode(1), "^$");
}

}  // namespace
