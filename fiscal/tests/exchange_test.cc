// The exchange over an in-memory line: framing, the answer readers and the retry levels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fiscal/exchange.h"
#include "fiscal/tests/link_test_util.h"

namespace {

using fiscal_test::Frame;
using fiscal_test::kStatusBody;
using fiscal_test::kStatusText;
using fiscal_test::MemoryLink;
using fiscal_test::Reply;
using fiscal_test::Split;

// The byte that answers an accepted frame in normal mode; Good, Before and Body put it ahead of
// the frame when `ack` is set.
const std::string kAckByte = "\x06";

// A correct answer frame for whatever packet number the command went out with; `upper` picks the
// case of the checksum's hex digits, so Good(false, false) shows that Epson mode also reads lower
// case.
Reply Good(bool ack = false, bool upper = true) {
  return [=](uint8_t seq) { return (ack ? kAckByte : "") + Frame(seq, kStatusBody, upper); };
}
// The same fixed bytes whatever the packet number, for garbage, lone control bytes and partial
// frames.
Reply Bytes(std::string bytes) {
  return [=](uint8_t) { return bytes; };
}
// Something before a good answer (after the ACK in normal mode).
Reply Before(std::string bytes, bool ack = false) {
  return [=](uint8_t seq) { return (ack ? kAckByte : "") + bytes + Frame(seq, kStatusBody); };
}
Reply Body(std::string body, bool ack = false) {
  return [=](uint8_t seq) { return (ack ? kAckByte : "") + Frame(seq, body); };
}
// An answer numbered two above the command, which the exchange must not take as its own; the
// uint8_t cast turns 0x7E into 0x80 rather than wrapping to 0x20.
Reply WrongNumber() {
  return [](uint8_t seq) { return Frame(static_cast<uint8_t>(seq + 2), kStatusBody); };
}
// Both frames arrive in one reply, so the right one must be found in the same receive loop, with
// no further command frame.
Reply WrongThenRight() {
  return [](uint8_t seq) {
    return Frame(static_cast<uint8_t>(seq + 2), kStatusBody) + Frame(seq, kStatusBody);
  };
}
// A good frame of exactly `size` bytes from STX to ETX.
std::string SizedBody(size_t size) { return kStatusBody + "\x1C" + std::string(size - 4 - kStatusBody.size(), 'P'); }
// SizedBody's body is size minus 3 bytes (status body, separator, P padding), and STX, number and
// ETX make up `size`; for 1023 the body is 1020 bytes. `size` must be at least 4 plus the status
// body's length, or the subtraction wraps. `after` follows in the same reply.
Reply Sized(size_t size, std::string after = "") {
  return [=](uint8_t seq) { return Frame(seq, SizedBody(size)) + after; };
}
// An FF byte right after the command byte of an otherwise good frame; its row expects no NAK, only
// a resend that the next reply answers.
Reply FfInside() {
  return [](uint8_t seq) { return Frame(seq, "*\xFF" + kStatusBody.substr(1)); };
}
// Spoils the last checksum digit: 'x' puts a non-hex G there, and any other kind swaps it between
// 0 and 1 (anything but '0' becomes '0'). A good frame follows in the same reply, so the rows
// expect one NAK and success without a resend.
Reply BadChecksum(char digit_kind) {
  return [=](uint8_t seq) {
    std::string f = Frame(seq, kStatusBody);
    f.back() = digit_kind == 'x' ? 'G' : static_cast<char>(f.back() == '0' ? '1' : '0');
    return f + Frame(seq, kStatusBody);
  };
}
// No bytes at all, so the attempt times out.
Reply Silence() { return Bytes(""); }

// One row: `frames` counts the command frames written, `naks` the NAKs the library wrote, and
// `answer` is what Answer() reads back after the call.
struct ExchangeCase {
  const char* name;
  bool epson;
  std::vector<Reply> replies;
  int expected;
  size_t frames;
  int naks;
  std::string answer;  // what UltimaRespuesta gives
  // Rows that set 1 here show the bounds that hold beyond the command retries.
  int cmd_retries = 3;
};

// Lets gtest name a row by its name instead of printing its vectors of callables.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

// A body with command byte A1 and two status fields; normal mode returns -9 for it yet keeps its
// text, while Epson mode returns 0.
const std::string kA1Body = "\xA1\x1C" "0080\x1C" "0600";

std::vector<ExchangeCase> Cases() {
  // What Answer() reads when the call failed or the answer had no text field, the same -8 that
  // UltimoStatus gives.
  const std::string no_text = "result -8";
  // The answer text starts after the command byte and its separator, as the EmptyText row shows:
  // "*\x1C" gives an empty answer.
  const std::string sized_text = SizedBody(1023).substr(2);
  // With 3 command retries a silent printer costs three frames and -4. A 502nd garbage byte fails
  // an attempt (one NAK in Epson mode, none before the ACK in normal mode) and the resend
  // succeeds, while 501 bytes pass; keep-alive bytes do not count toward that limit.
  return {
      {"EpsonGood", true, {Good()}, 0, 1, 0, kStatusText},
      {"NormalGood", false, {Good(true)}, 0, 1, 0, kStatusText},
      {"EpsonAcceptsLowerCaseDigits", true, {Good(false, false)}, 0, 1, 0, kStatusText},
      {"NormalAcceptsUpperCaseDigits", false, {Good(true, true)}, 0, 1, 0, kStatusText},
      {"EpsonBadChecksumNakThenNextAttempt", true, {BadChecksum('v')}, 0, 1, 1, kStatusText},
      {"NormalNonHexDigitNakThenNextAttempt", false, {[](uint8_t s) { return kAckByte + BadChecksum('x')(s); }}, 0, 1, 1, kStatusText},
      {"EpsonNonHexDigit", true, {BadChecksum('x')}, 0, 1, 1, kStatusText},
      {"Epson501GarbageBytesPassedOver", true, {Before(std::string(501, 'x'))}, 0, 1, 0, kStatusText},
      {"Epson502ndGarbageByteFails", true, {Bytes(std::string(502, 'x')), Good()}, 0, 2, 1, kStatusText},
      {"NormalGarbageAfterAck502Fails", false, {Bytes(kAckByte + std::string(502, '\x80')), Good(true)}, 0, 2, 1, kStatusText},
      {"Normal501GarbageBeforeAck", false, {Before(std::string(501, 'x') + kAckByte)}, 0, 1, 0, kStatusText},
      {"Normal502ndGarbageBeforeAckFails", false, {Bytes(std::string(502, 'x')), Good(true)}, 0, 2, 0, kStatusText},
      {"KeepAliveIsNoGarbage", true, {Before(std::string(501, 'x') + std::string(20, '\x12') + "\x14")}, 0, 1, 0, kStatusText},
      {"NormalKeepAliveWhileWaitingForAck", false, {Before(std::string(501, 'y') + "\x12\x14\x12" + kAckByte)}, 0, 1, 0, kStatusText},
      {"Frame1023Accepted", true, {Sized(1023)}, 0, 1, 0, sized_text},
      {"Frame1024RefusedWithNak", true, {Sized(1024, Frame(0, "")), Good()}, 0, 2, 1, kStatusText},
      {"Frame1024RefusedThenGoodAnswer", true, {[](uint8_t s) { return Sized(1024)(s) + Frame(s, kStatusBody); }}, 0, 1, 1, kStatusText},
      {"FfInsideFrameIsATimeout", true, {FfInside(), Good()}, 0, 2, 0, kStatusText},
      {"MissingEtxTimesOut", true, {Bytes("\x02\x22*\x1C"), Good()}, 0, 2, 0, kStatusText},
      {"WrongNumberThenRightInOneReceiveLoop", true, {WrongThenRight()}, 0, 1, 0, kStatusText, 1},
      {"WrongNumberAlwaysIsBoundedWithOneRetry", true, {WrongNumber(), WrongNumber(), WrongNumber(), WrongNumber(), WrongNumber(), WrongNumber()}, -4, 1 + fiscal::kMaxExtraPasses, 0, no_text, 1},
      {"WrongNumberAlwaysThreeRetries", true, {WrongNumber(), WrongNumber(), WrongNumber(), WrongNumber()}, -4, 3, 0, no_text},
      {"EpsonSilent", true, {}, -4, 3, 0, no_text},
      {"NormalSilent", false, {}, -4, 3, 0, no_text},
      {"EpsonNakToCommandResends", true, {Bytes("\x15"), Good()}, 0, 2, 0, kStatusText},
      {"NormalNakInsteadOfAckResends", false, {Bytes("\x15"), Good(true)}, 0, 2, 0, kStatusText},
      {"NormalAnswerMetWhileWaitingForAck", false, {[](uint8_t s) { return Frame(static_cast<uint8_t>(s - 2), "old") + kAckByte + Frame(s, kStatusBody); }}, 0, 1, 0, kStatusText},
      {"NormalA1GivesMinus9WithText", false, {Body(kA1Body, true)}, -9, 1, 0, kStatusText},
      {"EpsonA1IsSuccess", true, {Body(kA1Body)}, 0, 1, 0, kStatusText},
      {"EmptyText", true, {Body("*\x1C")}, 0, 1, 0, ""},
      {"NoText", true, {Body("*")}, 0, 1, 0, no_text},
      {"NormalAckThenSilence", false, {Bytes(kAckByte), Good(true)}, 0, 2, 0, kStatusText},
  };
}

// MemoryLink supplies handler_, line_, replies_ and Answer(); the parameter picks the row.
class Exchange : public MemoryLink, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Exchange, EndsAsExpected) {
  const ExchangeCase& c = GetParam();
  fiscal::SetModoEpson(c.epson);
  fiscal::SetCmdRetries(c.cmd_retries);
  replies_ = c.replies;
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), c.expected);
  auto written = Split(line_.written());
  EXPECT_EQ(written.frames.size(), c.frames);
  EXPECT_EQ(written.naks, c.naks);
  EXPECT_EQ(Answer(), c.answer);
  // Every resend must match the first frame byte for byte, packet number included, so a retry
  // never takes a new number.
  for (const std::string& f : written.frames) EXPECT_EQ(f, written.frames.front());
}

