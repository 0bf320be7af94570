// Any audit download file through the facade's reader and both document writers: the file is
// read whole (no key, so no signature to hold), every document is written in the tax office's
// kind and in the maker's, and both files must be well formed with the nesting back at its start.
// The first byte chooses the decimal comma, training mode and the character conversion; the
// rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/run_folder.h"
#include "fuzz/xml_check.h"
#include "host/host_functions.h"

namespace {

namespace hf = HostFunctions;

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Check(const char* path) {
  const std::string problem = fuzzing::XmlProblem(ReadFile(path));
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", path, problem.c_str());
    std::abort();
  }
}

void Write(const hf::AuditMap& audit, bool maker) {
  const char* path = maker ? "maker.xml" : "dgi.xml";
  const char* root = maker ? "Descarga" : "contribuyente";
  if (!hf::OpenXML(path, root)) std::abort();
  for (const auto& [z, documents] : audit) {
    for (const HostAudit::AuditNode& document : documents) {
      if (maker) {
        hf::ToTervaldXML(document, 1);
      } else {
        hf::ToDGIXML(document);
      }
      if (hf::DGILevel != 1) std::abort();
    }
  }
  if (!hf::CloseXML(root)) std::abort();
  Check(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (!fuzzing::QuietStandardOutput()) std::abort();
  fuzzing::InRunFolder folder;
  {
    std::ofstream out("audit.dat", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  hf::Reset();
  hf::Registro.clear();
  hf::SetUseComma(data[0] & 1);
  hf::TrainingMode = (data[0] & 2) != 0;
  hf::AuditMap audit;
  unsigned from = 0, to = 0;
  if (!hf::ReadAudit("audit.dat", "", from, to, (data[0] & 4) == 0, audit)) return 0;
  Write(audit, false);
  Write(audit, true);
  return 0;
}
