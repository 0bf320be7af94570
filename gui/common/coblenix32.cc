/*
 * Loads the fiscal-link library lazily and binds each operation by name when it is first needed.
 * An absent file, a failed load or a missing symbol becomes the runtime's numbered RuntimeError.
 * Bind runs Load at the first call of any operation; Load installs the optional idle hook and
 * message handler, and Bind caches every resolved pointer in ops_, indexed by Op. The typed
 * wrappers convert QString arguments to Windows-1252 bytes around each call. The library's message
 * lines collect in a file-level list until TakeLibraryLines hands them over and empties it.
 */
#include "gui/common/coblenix32.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <type_traits>
#include <utility>

#include "fiscal/fiscal_link.h"
#include "gui/common/ansi_text.h"

namespace gui {

namespace {

// The runtime's error numbers and texts for a library it cannot use.
constexpr int kErrFileNotFound = 53;
constexpr int kErrLoadingLibrary = 48;
constexpr int kErrNoEntryPoint = 453;
constexpr char kLibraryName[] = "coblenix32";

// Indexed by Op, so the order must match the enum exactly; each name here is the symbol that dlsym
// looks up.
constexpr const char* kOpNames[Coblenix32::kOpCount] = {
    "Abort",           "SetKeepAliveHandlerStdCall", "VersionDLLFiscal", "OpenComFiscal",
    "ReOpenComFiscal", "OpenTcpFiscal",              "CloseComFiscal",   "InitFiscal",
    "CambiarVelocidad", "BusyWaitingMode",           "ProtocolMode",     "SetModoEpson",
    "SearchPrn",       "MandaPaqueteFiscal",         "UltimaRespuesta",  "UltimoStatus",
    "SetCmdRetries",   "SetSndRetries",              "SetRcvRetries",    "ObtenerNumeroDePaquetes",
    "SetIdleHook",     "SetMessageHandler",
};

using IntFn = int32_t (*)(int32_t);
using OpenFn = int32_t (*)(int32_t, int32_t);
using SendFn = int32_t (*)(int32_t, const char*);
using AnswerFn = int32_t (*)(int32_t, char*);
using CloseFn = void (*)(int32_t);
using SetHookFn = void (*)(Coblenix32::IdleHook);
using MessageHandler = void (*)(const char* line);
using SetHandlerFn = void (*)(MessageHandler);

// The library is built from the fiscal link's own interface: the binding calls exactly that.
static_assert(std::is_same_v<IntFn, decltype(&fiscal::SetModoEpson)>);
static_assert(std::is_same_v<OpenFn, decltype(&fiscal::OpenComFiscal)>);
static_assert(std::is_same_v<SendFn, decltype(&fiscal::MandaPaqueteFiscal)>);
static_assert(std::is_same_v<AnswerFn, decltype(&fiscal::UltimaRespuesta)>);
static_assert(std::is_same_v<CloseFn, decltype(&fiscal::CloseComFiscal)>);
static_assert(std::is_same_v<SetHookFn, decltype(&fiscal::SetIdleHook)>);
static_assert(std::is_same_v<SetHandlerFn, decltype(&fiscal::SetMessageHandler)>);
// UltimaRespuesta hands the library a buffer of kAnswerBufferSize, so it must be at least as large
// as what the fiscal link writes.
static_assert(kAnswerBufferSize >= fiscal::kAnswerBufferSize);

// Shared by every binding in the process: KeepLibraryLine appends to it and TakeLibraryLines
// empties it.
QStringList g_library_lines;

void KeepLibraryLine(const char* line) { g_library_lines.append(FromOem(QByteArray(line))); }

}  // namespace

// Swapping in an empty list returns the lines and clears them in one step, so each line is taken
// only once.
QStringList TakeLibraryLines() { return std::exchange(g_library_lines, {}); }

RuntimeError::RuntimeError(int number, const QString& description)
    : std::runtime_error(description.toStdString()), number_(number), description_(description) {}

QString RuntimeErrorText(const RuntimeError& error) {
  return QStringLiteral("Run-time error '%1':\n\n%2").arg(error.number()).arg(error.description());
}

std::string LibraryPath(const std::string& exe_dir) {
  const char* named = std::getenv(kLibraryVariable);
  if (named != nullptr && named[0] != '\0') return named;
  const std::string beside = exe_dir + "/" + kLibraryFile;
  if (access(beside.c_str(), F_OK) == 0) return beside;
  const std::string installed = exe_dir + "/" + kInstalledLibraryFolder + "/" + kLibraryFile;
  if (access(installed.c_str(), F_OK) == 0) return installed;
  return beside;
}

Coblenix32::Coblenix32(std::string exe_dir, IdleHook hook)
    : exe_dir_(std::move(exe_dir)), hook_(hook) {}

void Coblenix32::Load() {
  std::string path = LibraryPath(exe_dir_);
  // Only a path with a folder in front: a bare or relative name would be searched for in the
  // working directory or along the loader's path.
  if (path.front() != '/' || access(path.c_str(), F_OK) != 0) {
    throw RuntimeError(kErrFileNotFound, QStringLiteral("File not found: %1").arg(kLibraryName));
  }
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) throw RuntimeError(kErrLoadingLibrary, QStringLiteral("Error in loading DLL"));
  // The idle hook is our own addition to the interface: a library without it still works,
  // only the windows do not repaint while it waits.
  if (void* set_hook = dlsym(library_, kOpNames[kSetIdleHook]); set_hook != nullptr) {
    ops_[kSetIdleHook] = set_hook;
    reinterpret_cast<SetHookFn>(set_hook)(hook_);
  }
  // So is the message handler: without it the library's lines go to its standard error.
  if (void* set_handler = dlsym(library_, kOpNames[kSetMessageHandler]); set_handler != nullptr) {
    ops_[kSetMessageHandler] = set_handler;
    reinterpret_cast<SetHandlerFn>(set_handler)(&KeepLibraryLine);
  }
}

