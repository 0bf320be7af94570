/*
 * Serves the printer's side of the exchange on a pty or a TCP line. A serving thread reads through
 * ByteLine, and Serve dispatches on STX, NAK or ACK. ReadFrame collects a command frame, and
 * HandleFrame uses the matching fault rules to decide whether to refuse, run, answer from cache,
 * damage or withhold the answer. The state, fault counters, canned answers, cache, resend frame
 * and log all sit behind mu_, which each public method takes, so the test's thread and the serving
 * threads can share them. Stop wakes the threads through the wake pipe before joining them and
 * closing the descriptors.
 */
#include "testing/simprinter/simprinter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace simprinter {

namespace {

constexpr size_t kMaxCommandFrame = 1100;  // the host never frames more than 1019 bytes
// This is the longest gap ReadFrame allows between two bytes of one frame before it drops the
// frame.
constexpr int kByteTimeoutMs = 2000;
// Note for a command that was not executed. CountExecuted skips any command entry whose note is
// non-empty.
constexpr const char* kNotRun = "not run";
// OutsideFrames picks out notes with exactly this text, so the stray bytes they carry end up in
// its result.
constexpr const char* kStrayByte = "stray byte";

// Fills *error with the step's name and errno's text, then returns false so a caller can return
// the result directly. errno must still hold the failing call's error.
bool Fail(std::string* error, const std::string& what) {
  if (error != nullptr) *error = what + ": " + std::strerror(errno);
  return false;
}

bool Has(const std::vector<FaultRule>& faults, Fault f) {
  return std::any_of(faults.begin(), faults.end(), [f](const FaultRule& r) { return r.fault == f; });
}

// Returns the first rule of that fault in rules_ order. When two rules of one fault both hit, only
// the first one's value, delay or text is used.
const FaultRule* Find(const std::vector<FaultRule>& faults, Fault f) {
  for (const FaultRule& r : faults) {
    if (r.fault == f) return &r;
  }
  return nullptr;
}

// Packet numbers step by two within 0x20..0x7F. NextSeq(0x7E) gives 0x20 because 0x80 is out of
// range, PrevSeq(0x22) gives 0x20, and PrevSeq(0x20) and PrevSeq(0x21) both give 0x7E.
uint8_t NextSeq(uint8_t seq) { return seq + 2 >= 0x80 ? 0x20 : static_cast<uint8_t>(seq + 2); }
uint8_t PrevSeq(uint8_t seq) { return seq <= 0x21 ? 0x7E : static_cast<uint8_t>(seq - 2); }

}  // namespace

// Indexes kNames by the enum's value, so the names must follow the order in which Fault declares
// its members. A value past the end of the list gives "?".
const char* FaultName(Fault f) {
  static const char* const kNames[] = {
      "nak_instead_of_answer", "silence", "late_answer", "partial_frame", "bad_checksum",
      "non_hex_checksum", "lower_case_checksum", "wrong_packet_number", "stale_frame_before",
      "garbage_before", "keep_alive", "ff_inside_frame", "frame_size", "missing_etx", "no_ack",
      "nak_instead_of_ack", "ack_then_silence", "command_byte_a1", "empty_text", "no_text",
      "re_execute", "hang_up", "printer_bits", "fiscal_bits", "error_answer", "extra_field",
      "missing_field", "status_text", "replace_fields"};
  size_t i = static_cast<size_t>(f);
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "?";
}

