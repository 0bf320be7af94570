// The window tools' binding of the fiscal-link library coblenix32, as their form runtime bound
// it: the library is loaded by name at the first call of any of its operations, and each
// operation is looked up at its own first call. Texts cross the call as Windows-1252 copies of
// the tools' Unicode strings and are read back after it (see ansi_text.h).
//
// The library is looked for in three places only: the file that the environment variable
// COBLENIX32_LIBRARY names (an absolute path), else libcoblenix32.so.1 beside the executable
// (as the build leaves it), else in the installed library folder beside the executable's
// folder (<exe_dir>/../lib/<multiarch triplet>, as an installation and the packages lay it
// out). libcoblenix32.so.1 is the library's SONAME: the name that its
// runtime package installs, without the development package's libcoblenix32.so. Never in the
// working directory, and never through the loader's search path, which LD_LIBRARY_PATH leads
// and an empty entry of it turns into the working directory.
//
// A missing library or operation is the runtime's own error: the call throws RuntimeError,
// which FormAction (form_runtime.h) shows as the runtime did.
//
// The library's own lines to its user (why a port did not open, a line rate refused, a printer
// that does not answer, the hint of a printer at another rate) come to the binding, which sets
// the library's message handler as soon as it is loaded, and wait, turned from code page 850
// into Unicode, until they are taken (TakeLibraryLines).
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace gui {

class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(int number, const QString& description);
  int number() const { return number_; }
  const QString& description() const { return description_; }

 private:
  int number_;
  QString description_;
};

// The runtime's box text: "Run-time error '53':", a blank line, the description.
QString RuntimeErrorText(const RuntimeError& error);

// The library's lines said since the last take, in order.
QStringList TakeLibraryLines();

inline constexpr char kLibraryVariable[] = "COBLENIX32_LIBRARY";
inline constexpr char kLibraryFile[] = "libcoblenix32.so.1";
// The build names the folder from its install layout (bin/ and lib/<multiarch triplet>).
inline constexpr char kInstalledLibraryFolder[] = FT_LIBRARY_FROM_BINDIR;

// The file to load: what kLibraryVariable names when it is set, else kLibraryFile in `exe_dir`
// when it is there, else kLibraryFile in kInstalledLibraryFolder under `exe_dir` when it is
// there, else kLibraryFile in `exe_dir` (which then is not found). A relative value of the
// variable is never resolved (it would name the working directory): it is returned as it is
// and so is not found.
std::string LibraryPath(const std::string& exe_dir);

// The answer string of UltimaRespuesta holds this many characters; the buffer handed to the
// library is larger than any answer frame.
inline constexpr int kAnswerLength = 500;
inline constexpr int kAnswerBufferSize = 1024;

class Coblenix32 {
 public:
  using IdleHook = void (*)();

  // `hook` is installed in the library as soon as it is loaded, so that waits for the
  // printer keep the windows responsive.
  Coblenix32(std::string exe_dir, IdleHook hook);
  Coblenix32(const Coblenix32&) = delete;
  Coblenix32& operator=(const Coblenix32&) = delete;

  // The operations that the tools call; results as the library gives them.
  int32_t SetModoEpson(int32_t on);
  int32_t OpenComFiscal(int32_t port, int32_t mode);
  int32_t MandaPaqueteFiscal(int32_t handler, QString& command);
  // Fills `answer` with the last answer, cut to kAnswerLength characters.
  int32_t UltimaRespuesta(int32_t handler, QString& answer);
  void CloseComFiscal(int32_t handler);

  // The twenty operations declared by the tools, in their order, the idle-hook setter and the
  // message-handler setter.
  enum Op {
    kAbort, kSetKeepAliveHandlerStdCall, kVersionDLLFiscal, kOpenComFiscal, kReOpenComFiscal,
    kOpenTcpFiscal, kCloseComFiscal, kInitFiscal, kCambiarVelocidad, kBusyWaitingMode,
    kProtocolMode, kSetModoEpson, kSearchPrn, kMandaPaqueteFiscal, kUltimaRespuesta,
    kUltimoStatus, kSetCmdRetries, kSetSndRetries, kSetRcvRetries, kObtenerNumeroDePaquetes,
    kSetIdleHook, kSetMessageHandler, kOpCount
  };

 private:
  void Load();
  void* Bind(Op op);
  template <typename Fn>
  Fn Get(Op op) {
    return reinterpret_cast<Fn>(Bind(op));
  }

  std::string exe_dir_;
  IdleHook hook_;
  void* library_ = nullptr;
  std::array<void*, kOpCount> ops_{};
};

}  // namespace gui