INSTANTIATE_TEST_SUITE_P(Cases, Exchange, ::testing::ValuesIn(Cases()),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(MemoryLink, StatusRequestFrame) {
  fiscal::SetModoEpson(0);
  replies_ = {Good(true)};
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  // The checksum is the byte sum from STX to ETX in four hex digits: 0x02+0x22+0x2A+0x03 = 0x51,
  // giving 0051; the trailing ACK answers the printer's reply.
  EXPECT_EQ(line_.written(), std::string("\x02\x22\x2A\x03" "0051") + "\x06");
}

TEST_F(MemoryLink, ChecksumCaseFollowsTheMode) {
  for (int epson : {0, 1}) {
    fiscal::SetModoEpson(epson);
    // The frame takes the number after the one set: 0x7C gives 0x7E, and 2+126+42+3 = 0xAD,
    // written in upper case in Epson mode and in lower case in normal mode.
    record().PacketNumber = 0x7C;
    line_.ClearWritten();
    fiscal::MandaPaqueteFiscal(handler_, "*");
    ASSERT_GE(line_.written().size(), 8u);
    EXPECT_EQ(line_.written().substr(0, 8), std::string("\x02\x7E\x2A\x03") + (epson ? "00AD" : "00ad"));
  }
}

TEST_F(MemoryLink, NewProtocolPutsEscIntoFrameAndSum) {
  fiscal::SetModoEpson(0);
  fiscal::ProtocolMode(1);
  fiscal::MandaPaqueteFiscal(handler_, "*");
  // The ESC counts in the sum too: 2+34+27+42+3 = 108 = 0x6c.
  EXPECT_EQ(line_.written().substr(0, 9), std::string("\x02\x22\x1B\x2A\x03" "006c"));
}

TEST_F(MemoryLink, NewProtocolNormalModeReadsCommandAndTextAfterEsc) {
  fiscal::SetModoEpson(0);
  fiscal::ProtocolMode(1);
  // In protocol mode 1 the reply's command byte follows an ESC, and the A1 rule still applies to
  // it.
  replies_ = {Body("\x1B\xA1\x1C" "0080\x1C" "0600", true)};
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -9);
  EXPECT_EQ(Answer(), kStatusText);
}

