/*
 * Lists the devices, probes each in turn, prints one line for each, and with -g saves the first
 * printer found. The stream in lines_out is shared by PrintLine and by the library's message sink;
 * Run sets it and installs the sink before any probe, then removes the sink after the last. Every
 * line first breaks the terminal's status line, so the lines stay on screen while the status line
 * keeps changing beneath them.
 */
#include "tools/buscar-impresor/search.h"

#include <cstdio>
#include <string>

#include "base/status_line.h"
#include "platform/messages.h"
#include "platform/port_settings.h"
#include "platform/serial_failure.h"
#include "tools/buscar-impresor/devices.h"
#include "tools/buscar-impresor/saved_settings.h"

namespace buscar {

namespace {

// Longest part of a printer's text that a line shows.
constexpr size_t kShownText = 60;

// Set by Run; the library's messages reach this stream too, through LibraryLine.
std::FILE* lines_out = stdout;

// A line of the run, on a line of its own below the status line.
void PrintLine(const std::string& line) {
  // Ends any status line so that the line starts on a row of its own.
  StatusLine::Break();
  std::fprintf(lines_out, "%s\n", line.c_str());
  // Flushed at once so the lines keep their order with the status line and with what the library
  // prints.
  std::fflush(lines_out);
}

void LibraryLine(const char* line) { PrintLine(line); }

// A text that came from the printer, as a line shows it: its control bytes as escapes (they
// could move the cursor or clear the screen), cut after kShownText characters.
std::string Shown(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    char escape[5];
    // Control bytes and DEL become four-character escapes: 0x1B shows as \x1b. Bytes of 0x80 and
    // above pass through unchanged.
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
    } else {
      escape[0] = static_cast<char>(c);
      escape[1] = '\0';
    }
    // With 58 characters shown, a further escape of 4 would make 62, above 60, so the text stops
    // there and "..." is added.
    if (shown.size() + std::string(escape).size() > kShownText) return shown + "...";
    shown += escape;
  }
  return shown;
}

// Checked in this order: no version; then an unknown model, whose registration was never read;
// then a missing registration.
std::string FoundLine(const Device& device, const ProbeResult& r) {
  std::string line = device.name + ": " + std::to_string(r.rate) + " baudios, ";
  if (r.version.empty()) return line + "no da su versi\xA2n";
  line += Shown(r.version);
  if (!r.known_model) return line + " (modelo no reconocido)";
  if (r.registration.empty()) return line + ", sin n\xA3mero de registro";
  return line + ", registro " + Shown(r.registration);
}

void Report(const Device& device, const ProbeResult& r) {
  switch (r.outcome) {
    case ProbeResult::Outcome::kFound:
      PrintLine(FoundLine(device, r));
      return;
    case ProbeResult::Outcome::kSilent:
      PrintLine(device.name + ": no responde a ninguna velocidad");
      return;
    case ProbeResult::Outcome::kHeld:
      PrintLine(device.name + ": en uso por otro programa");
      return;
    case ProbeResult::Outcome::kNoTerminal:
      PrintLine(device.name + ": no es un puerto serie");
      return;
    case ProbeResult::Outcome::kRefused:
      PrintLine(device.name + ": no se puede abrir: " + platform::SystemReason(r.error));
      // Only a refusal adds the advice, and it names the path that was opened, not the by-id name.
      platform::SayHowToGetAccess(device.path);
      return;
    case ProbeResult::Outcome::kNotOpened:
      PrintLine(device.name + ": no se puede abrir: " +
                (r.error != 0 ? platform::SystemReason(r.error) : std::string("fall\xA2")));
      return;
  }
}

// The status line, on a terminal: the device and the rate being tried.
void ShowTrying(const Device& device, long rate) {
  StatusLine::Line* line = StatusLine::Terminal();
  // Not on a terminal: nothing is shown.
  if (line == nullptr) return;
  line->Show("Probando " + device.name + " a " + std::to_string(rate) + " baudios", line->Now());
}

std::vector<Device> DevicesOf(const Options& options) {
  // Without named devices it searches the folder; with them each is tried as named, repeats
  // included.
  if (options.devices.empty()) return SearchedDevices(options.device_folder, options.builtin);
  std::vector<Device> devices;
  for (const std::string& path : options.devices) {
    devices.push_back(NamedDevice(path, options.device_folder));
  }
  return devices;
}

int Save(const Options& options, const std::vector<std::pair<Device, long>>& found,
         std::FILE* err) {
  // Two printers are refused only in a search; with named devices the first one found is saved.
  if (found.size() > 1 && options.devices.empty()) {
    std::fprintf(err, "%s: hay %zu impresores: nombre el dispositivo\n", options.self.c_str(),
                 found.size());
    return kUsage;
  }
  const std::string file = SettingsFileToWrite();
  if (file.empty()) {
    std::fprintf(err, "%s: no hay d\xA2nde guardar: ni XDG_CONFIG_HOME ni HOME son una ruta absoluta\n",
                 options.self.c_str());
    return kNotSaved;
  }
  // The first printer in the order the devices were tried.
  const auto& [device, rate] = found.front();
  std::string why;
  // The name is saved, not the path: the stable by-id name, or else the absolute path.
  if (!SavePort(file, options.save_port, device.name, rate, &why)) {
    std::fprintf(err, "No se puede escribir %s: %s\n", file.c_str(), why.c_str());
    return kNotSaved;
  }
  PrintLine("Guardado en " + file + ": " + platform::DeviceKey(options.save_port) + "=" +
            device.name + ", " + platform::RateKey(options.save_port) + "=" + std::to_string(rate));
  return kFound;
}

}  // namespace

int Run(const Options& options, std::FILE* out, std::FILE* err) {
  // Set before anything is printed, so the library's messages go to the same stream.
  lines_out = out;
  platform::SetMessageSink(LibraryLine);
  const std::vector<Device> devices = DevicesOf(options);
  if (devices.empty()) {
    const std::string f = options.device_folder;
    PrintLine("No hay ning\xA3n adaptador serie USB conectado (" + f + "/serial/by-id/*, " + f +
              "/ttyUSB*, " + f + "/ttyACM*" + (options.builtin ? ", " + f + "/ttyS*" : "") + ")");
  }
  std::vector<std::pair<Device, long>> found;
  for (const Device& device : devices) {
    ProbeOptions probe = options.probe;
    // The lambda keeps a reference to device, which outlives the Probe call that uses it.
    probe.trying = [&device](long rate) { ShowTrying(device, rate); };
    const ProbeResult result = Probe(device.path, probe);
    Report(device, result);
    if (result.outcome == ProbeResult::Outcome::kFound) found.emplace_back(device, result.rate);
  }
  // Leaves the cursor on a fresh row after the last status line.
  StatusLine::Break();
  platform::SetMessageSink(nullptr);
  if (found.empty()) return kNoneFound;
  // Without -g a printer found is enough for kFound.
  return options.save_port > 0 ? Save(options, found, err) : kFound;
}

}  // namespace buscar
