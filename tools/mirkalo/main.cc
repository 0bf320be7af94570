// mirkalo: finds documents on the printer's audit tape and prints them again as copies on the
// printer's non-fiscal copy document, and optionally into a text file.
//
//   mirkalo [-p puerto] [-t tipo_doc] [-n desde[,hasta]] [-f AAMMDD,AAMMDD] [-z desde,hasta]
//           [-i archivo_auditoria] [-k archivo_clave] [-o archivo_salida] [-v] [-u]
//
// One run: the options, the printer link, the plain file, the Z range (from a document range, a
// date range or a Z range), the download of that range's audit into the audit file and of the
// printer's key into the key file, then the audit read back Z by Z and every selected document
// handed to the copy engine. Every message is code page 850 (UTF-8 on the console of a UTF-8
// locale, platform/console_charset.h).
//
// Exit status: 0 done; 1 usage, a file conflict or an unknown printer model; 2 a failed printer
// step (a download the line damaged at every reading among them), an audit or key file that is not a regular file, a plain file that cannot be opened or
// written, a standard output that cannot be written; 3 a bad date; 4 an audit file that cannot
// be read, a working file (copy.aud, strings.aud) that cannot be written, memory that runs out
// while a Z is read; 6 no connection; 9 a Z of 0 or no Z in the date range; 10 a copy document
// asked for; 11 done, from a tape that is not authentic (the download set aside as
// "<file>.no-autentica", which the run then reads, or the reader's verdict).
//
// A plain file that is a regular file is written beside it and takes its name at the end with
// what the printer received: also when the run fails after a line went to the printer (a printer
// that stops answering, a copy document asked for). A run that fails before any line, or is
// stopped (SIGINT, SIGTERM, SIGHUP, SIGQUIT), leaves the old text as it was, and no working file
// or temporary. One run at a time works in a folder and on a plain file: a second run is refused
// before it touches anything ("... está en uso por otro proceso", exit 4 for the working files,
// 2 for the plain file). The standard output named as the plain file is written straight. A
// closed pipe, or a file grown past the file-size limit, is a failed write.
//
// On a terminal a status line (base/status_line.h) shows the download, then the copy being
// printed with its Z, and the copies the selection holds once the Zs still to come hold none;
// into a pipe or a file the output is the progress lines alone.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/date_time.h"
#include "base/shared_texts.h"
#include "base/status_line.h"
#include "host/host_functions.h"
#include "host/printer/host_interface.h"
#include "platform/shown_text.h"
#include "tools/common/copy_progress.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_start.h"
#include "tools/mirkalo/copy_engine.h"

