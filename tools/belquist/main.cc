// belquist: writes the daily closes (Zs) of the printer's fiscal memory as an XML file in the tax
// office's layout: the emitter block from the initialisation data, one "zetas" element per Z.
//
//   belquist [-p puerto] [-f AAMMDD,AAMMDD] [-z zetadesde,zetahasta] [-v] [-d c|p]
//            [-o archivo_xml] [-u]
//
// A printer is always needed. Exit status: 0 written; 1 usage (also no port, or a printer that
// does not answer); 2 a failed printer step, an output that cannot be opened or written, a
// standard output that cannot be written; 3 a bad date; 9 a Z of 0, or a Z range that begins
// after the last Z done. An output that is a regular file is written beside it and takes its
// name only once whole: a run that fails or is stopped (SIGINT, SIGTERM, SIGHUP, SIGQUIT) leaves
// the old file as it was and no temporary; a second run writing the same output meanwhile is
// refused ("<name>.tmp está en uso por otro proceso", exit 2). The standard output named as the
// output is written straight. A closed pipe, or a file grown past the file-size limit, is a
// failed write.
//
// On a terminal one status line (base/status_line.h) shows the Z being read, its place in the
// range and the time left, in place of the lines of the Zs that -v prints into a pipe or a file.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/date_time.h"
#include "base/shared_texts.h"
#include "host/host_functions.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_start.h"

namespace {

namespace hf = HostFunctions;

constexpr char kVersion[] = "1.01";
constexpr char kOptions[] = "p:o:f:z:vd:u";
constexpr char kRoot[] = "contribuyente";

const char* program = "belquist";

// The port is required (a run without it ends with the usage text), although the usage text shows
// it in brackets: the text is the tool's own, byte for byte.
[[noreturn]] void Usage() {
  std::fputs(SharedTexts::UsageHeader(ToolOptions::BaseName(program), kVersion).c_str(), stderr);
  std::fprintf(stderr,
               "Uso: %s [-p puerto] [-f AAMMDD,AAMMDD] [-z zetadesde,zetahasta] [-v] [-d c|p] "
               "[-o archivo_xml] [-u]\n"
               "-d: usa coma (c) o punto (p) para separar decimales\n",
               program);
  std::exit(1);
}

struct Settings {
  std::string output_file = "out.xml";
  DateTime::Date from_date, to_date;
  unsigned from_z = 0, to_z = 0;
  bool z_range = false;
  bool connected = false;
  bool verbose = false;
};

void ReadOptions(int argc, char** argv, Settings& s) {
  opterr = 0;
  for (int option; (option = getopt(argc, argv, kOptions)) != -1;) {
    switch (option) {
      case 'p': {
        const unsigned port = ToolOptions::ReadNumber(optarg);
        if (port == 0) ToolOptions::Refuse("Puerto inv\xA0lido\n", Usage);
        if (!hf::OpenInterface(port)) ToolOptions::Refuse("Error de comunicaciones\n", Usage);
        s.connected = true;
        break;
      }
      case 'o':
        s.output_file = optarg;
        break;
      case 'f':
        ToolOptions::ReadDateRange(optarg, s.from_date, s.to_date, Usage);
        break;
      case 'z':
        ToolOptions::ReadZRange(optarg, s.from_z, s.to_z, Usage);
        s.z_range = true;
        break;
      case 'd':
        hf::SetUseComma(std::tolower(static_cast<unsigned char>(optarg[0])) == 'c');
        break;
      case 'v':
        s.verbose = true;
        break;
      default:  // -u, an unknown option, a missing value
        Usage();
    }
  }
}

// The output is incomplete: it goes, and the run ends with the error.
[[noreturn]] void AbandonOutput(const char* context) {
  hf::DiscardOutput();
  ToolOptions::AbortWithError(context);
}

}  // namespace

int main(int argc, char** argv) {
  ToolOptions::Start();
  if (argc > 0 && argv[0] != nullptr) program = argv[0];
  hf::SetUseComma(false);
  Settings s;
  ReadOptions(argc, argv, s);
  if (!s.connected) {
    ToolOptions::Refuse("No se ha especificado un puerto de comunicaciones\n", Usage);
  }
  ToolOptions::CheckOneRange(s.from_date, s.from_z, Usage);
  hf::SetVerbose(s.verbose);
  if (!s.from_date.IsInvalid() && !s.to_date.IsInvalid() &&
      !hf::GetZNumbersFromDates(s.from_date, s.to_date, s.from_z, s.to_z)) {
    ToolOptions::AbortWithError("Obteniendo rango de zetas");
  }
  if (s.z_range) {
    PRINTER::INFO_STATUS status{};
    if (!hf::GetStatusPrinter(status)) ToolOptions::AbortWithError("Obteniendo status de printer");
    const unsigned last = status.Numeros[PRINTER::INFO_STATUS::ULTIMA_ZETA];
    if (s.verbose) std::printf("Ultima Zeta Realizada %u\n", last);
    if (last < s.from_z) ToolOptions::EndWithNoZ();
    if (last < s.to_z) s.to_z = last;
  }
  if (s.verbose) std::printf("Zetas disponibles en memoria: de %u a %u\n", s.from_z, s.to_z);
  if (!hf::OpenXML(s.output_file, kRoot)) {
    hf::FileOut.SayWhyNotOpened();
    return 2;
  }
  std::printf("Escribiendo de zeta %u a zeta %u\n", s.from_z, s.to_z);
  if (!hf::EpromZToDGIXML(s.from_z, s.to_z)) AbandonOutput("Escribiendo zetas");
  if (!ToolOptions::StandardOutputWritten()) {
    hf::DiscardOutput();
    return 2;
  }
  if (!hf::CloseXML(kRoot)) {
    hf::FileOut.SayWhyNotWritten();
    hf::DiscardOutput();
    return 2;
  }
  return 0;
}
