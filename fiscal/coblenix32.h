/* coblenix32.h: libcoblenix32, the fiscal link to a fiscal printer of the Panamanian kind over a
 * serial port or a TCP connection. Everything a program needs is in this header and in the
 * manual page coblenix32(3); build with
 *
 *     cc program.c $(pkg-config --cflags --libs coblenix32)
 *
 * THE LINK
 * A program opens a link to the printer on a serial port (OpenComFiscal) or over TCP
 * (OpenTcpFiscal) and gets a handler, a number 0..29; every other call takes it first. Each
 * command goes out with MandaPaqueteFiscal, which waits for the printer's answer to it; the
 * answer then stays in the link, where UltimaRespuesta and UltimoStatus read it, until the next
 * command on the same handler. CloseComFiscal ends the link: after it both reads give
 * COBLENIX32_ERR_HANDLER, and a link opened later on the same handler number reads
 * COBLENIX32_ERR_NOTHING_SENT until its own first command (it never reads an earlier link's
 * answer). Serial port n is always handler n-1, and a TCP link takes the first free handler,
 * which may be that of a serial port opened later: that port then gives
 * COBLENIX32_ERR_PORT_IN_USE. A program with printers on serial ports and over TCP opens the
 * serial ports first.
 *
 * A command is text: the command byte, then each of its fields after a field separator FS
 * (0x1C); at most 1016 bytes, and neither NUL, STX (0x02) nor ETX (0x03) inside. An answer's
 * text is the printer status word as 4 hexadecimal digits, FS, the fiscal status word as 4
 * hexadecimal digits, then the command's own fields, each after an FS. A few commands:
 *
 *     "*"     status request: the two status words and 11 numbers (the fifth is the number of
 *             the last daily closing, Z, done)
 *     "\x7F"  the printer's version text (its model)
 *     "Y"     the printer's date and time, YYMMDD and HHMMSS
 *
 * coblenix32(3) lists every command that the project's own tools send, with the fields of its
 * answer. The printer's sale commands (receipts, items, payments) are not among them: they are
 * in the printer maker's programming manual, and the link carries them as they are, as it
 * carries any command text.
 *
 * A command that the printer refuses still gets an answer (result COBLENIX32_OK): its status
 * words say why. Fiscal status bits: 3 unknown command, 4 a field not valid, 5 a command not
 * valid in the printer's state, 6 a total overflows, 7 fiscal memory full, 11 a Z is due or too
 * many items; 0 and 1 errors of the fiscal and the working memory. Printer status bit 2: a
 * mechanical fault.
 *
 * LINK MODES
 * The printers of this system speak the Epson mode: call SetModoEpson(1) once, before the first
 * command. In the default mode, the normal one, the link waits after each command for an
 * acknowledgement that such a printer never sends: every command then ends with -4 after
 * SndRetries waits of a byte time-out (6 seconds on a serial port). ProtocolMode(1) switches
 * the other way of framing on (an ESC after the packet number, commands up to 1015 bytes); the
 * printers of this system do not use it. Both modes are the whole process's.
 *
 * The open's `mode` chooses the texts' code page: 1 (ANSI) converts each command from its
 * second byte on from Windows-1252 to code page 850 before it is sent, and UltimaRespuesta
 * converts the answer back; any other value (ASCII) passes every byte as it is.
 *
 * RESULT CODES
 * Every call that gives an int gives 0 or one of these (the opens a handler, SearchPrn a rate,
 * the retry setters a count, SetModoEpson always 0); TextoResultado gives the text of each:
 *     COBLENIX32_OK                  0    success
 *     COBLENIX32_ERR_LINE            -1   a serial port number outside 1..30, a device that is
 *                                         missing, is no terminal or cannot be set up, a rate
 *                                         that is no rate or a device of a settings file that
 *                                         is no absolute path (see SERIAL PORTS); a rate
 *                                         change that failed; a TCP time-out below -1; a
 *                                         command longer than 1016 bytes, or a null pointer
 *                                         given to a call
 *     COBLENIX32_ERR_HANDLER         -2   a handler outside 0..29 or not open; a command that
 *                                         holds STX or ETX
 *     COBLENIX32_ERR_BUSY            -3   the handler is busy with another call: with
 *                                         busy-waiting off, or a call from inside a call (the
 *                                         idle hook, a keep-alive callback, which never wait)
 *     COBLENIX32_ERR_NO_ANSWER       -4   no answer within the retries and time-outs: a silent
 *                                         printer, a TCP peer gone, a printer in the other link
 *                                         mode or at another line rate, answers damaged every
 *                                         time
 *     COBLENIX32_ERR_PORT_IN_USE     -5   the serial port is open already in this process (or
 *                                         its handler holds a TCP link), another program holds
 *                                         it, or the system refuses it (see the device's group,
 *                                         usually dialout)
 *     COBLENIX32_ERR_NOTHING_SENT    -7   nothing sent yet on the link (UltimaRespuesta,
 *                                         UltimoStatus); the port is not open (ReOpenComFiscal)
 *     COBLENIX32_ERR_NO_TEXT         -8   the last answer holds no text (the last receive timed
 *                                         out, or an answer of only its command byte)
 *     COBLENIX32_ERR_ANSWER_A1       -9   normal mode: the answer's command byte is 0xA1
 *     COBLENIX32_ERR_ABORTED         -10  ended by Abort
 *     COBLENIX32_ERR_NO_FREE_HANDLER -11  no free handler for a TCP link (30 links are open)
 *     COBLENIX32_ERR_SOCKET          -12  the TCP socket cannot be made
 *     COBLENIX32_ERR_HOST_NOT_FOUND  -13  the host name is not found (or is null)
 *     COBLENIX32_ERR_CONNECT         -14  no TCP connection: refused, timed out, or a TCP port
 *                                         outside 1..65535
 *
 * TIME-OUTS AND RETRIES
 * On a serial port the link waits 2000 ms for each byte. On TCP each link waits the
 * `timeout_ms` it was opened with for each byte it receives and before each send: -1 means no
 * waiting before each socket call (a receive then waits until a byte comes), 0 no limit, and a
 * value below -1 is refused (COBLENIX32_ERR_LINE); no other open, failed ones included, changes
 * it. With -1 and 0 the connect waits until the connection is made or refused, which against a
 * host that drops the attempt lasts as long as the system keeps trying (about two minutes on
 * Linux). A command is sent up to CmdRetries times, each send tried up to SndRetries times,
 * each answer read up to RcvRetries times. The first open of the process sets each count to 3,
 * or to the value of the environment variable CMDRETRIES, SNDRETRIES or RCVRETRIES: set counts
 * of your own after it. A silent printer so costs 3 time-outs, 6 seconds on a serial port,
 * before -4.
 *
 * Every wait for the printer, on a serial port or over TCP, runs in slices of 200 ms. Abort ends
 * a TCP exchange within one slice, whatever its time-out (-1 and 0 too), and a serial one at
 * its next byte time-out at the latest; the exchange gives COBLENIX32_ERR_ABORTED.
 *
 * THREADS
 * Any thread may call any function. Each handler is a link of its own: its answer, its
 * exchange and its lock are its own, so exchanges on different handlers run side by side, and a
 * printer that does not answer holds its own handler and no other. Calls on one handler run one
 * at a time: a call waits while another thread's call on the same handler runs (a close too, and
 * a rate change). The modes, the retry counts, the callbacks and busy-waiting are the whole
 * process's: their setters never wait, and a change counts from the next step of the exchanges
 * running, so set them before your threads begin. Abort and ObtenerNumeroDePaquetes never wait
 * either (the numbers are those of the handler's last answer, whatever runs on it).
 *
 * A handler shared by several threads needs a mutex of the program's own, held around each
 * command and the reads of its answer: the link keeps one call at a time on the handler, but
 * between one thread's MandaPaqueteFiscal and its UltimaRespuesta another thread's command may
 * come, and its answer is then the one read. CheckAtomic does not serve as that mutex: it takes
 * the very lock that the handler's own calls take, so once a thread holds the handler with it,
 * that thread's MandaPaqueteFiscal, UltimaRespuesta and UltimoStatus on the handler give
 * COBLENIX32_ERR_BUSY (a thread never waits for itself) until its EndAtomic.
 *
 * Abort works from any thread, and from the idle hook. The keep-alive callbacks run inside an
 * exchange, on its thread, and the idle hook on the thread that waits, inside its exchange too
 * or while its call waits its turn; both may call the library. From inside an exchange nothing
 * waits for another thread: a call on a handler that another thread is using gives
 * COBLENIX32_ERR_BUSY (or -1) at once, the exchange's own handler included, and a close of such
 * a handler is done when that thread's call ends.
 *
 * Every open turns busy-waiting on: a call then waits for a busy handler without a limit, and
 * every wait (for a byte too) runs in slices of 200 ms, calling the idle hook after each empty
 * one. BusyWaitingMode(0) turns it off: a busy handler gives -3 at once (a close and a rate
 * change still wait for it), and the idle hook is not called.
 *
 * FORK, UNLOADING
 * A child process (fork) inherits no link: in the child every handler is closed (the child's
 * copies of the descriptors are closed; the parent's links go on) and every lock is free,
 * whatever the parent's other threads were doing, so the child can open and use links of its
 * own at once. It inherits the modes, the retry counts, the callbacks and the handlers of the
 * messages and of the idle hook. Unloading the library (dlclose), or the end of the process,
 * closes the links still open; a link that another thread is using then is asked to end
 * (Abort) and left to the system.
 *
 * MESSAGES, TRACE
 * The library writes nothing on the program's standard output. Its few messages to the person
 * at the machine (why a serial port did not open and what to do about it, a printer that does
 * not answer a port's first command, a port's setting that cannot be taken, a settings file
 * that is not read, the rate found by "auto", the hint to search for the rate, a trace file that
 * is no regular file) go to the handler that SetMessageHandler sets, in code page 850; else to
 * the standard error, in the charset of the user's locale (LC_ALL, LC_CTYPE, LANG): UTF-8 in a
 * UTF-8 locale, code page 850 otherwise. The handler, like the idle hook and the keep-alive
 * callbacks, runs on the calling thread, at times in the middle of a call: it may call the
 * library, but must not wait for another thread that does. When the environment variable
 * FILELOG names a file the link writes a trace of every step there (DEBUGLEVEL 1 to 3, 3 unless
 * set).
 *
 * SERIAL PORTS
 * Port n (1..30) is the device that the environment variable FISCAL_COM<n> names, else the key
 * COM<n> of the ports settings files, else /dev/ttyS<n-1>; it runs at the rate FISCAL_BAUD<n>
 * or the key BAUD<n> names (1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200; "auto" looks
 * for the printer's rate before the first command), 9600 unless set, 8 data bits, no parity,
 * one stop bit. The settings files, read anew at every open, are the user's,
 * $XDG_CONFIG_HOME/fiscal/puertos.ini (XDG_CONFIG_HOME absolute) else
 * ~/.config/fiscal/puertos.ini, then the machine's, /etc/fiscal/puertos.ini (read only when
 * root owns it and nobody else may write it): INI text with the section [Puertos], as
 * buscar-impresor -g writes it. The messages about a port say where its device and rate came
 * from when they are not the default.
 *
 * EXAMPLE
 * The status words and the version of the printer on COM1, or at HOST PORT over TCP:
 *
 *     #include <stdint.h>
 *     #include <stdio.h>
 *     #include <stdlib.h>
 *     #include <string.h>
 *
 *     #include <coblenix32.h>
 *
 *     int main(int argc, char **argv) {
 *       char answer[COBLENIX32_ANSWER_SIZE];
 *       int16_t fiscal, printer;
 *       int h = argc == 3 ? OpenTcpFiscal(argv[1], atoi(argv[2]), 2000, 0) : OpenComFiscal(1, 0);
 *       if (h < 0) {
 *         fprintf(stderr, "sin enlace: %s\n", TextoResultado(h));
 *         return 1;
 *       }
 *       SetModoEpson(1);  // the printer's link mode, before the first command
 *       int r = MandaPaqueteFiscal(h, "*");
 *       if (r == COBLENIX32_OK) r = UltimoStatus(h, &fiscal, &printer);
 *       if (r == COBLENIX32_OK)
 *         printf("estado: impresor %04X, fiscal %04X\n", (uint16_t)printer, (uint16_t)fiscal);
 *       if (r == COBLENIX32_OK) r = MandaPaqueteFiscal(h, "\x7F");
 *       if (r == COBLENIX32_OK) r = UltimaRespuesta(h, answer);
 *       // the version text comes after the status words
 *       if (r == COBLENIX32_OK) printf("version: %s\n", strrchr(answer, 0x1C) + 1);
 *       if (r != COBLENIX32_OK) fprintf(stderr, "error %d: %s\n", r, TextoResultado(r));
 *       CloseComFiscal(h);
 *       return r == COBLENIX32_OK ? 0 : 1;
 *     }
 */
