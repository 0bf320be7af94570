// The README's "When something goes wrong", held to the installed programs: each line that a case
// below provokes, against the simulated printer with the fault or the tape it needs, comes out of
// the program byte for byte as the README's table shows it (the case's folder read as the
// README's /home/tienda, the printer's device as its /dev/ttyUSB0), with the exit status the
// case gives; and every line the tables list is either provoked here or named among the ones
// that other tests provoke, so that no line of the section goes unchecked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "install/tests/readme_printer.h"
#include "install/tests/readme_text.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBuild = BUILD_TREE;
const fs::path kInstalled = INSTALL_PREFIX;
constexpr char kSection[] = "When something goes wrong";

// What the README's examples name, and what stands for it in a case's run.
constexpr char kHome[] = "/home/tienda";
constexpr char kDevice[] = "/dev/ttyUSB0";

enum class Hold { kNothing, kPort, kWorkingFile, kOutput };

struct Failure {
  const char* name;
  std::vector<const char*> control;  // the printer's control lines before the run
  const char* script;                // bash, in the case's folder (also its HOME)
  int status;                        // the script's exit status
  const char* shown;                 // as the README shows it: a code span of a table's row
  Hold hold = Hold::kNothing;        // what another program holds during the run
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

// A download of the sample printer's Zs into the case's folder, for the cases that read one.
#define DOWNLOADED "fandrel 1 z 1 5 > /dev/null && "
// decrypt's key file where the README shows it, and one that only its owner may read.
#define KEY "mkdir -p .config/decrypt; printf 0123456789abcdef > .config/decrypt/key; "
#define PRIVATE_KEY KEY "chmod 600 .config/decrypt/key; "

const Failure kFailures[] = {
    // Reaching the printer.
    {"MissingDevice", {}, "FISCAL_COM1=$PWD/dev/ttyUSB0 fandrel 1 z 1 5", 2,
     "No se puede abrir el puerto 1 (/dev/ttyUSB0, de FISCAL_COM1): No such file or directory"},
    {"FandrelsLine", {}, "FISCAL_COM1=$PWD/dev/ttyUSB0 fandrel 1 z 1 5", 2,
     "fandrel: Error de ejecucion en comando (Error abriendo puerto"},
    {"WostrelsLine", {}, "FISCAL_COM1=$PWD/dev/ttyUSB0 wostrel 1", 1, "Error abriendo puerto 1"},
    {"TrosvanesLine", {}, "FISCAL_COM1=$PWD/dev/ttyUSB0 trosvane -p 1", 6, "Error de conexión"},
    {"MirkalosLine", {}, "FISCAL_COM1=$PWD/dev/ttyUSB0 mirkalo -p 1", 6, "Error de conexión"},
    {"BelquistsLine", {}, "FISCAL_COM1=$PWD/dev/ttyUSB0 belquist -p 1", 1,
     "Error de comunicaciones"},
    {"NoSerialPort", {}, "touch notas.txt; FISCAL_COM1=$PWD/notas.txt fandrel 1 z 1 5", 2,
     "No se puede abrir el puerto 1 (/home/tienda/notas.txt, de FISCAL_COM1): no es un puerto "
     "serie"},
    {"PortHeld", {}, "fandrel 1 z 1 5", 2,
     "No se puede abrir el puerto 1 (/dev/ttyUSB0, de FISCAL_COM1): Device or resource busy",
     Hold::kPort},
    {"PortHeldByWhom", {}, "fandrel 1 z 1 5", 2, "/dev/ttyUSB0 está en uso por otro programa",
     Hold::kPort},
    {"RateOfTheVariable", {}, "FISCAL_BAUD1=9600x fandrel 1 z 1 5", 2,
     "FISCAL_BAUD1 = '9600x' no es una velocidad válida (1200, 2400, 4800, 9600, 19200, 38400, "
     "57600, 115200 o auto)"},
    {"RateOfTheFile", {},
     "mkdir -p .config/fiscal; printf '[Puertos]\\nCOM1=%s\\nBAUD1=9601\\n' \"$FISCAL_COM1\" > "
     ".config/fiscal/puertos.ini; unset FISCAL_COM1; fandrel 1 z 1 5",
     2,
     "/home/tienda/.config/fiscal/puertos.ini, línea 3: BAUD1 = '9601' no es una velocidad válida "
     "(1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 o auto)"},
    {"DeviceOfTheFile", {},
     "mkdir -p .config/fiscal; printf '[Puertos]\\nCOM1=ttyUSB0\\n' > .config/fiscal/puertos.ini; "
     "unset FISCAL_COM1; fandrel 1 z 1 5",
     2, "/home/tienda/.config/fiscal/puertos.ini, línea 2: COM1 = 'ttyUSB0' no es una ruta absoluta"},
    {"DamagedAnswers", {"fault add damaged_byte any 1 forever 100"}, "fandrel 1 z 1 5", 2,
     "El controlador fiscal responde con datos dañados"},
    {"VersionRefused", {"set fiscal 0020"}, "fandrel 1 z 1 5", 2,
     "Imposible leer versión de impresor"},
    // A step the printer refuses or does not answer.
    {"LineHungUp", {"fault add hang_up ab 1"}, "wostrel 1", 2, "Error de comunicaciones"},
    {"ErrorAnswer", {"fault add error_answer 48 1 1"}, "mirkalo -p 1 -t f -n 3", 2,
     "Error en ejecucion de comando : ERROR"},
    {"CopyLeftOpen", {"fault add error_answer 48 1 1"},
     "mirkalo -p 1 -t f -n 3; mirkalo -p 1 -t f -n 3", 2,
     "Error fiscal: Comando invalido para el estado actual"},
    {"FieldsOfTheAnswer", {"fault add missing_field a4 1 forever"}, "fandrel 1 z 1 5", 2,
     "Cantidad de campos en respuesta de valor inesperado, comando [CMD_GET_AUD_SEQ]"},
    {"ReversedRange", {}, "fandrel 1 z 5 3", 2, "imposible abrir Z 5"},
    {"NoSuchDocument", {}, "mirkalo -p 1 -t f -n 999", 2, "documento no encontrado"},
    // The audit tape.
    {"NotAuthentic", {},
     DOWNLOADED "printf x | dd of=audit.dat bs=1 seek=20000 conv=notrunc 2> /dev/null; trosvane",
     11, "La cinta no es auténtica"},
    {"IndexEntry", {"tape 3 like 2"}, "mirkalo -p 1 -z 1,5", 11,
     "Entrada 2 del índice (Z 3): sus datos no empiezan con la marca de su Z"},
    {"FandrelsSignature", {"tape 3 damaged"}, "fandrel 1 z 1 5", 2,
     "fandrel: Error en firma de cinta de auditoría (La auditoría descargada no es auténtica: la "
     "firma de la impresora no corresponde a los datos recibidos (transferencia corrupta)"},
    {"FandrelsIndex", {"tape 3 like 2"}, "fandrel 1 z 1 5", 2,
     "fandrel: Error de consist. en cinta de auditoría (Los datos de la Z 3 no empiezan con su "
     "marca de Z (transferencia corrupta)"},
    {"SetAside", {"tape 3 damaged"}, "trosvane -p 1 -z 1,5", 11,
     "La cinta descargada no es auténtica: queda en audit.dat.no-autentica y key.asc.no-autentica "
     "(audit.dat y key.asc no se reemplazan)"},
    {"DamagedByTheLine", {"tape 3 line-damaged"}, "fandrel 1 z 1 5", 2,
     "La descarga llegó dañada por la línea: revise el cable, o use una velocidad menor"},
    {"ZsWithoutTape", {"tape 3 missing", "tape 4 missing"}, "fandrel 1 z 1 5", 0,
     "Zetas sin cinta en el rango: 3, 4"},
    {"ZNotOnTheFile", {"tape 3 missing"}, "mirkalo -p 1 -v -z 1,5", 0,
     "Z 3 no encontrada en cinta"},
    {"NoKey", {}, DOWNLOADED "trosvane -k otra.asc", 4, "Error cargando clave pública"},
    {"NoAuditFile", {}, "trosvane", 4, "No se pudo abrir audit.dat"},
    // Files and folders.
    {"FolderInUse", {}, DOWNLOADED "trosvane -o otro.xml", 4,
     "copy.aud está en uso por otro proceso", Hold::kWorkingFile},
    {"OutputInUse", {}, DOWNLOADED "trosvane", 2, "out.xml.tmp está en uso por otro proceso",
     Hold::kOutput},
    {"NoRegularFile", {}, "mkdir audit.dat; fandrel 1 z 1 5", 2,
     "audit.dat no es un archivo regular"},
    {"SymbolicLink", {}, DOWNLOADED "ln -s lejos log1.log; trosvane", 4,
     "log1.log es un enlace simbólico"},
    {"HardLink", {}, DOWNLOADED "touch copy.aud; ln copy.aud otro; trosvane", 4,
     "copy.aud tiene otro nombre (enlace duro)"},
    {"OneFileTwice", {}, "trosvane -o audit.dat", 1,
     "Archivo 'audit.dat' en conflicto con 'audit.dat'"},
    {"OutputIsAFolder", {}, DOWNLOADED "mkdir out.xml.tmp; trosvane", 2,
     "Error abriendo out.xml: Is a directory"},
    {"FileSizeLimit", {}, DOWNLOADED "trap '' XFSZ; ulimit -f 2; trosvane", 4,
     "Error escribiendo copy.aud: escritura incompleta"},
    {"ReaderGone", {},
     "mkfifo salida; (exec 3< salida) & fandrel 1 z 1 5 > salida; status=$?; wait; exit $status",
     2, "Error escribiendo la salida estándar"},
    {"TraceRefused", {}, "ln -s lejos traza.log; FILELOG=traza.log fandrel 1 z 1 1 > /dev/null", 0,
     "traza.log es un enlace simbólico"},
    // The command line.
    {"ZOutOfRange", {}, "fandrel 1 z 0 5", 1, "Error en formato de zetas"},
    {"Port", {}, "trosvane -p 0", 1, "Puerto inválido"},
    {"NoPort", {}, "belquist", 1, "No se ha especificado un puerto de comunicaciones"},
    {"NoSource", {}, "trosvane -i ''", 1, "Falta fuente de datos (puerto o archivo de auditoría)"},
    {"Kind", {}, "trosvane -t q", 1, "Tipo de documento inválido"},
    {"DatesAndZs", {}, "trosvane -f 080101,080131 -z 1,2", 1,
     "Si se especifica un rango de fechas, no se debe especificar un rango de zetas"},
    {"DateRange", {}, "trosvane -f 080101", 1, "Error en formato de rango de fechas"},
    {"Date", {}, "trosvane -f 0801,080131", 3,
     "Fecha desde '0801' inválida (debe ser en formato AAMMDD)"},
    {"ZRange", {}, "trosvane -z 3", 1, "Error en formato de rango de zetas"},
    {"ZeroZ", {}, "trosvane -z 0,3", 9, "Z desde '0' inválida"},
    {"DatesWithoutZ", {}, "fandrel 1 f 090101 090131", 9, "No hay Zetas en el rango"},
    {"CopyDocument", {}, DOWNLOADED "trosvane -t o -n 1,99999", 10,
     "Documento de copia no se copia"},
    // wostrel's log.
    {"LogCutShort", {"fault add hang_up ab 1"}, "wostrel 1", 2,
     "wostrel: Error de ejecucion en comando (Error de comunicaciones)"},
    {"LogUnconfirmed", {"fault add missing_field ab 4"}, "wostrel 1", 2,
     "El log leído no está confirmado por una segunda lectura (la segunda lectura falló): queda "
     "en log.txt.sin-confirmar (log.txt no se reemplaza)"},
    // decrypt, its key in the README's place under the case's HOME.
    {"DecryptUsage", {}, "decrypt", 1, "Uso: decrypt archivo_encriptado archivo_desencriptado"},
    {"NoKeyFile", {}, "decrypt a b", 2,
     "No hay clave: no existe el archivo de clave /home/tienda/.config/decrypt/key"},
    {"KeyIsAFolder", {}, "mkdir -p .config/decrypt/key; decrypt a b", 3,
     "El archivo de clave /home/tienda/.config/decrypt/key no es un archivo regular"},
    {"KeyOthersRead", {}, KEY "chmod 644 .config/decrypt/key; decrypt a b", 3,
     "El archivo de clave /home/tienda/.config/decrypt/key puede ser leído por otros usuarios "
     "(chmod 600 /home/tienda/.config/decrypt/key)"},
    {"KeyLength", {}, PRIVATE_KEY "printf 0123456789abcde > .config/decrypt/key; decrypt a b", 4,
     "La clave del archivo /home/tienda/.config/decrypt/key no tiene 16 caracteres"},
    {"NoInput", {}, PRIVATE_KEY "decrypt nada.bin salida.txt", 5,
     "Error abriendo archivo encriptado"},
    {"NoOutput", {}, PRIVATE_KEY "printf x > in.bin; decrypt in.bin no/salida.txt", 6,
     "Error creando archivo desencriptado"},
    {"OutputIsInput", {}, PRIVATE_KEY "printf x > in.bin; decrypt in.bin in.bin", 10,
     "El archivo desencriptado es el mismo archivo encriptado"},
    {"ShortTail", {}, PRIVATE_KEY "printf 012345678901234567890 > in.bin; decrypt in.bin out.txt", 0,
     "Los últimos 5 bytes no forman un bloque entero de 16 bytes: su desencriptado no es fiable"},
    // buscar-impresor.
    {"SearchHeld", {}, "buscar-impresor \"$FISCAL_COM1\"", 2,
     "/dev/ttyUSB0: en uso por otro programa", Hold::kPort},
    {"SearchNoTerminal", {}, "touch notas.txt; buscar-impresor \"$PWD/notas.txt\"", 2,
     "/home/tienda/notas.txt: no es un puerto serie"},
    {"SearchUnknownModel", {"set model unknown"}, "buscar-impresor \"$FISCAL_COM1\"", 0,
     "/dev/ttyUSB0: 9600 baudios, KVR/ZZ-000QZB V0.1 (modelo no reconocido)"},
};

// The lines of the tables that a case here does not provoke, by the tests that do: the ones that
// need a user other than root or outside the group, a machine's adapters, a silent printer (real
// seconds), a line that damages bytes, a full disk or memory. The few that no test provokes on a
// runner that is root say so.
const std::set<std::string> kProvokedElsewhere = {
    // the serial layer's tests (the advice, as another user) and every tool's port lines
    "Adaptadores serie USB conectados: /dev/ttyUSB1",
    "No hay ningún adaptador serie USB conectado (/dev/serial/by-id/*, /dev/ttyUSB*, /dev/ttyACM*)",
    "No se puede abrir el puerto 1 (/dev/ttyUSB0, de FISCAL_COM1): Permission denied",
    "El usuario tienda no está en el grupo dialout de /dev/ttyUSB0: sudo usermod -aG dialout "
    "tienda, y vuelva a entrar",
    "El usuario tienda ya está en el grupo dialout, pero esta sesión todavía no: vuelva a entrar",
    "No se puede abrir el puerto 1 (/dev/tty0, de FISCAL_COM1): Permission denied",
    // the port settings' tests (a file the user may not read, a system file not root's alone)
    "No se lee /home/tienda/.config/fiscal/puertos.ini: Permission denied",
    "No se lee /etc/fiscal/puertos.ini: otros usuarios pueden escribirlo (solo se lee un archivo "
    "de root que solo root puede escribir: podría llevar las herramientas a otro dispositivo)",
    // the line rate's tests and every tool's port lines (silent printers, on a driven clock)
    "El puerto 1 (/dev/ttyUSB0, de FISCAL_COM1) se abrió, pero el impresor no responde: revise "
    "que esté encendido, el cable y la velocidad",
    "Si el impresor usa otra velocidad, BAUD1=auto en /home/tienda/.config/fiscal/puertos.ini (o "
    "FISCAL_BAUD1=auto) la busca",
    "El controlador fiscal no responde",
    "Impresor encontrado a 115200 baudios (auto, de FISCAL_BAUD1)",
    "Ninguna velocidad respondió (auto, de FISCAL_BAUD1): 9600, 115200, 57600, 38400, 19200, 4800, "
    "2400, 1200",
    // the command set's tests (the printer's status words)
    "Error de impresora: Error Mecánico de Impresora",
    // the download's tests (blocks the printer sends wrong)
    "Bloque de la Z 0: el índice no puede guardar esa Z",
    "Bloque ASCII85 inválido en la Z 3",
    // the tape reader's tests (damaged files and records)
    "Error convirtiendo la firma a binario",
    "!ReadDecimal",
    // trosvane's, mirkalo's and the file replacement's tests (another user, memory, closed streams)
    "Error abriendo out.xml: Permission denied",
    "Error escribiendo out.xml",
    "Error escribiendo la salida de errores",
    "Memoria insuficiente para la zeta 3",
    "audit.dat.tmp: Permission denied",
    // wostrel's tests (a line that damages the log, a full disk)
    "wostrel: Respuesta inválida (Las tres lecturas del log difieren entre sí (transferencia "
    "corrupta))",
    "Error escribiendo log.txt.sin-confirmar",
    // none on a root runner, which reads any key file (tools/decrypt/main.cc's text)
    "No se puede leer el archivo de clave /home/tienda/.config/decrypt/key",
    // buscar-impresor's tests (silent lines, users, two printers, a file being written)
    "/dev/ttyUSB1: no responde a ninguna velocidad",
    "/dev/ttyUSB3: no se puede abrir: Permission denied",
    "buscar-impresor: hay 2 impresores: nombre el dispositivo",
    "No se puede escribir /home/tienda/.config/fiscal/puertos.ini: otro proceso lo está escribiendo",
    "Modelo \"KVR/ZZ-000QZB V0.1\" no reconocido",  // ReadmeUnknownModelTest below
    // the window tools' tests (offscreen, against the library and the simulated printer)
    "Error de comunicación",
    "Error en el envío del comando",
    "Comando invalido para el estado actual",
    "Comando inválido en el estado actual",
    "Ingrese un número de puerto entre 1 y 1024",
    "No se a configurado un puerto serie en la aplicación",
    "Campo de Fecha vacío",
    "Error de conversión ANSI - ASCII",
    "Campo 'Numero de puerto' vacío",
    "No hay pantalla: Kestrova necesita una sesión gráfica (DISPLAY o WAYLAND_DISPLAY)",
    "Run-time error '53':",
};

// The rows of the section's tables: their code spans, by row.
std::vector<std::vector<std::string>> Rows() {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : readme::Section(README, kSection)) {
    const std::vector<std::string> cells = readme::Cells(line);
    if (cells.size() < 2 || cells[0] == "line" || cells[0] == "reason" ||
        cells[0] == "box or line" || cells[0].rfind("line (", 0) == 0 ||
        cells[0].rfind("---", 0) == 0) {
      continue;
    }
    rows.push_back(readme::CodeSpans(cells[0]));
  }
  return rows;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

class ReadmeFailureTest : public ::testing::TestWithParam<Failure> {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    ASSERT_FALSE(printer_.pty().empty()) << "the simulated printer did not start";
    port_.Set(printer_.pty().c_str());
    for (const char* line : GetParam().control) ASSERT_EQ(printer_.Control(line), "ok") << line;
  }
  // A lock another program would hold on it.
  int Held(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << path;
    return fd;
  }
  // The run's output as the README shows it.
  std::string Shown(std::string out) const {
    Replace(out, printer_.pty(), kDevice);
    Replace(out, (home_ / "dev").string(), "/dev");
    Replace(out, home_.string(), kHome);
    return out;
  }

