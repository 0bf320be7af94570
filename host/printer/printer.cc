/*
 * Drives a fiscal printer over the fiscal link. Each public command formats its request into the
 * request buffer through Run. ExecCommand sends it through SendCommand, and CheckAnswer decodes
 * the two hexadecimal status words at the head of the answer. The answer is then split on FS and
 * its field count compared with the Comandos row for the command byte and the model group in
 * rollo_. Command methods read fields_ by index or hand it to PrinterRecords, which the count
 * check makes safe. AbrirPuerto, or ConoceModelo after UsarEnlace, sets rollo_, and
 * CMD_GET_CONFIG's row is the one whose two counts differ.
 */
#include "host/printer/printer.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/date_time.h"
#include "base/shared_texts.h"
#include "base/split.h"
#include "base/status_line.h"
#include "fiscal/fiscal_link.h"
#include "platform/messages.h"
#include "platform/shown_text.h"

namespace {

// The separator between fields, both in the requests built by Run and in the answers that
// ExecCommand splits.
constexpr char FS = 0x1C;
// Tries of each kind for every command, the connection check's too: a NAK, a damaged answer or
// one that never ends costs a resend, not the run.
constexpr int RETRIES_NORMAL = 3;

// The text for every -3 result: the link failed, no answer could be fetched, or the answer had
// malformed status words.
const char kCommError[] = "Error de comunicaciones";

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The && chain stops at the first byte that is not a hex digit, and a NUL never is one, so a short
// text is never read past its end.
bool IsHexWord(const char* text) {
  return IsHex(text[0]) && IsHex(text[1]) && IsHex(text[2]) && IsHex(text[3]);
}

// "pppp" FS "ffff", then FS or the end: checked byte by byte, each test stopping at the first
// byte that does not fit, so that a short answer is never read past its NUL.
bool HasStatusWords(const char* answer) {
  // "0080" FS "0600" FS "x" passes and so does "0080" FS "0600". "0080" FS "06" fails at the NUL
  // after "06", before index 8 is read.
  return IsHexWord(answer) && answer[4] == FS && IsHexWord(answer + 5) &&
         (answer[9] == '\0' || answer[9] == FS);
}

// The texts of the printer status word's bits, by bit number (the fiscal status word's, which the
// window tools name too, are in base/shared_texts.h).
constexpr const char* kPrinterBitTexts[16] = {nullptr, nullptr, "Error Mec\xA0nico de Impresora"};

}  // namespace

// Searched linearly by GetAnswerFields and GetCommandName, and the first row with the code wins.
// For example, CMD_GET_CONFIG expects 7 fields from a roll printer and 8 from any other.
const PRINTER::COMANDO PRINTER::Comandos[25] = {
    {CMD_STATUS_REQUEST, "CMD_STATUS_REQUEST", 13, 13},
    {CMD_DAILY_CLOSE, "CMD_DAILY_CLOSE", 48, 48},
    {CMD_DAILY_CLOSE_BY_DATE, "CMD_DAILY_CLOSE_BY_DATE", 4, 4},
    {CMD_GET_RECORD_Z, "CMD_GET_RECORD_Z", 48, 48},
    {CMD_GET_DOC_NUM_Z_RANGE, "CMD_GET_DOC_NUM_Z_RANGE", 4, 4},
    {CMD_OPEN_DNF, "CMD_OPEN_DNF", 2, 2},
    {CMD_PRINT_TEXT_DNF, "CMD_PRINT_TEXT_DNF", 2, 2},
    {CMD_CLOSE_DNF, "CMD_CLOSE_DNF", 3, 3},
    {CMD_SET_DATE_TIME, "CMD_SET_DATE_TIME", 2, 2},
    {CMD_GET_DATE_TIME, "CMD_GET_DATE_TIME", 4, 4},
    {CMD_SET_CONFIG, "CMD_SET_CONFIG", 2, 2},
    {CMD_GET_CONFIG, "CMD_GET_CONFIG", 7, 8},
    {CMD_GET_WORKING_MEMORY, "CMD_GET_WORKING_MEMORY", 44, 44},
    {CMD_GET_CAPABILITIES_CF, "CMD_GET_CAPABILITIES_CF", 5, 5},
    {CMD_GET_INIT_DATA, "CMD_GET_INIT_DATA", 13, 13},
    {CMD_GET_VERSION, "CMD_GET_VERSION", 3, 3},
    {CMD_GET_FISCAL_ADDRESS, "CMD_GET_FISCAL_ADDRESS", 3, 3},
    {CMD_GET_FANTASY, "CMD_GET_FANTASY", 3, 3},
    {CMD_GET_PUBLIC_KEY, "CMD_GET_PUBLIC_KEY", 3, 3},
    {CMD_GET_AUDIT_RANGE_Z_NUM, "CMD_GET_AUDIT_RANGE_Z_NUM", 4, 4},
    {CMD_GETFIRST_AUDIT, "CMD_GETFIRST_AUDIT", 5, 5},
    {CMD_GETNEXT_AUDIT, "CMD_GETNEXT_AUDIT", 5, 5},
    {CMD_GET_AUD_SEQ, "CMD_GET_AUD_SEQ", 3, 3},
    {CMD_GETFIRST_LOG, "CMD_GETFIRST_LOG", 3, 3},
    {CMD_GETNEXT_LOG, "CMD_GETNEXT_LOG", 3, 3},
};

