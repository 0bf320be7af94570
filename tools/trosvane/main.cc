// trosvane: converts the documents of the printer's audit tape into an XML file, in the tax
// office's layout (root "contribuyente") or in the maker's (root "Descarga").
//
//   trosvane [-p puerto] [-t tipo_doc] [-n nro_doc[,nro_doc_hasta]] [-f AAMMDD,AAMMDD]
//            [-z zetadesde,zetahasta] [-i archivo_auditoria] [-k archivo_clave]
//            [-o archivo_salida] [-v] [-x tipo_xml] [-d c|p] [-u]
//
// With a port it first downloads the audit of the wanted Zs into the audit file and the key
// file; without one it reads the audit file that is there. The tape is read one Z at a time.
//
// Exit status: 0 written; 1 usage (also files that would overwrite one another); 2 a failed
// printer step (a download the line damaged at every reading among them), an audit or key file to download into that is not a regular file, an output
// that cannot be opened or written, a standard output that cannot be written; 3 a bad date; 4 an
// unreadable audit file or key (also one that is not a regular file), a working file (copy.aud,
// strings.aud) that cannot be written, memory that runs out while a Z is read; 6 no connection;
// 9 a Z of 0 or no Z in the date range; 10 a copy document asked for; 11 the file was written
// from a tape that is not authentic (the reader's verdict, or a download set aside as
// "<file>.no-autentica", which the run then reads).
//
// An output that is a regular file is written beside it and takes its name only once whole: a
// run that fails or is stopped (SIGINT, SIGTERM, SIGHUP, SIGQUIT) leaves the old file as it was,
// and no working file or temporary. One run at a time works in a folder and on an output: the
// working files and the output's temporary are held from the start, and a second run is refused
// before it touches anything ("... está en uso por otro proceso", exit 4 for the working files, 2
// for the output). The standard output named as the output is written straight. A closed pipe, or
// a file grown past the file-size limit, is a failed write.
//
// With a port, on a terminal, the download shows one status line (base/status_line.h) in place
// of the lines of its blocks that -v prints into a pipe or a file.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/date_time.h"
#include "base/shared_texts.h"
#include "base/status_line.h"
#include "host/host_functions.h"
#include "platform/shown_text.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_start.h"

namespace {

namespace hf = HostFunctions;

constexpr char kVersion[] = "1.01";
constexpr char kOptions[] = "p:i:o:f:t:n:k:z:vx:d:u";
// The file was written, from a tape that is not authentic.
constexpr int kNotAuthentic = 11;

const char* program = "trosvane";

[[noreturn]] void Usage() {
  std::fputs(SharedTexts::UsageHeader(ToolOptions::BaseName(program), kVersion).c_str(), stderr);
  std::fprintf(stderr,
               "Uso: %s [-p puerto] [-t tipo_doc] [-n nro_doc[,nro_doc_hasta]] "
               "[-f AAMMDD,AAMMDD] [-z zetadesde,zetahasta] [-i archivo_auditoria] "
               "[-k archivo_clave] [-o archivo_salida] [-v] [-x tipo_xml] [-d c|p] [-u]\n"
               "-d: usa coma (c) o punto (p) para separar decimales\n"
               "Tipos de documento: f (factura)\n"
               "                    c (nota de cr\x82"
               "dito)\n"
               "                    d (nota de d\x82"
               "bito)\n"
               "                    z (cierre jornada)\n"
               "                    x (cierre X)\n"
               "Tipos de XML:       d (DGI)\n"
               "                    t (Tervald)\n",
               program);
  std::exit(1);
}

char Letter(const char* value) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(value[0])));
}

struct Settings {
  std::string audit_file = "audit.dat";
  std::string key_file = "key.asc";
  std::string output_file = "out.xml";
  DateTime::Date from_date, to_date;
  unsigned from_z = 0, to_z = 0;
  unsigned first = 0, last = 0;
  bool range = false;
  bool kind_given = false;
  int kind = HostInterface::NoDocument;
  bool z_close = false;
  bool x_close = false;
  bool maker = false;
  bool connected = false;
  bool verbose = false;
  bool filter_pending = false;

  bool Dates() const { return !from_date.IsInvalid() && !to_date.IsInvalid(); }
  const char* Root() const { return maker ? "Descarga" : "contribuyente"; }
};

void ReadDocumentRange(const char* value, Settings& s) {
  const std::string text = value;
  const size_t comma = text.find(',');
  const std::string first = text.substr(0, comma);
  s.first = ToolOptions::ReadNumber(first.c_str());
  s.last = comma == std::string::npos ? s.first : ToolOptions::ReadNumber(text.c_str() + comma + 1);
  if (s.first == 0) {
    std::fprintf(stderr, "N\xA3mero de documento '%s' inv\xA0lido\n", first.c_str());
    Usage();
  }
  s.range = true;
}

