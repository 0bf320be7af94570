// The readings of a download and what they decide, without a printer: readings made from tapes
// the way the printer sends them, some damaged as a line damages them (a byte of the tape that
// the link's sum let through, a character no ASCII85 text holds, a Z number changed), signed by
// a key of the test's own.
#include "host/download/tape_readings.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/error_handling.h"
#include "testing/simprinter/audit.h"
#include "testing/simprinter/wire.h"
#include "testing/tapebuilder/tape_builder.h"

namespace {

using Step = DownloadReadings::Step;

std::string Tape(unsigned z) {
  tapebuilder::Z tape(z, 0x05012008);
  tape.Documents("4{ 16{ 17=\"FACTURA\" 19=" + std::to_string(100 + z) +
                 " 20=\"05/01/2008\" } 32{ 36=\"Pan de la casa\" 37=1.000 39=12.50 } }");
  return std::string(tape.bytes().begin(), tape.bytes().end());
}

// The printer: its key, and its tapes of Zs 1 to 5.
struct Printer {
  Printer() {
    EXPECT_TRUE(simprinter::UseNewKey(audit));
    for (unsigned z = 1; z <= 5; ++z) tapes[z] = Tape(z);
  }
  simprinter::AuditState audit;
  std::map<unsigned, std::string> tapes;
};

Printer& ThePrinter() {
  static Printer printer;
  return printer;
}

// What the line does to a Z's text in one reading.
enum class Damage { kNone, kByte, kOtherByte, kThirdByte, kCharacter, kOtherCharacter };

struct Sent {
  unsigned z;
  Damage damage = Damage::kNone;
  unsigned label = 0;  // the Z number the blocks carry, when the line changed it
};

std::string Text(const Sent& s) {
  std::string bytes = ThePrinter().tapes.at(s.z);
  const size_t mid = bytes.size() / 2;
  if (s.damage == Damage::kByte) bytes[mid] ^= 0x01;
  if (s.damage == Damage::kOtherByte) bytes[mid] ^= 0x02;
  if (s.damage == Damage::kThirdByte) bytes[mid] ^= 0x04;
  std::string text = "<~" + simprinter::Ascii85Encode(bytes) + "~>";
  if (s.damage == Damage::kCharacter) text[5] = 'v';
  if (s.damage == Damage::kOtherCharacter) text[9] = 'v';
  return text;
}

// A reading of `sent` in blocks of 30 characters, with the printer's signature over the tapes of
// `signed_zs` (a damaged signature when `bad_signature`).
TapeReading Read(const std::vector<Sent>& sent, const std::vector<unsigned>& signed_zs,
                 std::vector<unsigned> asked = {}, bool bad_signature = false) {
  TapeReading reading = asked.empty() ? TapeReading() : TapeReading(asked);
  std::string data;
  for (const Sent& s : sent) {
    const std::string text = Text(s);
    size_t at = 0;
    while (at < text.size()) {
      size_t n = std::min<size_t>(30, text.size() - at);
      if (text[at + n - 1] == '~' && at + n < text.size()) --n;
      EXPECT_TRUE(reading.AddBlock(s.label != 0 ? s.label : s.z, text.substr(at, n)));
      at += n;
    }
  }
  for (unsigned z : signed_zs) data += ThePrinter().tapes.at(z);
  std::string signature = simprinter::Sign(ThePrinter().audit.private_key_pem, data);
  if (bad_signature) signature[7] = signature[7] == '0' ? '1' : '0';
  reading.Finish(signature, ThePrinter().audit.public_key_pem);
  return reading;
}

// A whole reading of Zs 1 to 5, Z `z` damaged so.
TapeReading Whole(unsigned z = 0, Damage damage = Damage::kNone) {
  std::vector<Sent> sent;
  for (unsigned each = 1; each <= 5; ++each) sent.push_back({each, each == z ? damage : Damage::kNone});
  return Read(sent, {1, 2, 3, 4, 5});
}

// A re-read of the Zs first..last alone, Z `z` damaged so.
TapeReading Again(unsigned first, unsigned last, unsigned z = 0, Damage damage = Damage::kNone) {
  std::vector<Sent> sent;
  std::vector<unsigned> zs;
  for (unsigned each = first; each <= last; ++each) {
    sent.push_back({each, each == z ? damage : Damage::kNone});
    zs.push_back(each);
  }
  return Read(sent, zs, zs);
}

// The Zs of the chosen tape, and whether each is the printer's own.
void ExpectThePrintersTape(const DownloadReadings& readings) {
  const DownloadReadings::Tape& tape = readings.Chosen();
  ASSERT_EQ(tape.zs.size(), 5u);
  for (unsigned z = 1; z <= 5; ++z) {
    EXPECT_EQ(tape.zs[z - 1]->z, z);
    EXPECT_EQ(tape.zs[z - 1]->bytes, ThePrinter().tapes.at(z)) << "Z " << z;
  }
  EXPECT_EQ(tape.key, ThePrinter().audit.public_key_pem);
  EXPECT_TRUE(tape.fault.empty());
}

TEST(TapeReadingTest, DecodesEachZAndNotesTheFirstFault) {
  const TapeReading clean = Whole();
  EXPECT_TRUE(clean.Fault().empty());
  EXPECT_TRUE(clean.Separate());
  ASSERT_EQ(clean.Segments().size(), 5u);
  EXPECT_EQ(clean.Segments()[2].bytes, ThePrinter().tapes.at(3));

  const TapeReading bad = Read({{1}, {2, Damage::kCharacter}, {3, Damage::kCharacter}}, {1, 2, 3});
  EXPECT_EQ(bad.Fault(), "Bloque ASCII85 inv\xA0lido en la Z 2");
  EXPECT_TRUE(bad.Separate());
  EXPECT_EQ(bad.Segments()[1].fault, bad.Fault());
  EXPECT_EQ(bad.Segments()[2].fault, "Bloque ASCII85 inv\xA0lido en la Z 3");
  EXPECT_TRUE(bad.Segments()[0].fault.empty());

  // A Z that comes twice: the blocks do not make one tape Z by Z.
  const TapeReading twice = Read({{1}, {2}, {3, Damage::kNone, 1}}, {1, 2, 3});
  EXPECT_TRUE(twice.Fault().empty());
  EXPECT_FALSE(twice.Separate());
}

TEST(TapeReadingTest, AZWithoutItsStartMarkIsAFaultOfTheWholeReading) {
  TapeReading reading;
  EXPECT_TRUE(reading.AddBlock(1, "<~" + simprinter::Ascii85Encode(ThePrinter().tapes.at(1)) + "~>"));
  EXPECT_TRUE(reading.AddBlock(2, "9jqo^~>"));
  EXPECT_EQ(reading.Fault(), "Encabezamiento del paquete ASCII85 no encontrado!");
  EXPECT_FALSE(reading.Separate());
  TapeReading zero;
  EXPECT_TRUE(zero.AddBlock(0, "<~z~>"));
  EXPECT_EQ(zero.Fault(), "Bloque de la Z 0: el \xA1ndice no puede guardar esa Z");
}

// One decision after another, each with the readings read for it, and where it leads.
struct Round {
  std::vector<TapeReading> readings;
  Step step;
  std::vector<std::pair<unsigned, unsigned>> runs = {};  // with kReadZs
};

struct DecisionCase {
  const char* name;
  std::vector<Round> rounds;
  bool printers_tape;  // the chosen tape is the printer's, every Z as it holds it
  std::string fault = {};
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class DecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionTest, ReadsAgainWhatIsInDoubtAndDecides) {
  DownloadReadings readings;
  const DecisionCase& c = GetParam();
  for (size_t i = 0; i < c.rounds.size(); ++i) {
    SCOPED_TRACE("round " + std::to_string(i + 1));
    for (const TapeReading& r : c.rounds[i].readings) readings.Add(r);
    ASSERT_EQ(readings.Decide(), c.rounds[i].step);
    std::vector<std::pair<unsigned, unsigned>> runs;
    for (const DownloadReadings::Run& run : readings.Runs()) runs.push_back({run.first, run.last});
    EXPECT_EQ(runs, c.rounds[i].runs);
  }
  EXPECT_EQ(readings.Rounds(), static_cast<int>(c.rounds.size()));
  if (c.printers_tape) ExpectThePrintersTape(readings);
  if (c.rounds.back().step == Step::kStands) {
    EXPECT_EQ(readings.Chosen().fault, c.fault);
  }
}

std::vector<DecisionCase> Cases() {
  // Z 3 damaged in the printer, after it signed: the same at every reading.
  std::vector<Sent> spoilt;
  for (unsigned z = 1; z <= 5; ++z) spoilt.push_back({z, z == 3 ? Damage::kByte : Damage::kNone});
  const TapeReading printers = Read(spoilt, {1, 2, 3, 4, 5});
  const TapeReading spoilt3 = Read({{3, Damage::kByte}}, {3}, {3});
  return {
      {"Clean", {{{Whole()}, Step::kPasses}}, true},
      {"SignatureFailsThenCleanWhole",
       {{{Whole(2, Damage::kByte)}, Step::kReadWhole}, {{Whole()}, Step::kPasses}},
       true},
      {"ASignatureDamagedOnTheLine",
       {{{Read({{1}, {2}, {3}, {4}, {5}}, {1, 2, 3, 4, 5}, {}, true)}, Step::kReadWhole},
        {{Whole()}, Step::kPasses}},
       true},
      // Only the Z that did not decode is asked again, and the printer's signature over it
      // proves it on its own.
      {"AZThatDoesNotDecode",
       {{{Whole(4, Damage::kCharacter)}, Step::kReadZs, {{4, 4}}}, {{Again(4, 4)}, Step::kPasses}},
       true},
      {"TwoRunsThatDoNotDecode",
       {{{Read({{1}, {2, Damage::kCharacter}, {3, Damage::kCharacter}, {4}, {5, Damage::kCharacter}},
               {1, 2, 3, 4, 5})},
         Step::kReadZs,
         {{2, 3}, {5, 5}}},
        {{Again(2, 3), Again(5, 5)}, Step::kPasses}},
       true},
      // Z 2 decoded again, but Z 5 came damaged too where only the signature tells: the whole
      // range is read again.
      {"ADamageTheReReadDoesNotMend",
       {{{Read({{1}, {2, Damage::kCharacter}, {3}, {4}, {5, Damage::kByte}}, {1, 2, 3, 4, 5})},
         Step::kReadZs,
         {{2, 2}}},
        {{Again(2, 2)}, Step::kReadWhole},
        {{Whole()}, Step::kPasses}},
       true},
      // Each reading damaged in another Z: the two put together are the printer's tape.
      {"TwoReadingsPutTogether",
       {{{Whole(2, Damage::kByte)}, Step::kReadWhole}, {{Whole(4, Damage::kByte)}, Step::kPasses}},
       true},
      {"TheSameBytesAgain", {{{printers}, Step::kReadWhole}, {{printers}, Step::kStands}}, false},
      // The readings differ at Z 3, and its re-read alone holds: the rest is the printer's own.
      {"ThePrintersTapeAndALineDamage",
       {{{Read({{1}, {2}, {3, Damage::kByte}, {4}, {5, Damage::kOtherByte}}, {1, 2, 3, 4, 5})},
         Step::kReadWhole},
        {{printers}, Step::kReadZs, {{5, 5}}},
        {{Again(5, 5)}, Step::kStands}},
       false},
      {"ThePrintersOwnBadText",
       {{{Whole(3, Damage::kCharacter)}, Step::kReadZs, {{3, 3}}},
        {{Read({{3, Damage::kCharacter}}, {3}, {3})}, Step::kStands}},
       false,
       "Bloque ASCII85 inv\xA0lido en la Z 3"},
      {"DamagedAtEveryReading",
       {{{Whole(3, Damage::kByte)}, Step::kReadWhole},
        {{Whole(3, Damage::kOtherByte)}, Step::kReadZs, {{3, 3}}},
        {{Again(3, 3, 3, Damage::kThirdByte)}, Step::kDamaged}},
       false},
      {"NotDecodedAtEveryReading",
       {{{Whole(3, Damage::kCharacter)}, Step::kReadZs, {{3, 3}}},
        {{Again(3, 3, 3, Damage::kOtherCharacter)}, Step::kReadZs, {{3, 3}}},
        {{Again(3, 3, 3, Damage::kByte)}, Step::kDamaged}},
       false},
      // A Z number changed on the line: the blocks hold Z 1 twice, and the whole range is read
      // again.
      {"AZNumberChanged",
       {{{Read({{1}, {2}, {3, Damage::kNone, 1}, {4}, {5}}, {1, 2, 3, 4, 5})}, Step::kReadWhole},
        {{Whole()}, Step::kPasses}},
       true},
      {"TheSameZNumberTwiceOver",
       {{{Read({{1}, {2}, {3, Damage::kNone, 1}, {4}, {5}}, {1, 2, 3, 4, 5})}, Step::kReadWhole},
        {{Read({{1}, {2}, {3, Damage::kNone, 1}, {4}, {5}}, {1, 2, 3, 4, 5})}, Step::kStands}},
       false},
      // A re-read that brings other Zs than those asked proves nothing.
      {"AReReadOfOtherZs",
       {{{Whole(2, Damage::kCharacter)}, Step::kReadZs, {{2, 2}}},
        {{Read({{3}}, {3}, {2})}, Step::kReadZs, {{2, 2}}},
        {{Again(2, 2)}, Step::kPasses}},
       true},
      // Z 3 not decoded in the first reading, then the printer's own damage in it twice over:
      // the other Zs were read once, under a signature that fails, so the line may as well have
      // damaged one of them.
      {"TheLineAndThePrinterBothSpoilOneZ",
       {{{Whole(3, Damage::kCharacter)}, Step::kReadZs, {{3, 3}}},
        {{spoilt3}, Step::kReadZs, {{3, 3}}},
        {{spoilt3}, Step::kDamaged}},
       false},
      // Readings A, B and A of a Z that does not decode: A twice is the printer's.
      {"TheSameBadTextTwiceOfThree",
       {{{Whole(3, Damage::kCharacter)}, Step::kReadZs, {{3, 3}}},
        {{Again(3, 3, 3, Damage::kOtherCharacter)}, Step::kReadZs, {{3, 3}}},
        {{Read({{3, Damage::kCharacter}}, {3}, {3})}, Step::kStands}},
       false,
       "Bloque ASCII85 inv\xA0lido en la Z 3"},
  };
}

INSTANTIATE_TEST_SUITE_P(Readings, DecisionTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DecisionCase>& p) {
                           return std::string(p.param.name);
                         });

// The signature over what a tape holds is what proves it, together with its index.
TEST(TapeProvesTest, TheSignatureAndTheIndex) {
  const TapeReading reading = Whole();
  std::vector<const TapeSegment*> zs;
  for (const TapeSegment& s : reading.Segments()) zs.push_back(&s);
  EXPECT_TRUE(TapeProves(zs, reading.Signature(), reading.Key()));
  EXPECT_FALSE(TapeProves(zs, reading.Signature(), "no key"));
  std::swap(zs[1], zs[2]);
  EXPECT_FALSE(TapeProves(zs, reading.Signature(), reading.Key()));
  // The same data under other Z numbers: the markers do not name them.
  TapeSegment other = *zs[0];
  other.z = 9;
  EXPECT_FALSE(TapeProves({&other}, Read({{1}}, {1}).Signature(), reading.Key()));
  EXPECT_TRUE(TapeProves({zs[0]}, Read({{1}}, {1}).Signature(), reading.Key()));
}

}  // namespace