TEST_F(MemoryLink, PacketNumbersRunEvenAndWrapAfter7E) {
  EXPECT_EQ(fiscal::NextPacketNumber(0x20), 0x22);
  EXPECT_EQ(fiscal::NextPacketNumber(0x7C), 0x7E);
  // Numbers step by 2 over even values from 0x20 to 0x7E, then wrap to 0x20.
  EXPECT_EQ(fiscal::NextPacketNumber(0x7E), 0x20);
  record().PacketNumber = 0x7C;
  replies_ = {Good(), Good()};
  fiscal::MandaPaqueteFiscal(handler_, "*");
  fiscal::MandaPaqueteFiscal(handler_, "*");
  auto frames = Split(line_.written()).frames;
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0][1], '\x7E');
  EXPECT_EQ(frames[1][1], '\x20');
}

TEST_F(MemoryLink, StaleAnswerIsAckedInNormalModeAndNeverReturned) {
  fiscal::SetModoEpson(0);
  // An answer already waiting on the line before the command goes out; its number 0x20 is not the
  // command's.
  line_.Feed(Frame(0x20, "*\x1C" "STALE"));
  replies_ = {Good(true)};
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(Answer(), kStatusText);
  EXPECT_EQ(line_.written().front(), '\x06');  // the stale answer's ACK goes before the command
  // One ACK for the stale frame and one for the real answer.
  EXPECT_EQ(Split(line_.written()).acks, 2);
}