void ReadKind(const char* value, Settings& s) {
  switch (Letter(value)) {
    case 'f':
      s.kind = HostInterface::Invoice;
      break;
    case 'c':
      s.kind = HostInterface::CreditNote;
      break;
    case 'd':
      s.kind = HostInterface::DebitNote;
      break;
    case 'o':
      s.kind = HostInterface::NonFiscal;
      break;
    case 'x':
      s.x_close = true;
      s.kind = HostInterface::NonFiscal;
      break;
    case 'z':
      s.z_close = true;
      break;
    default:
      ToolOptions::Refuse("Tipo de documento inv\xA0lido\n", Usage);
  }
  s.kind_given = true;
}

void ReadOptions(int argc, char** argv, Settings& s) {
  opterr = 0;
  for (int option; (option = getopt(argc, argv, kOptions)) != -1;) {
    switch (option) {
      case 'p': {
        const unsigned port = ToolOptions::ReadNumber(optarg);
        if (port == 0) ToolOptions::Refuse("Puerto inv\xA0lido\n", Usage);
        if (!hf::OpenInterface(port)) {
          std::fputs("Error de conexi\xA2n\n", stderr);
          std::exit(6);
        }
        s.connected = true;
        break;
      }
      case 'i':
        s.audit_file = optarg;
        break;
      case 'k':
        s.key_file = optarg;
        break;
      case 'o':
        s.output_file = optarg;
        break;
      case 'f':
        ToolOptions::ReadDateRange(optarg, s.from_date, s.to_date, Usage);
        break;
      case 'z':
        ToolOptions::ReadZRange(optarg, s.from_z, s.to_z, Usage);
        break;
      case 'n':
        ReadDocumentRange(optarg, s);
        break;
      case 't':
        ReadKind(optarg, s);
        break;
      case 'x':
        if (Letter(optarg) == 'd') s.maker = false;
        if (Letter(optarg) == 't') s.maker = true;
        break;
      case 'd':
        hf::SetUseComma(Letter(optarg) == 'c');
        break;
      case 'v':
        s.verbose = true;
        break;
      default:  // -u, an unknown option, a missing value
        Usage();
    }
  }
}

void CheckSettings(const Settings& s) {
  if (s.range && !s.kind_given) ToolOptions::Refuse("Falta tipo de documento\n", Usage);
  if (!s.connected && s.audit_file.empty()) {
    ToolOptions::Refuse(
        "Falta fuente de datos (puerto o archivo de auditor\xA1"
        "a)\n",
        Usage);
  }
  ToolOptions::CheckOneRange(s.from_date, s.from_z, Usage);
  // The download, the reader's working copy or the output would overwrite the user's tape or
  // its key: refused before anything is written.
  if (!ToolOptions::CheckFileConflicts({s.audit_file, s.key_file, s.output_file})) Usage();
  // Downloaded into with a port, only read without one.
  if (!ToolOptions::CheckRegularFiles({s.audit_file, s.key_file})) std::exit(s.connected ? 2 : 4);
}

void SettleZRange(Settings& s) {
  if (!s.range) {
    if (!s.Dates()) return;
    if (s.connected && hf::GetZNumbersFromDates(s.from_date, s.to_date, s.from_z, s.to_z)) {
      // The printer answers 0 for dates that hold no Z, and a download of Z 0 would serve them
      // all.
      if (s.from_z == 0) ToolOptions::EndWithNoZ();
      return;
    }
    s.from_z = 1;
    s.to_z = Eprom::MAX_ZETA;
    s.filter_pending = true;
  } else if (s.z_close) {
    s.from_z = s.first;
    s.to_z = s.last;
  } else if (s.connected) {
    if (!hf::GetZNumberFromDocument(s.from_z, s.to_z, static_cast<HostInterface::DocTypes>(s.kind),
                                    s.first, s.last)) {
      ToolOptions::AbortWithError("Obteniendo documento");
    }
  }
}

bool KindMatches(const HostAudit::AuditNode& node, const std::string& type, const Settings& s) {
  if (!s.kind_given) return false;
  if (node.tag == CintaAuditoria::DocFiscal &&
      ((s.kind == HostInterface::Invoice && type == "FACTURA") ||
       (s.kind == HostInterface::CreditNote && type == "NOTA CREDITO") ||
       (s.kind == HostInterface::DebitNote && type == "NOTA DEBITO"))) {
    return true;
  }
  if (s.z_close && node.tag == CintaAuditoria::CierreZ) return true;
  const bool non_fiscal = node.tag == CintaAuditoria::DocNoFiscalInterno ||
                          node.tag == CintaAuditoria::DocNoFiscalUsuario ||
                          node.tag == CintaAuditoria::DocNoFiscalCopia ||
                          node.tag == CintaAuditoria::CierreX;
  return non_fiscal && (s.kind == HostInterface::NonFiscal || s.x_close);
}

void Say(const Settings& s, const char* line) {
  if (s.verbose) std::puts(line);
}

