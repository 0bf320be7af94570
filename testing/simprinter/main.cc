// simprinter-run: the simulated printer as a program, for demos and manual runs.
//
//   simprinter-run [--link PATH] [--tcp PORT] [--mode epson|normal|auto] [--model NAME]
//                  [--widths LINE,DESCRIPTION,AMOUNT] [--zs N] [--invoices N] [--training]
//                  [--copies FILE] [--copies-to-tape] [--log FILE] [--control SOCKET]
//                  [--baud RATE]
//
// It serves a sample printer (sample.h) of N closed days and the open one: its fiscal memory,
// working memory and audit tapes come from one journal of the tape builder, with `--invoices`
// invoices a day and every other kind of document (notes, non-fiscal and copy documents,
// cancellations, X and Z reports). `--model` picks a roll or sheet model; `--widths` sets its
// print widths; `--baud` its line rate (9600 unless given: a host at another rate reaches
// nothing). Prints "pty <slave path>" (and "tcp <port>") once it serves, then runs until
// SIGINT, SIGTERM or a "quit" on the control socket (a UNIX socket taking the commands of
// control.h, one per line). At the end it prints "zs <Zs done>" and the record of every copy
// document it received (CopyRecordText: each line's bytes as they came), also into FILE with
// `--copies`; `--copies-to-tape` puts each closed copy on the open day's tape.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "testing/simprinter/control.h"
#include "testing/simprinter/sample.h"
#include "testing/simprinter/simprinter.h"

namespace {

using simprinter::Model;

int Usage() {
  std::fprintf(stderr,
               "usage: simprinter-run [--link PATH] [--tcp PORT] [--mode epson|normal|auto]\n"
               "                      [--model lx618|lx742|gn359|rd47|w5083|w964|unknown|both]\n"
               "                      [--widths LINE,DESCRIPTION,AMOUNT] [--zs N] [--invoices N]\n"
               "                      [--training] [--copies FILE] [--copies-to-tape]\n"
               "                      [--log FILE] [--control SOCKET] [--baud RATE]\n");
  return 2;
}

struct Args {
  simprinter::Options options;
  int tcp_port = -1;
  Model model = Model::kRollLx618;
  unsigned zs = 0;
  unsigned invoices = 5;
  long baud = 9600;
  bool training = false;
  bool copies_to_tape = false;
  bool widths_given = false;
  std::array<unsigned, 3> widths{};
  std::string control, copies_file;
};

// "80,40,14" -> line, description and amount width.
bool ParseWidths(const std::string& text, std::array<unsigned, 3>* out) {
  size_t at = 0;
  for (size_t i = 0; i < out->size(); ++i) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str() + at, &end, 10);
    size_t used = static_cast<size_t>(end - (text.c_str() + at));
    if (used == 0 || v > 511) return false;
    (*out)[i] = static_cast<unsigned>(v);
    at += used;
    if (i + 1 < out->size()) {
      if (at >= text.size() || text[at] != ',') return false;
      ++at;
    }
  }
  return at == text.size();
}

