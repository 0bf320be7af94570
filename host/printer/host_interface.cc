/*
 * Wraps the printer link's operations for the host tools and records their failures. Most methods
 * first check `connected_`, which only a successful port open in the constructor sets, then call
 * the matching PRINTER operation. When that operation fails, `Fail` records error 49 with the
 * printer's last error text and one of the signature strings below, and the method returns false.
 * The document-to-Z lookup reads the printer status, the working memory and the last Z record
 * once. `ResolveDocuments` then walks the numbers one at a time and widens `first`..`last` as each
 * one is placed.
 */
#include "host/printer/host_interface.h"

#include <cstring>

#include "base/date_time.h"
#include "base/error_handling.h"

namespace {

// The operations' signatures as the error contexts name them.
const char kSigConstructor[] = "HostInterface::HostInterface(unsigned int)";
// Each signature string becomes the "Function:" part of an error context through `Fail`, so
// editing one changes the recorded text.
const char kSigGetInitData[] =
    "bool HostInterface::GetInitData(Eprom::INIDATA&, std::list<std::basic_string<char, "
    "std::char_traits<char>, std::allocator<char> >, std::allocator<std::basic_string<char, "
    "std::char_traits<char>, std::allocator<char> > > >&, std::string&)";
const char kSigGetZetaEprom[] = "bool HostInterface::GetZetaEprom(unsigned int, Eprom::ZDATA&)";
const char kSigGetZNumbersFromDates[] =
    "bool HostInterface::GetZNumbersFromDates(const DateTime::Date&, const DateTime::Date&, "
    "unsigned int&, unsigned int&)";
const char kSigGetZNumberFromDocument[] =
    "bool HostInterface::GetZNumberFromDocument(unsigned int&, unsigned int&, "
    "HostInterface::DocTypes, unsigned int, unsigned int)";
const char kSigGetPrintingParameters[] =
    "bool HostInterface::GetPrintingParameters(unsigned int&, unsigned int&, unsigned int&)";
const char kSigOpenCopyDocument[] = "bool HostInterface::OpenCopyDocument()";
const char kSigPrintCopyLine[] = "bool HostInterface::PrintCopyLine(const char*)";
const char kSigCloseCopyDocument[] = "bool HostInterface::CloseCopyDocument()";
const char kSigCheckTrainingMode[] = "bool HostInterface::CheckTrainingMode(bool&)";

// Shared by `GetInitData` and `CheckTrainingMode`, which print it before recording the failure.
const char kErrorIniData[] = "Error obteniendo datos de inicializaci\xA2n\n";

// Capacity passed to the printer's reads of address lines and the trade name.
constexpr size_t LINE_BUFFER = 100;

// What a document kind is called and looked up by.
struct KindInfo {
  // Passed to `GetZRange` for numbers that are not in the working memory.
  Constantes::TiposDocumento type;
  const char* in_memory;  // its last number in the working memory
  const char* in_last_z;  // its last number in the last Z
};

// The table is indexed by `kind - Invoice`, so its rows must follow the enum values 1 to 5 in
// order; for example, CreditNote (2) gives `kKinds[1]`.
const KindInfo* FindKind(HostInterface::DocTypes kind) {
  static const KindInfo kKinds[] = {
      {Constantes::TipoFactura, "Ultima factura emitida en memoria de trabajo",
       "Ultima factura emitida en \xA3ltima Zeta"},
      {Constantes::TipoNotaCredito,
       "Ultima nota de cr\x82"
       "dito emitida en memoria de trabajo",
       "Ultima nota de cr\x82"
       "dito emitida en \xA3ltima Zeta"},
      {Constantes::TipoNotaDebito,
       "Ultima nota de d\x82"
       "bito emitida en memoria de trabajo",
       "Ultima nota de d\x82"
       "bito emitida en \xA3ltima Zeta"},
      {Constantes::TipoDocumentoNoFiscal,
       "Ultimo documento no fiscal emitido en memoria de trabajo",
       "Ultimo documento no fiscal emitido en \xA3ltima Zeta"},
      {Constantes::TipoReporteX, "Ultimo reporte X emitido en memoria de trabajo",
       "Ultimo reporte X emitido en \xA3ltima Zeta"},
  };
  // NoDocument and any out-of-range value give nullptr instead of reading outside the table.
  if (kind < HostInterface::Invoice || kind > HostInterface::XReport) return nullptr;
  return &kKinds[kind - HostInterface::Invoice];
}

// The last number of `kind` in a working memory or Z record (both name the fields alike).
template <typename Record>
uint32_t LastNumber(HostInterface::DocTypes kind, const Record& r) {
  // NoDocument and unknown kinds give 0.
  switch (kind) {
    case HostInterface::Invoice:
      return r.Facturas.Ultimo;
    case HostInterface::CreditNote:
      return r.NotasCredito.Ultimo;
    case HostInterface::DebitNote:
      return r.NotasDebito.Ultimo;
    case HostInterface::NonFiscal:
      return r.UltimoDNF;
    case HostInterface::XReport:
      return r.UltimaX;
    default:
      return 0;
  }
}

// Widens a Z range found so far by one more document's Zs.
void Extend(unsigned& first, unsigned& last, unsigned from_z, unsigned to_z) {
  // A `first` of 0 means nothing has been found yet, since the callers zero it first. `last` is
  // overwritten, not maximised. For example, Zs 4..5 and then 6..6 give 4..6.
  if (first == 0) first = from_z;
  last = to_z;
}

}  // namespace

