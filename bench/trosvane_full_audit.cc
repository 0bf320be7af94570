// trosvane over a full audit: builds signed audit files with the tape builder, runs the built
// trosvane on each (file mode, signature check on, tax-office kind) and, in the same run, sha1sum
// over the audit file and the XML file written: the least any converter must do, read its input
// and its output once. Prints the ratio of the wall times and trosvane's peak resident memory
// over the audit file's size. Goal: time ratio 3 or less on both files; peak memory under half
// the file and not growing with the number of Zs.
//
//   (a) 1900 Zs of about 60 invoices and the other documents of a day (about 17 MB), and the
//       first quarter of its Zs alone, to show the memory does not grow with them;
//   (b) 200 Zs of 1000 invoices (Zs of about 170 KB).
//
// The two programs run in turns, five times each, and each one's best time counts; the
// processor times (user and system) are printed too, being less at the mercy of the load.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "testing/tapebuilder/documents.h"
#include "testing/tapebuilder/tape_builder.h"

namespace {

namespace tb = tapebuilder;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;

const char* const kProducts[] = {
    "PAN DE MOLDE", "LECHE ENTERA 1L", "ARROZ 5 LB", "ACEITE VEGETAL", "CAF\x90 MOLIDO 400 G",
    "AZ\xE9"
    "CAR MORENA",
    "HUEVOS DOCENA", "QUESO BLANCO", "JAM\xE0N DE PAVO", "DETERGENTE 2 KG", "JAB\xE0N DE BA\xA4O",
    "PAPEL HIGI\x90NICO 4", "REFRESCO 2L", "AGUA 600 ML", "GALLETAS SURTIDAS", "AT\xE9N EN AGUA",
    "FRIJOLES ROJOS", "LENTEJAS 1 LB", "HARINA DE MA\xD6Z", "SALSA DE TOMATE"};

struct Customer {
  const char* name;
  const char* ruc;
};
const Customer kCustomers[] = {{"COMERCIAL LAS CUMBRES, S.A.", "155596-1-2015"},
                               {"DISTRIBUIDORA EL SOL", "8-712-1453"},
                               {"FERRETER\xD6"
                                "A NACIONAL & HIJOS",
                                "2547-88-33412"},
                               {"JUAN P\x90REZ", "4-123-987"},
                               {"FARMACIA <ARROCHA>", "9-55-1234"}};

// The fiscal documents: an invoice of one to five lines, or a note referring to one.
tb::Record FiscalDocument(const std::string& tipo, uint32_t numero, unsigned seed) {
  tb::Invoice doc;
  doc.tipo = tipo;
  doc.numero = numero;
  doc.hora = (seed % 12 < 2 ? "0" : "") + std::to_string(8 + seed % 12) + ":" +
             std::to_string(10 + seed % 50);
  const Customer& c = kCustomers[seed % 5];
  doc.customer = tb::Customer{c.name, c.ruc, ""};
  if (tipo != "FACTURA") doc.original = tb::Original{"ABC1234567", std::to_string(numero), {}, {}};
  unsigned lines = 1 + seed % 5;
  int64_t taxed = 0, exempt = 0;
  for (unsigned i = 0; i < lines; ++i) {
    int64_t price = 100 + (seed * 7 + i * 13) % 5000;
    unsigned quantity = 1 + (seed + i) % 3;
    bool free = (seed + i) % 7 == 0;
    tb::Item item;
    item.codigo = "C" + std::to_string(100 + (seed + i) % 20);
    item.descripcion = kProducts[(seed + i) % 20];
    item.cantidad = std::to_string(quantity) + ".000";
    item.precio = tb::Amount(price);
    item.monto = tb::Amount(price * quantity);
    item.itbms = free ? "0.00" : "7.00";
    item.tipo_itbms = free ? "E" : "1";
    (free ? exempt : taxed) += price * quantity;
    doc.lines.push_back(tb::Line::Of(item));
  }
  int64_t tax = taxed * 7 / 100;
  doc.subtotal = tb::Amount(taxed + exempt);
  doc.taxes = {{"7.00", tb::Amount(taxed), tb::Amount(tax), "1"}};
  doc.total = tb::Amount(taxed + exempt + tax);
  doc.payments = {{"01", "EFECTIVO", doc.total}};
  return tb::Compose(doc);
}

// One day: its invoices, a credit and a debit note, a non-fiscal document, an X report and the
// daily close.
tb::Bytes Day(unsigned z, unsigned invoices, uint32_t& number) {
  tb::Z day(z, 0x05012008);
  for (unsigned i = 0; i < invoices; ++i) day.Put(FiscalDocument("FACTURA", ++number, z * 31 + i));
  day.Put(FiscalDocument("NOTA CREDITO", number, z));
  day.Put(FiscalDocument("NOTA DEBITO", number, z + 1));
  tb::NonFiscal text;
  text.numero = z;
  text.textos = {"CONTROL DE CAJA", "RETIRO DE EFECTIVO"};
  day.Put(tb::Compose(text));
  tb::Report x;
  x.tag = tb::kCierreX;
  x.tipo = "CIERRE X";
  x.numero = z;
  day.Put(tb::Compose(x));
  tb::Report close;
  close.numero = z;
  close.ultima_factura = number;
  close.cantidad_facturas = invoices;
  close.rates = {{"7.00", "1", "70.00", "1000.00"}};
  close.payments = {{"EFECTIVO", invoices, "1070.00"}};
  day.Put(tb::Compose(close));
  return day.bytes();
}

struct Run {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time
  long peakKb = 0;
  int status = -1;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Runs the program once with its standard output into `out`.
Run Once(const std::vector<std::string>& argv, const char* out) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  Run run;
  struct rusage usage {};
  wait4(pid, &run.status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  run.peakKb = usage.ru_maxrss;
  return run;
}

// Keeps the best times of the runs so far, the largest peak and the last status.
void Keep(Run& best, const Run& run, bool first) {
  if (first || run.seconds < best.seconds) best.seconds = run.seconds;
  if (first || run.cpuSeconds < best.cpuSeconds) best.cpuSeconds = run.cpuSeconds;
  best.peakKb = std::max(best.peakKb, run.peakKb);
  best.status = run.status;
}

// Writes the signed audit file of `zs` days and the key file. Run in a child process: the
// parent stays small, and a program forked from it starts with no memory of the building.
void WriteAuditFile(unsigned zs, unsigned invoices) {
  tb::KeyPair key = tb::MakeKeyPair();
  tb::WriteFile("key.asc", key.publicPem);
  std::vector<tb::ZData> data;
  uint32_t number = 0;
  for (unsigned z = 1; z <= zs; ++z) data.push_back({z, Day(z, invoices, number)});
  std::string signature = tb::SignatureText(key.privatePem, tb::AuditData(data));
  tb::WriteFile("audit.dat", tb::AuditFile(data, 1, signature));
}

bool Measure(const char* label, unsigned zs, unsigned invoices) {
  pid_t builder = fork();
  if (builder == 0) {
    WriteAuditFile(zs, invoices);
    std::fflush(nullptr);
    _exit(0);
  }
  int built = 0;
  waitpid(builder, &built, 0);
  if (!WIFEXITED(built) || WEXITSTATUS(built) != 0) {
    std::printf("%s: the audit file could not be built\n", label);
    return false;
  }
  // The two programs take turns, so that a change in the machine's load touches both alike.
  Run trosvane, sha;
  for (int i = 0; i < kRuns; ++i) {
    Keep(trosvane,
         Once({TROSVANE_PATH, "-i", "audit.dat", "-k", "key.asc", "-o", "out.xml"}, "stdout.txt"),
         i == 0);
    Keep(sha, Once({"sha1sum", "audit.dat", "out.xml"}, "/dev/null"), i == 0);
  }
  std::string said;
  if (std::FILE* f = std::fopen("stdout.txt", "rb")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::string(line).rfind("La cinta", 0) == 0) said = line;
    }
    std::fclose(f);
  }
  double size = static_cast<double>(std::filesystem::file_size("audit.dat"));
  double xml = static_cast<double>(std::filesystem::file_size("out.xml"));
  bool ok = WIFEXITED(trosvane.status) && WEXITSTATUS(trosvane.status) == 0 &&
            said.find("es aut") == std::string("La cinta ").size();
  std::printf(
      "%s: %u Zs of %u invoices, audit file %.1f MB, XML %.1f MB%s\n"
      "  trosvane %.3f s, sha1sum of both %.3f s: time ratio %.2f (goal 3 or less)\n"
      "  processor time: trosvane %.3f s, sha1sum %.3f s, ratio %.2f\n"
      "  peak memory %.1f MB: %.3f of the audit file (goal under 0.5)\n",
      label, zs, invoices, size / 1e6, xml / 1e6,
      ok ? "" : " -- trosvane FAILED or the tape was not found genuine", trosvane.seconds,
      sha.seconds, trosvane.seconds / sha.seconds, trosvane.cpuSeconds, sha.cpuSeconds,
      trosvane.cpuSeconds / sha.cpuSeconds, trosvane.peakKb / 1024.0,
      trosvane.peakKb * 1024.0 / size);
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main() {
  const bench::ScratchFolder folder("trosvane");
  bool ok = Measure("(a)", 1900, 60);
  ok = Measure("(a) first quarter", 475, 60) && ok;
  ok = Measure("(b)", 200, 1000) && ok;
  return ok ? 0 : 1;
}