namespace {

const char* KindName(LogEntry::Kind kind) {
  switch (kind) {
    case LogEntry::Kind::kIn: return "in";
    case LogEntry::Kind::kOut: return "out";
    case LogEntry::Kind::kCommand: return "command";
    case LogEntry::Kind::kBadFrame: return "bad_frame";
    case LogEntry::Kind::kAnswer: return "answer";
    case LogEntry::Kind::kFault: return "fault";
    case LogEntry::Kind::kNote: return "note";
  }
  return "?";
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

// Both serving loops need the wake pipe, so failing to make it aborts. A log file that cannot be
// opened leaves log_out_ null, and only the in-memory log is kept.
SimPrinter::SimPrinter(Options options) : options_(std::move(options)) {
  if (pipe2(wake_, O_CLOEXEC) != 0) std::abort();
  if (!options_.log_file.empty()) log_out_ = std::fopen(options_.log_file.c_str(), "a");
}

SimPrinter::~SimPrinter() {
  // Stop runs first, so no thread still polls the pipe or writes the log when they are closed.
  Stop();
  close(wake_[0]);
  close(wake_[1]);
  if (log_out_ != nullptr) std::fclose(log_out_);
}

bool SimPrinter::StartPty(std::string* error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return Fail(error, "posix_openpt");
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0)
    return Fail(error, "pty setup");
  slave_path_ = name;
  // Our own slave descriptor keeps the line up while the host closes and reopens it.
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return Fail(error, "open " + slave_path_);
  termios t;
  // cfmakeraw turns off echo and character translation, so the protocol's control bytes cross
  // unchanged.
  if (tcgetattr(slave_, &t) != 0) return Fail(error, "tcgetattr");
  cfmakeraw(&t);
  if (tcsetattr(slave_, TCSANOW, &t) != 0) return Fail(error, "tcsetattr");
  // A peer that opens the line as it finds it talks at the printer's rate; the host sets its own.
  if (!SetTerminalRate(slave_, State().line_rate)) return Fail(error, "line rate");
  // The master is non-blocking, so a SendRaw into a full buffer fails instead of blocking while it
  // holds mu_.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (!options_.link_path.empty()) {
    // Removes anything already at the link path, so symlink does not fail on an existing name.
    unlink(options_.link_path.c_str());
    if (symlink(name, options_.link_path.c_str()) != 0) return Fail(error, "symlink");
  }
  // The thread is started last, once every descriptor it uses is set.
  pty_thread_ = std::thread([this] { ServePty(); });
  return true;
}

bool SimPrinter::StartTcp(uint16_t port, std::string* error) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) return Fail(error, "socket");
  int one = 1;
  // SO_REUSEADDR lets a fixed port be bound again right after an earlier run closed it.
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fail(error, "bind");
  // A backlog of one suits ServeTcp, which serves one connection and accepts the next only after
  // it ends.
  if (listen(listen_, 1) != 0) return Fail(error, "listen");
  socklen_t len = sizeof addr;
  // With port 0 the kernel picks the port, and getsockname reads it back for TcpPort().
  getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
  tcp_port_ = ntohs(addr.sin_port);
  tcp_thread_ = std::thread([this] { ServeTcp(); });
  return true;
}

void SimPrinter::Stop() {
  // stop_ is set before the wake byte, so a thread woken by the byte sees it set. Descriptors are
  // closed only after both threads are joined, and reset to -1 so a second Stop closes nothing
  // twice.
  stop_ = true;
  if (write(wake_[1], "x", 1) < 0) {
    // The pipe is ours and never full; nothing to do.
  }
  if (pty_thread_.joinable()) pty_thread_.join();
  if (tcp_thread_.joinable()) tcp_thread_.join();
  for (int* fd : {&master_, &slave_, &listen_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!options_.link_path.empty()) unlink(options_.link_path.c_str());
}

void SimPrinter::ServePty() {
  // Only the pty line gets RatesAgree, so only the pty loses bytes when the host's rate differs
  // from the printer's.
  ByteLine line(master_, false, wake_[0], [this](bool in, const std::string& b) { LogBytes(in, b); },
                [this](bool in, const std::string& b) { return RatesAgree(in, b); });
  Serve(line);
  // Serve returned without Stop, so the line was closed. Closing both ends under mu_ keeps SendRaw
  // from writing to a descriptor that is being closed.
  if (!stop_) {
    // Hung up on purpose: the host now sees a dead line.
    std::lock_guard<std::mutex> lock(mu_);
    close(master_);
    close(slave_);
    master_ = slave_ = -1;
  }
}

// The pseudo-terminal's settings are the host's line: bytes cross only while its rate is the
// printer's.
bool SimPrinter::RatesAgree(bool in, const std::string& bytes) {
  // slave_ shares its settings with the host's descriptor of the same pty. For example, if the
  // host set 19200 while line_rate is 9600, the bytes are logged as lost and false is returned.
  const long host = TerminalRate(slave_);
  long printer = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    printer = state_.line_rate;
  }
  if (host == printer) return true;
  AddLog({LogEntry::Kind::kNote, bytes, 0, false,
          std::string(in ? "lost from the host" : "lost to the host") + ": its line at " +
              std::to_string(host) + " baud, the printer's at " + std::to_string(printer)});
  return false;
}