namespace {

constexpr char kVersion[] = "1.01";
// Done, from a tape that is not authentic.
constexpr int kNotAuthentic = 11;

using CopyEngine::Nodes;

const char* self = "mirkalo";

// The port is required (a run without it ends with the usage text), although the usage text shows
// it in brackets: the text is the tool's own, byte for byte.
[[noreturn]] void Usage() {
  std::fputs(SharedTexts::UsageHeader(ToolOptions::BaseName(self), kVersion).c_str(), stderr);
  std::fprintf(stderr,
               "Uso: %s [-p puerto] [-t tipo_doc] [-n nro_doc[,nro_doc_hasta]] "
               "[-f AAMMDD,AAMMDD] [-z zetadesde,zetahasta] [-i archivo_auditoria] "
               "[-k archivo_clave] [-o archivo_salida] [-v] [-u]\n"
               "Tipos: f (factura)\n"
               "       c (nota de cr\x82" "dito)\n"
               "       d (nota de d\x82" "bito)\n"
               "       z (cierre jornada)\n"
               "       x (cierre X)\n",
               self);
  std::exit(1);
}

struct Settings {
  std::string audit_file = "audit.dat";
  std::string key_file = "key.asc";
  std::string plain_file;
  unsigned port = 0;
  DateTime::Date from_date, to_date;
  unsigned from_z = 0, to_z = 0;
  unsigned from_number = 0, to_number = 0;
  bool range = false;   // -n
  bool kinded = false;  // -t
  HostInterface::DocTypes kind = HostInterface::NoDocument;
  bool z_close = false;  // -t z
};

void ReadNumberRange(const std::string& text, Settings& s) {
  const size_t comma = text.find(',');
  const std::string first = text.substr(0, comma);
  s.from_number = ToolOptions::ReadNumber(first.c_str());
  s.to_number = comma == std::string::npos ? s.from_number
                                           : ToolOptions::ReadNumber(text.c_str() + comma + 1);
  if (s.from_number == 0) {
    std::fprintf(stderr, "N\xA3mero de documento '%s' inv\xA0lido\n", first.c_str());
    Usage();
  }
  s.range = true;
}

void ReadKind(const char* text, Settings& s) {
  switch (std::tolower(static_cast<unsigned char>(text[0]))) {
    case 'f': s.kind = HostInterface::Invoice; break;
    case 'c': s.kind = HostInterface::CreditNote; break;
    case 'd': s.kind = HostInterface::DebitNote; break;
    case 'o': s.kind = HostInterface::NonFiscal; break;
    case 'x': s.kind = HostInterface::XReport; break;
    case 'z': s.z_close = true; break;
    default: ToolOptions::Refuse("Tipo de documento inv\xA0lido\n", Usage);
  }
  s.kinded = true;
}

Settings ReadOptions(int argc, char** argv) {
  Settings s;
  // An unknown option or a missing value gets the usage text, not the parser's English line.
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "p:i:o:f:t:n:k:z:vu")) != -1) {
    switch (c) {
      case 'p': s.port = ToolOptions::ReadNumber(optarg); break;
      case 'i': s.audit_file = optarg; break;
      case 'k': s.key_file = optarg; break;
      case 'o': s.plain_file = optarg; break;
      case 'f': ToolOptions::ReadDateRange(optarg, s.from_date, s.to_date, Usage); break;
      case 'z': ToolOptions::ReadZRange(optarg, s.from_z, s.to_z, Usage); break;
      case 'n': ReadNumberRange(optarg, s); break;
      case 't': ReadKind(optarg, s); break;
      case 'v': CopyEngine::Verbose = true; break;
      default: Usage();  // -u, an unknown option or a missing argument
    }
  }
  return s;
}

// Gives the plain file its name; false, said, when it could not be written whole.
bool FinishPlainFile() {
  if (HostFunctions::ClosePlainFile()) return true;
  // The standard output named as the file fails with the standard output, which says so.
  const HostFunctions::TextFile& file = HostFunctions::FileOut;
  if (!file.NamesStandardOutput() || !ToolOptions::StandardOutputFailed()) file.SayWhyNotWritten();
  return false;
}

// The plain file holds what the printer received: once a line has gone out, every way out of
// the run, std::exit included, gives the file its name. One that printed nothing leaves the old
// text (the file is discarded when the process ends), and so does a stop.
void KeepWhatWasPrinted() {
  if (CopyEngine::AnyLineSent()) FinishPlainFile();
}

// The printer link, the plain file and the checks that need no printer answer.
void Open(const Settings& s) {
  if (s.port == 0) ToolOptions::Refuse("Puerto serie inv\xA0lido\n", Usage);
  if (!HostFunctions::OpenInterface(s.port)) {
    std::fputs("Error de conexi\xA2n\n", stderr);
    std::exit(6);
  }
  // The download, the reader's working copy and the plain file must not write over each other.
  if (!ToolOptions::CheckFileConflicts({s.audit_file, s.key_file, s.plain_file})) Usage();
  // Both are downloaded into.
  if (!ToolOptions::CheckRegularFiles({s.audit_file, s.key_file})) std::exit(2);
  // A second run in this folder, or one writing the same plain file, ends here having touched
  // nothing of the first one's.
  if (!HostFunctions::HoldWorkingFiles()) std::exit(4);
  if (!s.plain_file.empty()) {
    if (!HostFunctions::OpenPlainFile(s.plain_file)) {
      HostFunctions::FileOut.SayWhyNotOpened();
      std::exit(2);
    }
    std::atexit(KeepWhatWasPrinted);
  }
  if (s.range && !s.kinded) ToolOptions::Refuse("Falta tipo de documento\n", Usage);
  ToolOptions::CheckOneRange(s.from_date, s.from_z, Usage);
  HostFunctions::SetVerbose(CopyEngine::Verbose);
}

