/*
 * Checks how each FaultRule bends the printer's answer to a status request, comparing the bytes
 * the host reads with frames built here from the clean answer. Good, Body, Renumbered and Damaged
 * all derive their frames from one status answer at packet 0x22, so a change in the status layout
 * moves them together. Each test starts its own printer and adds its rules with AddFault before
 * the host connects. The later tests cover NAK resends, held and late answers, choosing which
 * occurrences a rule hits, the normal-mode ACK faults and hang-ups over TCP.
 */
#include <gtest/gtest.h>

#include "testing/simprinter/simprinter.h"
#include "testing/simprinter/tests/host_client.h"
#include "testing/support/started_program.h"

namespace simprinter {
namespace {

using testing::AnswerFrame;
using testing::HostClient;

const std::string kFsText(1, kFs);

// Two status words followed by eleven '0' fields; the defaults give the status of a fresh printer.
std::string StatusFields(const std::string& printer = "0000", const std::string& fiscal = "0000") {
  std::string text = printer + kFsText + fiscal;
  for (int i = 0; i < 11; ++i) text += kFsText + "0";
  return text;
}

// The clean status answer at packet 0x22. Body drops its four checksum digits but keeps ETX, so a
// new checksum can be appended to it.
std::string Good() { return AnswerFrame(0x22, "*" + kFsText + StatusFields()); }
std::string Body() { return Good().substr(0, Good().size() - 4); }
// Index 1 of the body, right after STX, is the packet number. The checksum is recomputed over the
// changed body, so the frame is valid but carries another number.
std::string Renumbered(uint8_t seq) {
  std::string b = Body();
  b[1] = static_cast<char>(seq);
  return b + Hex4(Checksum(b));
}
// The good answer with its last status field's last digit '0' made '1', and the checksum of the
// good one.
std::string Damaged() {
  std::string frame = Good();
  // Index size - 6 is the byte just before ETX and its four checksum digits.
  frame[frame.size() - 6] = '1';
  return frame;
}

// One table row: a label for failure messages, the rule to add, and the exact bytes the host
// should read, which are empty when nothing must arrive.
struct FaultCase {
  const char* name;
  FaultRule rule;
  std::string expected;
};

std::vector<FaultCase> EpsonCases() {
  std::string ff = Good();
  // Index 3 lies between the command byte and the first separator. The checksum stays that of the
  // clean frame.
  ff.insert(3, 1, '\xFF');
  std::string non_hex = Good();
  non_hex.back() = 'G';
  std::string a1 = Body();
  // Index 2 of the body is the command byte; the frame is then given a valid checksum.
  a1[2] = '\xA1';
  // Some rows traced: bad_checksum is the right sum plus one. wrong_then_right with Value(1) sends
  // one renumbered frame and then the good one. garbage with Value(502) sends 502 'x' bytes first.
  // partial with Value(5) stops after five bytes. status_text replaces the nine bytes of both
  // status words and their separator with "00". fiscal_bits_not_run answers with only the two
  // status words.
  return {
      {"nak", FaultRule(Fault::kNakInsteadOfAnswer), std::string(1, kNak)},
      {"silence", FaultRule(Fault::kSilence), ""},
      {"bad_checksum", FaultRule(Fault::kBadChecksum), Body() + Hex4(Checksum(Body()) + 1)},
      {"non_hex", FaultRule(Fault::kNonHexChecksum), non_hex},
      {"lower_case", FaultRule(Fault::kLowerCaseChecksum), Body() + Hex4(Checksum(Body()), true)},
      {"wrong_seq", FaultRule(Fault::kWrongPacketNumber), Renumbered(0x24)},
      {"wrong_then_right", FaultRule(Fault::kWrongPacketNumber).Value(1), Renumbered(0x24) + Good()},
      {"stale_before", FaultRule(Fault::kStaleFrameBefore), Renumbered(0x20) + Good()},
      {"garbage", FaultRule(Fault::kGarbageBefore).Value(502), std::string(502, 'x') + Good()},
      {"ff_inside", FaultRule(Fault::kFfInsideFrame), ff},
      {"missing_etx", FaultRule(Fault::kMissingEtx), Body().substr(0, Body().size() - 1)},
      {"partial", FaultRule(Fault::kPartialFrame).Value(5), Good().substr(0, 5)},
      {"command_a1", FaultRule(Fault::kCommandByteA1), a1 + Hex4(Checksum(a1))},
      {"empty_text", FaultRule(Fault::kEmptyText), AnswerFrame(0x22, "*" + kFsText)},
      {"no_text", FaultRule(Fault::kNoText), AnswerFrame(0x22, "*")},
      {"printer_bits", FaultRule(Fault::kPrinterBits).Bits(0x0004),
       AnswerFrame(0x22, "*" + kFsText + StatusFields("0004"))},
      {"fiscal_bits", FaultRule(Fault::kFiscalBits).Bits(0x0088),
       AnswerFrame(0x22, "*" + kFsText + StatusFields("0000", "0088"))},
      {"fiscal_bits_not_run", FaultRule(Fault::kFiscalBits).Bits(0x0020).WithoutRunning(),
       AnswerFrame(0x22, "*" + kFsText + "0000" + kFsText + "0020")},
      {"error_answer", FaultRule(Fault::kErrorAnswer),
       AnswerFrame(0x22, "*" + kFsText + JoinFields({"0000", "0000", "0", "ERROR"}))},
      {"extra_field", FaultRule(Fault::kExtraField), AnswerFrame(0x22, "*" + kFsText + StatusFields() + kFsText)},
      {"missing_field", FaultRule(Fault::kMissingField),
       AnswerFrame(0x22, "*" + kFsText + StatusFields().substr(0, StatusFields().size() - 2))},
      {"status_text", FaultRule(Fault::kStatusText).Text("00"),
       AnswerFrame(0x22, "*" + kFsText + "00" + StatusFields().substr(9))},
      {"hang_up", FaultRule(Fault::kHangUp), ""},
      {"damaged_byte", FaultRule(Fault::kDamagedByte), Damaged()},
  };
}

// Each case gets a new printer, so no rule or cached answer carries over. When nothing may arrive
// the read waits only 500 ms, otherwise up to three seconds. Hex forms make mismatches readable.
TEST(Faults, EachEpsonFaultShapesTheAnswer) {
  for (const FaultCase& c : EpsonCases()) {
    SimPrinter printer;
    ASSERT_TRUE(printer.StartPty());
    printer.AddFault(c.rule);
    HostClient host(printer.SlavePath());
    host.Send(0x22, "*");
    EXPECT_EQ(ToHex(host.Read(c.expected.empty() ? 500 : 3000)), ToHex(c.expected)) << c.name;
  }
}

TEST(Faults, FrameSizePadsTheLastField) {
  // The size counts the bytes up to and including ETX, and the four checksum digits follow. The
  // frame is therefore size + 4 bytes long, with ETX at index size - 1.
  for (int size : {1023, 1024}) {
    SimPrinter printer;
    ASSERT_TRUE(printer.StartPty());
    printer.AddFault(FaultRule(Fault::kFrameSize).Value(size));
    HostClient host(printer.SlavePath());
    std::string frame = host.Exchange(0x22, "*");
    ASSERT_EQ(frame.size(), static_cast<size_t>(size) + 4);
    EXPECT_EQ(frame[size - 1], kEtx);
    EXPECT_EQ(frame.substr(size), Hex4(Checksum(frame.substr(0, size))));
  }
}

TEST(Faults, HostNakGetsTheCleanAnswer) {
  // Each rule spoils the first answer. A NAK then gets the clean one, the repeat at 0x22 gets the
  // clean one from cache, and the command runs only once.
  for (FaultRule rule : {FaultRule(Fault::kFrameSize).Value(1024), FaultRule(Fault::kBadChecksum),
                         FaultRule(Fault::kFiscalBits).Bits(0x0008)}) {
    SimPrinter printer;
    ASSERT_TRUE(printer.StartPty());
    printer.AddFault(rule);
    HostClient host(printer.SlavePath());
    EXPECT_NE(host.Exchange(0x22, "*"), Good());
    host.Write(std::string(1, kNak));
    EXPECT_EQ(host.Read(), Good());
    EXPECT_EQ(host.Exchange(0x22, "*"), Good());
    EXPECT_EQ(printer.CountExecuted('*'), 1);
  }
}

// The host's NAKs get the answer damaged as many times as the rule says, then clean.
TEST(Faults, DamagedByteDamagesTheResendsItNames) {
  SimPrinter printer;
  ASSERT_TRUE(printer.StartPty());
  printer.AddFault(FaultRule(Fault::kDamagedByte).Value(2));
  HostClient host(printer.SlavePath());
  EXPECT_EQ(ToHex(host.Exchange(0x22, "*")), ToHex(Damaged()));
  // With Value(2) the first answer and two resends are damaged, three in all, and the third NAK
  // gets the clean frame.
  for (const std::string& expected : {Damaged(), Damaged(), Good()}) {
    host.Write(std::string(1, kNak));
    EXPECT_EQ(ToHex(host.Read()), ToHex(expected));
  }
}

// A held answer goes out once the test releases it; the printer is quiet while it holds it, and
// while it waits for the host, but not while it pauses before an answer.
TEST(Faults, HeldAnswerWaitsForItsRelease) {
  SimPrinter printer;
  ASSERT_TRUE(printer.StartPty());
  printer.AddFault(FaultRule(Fault::kHeldAnswer));
  // From(2) makes only the second request, at 0x24, pause. It pauses for ten minutes, long past
  // the end of the test.
  printer.AddFault(FaultRule(Fault::kLateAnswer).From(2).DelayMs(600000));
  HostClient host(printer.SlavePath());
  // Before anything is sent, the printer is quiet while it waits for the host.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return printer.Quiet(); }));
  host.Send(0x22, "*");
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return !printer.Commands().empty() && printer.Quiet(); }));
  // Read(0) polls without waiting, which shows that no byte has gone out yet.
  EXPECT_EQ(host.Read(0), "");
  printer.ReleaseHeldAnswer();
  EXPECT_EQ(ToHex(host.Read()), ToHex(Good()));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return printer.Quiet(); }));
  host.Send(0x24, "*");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return printer.Commands().size() == 2; }));
  EXPECT_FALSE(printer.Quiet());  // pausing: the answer is still to come
}