void SimPrinter::ServeTcp() {
  while (!stop_) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A signal that interrupts poll just leads to another poll; any other poll error ends the
    // loop.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // A byte on the wake pipe means Stop was called.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int conn = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) continue;
    AddLog({LogEntry::Kind::kNote, "", 0, false, "tcp connection"});
    ByteLine line(conn, true, wake_[0], [this](bool in, const std::string& b) { LogBytes(in, b); });
    // This connection is served to its end before the next accept, so a second client waits in the
    // backlog.
    Serve(line);
    close(conn);
    AddLog({LogEntry::Kind::kNote, "", 0, false, "tcp connection closed"});
  }
}

void SimPrinter::Serve(ByteLine& line) {
  // Reads with no time-out and dispatches on the byte. STX starts a command frame, NAK asks for
  // the last answer again, and ACK is only logged. Any other byte is logged as stray, which
  // OutsideFrames reports.
  while (!line.closed()) {
    int c = line.ReadByte(-1);
    if (c == ByteLine::kClosed) return;
    if (c == kStx) {
      std::string frame;
      if (ReadFrame(line, &frame)) HandleFrame(line, frame);
    } else if (c == kNak) {
      AddLog({LogEntry::Kind::kNote, "", 0, false, "host NAK"});
      // Outside an exchange this is the Epson-mode resend. It counts against max_resends like the
      // resends inside AwaitHostAck.
      Resend(line);
    } else if (c == kAck) {
      AddLog({LogEntry::Kind::kNote, "", 0, false, "host ACK"});
    } else {
      AddLog({LogEntry::Kind::kNote, std::string(1, static_cast<char>(c)), 0, false, kStrayByte});
    }
  }
}

// Reads from after the STX through the 4 checksum digits. An incomplete frame is dropped; a
// frame longer than any the host builds is refused with NAK.
bool SimPrinter::ReadFrame(ByteLine& line, std::string* frame) {
  *frame = std::string(1, kStx);
  size_t digits = 0;
  bool etx = false;
  // After ETX, exactly four more bytes are taken as checksum digits, whatever they are, and
  // ParseCommandFrame judges them.
  while (digits < 4) {
    int c = line.ReadByte(kByteTimeoutMs);
    // A negative ReadByte result drops what was read. It is logged as a bad frame, so
    // OutsideFrames includes it.
    if (c < 0) {
      AddLog({LogEntry::Kind::kBadFrame, *frame, 0, false, "incomplete frame dropped"});
      return false;
    }
    *frame += static_cast<char>(c);
    if (etx) {
      ++digits;
    } else if (c == kEtx) {
      etx = true;
    } else if (frame->size() > kMaxCommandFrame) {
      AddLog({LogEntry::Kind::kBadFrame, *frame, 0, false, "frame too long"});
      line.Write(std::string(1, kNak));
      return false;
    }
  }
  return true;
}