void FindZRange(Settings& s) {
  if (!s.range) {
    if (s.from_date.IsInvalid() || s.to_date.IsInvalid()) return;
    if (!HostFunctions::GetZNumbersFromDates(s.from_date, s.to_date, s.from_z, s.to_z)) {
      ToolOptions::AbortWithError("Obteniendo rango de zetas");
    }
    // The printer answers 0 for a date range without a Z, and a download of Z 0 to 0 would
    // bring every Z of the tape.
    if (s.from_z == 0 || s.to_z == 0) ToolOptions::EndWithNoZ();
  } else if (s.z_close) {
    s.from_z = s.from_number;
    s.to_z = s.to_number;
  } else if (!HostFunctions::GetZNumberFromDocument(s.from_z, s.to_z, s.kind, s.from_number,
                                                    s.to_number)) {
    ToolOptions::AbortWithError("Obteniendo documento");
  }
}

void Say(const char* line) {
  if (CopyEngine::Verbose) CopyEngine::ShowProgress("%s\n", line);
}

bool KindMatches(const Settings& s, CintaAuditoria::Tags tag, const std::string& type) {
  switch (tag) {
    case CintaAuditoria::DocFiscal:
      return (type == "FACTURA" && s.kind == HostInterface::Invoice) ||
             (type == "NOTA CREDITO" && s.kind == HostInterface::CreditNote) ||
             (type == "NOTA DEBITO" && s.kind == HostInterface::DebitNote);
    case CintaAuditoria::CierreZ:
      return s.z_close;
    case CintaAuditoria::CierreX:
      return s.kind == HostInterface::XReport;
    case CintaAuditoria::DocNoFiscalInterno:
    case CintaAuditoria::DocNoFiscalUsuario:
    case CintaAuditoria::DocNoFiscalCopia:
      return s.kind == HostInterface::NonFiscal;
    default:
      return false;
  }
}

// What the selection makes of one document, before anything is said or done about it.
struct Judgement {
  enum Range { kNoRange, kKindDiffers, kNumberOutside, kNumberInside };
  std::string type;
  unsigned number = 0;
  bool copy_skipped = false;  // a copy document, and no -n
  bool matches = false;       // -t, and the kind matches
  Range range = kNoRange;
  bool print = false;
  bool stop = false;  // a copy document that -n asks for
};

Judgement Judge(const Settings& s, const CopyEngine::Node& document) {
  Judgement j;
  j.number = HostFunctions::GetDocNumType(document.children, j.type);
  if (document.tag == CintaAuditoria::DocNoFiscalCopia && !s.range) {
    j.copy_skipped = true;
    return j;
  }
  j.matches = s.kinded && KindMatches(s, document.tag, j.type);
  j.print = (!s.range && !s.kinded) || j.matches;
  if (!s.range) return j;
  j.print = false;
  if (!j.matches) {
    j.range = Judgement::kKindDiffers;
  } else if (j.number < s.from_number || j.number > s.to_number) {
    j.range = Judgement::kNumberOutside;
  } else {
    j.range = Judgement::kNumberInside;
    j.stop = document.tag == CintaAuditoria::DocNoFiscalCopia;
    j.print = !j.stop;
  }
  return j;
}

// Whether one document of the tape is to be copied; a copy document asked for ends the run.
bool Selected(const Settings& s, const CopyEngine::Node& document) {
  const Judgement j = Judge(s, document);
  // The type is the tape's text: shown with its control bytes escaped.
  if (CopyEngine::Verbose) {
    CopyEngine::ShowProgress("A procesar %s %u\n", platform::ShownText(j.type).c_str(), j.number);
  }
  CopyEngine::EsComprobanteFiscal =
      document.tag == CintaAuditoria::DocFiscal || document.tag == CintaAuditoria::CierreZ;
  if (j.copy_skipped) {
    Say("Se ignora documento de copia");
    return false;
  }
  if (j.matches) Say("El tipo de documento buscado coincide");
  switch (j.range) {
    case Judgement::kNoRange: break;
    case Judgement::kKindDiffers: Say("El tipo de documento no coincide con el buscado"); break;
    case Judgement::kNumberOutside: Say("El n\xA3mero de documento buscado no coincide"); break;
    case Judgement::kNumberInside: Say("El n\xA3mero de documento buscado tambi\x82n coincide"); break;
  }
  if (j.stop) {
    StatusLine::Break();
    std::fputs("Documento de copia no se copia\n", stderr);
    std::exit(10);
  }
  return j.print;
}