// Roll names are tried first: a version text naming models of both groups is a roll printer.
const char* const PRINTER::ModelosRollo[3] = {"KVR/LX-618QZB", "KVR/LX-742QZB", "KVR/GN-359QZB"};
// GroupOf reads this list only after no roll name matched.
const char* const PRINTER::ModelosHoja[3] = {"KVR/RD-47QZB", "KVR/W-5083QZB", "KVR/W-964QZB"};

PRINTER::PRINTER() = default;

// ---------------------------------------------------------------------------------------------
// Common path

unsigned PRINTER::GetAnswerFields(unsigned char code) const {
  // Before rollo_ is set it is false, so the second column is used. The version read inside
  // AbrirPuerto is unaffected because both counts of CMD_GET_VERSION are 3.
  for (const COMANDO& c : Comandos) {
    if (c.Codigo == code) return rollo_ ? c.CamposRollo : c.CamposOtros;
  }
  // A code absent from the table expects 0 fields.
  return 0;
}

// Used only to name the command in the field count error text.
const char* PRINTER::GetCommandName(unsigned char code) {
  for (const COMANDO& c : Comandos) {
    if (c.Codigo == code) return c.Nombre;
  }
  return nullptr;
}

int PRINTER::SendCommand(const char* request, char* answer) {
  // Cleared first so a link failure never reports the previous command's refusal.
  refused_ = false;
  if (fiscal::MandaPaqueteFiscal(handle_, request) < 0) {
    last_error_ = kCommError;
    return -3;
  }
  // Without this answer the buffer would still hold the previous command's.
  if (fiscal::UltimaRespuesta(handle_, answer) < 0) {
    last_error_ = kCommError;
    return -3;
  }
  // Only -1 and -2 mark a refusal. A -3 from malformed status words counts as a communications
  // failure.
  int result = CheckAnswer(answer);
  refused_ = result == -1 || result == -2;
  return result;
}

// Both words are expanded into their bit strings before either is judged. The printer word is
// judged first, so an answer with printer and fiscal errors returns -1 with the printer text.
int PRINTER::CheckAnswer(const char* answer) {
  if (!HasStatusWords(answer)) {
    last_error_ = kCommError;
    return -3;
  }
  // Four hex digits fit 16 bits: "0600" gives 1536 and "FFFF" gives 65535.
  uint16_t printer = static_cast<uint16_t>(Xtoi(answer));
  uint16_t fiscal = static_cast<uint16_t>(Xtoi(answer + 5));
  Expand(printer, printer_bits_);
  Expand(fiscal, fiscal_bits_);
  int result = CheckPrinterWord(printer);
  return result != 0 ? result : CheckFiscalWord(fiscal);
}

