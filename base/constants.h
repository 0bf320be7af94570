// The shared constants of the fiscal printer's vocabulary and limits.
//
// Every value here is a compile-time constant with internal linkage: each unit that includes the
// header has its own copy, and nothing depends on their addresses. The header is laid out by the
// namespace that owns each constant; further constants of the same vocabulary join the section of
// their namespace. Most of them describe the printer itself and are not consulted by the host
// tools.
//
// A few names are not compile-time values and are defined once, in the library:
// - Check::INVALID_REAL_VALUE, a decimal number (include base/real_number.h to use it);
// - the version texts Version::Marca, Version::Modelo and Version::Fecha;
// - Global::HostSettings, the process-wide settings object (include base/config.h to use it);
// - the installation's access codes, which are settings and never built into the program: see
//   Constantes::MasterProgramPassword.
#pragma once

#include <cstdint>

template <typename T>
class real_number;
class Config;

// General constants (unqualified names).

// The currency sign used while no currency-sign preference is set.
constexpr const char* DEFAULT_CURRENCY_SIGN = "$";
constexpr char DECIMAL_SYMBOL = '.';

// Decimals of amounts, prices and quantities, and the finest precision of any number.
constexpr int DECIMALES_MONTO = 2;
constexpr int DECIMALES_PRECIO = 4;
constexpr int DECIMALES_CANTIDAD = 3;
constexpr int MAXIMA_PRECISION = 8;

// Amount limits of a day, a document, one amount and one quantity.
constexpr double LIMITE_MAXIMO_DIARIO = 999999999.99;
constexpr double LIMITE_MAXIMO_DOCUMENTO = 999999999.99;
constexpr double LIMITE_MAXIMO_MONTO = 999999999.99;
constexpr double LIMITE_MAXIMA_CANTIDAD = 99999.0;
constexpr double LIMITE_FACTURA_DEFAULT = 999999999.99;

// Lines of the ticket's header, trailer, address, customer and fantasy name that the printer
// keeps, and how many of each it prints.
constexpr int HEADER_LINES = 10;
constexpr int TRAILER_LINES = 10;
constexpr int ADDRESS_LINES = 10;
constexpr int CUSTOMER_LINES = 5;
constexpr int FANTASY_LINES = 1;
constexpr int HEADER_LINES_PRINTED = 3;
constexpr int TRAILER_LINES_PRINTED = 4;
constexpr int ADDRESS_LINES_PRINTED = 3;
constexpr int CUSTOMER_LINES_PRINTED = 1;
constexpr int FANTASY_LINES_PRINTED = 1;

// Payment kinds, tax rates and fiscal texts of a document.
constexpr int MAXIMOS_PAGOS = 5;
constexpr int MAX_IVAs = 5;
constexpr int MAX_FISCAL_TEXT = 4;

constexpr const char* TARGET_NAME = "Panama";
constexpr char TARGET_CODE = 'P';

// Date and time format numbers (see base/date_time.h) of the printer's own reports.
constexpr int DefaultDateFormat = 8;
constexpr int DefaultTimeFormat = 3;

// Page sizes of a sheet printer.
constexpr int PAGE_SIZE_LETTER = 11;
constexpr int PAGE_SIZE_A4 = 12;
constexpr int PAGE_SIZE_LEGAL = 14;

// Characters of a roll line.
constexpr int PRINTER_WIDTH = 46;
constexpr int LOGO_WIDTH = 4;
constexpr int LOGO_HEIGHT = 1;
constexpr int MAX_LOGO_CUST_WIDTH = 576;
constexpr int MAX_LOGO_CUST_HEIGHT = 128;

// Widths of the expanded print of numbers, tax column, descriptions and codes.
constexpr int MAX_NUMERIC_EXPANSION = 13;
constexpr int IVA_COL_EXPANSION = 3;
constexpr int MAX_DESCRIPTION_EXPANSION = 28;
constexpr int MAX_CODE_EXPANSION = 30;

namespace Check {

// Markers of a value that is not valid.
constexpr int INVALID_VALUE = -1;
constexpr std::uint16_t INVALID_SHORT_VALUE = 0xFFFF;
constexpr std::uint8_t INVALID_CHAR_VALUE = 0xFF;
// -1.0 with unlimited precision and no auto-round; defined once, beside the decimal numbers.
extern const real_number<double> INVALID_REAL_VALUE;

}  // namespace Check

namespace Constantes {

// Document defaults.
constexpr char ResponsabilidadDefaultEmisor = 'O';
constexpr int DocumentoDefault = 1;
constexpr char SubDocumentoDefault = 'A';

// Barcode kinds: data digits without the check digit (ITF up to that many), name and name length.
constexpr int CodigoEAN13Digits = 12;
constexpr const char* CodigoEAN13Str = "EAN13";
constexpr int CodigoEAN13StrLen = 5;
constexpr int CodigoEAN8Digits = 7;
constexpr const char* CodigoEAN8Str = "EAN8";
constexpr int CodigoEAN8StrLen = 4;
constexpr int CodigoUPCADigits = 11;
constexpr const char* CodigoUPCAStr = "UPCA";
constexpr int CodigoUPCAStrLen = 4;
constexpr int CodigoITFMaxDigits = 18;
constexpr const char* CodigoITFStr = "ITF";
constexpr int CodigoITFStrLen = 3;
constexpr int CodeBarTrailerLine = 11;

constexpr int WeighableDigits = 5;
constexpr int WeighableBarcodeSize = 12;

// The installation's access codes (7 and 8 digits), read from its settings file at the first call
// (see base/access_codes.h); Check::INVALID_VALUE when the file or the code is missing or wrong.
int MasterProgramPassword();
int MaintenancePassword();

}  // namespace Constantes

