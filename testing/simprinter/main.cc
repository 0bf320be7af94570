// simprinter-run: the simulated printer as a program, for demos and manual runs.
//
//   simprinter-run [--link PATH] [--tcp PORT] [--mode epson|normal|auto] [--model NAME]
//                  [--zs N] [--training] [--log FILE]
//
// Prints "pty <slave path>" (and "tcp <port>") once it serves, then runs until SIGINT or
// SIGTERM; at the end it prints the copy documents it was asked to print.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "testing/simprinter/simprinter.h"

namespace {

using simprinter::Model;

const std::map<std::string, Model> kModelNames = {
    {"lx618", Model::kRollLx618}, {"lx742", Model::kRollLx742}, {"gn359", Model::kRollGn359},
    {"rd47", Model::kSheetRd47},  {"w5083", Model::kSheetW5083}, {"w964", Model::kSheetW964},
    {"unknown", Model::kUnknown}, {"both", Model::kBothNames},
};

int Usage() {
  std::fprintf(stderr,
               "usage: simprinter-run [--link PATH] [--tcp PORT] [--mode epson|normal|auto]\n"
               "                      [--model lx618|lx742|gn359|rd47|w5083|w964|unknown|both]\n"
               "                      [--zs N] [--training] [--log FILE]\n");
  return 2;
}

struct Args {
  simprinter::Options options;
  int tcp_port = -1;
  Model model = Model::kRollLx618;
  unsigned zs = 0;
  bool training = false;
};

bool Parse(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--training") {
      a->training = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (opt == "--link") {
      a->options.link_path = value;
    } else if (opt == "--log") {
      a->options.log_file = value;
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
      auto m = kModelNames.find(value);
      if (m == kModelNames.end()) return false;
      a->model = m->second;
    } else {
      return false;
    }
  }
  return true;
}

void PrintCopies(const simprinter::PrinterState& s) {
  std::printf("zs %zu\n", s.zs.size());
  for (size_t i = 0; i < s.copies.size(); ++i) {
    std::printf("copy %zu\n", i + 1);
    for (const std::string& line : s.copies[i]) std::printf("  |%s|\n", line.c_str());
  }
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
  printer.Update([&](simprinter::PrinterState& s) {
    simprinter::UseModel(s, args.model);
    s.zs.resize(args.zs);
    s.training = args.training;
  });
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
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  printer.Stop();
  PrintCopies(printer.State());
  return 0;
}