TEST_F(MemoryLink, StaleAnswerIsDroppedSilentlyInEpsonMode) {
  line_.Feed(Frame(0x20, "*\x1C" "STALE"));
  replies_ = {Good()};
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(Answer(), kStatusText);
  // Epson mode writes nothing for the stale frame, so the command frame comes first.
  EXPECT_EQ(line_.written().front(), '\x02');
}

TEST_F(MemoryLink, CommandThatFillsTheFrameIsSentOneMoreIsRefused) {
  replies_ = {Good()};
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, std::string(1016, 'I').c_str()), 0);
  // The frame adds seven bytes (STX, number, ETX and four checksum digits), so 1016 command bytes
  // fill the 1023-byte limit.
  EXPECT_EQ(Split(line_.written()).frames.front().size(), 1016u + 7u);
  line_.ClearWritten();
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, std::string(1017, 'I').c_str()), -1);
  fiscal::ProtocolMode(1);
  // Protocol mode 1 adds an ESC, so 1016 bytes no longer fit; refused calls write nothing.
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, std::string(1016, 'I').c_str()), -1);
  EXPECT_EQ(line_.written(), "");
}

TEST_F(MemoryLink, NothingSentYetGivesMinus7) {
  UseFreshRecord();
  char buffer[fiscal::kAnswerBufferSize];
  int16_t fiscal_status = 0, printer_status = 0;
  EXPECT_EQ(fiscal::UltimaRespuesta(handler_, buffer), -7);
  EXPECT_EQ(fiscal::UltimoStatus(handler_, &fiscal_status, &printer_status), -7);
  // CheckAtomic answers -1 where the two answer readers say -7.
  EXPECT_EQ(fiscal::CheckAtomic(handler_), -1);
}

TEST_F(MemoryLink, LastAnswerIsCopiedByItsStoredLength) {
  // Length 12 keeps the literal up to and including its inner NUL; the 'z' fill lets the check of
  // one byte more prove that a terminating NUL is written after the stored length.
  const std::string text("0080\x1C" "0600\x1C" "A\0B", 12);
  replies_ = {Body("*\x1C" + text)};
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  char buffer[fiscal::kAnswerBufferSize];
  std::memset(buffer, 'z', sizeof buffer);
  ASSERT_EQ(fiscal::UltimaRespuesta(handler_, buffer), 0);
  EXPECT_EQ(std::string(buffer, text.size() + 1), text + '\0');  // past the NUL inside, to its end
}

