// The audit download at the printer's line rates: 3 Zs of about 40 KB each downloaded and checked
// from the simulated printer through a relay paced at its rate (10 bits a byte, both ways, on an
// absolute schedule), with FISCAL_BAUD1 set to the same rate, at 9600, 38400 and 115200 baud.
// Each line gives the wall time over the wire time of the bytes both sides sent: 1.00 means the
// host never keeps the line idle. The goal is 1.05 or less at 115200, where a fixed time the host
// spends per exchange weighs twelve times what it weighs at 9600. The wall time less the wire
// time, per exchange, is that fixed time, the printer's own included.
//
//   bench_download_rates [BYTES_PER_Z [RATE...]]
//
// The defaults download 120 KB three times: about four minutes, three of them at 9600 baud.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "bench/bench_tape.h"
#include "host/host_interface.h"
#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kZs = 3;
constexpr size_t kDefaultTapeBytes = 40000;
const std::vector<long> kDefaultRates = {9600, 38400, 115200};

struct Run {
  bool ok = false;
  double wall = 0, wire = 0;
  size_t bytes = 0;
  size_t exchanges = 0;
};

Run Download(simprinter::SimPrinter& printer, long rate) {
  Run run;
  printer.Update([rate](simprinter::PrinterState& s) { s.line_rate = rate; });
  simprinter::PacedRelay relay(printer);
  setenv("FISCAL_COM1", relay.Path().c_str(), 1);
  setenv("FISCAL_BAUD1", std::to_string(rate).c_str(), 1);
  HostInterface host(1);
  host.CheckDownloads(true);
  if (!host.IsConnected()) return run;
  unsigned first = 1, last = kZs;
  printer.ClearLog();
  relay.ResetCount();
  const auto start = Clock::now();
  run.ok = host.GetZetaAudit(first, last);
  run.wall = std::chrono::duration<double>(Clock::now() - start).count();
  run.bytes = relay.Bytes();
  run.wire = relay.WireSeconds(run.bytes);
  run.exchanges = printer.Commands().size();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t tape_bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kDefaultTapeBytes;
  std::vector<long> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(std::strtol(argv[i], nullptr, 10));
  if (rates.empty()) rates = kDefaultRates;
  DateTime::Date::Init();
  const auto dir = std::filesystem::temp_directory_path() / ("rates-bench-" + std::to_string(getpid()));
  std::filesystem::create_directory(dir);
  std::filesystem::current_path(dir);

  simprinter::SimPrinter printer;
  std::string error;
  if (!printer.StartPty(&error)) {
    std::fprintf(stderr, "download_rates: %s\n", error.c_str());
    return 1;
  }
  printer.Update([tape_bytes](simprinter::PrinterState& s) {
    s.zs.resize(kZs);
    simprinter::UseNewKey(s.audit);
    for (unsigned z = 1; z <= kZs; ++z) s.audit.tapes[z] = {"080105", bench::Tape(z, tape_bytes)};
  });
  std::printf("audit download of %u Zs of %zu bytes, checked, blocks of %u characters\n", kZs,
              tape_bytes, printer.State().audit.block_chars);
  std::printf("%8s %10s %9s %9s %7s %10s %14s\n", "baud", "line bytes", "wall s", "wire s",
              "ratio", "exchanges", "ms/exchange");
  int rc = 0;
  for (long rate : rates) {
    const Run r = Download(printer, rate);
    if (!r.ok) {
      std::printf("%8ld FAILED\n", rate);
      rc = 1;
      continue;
    }
    const double fixed = r.exchanges > 0 ? (r.wall - r.wire) / double(r.exchanges) * 1e3 : 0;
    std::printf("%8ld %10zu %9.3f %9.3f %7.3f %10zu %14.3f\n", rate, r.bytes, r.wall, r.wire,
                r.wall / r.wire, r.exchanges, fixed);
    std::fflush(stdout);
  }
  printer.Stop();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return rc;
}