TEST(Faults, RuleHitsTheChosenOccurrencesOfItsCommand) {
  SimPrinter printer;
  ASSERT_TRUE(printer.StartPty());
  // From(2).Times(2) means the first '*' is answered, the second and third get a NAK, and the
  // fourth is answered. Commands other than '*' are untouched.
  printer.AddFault(FaultRule(Fault::kNakInsteadOfAnswer).OnCommand('*').From(2).Times(2));
  HostClient host(printer.SlavePath());
  std::string nak(1, kNak);
  EXPECT_NE(host.Exchange(0x22, "*"), nak);
  EXPECT_EQ(host.Exchange(0x24, "*"), nak);
  EXPECT_EQ(host.Exchange(0x24, "*"), nak);
  EXPECT_EQ(host.Exchange(0x24, "*"), AnswerFrame(0x24, "*" + kFsText + StatusFields()));
  printer.SetAnswer('Y', {"080105", "120000"});
  EXPECT_NE(host.Exchange(0x26, "Y"), nak);
}

TEST(Faults, SilenceThatRanAnswersTheResendFromCache) {
  // Whether or not the silent request ran, the resend at the same packet number gets the good
  // answer and the command runs once in total.
  for (bool execute : {true, false}) {
    SimPrinter printer;
    ASSERT_TRUE(printer.StartPty());
    printer.AddFault(execute ? FaultRule(Fault::kSilence) : FaultRule(Fault::kSilence).WithoutRunning());
    HostClient host(printer.SlavePath());
    EXPECT_EQ(host.Exchange(0x22, "*", false), "");
    EXPECT_EQ(host.Exchange(0x22, "*"), Good());
    EXPECT_EQ(printer.CountExecuted('*'), 1);
  }
}