// The copies that a Z's documents give, up to a copy document asked for.
unsigned CountSelected(const Settings& s, const HostFunctions::Documents& documents) {
  unsigned count = 0;
  for (const CopyEngine::Node& document : documents) {
    const Judgement j = Judge(s, document);
    if (j.stop) break;
    if (j.print) ++count;
  }
  return count;
}

// The reader's working copy goes on every way out of a run, through std::exit too: a static is
// destroyed at exit, a local is not.
HostFunctions::AuditReader& Reader() {
  static HostFunctions::AuditReader reader;
  return reader;
}

// Copies the selected documents; whether the tape proved not authentic.
bool CopyDocuments(Settings& s) {
  if (!HostFunctions::DownloadAudit(s.audit_file, s.key_file, s.from_z, s.to_z,
                                    StatusLine::Terminal())) {
    // Another run's temporary named as in use, or a line that damaged the transfer: said
    // already, and that is the whole story.
    if (HostFunctions::DownloadFileInUse() || HostFunctions::DownloadLineDamaged()) std::exit(2);
    ToolOptions::AbortWithError("Obteniendo jornadas");
  }
  // A download that is not authentic went beside the files, and is read from there.
  const bool set_aside = !HostFunctions::DownloadAuthentic(s.audit_file, s.key_file);
  // Z by Z, so that only one Z's documents are held at a time.
  HostFunctions::AuditReader& reader = Reader();
  if (!reader.Open(s.audit_file, s.key_file, s.from_z, s.to_z, false)) std::exit(4);
  if (CopyEngine::Verbose) {
    std::printf("Zetas disponibles en archivo: de %u a %u\n", s.from_z, s.to_z);
  }
  std::printf("Reportando de zeta %u a zeta %u\n", s.from_z, s.to_z);
  if (CopyEngine::Verbose && s.range) {
    std::printf("Buscando documentos de %u a %u\n", s.from_number, s.to_number);
  }
  CopyEngine::InitializeHandlers();
  StatusLine::Copies progress(StatusLine::Terminal(), s.from_z, s.to_z);
  unsigned z = 0;
  HostFunctions::Documents documents;
  for (;;) {
    // The reader's messages (a damaged record, a working file that fails) go out whole.
    StatusLine::Break();
    if (!reader.Next(z, documents)) break;
    if (CopyEngine::Verbose) {
      CopyEngine::ShowProgress("A abrir zeta %u...\n", z);
      CopyEngine::ShowProgress("Jornada contiene %u documentos\n",
                               static_cast<unsigned>(documents.size()));
    }
    if (StatusLine::Terminal() != nullptr) {
      progress.Zeta(z, CountSelected(s, documents), z >= s.to_z);
    }
    for (const CopyEngine::Node& document : documents) {
      if (!Selected(s, document)) continue;
      Say("A imprimir documento...");
      progress.Copy();
      CopyEngine::Print(document.children);
      // Between copies, so that none is left open on the printer.
      if (std::ferror(stdout) && !ToolOptions::StandardOutputWritten()) std::exit(2);
    }
  }
  // A working file that failed or memory that ran out (reported), with the working files gone.
  if (reader.Failed()) std::exit(4);
  progress.Done();
  return set_aside || reader.NotAuthentic();
}

}  // namespace

int main(int argc, char** argv) {
  ToolOptions::Start();
  // Without a path of its own (no arguments at all, which Linux turns into one empty argument),
  // the usage text names the program.
  if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') self = argv[0];
  HostFunctions::SetUseComma(false);
  Settings s = ReadOptions(argc, argv);
  Open(s);
  FindZRange(s);
  const bool not_authentic = CopyDocuments(s);
  // The plain file then keeps what was printed, or its old text (KeepWhatWasPrinted).
  if (!ToolOptions::StandardOutputWritten()) return 2;
  if (!FinishPlainFile()) return 2;
  return not_authentic ? kNotAuthentic : 0;
}