// The prefix is written even when no bit is set. Returns -1 when SharedTexts::AppendBitTexts
// returns true, 0 otherwise.
int PRINTER::CheckPrinterWord(uint16_t word) {
  last_error_ = "Error de impresora: ";
  return SharedTexts::AppendBitTexts(word, kPrinterBitTexts, last_error_) ? -1 : 0;
}

int PRINTER::CheckFiscalWord(uint16_t word) {
  last_error_ = "Error fiscal: ";
  // Fiscal bits outside kFiscalErrorMask never fail a command.
  if ((word & SharedTexts::kFiscalErrorMask) == 0) return 0;
  last_error_ += SharedTexts::FiscalErrorTexts(word);
  return -2;
}

bool PRINTER::ExecCommand(const char* request, char* answer, std::vector<std::string>& fields,
                          unsigned expected) {
  // On a send failure `fields` keeps the previous command's values.
  if (SendCommand(request, answer) < 0) return false;
  fields = csplit(answer, "\x1C", false);
  // This check runs before the count check. A four-field answer with "ERROR" in its fourth field
  // is a refusal even for a command whose table count is four.
  if (fields.size() == 4 && fields[3].find("ERROR") != std::string::npos) {
    refused_ = true;
    return SetError(("Error en ejecucion de comando : " + platform::ShownText(fields[3])).c_str());
  }
  if (fields.size() == expected) return true;
  // The request's first byte is the command code. An unknown code leaves an empty name in the
  // message, and snprintf cuts the text at 127 bytes.
  const char* name = GetCommandName(static_cast<unsigned char>(request[0]));
  char text[128];
  std::snprintf(text, sizeof text, "comando [%s]", name != nullptr ? name : "");
  last_error_ = "Cantidad de campos en respuesta de valor inesperado, ";
  last_error_ += text;
  return false;
}

int PRINTER::Xtoi(const char* text) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    char c = text[i];
    // Letters map through toupper minus 55, so 'A' and 'a' give 10 and 'F' gives 15. For example,
    // "1A3f" gives 1*4096 + 10*256 + 3*16 + 15 = 6719. Nothing is validated, and CheckAnswer calls
    // it only after HasStatusWords accepted the text.
    int digit = (c >= '0' && c <= '9') ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 55;
    value = value * 16 + digit;
  }
  return value;
}

void PRINTER::Expand(uint16_t word, char* out) {
  // Most significant bit first: 0x0005 becomes "0000000000000101". The 16 digits and the NUL fit
  // the 20-byte bit buffers.
  for (int bit = 15; bit >= 0; --bit) *out++ = (word & (1u << bit)) ? '1' : '0';
  *out = '\0';
}

bool PRINTER::IsLinkByte(unsigned char c) {
  switch (c) {
    case 0x02:  // STX
    case 0x03:  // ETX
    case 0x06:  // ACK
    case 0x12:  // DC2
    case 0x14:  // DC4
    case 0x15:  // NAK
    case 0x1B:  // ESC
    case 0x1C:  // FS
      return true;
    default:
      return false;
  }
}

void PRINTER::BlankLinkBytes(char* text) {
  // Stops at the first NUL; bytes after it are never examined.
  for (; *text != '\0'; ++text) {
    if (IsLinkByte(static_cast<unsigned char>(*text))) *text = ' ';
  }
}

std::string PRINTER::CleanText(const char* text) {
  // Works on a copy so the caller's const text stays unchanged.
  std::string clean(text);
  BlankLinkBytes(clean.data());
  return clean;
}

const char* PRINTER::SkipControlCodes(const char* text) {
  unsigned char first = static_cast<unsigned char>(text[0]);
  // Only the first byte is examined, and at most one byte is skipped.
  return (first == 0xF1 || first == 0xF2 || first == 0xF8) ? text + 1 : text;
}

void PRINTER::SetVerbose(bool verbose) {
  verbose_ = verbose;
  // Shows version_, which stays empty until AbrirPuerto has read the version.
  if (verbose_) std::printf("Impresor %s\n", platform::ShownText(version_).c_str());
}