namespace Eprom {

// Characters of a date (AAMMDD) and a time (HHMMSS).
constexpr int FECHASIZE = 6;
constexpr int HORASIZE = 6;

// The highest Z number; the Z indexes of the audit files hold MAX_ZETA + 1 entries.
constexpr int MAX_ZETA = 1900;
constexpr int MIN_ZETA = 95;

// Characters of the initialisation data's fields.
constexpr int MAX_RAZON_SOCIAL = 46;
constexpr int MAX_REG_ALPHA = 6;
constexpr int MAX_REG_NUM = 7;
constexpr int MAX_REGISTRO = 13;
constexpr int MAX_RUC = 30;
constexpr int MAX_NOMBRE = 46;
constexpr int MAX_DV = 2;

constexpr char IVARespDefault = 'O';
constexpr int MAX_ACUM_ALICUOTAS = 30;

}  // namespace Eprom

namespace EpromFuncs {

// The map of the 512 KB fiscal memory (byte addresses).
constexpr int EPROM_ORG = 0;
constexpr int REVISION_ORG = 128;
constexpr int MAX_REVISIONES = 16;
constexpr int DAT_INIT_ORG = 256;
constexpr int DAT_INIT_REV = 765;
constexpr int DAT_INIT_CRC = 766;
constexpr int IVARESP_ORG = 896;
constexpr int FISCALCATLEN = 6;
constexpr int IVARESP_NOT_USED = 0xFF;
constexpr int REC_LEN_ARG = 128;
constexpr int REC_FISC_ORG = 1024;
constexpr int REC_FISC_LEN = 256;
constexpr int REC_FISC_END = 0x7FA80;
constexpr int KEYS_ORG = 0x7FA80;
constexpr int KEYS_END = 0x7FF00;
constexpr int SEQUENCE_ORG = 0x7FFA0;
constexpr int SEQUENCE_END = 0x7FFAF;
constexpr int MAX_SEQUENCE_NUMBER = 128;
constexpr int TESTMF_REC_ORG = 0x7FFE0;
constexpr int TESTMF_REC_END = 0x7FFEF;
constexpr int TESTMF_USED = 0;
constexpr int TESTMF_NOT_USED = 0xFF;
constexpr int EPROM_END = 0x7FFFF;

// The four state marks, each written at a low and a high address.
constexpr int VERIFIEDMARK = 0xAA;
constexpr int ADDR_L_VERIFY = 0;
constexpr int ADDR_H_VERIFY = 0x7FFFF;
constexpr int FORMATMARK = 0xBB;
constexpr int ADDR_L_FORMAT = 1;
constexpr int ADDR_H_FORMAT = 0x7FFFE;
constexpr int INITIALMARK = 0xCC;
constexpr int ADDR_L_INIT = 2;
constexpr int ADDR_H_INIT = 0x7FFFD;
constexpr int KILLMARK = 0xDD;
constexpr int ADDR_L_KILL = 3;
constexpr int ADDR_H_KILL = 0x7FFFC;

// Record states and limits.
constexpr int FREE_RECORD = 0xFF;
constexpr int GOOD_RECORD = 0x0F;
constexpr int BAD_RECORD = 0;
constexpr int MAXNUMBEROFZ = 1900;
constexpr int MAXZREMANENT = 95;
constexpr int MAXBADRECORDS = 50;
constexpr int MAXEMPTYRECORDS = 5;
constexpr int MAX_TEST_MF = 16;

// Results of a revision check.
constexpr int NEWREV = 2;
constexpr int BADREV = 1;
constexpr int GOODREV = 0;
constexpr int ERRREV = -1;

}  // namespace EpromFuncs

namespace Version {

constexpr int Major = 1;
constexpr int Minor = 3;
constexpr int RecordZetaMajor = 1;
constexpr int RecordZetaMinor = 2;

// The maker, the model and the date of the version; nothing reads them.
extern const char* Marca;
extern const char* Modelo;
extern const char* Fecha;

}  // namespace Version

namespace Program {

constexpr int MAX_TEXTBUFFER_SIZE = 20;

}  // namespace Program

namespace Preferences {

constexpr int MAX_DESC_ANULACION = 40;
// Characters of the currency-sign preference, without its terminating NUL.
constexpr int MAX_CURRENCY_SIGN = 5;

// The installation's 6-digit recovery code, the default of the program password preference; read
// as Constantes::MasterProgramPassword is.
int RECOVER_PASSWORD();

}  // namespace Preferences

namespace EventDispatcher {

constexpr int MAX_CLIENTS = 10;

}  // namespace EventDispatcher

namespace System {

// Slots of the per-thread last-error table.
constexpr int MAX_THREADS = 30;

}  // namespace System

namespace ErrorHandling {

// Size of the last-error context buffer: at most MAX_CONTEXT - 1 characters and a NUL.
constexpr int MAX_CONTEXT = 256;

}  // namespace ErrorHandling

namespace Global {

// The process-wide settings object: empty at start, destroyed at exit; nothing opens it.
extern Config HostSettings;
// Does nothing.
void Init();

}  // namespace Global
