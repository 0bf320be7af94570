// Command-line pieces that the console tools share: the program's base name, the numbers, the
// date range of -f and the Z range of -z with their messages and exits, the checks that the
// files a run writes do not overwrite one another and are files at all, the test of the
// standard output at the end of a run, and the end of a run at a step that failed.
//
// Messages go to the standard error, in code page 850 (UTF-8 on the console of a UTF-8 locale,
// platform/console_charset.h), unless said otherwise.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

#include "base/date_time.h"

namespace ToolOptions {

// The program path without its folders: the text after the last '/' or '\\', or all of it.
std::string BaseName(const char* path);

// A number as the options give it: leading blanks, an optional sign and the decimal digits,
// taken modulo 2^32 ("-1" is 4294967295); 0 when no digit follows.
unsigned ReadNumber(const char* text);

// The usage text of the tool: prints it and ends the process; never returns.
using UsageFunction = void (*)();

// A command line refused: the message on the standard error, then the usage text.
[[noreturn]] void Refuse(const char* message, UsageFunction usage);

// "AAMMDD,AAMMDD" into two dates. Without a comma: "Error en formato de rango de fechas" and
// the usage text. An invalid from-date or to-date: "Fecha desde '%s' inválida (debe ser en
// formato AAMMDD)" or "Fecha hasta ..." with its half, exit status 3. A from-date after the
// to-date: "Rango de fechas inválido" and the usage text.
void ReadDateRange(const char* text, DateTime::Date& from, DateTime::Date& to, UsageFunction usage);

// "desde,hasta" into two Z numbers. Without a comma: "Error en formato de rango de zetas" and
// the usage text. A from-Z or to-Z of 0: "Z desde '%s' inválida" or "Z hasta '%s' inválida"
// with its half, exit status 9. A from-Z above the to-Z: "Rango de zetas inválido" and the
// usage text.
void ReadZRange(const char* text, unsigned& from, unsigned& to, UsageFunction usage);

// A date range and a Z range given together (a valid from-date and a from-Z other than 0) are
// refused: "Si se especifica un rango de fechas, no se debe especificar un rango de zetas" and
// the usage text.
void CheckOneRange(const DateTime::Date& from_date, unsigned from_z, UsageFunction usage);

// Whether two names name one file: the same path once links and "." or ".." are resolved, or,
// when both exist, the same device and inode.
bool SameFile(const std::string& a, const std::string& b);

// The files of a run (an empty name names none) must be different files, and none of them one
// of the files that reading an audit file writes in the working folder (WorkingFiles::kNames,
// host/tape/working_files.h): otherwise prints "Archivo '%s' en conflicto con '%s'\n" with the two
// names on the standard error and returns false.
bool CheckFileConflicts(std::initializer_list<std::string> names);

// The audit and key files of a run (an empty name names none), which it downloads into or
// reads, must be regular files when they exist, once links are followed: a download would put a
// regular file in the place of a device or a pipe, and a pipe without a writer would hold the
// read forever. Otherwise prints "%s no es un archivo regular\n" with the first such name on
// `stream` (through PrintMessage when it is the standard output) and returns false. A name that
// does not exist passes.
bool CheckRegularFiles(std::initializer_list<std::string> names, std::FILE* stream = stderr);

// Whether something printed on the standard output could not be written (a closed pipe, a full
// disk); what is buffered is written first. Prints nothing.
bool StandardOutputFailed();

// Whether everything printed on the standard output so far has been written: the opposite of
// StandardOutputFailed. When not, prints "Error escribiendo la salida estándar\n" and returns
// false.
bool StandardOutputWritten();

// The end of a run at a printer step or a file step that failed: "<context>: <description>
// (<detail>)\n" of the last error (base/error_handling.h) on the standard error, on a line of its
// own after a status line (base/status_line.h), or "Error (<context>)\n" when no error was
// recorded; exit status 2.
[[noreturn]] void AbortWithError(const char* context);

// The end of a run whose range holds no Z: "No hay Zetas en el rango" (SharedTexts::kNoZInRange)
// and a line end, through PrintMessage for a tool that prints its messages on the standard output,
// on the standard error otherwise; exit status 9.
[[noreturn]] void EndWithNoZ(bool on_standard_output = false);

// A message of a tool that prints its messages on the standard output (fandrel, wostrel): it goes
// there, on a line of its own after a status line (base/status_line.h), and is written at once;
// when the standard output cannot be written, it goes to the standard error instead, so that it
// is not lost with the output.
void PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ToolOptions
