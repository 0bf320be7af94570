// mirkalo over a 9600-baud line: copies 50 documents of five days from the simulated printer
// through a relay that paces every byte, both ways, at 10 bits a byte on an absolute schedule,
// and prints the ratio of the wall time of the whole run (link check, download, reading, copies)
// to the wire time of the bytes both sides sent. 1.00 means the tool never keeps the line idle;
// the goal is 1.05 or less.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"
#include "testing/tapebuilder/tape_builder.h"
#include "tools/mirkalo/tests/sample_documents.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaud = 9600;
constexpr unsigned kDays = 5;

// A day of ten documents to copy: the sample day without its copy document, and one more
// invoice.
std::string Day(unsigned z) {
  tapebuilder::Z tape(z, 0x05012008);
  for (const tapebuilder::Record& d : mirkalotest::SampleDay()) {
    if (d.tag != tapebuilder::kDocNoFiscalCopia) tape.Put(d);
  }
  tape.Put(mirkalotest::SampleInvoice());
  return std::string(tape.bytes().begin(), tape.bytes().end());
}

// Runs mirkalo with its output out of the way; its exit status, -1 when it did not exit.
int RunMirkalo(const std::string& port_path) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("FISCAL_COM1", port_path.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    char* argv[] = {const_cast<char*>(MIRKALO_PROGRAM), const_cast<char*>("-p"),
                    const_cast<char*>("1"), const_cast<char*>("-o"),
                    const_cast<char*>("copias.txt"), nullptr};
    execv(MIRKALO_PROGRAM, argv);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int main() {
  const bench::ScratchFolder folder("mirkalo");

  simprinter::SimPrinter printer;
  if (!bench::StartPrinter(printer, "mirkalo_copy")) return 1;
  printer.Update([](simprinter::PrinterState& s) {
    s.zs.resize(kDays - 1);
    simprinter::UseNewKey(s.audit);
    for (unsigned z = 1; z <= kDays; ++z) s.audit.tapes[z] = {"080105", Day(z)};
  });
  int rc = 0;
  {
    simprinter::PacedRelay relay(printer.SlavePath(), kBaud);
    relay.ResetCount();
    const auto start = Clock::now();
    const int status = RunMirkalo(relay.Path());
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double wire = relay.WireSeconds(relay.Bytes());
    const size_t copies = printer.State().copy_documents.size();
    std::printf("mirkalo copied %zu documents at %d baud: %s, %zu bytes on the line\n", copies,
                kBaud, status == 0 ? "done" : "FAILED", relay.Bytes());
    std::printf("wall %.3f s, wire %.3f s, ratio %.3f (goal 1.05 or less)\n", wall, wire,
                wall / wire);
    rc = status == 0 && copies == 10 * kDays ? 0 : 1;
  }
  printer.Stop();
  return rc;
}