// On failure the error is recorded, `connected_` stays false and both file names stay empty; the
// default names are set only after the port opens.
HostInterface::HostInterface(unsigned port) {
  if (!AbrirPuerto(port)) {
    Fail(kSigConstructor);
    return;
  }
  connected_ = true;
  audit_name_ = "audit.dat";
  key_name_ = "key.asc";
}

// Runs whether or not the constructor managed to open the port.
HostInterface::~HostInterface() { CerrarPuerto(); }

// The result is `ErrorHandling::Return`'s, so callers can write `return Fail(...)` or `call() ||
// Fail(...)`.
bool HostInterface::Fail(const char* function) {
  return FailWith(GetLastError().c_str(), function);
}

bool HostInterface::FailWith(const char* text, const char* function) {
  return ErrorHandling::Return(ErrorHandling::ERR_COMMAND_EXECUTION, "%s\nFunction: %s", text,
                               function);
}

bool HostInterface::CheckConnection() { return VerificarConexion(); }

void HostInterface::SetAuditName(const std::string& audit, const std::string& key) {
  audit_name_ = audit;
  key_name_ = key;
}

// `ini` is filled first; a failure at any later step leaves the address lines already appended in
// `address`.
bool HostInterface::GetInitData(Eprom::INIDATA& ini, std::list<std::string>& address,
                                std::string& trade_name) {
  if (!connected_) return false;
  if (!ObtenerDatosInicializacion(ini)) {
    ShowLine("%s", kErrorIniData);
    return Fail(kSigGetInitData);
  }
  char line[LINE_BUFFER];
  for (int n = 1; n <= ADDRESS_LINES; ++n) {
    // Clearing the buffer before each read means a read that writes nothing is skipped as an empty
    // line, not taken as the previous one.
    line[0] = '\0';
    if (!ObtenerDireccionFiscal(n, line, sizeof line)) {
      ShowLine("Error obteniendo direcci\xA2n fiscal\n");
      return Fail(kSigGetInitData);
    }
    if (line[0] != '\0') address.push_back(line);
  }
  line[0] = '\0';
  if (!ObtenerNombreFantasia(line, sizeof line)) {
    ShowLine(
        "Error obteniendo nombre de fantas\xA1"
        "a\n");
    return Fail(kSigGetInitData);
  }
  trade_name = line;
  return true;
}

bool HostInterface::GetZetaEprom(unsigned z, Eprom::ZDATA& data) {
  if (!connected_) return false;
  // `Fail` runs only when `ObtenerZ` returns false, and it returns false itself.
  return ObtenerZ(z, data) || Fail(kSigGetZetaEprom);
}

bool HostInterface::GetZNumbersFromDates(const DateTime::Date& from, const DateTime::Date& to,
                                         unsigned& first, unsigned& last) {
  if (!connected_) return false;
  char from_text[16];
  char to_text[16];
  from.ToASCII(from_text, sizeof from_text, 1);
  to.ToASCII(to_text, sizeof to_text, 1);
  return ObtenerRangoZetasAudit(from_text, to_text, first, last) || Fail(kSigGetZNumbersFromDates);
}

bool HostInterface::GetZNumberFromDocument(unsigned& first, unsigned& last, DocTypes kind,
                                           unsigned from, unsigned to) {
  if (!connected_) return false;
  // The inner call only prints its own problems, so the error is recorded here.
  if (!ObtenerRangoZetasPorDocumento(first, last, kind, from, to)) {
    return Fail(kSigGetZNumberFromDocument);
  }
  // The lookup can succeed and still find no number; 0 in either output marks that, and it is
  // recorded without a "Function:" part.
  if (first == 0 || last == 0) {
    return ErrorHandling::Return(ErrorHandling::ERR_COMMAND_EXECUTION, "documento no encontrado");
  }
  return true;
}

bool HostInterface::ObtenerRangoZetasPorDocumento(unsigned& first, unsigned& last, DocTypes kind,
                                                  unsigned from, unsigned to) {
  // An inverted range returns before the outputs are touched.
  if (to < from) {
    ShowLine("Rango de documentos inv\xA0lido [%u-%u]\n", from, to);
    return false;
  }
  // Zeroed so that `Extend` sees "nothing found yet".
  first = 0;
  last = 0;
  Eprom::ZDATA z{};
  INFO_STATUS status;
  INFO_MEM mem;
  if (!ObtenerInformacionStatus(status) || !ObtenerMemoriaTrabajo(mem)) return false;
  // With 0 (no Z yet), `z` stays zero-initialised and is not fetched.
  unsigned done = status.Numeros[INFO_STATUS::ULTIMA_ZETA];
  if (done != 0 && !ObtenerZ(done, z)) return false;
  return ResolveDocuments(first, last, kind, from, to, mem, z, done);
}

