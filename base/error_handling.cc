/*
 * Keeps one error record, in slot 0, holding the last code, its description and a formatted
 * context. Return and vReturn format the context, and Store fills in the code and looks the
 * description up in a table of console texts. ReturnAddingContext puts a new text in front of the
 * stored context. Abort sets a flag and ends the process.
 */
#include "base/error_handling.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ErrorHandling {

namespace {

// One table row; GetDescription matches on code.
struct Description {
  int code;
  const char* text;
};

// Console texts, code page 850.
constexpr Description ErrDescriptions[] = {
    {ERR_NONE, "No error"},
    {ERR_READ, "Error de lectura"},
    {ERR_WRITE, "Error de escritura"},
    {ERR_OPEN, "Error de apertura"},
    {ERR_SEEK, "Error de posicionamiento"},
    {ERR_CLOSE, "Error de cierre"},
    {ERR_FIELD_FORMAT, "Error en formato de campo"},
    {ERR_EOF, "Fin de archivo"},
    {ERR_MUTEX, "Error de mutex"},
    {ERR_SEMAPHORE, "Error de sem\xA0" "foro"},
    {ERR_CLOCK, "Error de reloj de tiempo real"},
    {ERR_DEVICE, "Error de dispositivo"},
    {ERR_TIMEOUT, "Tiempo de espera agotado"},
    {ERR_PARAMETER, "Par\xA0metro inv\xA0lido"},
    {ERR_ANSWER, "Respuesta inv\xA0lida"},
    {ERR_FISCAL_CONTROLLER, "Error de controlador fiscal"},
    {ERR_Z_NUMBER, "N\xA3mero de Z no consistente"},
    {ERR_DAILY_CLOSE, "Error en cierre diario"},
    {ERR_CONTROLLER_STATE, "Error en estado de controlador"},
    {ERR_ABORTED, "Proceso abortado"},
    {ERR_NO_MORE_CHANGES, "No se pueden realizar m\xA0s cambios"},
    {ERR_SOCKET_VERSION, "Error en versi\xA2n de socket"},
    {ERR_SOCKET_BIND, "Error en bind de socket"},
    {ERR_SOCKET_SELECT, "Error en select de socket"},
    {ERR_EPROM_NOT_BLANK, "La Eprom no est\xA0 en blanco"},
    {ERR_EPROM_FORMAT, "Error formateando la Eprom"},
    {ERR_EPROM_CHECKSUM, "Error de Checksum en Eprom"},
    {ERR_EPROM_MARKS, "Marcas de Eprom inv\xA0lidas"},
    {ERR_EPROM_DATA, "Inconsistencia de datos en Eprom"},
    {ERR_INIT_DATA_CRC, "Error de crc en datos inicializaci\xA2n"},
    {ERR_EPROM_IVA_RESP, "Error de Resp. IVA en Eprom"},
    {ERR_Z_RECORD_CRC, "Error de crc en record Z"},
    {ERR_BAD_RECORDS_QUOTA, "Cuota m\xA0xima de records malos alcanzada"},
    {ERR_MAX_BLOCKINGS, "Exceso m\xA0xima cantidad de bloqueos"},
    {ERR_EPROM_CHANGED, "Cambi\xA2 la eprom"},
    {ERR_KEY_READ, "Error leyendo claves de encriptaci\xA2n"},
    {ERR_KEY_GENERATION, "Error generando claves de encriptaci\xA2n"},
    {ERR_AUDIT_SIGNATURE, "Error en firma de cinta de auditor\xA1" "a"},
    {ERR_AUDIT_CONSISTENCY, "Error de consist. en cinta de auditor\xA1" "a"},
    {ERR_AUDIT_HEADER, "Encabezado de auditor\xA1" "a corrupto"},
    {ERR_AUDIT_INVALID, "Cinta de auditor\xA1" "a inv\xA0lida"},
    {ERR_AUDIT_WRONG, "Cinta de auditor\xA1" "a incorrecta"},
    {ERR_AUDIT_MAX_CHANGES, "Cantidad m\xA0xima de cambios de auditor\xA1" "a"},
    {ERR_AUDIT_FULL, "Cinta de auditor\xA1" "a llena"},
    {ERR_PERSISTENCE, "Error de persistencia"},
    {ERR_SOFTWARE_REVISION, "Revisi\xA2n de software no coincide con Eprom"},
    {ERR_MAX_REVISIONS, "Exceso m\xA0xima cantidad de revisiones"},
    {ERR_MAX_ZETAS, "Exceso m\xA0xima cantidad de zetas"},
    {ERR_CONTROLLER_RETIRED, "Controlador fiscal dado de baja"},
    {ERR_COMMAND_EXECUTION, "Error de ejecucion en comando"},
    {ERR_NO_CONNECTION, "No hay conexi\xA2n"},
};
// Fifty-one rows, one for each code from 0 to 50. The assert checks the count only, not that each
// code appears.
static_assert(sizeof(ErrDescriptions) / sizeof(ErrDescriptions[0]) == 51);

constexpr const char* kNoDescription = "No description available.";
constexpr const char* kNoContext = "No context given.";

// One record per thread slot; this system uses slot 0 only.
ErrorRecord Errors[System::MAX_THREADS];

// Scratch buffers of ReturnAddingContext: the new text, then the join.
char AuxBuffer[MAX_CONTEXT];
// The join is built here rather than in record.context, because Join reads the old context while
// it writes the new text.
char AuxBuffer2[MAX_CONTEXT];

// Always slot 0, so every call shares one record.
int GetThreadIndex() { return 0; }

ErrorRecord& Current() { return Errors[GetThreadIndex()]; }

// A linear scan in which the first matching row wins; a code without a row gets kNoDescription.
const char* GetDescription(ErrNo code) {
  for (const Description& row : ErrDescriptions) {
    if (row.code == code) return row.text;
  }
  return kNoDescription;
}

// Appends `text` to the `used` characters of `out`, cut so that the whole stays within
// MAX_CONTEXT - 1 characters; returns the new length.
std::size_t Append(char* out, std::size_t used, const char* text) {
  // Requires used to be at most MAX_CONTEXT - 1, so room cannot wrap. With MAX_CONTEXT 256 and
  // used 254, room is 1 and ": " is cut to ":".
  std::size_t room = MAX_CONTEXT - 1 - used;
  std::size_t length = std::min(std::strlen(text), room);
  std::memcpy(out + used, text, length);
  out[used + length] = '\0';
  return used + length;
}

// "outer: inner", cut to MAX_CONTEXT - 1 characters.
void Join(char* out, const char* outer, const char* inner) {
  // The outer text is cut first, so a long outer text can crowd out the separator and the whole
  // inner context.
  std::size_t used = Append(out, 0, outer);
  used = Append(out, used, ": ");
  Append(out, used, inner);
}

// Returns false for every real error, so a caller can return the result directly as its own
// failure.
bool Store(ErrNo code) {
  ErrorRecord& record = Current();
  record.code = code;
  record.description = GetDescription(code);
  return code == ERR_NONE;
}

}  // namespace