TEST_F(MemoryLink, StatusWordsOfTheLastAnswer) {
  // Traced: the first field, 8004, goes to printer_status and the second, FFFF, to fiscal_status,
  // which reads -1 as an int16_t.
  replies_ = {Body("*\x1C" "8004\x1C" "FFFF\x1C" "1")};
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  int16_t fiscal_status = 0, printer_status = 0;
  ASSERT_EQ(fiscal::UltimoStatus(handler_, &fiscal_status, &printer_status), 0);
  EXPECT_EQ(static_cast<uint16_t>(printer_status), 0x8004);
  EXPECT_EQ(fiscal_status, -1);
}

TEST_F(MemoryLink, StatusOfAnAnswerWithoutTextIsMinus8) {
  replies_ = {Body("*")};
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  int16_t fiscal_status = 7, printer_status = 7;
  EXPECT_EQ(fiscal::UltimoStatus(handler_, &fiscal_status, &printer_status), -8);
}

TEST_F(MemoryLink, TimedOutLastAttemptClearsTheAnswerButNoAckKeepsIt) {
  replies_ = {Good()};
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  fiscal::SetModoEpson(0);
  // Without an ACK no receive attempt is made, so the previous answer stays readable.
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);  // no ACK: no receive attempt
  EXPECT_EQ(Answer(), kStatusText);
  fiscal::SetModoEpson(1);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);  // silent answers
  // A timed-out answer in Epson mode clears it.
  EXPECT_EQ(Answer(), "result -8");
}

TEST_F(MemoryLink, InitFiscalAnsweredOnlyOnTheSecondRequest) {
  // Three silences use up the three retries of the first request; the fourth frame carries another
  // number, 0x26, and is answered.
  replies_ = {Silence(), Silence(), Silence(), Good()};
  EXPECT_EQ(fiscal::InitFiscal(handler_), 0);
  auto frames = Split(line_.written()).frames;
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0][1], '\x22');
  EXPECT_EQ(frames[3][1], '\x26');
}

TEST_F(MemoryLink, PacketNumbersOfTheLastAnswer) {
  fiscal::SetCmdRetries(1);
  replies_ = {WrongThenRight()};
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  int sent = -1, received = -1, command = -1;
  EXPECT_EQ(fiscal::ObtenerNumeroDePaquetes(handler_, &sent, &received, &command), 0);
  EXPECT_EQ(sent, 0x22);
  EXPECT_EQ(received, 0x22);
  EXPECT_EQ(command, '*');
  // `received` holds the right frame's 0x22, not the wrong one's 0x24. Handler 30 fails with -2
  // and clears the outputs, as their sum shows.
  EXPECT_EQ(fiscal::ObtenerNumeroDePaquetes(30, &sent, &received, &command), -2);
  EXPECT_EQ(sent + received + command, 0);
}

int keepalive_calls = 0;
int keepalive_last_byte = 0;
int keepalive_handler = -1;
// Records each call; the test registers it as both the plain and the stdcall handler.
void CountKeepAlive(int byte, int handler) {
  ++keepalive_calls;
  keepalive_last_byte = byte;
  keepalive_handler = handler;
}
void AbortOnKeepAlive(int, int handler) { fiscal::Abort(handler); }

TEST_F(MemoryLink, KeepAliveCallsBothHandlersWithByteAndHandler) {
  keepalive_calls = 0;
  fiscal::SetKeepAliveHandler(CountKeepAlive);
  fiscal::SetKeepAliveHandlerStdCall(CountKeepAlive);
  replies_ = {Before("\x12\x14")};
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  fiscal::SetKeepAliveHandler(nullptr);
  fiscal::SetKeepAliveHandlerStdCall(nullptr);
  // Two keep-alive bytes, each passed to both handlers, make 4 calls, the last with 0x14.
  EXPECT_EQ(keepalive_calls, 4);
  EXPECT_EQ(keepalive_last_byte, 0x14);
  EXPECT_EQ(keepalive_handler, handler_);
}

TEST_F(MemoryLink, AbortDuringTheExchangeEndsItWithMinus10) {
  fiscal::SetKeepAliveHandler(AbortOnKeepAlive);
  // The keep-alive byte comes before the garbage, so the abort lands while the answer is still
  // awaited.
  replies_ = {Before("\x12" "garbage")};
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -10);
  fiscal::SetKeepAliveHandler(nullptr);
  // An aborted exchange sends no further frame.
  EXPECT_EQ(Split(line_.written()).frames.size(), 1u);
}