TEST(Faults, ReExecuteRunsTheRepeatAgain) {
  SimPrinter printer;
  ASSERT_TRUE(printer.StartPty());
  // Without this rule the second 0x22 exchange would be answered from cache; with kForever every
  // repeat runs again.
  printer.AddFault(FaultRule(Fault::kReExecute).Times(kForever));
  HostClient host(printer.SlavePath());
  host.Exchange(0x22, "*");
  host.Exchange(0x22, "*");
  EXPECT_EQ(printer.CountExecuted('*'), 2);
}

TEST(Faults, KeepAliveBytesComeBeforeTheAnswer) {
  SimPrinter printer;
  ASSERT_TRUE(printer.StartPty());
  printer.AddFault(FaultRule(Fault::kKeepAlive).Value(3).DelayMs(100));
  HostClient host(printer.SlavePath());
  host.Send(0x22, "*");
  // Three single bytes come before the answer. The 1000 ms quiet limit, longer than the 100 ms
  // delay, keeps the read from stopping between them.
  EXPECT_EQ(host.Read(3000, 1000), std::string("\x12\x14\x12") + Good());
}

TEST(Faults, LateAnswerComesAfterTheDelay) {
  SimPrinter printer;
  ASSERT_TRUE(printer.StartPty());
  printer.AddFault(FaultRule(Fault::kLateAnswer).DelayMs(1500));
  HostClient host(printer.SlavePath());
  host.Send(0x22, "*");
  // A 200 ms read falls inside the 1500 ms delay and gets nothing; the five-second read then gets
  // the full answer.
  EXPECT_EQ(host.Read(200), "");
  EXPECT_EQ(host.Read(5000), Good());
}