  testsupport::ScratchDir scratch_;
  const fs::path home_ = scratch_ / "tienda";
  readme::ControlledPrinter printer_{kBuild / "testing/simprinter/simprinter-run", scratch_.path()};
  // As a user at a UTF-8 terminal, with the installed programs and no settings of the machine.
  testsupport::ScopedEnv path_{"PATH",
                               ((kInstalled / "bin").string() + ":" + std::getenv("PATH")).c_str()};
  testsupport::ScopedEnv home_env_{"HOME", home_.c_str()};
  testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", nullptr};
  testsupport::ScopedEnv locale_{"LC_ALL", "C.UTF-8"};
  testsupport::ScopedEnv system_{"FISCAL_SYSTEM_PORTS_FILE", (home_ / "etc/puertos.ini").c_str()};
  testsupport::ScopedEnv port_{"FISCAL_COM1"};
  testsupport::ScopedEnv rate_{"FISCAL_BAUD1", nullptr};
  testsupport::ScopedEnv trace_{"FILELOG", nullptr};
  testsupport::ScopedEnv key_{"DECRYPT_KEY_FILE", nullptr};
};

TEST_P(ReadmeFailureTest, ComesOutAsTheReadmeShowsIt) {
  const Failure& f = GetParam();
  int held = -1;
  if (f.hold == Hold::kPort) held = Held(printer_.pty());
  if (f.hold == Hold::kWorkingFile) held = Held(home_ / "copy.aud");
  if (f.hold == Hold::kOutput) held = Held(home_ / "out.xml.tmp");
  const readme::BashRun run = readme::Bash(home_, f.script);
  if (held >= 0) close(held);
  ASSERT_TRUE(run.ended) << run.out;
  const std::string shown = Shown(run.out);
  EXPECT_EQ(run.status, f.status) << shown;
  EXPECT_NE(shown.find(f.shown), std::string::npos) << shown;
  // The README shows it: in a row of a table, or (a tool's own line) in the section's text.
  bool in_a_row = false;
  for (const std::vector<std::string>& spans : Rows()) {
    for (const std::string& span : spans) in_a_row |= span == f.shown;
  }
  const std::string section = readme::Joined(readme::Section(README, kSection));
  EXPECT_TRUE(in_a_row || section.find("`" + std::string(f.shown) + "`") != std::string::npos)
      << f.shown;
}