void SimPrinter::HandleFrame(ByteLine& line, const std::string& frame) {
  CommandFrame f;
  // A frame that fails to parse is refused with NAK and nothing else happens. No fault rule's
  // count advances, because MatchFaults is not reached.
  if (!ParseCommandFrame(frame, &f)) {
    AddLog({LogEntry::Kind::kBadFrame, frame, 0, false, "bad checksum"});
    line.Write(std::string(1, kNak));
    return;
  }
  bool normal = NormalFor(f);
  // An empty text gets kAnyCommand, which matches only rules made for any command.
  int command = f.text.empty() ? kAnyCommand : static_cast<unsigned char>(f.text[0]);
  // Counting happens here, once per parsed frame, so resends advance the rules' occurrence counts
  // too.
  Faults faults = MatchFaults(command);
  bool duplicate = IsDuplicate(f, faults);
  // A single rule with WithoutRunning is enough to keep the command from executing.
  bool execute = std::all_of(faults.begin(), faults.end(), [](const FaultRule& r) { return r.execute; });
  // A hang-up with a partial frame cuts the line in the middle of the answer; alone it cuts it
  // before anything is answered.
  bool hang_up_at_once = Has(faults, Fault::kHangUp) && !Has(faults, Fault::kPartialFrame);
  // refused means the line is cut, or in normal mode a NAK replaces the ACK. suppressed means no
  // answer frame goes out.
  bool refused = hang_up_at_once || (normal && Has(faults, Fault::kNakInsteadOfAck));
  bool suppressed = Has(faults, Fault::kNakInsteadOfAnswer) || Has(faults, Fault::kSilence) ||
                    (normal && Has(faults, Fault::kAckThenSilence));
  // kSilence alone runs the command and sends nothing, so the host's resend is answered from
  // cache. kSilence with WithoutRunning neither runs nor answers. A damaging fault with
  // WithoutRunning still answers, but Run with execute false gives only the status words.
  bool runs = !duplicate && !refused && (execute || !suppressed);
  // The note is empty only for a command that really ran or came from cache. CountExecuted relies
  // on this and also drops duplicates.
  AddLog({LogEntry::Kind::kCommand, f.text, f.seq, duplicate, (runs && execute) || duplicate ? "" : kNotRun});
  for (const FaultRule& r : faults)
    AddLog({LogEntry::Kind::kFault, "", f.seq, false, std::string("fault ") + FaultName(r.fault)});
  if (hang_up_at_once) {
    line.HangUp();
    return;
  }
  if (normal && Has(faults, Fault::kNakInsteadOfAck)) {
    line.Write(std::string(1, kNak));
    return;
  }
  // Normal mode sends an ACK before the answer; Epson mode never sends one.
  if (normal && !Has(faults, Fault::kNoAck)) line.Write(std::string(1, kAck));
  Answer clean;
  // A duplicate reuses the cached Answer rather than the cached frame, so faults that hit this
  // repeat can still damage it.
  if (duplicate) {
    std::lock_guard<std::mutex> lock(mu_);
    clean = last_answer_;
  } else if (runs) {
    clean = Run(f.text, execute);
  }
  // Built with no faults and not logged. This clean frame is what Remember caches and what a NAK
  // resends.
  std::string clean_frame = BuildAnswer(f, normal, clean, {}, false);
  // A breach of the line limits is only logged; the answer still goes out.
  if (!suppressed && !WithinLineLimits(clean_frame))
    AddLog({LogEntry::Kind::kNote, clean_frame, f.seq, false, "answer breaks the line limits"});
  // Only a command that really ran is cached, so an answer from a command that did not run never
  // serves a later repeat.
  if (runs && execute) Remember(f, clean_frame, clean);
  {
    // A NAK from the host gets this answer again, undamaged.
    std::lock_guard<std::mutex> lock(mu_);
    resend_frame_ = clean_frame;
    // Each new frame restarts the resend count that max_resends limits.
    resends_ = 0;
  }
  // kNakInsteadOfAnswer also counts as suppressed, so after this NAK the function returns on the
  // next line.
  if (Has(faults, Fault::kNakInsteadOfAnswer)) line.Write(std::string(1, kNak));
  if (suppressed) return;
  // The answer is built again with the faults applied, and this call logs the answer text the host
  // is meant to see.
  std::string answer = BuildAnswer(f, normal, clean, faults, true);
  SendDamaged(line, answer, faults);
  if (Has(faults, Fault::kHangUp)) {
    line.HangUp();
    return;
  }
  // There is no wait for the host's ACK after a cut-short frame or one without ETX, since the host
  // holds no whole answer to ACK.
  if (normal && !Has(faults, Fault::kPartialFrame) && !Has(faults, Fault::kMissingEtx))
    AwaitHostAck(line);
}

bool SimPrinter::NormalFor(const CommandFrame& f) {
  std::lock_guard<std::mutex> lock(mu_);
  // In kAuto each command frame can switch the mode: a lower-case checksum means normal and an
  // upper-case one means Epson. A frame that sets neither flag keeps the mode of the frame before
  // it, and auto_mode_ starts at Epson.
  if (options_.mode != Mode::kAuto) return options_.mode == Mode::kNormal;
  if (f.lower_case) auto_mode_ = Mode::kNormal;
  if (f.upper_case) auto_mode_ = Mode::kEpson;
  return auto_mode_ == Mode::kNormal;
}

bool SimPrinter::IsDuplicate(const CommandFrame& f, const Faults& faults) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (options_.dedup == Dedup::kOff || Has(faults, Fault::kReExecute)) return false;
  // A repeat needs a command run before (last_seq_ set and a frame cached) and the same packet
  // number. kSeqAndText also needs the same text; kSeq does not.
  if (!last_seq_ || *last_seq_ != f.seq || last_frame_.empty()) return false;
  // A resend is read as any request is: one with a field too many is refused, not answered from
  // the cache.
  if (TooManyFields(f.text)) return false;
  return options_.dedup == Dedup::kSeq || last_text_ == f.text;
}

