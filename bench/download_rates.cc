// The audit download at the printer's line rates: 3 Zs of about 40 KB each downloaded and checked
// from the simulated printer through a relay paced at its rate (10 bits a byte, both ways, on an
// absolute schedule), with FISCAL_BAUD1 set to the same rate, at 9600, 38400 and 115200 baud.
// Each line gives the wall time over the wire time of the bytes both sides sent: 1.00 means the
// host never keeps the line idle. The goal is 1.05 or less at 115200, where a fixed time the host
// spends per exchange weighs twelve times what it weighs at 9600. The wall time less the wire
// time, per exchange, is that fixed time, the printer's own included.
//
// The same relay carries the floor, measured in the same run at each rate: a bare client and a
// bare responder trading as many exchanges of the same sizes (the command, then the answer) with
// no protocol, no printer and no file behind them. What it costs over the wire is the test line's
// own (four pseudo-terminal hops and two threads' wake-ups a turn); the download's wall time less
// the floor's is what the host and the simulated printer spend.
//
//   bench_download_rates [BYTES_PER_Z [RATE...]]
//
// The defaults download 120 KB three times, each beside its floor: about eight minutes, six of
// them at 9600 baud.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "bench/bench_run.h"
#include "bench/round_trip.h"
#include "host/printer/host_interface.h"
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

// `exchanges` turns of `command` bytes out and `answer` bytes back through a paced relay, with a
// peer that answers at once.
Run Floor(long rate, size_t exchanges, size_t command, size_t answer) {
  Run run;
  bench::RoundTrip trip(command, answer);
  simprinter::PacedRelay relay(trip.Path(), static_cast<int>(rate));
  const bench::Cost cost = trip.Run(relay.Path(), static_cast<int>(exchanges));
  run.ok = true;
  run.wall = cost.wall * double(exchanges);
  run.bytes = relay.Bytes();
  run.wire = relay.WireSeconds(run.bytes);
  run.exchanges = exchanges;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t tape_bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kDefaultTapeBytes;
  std::vector<long> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(std::strtol(argv[i], nullptr, 10));
  if (rates.empty()) rates = kDefaultRates;
  DateTime::Date::Init();
  const bench::ScratchFolder folder("rates");

  simprinter::SimPrinter printer;
  if (!bench::StartPrinter(printer, "download_rates")) return 1;
  bench::ServeTapes(printer, kZs, tape_bytes);
  std::printf("audit download of %u Zs of %zu bytes, checked, blocks of %u characters\n", kZs,
              tape_bytes, printer.State().audit.block_chars);
  std::printf("%8s %10s %9s %9s %7s %10s %14s %12s %14s\n", "baud", "line bytes", "wall s",
              "wire s", "ratio", "exchanges", "ms/exchange", "floor ratio", "host+printer");
  int rc = 0;
  for (long rate : rates) {
    const Run r = Download(printer, rate);
    if (!r.ok) {
      std::printf("%8ld FAILED\n", rate);
      rc = 1;
      continue;
    }
    const double fixed = r.exchanges > 0 ? (r.wall - r.wire) / double(r.exchanges) * 1e3 : 0;
    // The floor trades the download's mean sizes: its command, then the rest of an exchange.
    const size_t command = printer.Commands().empty() ? 8 : printer.Commands().front().size() + 4;
    const size_t answer = r.bytes / r.exchanges > command ? r.bytes / r.exchanges - command : 1;
    const Run f = Floor(rate, r.exchanges, command, answer);
    // The download's wall time over the floor's, each over its own wire time.
    const double own = r.wall / r.wire - f.wall / f.wire;
    std::printf("%8ld %10zu %9.3f %9.3f %7.3f %10zu %14.3f %12.3f %14.3f\n", rate, r.bytes,
                r.wall, r.wire, r.wall / r.wire, r.exchanges, fixed, f.wall / f.wire, own);
    std::fflush(stdout);
  }
  printer.Stop();
  return rc;
}