void PRINTER::ShowLine(const char* format, ...) const {
  if (!verbose_) return;
  // Breaks any status line on the terminal so the progress text starts on a line of its own.
  StatusLine::Break();
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

// Always returns false, so a failing path can end with `return SetError(...)`.
bool PRINTER::SetError(const char* text) {
  last_error_ = text;
  return false;
}

bool PRINTER::Run(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf returns the full length without the NUL. A value equal to the buffer size means the
  // last byte was cut off.
  int n = std::vsnprintf(request_, sizeof request_, format, args);
  va_end(args);
  // A request that does not fit is refused whole rather than sent cut.
  if (n < 0 || static_cast<size_t>(n) >= sizeof request_) {
    request_[0] = '\0';
    // Nothing was sent, so this is not the printer's refusal.
    refused_ = false;
    return SetError("Comando demasiado largo");
  }
  unsigned char code = static_cast<unsigned char>(request_[0]);
  // Every format used here begins with the command byte, which selects the expected field count.
  return ExecCommand(request_, answer_, fields_, GetAnswerFields(code));
}

// ---------------------------------------------------------------------------------------------
// Link

namespace {

// The group of the model that `version` names: roll, sheet, or none the tools know.
enum class ModelGroup { kRoll, kSheet, kUnknown };

// Matches by substring anywhere in the version text. The roll list is read first, so a text naming
// one model of each group counts as roll.
ModelGroup GroupOf(const std::string& version) {
  for (const char* name : PRINTER::ModelosRollo) {
    if (version.find(name) != std::string::npos) return ModelGroup::kRoll;
  }
  for (const char* name : PRINTER::ModelosHoja) {
    if (version.find(name) != std::string::npos) return ModelGroup::kSheet;
  }
  return ModelGroup::kUnknown;
}

}  // namespace

bool PRINTER::ConoceModelo(const std::string& version) {
  const ModelGroup group = GroupOf(version);
  // An unknown model leaves rollo_ as it was.
  if (group == ModelGroup::kUnknown) return false;
  rollo_ = group == ModelGroup::kRoll;
  return true;
}

bool PRINTER::EsModeloRollo(const std::string& version) {
  const ModelGroup group = GroupOf(version);
  if (group != ModelGroup::kUnknown) return group == ModelGroup::kRoll;
  // Never returns for an unknown model.
  std::printf("Modelo \"%s\" no reconocido\n", platform::ShownText(version).c_str());
  std::fflush(stdout);
  std::exit(1);
}

// The steps run in order: open the link, select the Epson mode, check the connection, read the
// version and set the model group. After a failure that follows a successful open, handle_ keeps
// the open link for CerrarPuerto to close.
bool PRINTER::AbrirPuerto(unsigned port) {
  handle_ = fiscal::OpenComFiscal(static_cast<int>(port), 0);
  if (handle_ < 0) return SetError("Error abriendo puerto");
  if (fiscal::SetModoEpson(1) < 0) return SetError("Error modo EPSON");
  if (!VerificarConexion()) return false;
  if (!ObtenerVersion(version_)) return SetError("Imposible leer versi\xA2n de impresor");
  rollo_ = EsModeloRollo(version_);
  return true;
}

bool PRINTER::VerificarConexion() {
  // The retry counts apply to the whole link and are set before InitFiscal so the check uses them.
  fiscal::SetCmdRetries(RETRIES_NORMAL);
  fiscal::SetSndRetries(RETRIES_NORMAL);
  fiscal::SetRcvRetries(RETRIES_NORMAL);
  // A snapshot of the damaged answer count, so the comparison below counts only answers damaged
  // during this check.
  const int damaged = fiscal::DamagedAnswers(handle_);
  const int result = fiscal::InitFiscal(handle_);
  if (result >= 0) return true;
  // Answers that came damaged or refused, resent or not, are not silence.
  SetError(fiscal::DamagedAnswers(handle_) > damaged ? fiscal::kDamagedAnswersText
                                                      : "El controlador fiscal no responde");
  // The link says why a printer never answered; a check that the printer failed after an answer
  // had come (or on a link that says nothing of it) says it here, before the tool's own line. A
  // link that is not open, or an abort, is no printer's failure.
  if (result == fiscal::kErrRetries && !fiscal::ToldUnanswered(handle_)) {
    // The text is passed as an argument, never as the format, so a '%' in it prints as it is.
    platform::Say("%s", last_error_.c_str());
  }
  return false;
}

bool PRINTER::CerrarPuerto() {
  // Forget the handle once closed: a second close must not reach a record reopened since.
  if (handle_ >= 0) fiscal::CloseComFiscal(handle_);
  handle_ = -1;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Commands

bool PRINTER::ObtenerInformacionStatus(INFO_STATUS& status) {
  // The table expects 13 fields for a status request, and FillInfoStatus receives them.
  if (!Run("%c%c%c", CMD_STATUS_REQUEST, FS, 'N')) return false;
  PrinterRecords::FillInfoStatus(fields_, status);
  return true;
}

bool PRINTER::ObtenerMemoriaTrabajo(INFO_MEM& mem) {
  if (!Run("%c", CMD_GET_WORKING_MEMORY)) return false;
  PrinterRecords::FillInfoMem(fields_, mem);
  return true;
}

bool PRINTER::ObtenerDatosInicializacion(Eprom::INIDATA& ini) {
  if (!Run("%c", CMD_GET_INIT_DATA)) return false;
  PrinterRecords::FillIniData(fields_, ini);
  // These lines print only in verbose mode, after the record is filled.
  ShowLine("RZ1: %s\n", platform::ShownText(ini.RZ1).c_str());
  ShowLine("RZ2: %s\n", platform::ShownText(ini.RZ2).c_str());
  ShowLine("RZ3: %s\n", platform::ShownText(ini.RZ3).c_str());
  ShowLine("RUC: %s\n", platform::ShownText(ini.RUC).c_str());
  ShowLine("DV:  %s\n", platform::ShownText(ini.DV).c_str());
  ShowLine("REG: %s\n", platform::ShownText(ini.REG).c_str());
  ShowLine("N1:  %s\n", platform::ShownText(ini.N1).c_str());
  ShowLine("N2:  %s\n", platform::ShownText(ini.N2).c_str());
  ShowLine("N3:  %s\n", platform::ShownText(ini.N3).c_str());
  ShowLine("RUC: %s\n", platform::ShownText(ini.RUCDistribuidor).c_str());
  ShowLine("DV:  %s\n", platform::ShownText(ini.DVDistribuidor).c_str());
  return true;
}

bool PRINTER::ObtenerCaracteristicasImpresor(CARACTERISTICAS_IMPRESOR& caps) {
  if (!Run("%c", CMD_GET_CAPABILITIES_CF)) return false;
  PrinterRecords::FillCaracteristicas(fields_, caps);
  return true;
}

// The Z answer's own checks: field 5 (closing date) 0 means the Z was not done; field 2 must
// name the Z asked for.
bool PRINTER::CheckZ(unsigned z) {
  // The table count of 48 guarantees that fields 2 and 5 exist once Run succeeds.
  if (!Run("%c%c%u%c%c", CMD_GET_RECORD_Z, FS, z, FS, 'Z')) return false;
  if (PrinterRecords::ToInteger(fields_[5]) == 0) return SetError("Zeta no realizada");
  int64_t answered = PrinterRecords::ToInteger(fields_[2]);
  // For z = 12, an answer of "12" passes and "0" or "13" fails. Asking for Z 0 always fails.
  if (answered == 0 || answered != static_cast<int64_t>(z)) return SetError("La Zeta no existe");
  return true;
}

bool PRINTER::ObtenerZ(unsigned z, Eprom::ZDATA& data) {
  if (!CheckZ(z)) return false;
  PrinterRecords::FillZData(fields_, data);
  return true;
}

bool PRINTER::ExisteZ(uint32_t z) { return CheckZ(z); }

// The printer's kind byte does not follow the enum value. For example, TipoNotaCredito (2) sends
// '3' and TipoReporteX (8) sends '5'.
bool PRINTER::GetZRange(unsigned& first, unsigned& last, Constantes::TiposDocumento type,
                        unsigned number) {
  char kind;
  switch (type) {
    case Constantes::TipoFactura:
      kind = '1';
      break;
    case Constantes::TipoNotaCredito:
      kind = '3';
      break;
    case Constantes::TipoNotaDebito:
      kind = '2';
      break;
    case Constantes::TipoDocumentoNoFiscal:
      kind = '4';
      break;
    case Constantes::TipoReporteX:
      kind = '5';
      break;
    case Constantes::TipoDocumento19:
      kind = '6';
      break;
    default:
      // An unlisted type sends nothing and leaves last_error_ and refused_ as the previous command
      // left them.
      return false;
  }
  if (!Run("%c%c%c%c%u", CMD_GET_DOC_NUM_Z_RANGE, FS, kind, FS, number)) return false;
  // The four expected fields make indexes 2 and 3 safe. Each int64 value is narrowed to unsigned.
  first = static_cast<unsigned>(PrinterRecords::ToInteger(fields_[2]));
  last = static_cast<unsigned>(PrinterRecords::ToInteger(fields_[3]));
  return true;
}

bool PRINTER::GetRange(const char* from, const char* to, char source, unsigned& first,
                       unsigned& last) {
  // Both dates have their link bytes blanked. The source byte is 'A' for ObtenerRangoZetasAudit
  // and 'C' for ObtenerRangoZetasEprom.
  if (!Run("%c%c%s%c%s%c%c", CMD_GET_AUDIT_RANGE_Z_NUM, FS, CleanText(from).c_str(), FS,
           CleanText(to).c_str(), FS, source)) {
    return false;
  }
  first = static_cast<unsigned>(PrinterRecords::ToInteger(fields_[2]));
  last = static_cast<unsigned>(PrinterRecords::ToInteger(fields_[3]));
  return true;
}

bool PRINTER::ObtenerRangoZetasAudit(const char* from, const char* to, unsigned& first,
                                     unsigned& last) {
  ShowLine("Busqueda de rango de Fechas en CINTA: FechaIni %s, FechaFin %s\n", from, to);
  if (!GetRange(from, to, 'A', first, last)) return false;
  ShowLine("Obtuve ZIni %u, ZFin %u\n", first, last);
  return true;
}

bool PRINTER::ObtenerRangoZetasEprom(const char* from, const char* to, unsigned& first,
                                     unsigned& last) {
  ShowLine("Busqueda de rango de Fechas en EPROM: FechaIni %s, FechaFin %s\n", from, to);
  return GetRange(from, to, 'C', first, last);
}

bool PRINTER::ReadBlock(char which, char& id, unsigned& z, std::string& data) {
  // An empty id field gives a NUL id. The five expected fields make indexes 2 to 4 safe.
  id = fields_[2].empty() ? '\0' : fields_[2][0];
  z = static_cast<unsigned>(PrinterRecords::ToInteger(fields_[3]));
  data = fields_[4];
  // On a terminal the download's status line stands for the block lines.
  if (StatusLine::Terminal() == nullptr) {
    const std::string shown_id = platform::ShownText(fields_[2].substr(0, 1));
    ShowLine("%c. Z = %04u, Id '%s', infolen = %u\n", which, z, shown_id.c_str(),
             static_cast<unsigned>(data.size()));
  }
  return true;
}

bool PRINTER::ObtenerPrimerBloqueAuditoria(unsigned first, unsigned last, char& id, unsigned& z,
                                           std::string& data) {
  // The Z numbers are zero-padded to at least four digits (7 becomes "0007"), and wider numbers
  // are not cut. The first block must be requested before ObtenerSiguienteBloqueAuditoria reads
  // the next.
  if (!Run("%c%c%04u%c%04u", CMD_GETFIRST_AUDIT, FS, first, FS, last)) return false;
  return ReadBlock('1', id, z, data);
}

bool PRINTER::ObtenerSiguienteBloqueAuditoria(char& id, unsigned& z, std::string& data) {
  if (!Run("%c", CMD_GETNEXT_AUDIT)) return false;
  return ReadBlock('2', id, z, data);
}

bool PRINTER::ObtenerSecuenciaAuditoria(uint32_t& sequence) {
  if (!Run("%c", CMD_GET_AUD_SEQ)) return false;
  // ToInteger's int64 value is narrowed to 32 bits.
  sequence = static_cast<uint32_t>(PrinterRecords::ToInteger(fields_[2]));
  return true;
}

// Field 2 is the first field after the two status words. Each command passed here expects three
// fields.
bool PRINTER::GetField2(unsigned char code, std::string& out) {
  if (!Run("%c", code)) return false;
  out = fields_[2];
  return true;
}

bool PRINTER::ObtenerClavePublica(std::string& key) { return GetField2(CMD_GET_PUBLIC_KEY, key); }
bool PRINTER::ObtenerVersion(std::string& version) { return GetField2(CMD_GET_VERSION, version); }
bool PRINTER::ObtenerPrimerBloqueLog(std::string& block) {
  return GetField2(CMD_GETFIRST_LOG, block);
}
bool PRINTER::ObtenerSiguienteBloqueLog(std::string& block) {
  return GetField2(CMD_GETNEXT_LOG, block);
}

bool PRINTER::GetLine(unsigned char code, unsigned parameter, char* out, size_t size) {
  if (!Run("%c%c%u", code, FS, parameter)) return false;
  // At most one leading control code is dropped before PrinterRecords::ToText writes the field
  // into the caller's buffer of `size` bytes.
  PrinterRecords::ToText(SkipControlCodes(fields_[2].c_str()), out, size);
  return true;
}

bool PRINTER::ObtenerDireccionFiscal(unsigned line, char* out, size_t size) {
  return GetLine(CMD_GET_FISCAL_ADDRESS, line, out, size);
}

bool PRINTER::ObtenerNombreFantasia(char* out, size_t size) {
  return GetLine(CMD_GET_FANTASY, 1, out, size);
}

bool PRINTER::AbrirCopiaDocumento() { return Run("%c%c%c", CMD_OPEN_DNF, FS, 'C'); }

bool PRINTER::ImprimirLineaCopia(const char* text) {
  // The copy line is sent with its link bytes blanked. It must come between AbrirCopiaDocumento
  // and CerrarCopiaDocumento.
  return Run("%c%c%s", CMD_PRINT_TEXT_DNF, FS, CleanText(text).c_str());
}

bool PRINTER::CerrarCopiaDocumento() { return Run("%c", CMD_CLOSE_DNF); }

bool PRINTER::ChangeDateTime(const DateTime::Date& date, const DateTime::Time& time) {
  char day[16];
  char hour[16];
  // Each value is written into its own 16-byte buffer before Run joins them with FS.
  date.ToASCII(day, sizeof day, 1);
  time.ToASCII(hour, sizeof hour, 2);
  return Run("%c%c%s%c%s", CMD_SET_DATE_TIME, FS, day, FS, hour);
}

bool PRINTER::GetDateTime(DateTime::Date& date, DateTime::Time& time) {
  if (!Run("%c", CMD_GET_DATE_TIME)) return false;
  // The date and time are built from the text of fields 2 and 3, which the four expected fields
  // guarantee.
  date = DateTime::Date(fields_[2].c_str());
  time = DateTime::Time(fields_[3].c_str());
  return true;
}

bool PRINTER::Z() { return Run("%c%c%c", CMD_DAILY_CLOSE, FS, 'Z'); }

bool PRINTER::SetEpsonNumbers() {
  if (!Run("%c", CMD_GET_CONFIG)) return false;
  // The first byte of field 4 is saved before the change so UnsetEpsonNumbers can restore it. It
  // is saved even if the following set command fails.
  saved_config_ = fields_[4].empty() ? '\0' : fields_[4][0];
  return Run("%c%c%c%c%c", CMD_SET_CONFIG, FS, '3', FS, 'M');
}

bool PRINTER::UnsetEpsonNumbers() {
  // Sends the byte saved by SetEpsonNumbers, which must have run first on this object.
  return Run("%c%c%c%c%c", CMD_SET_CONFIG, FS, '3', FS, saved_config_);
}