SimPrinter::Faults SimPrinter::MatchFaults(int command) {
  std::lock_guard<std::mutex> lock(mu_);
  Faults hit;
  for (Rule& r : rules_) {
    if (r.rule.command != kAnyCommand && r.rule.command != command) continue;
    // seen counts every frame of the rule's command, whether or not the rule hits it. For example,
    // From(2).Times(3) hits the 2nd, 3rd and 4th frames, since 2 <= n < 5.
    int n = ++r.seen;
    bool in_range = n >= r.rule.first && (r.rule.times == kForever || n < r.rule.first + r.rule.times);
    if (in_range) hit.push_back(r.rule);
  }
  return hit;
}

// The answer frame for the command, shaped by the faults that change its content.
std::string SimPrinter::BuildAnswer(const CommandFrame& f, bool normal, Answer a, const Faults& faults,
                                    bool log) {
  // a is taken by value, so content faults change only this copy and the caller's clean Answer
  // stays as it was.
  ApplyContentFaults(a, faults);
  uint8_t command = f.text.empty() ? 0 : static_cast<uint8_t>(f.text[0]);
  if (Has(faults, Fault::kCommandByteA1)) command = 0xA1;
  std::string text(1, static_cast<char>(command));
  // kStatusText puts its text in place of both status words, kNoText leaves only the command byte,
  // and kEmptyText leaves a lone FS. Fields follow in every other case.
  if (const FaultRule* r = Find(faults, Fault::kStatusText)) {
    text += kFs + r->text;
  } else if (!Has(faults, Fault::kNoText)) {
    text += kFs;
    if (!Has(faults, Fault::kEmptyText)) text += Hex4(a.printer) + kFs + Hex4(a.fiscal);
  }
  if (!Has(faults, Fault::kNoText) && !Has(faults, Fault::kEmptyText)) {
    for (const std::string& field : a.fields) text += kFs + field;
  }
  bool esc = normal && f.esc;
  if (const FaultRule* r = Find(faults, Fault::kFrameSize)) {
    // The size counts STX, the packet number and ETX around the text, plus one byte with esc. For
    // example, value 1023 with a 20-byte text and no esc pads 1000 'P's onto the last field; a
    // value no larger than the size adds nothing.
    size_t size = text.size() + (esc ? 4 : 3);
    if (static_cast<size_t>(r->value) > size) text.append(r->value - size, 'P');
  }
  if (log) AddLog({LogEntry::Kind::kAnswer, text, f.seq, false, ""});
  return BuildFrame(f.seq, text, esc, false);
}

// The clean answer of the last command run: what a resend or a repeated command gets.
void SimPrinter::Remember(const CommandFrame& f, const std::string& frame, const Answer& a) {
  std::lock_guard<std::mutex> lock(mu_);
  last_seq_ = f.seq;
  last_text_ = f.text;
  last_frame_ = frame;
  last_answer_ = a;
}

Answer SimPrinter::Run(const std::string& text, bool execute) {
  std::lock_guard<std::mutex> lock(mu_);
  uint8_t command = text.empty() ? 0 : static_cast<uint8_t>(text[0]);
  auto canned = canned_.find(command);
  // With execute false the state is not touched, and the answer carries only the current status
  // words, with no fields.
  if (!execute) return Answer{state_.printer_status, state_.fiscal_status, {}};
  if (canned != canned_.end()) {
    // A canned answer replaces what the command does, not how the printer reads its request.
    if (TooManyFields(text))
      return Answer{state_.printer_status, static_cast<uint16_t>(state_.fiscal_status | kBadField), {}};
    return Answer{state_.printer_status, state_.fiscal_status, canned->second};
  }
  // Every other command goes to Execute on the shared state, still under mu_.
  return Execute(state_, text);
}

void SimPrinter::ApplyContentFaults(Answer& a, const Faults& faults) {
  // Faults are applied in the order the rules were added. A later kReplaceFields or kErrorAnswer
  // overwrites a field an earlier kExtraField added, and kMissingField does nothing when there are
  // no fields.
  for (const FaultRule& r : faults) {
    switch (r.fault) {
      case Fault::kPrinterBits: a.printer |= r.bits; break;
      case Fault::kFiscalBits: a.fiscal |= r.bits; break;
      case Fault::kErrorAnswer: a.fields = {"0", r.text.empty() ? "ERROR" : r.text}; break;
      case Fault::kExtraField: a.fields.emplace_back(); break;
      case Fault::kMissingField:
        if (!a.fields.empty()) a.fields.pop_back();
        break;
      case Fault::kReplaceFields: a.fields = SplitFields(r.text); break;
      default: break;
    }
  }
}