// Converts the document when the options select it. False when the run must end: a copy
// document was asked for.
bool Select(const HostAudit::AuditNode& node, const Settings& s) {
  std::string type;
  const unsigned number = hf::GetDocNumType(node.children, type);
  if (number == 0 && type.empty()) return true;
  // The type is the tape's text: shown with its control bytes escaped.
  if (s.verbose) std::printf("A procesar %s %u\n", platform::ShownText(type).c_str(), number);
  const bool copy = node.tag == CintaAuditoria::DocNoFiscalCopia;
  if (copy && !s.range) {
    Say(s, "Se ignora documento de copia");
    return true;
  }
  const bool matches = KindMatches(node, type, s);
  if (matches) Say(s, "El tipo de documento buscado coincide");
  bool convert = !s.kind_given || matches;
  if (s.range) {
    convert = false;
    if (matches && s.first <= number && number <= s.last) {
      Say(s, "El n\xA3mero de documento buscado tambi\x82n coincide");
      if (copy) {
        std::fputs("Documento de copia no se copia\n", stderr);
        return false;
      }
      convert = true;
    } else if (matches) {
      Say(s, "El n\xA3mero de documento buscado no coincide");
    } else {
      Say(s, "El tipo de documento no coincide con el buscado");
    }
  }
  if (!convert) return true;
  if (s.verbose) std::printf("A convertir documento a XML %s...\n", s.maker ? "Tervald" : "DGI");
  if (s.maker) {
    hf::ToTervaldXML(node, 1);
  } else {
    hf::ToDGIXML(node);
  }
  return true;
}

// The output or the standard output failed: there is no point in converting further.
bool WritesFailed() { return !hf::FileOut.Good() || std::ferror(stdout); }

// Ends a run whose writes failed, saying which: the output goes and the old file stays.
int WriteFailed() {
  hf::DiscardOutput();
  if (ToolOptions::StandardOutputWritten()) hf::FileOut.SayWhyNotWritten();
  return 2;  // returning deletes the reader's working files
}

}  // namespace

int main(int argc, char** argv) {
  ToolOptions::Start();
  if (argc > 0 && argv[0] != nullptr) program = argv[0];
  hf::SetUseComma(false);
  Settings s;
  ReadOptions(argc, argv, s);
  CheckSettings(s);
  if (s.connected) hf::SetVerbose(s.verbose);
  // A second run in this folder, or one writing the same output, ends here having touched
  // nothing of the first one's.
  if (!hf::HoldWorkingFiles()) return 4;
  if (!hf::OpenXML(s.output_file, s.Root())) {
    hf::FileOut.SayWhyNotOpened();
    return 2;
  }
  SettleZRange(s);
  if (s.connected &&
      !hf::DownloadAudit(s.audit_file, s.key_file, s.from_z, s.to_z, StatusLine::Terminal())) {
    // Another run's temporary named as in use, or a line that damaged the transfer: said
    // already, and that is the whole story.
    if (hf::DownloadFileInUse() || hf::DownloadLineDamaged()) return 2;
    ToolOptions::AbortWithError("Obteniendo jornadas");
  }
  // A download that is not authentic went beside the files, and is read from there.
  const bool set_aside = s.connected && !hf::DownloadAuthentic(s.audit_file, s.key_file);

  hf::AuditReader reader;
  const unsigned asked_from = s.from_z, asked_to = s.to_z;
  if (!reader.Open(s.audit_file, s.key_file, s.from_z, s.to_z, true)) return 4;
  // A download has named the Zs it lacks; dates to filter by ask for no Zs.
  if (!s.connected && !s.filter_pending) reader.SayMissingZs(asked_from, asked_to);
  if (s.verbose) std::printf("Zetas disponibles en archivo: de %u a %u\n", s.from_z, s.to_z);
  if (s.filter_pending) Say(s, "B\xA3squeda de fechas pendiente, a filtrar...");
  std::printf("Convirtiendo de zeta %u a zeta %u\n", s.from_z, s.to_z);
  if (s.verbose && s.range) std::printf("Buscando documentos de %u a %u\n", s.first, s.last);

  unsigned z = 0;
  // A pending date filter and the verbose count take a Z's documents whole; otherwise each
  // document is read and converted in turn, so that one document's tree is held at a time.
  const bool whole = s.filter_pending || s.verbose;
  hf::Documents documents;
  while (whole ? reader.Next(z, documents) : reader.NextZ(z)) {
    if (whole && s.filter_pending && !hf::InDateRange(documents, s.from_date, s.to_date)) continue;
    if (s.verbose) {
      std::printf("A abrir zeta %u...\n", z);
      std::printf("Jornada contiene %u documentos\n", static_cast<unsigned>(documents.size()));
    }
    auto next = documents.begin();
    for (;;) {
      const HostAudit::AuditNode* node =
          !whole ? reader.NextDocument() : next != documents.end() ? &*next++ : nullptr;
      if (node == nullptr) break;
      if (!Select(*node, s)) {
        hf::DiscardOutput();
        return 10;  // returning deletes the reader's working files
      }
      if (WritesFailed()) return WriteFailed();
    }
  }
  // A working file that failed or memory that ran out (reported), with the working files gone.
  if (reader.Failed()) {
    hf::DiscardOutput();
    return 4;
  }
  // The progress lines are all out before the file takes its name.
  if (std::fflush(stdout) != 0 || WritesFailed() || !hf::CloseXML(s.Root())) return WriteFailed();
  return set_aside || reader.NotAuthentic() ? kNotAuthentic : 0;
}