#ifndef FISCAL_COBLENIX32_H_
#define FISCAL_COBLENIX32_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The size of an answer buffer that always holds what UltimaRespuesta copies (an answer of
 * 1018 bytes and its NUL at most). */
#define COBLENIX32_ANSWER_SIZE 1024

/* The results of the calls (see RESULT CODES). */
enum CoblenixResult {
  COBLENIX32_OK = 0,
  COBLENIX32_ERR_LINE = -1,
  COBLENIX32_ERR_HANDLER = -2,
  COBLENIX32_ERR_BUSY = -3,
  COBLENIX32_ERR_NO_ANSWER = -4,
  COBLENIX32_ERR_PORT_IN_USE = -5,
  COBLENIX32_ERR_NOTHING_SENT = -7,
  COBLENIX32_ERR_NO_TEXT = -8,
  COBLENIX32_ERR_ANSWER_A1 = -9,
  COBLENIX32_ERR_ABORTED = -10,
  COBLENIX32_ERR_NO_FREE_HANDLER = -11,
  COBLENIX32_ERR_SOCKET = -12,
  COBLENIX32_ERR_HOST_NOT_FOUND = -13,
  COBLENIX32_ERR_CONNECT = -14
};

/* Called with the byte (DC2 0x12 or DC4 0x14) and the handler while the printer says that it
 * is busy and alive; inside the exchange, on its thread. */
