// Any initialisation data, fiscal address line and Z answer through the fiscal-memory writer:
// the simulated printer (on a pseudo-terminal) answers them as they are given, EpromZToDGIXML
// writes its file, and a file it finishes must be well formed.
//
// Input: a flags byte (bit 0 decimal comma; bits 1-2 how many Zs past the first; bits 3-7 the
// first Z), then three sections split at NUL bytes: the initialisation answer's fields, the
// address line, the Z answer's fields; fields are split at 0x1C. Bytes that frame the link's
// packets (STX, ETX, ACK, NAK, DC2, DC4, ESC, 0xFF) are sent as '?': the framing has a fuzz
// target of its own, here the records' values are under test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/run_folder.h"
#include "fuzz/xml_check.h"
#include "host/host_functions.h"
#include "testing/simprinter/simprinter.h"

namespace {

namespace hf = HostFunctions;

constexpr unsigned kPort = 1;

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string Sendable(std::string text) {
  for (char& c : text) {
    switch (static_cast<unsigned char>(c)) {
      case 0x02: case 0x03: case 0x06: case 0x12: case 0x14: case 0x15: case 0x1B: case 0xFF:
        c = '?';
        break;
      default:
        break;
    }
  }
  return text;
}

std::vector<std::string> Fields(const std::string& section) {
  std::vector<std::string> fields = Split(section, '\x1C');
  for (std::string& f : fields) f = Sendable(f);
  return fields;
}

simprinter::SimPrinter& Printer() {
  static simprinter::SimPrinter* printer = [] {
    auto* p = new simprinter::SimPrinter();
    if (!p->StartPty()) std::abort();
    setenv(("FISCAL_COM" + std::to_string(kPort)).c_str(), p->SlavePath().c_str(), 1);
    return p;
  }();
  return *printer;
}

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (!fuzzing::QuietStandardOutput()) std::abort();
  fuzzing::InRunFolder folder;
  simprinter::SimPrinter& printer = Printer();
  printer.ClearAnswers();
  // The printer logs every byte it serves: kept from input to input, the log would grow
  // without end.
  printer.ClearLog();
  // A link that an earlier input broke is opened anew.
  if (hf::h == nullptr || !hf::CheckInterface()) {
    if (!hf::OpenInterface(kPort)) return 0;
  }
  const std::vector<std::string> sections =
      Split(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), '\0');
  printer.SetAnswer(PRINTER::CMD_GET_INIT_DATA, Fields(sections[0]));
  printer.SetAnswer(PRINTER::CMD_GET_FISCAL_ADDRESS,
                    {Sendable(sections.size() > 1 ? sections[1] : std::string())});
  printer.SetAnswer(PRINTER::CMD_GET_FANTASY, {"FANTASIA"});
  if (sections.size() > 2) printer.SetAnswer(PRINTER::CMD_GET_RECORD_Z, Fields(sections[2]));

  hf::SetUseComma(data[0] & 1);
  const unsigned from = data[0] >> 3;
  const unsigned to = from + ((data[0] >> 1) & 3);
  if (!hf::OpenXML("zetas.xml", "contribuyente")) std::abort();
  if (!hf::EpromZToDGIXML(from, to)) {
    hf::DiscardOutput();
    return 0;
  }
  if (!hf::CloseXML("contribuyente")) std::abort();
  if (hf::DGILevel != 1) std::abort();
  const std::string problem = fuzzing::XmlProblem(ReadFile("zetas.xml"));
  if (!problem.empty()) {
    std::fprintf(stderr, "zetas.xml: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
