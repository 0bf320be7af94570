// TextFile: the kind of the facade's one output file (HostFunctions::FileOut,
// host/host_functions.h), which the writers of host/output/writers.h write through.
#pragma once

#include <string>
#include <string_view>

#include "base/replace_file.h"

namespace HostFunctions {

// The facade's output file: a text file (LF goes out as CR LF), written through a buffer with
// the library's file calls (base/myio.h). A name that is a regular file, or that names nothing
// yet, is written into "<name>.tmp" beside it (base/replace_file.h), which takes the name only
// when Close finishes it: until then, and for good when the run fails or is stopped, the old file
// stays as it was; while it is written, another process that opens the same name is refused. A
// name that exists and is not a regular file once links are followed (a pipe, a terminal, a
// device) is written straight; so is the standard output, however it is named ("/dev/stdout",
// "/dev/fd/1", or the file it was sent to), which is written through the process's own standard
// output, where it stands: a file that it appends to keeps what it held, and the progress lines
// printed before a piece of the file come before it. A standard output or a standard error that
// was closed when the program started (platform/standard_streams.h) cannot be written: named so
// ("/dev/stderr", "/dev/fd/2"), the file does not open. A failed write is kept: later writes do
// nothing and Close reports it.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();  // an unfinished file is discarded
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens the output (an open file is closed first). False when it cannot be opened; nothing is
  // printed: SayWhyNotOpened does.
  bool Open(const std::string& path);
  // Why the last Open failed, a line: "<name>.tmp está en uso por otro proceso\n" when another
  // process is writing the same file (InUse), kStandardOutputFailed for a standard output that
  // was closed at the start, kStandardErrorFailed for such a standard error, otherwise "Error
  // abriendo <name>: <reason>\n".
  std::string WhyNotOpened() const;
  bool InUse() const;
  // WhyNotOpened on the standard error.
  void SayWhyNotOpened() const;
  // Why a write or Close failed, on the standard error: kStandardOutputFailed when the file is
  // the standard output, however it was named, otherwise "Error escribiendo <name>\n".
  void SayWhyNotWritten() const;
  static constexpr char kStandardOutputFailed[] = "Error escribiendo la salida est\xA0ndar\n";
  static constexpr char kStandardErrorFailed[] = "Error escribiendo la salida de errores\n";
  bool IsOpen() const { return open_; }
  // Appends the text; nothing when the file is closed or a write already failed.
  void Write(std::string_view text);
  // Text in its final form (CR LF line ends) is appended straight to this buffer; Settle then
  // writes a full buffer, or drops what a closed or failed file was given.
  std::string& Raw() { return buffer_; }
  void Settle();
  // No write has failed since Open.
  bool Good() const { return !failed_; }
  // Writes what is buffered and finishes the file: the temporary goes to the disk and is renamed
  // over the name, a straight output is closed. False when any write, the close or the rename
  // failed (the old file then stays as it was); true when the file was not open.
  bool Close();
  // Ends the file unfinished: what a run that ends early does with its output, also after a
  // Close that failed. The temporary is removed and the old file stays as it was; a straight
  // output is closed.
  void Discard();
  // Whether the name it was opened with is the standard output's (kept after Close).
  bool NamesStandardOutput() const { return standard_output_; }
  // Close then gives the file the name beside the one it was opened with that ends in `ending`
  // (FileReplacement::SetAside), which stays as it was; Target() names it. False for an output
  // written straight (no regular file, the standard output), which has no name beside it.
  bool SetAside(const char* ending);
  // The file Close gives its name: the name given (its link's end), or the one beside it.
  const std::string& Target() const { return replacement_.target(); }

 private:
  bool Flush();

  bool open_ = false;
  int fd_ = -1;  // a straight output
  bool standard_output_ = false;  // the standard output, fd_ its copy while open
  bool standard_error_closed_ = false;  // named the standard error, closed at the start
  int open_error_ = 0;  // errno of the last Open that failed
  FileReplacement replacement_;
  std::string name_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace HostFunctions
