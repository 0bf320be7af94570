// The fiscal link's call interface: a flat set of C functions over one process-wide table of
// 30 port records. A caller opens a link on a serial port (or a TCP connection) and gets a
// fiscal-link handler, the index 0..29 of the port record; every later call takes it first.
//
// The same functions, with the same names, arguments and results, are exported by the shared
// library libcoblenix32.so (see fiscal/coblenix32.h, the C header of that library). They have C
// linkage here too, so there is exactly one definition of each.
//
// Results are fiscal-link result codes (the constants below): 0 success, negative failures.
// Nothing here reports through the last-error record; the trace (FILELOG) is the only record
// of what went wrong.
//
// Threading: any thread may call any operation. One exchange per record at a time, enforced by
// the record's exclusion; exchanges on different records run side by side, each with its own
// answer and working buffers, so a printer that does not answer holds no other handler
// (exchange_lock.h). The settings are the process's and never wait; Abort never waits.
//
// Every operation checks its handler and its pointers before it touches anything: a handler
// outside 0..29 gives the operation's code for it, a null pointer -1 (OpenTcpFiscal: -13).
#pragma once

#include <cstdint>

namespace fiscal {

// Fiscal-link result codes.
inline constexpr int kOk = 0;
inline constexpr int kErrLine = -1;          // transport or line failure, bad port number, bad answer
inline constexpr int kErrHandler = -2;       // handler outside 0..29, or record not initialised
inline constexpr int kErrBusy = -3;          // exclusion not created, or record busy
inline constexpr int kErrRetries = -4;       // retries exhausted, or time-out in the exchange
inline constexpr int kErrRefused = -5;       // port already open here, or held by another program
inline constexpr int kErrNoPacket = -7;      // nothing sent yet on the record; port not open
inline constexpr int kErrNoText = -8;        // the last answer holds no text
inline constexpr int kErrAnswerA1 = -9;      // normal mode: the matching answer's command is 0xA1
inline constexpr int kErrAborted = -10;      // ended by Abort
inline constexpr int kErrNoFreeRecord = -11; // no free record for a TCP link
inline constexpr int kErrSocket = -12;       // creating or binding the TCP socket failed
inline constexpr int kErrHostNotFound = -13; // host name not found
inline constexpr int kErrConnect = -14;      // TCP connection failed or timed out

inline constexpr int kPortCount = 30;        // records 0..29; COM<n> uses record n-1
inline constexpr int kInterfaceVersion = 422;

// Longest command text MandaPaqueteFiscal takes: 1016 bytes, 1015 with the new protocol.
// A longer command is refused with kErrLine and nothing is sent; a command that holds STX or
// ETX is refused with kErrHandler, nothing sent and the packet number left as it was.
inline constexpr int kMaxCommand = 1016;
// An answer buffer of this size always holds what UltimaRespuesta copies.
inline constexpr int kAnswerBufferSize = 1024;

// Keep-alive callback: called with the byte (DC2 0x12 or DC4 0x14) and the handler while the
// printer reports it is busy.
using KeepAliveFn = void (*)(int byte, int handler);
// Idle hook: called after each empty 200 ms slice of a busy-waiting wait (the window tools
// process their pending events there). nullptr = none.
using IdleHookFn = void (*)();

extern "C" {

// Opens serial port COM<port> (1..30): the device named by FISCAL_COM<port>, else by the ports
// settings files, else /dev/ttyS<port-1>, at the rate FISCAL_BAUD<port> or the files name (1200
// to 115200, none 9600; platform/port_settings.h). mode 1 = ANSI (texts converted between
// Windows-1252 and CP850), any other value = ASCII. Returns the handler (port-1), or -1 (bad port
// number, a setting that cannot be taken, no such device, line set-up failed) or -5 (already
// open in this process, or held by another program).
// Forces busy-waiting on. With the rate "auto" the first exchange is preceded by the search for
// the printer's rate; these messages (SetMessageHandler) belong to the open
// (line_rate.h, platform/serial_failure.h): a settings file that is not read, why the device did
// not open and what to do about it, the refusal of a setting, the rate found, and, when the link's first exchange gets no answer,
// that the printer does not answer and the hint to search when the link is at a set rate.
int OpenComFiscal(int port, int mode);
// The handler of a serial port already opened by this process: port-1, -1 (port outside
// 1..30) or -7 (not open).
int ReOpenComFiscal(int port);
// Opens a TCP link to host:port with a per-byte time-out in ms (-1 no wait before each socket
// call, 0 no limit), the link's own. Returns the handler once the connection is made (with -1
// and 0 the connect waits until it is made or refused), or -1 (a time-out below -1), -11, -12,
// -13, -14 (also for a port outside 1..65535); the refusals come before anything is tried, and
// a failed open changes no link. Forces busy-waiting on.
int OpenTcpFiscal(const char* host, int port, int32_t timeout_ms, int mode);
// Closes the record's link, once a call that another thread runs on it has ended (from inside a
// call of this thread's own: as soon as that thread lets the record go). The packet numbers and
// the exclusion stay; the answer reads give -2 until the record is opened again, and -7 then
// until its first command. A handler outside 0..29, or a record never opened, is left alone.
void CloseComFiscal(int handler);
// Closes every record that this process opened.
void CleanUp(void);

// Frames the command text (command byte, then FS-separated fields; no NUL inside), sends it
// and waits for the answer that carries its packet number. 0, -1 (command null or longer than
// kMaxCommand), -2 (also a command holding STX or ETX), -3, -4, -9, -10.
int MandaPaqueteFiscal(int handler, const char* command);
// Copies the last answer's text (the frame from its printer status field on, without the
// ETX) into buffer, NUL-terminated; buffer holds kAnswerBufferSize bytes (at least 1019).
// 0, -1 (buffer null), -2, -3, -7, -8.
int UltimaRespuesta(int handler, char* buffer);
// The two status words of the last answer. 0, -1 (a pointer null), -2, -3, -7, -8 (the last
// answer has no text).
int UltimoStatus(int handler, int16_t* fiscal_status, int16_t* printer_status);
// Two status requests "*" (the packet number advanced once more in between); the result of
// the second, or -2, -10.
int InitFiscal(int handler);
// 422.
int VersionDLLFiscal(void);
// A short Spanish text for a result code of these operations, in the charset of the user's
// locale (UTF-8 in a UTF-8 locale, else code page 850), for as long as the process runs: 0 and
// any positive value (a handler, a rate) "correcto", any other unknown value "resultado
// desconocido". Never null.
const char* TextoResultado(int resultado);

// Process-wide switches.
int SetModoEpson(int on);            // always 0
void ProtocolMode(int on);           // the new protocol (an ESC after the packet number)
void BusyWaitingMode(int mode);      // on only for 1
int SetCmdRetries(int count);        // each returns the previous count; a negative count is
int SetSndRetries(int count);        // an almost unbounded one (compared as unsigned)
int SetRcvRetries(int count);
void SetKeepAliveHandler(KeepAliveFn fn);         // nullptr removes it
void SetKeepAliveHandlerStdCall(KeepAliveFn fn);  // a second slot; same convention on Linux
// The process-wide idle hook of busy-waiting waits (see IdleHookFn). nullptr removes it.
void SetIdleHook(IdleHookFn hook);
// Where the library's messages to the user go (platform/messages.h): one line of code page 850
// text at a time, without its line feed. nullptr gives the standard error back, the default,
// where the line comes in the charset of the user's locale.
void SetMessageHandler(void (*handler)(const char* line));

// The record's exclusion. CheckAtomic: 0, or -1 (not created yet, handler outside 0..29,
// busy with busy-waiting off or inside an exchange, or held by this very thread: a call made
// from the idle hook never waits for itself, nor, inside an exchange, for another thread).
// EndAtomic: 0 when released, else -1.
int CheckAtomic(int handler);
int EndAtomic(int handler);

// Changes the baud rate of an open serial link: 0 or -1 (a failure writing the line settings
// closes the port).
int CambiarVelocidad(int handler, int32_t baud);
// Tries 1200..115200 baud with a status request each (one try of each kind on this link; the
// process's retry counts are left as they are); the rate that answered (an answer of command 0xA1
// in normal mode counts), where the link stays, or -1 (the link at 115200, or nothing tried from
// inside a call on the handler), or -2 for a handler outside 0..29 or not open (nothing tried).
// Both wait for a call that another thread runs on the handler, and give -1 at once instead
// from inside a call of this thread's own.
int32_t SearchPrn(int handler);
// Asks the exchange running on the record to end (-10) at its next abort test.
void Abort(int handler);
// Packet numbers of the last answer: the expected one, the received one, and its command
// byte. 0, -1 (a pointer null) or -2 (the outputs given are zeroed first).
int ObtenerNumeroDePaquetes(int handler, int* sent, int* received, int* command);

}  // extern "C"

// Beside the C interface, for the host's connection check (libcoblenix32 does not export it):
// the answers that came on the record since its open but not whole: frames refused with a NAK (a
// checksum that does not fit them, a frame too long), frames that began and never ended, and the
// printer's NAKs to requests that reached it damaged; 0 for a handler outside 0..29.
int DamagedAnswers(int handler);
// Whether the link has said, since the record's open, that the printer does not answer (with the
// hint to look for its rate) or that its answers come damaged (line_rate.h): the host's check then
// has nothing to add. False for a handler outside 0..29.
bool ToldUnanswered(int handler);
// What the host's connection check fails with when answers came damaged; the link says it too,
// in the place of the line that the printer does not answer and of the hint to look for another
// rate.
inline constexpr char kDamagedAnswersText[] =
    "El controlador fiscal responde con datos da\xA4" "ados";

}  // namespace fiscal