bool HostInterface::ResolveDocuments(unsigned& first, unsigned& last, DocTypes kind, unsigned from,
                                     unsigned to, const INFO_MEM& mem, const Eprom::ZDATA& z,
                                     unsigned done) {
  const KindInfo* info = FindKind(kind);
  if (info == nullptr) return false;
  uint32_t in_memory = LastNumber(kind, mem);
  // Numbers above `in_last_z` and up to `in_memory` have not yet gone into a Z, so they belong to
  // Z `done + 1`.
  uint32_t in_last_z = done != 0 ? LastNumber(kind, z) : 0;
  ShowLine("%s: %d\n", info->in_memory, static_cast<int>(in_memory));
  if (done != 0) {
    ShowLine("%s (%d): %d\n", info->in_last_z, static_cast<int>(done), static_cast<int>(in_last_z));
  }
  ShowLine("Buscando rango de documentos %u a %u\n", from, to);
  // Without any Z, everything lies in the working memory and the answer is Z 1. For example,
  // `from` 3, `to` 10, `in_memory` 7 prints "3 a 7" and gives `first` = `last` = 1.
  if (done == 0) {
    if (from > in_memory) {
      ShowLine("El rango de documentos no est\xA0 en WMEM ni en memoria fiscal\n");
      return false;
    }
    ShowLine("Documentos %u a %u encontrados en memoria de trabajo.\n", from,
             to < in_memory ? to : in_memory);
    first = last = 1;
    return true;
  }
  // Counts up to `to` inclusive without wrapping past the largest number.
  for (unsigned d = from;; ++d) {
    // For example, with `done` 12, `in_last_z` 40 and `in_memory` 45, number 43 counts as Z 13,
    // while number 30 is asked of the printer.
    if (in_last_z < d && d <= in_memory) {
      Extend(first, last, done + 1, done + 1);
      ShowLine("Documento %u encontrado en WMEM\n", d);
    } else {
      unsigned a = 0;
      unsigned b = 0;
      // One printer request per number. If it fails, the whole lookup ends and any Zs already
      // found stay in the outputs.
      if (!GetZRange(a, b, info->type, d)) {
        ShowLine("GetZRange Error: Imposible obtener rango de Zetas\n");
        return false;
      }
      // A 0 in either Z means the printer does not hold that number; it is skipped, not treated as
      // a failure.
      if (a != 0 && b != 0) {
        ShowLine("Documento %u encontrado en Zetas %d a %d\n", d, static_cast<int>(a),
                 static_cast<int>(b));
        Extend(first, last, a, b);
      } else {
        ShowLine("El documento %u no est\xA0 en WMEM ni en Memoria Fiscal\n", d);
      }
    }
    if (d == to) break;
  }
  return true;
}

bool HostInterface::GetPrintingParameters(unsigned& line, unsigned& amount, unsigned& description) {
  if (!connected_) return false;
  CARACTERISTICAS_IMPRESOR caps;
  // The outputs are written only after the read succeeds.
  if (!ObtenerCaracteristicasImpresor(caps)) return Fail(kSigGetPrintingParameters);
  line = caps.AnchoLinea;
  amount = caps.AnchoMonto;
  description = caps.AnchoDescripcion;
  return true;
}

bool HostInterface::OpenCopyDocument() {
  if (!connected_) return false;
  return AbrirCopiaDocumento() || Fail(kSigOpenCopyDocument);
}

bool HostInterface::PrintCopyLine(const char* text) {
  if (!connected_) return false;
  return ImprimirLineaCopia(text) || Fail(kSigPrintCopyLine);
}

bool HostInterface::CloseCopyDocument() {
  if (!connected_) return false;
  return CerrarCopiaDocumento() || Fail(kSigCloseCopyDocument);
}

// Not gated, so without a link it goes straight to the printer request and fails there.
bool HostInterface::CheckTrainingMode(bool& training) {
  Eprom::INIDATA ini;
  if (!ObtenerDatosInicializacion(ini)) {
    ShowLine("%s", kErrorIniData);
    return Fail(kSigCheckTrainingMode);
  }
  // Set only after the read succeeds; on failure `training` keeps the caller's value.
  training = false;
  static const char kZeros[] = "000000000000000000000000000000";  // 30
  // All three fields must match. Because `strncmp` compares only the prefix, an RZ1 that merely
  // begins with the 21-character text also counts.
  if (std::strncmp(ini.RZ1, "MODO DE ENTRENAMIENTO", 21) == 0 &&
      std::strncmp(ini.RUC, kZeros, 30) == 0 && std::strncmp(ini.DV, "00", 2) == 0) {
    training = true;
  }
  return true;
}
