// The tape reader at full size: builds a working copy of many Zs of invoices with the tape
// builder, reads every Z into trees one Z at a time (each Z's list dropped before the next, as
// the audit-to-XML tool reads), and prints the wall time as a ratio to sha1sum over the same Z
// data, measured in the same run. It also keeps every Z's trees once and prints the memory they
// take as a ratio to the data's size.
//
//   bench_tape_reader [Zs [invoices a Z [passes [o|i|a]]]] >/dev/null
//
// Default 1900 Zs of 60 invoices, one pass, every form (o: each Z's trees in a list of its own,
// i: every Z into one reused list, a: both, and all trees held at once).
//
// The working copy prints a line for every Z on the standard output; the figures go to the
// standard error.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "bench/bench_run.h"
#include "host/tape/host_audit.h"
#include "testing/tapebuilder/tape_builder.h"

namespace {

namespace tb = tapebuilder;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Resident memory now, from /proc (kB).
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

const char* const kProducts[] = {
    "Pan de molde", "Leche entera 1L", "Arroz 5 lb", "Aceite vegetal", "Cafe molido 400 g",
    "Azucar morena", "Huevos docena", "Queso blanco", "Jamon de pavo", "Detergente 2 kg",
    "Jabon de bano", "Papel higienico 4", "Refresco 2L", "Agua 600 ml", "Galletas surtidas",
    "Atun en agua", "Frijoles rojos", "Lentejas 1 lb", "Harina de maiz", "Salsa de tomate"};
const char* const kCustomers[] = {"Comercial Las Cumbres, S.A.", "Distribuidora El Sol",
                                  "Ferreteria Nacional", "Juan P\x82rez", "Farmacia Arrocha"};

// One invoice of one to five lines with customer, tax breakdown and payment.
std::string Invoice(unsigned number, unsigned seed) {
  std::string d = "4{ 16{ 17=\"FACTURA\" 19=" + std::to_string(number) +
                  " 20=\"05/01/2008\" 21=\"10:" + std::to_string(10 + seed % 50) + "\" }";
  d += " 22{ 23=\"8-123-" + std::to_string(400 + seed % 97) + "\" 24=\"" +
       kCustomers[seed % 5] + "\" }";
  unsigned lines = 1 + seed % 5;
  unsigned total = 0;
  for (unsigned i = 0; i < lines; ++i) {
    unsigned price = 100 + (seed * 7 + i * 13) % 5000;
    total += price;
    d += " 32{ 33=\"C" + std::to_string(100 + (seed + i) % 20) + "\" 34=7.00 35=\"1\" 36=\"" +
         kProducts[(seed + i) % 20] + "\" 37=1.000 38=" + std::to_string(price / 100) + "." +
         std::to_string(10 + price % 90) + " 39=" + std::to_string(price / 100) + "." +
         std::to_string(10 + price % 90) + " }";
  }
  std::string amount = std::to_string(total / 100) + ".00";
  d += " 43{ 44{ 45=7.00 46=" + amount + " 47=" + std::to_string(total * 7 / 10000) +
       ".00 48=\"1\" } } 52=" + amount + " 53{ 54=\"EFECTIVO\" 56=" + amount +
       " } 59=\"Gracias por su compra\" }";
  return d;
}

std::string ZDescription(unsigned z, unsigned invoices) {
  std::string d =
      "4{ 5{ 12=\"Super Ahorro, S.A.\" 14=\"Via Espana, Panama\" 10=\"155596-1-2015\" 11=\"45\" "
      "9=\"ABC0001234\" } 16{ 17=\"FACTURA\" 19=1 20=\"05/01/2008\" 21=\"08:00\" } }";
  for (unsigned i = 0; i < invoices; ++i) d += " " + Invoice(z * invoices + i, z * 31 + i);
  d += " 61{ 16{ 17=\"CIERRE Z\" 20=\"05/01/2008\" } 66=" + std::to_string(z * invoices) +
       " 67=" + std::to_string(invoices) + " 68=1000.00 }";
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned zs = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 1900;
  unsigned invoices = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 60;
  // Further passes of the reading alone, for a profiler.
  unsigned passes = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
  if (passes < 1) passes = 1;
  // o: lists of their own only; i: one list only; a (default): both, and every Z's trees held.
  char mode = argc > 4 ? argv[4][0] : 'a';
  if (zs < 1 || zs > 1900) zs = 1900;
  DateTime::Date::Init();
  const bench::ScratchFolder folder("tape-reader");

  std::vector<tb::Bytes> data;
  size_t total = 0;
  for (unsigned z = 1; z <= zs; ++z) {
    tb::Z built(z, 0x05012008);
    built.Documents(ZDescription(z, invoices));
    data.push_back(built.bytes());
    total += built.bytes().size();
  }
  {
    std::ofstream out("data.bin", std::ios::binary);
    for (const tb::Bytes& b : data)
      out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  std::printf("%u Zs of %u invoices: %zu bytes of Z data (largest Z %zu bytes)\n", zs, invoices,
              total, data.back().size());

  auto start = Clock::now();
  if (std::system("sha1sum data.bin > /dev/null") != 0) return 1;
  double sha = Seconds(start);

  int rc = 0;
  {
    start = Clock::now();
    HostAudit audit("copy.aud", true);
    audit.SetSeqNum(1);
    for (unsigned z = 1; z <= zs; ++z) {
      audit.NewZ(z);
      const tb::Bytes& b = data[z - 1];
      for (size_t at = 0; at < b.size(); at += 512) {
        audit.RawWrite(b.data() + at, static_cast<unsigned>(std::min<size_t>(512, b.size() - at)));
      }
    }
    double copy = Seconds(start);
    std::vector<tb::Bytes>().swap(data);

    // Each Z's trees as a list of their own, dropped before the next.
    double own = 0;
    size_t nodes = 0;
    if (mode != 'i') {
      start = Clock::now();
      for (unsigned pass = 0; pass < passes; ++pass) {
        for (unsigned z = 1; z <= zs; ++z) {
          if (!audit.OpenZ(z)) rc = 1;
          std::list<HostAudit::AuditNode> trees = audit.LeerJornada(true);
          nodes += trees.size();
        }
      }
      own = Seconds(start) / passes;
    }
    // Every Z into one list, whose nodes the next Z reuses.
    double into = 0;
    if (mode != 'o') {
      start = Clock::now();
      std::list<HostAudit::AuditNode> trees;
      for (unsigned pass = 0; pass < passes; ++pass) {
        for (unsigned z = 1; z <= zs; ++z) {
          audit.OpenZ(z);
          audit.LeerJornada(true, trees);
        }
      }
      into = Seconds(start) / passes;
    }
    std::fprintf(stderr,
                 "sha1sum %.3f s; working copy %.3f s (ratio %.2f)\n"
                 "reading every Z into lists of their own %.3f s (ratio %.2f), into one list "
                 "%.3f s (ratio %.2f)\n",
                 sha, copy, copy / sha, own, own / sha, into, into / sha);
    if (mode == 'a') {
      long before = ResidentKb();
      std::map<unsigned, std::list<HostAudit::AuditNode>> all;
      for (unsigned z = 1; z <= zs; ++z) {
        audit.OpenZ(z);
        all[z] = audit.LeerJornada(true);
      }
      long held = ResidentKb() - before;
      std::fprintf(stderr, "trees of every Z held: %ld kB, %.1f times the data\n", held,
                   held * 1024.0 / static_cast<double>(total));
    }
  }
  return rc;
}