INSTANTIATE_TEST_SUITE_P(EveryLine, ReadmeFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& p) {
                           return std::string(p.param.name);
                         });

// Each row's first line is provoked here or by the tests named above.
TEST(ReadmeFailureRows, EachIsProvokedHereOrElsewhere) {
  std::set<std::string> provoked(kProvokedElsewhere);
  for (const Failure& f : kFailures) provoked.insert(f.shown);
  const std::vector<std::vector<std::string>> rows = Rows();
  EXPECT_GT(rows.size(), 60u);
  for (const std::vector<std::string>& spans : rows) {
    ASSERT_FALSE(spans.empty()) << "a row without its line";
    EXPECT_EQ(provoked.count(spans.front()), 1u) << spans.front();
  }
}

// The one line of a model the tools do not know, on the standard output, from each of the five
// tools that talk to a printer.
TEST(ReadmeUnknownModelTest, EveryToolSaysItOnTheStandardOutputAndEndsWithOne) {
  testsupport::ScratchDir scratch;
  readme::ControlledPrinter printer(kBuild / "testing/simprinter/simprinter-run", scratch.path(),
                                    {"--zs", "2", "--model", "unknown"});
  ASSERT_FALSE(printer.pty().empty());
  testsupport::ScopedEnv path("PATH", ((kInstalled / "bin").string() + ":" +
                                       std::getenv("PATH")).c_str());
  testsupport::ScopedEnv port("FISCAL_COM1", printer.pty().c_str());
  testsupport::ScopedEnv rate("FISCAL_BAUD1", nullptr);
  testsupport::ScopedEnv home("HOME", scratch.path().c_str());
  testsupport::ScopedEnv system("FISCAL_SYSTEM_PORTS_FILE", (scratch / "puertos.ini").c_str());
  testsupport::ScopedEnv locale("LC_ALL", "C.UTF-8");
  const std::string line = "Modelo \"KVR/ZZ-000QZB V0.1\" no reconocido";
  const std::string section = readme::Joined(readme::Section(README, "The printers the tools know"));
  EXPECT_NE(section.find("\n    " + line + "\n"), std::string::npos);
  for (const char* tool : {"fandrel 1 z 1 2", "wostrel 1", "trosvane -p 1 -z 1,2",
                           "belquist -p 1 -z 1,2", "mirkalo -p 1 -z 1,2"}) {
    SCOPED_TRACE(tool);
    const readme::BashRun run = readme::Bash(scratch.path(), std::string(tool) + " 2> /dev/null");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, line + "\n");
  }
}

}  // namespace
