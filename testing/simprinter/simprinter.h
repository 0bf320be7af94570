// The simulated fiscal printer: the peer every end-to-end test talks to.
//
// It serves the printer's side of the fiscal packet protocol on a raw pseudo-terminal and/or a
// TCP port of 127.0.0.1, answers from a PrinterState (state.h), can break the link or the
// answers on purpose (FaultRule), and logs every byte and frame. It shares no code with the
// library under test.
//
// Typical use in a GoogleTest test:
//
//   simprinter::SimPrinter printer;                 // Epson mode, duplicates answered from cache
//   std::string error;
//   ASSERT_TRUE(printer.StartPty(&error)) << error;
//   setenv("FISCAL_COM1", printer.SlavePath().c_str(), 1);   // port 1 is now the printer
//   printer.Update([](simprinter::PrinterState& s) { s.zs.resize(40); });
//   printer.AddFault(simprinter::FaultRule(simprinter::Fault::kSilence).OnCommand('*'));
//   ... run the host code on port 1 ...
//   EXPECT_EQ(printer.CountExecuted('='), 6);
//   printer.Stop();                                  // also done by the destructor
//
// The printer keeps its own descriptor of the pseudo-terminal's slave open, so the host may
// open and close the port as often as it likes; the state survives every such cycle.
// The printer has a line rate (PrinterState::line_rate, 9600 unless changed): the line is set
// to it when the printer starts, and bytes that cross while the host has set the line to
// another rate are lost both ways (each loss is logged as a note), as on a serial line.
// Over TCP it serves one connection at a time and takes the next one when the host closes.
//
// Every method is safe to call from the test's thread while the printer serves.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/simprinter/line.h"
#include "testing/simprinter/state.h"
#include "testing/simprinter/wire.h"

namespace simprinter {

enum class Mode {
  kEpson,   // no ACK after a command; a NAK from the host resends the answer
  kNormal,  // ACK after a good command, then the answer, then wait for the host's ACK
  kAuto,    // from the checksum case of each command (lower = normal), else the last one
};

// A repeated command (the host's resend) is answered from cache, without running it again; a
// repeated request with more fields than its command takes is refused (bad field) as any such
// request is.
enum class Dedup {
  kSeqAndText,  // same packet number and same text as the last command
  kSeq,         // same packet number
  kOff,
};

// What a fault rule does to the exchange of a matching command.
enum class Fault {
  // Link faults.
  kNakInsteadOfAnswer,  // NAK instead of the answer
  kSilence,             // no answer at all
  kLateAnswer,          // answer after delay_ms (default 2500)
  kPartialFrame,        // first `value` bytes of the answer (default half), then silence
  kBadChecksum,
  kNonHexChecksum,      // last checksum digit 'G'
  kLowerCaseChecksum,
  kWrongPacketNumber,   // answer numbered seq + 2; value 1: the right answer follows at once
  kStaleFrameBefore,    // an answer numbered seq - 2 goes first
  kGarbageBefore,       // `value` (default 501) garbage bytes before STX
  kKeepAlive,           // `value` DC2/DC4 bytes (default 3), one every delay_ms (default 1000)
  kFfInsideFrame,       // a 0xFF byte right after the command byte
  kFrameSize,           // last field padded so that STX..ETX is `value` bytes (1023 / 1024)
  kMissingEtx,          // frame without ETX and checksum
  kNoAck,               // normal mode: no ACK before the answer
  kNakInsteadOfAck,     // normal mode: NAK instead of ACK, nothing else
  kAckThenSilence,      // normal mode: ACK, then no answer
  kCommandByteA1,       // answer's command byte is 0xA1
  kEmptyText,           // answer text is a lone FS
  kNoText,              // answer is only the command byte
  kReExecute,           // a repeated command runs again
  kHangUp,              // close the line: the pty is gone, a TCP connection is dropped; with
                        // kPartialFrame, after the partial answer
  // Status faults: `bits` ORed into the printer or fiscal status word.
  kPrinterBits,
  kFiscalBits,
  // Answer-shape faults.
  kErrorAnswer,      // 4 fields: status words, "0", `text` (default "ERROR")
  kExtraField,       // one empty field more
  kMissingField,     // last field dropped
  kStatusText,       // `text` replaces both status words (e.g. "00G0" FS "0000", or "00")
  kReplaceFields,    // `text` (FS-separated) replaces the fields after the status words
};

// The fault's name as the log writes it ("silence", "bad_checksum", ...).
const char* FaultName(Fault f);

inline constexpr int kAnyCommand = -1;
inline constexpr int kForever = -1;

// Faults damage only the answers of the frames they hit: the answer resent on the host's NAK is
// the clean one, and a repeated command gets the clean cached answer unless the rule hits that
// repeat too.
//
// Matches command frames by command byte; the rule hits occurrences first .. first+times-1
// (1-based, counting every received frame of that command, resends included).
// `execute`: whether the command still runs when the fault suppresses or damages its answer
// (a resend then gets the cached answer).
//
//   printer.AddFault(FaultRule(Fault::kNakInsteadOfAnswer).OnCommand('*').From(2).Times(3));
struct FaultRule {
  explicit FaultRule(Fault f = Fault::kSilence) : fault(f) {}
  FaultRule& OnCommand(int c) { command = c; return *this; }
  FaultRule& From(int n) { first = n; return *this; }
  FaultRule& Times(int n) { times = n; return *this; }
  FaultRule& Value(int v) { value = v; return *this; }
  FaultRule& DelayMs(int ms) { delay_ms = ms; return *this; }
  FaultRule& Bits(uint16_t b) { bits = b; return *this; }
  FaultRule& Text(std::string t) { text = std::move(t); return *this; }
  FaultRule& WithoutRunning() { execute = false; return *this; }