void* Coblenix32::Bind(Op op) {
  // A cached pointer skips both the load and the lookup; the two setters that Load stored are
  // found here too.
  if (ops_[op] != nullptr) return ops_[op];
  // Load throws before library_ is set when the file is absent or dlopen fails, so the next call
  // tries the whole load again.
  if (library_ == nullptr) Load();
  void* fn = dlsym(library_, kOpNames[op]);
  if (fn == nullptr) {
    throw RuntimeError(kErrNoEntryPoint, QStringLiteral("Can't find DLL entry point %1 in %2")
                                             .arg(kOpNames[op], kLibraryName));
  }
  ops_[op] = fn;
  return fn;
}

int32_t Coblenix32::SetModoEpson(int32_t on) { return Get<IntFn>(kSetModoEpson)(on); }

int32_t Coblenix32::OpenComFiscal(int32_t port, int32_t mode) {
  return Get<OpenFn>(kOpenComFiscal)(port, mode);
}

int32_t Coblenix32::MandaPaqueteFiscal(int32_t handler, QString& command) {
  auto fn = Get<SendFn>(kMandaPaqueteFiscal);
  QByteArray ansi = ToAnsi(command);
  int32_t result = fn(handler, ansi.constData());
  // The command is read back from the bytes that were sent, so a character that Windows-1252 lacks
  // comes back as '?'.
  command = FromAnsi(ansi);
  return result;
}

int32_t Coblenix32::UltimaRespuesta(int32_t handler, QString& answer) {
  auto fn = Get<AnswerFn>(kUltimaRespuesta);
  std::array<char, kAnswerBufferSize> buffer{};
  int32_t result = fn(handler, buffer.data());
  // Forcing the last byte to zero bounds the string read below, even if the library fills the
  // whole buffer.
  buffer.back() = '\0';
  // The cut comes after the conversion: a 600-character answer keeps its first 500.
  answer = FromAnsi(QByteArray(buffer.data())).left(kAnswerLength);
  return result;
}

void Coblenix32::CloseComFiscal(int32_t handler) { Get<CloseFn>(kCloseComFiscal)(handler); }

}  // namespace gui
