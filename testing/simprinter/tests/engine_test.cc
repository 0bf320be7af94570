/*
 * Runs a SimPrinter on a pseudo-terminal or a TCP port and talks to it through HostClient as a
 * host would, comparing the exact bytes that come back. Each fixture test calls Start first, which
 * builds the printer from its Options, opens the line and connects the client. The tests cover
 * checksum case, NAK handling, repeats answered from cache, the normal and auto modes with their
 * ACK, frames cut short by an ETX inside their text, raw sends, and the log both in memory and on
 * disk. State changed through Update lasts across a host closing and reopening the line.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "testing/simprinter/simprinter.h"
#include "testing/simprinter/tests/host_client.h"
#include "testing/support/scratch_dir.h"

namespace simprinter {
namespace {

using testing::AnswerFrame;
using testing::HostClient;

// A one-character string holding the field separator, so field texts can be built with +.
const std::string kFsText(1, kFs);

std::string Fields(std::initializer_list<std::string> fields) { return JoinFields(fields); }

// The status answer of a fresh printer: both words 0, eleven numbers 0.
std::string StatusText() {
  // The text starts with the command byte '*' and the two status words, then adds eleven '0'
  // fields; AnswerFrame wraps it in a frame.
  std::string text = "*" + kFsText + "0000" + kFsText + "0000";
  for (int i = 0; i < 11; ++i) text += kFsText + "0";
  return text;
}

class EngineTest : public ::testing::Test {
 protected:
  // Every fixture test must call this before it touches printer_ or host_. It builds the printer
  // from the given options, opens the pseudo-terminal and connects the client to it.
  void Start(Options options = {}) {
    printer_ = std::make_unique<SimPrinter>(options);
    std::string error;
    ASSERT_TRUE(printer_->StartPty(&error)) << error;
    host_ = std::make_unique<HostClient>(printer_->SlavePath());
    ASSERT_TRUE(host_->ok());
  }
  std::unique_ptr<SimPrinter> printer_;
  std::unique_ptr<HostClient> host_;
};

TEST_F(EngineTest, AnswersStatusInEitherChecksumCase) {
  Start();
  // The second request carries a lower-case checksum and another packet number. Both answers use
  // the same upper-case form, since AnswerFrame passes lower as false.
  EXPECT_EQ(host_->Exchange(0x22, "*"), AnswerFrame(0x22, StatusText()));
  EXPECT_EQ(host_->Exchange(0x7E, "*", true), AnswerFrame(0x7E, StatusText()));
}

TEST_F(EngineTest, RefusesBadFrameWithNak) {
  Start();
  // The last byte is a checksum digit, and 'G' is not a hex digit. The frame therefore fails its
  // check, draws a lone NAK and never reaches the command list.
  std::string frame = BuildFrame(0x22, "*", false, false);
  frame.back() = 'G';
  host_->Write(frame);
  EXPECT_EQ(host_->Read(), std::string(1, kNak));
  EXPECT_EQ(printer_->Commands().size(), 0u);
}

TEST_F(EngineTest, UnknownCommandSetsFiscalBit3) {
  Start();
  // ':' is a command the printer does not know. The answer echoes it with printer status 0000 and
  // fiscal status 0008.
  EXPECT_EQ(host_->Exchange(0x22, ":"), AnswerFrame(0x22, ":" + kFsText + "0000" + kFsText + "0008"));
}

TEST_F(EngineTest, CannedAnswerServesOtherCommands) {
  Start();
  // SetAnswer gives command 0x7F a fixed field list, and the answer puts the two status words in
  // front of those fields.
  printer_->SetAnswer(0x7F, {"KVR/LX-618QZB"});
  EXPECT_EQ(host_->Exchange(0x24, "\x7F"),
            AnswerFrame(0x24, "\x7F" + kFsText + Fields({"0000", "0000", "KVR/LX-618QZB"})));
}

TEST_F(EngineTest, RepeatedCommandIsAnsweredFromCache) {
  Start();
  printer_->SetAnswer('J', {"7"});
  // The same packet number and text as before, so the printer resends its stored answer instead of
  // running J again.
  std::string first = host_->Exchange(0x22, "J");
  EXPECT_EQ(host_->Exchange(0x22, "J"), first);
  EXPECT_EQ(printer_->CountExecuted('J'), 1);
  // A new session starts again at 0x22 with another command: that one runs.
  host_->Exchange(0x22, "*");
  EXPECT_EQ(printer_->CountExecuted('*'), 1);
  // Commands records every request received, the repeat included, which makes three. CountExecuted
  // counts only the runs.
  EXPECT_EQ(printer_->Commands().size(), 3u);
}

// A resend is read as any request is: with a field too many it is refused, whatever the packet
// number says.
TEST_F(EngineTest, ARepeatedRequestWithAFieldTooManyIsRefused) {
  // The answer a refused request gets: fiscal status 0010 and none of the canned fields.
  const std::string refused = AnswerFrame(0x22, "\x7F" + kFsText + Fields({"0000", "0010"}));
  // In both dedup modes the extra field must be refused, even though the packet number repeats the
  // one just answered.
  for (Dedup dedup : {Dedup::kSeqAndText, Dedup::kSeq}) {
    SCOPED_TRACE(static_cast<int>(dedup));
    Options options;
    options.dedup = dedup;
    Start(options);
    printer_->SetAnswer(0x7F, {"KVR/LX-618QZB"});
    EXPECT_NE(host_->Exchange(0x22, "\x7F"), refused);
    EXPECT_EQ(host_->Exchange(0x22, "\x7F" + kFsText + "x"), refused);
  }
}

TEST_F(EngineTest, HostNakResendsTheAnswer) {
  Start();
  // A NAK from the host brings back the last answer byte for byte, without running the command a
  // second time.
  std::string answer = host_->Exchange(0x22, "*");
  host_->Write(std::string(1, kNak));
  EXPECT_EQ(host_->Read(), answer);
  EXPECT_EQ(printer_->CountExecuted('*'), 1);
}

TEST_F(EngineTest, NormalModeAcksThenAnswersAndResendsOnNak) {
  Options options;
  options.mode = Mode::kNormal;
  Start(options);
  std::string answer = AnswerFrame(0x22, StatusText());
  // In normal mode the printer first ACKs the host's frame and then answers. The host's later ACK
  // closes that exchange before the next one at 0x24.
  EXPECT_EQ(host_->Exchange(0x22, "*", true), std::string(1, kAck) + answer);
  host_->Write(std::string(1, kNak));
  EXPECT_EQ(host_->Read(), answer);
  host_->Write(std::string(1, kAck));
  EXPECT_EQ(host_->Exchange(0x24, "*", true), std::string(1, kAck) + AnswerFrame(0x24, StatusText()));
}

TEST_F(EngineTest, NormalModeWithEscAnswersWithEsc) {
  Options options;
  options.mode = Mode::kNormal;
  Start(options);
  // Sent with both lower and esc set. The answer keeps the esc form but comes back with an
  // upper-case checksum.
  host_->Send(0x22, "*", true, true);
  EXPECT_EQ(host_->Read(), std::string(1, kAck) + BuildFrame(0x22, StatusText(), true, false));
}

TEST_F(EngineTest, AutoModeFollowsChecksumCase) {
  Options options;
  options.mode = Mode::kAuto;
  Start(options);
  // A lower-case checksum makes auto mode ACK first, as normal mode does. The upper-case frame at
  // 0x20 then gets a bare answer.
  EXPECT_EQ(host_->Exchange(0x7E, "*", true), std::string(1, kAck) + AnswerFrame(0x7E, StatusText()));
  host_->Write(std::string(1, kAck));
  EXPECT_EQ(host_->Exchange(0x20, "*", false), AnswerFrame(0x20, StatusText()));
}

TEST_F(EngineTest, StateSurvivesHostCloseAndReopen) {
  Start();
  host_->Exchange(0x22, "*");
  host_.reset();
  // The state changes while no host is connected, and the next connection sees the change.
  printer_->Update([](PrinterState& s) { s.zs.resize(3); });
  HostClient again(printer_->SlavePath());
  ASSERT_TRUE(again.ok());
  std::string answer = again.Exchange(0x22, "*" + kFsText + "N");
  // Dropping STX, packet number, command byte and separator from the front, and ETX with its four
  // checksum digits from the end, leaves the fields. The seventh field holds the count of 3 set
  // above.
  EXPECT_EQ(SplitFields(answer.substr(4, answer.size() - 9))[6], "3");
}

TEST_F(EngineTest, LogHoldsBytesFramesAndAnswers) {
  Start();
  host_->Exchange(0x22, "*");
  // One exchange leaves exactly one command entry, one answer entry and one write out. Incoming
  // bytes may be split over several reads, so only kIn is checked as at least one.
  int in = 0, out = 0, commands = 0, answers = 0;
  for (const LogEntry& e : printer_->Log()) {
    in += e.kind == LogEntry::Kind::kIn;
    out += e.kind == LogEntry::Kind::kOut;
    commands += e.kind == LogEntry::Kind::kCommand;
    answers += e.kind == LogEntry::Kind::kAnswer;
  }
  EXPECT_GE(in, 1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(commands, 1);
  EXPECT_EQ(answers, 1);
}

// A printer ends a frame at its first ETX: what a text holding ETX leaves behind is stray bytes,
// or a frame of its own that the printer runs. The printer counts such frames.
TEST_F(EngineTest, CountsTheFramesThatEndBeforeTheirEtx) {
  Start();
  printer_->Update([](PrinterState& s) { s.copy_open = true; });
  // The ETX inside the text ends the frame early. The bytes up to it fail their check and get a
  // NAK.
  const std::string cut = BuildFrame(0x22, Fields({"I", "AB\x03" "CD"}), false, false);
  host_->Write(cut);
  EXPECT_EQ(host_->Read(), std::string(1, kNak));
  const std::string clock = BuildFrame(0x26, Fields({"X", "991231", "235959"}), false, false);
  // A complete clock frame is hidden in the text after an ETX and four digits. The outer frame
  // ends early and gets a NAK, while the inner 0x26 frame runs and is answered.
  const std::string injected = BuildFrame(0x24, Fields({"I", "NOTA\x03" "0000" + clock}), false, false);
  host_->Write(injected);
  std::string back = host_->Read();
  EXPECT_EQ(back, std::string(1, kNak) + AnswerFrame(0x26, "X" + kFsText + "0000" + kFsText + "0000"));
  EXPECT_EQ(host_->Exchange(0x28, "*"), AnswerFrame(0x28, StatusText()));
  // Both writes are counted: the cut frame and the frame that carried the clock frame.
  EXPECT_EQ(printer_->FramesEndedEarly(), 2);
  PrinterState s = printer_->State();
  EXPECT_TRUE(s.copy_lines.empty());
  EXPECT_EQ(s.date + s.time, "991231235959");  // what a printer does with such bytes
  std::vector<std::string> noted;
  for (const LogEntry& e : printer_->Log()) {
    if (e.note == "frame ended before its ETX") noted.push_back(e.data);
  }
  // Each early-ended frame is noted in the log with the whole bytes the host wrote.
  EXPECT_EQ(noted, (std::vector<std::string>{cut, injected}));
}

TEST_F(EngineTest, SendRawReachesTheHostOutsideAnExchange) {
  Start();
  // A frame is sent unasked, with no command behind it. The exchange at 0x22 afterwards is still
  // answered as usual.
  std::string stale = BuildFrame(0x20, "*" + kFsText + "0000" + kFsText + "0000", false, false);
  ASSERT_TRUE(printer_->SendRaw(stale));
  EXPECT_EQ(host_->Read(), stale);
  EXPECT_EQ(host_->Exchange(0x22, "*"), AnswerFrame(0x22, StatusText()));
}

TEST_F(EngineTest, LogFileHoldsOneJsonLinePerEntry) {
  testsupport::ScratchDir dir;
  Options options;
  options.log_file = "exchange.jsonl";
  Start(options);
  host_->Exchange(0x22, "*");
  // The entry count is taken while the printer lives; the file is read only after the printer has
  // been destroyed.
  size_t entries = printer_->Log().size();
  printer_.reset();
  std::ifstream in("exchange.jsonl");
  std::string line;
  size_t lines = 0;
  bool command_seen = false;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    // A command entry stores its byte in hex, so '*' shows as 2a.
    command_seen |= line.find("\"kind\":\"command\",\"hex\":\"2a\"") != std::string::npos;
  }
  EXPECT_EQ(lines, entries);
  EXPECT_TRUE(command_seen);
}

TEST(EngineTcp, ServesOneConnectionAfterAnother) {
  SimPrinter printer;
  std::string error;
  // Port 0 lets the system pick a free port, and TcpPort reports the one that was bound.
  ASSERT_TRUE(printer.StartTcp(0, &error)) << error;
  ASSERT_NE(printer.TcpPort(), 0);
  // Two clients in turn show that the listener accepts again after the first connection closes.
  for (int i = 0; i < 2; ++i) {
    HostClient host(printer.TcpPort());
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(host.Exchange(0x22, "*"), AnswerFrame(0x22, StatusText()));
  }
}

}  // namespace
}  // namespace simprinter