typedef void (*CoblenixKeepAliveFn)(int byte, int handler);
/* Called after each empty 200 ms slice of a wait with busy-waiting on, on the waiting thread
 * (a window program processes its pending events there). */
typedef void (*CoblenixIdleHookFn)(void);
/* Gets one message line of code page 850 text, without its line feed. */
typedef void (*CoblenixMessageFn)(const char* line);


/* Opens serial port COM<port>, port 1..30 (see SERIAL PORTS); `mode` 1 ANSI, else ASCII. The
 * handler, port-1; or -1 (port number, device, set-up, the port's settings), -5 (open already,
 * held by another program, refused by the system). Turns busy-waiting on. */
int OpenComFiscal(int port, int mode);
/* The handler of serial port COM<port> open in this process: port-1, -1 (port outside 1..30),
 * -7 (not open). */
int ReOpenComFiscal(int port);
/* Opens a TCP link to `host` (a name or a dotted IPv4 address) and TCP `port` (1..65535), with
 * the link's own time-out `timeout_ms`, -1 or more (see TIME-OUTS); `mode` as for
 * OpenComFiscal. The handler, only once the connection is made; or -1 (a time-out below -1),
 * -11, -12, -13, -14; a failed open changes nothing. Turns busy-waiting on. */
int OpenTcpFiscal(const char* host, int port, int32_t timeout_ms, int mode);
/* Closes the handler's link, once a call that another thread runs on it has ended. The answer
 * reads give -2 after it, and -7 on a new link until its first command (see THE LINK); a
 * handler outside 0..29 or never opened is left alone. */
