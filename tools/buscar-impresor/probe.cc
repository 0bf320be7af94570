#include "tools/buscar-impresor/probe.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>

#include "fiscal/device_open.h"
#include "fiscal/fiscal_link.h"
#include "fiscal/line_rate.h"
#include "host/printer/printer.h"
#include "platform/serial.h"

namespace buscar {

namespace {

// The record the probes open: the program opens no other.
constexpr int kPort = 1;
constexpr int kAsciiMode = 0;
// How often an exchange that outlived its time is asked again to end: the link clears the
// request when the next exchange begins, so one that came just before it would be lost.
constexpr std::chrono::milliseconds kAbortAgain{50};

// Ends the link's exchange once `limit` has passed, until it is destroyed.
class TimeLimit {
 public:
  TimeLimit(int handler, std::chrono::milliseconds limit)
      : thread_([this, handler, limit] { Watch(handler, limit); }) {}
  ~TimeLimit() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

 private:
  void Watch(int handler, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto until = std::chrono::steady_clock::now() + limit;
    while (!woken_.wait_until(lock, until, [this] { return done_; })) {
      fiscal::Abort(handler);
      until = std::chrono::steady_clock::now() + kAbortAgain;
    }
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

ProbeResult::Outcome OpenFailure(int error) {
  if (error == ENOTTY) return ProbeResult::Outcome::kNoTerminal;
  if (error == EWOULDBLOCK || error == EBUSY) return ProbeResult::Outcome::kHeld;
  if (error == EACCES || error == EPERM) return ProbeResult::Outcome::kRefused;
  return ProbeResult::Outcome::kNotOpened;
}

// The rate that the printer answers at, or 0.
long AnsweredRate(int handler, const ProbeOptions& options) {
  for (long rate : fiscal::AutoRateOrder()) {
    if (options.trying) options.trying(rate);
    TimeLimit limit(handler, options.rate_limit);
    if (fiscal::SearchRates(handler, std::span<const long>(&rate, 1)) > 0) return rate;
  }
  return 0;
}

// What the printer says of itself, over the link that answered.
void ReadPrinter(int handler, ProbeResult* result) {
  PRINTER printer;
  printer.UsarEnlace(handler);
  if (!printer.ObtenerVersion(result->version)) result->version.clear();
  result->known_model = printer.ConoceModelo(result->version);
  // The answer's fields depend on the model's group: an unknown model's are not read.
  Eprom::INIDATA ini{};
  if (result->known_model && printer.ObtenerDatosInicializacion(ini)) {
    result->registration = ini.REG;
  }
}

}  // namespace

ProbeResult Probe(const std::string& path, const ProbeOptions& options) {
  ProbeResult result;
  int error = 0;
  const int handler = fiscal::OpenComFiscalOnDevice(kPort, path.c_str(),
                                                    platform::kSerialDefaultRate, kAsciiMode, &error);
  if (handler < 0) {
    result.outcome = error != 0 ? OpenFailure(error) : ProbeResult::Outcome::kNotOpened;
    result.error = error;
    return result;
  }
  fiscal::SetModoEpson(1);
  result.rate = AnsweredRate(handler, options);
  if (result.rate > 0) {
    result.outcome = ProbeResult::Outcome::kFound;
    TimeLimit limit(handler, options.rate_limit * 4);
    ReadPrinter(handler, &result);
  }
  fiscal::CloseComFiscal(handler);
  return result;
}

}  // namespace buscar