TEST_F(MemoryLink, AnsiModeConvertsCommandFromSecondByteAndTheAnswer) {
  fiscal::CloseComFiscal(handler_);
  // The second argument 1 opens the link in ANSI mode.
  handler_ = fiscal::OpenMemoryFiscal(&line_, 1);
  replies_ = {Body("*\x1C" "0000\x1C" "0000\x1C" "\x82\xA4")};  // CP850 e-acute, n-tilde
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(handler_, "\xF4\xE9\xF4"), 0);
  // The first byte is left as is and the later ones converted: F4 stays F4 at the front but
  // becomes 93 in third place, and E9 becomes 82.
  EXPECT_EQ(Split(line_.written()).frames.front().substr(2, 3), "\xF4\x82\x93");
  EXPECT_EQ(Answer(), "0000\x1C" "0000\x1C" "\xE9\xF1");
}

TEST_F(MemoryLink, RetryCountOfZeroEndsTheCall) {
  // With no send retries no frame goes out at all.
  fiscal::SetSndRetries(0);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  EXPECT_EQ(line_.written(), "");
  fiscal::SetSndRetries(3);
  fiscal::SetRcvRetries(0);
  replies_ = {Good(), Good(), Good()};
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -4);
  // With no receive retries each of the three command retries sends a frame and reads nothing.
  EXPECT_EQ(Split(line_.written()).frames.size(), 3u);
}

TEST_F(MemoryLink, SetRetriesReturnThePreviousCount) {
  EXPECT_EQ(fiscal::SetCmdRetries(5), 3);
  EXPECT_EQ(fiscal::SetCmdRetries(3), 5);
  // A negative count is stored as given and returned by the next call.
  EXPECT_EQ(fiscal::SetSndRetries(-1), 3);
  EXPECT_EQ(fiscal::SetRcvRetries(2), 3);
}

TEST_F(MemoryLink, SearchPrnRestoresTheRetryCounts) {
  fiscal::SetCmdRetries(5);
  fiscal::SetSndRetries(6);
  fiscal::SetRcvRetries(7);
  replies_ = {Silence(), Good()};
  // The first rate meets silence and the second gets the answer, whose rate, 2400, is returned.
  EXPECT_EQ(fiscal::SearchPrn(handler_), 2400);
  EXPECT_EQ(Split(line_.written()).frames.size(), 2u);  // one try per rate
  EXPECT_EQ(fiscal::SetCmdRetries(3), 5);
  EXPECT_EQ(fiscal::SetSndRetries(3), 6);
  EXPECT_EQ(fiscal::SetRcvRetries(3), 7);
  // With no replies left no rate answers, giving -1, and the counts are still restored.
  EXPECT_EQ(fiscal::SearchPrn(handler_), -1);
  EXPECT_EQ(fiscal::SetCmdRetries(3), 3);
}

TEST_F(MemoryLink, OperationsOnBadOrClosedHandlers) {
  char buffer[fiscal::kAnswerBufferSize];
  for (int h : {-1, 30}) {
    EXPECT_EQ(fiscal::MandaPaqueteFiscal(h, "*"), -2);
    EXPECT_EQ(fiscal::UltimaRespuesta(h, buffer), -2);
    EXPECT_EQ(fiscal::InitFiscal(h), -2);
    // The atomic calls give -1 where the others give -2; Abort and CloseComFiscal on such handlers
    // just return.
    EXPECT_EQ(fiscal::CheckAtomic(h), -1);
    EXPECT_EQ(fiscal::EndAtomic(h), -1);
    fiscal::Abort(h);
    fiscal::CloseComFiscal(h);
  }
  replies_ = {Good()};
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  fiscal::CloseComFiscal(handler_);
  EXPECT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), -2);
  EXPECT_EQ(fiscal::UltimaRespuesta(handler_, buffer), -2);
  int16_t fiscal_status = 0, printer_status = 0;
  EXPECT_EQ(fiscal::UltimoStatus(handler_, &fiscal_status, &printer_status), -2);
  // A new link on the same record reads nothing of the earlier link's: nothing sent yet.
  const int closed = handler_;
  handler_ = fiscal::OpenMemoryFiscal(&line_, 0);
  // Reopening takes back the same record.
  ASSERT_EQ(handler_, closed);
  EXPECT_EQ(Answer(), "result -7");
  EXPECT_EQ(fiscal::UltimoStatus(handler_, &fiscal_status, &printer_status), -7);
  replies_.push_back(Good());
  ASSERT_EQ(fiscal::MandaPaqueteFiscal(handler_, "*"), 0);
  EXPECT_EQ(Answer(), kStatusText);
}

