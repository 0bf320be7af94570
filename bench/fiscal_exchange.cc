// The host's own time per exchange over a pseudo-terminal: a status request and its answer
// with the simulated printer on the other side. The line itself costs 1.04 ms per byte at
// 9600 baud (about 40 ms for this exchange); the host should add next to nothing to that.
// Prints the wall time per exchange (pty and printer included) and the CPU time of the
// calling thread (the host's own work) per exchange.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fiscal/fiscal_link.h"
#include "testing/simprinter/simprinter.h"

namespace {

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  simprinter::SimPrinter printer;
  std::string error;
  if (!printer.StartPty(&error)) {
    std::fprintf(stderr, "cannot start the simulated printer: %s\n", error.c_str());
    return 1;
  }
  setenv("FISCAL_COM1", printer.SlavePath().c_str(), 1);
  fiscal::SetModoEpson(1);
  int h = fiscal::OpenComFiscal(1, 0);
  if (h < 0) {
    std::fprintf(stderr, "cannot open the link: %d\n", h);
    return 1;
  }
  char answer[fiscal::kAnswerBufferSize];
  double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    if (fiscal::MandaPaqueteFiscal(h, "*") != 0 || fiscal::UltimaRespuesta(h, answer) != 0) ++failures;
  }
  double wall = Seconds(CLOCK_MONOTONIC) - wall0, cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  fiscal::CloseComFiscal(h);
  printer.Stop();
  std::printf("fiscal_exchange: %d exchanges, %d failed\n", count, failures);
  std::printf("  wall time per exchange (pty and printer included): %.1f us\n", wall / count * 1e6);
  std::printf("  host CPU time per exchange:                        %.1f us\n", cpu / count * 1e6);
  return failures == 0 ? 0 : 1;
}
