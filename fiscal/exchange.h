// The protocol engine behind MandaPaqueteFiscal: framing, the ACK and answer readers, the
// checksum check. Internal to the fiscal link; exposed for its tests and fuzz target.
//
// Command frame: STX, packet number, [ESC with the new protocol], command text, ETX, and the
// sum modulo 65536 of every byte from STX to ETX as 4 hexadecimal digits (lower case in
// normal mode, upper case in Epson mode; an answer may use either case). Answers are read
// byte by byte through the record's GetByteTimed; a received 0xFF counts as a time-out.
#pragma once

namespace fiscal {

inline constexpr int STX = 0x02;
inline constexpr int ETX = 0x03;
inline constexpr int ACK = 0x06;
inline constexpr int NAK = 0x15;
inline constexpr int DC2 = 0x12;
inline constexpr int DC4 = 0x14;
inline constexpr int ESC = 0x1B;
inline constexpr int FS = 0x1C;

inline constexpr int kGarbageLimit = 500;    // stray bytes passed over: 501; the 502nd fails
inline constexpr int kNakFromPrinter = -15;  // Epson mode: NAK to the command (internal)
// With CmdRetries 1 an answer with a wrong packet number earns the command another pass;
// at most this many such passes beyond the count.
inline constexpr int kMaxExtraPasses = 3;

// Longest command text for the current protocol (1016, or 1015 with the new protocol).
int MaxCommandLength();
// Frames `text` into the record's Command. False (nothing written) when it does not fit.
bool ArmaPaqueteFiscal(int h, const char* text);
// Waits for the printer's ACK: ACK, NAK, -1 (time-out or garbage), -10 (aborted).
int GetAck(int h);
// Reads one answer frame into buffer (size bytes): 0 good frame, -1 bad frame, -4 time-out,
// -10 aborted, -15 NAK to the command (Epson mode). `stored`, when given, receives the
// number of frame bytes stored in the buffer, whatever the result.
int GetAnswer(int h, char* buffer, int size, int* stored = nullptr);
// The rest of a frame whose STX was read: the result of Verif_CheckSum, or -1, -4, -10.
int WaitAnswer(int h, char* buffer, int size, int* stored = nullptr);
// Reads and checks the 4 checksum digits against `sum`: 0, -1, -10.
int Verif_CheckSum(int h, int sum);
// The value of the first 4 characters read as hexadecimal digits; checks nothing.
int xtoi(const char* text);
// MandaPaqueteFiscal; `may_hint` false keeps a failure without an answer from telling the user
// to look for the printer's rate (line_rate.h).
int SendCommand(int h, const char* command, bool may_hint);
// One exchange of a short command of the link's own (no checks of the command) on a record whose
// exclusion this thread holds already, as the rate search sends its requests; with no hint.
int SendHeld(int h, const char* command);

}  // namespace fiscal