bool Parse(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--training" || opt == "--copies-to-tape") {
      (opt == "--training" ? a->training : a->copies_to_tape) = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (opt == "--link") {
      a->options.link_path = value;
    } else if (opt == "--control") {
      a->control = value;
    } else if (opt == "--log") {
      a->options.log_file = value;
    } else if (opt == "--copies") {
      a->copies_file = value;
    } else if (opt == "--widths") {
      if (!ParseWidths(value, &a->widths)) return false;
      a->widths_given = true;
    } else if (opt == "--invoices") {
      a->invoices = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
      if (a->invoices > 5000) return false;
    } else if (opt == "--baud") {
      char* end = nullptr;
      a->baud = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || a->baud <= 0) return false;
    } else if (opt == "--tcp") {
      a->tcp_port = std::atoi(value.c_str());
      if (a->tcp_port < 0 || a->tcp_port > 65535) return false;
    } else if (opt == "--zs") {
      a->zs = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
      if (a->zs > simprinter::kMaxZ) return false;
    } else if (opt == "--mode") {
      if (value == "epson") a->options.mode = simprinter::Mode::kEpson;
      else if (value == "normal") a->options.mode = simprinter::Mode::kNormal;
      else if (value == "auto") a->options.mode = simprinter::Mode::kAuto;
      else return false;
    } else if (opt == "--model") {
      if (!simprinter::ModelByName(value, &a->model)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The copy record goes out as bytes: a line may hold any byte, NUL and LF included.
bool PrintCopies(const simprinter::PrinterState& s, const std::string& file) {
  const std::string record = simprinter::CopyRecordText(s.copy_documents);
  std::printf("zs %zu\n", s.zs.size());
  std::fwrite(record.data(), 1, record.size(), stdout);
  std::fflush(stdout);
  if (file.empty()) return true;
  std::FILE* out = std::fopen(file.c_str(), "wb");
  bool ok = out != nullptr && std::fwrite(record.data(), 1, record.size(), out) == record.size();
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "simprinter-run: cannot write %s\n", file.c_str());
  return ok;
}

int ListenUnix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Answers the control lines of one client; false once a "quit" came.
bool ServeClient(simprinter::SimPrinter& printer, int client, std::string& pending) {
  char buf[1024];
  ssize_t n = read(client, buf, sizeof buf);
  if (n <= 0) return true;
  pending.append(buf, static_cast<size_t>(n));
  for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
    std::string reply = simprinter::Control(printer, pending.substr(0, eol)) + "\n";
    pending.erase(0, eol + 1);
    if (write(client, reply.data(), reply.size()) < 0) return true;
    if (reply == "bye\n") return false;
  }
  return true;
}

// Runs until a signal or "quit"; control may be -1.
void Wait(simprinter::SimPrinter& printer, int signals, int control) {
  int client = -1;
  std::string pending;
  for (;;) {
    pollfd fds[3] = {{signals, POLLIN, 0}, {control, POLLIN, 0}, {client, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      if (client >= 0) close(client);
      client = accept4(control, nullptr, nullptr, SOCK_CLOEXEC);
      pending.clear();
    }
    if (client >= 0 && (fds[2].revents & (POLLIN | POLLHUP))) {
      if (!ServeClient(printer, client, pending)) break;
      if (fds[2].revents & POLLHUP) {
        close(client);
        client = -1;
      }
    }
  }
  if (client >= 0) close(client);
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, &args)) return Usage();

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the serving threads start

  simprinter::SimPrinter printer(args.options);
  bool sample = true;
  printer.Update([&](simprinter::PrinterState& s) {
    simprinter::UseModel(s, args.model);
    if (args.widths_given) s.capabilities = args.widths;
    s.training = args.training;
    s.copies_to_tape = args.copies_to_tape;
    s.line_rate = args.baud;
    sample = simprinter::UseSampleJournal(s, {args.zs, args.invoices, true});
  });
  if (!sample) {
    std::fprintf(stderr, "simprinter-run: cannot make the printer's key\n");
    return 1;
  }
  std::string error;
  if (!printer.StartPty(&error)) {
    std::fprintf(stderr, "simprinter-run: %s\n", error.c_str());
    return 1;
  }
  std::printf("pty %s\n", printer.SlavePath().c_str());
  if (args.tcp_port >= 0) {
    if (!printer.StartTcp(static_cast<uint16_t>(args.tcp_port), &error)) {
      std::fprintf(stderr, "simprinter-run: %s\n", error.c_str());
      return 1;
    }
    std::printf("tcp %u\n", printer.TcpPort());
  }

  int control = -1;
  if (!args.control.empty()) {
    control = ListenUnix(args.control);
    if (control < 0) {
      std::fprintf(stderr, "simprinter-run: cannot listen on %s\n", args.control.c_str());
      return 1;
    }
    std::printf("control %s\n", args.control.c_str());
  }
  std::fflush(stdout);
  int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  Wait(printer, signal_fd, control);
  printer.Stop();
  if (control >= 0) unlink(args.control.c_str());
  return PrintCopies(printer.State(), args.copies_file) ? 0 : 1;
}
