// decrypt ENCIPHERED PLAIN: deciphers a file enciphered block by block with Rijndael (16-byte key
// and blocks) under the key of the key setting. Messages go to the standard error; every
// outcome has its own exit code (listed in the README). The output is as long as the input; bytes
// at the end of the input that are no whole block are deciphered filled up with spaces, and a line
// after the success message says how many there were, since they cannot be trusted (exit code 0
// still).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/console_charset.h"
#include "platform/shown_text.h"
#include "platform/standard_streams.h"
#include "tools/decrypt/decrypt_stream.h"
#include "tools/decrypt/key_setting.h"
#include "tools/decrypt/rijndael.h"

namespace {

enum ExitCode {
  kSuccess = 0,
  kUsage = 1,
  kKeyMissing = 2,
  kKeyUnsafe = 3,
  kKeyLength = 4,
  kOpenInput = 5,
  kCreateOutput = 6,
  kWriteOutput = 7,
  kCipher = 8,
  kReadInput = 9,
  kSameFile = 10,
};

// A failure: its exit code and its message, already printed.
struct Failure {
  int code;
};

[[noreturn]] void Fail(int code, const char* message) {
  std::fputs(message, stderr);
  throw Failure{code};
}

int KeyFailure(decrypt::KeyStatus status, const std::string& path) {
  using decrypt::KeyStatus;
  // The path comes from the environment: shown with its control bytes escaped.
  const std::string shown = platform::ShownText(path);
  const char* name = shown.c_str();
  switch (status) {
    case KeyStatus::kMissing:
      if (path.empty()) {
        std::fputs("No hay clave: defina DECRYPT_KEY_FILE con la ruta del archivo de clave\n",
                   stderr);
      } else {
        std::fprintf(stderr, "No hay clave: no existe el archivo de clave %s\n", name);
      }
      return kKeyMissing;
    case KeyStatus::kUnreadable:
      std::fprintf(stderr, "No se puede leer el archivo de clave %s\n", name);
      return kKeyMissing;
    case KeyStatus::kNotRegular:
      std::fprintf(stderr, "El archivo de clave %s no es un archivo regular\n", name);
      return kKeyUnsafe;
    case KeyStatus::kExposed:
      std::fprintf(stderr,
                   "El archivo de clave %s puede ser le\xA1" "do por otros usuarios"
                   " (chmod 600 %s)\n", name, name);
      return kKeyUnsafe;
    case KeyStatus::kBadLength:
    case KeyStatus::kOk:
      break;
  }
  std::fprintf(stderr, "La clave del archivo %s no tiene 16 caracteres\n", name);
  return kKeyLength;
}

void SetUpCipher(CRijndael& cipher) {
  const std::string path = decrypt::KeyFilePath();
  decrypt::Key key;
  const decrypt::KeyStatus status = decrypt::ReadKeyFile(path, key);
  if (status != decrypt::KeyStatus::kOk) throw Failure{KeyFailure(status, path)};
  try {
    cipher.MakeKey(key.data(), CRijndael::sm_chain0, decrypt::kKeyLength, 16);
  } catch (...) {
    decrypt::WipeBytes(key.data(), key.size());
    throw;
  }
  decrypt::WipeBytes(key.data(), key.size());
}

// Owns one descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and tells whether the close succeeded: a late write error shows up here.
  bool Close() { return close(Release()) == 0; }

 private:
  int fd_;
};

const char kCreateError[] = "Error creando archivo desencriptado\n";
const char kReadError[] = "Error leyendo archivo encriptado\n";
const char kWriteError[] = "Error escribiendo archivo desencriptado\n";

int OpenInput(const char* path, struct stat& st) {
  Fd input(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (input.get() < 0) Fail(kOpenInput, "Error abriendo archivo encriptado\n");
  // A folder opens but never reads: refuse it before an output file is made for it.
  if (fstat(input.get(), &st) != 0 || S_ISDIR(st.st_mode)) Fail(kReadInput, kReadError);
  return input.Release();
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the output without truncating it first, so that an output that is the input itself,
// under another name or through a link, is refused with the input intact. A new file is
// readable by its owner alone: it holds the plain text.
int OpenOutput(const char* path, Fd& input, const struct stat& in_st) {
  Fd output(open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  if (output.get() < 0) {
    input.Close();
    Fail(kCreateOutput, kCreateError);
  }
  struct stat out_st;
  if (fstat(output.get(), &out_st) != 0) Fail(kCreateOutput, kCreateError);
  if (S_ISREG(out_st.st_mode)) {
    if (SameFile(in_st, out_st)) {
      Fail(kSameFile, "El archivo desencriptado es el mismo archivo encriptado\n");
    }
    if (ftruncate(output.get(), 0) != 0) Fail(kCreateOutput, kCreateError);
  }
  return output.Release();
}

// An input that is not whole blocks was cut short or is no enciphered file: its last bytes were
// deciphered with spaces in the place of what is missing, and are named, not passed off as plain
// text.
void SayDone(std::size_t short_tail) {
  std::fputs("Archivo correctamente desencriptado\n", stderr);
  if (short_tail == 1) {
    std::fputs("El \xA3ltimo byte no forma un bloque entero de 16 bytes: su desencriptado no es"
               " fiable\n",
               stderr);
  } else if (short_tail > 1) {
    std::fprintf(stderr,
                 "Los \xA3ltimos %zu bytes no forman un bloque entero de 16 bytes: su desencriptado"
                 " no es fiable\n",
                 short_tail);
  }
}

int Run(int argc, char** argv) {
  if (argc != 3) {
    const char* self = argc > 0 && argv[0] != nullptr ? argv[0] : "decrypt";
    std::fprintf(stderr, "Uso: %s archivo_encriptado archivo_desencriptado\n", self);
    return kUsage;
  }
  CRijndael cipher;
  SetUpCipher(cipher);
  struct stat in_st;
  Fd input(OpenInput(argv[1], in_st));
  Fd output(OpenOutput(argv[2], input, in_st));
  std::size_t short_tail = 0;
  switch (decrypt::DecryptStream(cipher, input.get(), output.get(), short_tail)) {
    case decrypt::StreamResult::kReadFailed:
      Fail(kReadInput, kReadError);
    case decrypt::StreamResult::kWriteFailed:
      Fail(kWriteOutput, kWriteError);
    case decrypt::StreamResult::kDone:
      break;
  }
  if (!output.Close()) Fail(kWriteOutput, kWriteError);
  SayDone(short_tail);
  return kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  platform::OpenStandardStreams();
  platform::UseConsoleCharset();
  try {
    return Run(argc, argv);
  } catch (const Failure& failure) {
    return failure.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return kCipher;
  }
}
