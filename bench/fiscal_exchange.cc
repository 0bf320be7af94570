// The host's own time per exchange: a status request and its answer with the simulated printer
// on the other side, once over a bare pseudo-terminal and once over a paced 9600-baud line (the
// paced relay), where the line itself costs 1.04 ms a byte and the host should add next to
// nothing to it.
//
// The machine is shared, so absolute figures swing from run to run; each is printed beside a
// reference measured in the same run (on the bare line alternating with it): a plain round trip
// of the same bytes over the same kind of line with a peer that answers at once, the least any
// host can spend. The
// figures are the CPU time of the calling thread (the host's own work, kernel calls included)
// and, for the bare line, the wall time.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/round_trip.h"
#include "fiscal/fiscal_link.h"
#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"

namespace {

using bench::Cost;
using bench::RoundTrip;
using bench::Seconds;

constexpr int kRounds = 5;
constexpr int kPacedBaud = 9600;

Cost Exchanges(int h, int count, int* failures) {
  char answer[fiscal::kAnswerBufferSize];
  const double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
  for (int i = 0; i < count; ++i) {
    if (fiscal::MandaPaqueteFiscal(h, "*") != 0 || fiscal::UltimaRespuesta(h, answer) != 0) {
      ++*failures;
    }
  }
  return {(Seconds(CLOCK_MONOTONIC) - wall0) / count,
          (Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0) / count};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The sizes of one status exchange on the line: the request frame and the answer frame.
void FrameSizes(int h, size_t* request, size_t* answer) {
  char text[fiscal::kAnswerBufferSize];
  fiscal::MandaPaqueteFiscal(h, "*");
  fiscal::UltimaRespuesta(h, text);
  *request = 1 + 1 + 1 + 1 + 4;  // STX, number, '*', ETX, checksum
  *answer = 1 + 1 + std::string(text).size() + 1 + 4;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int paced_count = argc > 2 ? std::atoi(argv[2]) : 40;
  simprinter::SimPrinter printer;
  std::string error;
  if (!printer.StartPty(&error)) {
    std::fprintf(stderr, "cannot start the simulated printer: %s\n", error.c_str());
    return 1;
  }
  fiscal::SetModoEpson(1);
  setenv("FISCAL_COM1", printer.SlavePath().c_str(), 1);
  int h = fiscal::OpenComFiscal(1, 0);
  if (h < 0) {
    std::fprintf(stderr, "cannot open the link: %d\n", h);
    return 1;
  }
  size_t request = 0, answer = 0;
  FrameSizes(h, &request, &answer);
  RoundTrip reference(request, answer);

  int failures = 0;
  std::vector<double> wall, cpu, ref_wall, ref_cpu;
  for (int round = 0; round < kRounds; ++round) {
    Cost r = reference.Run(reference.Path(), count / kRounds);
    Cost x = Exchanges(h, count / kRounds, &failures);
    ref_wall.push_back(r.wall);
    ref_cpu.push_back(r.cpu);
    wall.push_back(x.wall);
    cpu.push_back(x.cpu);
  }
  fiscal::CloseComFiscal(h);

  // The same exchange over a 9600-baud line, beside the same round trip over such a line.
  Cost paced, paced_ref;
  {
    simprinter::PacedRelay relay(printer.SlavePath(), kPacedBaud);
    setenv("FISCAL_COM1", relay.Path().c_str(), 1);
    h = fiscal::OpenComFiscal(1, 0);
    if (h < 0) {
      std::fprintf(stderr, "cannot open the paced link: %d\n", h);
      return 1;
    }
    paced = Exchanges(h, paced_count, &failures);
    fiscal::CloseComFiscal(h);
  }
  {
    simprinter::PacedRelay relay(reference.Path(), kPacedBaud);
    paced_ref = reference.Run(relay.Path(), paced_count);
  }
  printer.Stop();

  const double us = 1e6;
  std::printf("fiscal_exchange: %d exchanges on a bare line, %d on a %d-baud line, %d failed\n",
              count / kRounds * kRounds, paced_count, kPacedBaud, failures);
  std::printf("  request %zu bytes, answer %zu bytes; medians of %d rounds\n", request, answer,
              kRounds);
  std::printf("  bare line, wall per exchange:     %7.1f us (reference %.1f us, ratio %.2f)\n",
              Median(wall) * us, Median(ref_wall) * us, Median(wall) / Median(ref_wall));
  std::printf("  bare line, host CPU per exchange: %7.1f us (reference %.1f us, ratio %.2f)\n",
              Median(cpu) * us, Median(ref_cpu) * us, Median(cpu) / Median(ref_cpu));
  std::printf("  paced line, host CPU per exchange: %6.1f us (reference %.1f us, ratio %.2f),"
              " wall %.1f ms\n",
              paced.cpu * us, paced_ref.cpu * us, paced.cpu / paced_ref.cpu, paced.wall * 1e3);
  return failures == 0 ? 0 : 1;
}
