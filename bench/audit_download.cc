// The audit download over a 9600-baud line: downloads a few Zs from the simulated printer through
// a relay that paces every byte, both ways, at 10 bits a byte on an absolute schedule, and prints
// the ratio of the wall time to the wire time of the bytes both sides sent. 1.00 means the host
// never keeps the line idle; the goal is 1.05 or less. The download is checked, as fandrel's is:
// the printer's signature over the data received, and the files written through temporaries.
//
// Then the cost of that check: a larger tape downloaded over the bare pseudo-terminal (no line
// to hide behind), checked and unchecked in alternating rounds, and the check's own work (the
// SHA-1 pass over the data, fed in the blocks' pieces, and the one RSA verification) timed alone
// over the same bytes; and the cost of the status line that a terminal shows, the unchecked
// download with the line drawn into a file. Each is printed as a ratio to the unchecked download
// of the same run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/status_line.h"
#include "bench/bench_run.h"
#include "bench/bench_tape.h"
#include "host/download/crypto.h"
#include "host/printer/host_interface.h"
#include "testing/simprinter/paced_relay.h"
#include "testing/simprinter/simprinter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaud = 9600;
constexpr unsigned kZs = 3;
constexpr size_t kTapeBytes = 1200;
// The bare-line tape: 100 Zs of 10 KB, in blocks as long as a frame allows.
constexpr unsigned kBareZs = 100;
constexpr size_t kBareTapeBytes = 10000;
constexpr unsigned kBareBlockChars = 960;
constexpr int kRounds = 5;

std::string Tape(unsigned z, size_t bytes = kTapeBytes) { return bench::Tape(z, bytes); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One download of every Z over the printer's own pty, its progress shown on `progress` when not
// null; its wall time, or a negative on failure.
double BareDownload(unsigned zs, bool checked, StatusLine::Line* progress = nullptr) {
  HostInterface host(1);
  if (!host.IsConnected()) return -1;
  host.CheckDownloads(checked);
  host.SetProgress(progress);
  unsigned first = 1, last = zs;
  const auto start = Clock::now();
  const bool ok = host.GetZetaAudit(first, last);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return ok ? wall : -1;
}

// BareDownload unchecked, with the status line that a terminal would show drawn into `out`.
double ShownDownload(unsigned zs, std::FILE* out) {
  StatusLine::Line line(out, -1);
  return BareDownload(zs, false, &line);
}

// The check alone: the digest over `data` in pieces of a decoded block, then the signature.
double CheckAlone(const std::string& data, const std::string& key, const std::string& signature,
                  bool* authentic) {
  const size_t piece = kBareBlockChars * 4 / 5;
  if (!Crypto::Init()) return -1;
  const auto start = Clock::now();
  Crypto::BeginSignatureVerification();
  for (size_t at = 0; at < data.size(); at += piece) {
    Crypto::AddSignatureVerification(data.data() + at, std::min(piece, data.size() - at));
  }
  unsigned char bytes[Crypto::SIGNATURE_LEN];
  unsigned length = sizeof bytes;
  *authentic = Crypto::SetPublicKey(key.c_str()) &&
               Crypto::SignatureToBinary(signature.c_str(), bytes, length) &&
               Crypto::VerifySignature(bytes, length);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The cost of the download's check on the bare line; false when a download failed.
bool CheckCost(simprinter::SimPrinter& printer) {
  std::string data;
  printer.Update([&data](simprinter::PrinterState& s) {
    s.zs.resize(kBareZs);
    s.audit.block_chars = kBareBlockChars;
    for (unsigned z = 1; z <= kBareZs; ++z) {
      s.audit.tapes[z] = {"080105", Tape(z, kBareTapeBytes)};
      data += s.audit.tapes[z].bytes;
    }
  });
  const simprinter::AuditState audit = printer.State().audit;
  const std::string signature = simprinter::Sign(audit.private_key_pem, data);
  setenv("FISCAL_COM1", printer.SlavePath().c_str(), 1);
  std::vector<double> plain, checked, alone, shown;
  bool authentic = true;
  std::FILE* status = std::fopen("status.txt", "w");
  if (status == nullptr) return false;
  for (int round = 0; round < kRounds; ++round) {
    plain.push_back(BareDownload(kBareZs, false));
    checked.push_back(BareDownload(kBareZs, true));
    shown.push_back(ShownDownload(kBareZs, status));
    bool good = false;
    alone.push_back(CheckAlone(data, audit.public_key_pem, signature, &good));
    authentic = authentic && good;
    if (plain.back() < 0 || checked.back() < 0 || shown.back() < 0) return false;
  }
  std::fclose(status);
  if (!authentic || Median(alone) < 0) {
    std::fprintf(stderr, "audit_download: the check alone did not hold\n");
    return false;
  }
  const double p = Median(plain), c = Median(checked), a = Median(alone), l = Median(shown);
  std::printf("audit download of %u Zs (%zu bytes of data) on a bare line, medians of %d rounds:\n",
              kBareZs, data.size(), kRounds);
  std::printf("  unchecked %.1f ms, checked %.1f ms, ratio %.3f\n", p * 1e3, c * 1e3, c / p);
  std::printf("  the check alone %.2f ms (%.1f ns a byte), ratio to the unchecked download %.3f;"
              " at 9600 baud the same data needs %.0f s of line\n",
              a * 1e3, a * 1e9 / double(data.size()), a / p,
              double(data.size()) * 5 / 4 * simprinter::PacedRelay::kBitsPerByte / kBaud);
  std::printf("  unchecked with the status line %.1f ms, ratio to the unchecked download %.3f\n",
              l * 1e3, l / p);
  return true;
}

}  // namespace

int main() {
  DateTime::Date::Init();
  const bench::ScratchFolder folder("audit");

  simprinter::SimPrinter printer;
  if (!bench::StartPrinter(printer, "audit_download")) return 1;
  bench::ServeTapes(printer, kZs, kTapeBytes);
  int rc = 0;
  {
    simprinter::PacedRelay relay(printer.SlavePath(), kBaud);
    setenv("FISCAL_COM1", relay.Path().c_str(), 1);
    HostInterface host(1);
    host.CheckDownloads(true);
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
  if (rc == 0 && !CheckCost(printer)) rc = 1;
  printer.Stop();
  return rc;
}