void CloseComFiscal(int handler);
/* Closes every link this process opened. */
void CleanUp(void);

/* Sends the command and waits for its answer: 0 (the answer is in the link), -1 (null, or
 * longer than 1016 bytes: nothing sent), -2 (bad handler, or STX or ETX inside: nothing
 * sent), -3, -4, -9, -10. */
int MandaPaqueteFiscal(int handler, const char* command);
/* Copies the last answer's text, NUL-terminated, into `buffer`, which holds
 * COBLENIX32_ANSWER_SIZE bytes (at least 1019): 0, -1 (buffer null), -2, -3, -7, -8. */
int UltimaRespuesta(int handler, char* buffer);
/* The two status words of the last answer, as 16-bit values: 0, -1 (a pointer null), -2, -3,
 * -7, -8. */
int UltimoStatus(int handler, int16_t* fiscal_status, int16_t* printer_status);
/* Two status requests "*", to bring the link and the printer in step: the result of the
 * second, or -2, -10. */
int InitFiscal(int handler);
/* The interface's version: 422. */
int VersionDLLFiscal(void);
/* A short Spanish text for any value a call gives: COBLENIX32_OK and any positive value (a
 * handler, a rate) "correcto", a value that no call gives "resultado desconocido". In the
 * charset of the user's locale, as the messages on the standard error (see MESSAGES); the text
 * stays for as long as the process runs, and is never NULL. */