bool Aborted = false;

bool vReturn(ErrNo code, const char* format, va_list args) {
  ErrorRecord& record = Current();
  if (format == nullptr) {
    // Passed through "%s" so that the fixed text is never read as a format.
    std::snprintf(record.context, sizeof record.context, "%s", kNoContext);
  } else {
    std::vsnprintf(record.context, sizeof record.context, format, args);
  }
  return Store(code);
}

bool Return(ErrNo code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool result = vReturn(code, format, args);
  va_end(args);
  return result;
}

bool ReturnAddingContext(ErrNo code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The new text is cut to 255 characters before the join.
  std::vsnprintf(AuxBuffer, sizeof AuxBuffer, format, args);
  va_end(args);
  ErrorRecord& record = Current();
  // For example, "Loading" and a stored "Error reading" become "Loading: Error reading".
  Join(AuxBuffer2, AuxBuffer, record.context);
  // Copies the whole buffer, NUL included, over the old context.
  std::memcpy(record.context, AuxBuffer2, sizeof record.context);
  return Store(code);
}

const ErrorRecord* GetLastError() { return &Current(); }

const char* GetErrorDescription(ErrNo code) { return GetDescription(code); }

// std::exit runs exit handlers and static destructors, which may call Abort again; the flag makes
// such a call return instead of calling exit a second time. The format and its arguments are never
// read.
void Abort(const char* format, ...) {
  if (Aborted) return;
  Aborted = true;
  std::exit(1);
}

void AbortLastError() {
  const ErrorRecord* record = GetLastError();
  Abort("%s: %s", record->description, record->context);
}

// Returns true whatever the condition.
bool Warning(bool condition, const char* format, ...) { return true; }

void Init() {}

}  // namespace ErrorHandling