  Fault fault;
  int command = kAnyCommand;
  int first = 1;
  int times = 1;  // or kForever
  int value = 0;
  int delay_ms = 0;
  uint16_t bits = 0;
  bool execute = true;
  std::string text;
};

struct LogEntry {
  enum class Kind {
    kIn,       // bytes read from the host
    kOut,      // bytes written to the host
    kCommand,  // a good command frame: `data` is its text
    kBadFrame, // a command frame refused with NAK: `data` is the frame
    kAnswer,   // the answer text sent (command byte on): `data`
    kFault,    // a fault applied: `note` names it
    kNote,     // anything else worth knowing (host ACK/NAK, time-outs, connections, and
               // bytes lost to a rate the host's line is not at: `data` holds them)
  };
  Kind kind;
  std::string data;
  uint8_t seq = 0;
  bool duplicate = false;  // kCommand: answered from cache
  std::string note;
};

struct Options {
  Mode mode = Mode::kEpson;
  Dedup dedup = Dedup::kSeqAndText;
  std::string link_path;     // when set, a symlink to the pty's slave is made there
  std::string log_file;      // when set, the log is also written there as JSON lines
  int ack_wait_ms = 2500;    // normal mode: how long to wait for the host's ACK
  int max_resends = 5;       // answers resent on the host's NAKs, per command
};

class SimPrinter {
 public:
  explicit SimPrinter(Options options = {});
  ~SimPrinter();
  SimPrinter(const SimPrinter&) = delete;
  SimPrinter& operator=(const SimPrinter&) = delete;

  // Opens a raw pseudo-terminal and serves it on a thread. SlavePath() is the device to
  // put in FISCAL_COM<n>.
  bool StartPty(std::string* error = nullptr);
  const std::string& SlavePath() const { return slave_path_; }

  // Listens on 127.0.0.1:port (0 picks a free port, see TcpPort()) and serves on a thread.
  bool StartTcp(uint16_t port, std::string* error = nullptr);
  uint16_t TcpPort() const { return tcp_port_; }

  // Ends serving, closes everything, removes the symlink. Idempotent; a stopped printer does
  // not start again (make a new one).
  void Stop();

  void SetMode(Mode mode);
  void AddFault(const FaultRule& rule);
  void ClearFaults();

  // A canned answer for a command byte: these fields follow the status words, and the state
  // is not consulted. Serves commands the state does not know.
  void SetAnswer(uint8_t command, std::vector<std::string> fields);
  void ClearAnswers();

  // Writes bytes to the host on the pty at once, outside any exchange (for example a stale
  // answer frame built with BuildFrame, waiting before the host's next command).
  bool SendRaw(const std::string& bytes);

  // Changes the state under the printer's lock; State() returns a copy.
  void Update(const std::function<void(PrinterState&)>& change);
  PrinterState State() const;

  std::vector<LogEntry> Log() const;
  void ClearLog();
  // Texts of the good command frames received, resends included.
  std::vector<std::string> Commands() const;
  // Command frames of this command byte that were run (not answered from cache).
  int CountExecuted(uint8_t command) const;
  // What the host sent outside any good frame, in order: its stray bytes and the frames refused
  // as broken. Empty when it sent only frames, ACK and NAK.
  std::string OutsideFrames() const;
  // Frames from the host that held an ETX in their text, so that the printer ended them before
  // the ETX that was theirs (see EtxWatch); each is also logged as a note with its bytes.
  int FramesEndedEarly() const;

 private:
  using Faults = std::vector<FaultRule>;

  void ServePty();
  void ServeTcp();
  void Serve(ByteLine& line);
  bool ReadFrame(ByteLine& line, std::string* frame);
  void HandleFrame(ByteLine& line, const std::string& frame);
  std::string BuildAnswer(const CommandFrame& f, bool normal, Answer a, const Faults& faults, bool log);
  void Remember(const CommandFrame& f, const std::string& frame, const Answer& a);
  static void ApplyContentFaults(Answer& a, const Faults& faults);
  void SendDamaged(ByteLine& line, const std::string& frame, const Faults& faults);
  void AwaitHostAck(ByteLine& line);
  bool Resend(ByteLine& line);
  Faults MatchFaults(int command);
  bool IsDuplicate(const CommandFrame& f, const Faults& faults) const;
  Answer Run(const std::string& text, bool execute);
  bool NormalFor(const CommandFrame& f);
  bool RatesAgree(bool in, const std::string& bytes);
  void AddLog(LogEntry entry);
  void LogBytes(bool in, const std::string& bytes);

  Options options_;
  mutable std::mutex mu_;
  PrinterState state_;
  std::map<uint8_t, std::vector<std::string>> canned_;
  struct Rule {
    FaultRule rule;
    int seen = 0;
  };
  std::vector<Rule> rules_;
  std::vector<LogEntry> log_;
  Mode auto_mode_ = Mode::kEpson;

  // Last command run and its clean answer, for repeated commands.
  std::optional<uint8_t> last_seq_;
  std::string last_text_;
  std::string last_frame_;
  Answer last_answer_;
  std::string resend_frame_;
  int resends_ = 0;
  std::FILE* log_out_ = nullptr;
  EtxWatch etx_watch_;
  int frames_ended_early_ = 0;

  std::atomic<bool> stop_{false};
  int wake_[2] = {-1, -1};
  int master_ = -1, slave_ = -1;
  std::string slave_path_;
  int listen_ = -1;
  uint16_t tcp_port_ = 0;
  std::thread pty_thread_, tcp_thread_;
};

}  // namespace simprinter
