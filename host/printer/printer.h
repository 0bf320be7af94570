// PRINTER: one link to the fiscal printer and the printer commands that the host tools use.
//
// Every command goes through one path: the request is built as text (command byte, then each
// parameter after a field separator 0x1C), sent through the fiscal link, the two status words of
// the answer are examined, the answer is split into fields and the field count is compared with
// the command table. Nothing throws: each operation returns false (or a negative code) and leaves
// a Spanish text, in code page 850, in the object's last error text (GetLastError).
//
// After a command whose status check passed, the last error text holds "Error fiscal: " even when
// the command succeeded. A record out-parameter is written only after the command passed all of
// its checks.
//
// A text that a caller hands in (a copy line, the dates of a date range) goes into its field with
// every link byte blanked (IsLinkByte): no caller's text can end the frame or add a field.
//
// One thread uses a PRINTER. The retry counts and the Epson mode are settings of the whole fiscal
// link, not of one object. The destructor does not close the link: CerrarPuerto does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/printer/printer_records.h"

namespace DateTime {
class Date;
class Time;
}  // namespace DateTime

namespace Constantes {

// The printer's document types, as GetZRange takes them.
enum TiposDocumento : int {
  TipoFactura = 1,
  TipoNotaCredito = 2,
  TipoNotaDebito = 3,
  TipoDocumentoNoFiscal = 4,
  TipoReporteX = 8,
  TipoDocumento19 = 19,  // a kind that the printer can look up; no tool asks for it
};

}  // namespace Constantes

class PRINTER {
 public:
  using INFO_STATUS = PrinterRecords::INFO_STATUS;
  using INFO_MEM = PrinterRecords::INFO_MEM;
  using TOTALESIVA = PrinterRecords::TOTALESIVA;
  using CARACTERISTICAS_IMPRESOR = PrinterRecords::CARACTERISTICAS_IMPRESOR;

  // Command codes.
  static constexpr unsigned char CMD_STATUS_REQUEST = 0x2A;
  static constexpr unsigned char CMD_DAILY_CLOSE = 0x39;
  static constexpr unsigned char CMD_DAILY_CLOSE_BY_DATE = 0x3A;
  static constexpr unsigned char CMD_GET_RECORD_Z = 0x3C;
  static constexpr unsigned char CMD_GET_DOC_NUM_Z_RANGE = 0x3D;
  static constexpr unsigned char CMD_OPEN_DNF = 0x48;
  static constexpr unsigned char CMD_PRINT_TEXT_DNF = 0x49;
  static constexpr unsigned char CMD_CLOSE_DNF = 0x4A;
  static constexpr unsigned char CMD_SET_DATE_TIME = 0x58;
  static constexpr unsigned char CMD_GET_DATE_TIME = 0x59;
  static constexpr unsigned char CMD_SET_CONFIG = 0x64;
  static constexpr unsigned char CMD_GET_CONFIG = 0x66;
  static constexpr unsigned char CMD_GET_WORKING_MEMORY = 0x67;
  static constexpr unsigned char CMD_GET_CAPABILITIES_CF = 0x68;
  static constexpr unsigned char CMD_GET_INIT_DATA = 0x73;
  static constexpr unsigned char CMD_GET_VERSION = 0x7F;
  static constexpr unsigned char CMD_GET_FISCAL_ADDRESS = 0x92;
  static constexpr unsigned char CMD_GET_FANTASY = 0x99;
  static constexpr unsigned char CMD_GET_PUBLIC_KEY = 0xA0;
  static constexpr unsigned char CMD_GET_AUDIT_RANGE_Z_NUM = 0xA1;
  static constexpr unsigned char CMD_GETFIRST_AUDIT = 0xA2;
  static constexpr unsigned char CMD_GETNEXT_AUDIT = 0xA3;
  static constexpr unsigned char CMD_GET_AUD_SEQ = 0xA4;
  static constexpr unsigned char CMD_GETFIRST_LOG = 0xAA;
  static constexpr unsigned char CMD_GETNEXT_LOG = 0xAB;

  // One row of the command table; the counts include the two status fields.
  struct COMANDO {
    uint32_t Codigo;
    const char* Nombre;
    uint32_t CamposRollo;  // expected answer fields from a roll printer
    uint32_t CamposOtros;  // from any other printer
  };
  static const COMANDO Comandos[25];

  // The model names by group; a version text holding one of them classifies the printer.
  static const char* const ModelosRollo[3];
  static const char* const ModelosHoja[3];

  static constexpr size_t BUFFER_SIZE = 2048;

  PRINTER();
  PRINTER(const PRINTER&) = delete;
  PRINTER& operator=(const PRINTER&) = delete;