const char* TextoResultado(int resultado);

/* Epson link mode on (any value but 0) or off (see LINK MODES), for the whole process: 0. */
int SetModoEpson(int on);
/* The other way of framing on (nonzero) or off, for the whole process. */
void ProtocolMode(int on);
/* Busy-waiting on for 1, off for any other value (see THREADS). */
void BusyWaitingMode(int mode);
/* Set the command, send and receive retry counts (see TIME-OUTS AND RETRIES) and return the
 * count before; a negative count is almost unbounded. */
int SetCmdRetries(int count);
int SetSndRetries(int count);
int SetRcvRetries(int count);
/* Install a keep-alive callback (NULL removes it); two slots, both called. */
void SetKeepAliveHandler(CoblenixKeepAliveFn fn);
void SetKeepAliveHandlerStdCall(CoblenixKeepAliveFn fn);
/* Installs the idle hook of busy-waiting waits (NULL removes it). */
void SetIdleHook(CoblenixIdleHookFn hook);
/* Where the library's messages go (see MESSAGES); NULL gives the standard error back. */
void SetMessageHandler(CoblenixMessageFn handler);

/* Hold a handler across calls against other threads' calls on it (not against the holder's
 * own, see THREADS): CheckAtomic takes it (0; -1 when nothing was sent on it yet, the handler is
 * bad, or it is busy and the call may not wait: busy-waiting off, or this very thread holds
 * it); EndAtomic gives it back (0, or -1 when not held). */
int CheckAtomic(int handler);
int EndAtomic(int handler);

/* Sets the line rate of a serial link (a standard rate, such as 1200 to 115200): 0, or -1 (a
 * bad handler, a TCP link, a rate the line does not take: the port is then closed). */
int CambiarVelocidad(int handler, int32_t baud);
/* Looks for the printer's rate: a status request at 1200, 2400, ... 115200 baud, one try each.
 * The rate that answered, where the link stays; -1 when none did (the link stays at 115200);
 * -2 for a bad handler. */
int32_t SearchPrn(int handler);
/* Asks the exchange running on the handler to end with -10 at its next step (over TCP within
 * 200 ms, see TIME-OUTS); never waits. */
void Abort(int handler);
/* The packet numbers of the last answer: the expected one, the received one, and the answer's
 * command byte. 0, -1 (a pointer null), -2; the outputs given are set to 0 first. */
int ObtenerNumeroDePaquetes(int handler, int* sent, int* received, int* command);

#ifdef __cplusplus
}
#endif

#endif /* FISCAL_COBLENIX32_H_ */