// Sends the answer frame, damaged on the way as the faults ask.
void SimPrinter::SendDamaged(ByteLine& line, const std::string& good, const Faults& faults) {
  if (const FaultRule* r = Find(faults, Fault::kLateAnswer)) {
    // When Pause returns false, nothing more of the answer is sent.
    if (!line.Pause(r->delay_ms > 0 ? r->delay_ms : 2500)) return;
  }
  if (const FaultRule* r = Find(faults, Fault::kKeepAlive)) {
    int count = r->value > 0 ? r->value : 3;
    for (int i = 0; i < count; ++i) {
      if (!line.Pause(r->delay_ms > 0 ? r->delay_ms : 1000)) return;
      // Alternates DC2 and DC4: with the default count of three the bytes are DC2, DC4, DC2, each
      // one after its pause.
      line.Write(std::string(1, i % 2 == 0 ? kDc2 : kDc4));
    }
  }
  // Everything after the pauses goes out in one write, so that the host's reader sees no gap
  // inside the answer that the printer did not mean.
  std::string out;
  if (const FaultRule* r = Find(faults, Fault::kGarbageBefore)) {
    out.append(r->value > 0 ? r->value : 501, 'x');
  }
  // A frame under 7 bytes is too short to renumber or damage, so only the garbage, if any, goes
  // out.
  if (good.size() < 7) {
    if (!out.empty()) line.Write(out);
    return;
  }
  uint8_t seq = static_cast<uint8_t>(good[1]);
  // body ends with ETX. renumber puts a new packet number at index 1 and appends a fresh checksum,
  // so a stale or wrongly numbered frame is itself well formed.
  std::string body = good.substr(0, good.size() - 4);  // STX .. ETX
  auto renumber = [&](uint8_t s) {
    std::string b = body;
    b[1] = static_cast<char>(s);
    return b + Hex4(Checksum(b));
  };
  if (Has(faults, Fault::kStaleFrameBefore)) out += renumber(PrevSeq(seq));
  // kWrongPacketNumber ends the answer here, and none of the damage faults below apply to it.
  if (const FaultRule* r = Find(faults, Fault::kWrongPacketNumber)) {
    out += renumber(NextSeq(seq));
    if (r->value == 1) out += good;
    line.Write(out);
    return;
  }
  std::string frame = good;
  // Each damage below applies to the result of the one before it. kMissingEtx discards any
  // checksum damage, and kPartialFrame then cuts whatever frame is left, by default to half its
  // length.
  if (Has(faults, Fault::kLowerCaseChecksum)) frame = body + Hex4(Checksum(body), true);
  if (Has(faults, Fault::kBadChecksum)) frame = body + Hex4(static_cast<uint16_t>(Checksum(body) + 1));
  if (Has(faults, Fault::kNonHexChecksum)) frame.back() = 'G';
  // Index 3 is just after STX, the packet number and the command byte.
  if (Has(faults, Fault::kFfInsideFrame)) frame.insert(3, 1, '\xFF');
  if (Has(faults, Fault::kMissingEtx)) frame = body.substr(0, body.size() - 1);
  if (const FaultRule* r = Find(faults, Fault::kPartialFrame)) {
    frame = frame.substr(0, r->value > 0 ? static_cast<size_t>(r->value) : frame.size() / 2);
  }
  line.Write(out + frame);
}

void SimPrinter::AwaitHostAck(ByteLine& line) {
  // Waits up to ack_wait_ms for each byte. STX is pushed back so Serve reads the next command, a
  // NAK resends until max_resends runs out, and any other byte is skipped.
  for (;;) {
    int c = line.ReadByte(options_.ack_wait_ms);
    if (c == ByteLine::kClosed) return;
    if (c == ByteLine::kTimeout) {
      AddLog({LogEntry::Kind::kNote, "", 0, false, "no ACK from host"});
      return;
    }
    if (c == kAck) {
      AddLog({LogEntry::Kind::kNote, "", 0, false, "host ACK"});
      return;
    }
    if (c == kStx) {
      line.Unread();
      return;
    }
    if (c == kNak) {
      AddLog({LogEntry::Kind::kNote, "", 0, false, "host NAK"});
      if (!Resend(line)) return;
    }
  }
}