  // Common path.
  // Expected field count of `code` for this printer's model group; 0 for a code not in the table.
  unsigned GetAnswerFields(unsigned char code) const;
  // Name of `code` in the table; nullptr for a code not in the table.
  static const char* GetCommandName(unsigned char code);
  // Sends the request and fetches its answer into `answer` (BUFFER_SIZE bytes): 0 done, -1 a
  // printer error, -2 a fiscal error, -3 a communications failure (the link failed, the answer
  // could not be fetched, or its status words are malformed).
  int SendCommand(const char* request, char* answer);
  // Decodes the status words of `answer`: 0, -1 or -2 as above, -3 when the answer does not start
  // with two status words of four hexadecimal digits, separated by FS and followed by FS or its
  // end.
  int CheckAnswer(const char* answer);
  // One command: sends it, splits the answer into `fields` and checks their count.
  bool ExecCommand(const char* request, char* answer, std::vector<std::string>& fields,
                   unsigned expected);
  // Value of the 4 characters at `text`, read as hexadecimal (no validation).
  static int Xtoi(const char* text);
  // Writes bits 15 down to 0 of `word` as '1'/'0' characters and a NUL (17 bytes).
  static void Expand(uint16_t word, char* out);
  // The text without its first byte when that is one of the printer's control codes 0xF1, 0xF2
  // or 0xF8.
  static const char* SkipControlCodes(const char* text);
  // Whether the link gives `c` a meaning: STX, ETX, ACK, DC2, DC4, NAK, ESC or FS. None of them
  // may stand in a text field of a request: the frame has no escaping, so such a byte would end
  // the frame, pass for a reply of the link, or split the field.
  static bool IsLinkByte(unsigned char c);
  // Replaces every link byte of the NUL-terminated `text` by a blank, in place; every other
  // byte, LF among them, stays. What a copy line becomes is what the printer prints.
  static void BlankLinkBytes(char* text);
  // A copy of `text` with its link bytes blanked.
  static std::string CleanText(const char* text);
  std::string GetLastError() const { return last_error_; }
  // Whether the last command was refused by the printer: its answer carried printer or fiscal
  // error bits, or was the printer's "ERROR" answer. False after a success and after any other failure (no answer, an answer without
  // status words or with the wrong number of fields), which a caller may need to tell apart
  // from the printer's own "no".
  bool Refused() const { return refused_; }
  void SetVerbose(bool verbose);
  // A progress line on the standard output, with the verbose flag only; a status line shown on
  // the terminal is broken for it. The audit blocks' lines ("1. Z = ...", "2. Z = ...") are left
  // out while the process has a status line (base/status_line.h), which stands for them.
  void ShowLine(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // True when `version` names a roll model, false when it names a sheet model; for any other
  // version text prints "Modelo \"%s\" no reconocido\n" and ends the process with status 1.
  static bool EsModeloRollo(const std::string& version);

  // Whether `version` names a model the tools know; when it does, the model group is taken from
  // it (EsRollo), as AbrirPuerto takes it, but an unknown model ends nothing.
  bool ConoceModelo(const std::string& version);

  // Link.
  bool AbrirPuerto(unsigned port);
  // A link that the caller opened on a device of its own choosing (fiscal/device_open.h): the
  // commands go through it from now on, and CerrarPuerto closes it.
  void UsarEnlace(int handle) { handle_ = handle; }
  // The connection check: two status requests, each tried as every command is (three tries of
  // each kind): a request that gets no answer, a NAK, a damaged answer or one that never ends is
  // sent again. Fails with "El controlador fiscal no responde", or, when answers came damaged or
  // refused during the check, fiscal::kDamagedAnswersText; that text is also said (platform/
  // messages.h) unless the link has said already that the printer never answered.
  bool VerificarConexion();
  bool CerrarPuerto();

  // Commands.
  bool ObtenerInformacionStatus(INFO_STATUS& status);
  bool ObtenerMemoriaTrabajo(INFO_MEM& mem);
  bool ObtenerDatosInicializacion(Eprom::INIDATA& ini);
  bool ObtenerCaracteristicasImpresor(CARACTERISTICAS_IMPRESOR& caps);
  bool ObtenerZ(unsigned z, Eprom::ZDATA& data);
  bool ExisteZ(uint32_t z);
  bool GetZRange(unsigned& first, unsigned& last, Constantes::TiposDocumento type, unsigned number);
  bool ObtenerRangoZetasAudit(const char* from, const char* to, unsigned& first, unsigned& last);
  bool ObtenerRangoZetasEprom(const char* from, const char* to, unsigned& first, unsigned& last);
  bool ObtenerPrimerBloqueAuditoria(unsigned first, unsigned last, char& id, unsigned& z,
                                    std::string& data);
  bool ObtenerSiguienteBloqueAuditoria(char& id, unsigned& z, std::string& data);
  bool ObtenerSecuenciaAuditoria(uint32_t& sequence);
  bool ObtenerClavePublica(std::string& key);
  bool ObtenerVersion(std::string& version);
  bool ObtenerPrimerBloqueLog(std::string& block);
  bool ObtenerSiguienteBloqueLog(std::string& block);
  bool ObtenerDireccionFiscal(unsigned line, char* out, size_t size);
  bool ObtenerNombreFantasia(char* out, size_t size);
  bool AbrirCopiaDocumento();
  bool ImprimirLineaCopia(const char* text);
  bool CerrarCopiaDocumento();
  bool ChangeDateTime(const DateTime::Date& date, const DateTime::Time& time);
  bool GetDateTime(DateTime::Date& date, DateTime::Time& time);
  bool Z();
  bool SetEpsonNumbers();
  bool UnsetEpsonNumbers();

  bool EsRollo() const { return rollo_; }
  const std::string& Version() const { return version_; }

 private:
  // Builds the request into the request buffer and runs it with the table's count for its code.
  bool Run(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool SetError(const char* text);
  bool GetRange(const char* from, const char* to, char source, unsigned& first, unsigned& last);
  bool ReadBlock(char which, char& id, unsigned& z, std::string& data);
  bool GetField2(unsigned char code, std::string& out);
  bool GetLine(unsigned char code, unsigned parameter, char* out, size_t size);
  bool CheckZ(unsigned z);
  int CheckPrinterWord(uint16_t word);
  int CheckFiscalWord(uint16_t word);

  int handle_ = -1;
  char request_[BUFFER_SIZE] = {};
  char answer_[BUFFER_SIZE] = {};
  char fiscal_bits_[20] = {};
  char printer_bits_[20] = {};
  std::vector<std::string> fields_;
  std::string last_error_;
  bool refused_ = false;
  char saved_config_ = 0;
  bool rollo_ = false;
  std::string version_;
  bool verbose_ = false;
};
