// What a re-read costs: a month's audit (30 Zs of about 1.2 KB of tape each) downloaded and
// checked, as fandrel checks it, from the simulated printer through a relay paced at 9600 baud
// (10 bits a byte, both ways, on an absolute schedule). First on a clean line; then with one Z in
// doubt, a block of it that does not decode in the first reading, so that the download asks for
// that Z again on its own; each printed as a ratio of its wall time to the clean download's. The
// goal for one Z in doubt is under 1.10.
//
// For comparison, the same month with one Z damaged where only the signature tells: no Z is named
// then, and the whole range is read again.
//
//   bench_audit_reread [BYTES_PER_Z]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "bench/bench_run.h"
#include "host/printer/host_interface.h"
#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaud = 9600;
constexpr unsigned kZs = 30;
constexpr size_t kDefaultTapeBytes = 1200;
// The Z in doubt, in the middle of the month.
constexpr unsigned kInDoubt = 15;

struct Run {
  bool ok = false;
  double wall = 0;
  size_t bytes = 0;
  unsigned ranges = 0;  // the ranges asked of the printer
};

// One checked download of the month with `damage` done on the line; its wall time.
Run Download(simprinter::SimPrinter& printer, std::vector<simprinter::LineDamage> damage) {
  Run run;
  printer.Update([&damage](simprinter::PrinterState& s) {
    s.audit.sequence = 1;
    s.audit.downloads = 0;
    s.audit.line_damage = damage;
  });
  simprinter::PacedRelay relay(printer.SlavePath(), kBaud);
  setenv("FISCAL_COM1", relay.Path().c_str(), 1);
  HostInterface host(1);
  if (!host.IsConnected()) return run;
  host.CheckDownloads(true);
  const int before = printer.CountExecuted(0xA2);
  unsigned first = 1, last = kZs;
  relay.ResetCount();
  const auto start = Clock::now();
  run.ok = host.GetZetaAudit(first, last) && host.DownloadAuthentic();
  run.wall = std::chrono::duration<double>(Clock::now() - start).count();
  run.bytes = relay.Bytes();
  run.ranges = static_cast<unsigned>(printer.CountExecuted(0xA2) - before);
  return run;
}

void Print(const char* what, const Run& run, const Run& clean) {
  std::printf("  %s: %u range%s asked, %zu bytes on the line, wall %.1f s, ratio %.3f\n", what,
              run.ranges, run.ranges == 1 ? "" : "s", run.bytes, run.wall, run.wall / clean.wall);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t tape_bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kDefaultTapeBytes;
  DateTime::Date::Init();
  const bench::ScratchFolder folder("audit-reread");

  simprinter::SimPrinter printer;
  if (!bench::StartPrinter(printer, "audit_reread")) return 1;
  bench::ServeTapes(printer, kZs, tape_bytes);
  const Run clean = Download(printer, {});
  const Run one = Download(printer, {{1, kInDoubt, true}});
  const Run whole = Download(printer, {{1, kInDoubt, false}});
  printer.Stop();
  if (!clean.ok || !one.ok || !whole.ok) {
    std::fprintf(stderr, "audit_reread: a download failed\n");
    return 1;
  }
  std::printf("audit download of %u Zs of %zu bytes at %d baud, checked:\n", kZs, tape_bytes,
              kBaud);
  std::printf("  clean line: %zu bytes on the line, wall %.1f s\n", clean.bytes, clean.wall);
  Print("one Z in doubt, read again alone (goal under 1.10)", one, clean);
  Print("one Z that only the signature tells, the range read again", whole, clean);
  return 0;
}
