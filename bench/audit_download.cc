// The audit download over a 9600-baud line: downloads a few Zs from the simulated printer through
// a relay that paces every byte, both ways, at 10 bits a byte on an absolute schedule, and prints
// the ratio of the wall time to the wire time of the bytes both sides sent. 1.00 means the host
// never keeps the line idle; the goal is 1.05 or less.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/date_time.h"
#include "host/host_interface.h"
#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaud = 9600;
constexpr unsigned kZs = 3;
constexpr size_t kTapeBytes = 1200;

std::string Tape(unsigned z) {
  std::string t = simprinter::SampleTape(z, "080105");
  unsigned seed = z;
  while (t.size() < kTapeBytes) {
    seed = seed * 1103515245u + 12345u;
    t += static_cast<char>(seed >> 16);
  }
  return t;
}

}  // namespace

int main() {
  DateTime::Date::Init();
  const auto dir = std::filesystem::temp_directory_path() / ("audit-bench-" + std::to_string(getpid()));
  std::filesystem::create_directory(dir);
  std::filesystem::current_path(dir);

  simprinter::SimPrinter printer;
  std::string error;
  if (!printer.StartPty(&error)) {
    std::fprintf(stderr, "audit_download: %s\n", error.c_str());
    return 1;
  }
  printer.Update([](simprinter::PrinterState& s) {
    s.zs.resize(kZs);
    simprinter::UseNewKey(s.audit);
    for (unsigned z = 1; z <= kZs; ++z) s.audit.tapes[z] = {"080105", Tape(z)};
  });
  int rc = 0;
  {
    simprinter::PacedRelay relay(printer.SlavePath(), kBaud);
    setenv("FISCAL_COM1", relay.Path().c_str(), 1);
    HostInterface host(1);
    if (!host.IsConnected()) {
      std::fprintf(stderr, "audit_download: no link to the printer\n");
      rc = 1;
    } else {
      unsigned first = 1, last = kZs;
      relay.ResetCount();
      const auto start = Clock::now();
      const bool ok = host.GetZetaAudit(first, last);
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      const double wire = relay.WireSeconds(relay.Bytes());
      std::printf("audit download of %u Zs at %d baud: %s, %zu bytes on the line\n", kZs, kBaud,
                  ok ? "done" : "FAILED", relay.Bytes());
      std::printf("wall %.3f s, wire %.3f s, ratio %.3f (goal 1.05 or less)\n", wall, wire,
                  wall / wire);
      rc = ok ? 0 : 1;
    }
  }
  printer.Stop();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return rc;
}