TEST(Faults, NormalModeAckFaults) {
  struct Case {
    Fault fault;
    std::string expected;
  } cases[] = {
      {Fault::kNoAck, AnswerFrame(0x7E, "*" + kFsText + StatusFields())},
      {Fault::kNakInsteadOfAck, std::string(1, kNak)},
      {Fault::kAckThenSilence, std::string(1, kAck)},
  };
  // kNoAck sends the answer without its ACK, kNakInsteadOfAck sends only a NAK, and
  // kAckThenSilence sends only the ACK.
  for (const Case& c : cases) {
    Options options;
    options.mode = Mode::kNormal;
    options.ack_wait_ms = 200;
    SimPrinter printer(options);
    ASSERT_TRUE(printer.StartPty());
    printer.AddFault(FaultRule(c.fault));
    HostClient host(printer.SlavePath());
    EXPECT_EQ(ToHex(host.Exchange(0x7E, "*", true)), ToHex(c.expected));
  }
}

TEST(Faults, HangUpClosesTheLine) {
  SimPrinter printer;
  ASSERT_TRUE(printer.StartTcp(0));
  // The hang-up closes the connection instead of answering. The listener still takes the next
  // connection, and that one is answered cleanly.
  printer.AddFault(FaultRule(Fault::kHangUp));
  {
    HostClient host(printer.TcpPort());
    EXPECT_EQ(host.Exchange(0x22, "*"), "");
  }
  HostClient next(printer.TcpPort());
  EXPECT_EQ(next.Exchange(0x22, "*"), Good());
}

TEST(Faults, HangUpWithAPartialFrameClosesInTheMiddleOfTheAnswer) {
  SimPrinter printer;
  ASSERT_TRUE(printer.StartTcp(0));
  // The answer is cut after five bytes and the hang-up then closes the line. On the next
  // connection the request at 0x24 gets a full answer with its own packet number.
  printer.AddFault(FaultRule(Fault::kPartialFrame).Value(5));
  printer.AddFault(FaultRule(Fault::kHangUp));
  {
    HostClient host(printer.TcpPort());
    EXPECT_EQ(host.Exchange(0x22, "*"), Good().substr(0, 5));  // then the connection ends
  }
  HostClient next(printer.TcpPort());
  EXPECT_EQ(next.Exchange(0x24, "*"), Renumbered(0x24));
}

}  // namespace
}  // namespace simprinter