bool SimPrinter::Resend(ByteLine& line) {
  std::string frame;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Nothing is sent when no answer is held or this command's max_resends are used up. The false
    // result ends AwaitHostAck's wait.
    if (resend_frame_.empty() || resends_ >= options_.max_resends) return false;
    ++resends_;
    frame = resend_frame_;
  }
  return line.Write(frame);
}

void SimPrinter::LogBytes(bool in, const std::string& bytes) {
  AddLog({in ? LogEntry::Kind::kIn : LogEntry::Kind::kOut, bytes, 0, false, ""});
  if (!in) return;
  // Only bytes from the host go to etx_watch_. The notes are added after the lock is released,
  // because AddLog takes mu_ itself.
  std::vector<std::string> early;
  {
    std::lock_guard<std::mutex> lock(mu_);
    early = etx_watch_.Feed(bytes);
    frames_ended_early_ += static_cast<int>(early.size());
  }
  for (std::string& frame : early)
    AddLog({LogEntry::Kind::kNote, std::move(frame), 0, false, "frame ended before its ETX"});
}

std::string SimPrinter::OutsideFrames() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string outside;
  // Joins the data of stray-byte notes and bad-frame entries, in log order.
  for (const LogEntry& e : log_) {
    const bool stray = e.kind == LogEntry::Kind::kNote && e.note == kStrayByte;
    if (stray || e.kind == LogEntry::Kind::kBadFrame) outside += e.data;
  }
  return outside;
}

int SimPrinter::FramesEndedEarly() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_ended_early_;
}

void SimPrinter::AddLog(LogEntry entry) {
  std::lock_guard<std::mutex> lock(mu_);
  // Each entry becomes one JSON line holding its data both as hex and as escaped text. The line is
  // flushed at once, so the file holds every entry written so far.
  if (log_out_ != nullptr) {
    std::fprintf(log_out_, "{\"kind\":\"%s\",\"hex\":\"%s\",\"text\":%s,\"seq\":%u,\"duplicate\":%s,\"note\":%s}\n",
                 KindName(entry.kind), ToHex(entry.data).c_str(), JsonText(entry.data).c_str(),
                 entry.seq, entry.duplicate ? "true" : "false", JsonText(entry.note).c_str());
    std::fflush(log_out_);
  }
  log_.push_back(std::move(entry));
}

bool SimPrinter::SendRaw(const std::string& bytes) {
  {
    // The write happens under mu_ because ServePty closes master_ under mu_ after a hang-up. A
    // partial write loops; a failed one, which includes a full buffer on the non-blocking master,
    // returns false. The bytes are logged only once they have all gone out.
    std::lock_guard<std::mutex> lock(mu_);
    if (master_ < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
  }
  LogBytes(false, bytes);
  return true;
}

void SimPrinter::SetMode(Mode mode) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.mode = mode;
}

void SimPrinter::AddFault(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.push_back({rule, 0});
}

void SimPrinter::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.clear();
}

void SimPrinter::SetAnswer(uint8_t command, std::vector<std::string> fields) {
  std::lock_guard<std::mutex> lock(mu_);
  canned_[command] = std::move(fields);
}

void SimPrinter::ClearAnswers() {
  std::lock_guard<std::mutex> lock(mu_);
  canned_.clear();
}

void SimPrinter::Update(const std::function<void(PrinterState&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  // change runs with mu_ held, so it must not call the printer's own methods, since they lock mu_
  // again.
  change(state_);
}

PrinterState SimPrinter::State() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

std::vector<LogEntry> SimPrinter::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

void SimPrinter::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

std::vector<std::string> SimPrinter::Commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  // The texts include duplicates and commands that did not run, but not frames refused as broken.
  for (const LogEntry& e : log_) {
    if (e.kind == LogEntry::Kind::kCommand) out.push_back(e.data);
  }
  return out;
}

int SimPrinter::CountExecuted(uint8_t command) const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const LogEntry& e : log_) {
    // Counts only commands that really ran, which means not answered from cache and with no
    // not-run note.
    if (e.kind == LogEntry::Kind::kCommand && !e.duplicate && e.note.empty() && !e.data.empty() &&
        static_cast<uint8_t>(e.data[0]) == command)
      ++n;
  }
  return n;
}

}  // namespace simprinter