TEST_F(MemoryLink, CleanUpClosesWhatThisProcessOpened) {
  fiscal::MemoryLine other;
  int second = fiscal::OpenMemoryFiscal(&other, 0);
  ASSERT_GE(second, 0);
  fiscal::CleanUp();
  EXPECT_FALSE(fiscal::Puertos[handler_].InUse);
  EXPECT_FALSE(fiscal::Puertos[second].InUse);
  // CleanUp also clears the owner process id.
  EXPECT_EQ(fiscal::Puertos[second].OwnerProcessId, 0u);
}

TEST(RetriesFromEnvironment, ZeroOrAbsentGiveThreeOthersAreTaken) {
  struct Row {
    const char* value;
    int expected;
  };
  for (Row row : {Row{nullptr, 3}, Row{"0", 3}, Row{"5", 5}, Row{"-1", -1}}) {
    if (row.value == nullptr) {
      unsetenv("CMDRETRIES");
    } else {
      setenv("CMDRETRIES", row.value, 1);
    }
    fiscal::ResetEnvForTesting();
    // The 9 must be replaced, which proves that the first open after ResetEnvForTesting reads
    // CMDRETRIES.
    fiscal::SetCmdRetries(9);  // overwritten by the first open
    fiscal::MemoryLine line;
    int h = fiscal::OpenMemoryFiscal(&line, 0);
    // SetCmdRetries returns the count in force: 3 when the variable is absent or 0, otherwise the
    // value as given, -1 included.
    EXPECT_EQ(fiscal::SetCmdRetries(3), row.expected) << (row.value ? row.value : "absent");
    fiscal::CloseComFiscal(h);
  }
  unsetenv("CMDRETRIES");
}

TEST(Modes, BusyWaitingOnlyForOneAndVersion) {
  // Only 1 turns busy-waiting on; -1 turns it off.
  fiscal::BusyWaitingMode(-1);
  EXPECT_EQ(fiscal::BusyWaitingIsOn, 0);
  fiscal::BusyWaitingMode(1);
  EXPECT_EQ(fiscal::BusyWaitingIsOn, 1);
  EXPECT_EQ(fiscal::SetModoEpson(7), 0);
  EXPECT_EQ(fiscal::VersionDLLFiscal(), 422);
}

TEST(Xtoi, TakesFourCharactersOfEitherCase) {
  EXPECT_EQ(fiscal::xtoi("00ad"), 0xAD);
  // Only the first four characters count; the rest is ignored.
  EXPECT_EQ(fiscal::xtoi("FFFF and more"), 0xFFFF);
  EXPECT_EQ(fiscal::xtoi("0600"), 0x600);
}

TEST(Exclusion, SameThreadNeverWaitsForItself) {
  fiscal::Exclusion e;
  // Entering an exclusion that was never created fails.
  EXPECT_EQ(e.Enter(true), -1);  // not created
  e.Create();
  EXPECT_EQ(e.Enter(true), 0);
  // The same thread entering again gets -1 at once instead of waiting for itself.
  EXPECT_EQ(e.Enter(true), -1);
  int other = 1;
  // Enter(false) from another thread gives -1 without waiting.
  std::thread([&] { other = e.Enter(false); }).join();
  EXPECT_EQ(other, -1);
  // Enter(true) from another thread waits until the holder leaves, then gets 0.
  std::thread waiter([&] { other = e.Enter(true); });
  EXPECT_EQ(e.Leave(), 0);
  waiter.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(e.Leave(), 0);
  // Leaving once more than entered gives -1.
  EXPECT_EQ(e.Leave(), -1);
}

}  // namespace
