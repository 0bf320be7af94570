// The audit download end to end: HostInterface against the simulated printer on a pty, with the
// files checked byte for byte against the audit download file the tape builder composes.
#include "host/download/audit_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/date_time.h"
#include "base/error_handling.h"
#include "base/myio.h"
#include "base/status_line.h"
#include "base/tests/status_screen.h"
#include "host/printer/host_interface.h"
#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"
#include "testing/tapebuilder/tape_builder.h"

namespace {

using simprinter::AuditBlock;
using tapebuilder::Bytes;

const char kSigAudit[] =
    "bool HostInterface::Audit(bool, const DateTime::Date&, const DateTime::Date&, unsigned int&, "
    "unsigned int&)";
constexpr size_t kHeader = 11667;

std::string Context() { return ErrorHandling::GetLastError()->context; }
int Code() { return ErrorHandling::GetLastError()->code; }
std::string WithFunction(const std::string& text) { return text + "\nFunction: " + kSigAudit; }

std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The names in the working directory.
std::set<std::string> Entries() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// The tape of one Z: its marker and a short invoice closed on the Z's day.
Bytes Tape(unsigned z) {
  tapebuilder::Z tape(z, 0x05012008);
  tape.Documents("4{ 16{ 17=\"FACTURA\" 19=" + std::to_string(100 + z) +
                 " 20=\"05/01/2008\" } 32{ 36=\"Pan\" 37=1.000 39=12.50 } }");
  return tape.bytes();
}

class AuditDownloadTest : public ::testing::Test {
 protected:
  // The library's lines on the standard error are compared as code page 850 bytes.
  testsupport::ScopedEnv locale_{"LC_ALL", "C"};
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    port_.Point(sim_.SlavePath());
    sim_.Update([](simprinter::PrinterState& s) {
      s.zs.resize(6);
      ASSERT_TRUE(simprinter::UseNewKey(s.audit));
      for (unsigned z = 1; z <= 7; ++z) {
        s.audit.tapes[z] = {"0801" + std::string(z < 10 ? "0" : "") + std::to_string(z),
                            AsText(Tape(z))};
      }
    });
    host_ = std::make_unique<HostInterface>(3);
    ASSERT_TRUE(host_->IsConnected()) << Context();
  }

  void Script(std::vector<AuditBlock> blocks) {
    sim_.Update([&](simprinter::PrinterState& s) { s.audit.scripted = std::move(blocks); });
  }

  // The audit download file the printer's state should give for Zs first..last.
  std::string Expected(unsigned first, unsigned last, uint32_t sequence) {
    const simprinter::PrinterState s = sim_.State();
    std::vector<tapebuilder::ZData> zs;
    Bytes data;
    for (unsigned z = first; z <= last; ++z) {
      const std::string& t = s.audit.tapes.at(z).bytes;
      zs.push_back({z, Bytes(t.begin(), t.end())});
      data.insert(data.end(), t.begin(), t.end());
    }
    std::string signature = simprinter::Sign(s.audit.private_key_pem, AsText(data));
    return AsText(tapebuilder::AuditFile(zs, sequence, signature));
  }

  bool ByZ(unsigned first, unsigned last) {
    first_ = first;
    last_ = last;
    return host_->Audit(true, DateTime::Date(), DateTime::Date(), first_, last_);
  }

  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{3};
  simprinter::SimPrinter sim_;
  std::unique_ptr<HostInterface> host_;
  unsigned first_ = 0, last_ = 0;
};

TEST_F(AuditDownloadTest, OneZInOneBlock) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 900; });
  ASSERT_TRUE(ByZ(4, 4)) << Context();
  const std::string file = ReadAll("audit.dat");
  EXPECT_EQ(file, Expected(4, 4, 1));
  EXPECT_EQ(file.size(), kHeader + Tape(4).size());
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
}

TEST_F(AuditDownloadTest, SeveralZsInManyBlocksMatchTheTapesServed) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.audit.block_chars = 37;
    s.audit.sequence = 41;
  });
  ASSERT_TRUE(ByZ(2, 5)) << Context();
  EXPECT_EQ(ReadAll("audit.dat"), Expected(2, 5, 41));
  EXPECT_EQ(first_, 2u);
  EXPECT_EQ(last_, 5u);
  // A second download carries the next sequence number.
  ASSERT_TRUE(ByZ(2, 5)) << Context();
  EXPECT_EQ(ReadAll("audit.dat"), Expected(2, 5, 42));
}

TEST_F(AuditDownloadTest, DataAreaVerifiesWithOpenssl) {
  if (std::system("command -v openssl xxd >tools.txt 2>&1") != 0) {
    GTEST_SKIP() << "no openssl or xxd";
  }
  ASSERT_TRUE(ByZ(1, 7)) << Context();
  const int rc = std::system(
      "openssl rsa -RSAPublicKey_in -in key.asc -pubout -out spki.pem 2>openssl.txt && "
      "head -c 256 audit.dat | xxd -r -p > sig.bin && tail -c +11668 audit.dat > data.bin && "
      "openssl dgst -sha1 -verify spki.pem -signature sig.bin data.bin >verified.txt");
  EXPECT_EQ(rc, 0);
}

TEST_F(AuditDownloadTest, LastZIsLoweredToTheZInProgress) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(120);
    s.audit.tapes[121] = {"080130", AsText(Tape(121))};
  });
  unsigned first = 121, last = 9999;
  ASSERT_TRUE(host_->GetZetaAudit(first, last)) << Context();
  EXPECT_EQ(last, 121u);
  EXPECT_EQ(ReadAll("audit.dat"), Expected(121, 121, 1));
}

TEST_F(AuditDownloadTest, GetZetaAuditShowsTheRangeAsked) {
  testing::internal::CaptureStdout();
  host_->SetVerbose(true);
  unsigned first = 2, last = 9;
  const bool done = host_->GetZetaAudit(first, last);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << Context();
  EXPECT_EQ(out.find("GETZ: ZFROM 2, ZTO 9\n1. Z = 0002, Id 'D', infolen = "), out.find('\n') + 1)
      << out;
}

// The download shows its progress on the line it is handed, and on no other: the process's line
// is not its to take.
TEST_F(AuditDownloadTest, ShowsItsProgressOnTheLineItIsHanded) {
  testsupport::Screen handed;
  testsupport::Screen process;
  StatusLine::Use(process.line());
  host_->SetProgress(handed.line());
  const bool done = ByZ(2, 3);
  StatusLine::Use(nullptr);
  ASSERT_TRUE(done) << Context();
  const std::string shown = handed.Take();
  EXPECT_EQ(shown.rfind("\rZ 2 (1 de 2)  ", 0), 0u) << shown;
  const std::string totals =
      "\r2 zetas, " + StatusLine::Bytes(Tape(2).size() + Tape(3).size()) + " en 0:00";
  EXPECT_NE(shown.find(totals), std::string::npos) << shown;
  EXPECT_EQ(shown.back(), '\n');
  EXPECT_EQ(process.Take(), "");
}

TEST_F(AuditDownloadTest, ByDatesTheZsAreOutputs) {
  ASSERT_TRUE(
      host_->Audit(false, DateTime::Date(2008, 1, 2), DateTime::Date(2008, 1, 3), first_, last_))
      << Context();
  EXPECT_EQ(first_, 2u);
  EXPECT_EQ(last_, 3u);
  EXPECT_EQ(ReadAll("audit.dat"), Expected(2, 3, 1));
}

// The text of each Z, split where the test says.
std::string Text85(unsigned z) { return "<~" + simprinter::Ascii85Encode(AsText(Tape(z))) + "~>"; }

TEST_F(AuditDownloadTest, RepeatedZsShareOneIndexEntry) {
  const std::string five = Text85(5), six = Text85(6);
  Script({{'D', 5, five.substr(0, 21)},
          {'D', 5, five.substr(21)},
          {'D', 6, six.substr(0, 13)},
          {'D', 6, six.substr(13, 40)},
          {'D', 6, six.substr(53)},
          {'F', 6, "00"}});
  ASSERT_TRUE(ByZ(5, 6)) << Context();
  const std::string file = ReadAll("audit.dat");
  const std::string expected =
      AsText(tapebuilder::AuditFile({{5, Tape(5)}, {6, Tape(6)}}, 1, "00"));
  EXPECT_EQ(file, expected);
  // Entry 2 is empty.
  EXPECT_EQ(file.substr(257 + 12, 6), std::string(6, '\0'));
}

TEST_F(AuditDownloadTest, SignatureIsCutTo256Characters) {
  const std::string signature(300, 'a');
  Script({{'D', 1, Text85(1)}, {'F', 1, signature}});
  ASSERT_TRUE(ByZ(1, 1)) << Context();
  const std::string file = ReadAll("audit.dat");
  EXPECT_EQ(file.substr(0, 257), std::string(256, 'a') + '\0');
}

struct RefusedCase {
  const char* name;
  std::vector<AuditBlock> blocks;
  std::string context;
};

// No refusal replaces anything: the files of an earlier download stay as they were, and no
// temporary is left beside them.
TEST_F(AuditDownloadTest, RefusedDownloads) {
  const std::string one = Text85(1);
  const std::vector<RefusedCase> cases = {
      {"no header",
       {{'D', 1, "<x" + one.substr(2)}, {'F', 1, "00"}},
       WithFunction("Encabezamiento del paquete ASCII85 no encontrado!")},
      {"header misplaced",
       {{'D', 1, "x~" + one.substr(2)}, {'F', 1, "00"}},
       WithFunction("Encabezamiento del paquete ASCII85 no encontrado!")},
      {"second Z without header",
       {{'D', 1, one}, {'D', 2, Text85(2).substr(2)}, {'F', 2, "00"}},
       WithFunction("Encabezamiento del paquete ASCII85 no encontrado!")},
      {"bad character",
       {{'D', 1, "<~9jqv^"}, {'F', 1, "00"}},
       WithFunction("Bloque ASCII85 inv\xA0lido en la Z 1")},
      {"tilde at block end",
       {{'D', 1, "<~9jqo^~"}, {'D', 1, ">"}, {'F', 1, "00"}},
       WithFunction("Bloque ASCII85 inv\xA0lido en la Z 1")},
      {"too large",
       {{'D', 1, "<~" + std::string(300, 'z')}, {'F', 1, "00"}},
       WithFunction("Bloque de la Z 1 mayor de 1024 bytes")},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream("key.asc") << "old key"; }
    { std::ofstream("audit.dat") << "old audit"; }
    Script(c.blocks);
    EXPECT_FALSE(ByZ(1, 2));
    EXPECT_EQ(Code(), 49);
    EXPECT_EQ(Context(), c.context);
    EXPECT_EQ(ReadAll("audit.dat"), "old audit");
    EXPECT_EQ(ReadAll("key.asc"), "old key");
    EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
  }
}

TEST_F(AuditDownloadTest, LargestBlockStillFits) {
  // 256 'z' decode to exactly 1024 bytes.
  Script({{'D', 1, "<~" + std::string(256, 'z')}, {'D', 1, "~>"}, {'F', 1, "00"}});
  ASSERT_TRUE(ByZ(1, 1)) << Context();
  EXPECT_EQ(ReadAll("audit.dat").size(), kHeader + 1024);
}

TEST_F(AuditDownloadTest, A1902ndZIsRefused) {
  std::vector<AuditBlock> blocks;
  for (unsigned z = 1; z <= 1902; ++z) blocks.push_back({'D', z, "<~!!~>"});
  blocks.push_back({'F', 1902, "00"});
  Script(blocks);
  EXPECT_FALSE(ByZ(1, 7));
  EXPECT_EQ(Context(), WithFunction("Demasiadas zetas: el \xA1ndice guarda 1901"));
}

TEST_F(AuditDownloadTest, FirstBlockRefused) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.refuse_block = 1; });
  EXPECT_FALSE(ByZ(5, 6));
  EXPECT_EQ(Code(), 49);
  EXPECT_EQ(Context(), "imposible abrir Z 5");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(AuditDownloadTest, NextBlockRefusedLeavesNothing) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.audit.refuse_block = 3;
    s.audit.block_chars = 30;
  });
  EXPECT_FALSE(ByZ(1, 1));
  EXPECT_EQ(Code(), 49);
  EXPECT_EQ(Context().find("Error fiscal"), 0u) << Context();
  EXPECT_NE(Context().find(std::string("\nFunction: ") + kSigAudit), std::string::npos);
  EXPECT_TRUE(Entries().empty());
}

// The download's check is asked after every block and once more before the files take their
// names; whenever it says stop, nothing is replaced and no temporary is left.
TEST_F(AuditDownloadTest, ACheckThatSaysStopReplacesNothing) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 30; });
  static int asked = 0;
  static int allowed = 1000;
  host_->SetDownloadCheck([] { return ++asked <= allowed; });
  ASSERT_TRUE(ByZ(1, 1)) << Context();
  const int checks = asked;  // every block, the final one too, and the last check
  const unsigned blocks = sim_.CountExecuted(0xA2) + sim_.CountExecuted(0xA3);
  EXPECT_EQ(checks, static_cast<int>(blocks));
  for (int stop_at : {1, 2, checks}) {
    SCOPED_TRACE(stop_at);
    { std::ofstream("key.asc") << "old key"; }
    { std::ofstream("audit.dat") << "old audit"; }
    asked = 0;
    allowed = stop_at - 1;
    EXPECT_FALSE(ByZ(1, 1));
    EXPECT_EQ(asked, stop_at);
    EXPECT_EQ(Code(), 49);
    EXPECT_EQ(Context(), std::string("Descarga interrumpida\nFunction: ") + kSigAudit);
    EXPECT_EQ(ReadAll("audit.dat"), "old audit");
    EXPECT_EQ(ReadAll("key.asc"), "old key");
    EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
  }
  host_->SetDownloadCheck(nullptr);
}

// A run that died half way left its temporaries; the next run in the folder replaces them.
TEST_F(AuditDownloadTest, TemporariesOfADeadRunAreReplaced) {
  { std::ofstream("audit.dat.tmp") << "half a download"; }
  { std::ofstream("key.asc.tmp") << "half a key"; }
  ASSERT_TRUE(ByZ(4, 4)) << Context();
  EXPECT_EQ(ReadAll("audit.dat"), Expected(4, 4, 1));
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
}

// An empty key file name asks for no key file, and the download does not fail for it.
TEST_F(AuditDownloadTest, NoKeyFileForAnEmptyName) {
  host_->SetAuditName("audit.dat", "");
  ASSERT_TRUE(ByZ(4, 4)) << Context();
  EXPECT_EQ(ReadAll("audit.dat"), Expected(4, 4, 1));
  EXPECT_EQ(Entries(), std::set<std::string>{"audit.dat"});
}

// Dates that hold no Z: the printer answers Z 0 to 0, which as a range would serve every Z.
// Nothing is asked for after the range.
TEST_F(AuditDownloadTest, DatesWithoutZsDownloadNothing) {
  sim_.ClearLog();
  EXPECT_FALSE(host_->Audit(false, DateTime::Date(2009, 1, 1), DateTime::Date(2009, 1, 31), first_,
                            last_));
  EXPECT_EQ(Code(), 49);
  EXPECT_EQ(Context(), WithFunction("No hay Zetas en el rango"));
  EXPECT_EQ(first_, 0u);
  EXPECT_EQ(last_, 0u);
  const std::vector<std::string> commands = sim_.Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(static_cast<unsigned char>(commands[0][0]), 0xA1);
  EXPECT_TRUE(Entries().empty());
}

enum class Call { kOpen, kWrite, kFsync, kRename };

struct FailingCall {
  const char* name;
  Call call;
  const char* file;  // the temporary it acts on
  int nth;           // which such call on that file fails (1 = first)
  const char* context;
};

void PrintTo(const FailingCall& c, std::ostream* os) { *os << c.name; }

// The file calls under the download, failing one chosen call on one chosen temporary.
struct Seam {
  const FailingCall* failing = nullptr;
  int fd = -1;  // the chosen temporary's descriptor
  int seen = 0;
  bool Hit(Call call, bool on_file) {
    return failing->call == call && on_file && ++seen == failing->nth;
  }
};
Seam seam;

bool Named(const char* path) {
  const std::string p = path, f = seam.failing->file;
  return p.size() >= f.size() && p.compare(p.size() - f.size(), f.size(), f) == 0;
}
int SeamOpen(const char* path, int flags, mode_t mode) {
  if (seam.Hit(Call::kOpen, Named(path))) {
    errno = ENOSPC;
    return -1;
  }
  int fd = SystemFileCalls().open(path, flags, mode);
  if (Named(path)) seam.fd = fd;
  return fd;
}
ssize_t SeamWrite(int fd, const void* b, size_t n) {
  if (seam.Hit(Call::kWrite, fd == seam.fd)) {
    errno = ENOSPC;
    return -1;
  }
  return SystemFileCalls().write(fd, b, n);
}
int SeamFsync(int fd) {
  if (seam.Hit(Call::kFsync, fd == seam.fd)) {
    errno = EIO;
    return -1;
  }
  return SystemFileCalls().fsync(fd);
}
int SeamRename(const char* from, const char* to) {
  if (seam.Hit(Call::kRename, Named(from))) {
    errno = EACCES;
    return -1;
  }
  return SystemFileCalls().rename(from, to);
}

class AuditDownloadFileFailureTest : public AuditDownloadTest,
                                     public ::testing::WithParamInterface<FailingCall> {};

// A full disk, a failing sync, a rename refused, of either file: the earlier files stay as they
// were, as a pair, no temporary is left, and the error names the file.
TEST_P(AuditDownloadFileFailureTest, LeavesTheEarlierFiles) {
  seam = Seam{&GetParam()};
  FileSystemCalls calls = SystemFileCalls();
  calls.open = SeamOpen;
  calls.write = SeamWrite;
  calls.fsync = SeamFsync;
  calls.rename = SeamRename;
  { std::ofstream("key.asc") << "old key"; }
  { std::ofstream("audit.dat") << "old audit"; }
  sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 40; });
  SetFileSystemCallsForTesting(&calls);
  const bool done = ByZ(2, 3);
  SetFileSystemCallsForTesting(nullptr);
  EXPECT_FALSE(done);
  EXPECT_EQ(seam.seen, GetParam().nth);
  EXPECT_EQ(Code(), 49);
  EXPECT_EQ(Context(), WithFunction(GetParam().context));
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
}

const FailingCall kFailingCalls[] = {
    {"AuditCreated", Call::kOpen, "audit.dat.tmp", 1, "Error abriendo audit.dat"},
    {"HeaderWritten", Call::kWrite, "audit.dat.tmp", 1, "Error escribiendo audit.dat"},
    {"DataWritten", Call::kWrite, "audit.dat.tmp", 4, "Error escribiendo audit.dat"},
    {"KeyCreated", Call::kOpen, "key.asc.tmp", 1, "Error abriendo key.asc"},
    {"KeyWritten", Call::kWrite, "key.asc.tmp", 1, "Error escribiendo key.asc"},
    {"AuditSynced", Call::kFsync, "audit.dat.tmp", 1, "Error escribiendo audit.dat"},
    {"KeySynced", Call::kFsync, "key.asc.tmp", 1, "Error escribiendo key.asc"},
    {"AuditRenamed", Call::kRename, "audit.dat.tmp", 1, "Error escribiendo audit.dat"},
    // The audit file has its name by then: it gets its old file back.
    {"KeyRenamed", Call::kRename, "key.asc.tmp", 1, "Error escribiendo key.asc"},
};

INSTANTIATE_TEST_SUITE_P(Calls, AuditDownloadFileFailureTest, ::testing::ValuesIn(kFailingCalls),
                         [](const ::testing::TestParamInfo<FailingCall>& p) {
                           return std::string(p.param.name);
                         });

// A proving download (fandrel's) keeps a tape the printer's signature holds for.
TEST_F(AuditDownloadTest, CheckedDownloadKeepsAnAuthenticTape) {
  host_->CheckDownloads(true);
  sim_.Update([](simprinter::PrinterState& s) { s.audit.block_chars = 53; });
  ASSERT_TRUE(ByZ(2, 5)) << Context();
  EXPECT_EQ(ReadAll("audit.dat"), Expected(2, 5, 1));
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
}

struct UnprovenCase {
  const char* name;
  std::function<void(simprinter::PrinterState&)> change;
  int code;
  std::string context;
};

void PrintTo(const UnprovenCase& c, std::ostream* os) { *os << c.name; }

const char kNotAuthentic[] =
    "La auditor\xA1"
    "a descargada no es aut\x82ntica: la firma de la impresora no corresponde a los datos "
    "recibidos (transferencia corrupta)";

class UnprovenDownloadTest : public AuditDownloadTest,
                             public ::testing::WithParamInterface<UnprovenCase> {};

// What a proving download refuses: it replaces nothing and leaves no temporary.
TEST_P(UnprovenDownloadTest, ReplacesNothing) {
  host_->CheckDownloads(true);
  sim_.Update(GetParam().change);
  { std::ofstream("key.asc") << "old key"; }
  { std::ofstream("audit.dat") << "old audit"; }
  EXPECT_FALSE(ByZ(5, 6));
  EXPECT_EQ(Code(), GetParam().code);
  EXPECT_EQ(Context(), WithFunction(GetParam().context));
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
}

std::string Signed(const simprinter::PrinterState& s, const std::string& data) {
  return simprinter::Sign(s.audit.private_key_pem, data);
}

const UnprovenCase kUnproven[] = {
    // The printer signs with another key than the one it sends.
    {"OtherKey", [](simprinter::PrinterState& s) { s.audit.private_key_pem = simprinter::GenerateKey(); },
     37, kNotAuthentic},
    // The signature is over other data than what came: one byte of Z 6 differs.
    {"OtherData",
     [](simprinter::PrinterState& s) {
       std::string six = AsText(Tape(6));
       const std::string sent = AsText(Tape(5)) + six;
       six.back() ^= 1;
       s.audit.scripted = {{'D', 5, Text85(5)}, {'D', 6, "<~" + simprinter::Ascii85Encode(six) + "~>"},
                           {'F', 6, Signed(s, sent)}};
     },
     37, kNotAuthentic},
    {"NoSignature",
     [](simprinter::PrinterState& s) {
       s.audit.scripted = {{'D', 5, Text85(5)}, {'F', 5, ""}};
     },
     37, kNotAuthentic},
    {"KeyThatIsNone", [](simprinter::PrinterState& s) { s.audit.public_key_pem = "no key"; }, 37,
     kNotAuthentic},
    // Z 5's entry holds Z 6's data: the index and the signed data disagree.
    {"WrongZ",
     [](simprinter::PrinterState& s) {
       s.audit.scripted = {{'D', 5, Text85(6)}, {'F', 5, Signed(s, AsText(Tape(6)))}};
     },
     38, "Los datos de la Z 5 no empiezan con su marca de Z (transferencia corrupta)"},
    // A Z whose data ends before its marker does, before the next Z and at the end.
    {"ShortZ",
     [](simprinter::PrinterState& s) {
       s.audit.scripted = {{'D', 5, "<~" + simprinter::Ascii85Encode(AsText(Tape(5)).substr(0, 9)) + "~>"},
                           {'D', 6, Text85(6)}, {'F', 6, "00"}};
     },
     38, "Los datos de la Z 5 no empiezan con su marca de Z (transferencia corrupta)"},
    {"ShortLastZ",
     [](simprinter::PrinterState& s) {
       s.audit.scripted = {{'D', 5, Text85(5)}, {'D', 6, "<~z~>"}, {'F', 6, "00"}};
     },
     38, "Los datos de la Z 6 no empiezan con su marca de Z (transferencia corrupta)"},
    // Z 5 comes again after Z 6: the reader would call the file not authentic, and so does
    // the proof, whatever the signature.
    {"RepeatedZ",
     [](simprinter::PrinterState& s) {
       s.audit.scripted = {{'D', 5, Text85(5)}, {'D', 6, Text85(6)}, {'D', 5, Text85(5)},
                           {'F', 5, Signed(s, AsText(Tape(5)) + AsText(Tape(6)) + AsText(Tape(5)))}};
     },
     38, "Entrada 2 del \xA1ndice (Z 5): Z repetida (transferencia corrupta)"},
    // Z 6's tape sent as more of Z 5's: the index would leave Z 6 out, its marker inside Z 5.
    {"AZSentInTheZBefore", [](simprinter::PrinterState& s) { s.audit.sent_as = {{6, 5}}; }, 38,
     "Entrada 0 del \xA1ndice (Z 5): sus datos tienen una marca de la Z 6 en " +
         std::to_string(kHeader + Tape(5).size()) + " (transferencia corrupta)"},
};

INSTANTIATE_TEST_SUITE_P(Checks, UnprovenDownloadTest, ::testing::ValuesIn(kUnproven),
                         [](const ::testing::TestParamInfo<UnprovenCase>& p) {
                           return std::string(p.param.name);
                         });

const char kSetAsideLine[] =
    "La cinta descargada no es aut\x82ntica: queda en audit.dat.no-autentica y "
    "key.asc.no-autentica (audit.dat y key.asc no se reemplazan)\n";

class SetAsideDownloadTest : public AuditDownloadTest,
                             public ::testing::WithParamInterface<UnprovenCase> {};

// What a proving download refuses, one that sets it aside keeps beside the files, byte for byte
// as it came, and says so; the old files stay as they were.
TEST_P(SetAsideDownloadTest, KeepsItBesideTheOldFiles) {
  host_->SetAsideDownloads(true);
  sim_.Update(GetParam().change);
  { std::ofstream("key.asc") << "old key"; }
  { std::ofstream("audit.dat") << "old audit"; }
  testing::internal::CaptureStderr();
  const bool done = ByZ(5, 6);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done) << Context();
  // A Z of the range that the blocks left out is named after it.
  EXPECT_EQ(err.rfind(kSetAsideLine, 0), 0u) << err;
  EXPECT_EQ(err.find("no es aut", sizeof kSetAsideLine), std::string::npos) << err;
  EXPECT_FALSE(host_->DownloadAuthentic());
  EXPECT_EQ(host_->AuditWritten(), "audit.dat.no-autentica");
  EXPECT_EQ(host_->KeyWritten(), "key.asc.no-autentica");
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(ReadAll("key.asc.no-autentica"), sim_.State().audit.public_key_pem);
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc", "audit.dat.no-autentica",
                                              "key.asc.no-autentica"}));
  // The same blocks again, downloaded with no proof at all: the same file.
  const std::string aside = ReadAll("audit.dat.no-autentica");
  sim_.Update([](simprinter::PrinterState& s) { s.audit.sequence = 1; });
  host_->SetAsideDownloads(false);
  host_->SetAuditName("plain.dat", "");
  ASSERT_TRUE(ByZ(5, 6)) << Context();
  EXPECT_EQ(aside, ReadAll("plain.dat"));
}

INSTANTIATE_TEST_SUITE_P(Checks, SetAsideDownloadTest, ::testing::ValuesIn(kUnproven),
                         [](const ::testing::TestParamInfo<UnprovenCase>& p) {
                           return std::string(p.param.name);
                         });

// An authentic tape takes the names themselves, with nothing beside them and nothing said.
TEST_F(AuditDownloadTest, SetAsideKeepsAnAuthenticTapeUnderItsNames) {
  host_->SetAsideDownloads(true);
  { std::ofstream("audit.dat.no-autentica") << "an earlier doubtful tape"; }
  testing::internal::CaptureStderr();
  const bool done = ByZ(2, 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(done) << Context();
  EXPECT_TRUE(host_->DownloadAuthentic());
  EXPECT_EQ(host_->AuditWritten(), "audit.dat");
  EXPECT_EQ(host_->KeyWritten(), "key.asc");
  EXPECT_EQ(ReadAll("audit.dat"), Expected(2, 5, 1));
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
  EXPECT_EQ(ReadAll("audit.dat.no-autentica"), "an earlier doubtful tape");
}

// Without a key file only the audit file is set aside, and the line says so.
TEST_F(AuditDownloadTest, SetAsideWithoutAKeyFile) {
  host_->SetAsideDownloads(true);
  host_->SetAuditName("audit.dat", "");
  sim_.Update(kUnproven[0].change);
  testing::internal::CaptureStderr();
  const bool done = ByZ(5, 6);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "La cinta descargada no es aut\x82ntica: queda en audit.dat.no-autentica (audit.dat "
            "no se reemplaza)\n");
  ASSERT_TRUE(done) << Context();
  EXPECT_EQ(host_->KeyWritten(), "");
  EXPECT_EQ(Entries(), std::set<std::string>{"audit.dat.no-autentica"});
}

// A set-aside pair that cannot be written whole leaves neither file, and the old pair stays.
TEST_F(AuditDownloadTest, ASetAsidePairThatFailsLeavesNeither) {
  const FailingCall calls[] = {
      {"AuditRenamed", Call::kRename, "audit.dat.tmp", 1,
       "Error escribiendo audit.dat.no-autentica"},
      {"KeyRenamed", Call::kRename, "key.asc.tmp", 1, "Error escribiendo key.asc.no-autentica"},
      {"KeySynced", Call::kFsync, "key.asc.tmp", 1, "Error escribiendo key.asc.no-autentica"},
  };
  host_->SetAsideDownloads(true);
  sim_.Update(kUnproven[0].change);
  for (const FailingCall& c : calls) {
    SCOPED_TRACE(c.name);
    { std::ofstream("key.asc") << "old key"; }
    { std::ofstream("audit.dat") << "old audit"; }
    { std::ofstream("audit.dat.no-autentica") << "an earlier doubtful tape"; }
    seam = Seam{&c};
    FileSystemCalls failing = SystemFileCalls();
    failing.open = SeamOpen;
    failing.fsync = SeamFsync;
    failing.rename = SeamRename;
    SetFileSystemCallsForTesting(&failing);
    testing::internal::CaptureStderr();
    const bool done = ByZ(5, 6);
    testing::internal::GetCapturedStderr();
    SetFileSystemCallsForTesting(nullptr);
    EXPECT_FALSE(done);
    EXPECT_EQ(Context(), WithFunction(c.context));
    EXPECT_EQ(ReadAll("audit.dat"), "old audit");
    EXPECT_EQ(ReadAll("key.asc"), "old key");
    EXPECT_EQ(ReadAll("audit.dat.no-autentica"), "an earlier doubtful tape");
    EXPECT_EQ(Entries(),
              (std::set<std::string>{"audit.dat", "key.asc", "audit.dat.no-autentica"}));
  }
}

// --- Reading again what the line may have damaged -------------------------------------------------

// The ranges the download asked the printer for, in order ("0002 0005").
std::vector<std::string> RangesAsked(const simprinter::SimPrinter& sim) {
  std::vector<std::string> ranges;
  for (const std::string& c : sim.Commands()) {
    if (!c.empty() && static_cast<unsigned char>(c[0]) == 0xA2 && c.size() == 11) {
      ranges.push_back(c.substr(2, 4) + " " + c.substr(7, 4));
    }
  }
  return ranges;
}

const char kDamagedLine[] =
    "La descarga lleg\xA2 da\xA4"
    "ada por la l\xA1nea: revise el cable, o use una velocidad menor";

struct RereadCase {
  const char* name;
  std::vector<simprinter::LineDamage> damage;
  std::vector<std::string> ranges;  // asked, in order
};

void PrintTo(const RereadCase& c, std::ostream* os) { *os << c.name; }

class RereadTest : public AuditDownloadTest,
                   public ::testing::WithParamInterface<std::tuple<RereadCase, bool>> {};

// Damage the link's sum let through, in one reading: the Zs in doubt are read again, and the
// download ends with the printer's own tape, as a clean line gives it, under the names.
TEST_P(RereadTest, EndsWithThePrintersTape) {
  const RereadCase& c = std::get<0>(GetParam());
  const bool refusing = std::get<1>(GetParam());
  if (refusing) {
    host_->CheckDownloads(true);
  } else {
    host_->SetAsideDownloads(true);
  }
  sim_.Update([&c](simprinter::PrinterState& s) {
    s.audit.block_chars = 45;
    s.audit.line_damage = c.damage;
  });
  { std::ofstream("audit.dat") << "old audit"; }
  sim_.ClearLog();
  testing::internal::CaptureStderr();
  const bool done = ByZ(2, 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(done) << Context();
  EXPECT_EQ(RangesAsked(sim_), c.ranges);
  EXPECT_TRUE(host_->DownloadAuthentic());
  EXPECT_FALSE(host_->LineDamaged());
  EXPECT_EQ(ReadAll("audit.dat"), Expected(2, 5, 1));
  EXPECT_EQ(ReadAll("key.asc"), sim_.State().audit.public_key_pem);
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
}

const RereadCase kRereads[] = {
    // Only the signature tells: the whole range again.
    {"AByteOfOneZ", {{1, 4}}, {"0002 0005", "0002 0005"}},
    // The Z that does not decode, alone.
    {"ACharacterNoTextHolds", {{1, 4, true}}, {"0002 0005", "0004 0004"}},
    {"TwoZsThatDoNotDecode", {{1, 2, true}, {1, 3, true}, {1, 5, true}},
     {"0002 0005", "0002 0003", "0005 0005"}},
    // The re-read alone mends Z 3, but the signature still fails: Z 5 came damaged too.
    {"AndOneThatOnlyTheSignatureTells", {{1, 3, true}, {1, 5}},
     {"0002 0005", "0003 0003", "0002 0005"}},
    // Each whole reading damaged in another Z: the two put together are the tape.
    {"TwoReadingsDamagedElsewhere", {{1, 3}, {2, 5}}, {"0002 0005", "0002 0005"}},
    // The readings differ at Z 4 and its re-read alone holds.
    {"TwoReadingsDamagedInOneZ", {{1, 4}, {2, 4}}, {"0002 0005", "0002 0005", "0004 0004"}},
};

INSTANTIATE_TEST_SUITE_P(
    Damage, RereadTest, ::testing::Combine(::testing::ValuesIn(kRereads), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<RereadCase, bool>>& p) {
      return std::string(std::get<0>(p.param).name) +
             (std::get<1>(p.param) ? "_Refusing" : "_SettingAside");
    });

// Damage at every reading: the line damaged the transfer. One line says so and what to do; nothing
// is replaced and nothing set aside.
TEST_F(AuditDownloadTest, ReadingsThatDifferEachTimeAreADamagedTransfer) {
  for (bool refusing : {false, true}) {
    SCOPED_TRACE(refusing ? "refusing" : "setting aside");
    host_->CheckDownloads(refusing);
    host_->SetAsideDownloads(!refusing);
    sim_.Update([](simprinter::PrinterState& s) { s.audit.line_damage = {{0, 4}}; });
    { std::ofstream("audit.dat") << "old audit"; }
    { std::ofstream("key.asc") << "old key"; }
    sim_.ClearLog();
    testing::internal::CaptureStderr();
    const bool done = ByZ(2, 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kDamagedLine) + "\n");
    EXPECT_FALSE(done);
    EXPECT_TRUE(host_->LineDamaged());
    EXPECT_EQ(Code(), 49);
    EXPECT_EQ(Context(), WithFunction(kDamagedLine));
    EXPECT_EQ(RangesAsked(sim_), (std::vector<std::string>{"0002 0005", "0002 0005", "0004 0004"}));
    EXPECT_EQ(ReadAll("audit.dat"), "old audit");
    EXPECT_EQ(ReadAll("key.asc"), "old key");
    EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
    // The next download, on a line that damages nothing, says nothing of it.
    sim_.Update([](simprinter::PrinterState& s) { s.audit.line_damage.clear(); });
    ASSERT_TRUE(ByZ(2, 5)) << Context();
    EXPECT_FALSE(host_->LineDamaged());
  }
}

// A re-read that the printer refuses brings nothing, and the Z in doubt is asked for once more.
TEST_F(AuditDownloadTest, AReReadThePrinterRefusesIsAskedAgain) {
  host_->CheckDownloads(true);
  sim_.Update([](simprinter::PrinterState& s) { s.audit.line_damage = {{1, 4, true}}; });
  sim_.AddFault(
      simprinter::FaultRule(simprinter::Fault::kFiscalBits).OnCommand(0xA2).From(2).Bits(0x0010));
  sim_.ClearLog();
  ASSERT_TRUE(ByZ(2, 5)) << Context();
  EXPECT_EQ(RangesAsked(sim_), (std::vector<std::string>{"0002 0005", "0004 0004", "0004 0004"}));
  EXPECT_EQ(ReadAll("audit.dat"), Expected(2, 5, 1));
}

// A tape the printer holds damaged comes the same at every reading: the verdict stands, after one
// reading more.
TEST_F(AuditDownloadTest, ThePrintersOwnDamageComesTheSameAgain) {
  sim_.Update([](simprinter::PrinterState& s) { s.audit.damaged_after_signing = {4}; });
  host_->CheckDownloads(true);
  sim_.ClearLog();
  EXPECT_FALSE(ByZ(2, 5));
  EXPECT_EQ(Code(), 37);
  EXPECT_FALSE(host_->LineDamaged());
  EXPECT_EQ(RangesAsked(sim_), (std::vector<std::string>{"0002 0005", "0002 0005"}));
  EXPECT_TRUE(Entries().empty());

  host_->CheckDownloads(false);
  host_->SetAsideDownloads(true);
  sim_.ClearLog();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(ByZ(2, 5)) << Context();
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("La cinta descargada no es aut", 0), 0u);
  EXPECT_FALSE(host_->DownloadAuthentic());
  EXPECT_EQ(RangesAsked(sim_), (std::vector<std::string>{"0002 0005", "0002 0005"}));
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat.no-autentica", "key.asc.no-autentica"}));
}

// A Z whose text the printer itself sends with a character no ASCII85 text holds: read alone
// once more, the same, and the download fails as such a block always failed it.
TEST_F(AuditDownloadTest, ThePrintersOwnBadTextComesTheSameAgain) {
  const std::string three = Text85(3);
  Script({{'D', 2, Text85(2)}, {'D', 3, three.substr(0, 4) + "v" + three.substr(5)},
          {'F', 3, "00"}});
  host_->CheckDownloads(true);
  sim_.ClearLog();
  EXPECT_FALSE(ByZ(2, 3));
  EXPECT_EQ(Context(), WithFunction("Bloque ASCII85 inv\xA0lido en la Z 3"));
  EXPECT_FALSE(host_->LineDamaged());
  // The printer's script answers every range alike.
  EXPECT_EQ(RangesAsked(sim_), (std::vector<std::string>{"0002 0003", "0003 0003"}));
  EXPECT_TRUE(Entries().empty());
}

// --- The Zs of the range that the tape does not hold --------------------------------------------

struct MissingCase {
  const char* name;
  unsigned first, last;
  std::set<unsigned> held;
  std::string line;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class MissingZsTest : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingZsTest, NamesEveryZTheTapeLacks) {
  const MissingCase& c = GetParam();
  EXPECT_EQ(MissingZs(c.first, c.last, [&c](unsigned z) { return c.held.count(z) != 0; }), c.line);
}

const MissingCase kMissing[] = {
    {"AllHeld", 1, 5, {1, 2, 3, 4, 5}, ""},
    {"One", 1, 5, {1, 2, 4, 5}, "Zetas sin cinta en el rango: 3"},
    {"TwoInARow", 1, 5, {1, 2, 5}, "Zetas sin cinta en el rango: 3, 4"},
    {"ThreeInARow", 1, 6, {1, 2, 6}, "Zetas sin cinta en el rango: 3-5"},
    {"FirstAndLast", 1, 5, {2, 3, 4}, "Zetas sin cinta en el rango: 1, 5"},
    {"Several", 1, 12, {1, 5, 9}, "Zetas sin cinta en el rango: 2-4, 6-8, 10-12"},
    {"None", 3, 4, {}, "Zetas sin cinta en el rango: 3, 4"},
    {"LeftToThePrinter", 0, 0, {}, ""},
    {"LeftToThePrinterUpTo", 0, 5, {}, ""},
    {"EmptyRange", 5, 4, {}, ""},
    // No tape holds a Z above 1901.
    {"PastTheLargest", 1900, 9999, {1900}, "Zetas sin cinta en el rango: 1901"},
};

INSTANTIATE_TEST_SUITE_P(Ranges, MissingZsTest, ::testing::ValuesIn(kMissing),
                         [](const ::testing::TestParamInfo<MissingCase>& p) {
                           return std::string(p.param.name);
                         });

struct MissingDownloadCase {
  const char* name;
  std::vector<unsigned> without;  // the Zs the printer has no tape for
  unsigned first, last;
  std::string err;
};

void PrintTo(const MissingDownloadCase& c, std::ostream* os) { *os << c.name; }

class MissingDownloadTest : public AuditDownloadTest,
                            public ::testing::WithParamInterface<MissingDownloadCase> {};

// A printer that has no tape for some Zs of the range: the download holds the others, and one
// line names those it lacks, once. The open day is Z 7.
TEST_P(MissingDownloadTest, NamesTheZsThePrinterLeftOut) {
  const MissingDownloadCase& c = GetParam();
  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked);
    host_->CheckDownloads(checked);
    sim_.Update([&c](simprinter::PrinterState& s) {
      for (unsigned z : c.without) s.audit.tapes.erase(z);
    });
    testing::internal::CaptureStderr();
    const bool done = ByZ(c.first, c.last);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    ASSERT_TRUE(done) << Context();
  }
}

const MissingDownloadCase kMissingDownloads[] = {
    {"Z3", {3}, 1, 5, "Zetas sin cinta en el rango: 3\n"},
    {"Zs3And4", {3, 4}, 1, 5, "Zetas sin cinta en el rango: 3, 4\n"},
    {"OutsideTheRange", {3, 4}, 1, 2, ""},
    {"TheFirst", {1}, 1, 3, "Zetas sin cinta en el rango: 1\n"},
    // The last Z is lowered to the open day first.
    {"TheOpenDay", {7}, 5, 9999, "Zetas sin cinta en el rango: 7\n"},
    {"AllHeldUpToTheOpenDay", {}, 5, 9999, ""},
    // A range left to the printer.
    {"LeftToThePrinter", {3}, 0, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Printers, MissingDownloadTest, ::testing::ValuesIn(kMissingDownloads),
                         [](const ::testing::TestParamInfo<MissingDownloadCase>& p) {
                           return std::string(p.param.name);
                         });

struct UnholdableCase {
  const char* name;
  bool checked;
  std::function<void(simprinter::PrinterState&)> change;
  unsigned z;
};

void PrintTo(const UnholdableCase& c, std::ostream* os) { *os << c.name; }

class UnholdableZTest : public AuditDownloadTest,
                        public ::testing::WithParamInterface<UnholdableCase> {};

// A block of a Z that the index cannot hold: Z 0 would end the index there, and every reader
// would read the Zs after it as the Z before; 65536 would be written as Z 0. Every download
// refuses it, checked or not, and replaces nothing.
TEST_P(UnholdableZTest, IsRefused) {
  host_->CheckDownloads(GetParam().checked);
  sim_.Update(GetParam().change);
  { std::ofstream("key.asc") << "old key"; }
  { std::ofstream("audit.dat") << "old audit"; }
  EXPECT_FALSE(ByZ(4, 6));
  EXPECT_EQ(Code(), 49);
  EXPECT_EQ(Context(), WithFunction("Bloque de la Z " + std::to_string(GetParam().z) +
                                    ": el \xA1ndice no puede guardar esa Z"));
  EXPECT_EQ(ReadAll("audit.dat"), "old audit");
  EXPECT_EQ(ReadAll("key.asc"), "old key");
  EXPECT_EQ(Entries(), (std::set<std::string>{"audit.dat", "key.asc"}));
}

void FiveAsZ0(simprinter::PrinterState& s) { s.audit.sent_as = {{5, 0}}; }

void FirstAs65536(simprinter::PrinterState& s) {
  s.audit.scripted = {{'D', 65536, Text85(4)},
                      {'F', 4, simprinter::Sign(s.audit.private_key_pem, AsText(Tape(4)))}};
}

const UnholdableCase kUnholdable[] = {
    {"Z0", false, FiveAsZ0, 0},
    {"Z0Checked", true, FiveAsZ0, 0},
    {"Z65536", false, FirstAs65536, 65536},
    {"Z65536Checked", true, FirstAs65536, 65536},
};

INSTANTIATE_TEST_SUITE_P(Blocks, UnholdableZTest, ::testing::ValuesIn(kUnholdable),
                         [](const ::testing::TestParamInfo<UnholdableCase>& p) {
                           return std::string(p.param.name);
                         });

// --- The index check on its own ---------------------------------------------------------------

// A ZETA marker's 14 bytes: magic, Z, BCD date, check value.
std::string Marker(uint16_t z, uint32_t date, uint32_t check) {
  std::string m = "ZETA";
  for (int i = 0; i < 2; ++i) m += static_cast<char>(z >> (8 * i));
  for (uint32_t v : {date, check}) {
    for (int i = 0; i < 4; ++i) m += static_cast<char>(v >> (8 * i));
  }
  return m;
}

std::string MarkerOf(uint16_t z) { return Marker(z, 0x05012008, 0x4154455Au + z); }

struct CheckCase {
  const char* name;
  std::vector<std::string> pieces;  // the data area, piece after piece
  // The index: each entry's Z (0 ends the index) and the piece its data begins with.
  std::vector<std::pair<unsigned, size_t>> entries;
  // The stray marker named: the entry whose data holds it, its Z, and the marker's Z and piece;
  // a position of -1 for a consistent index.
  int position;
  unsigned z;
  unsigned stray_z;
  size_t stray_piece;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ZIndexCheckTest : public ::testing::TestWithParam<CheckCase> {};

std::string Of(unsigned z) { return AsText(Tape(z)); }

// The data of a six-Z audit, one piece per Z.
std::vector<std::string> SixZs() { return {Of(1), Of(2), Of(3), Of(4), Of(5), Of(6)}; }

std::vector<std::pair<unsigned, size_t>> Listed(std::vector<unsigned> zs) {
  std::vector<std::pair<unsigned, size_t>> entries;
  for (unsigned z : zs) entries.push_back({z, z - 1});
  return entries;
}

// The same verdict, and the same marker named, whatever the size of the pieces the data comes in
// and whether the file's length is known (the reader) or not (a checked download).
TEST_P(ZIndexCheckTest, TheMarkersInTheDataAreTheEntries) {
  const CheckCase& c = GetParam();
  std::string data;
  std::vector<uint64_t> at;
  for (const std::string& piece : c.pieces) {
    at.push_back(kHeader + data.size());
    data += piece;
  }
  const uint64_t end = kHeader + data.size();
  std::string line;
  if (c.position >= 0) {
    line = "Entrada " + std::to_string(c.position) + " del \xA1ndice (Z " + std::to_string(c.z) +
           "): sus datos tienen una marca de la Z " + std::to_string(c.stray_z) + " en " +
           std::to_string(at[c.stray_piece]);
  }
  for (uint64_t length : {end, uint64_t{0}}) {
    for (size_t size : {size_t{1}, size_t{5}, size_t{13}, size_t{14}, size_t{512}, data.size()}) {
      SCOPED_TRACE("length " + std::to_string(length) + ", pieces of " + std::to_string(size));
      ZIndexCheck check(length);
      for (size_t i = 0; i < c.entries.size(); ++i) {
        const uint64_t from = at[c.entries[i].second];
        const uint64_t to = i + 1 < c.entries.size() ? at[c.entries[i + 1].second] : end;
        check.Entry(c.entries[i].first, from);
        for (uint64_t p = from; p < to; p += size) {
          const std::string bytes = data.substr(p - kHeader, std::min<uint64_t>(size, to - p));
          check.Data(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        }
      }
      EXPECT_EQ(check.End(), c.position < 0);
      EXPECT_EQ(check.Describe(), line);
      if (c.position >= 0) {
        EXPECT_EQ(check.fault(), ZIndexCheck::Fault::StrayMarker);
        EXPECT_EQ(check.position(), static_cast<unsigned>(c.position));
        EXPECT_EQ(check.z(), c.z);
      }
    }
  }
}

const CheckCase kChecks[] = {
    {"Whole", SixZs(), Listed({1, 2, 3, 4, 5, 6}), -1, 0, 0, 0},
    // The edits of an index that cut it short: the Z before runs over the Zs no entry lists.
    {"EntryZeroed", SixZs(), {{1, 0}, {2, 1}, {0, 2}, {4, 3}, {5, 4}, {6, 5}}, 1, 2, 3, 2},
    {"EntryRemovedAndTheRestMovedUp", SixZs(), Listed({1, 2, 4, 5, 6}), 1, 2, 3, 2},
    {"OnlyEntry0", SixZs(), Listed({1}), 0, 1, 2, 1},
    {"LastEntryZeroed", SixZs(), {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {0, 5}}, 4, 5, 6, 5},
    // Entries after the end are not looked at: Z 2 comes again there unseen.
    {"EntriesAfterTheEnd", SixZs(), {{1, 0}, {2, 1}, {0, 2}, {2, 3}, {2, 4}, {2, 5}}, 1, 2, 3, 2},
    // A marker of a Z listed later, and a second marker of the entry's own Z.
    {"AMarkerOfALaterZ", {Of(1), Of(2), Of(3), Of(2)}, {{1, 0}, {3, 2}}, 0, 1, 2, 1},
    {"ASecondMarkerOfItsOwnZ", {Of(1), Of(2), Of(2)}, {{1, 0}, {2, 1}}, 1, 2, 2, 2},
    // Bytes that the tape's rebuild scan does not take for a marker: a wrong check value, a date
    // that is no date, Z 0 and a Z above the index.
    {"NotMarkers",
     {Of(1), Marker(2, 0x05012008, 0x4154455Au), Marker(2, 0x45012008, 0x4154455Cu),
      Marker(0, 0x05012008, 0x4154455Au), MarkerOf(1902), Of(2)},
     {{1, 0}, {2, 5}}, -1, 0, 0, 0},
    // A marker with no date recorded is one.
    {"AnUndatedMarker", {Of(1), Marker(2, 0, 0x4154455Cu), Of(3)}, {{1, 0}, {3, 2}}, 0, 1, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Indexes, ZIndexCheckTest, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase>& p) {
                           return std::string(p.param.name);
                         });

// A wrong entry is what the line names, even where a marker out of place comes first in the data
// (a wrong entry puts markers out of place); the marker is named when the entries are whole.
TEST(ZIndexCheckStrayTest, IsNamedOnlyWhenTheEntriesAreWhole) {
  const std::string data = Of(1) + Of(3) + Of(2);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const uint64_t second = kHeader + Of(1).size() + Of(3).size();
  for (unsigned z : {2u, 1u}) {
    SCOPED_TRACE(z);
    ZIndexCheck check(kHeader + data.size());
    EXPECT_TRUE(check.Entry(1, kHeader));
    EXPECT_TRUE(check.Data(bytes, second - kHeader));
    EXPECT_EQ(check.Entry(z, second), z != 1);
    check.Data(bytes + (second - kHeader), data.size() - (second - kHeader));
    EXPECT_FALSE(check.End());
    EXPECT_EQ(check.Describe(),
              z == 1 ? std::string("Entrada 1 del \xA1ndice (Z 1): Z repetida")
                     : "Entrada 0 del \xA1ndice (Z 1): sus datos tienen una marca de la Z 3 en " +
                           std::to_string(kHeader + Of(1).size()));
  }
}

// The file's offsets are 32-bit; the limit is lowered here, since no test sends 4 GB.
TEST(AuditFileWriterTest, DataThatWouldPassTheOffsetLimitIsRefused) {
  testsupport::ScratchDir dir;
  const std::string name = "audit.dat";
  ZIndexEntry index[HostInterface::Z_INDEX_SIZE] = {};
  const unsigned char four[4] = {};
  {
    AuditFileWriter writer(index, name, AuditFileWriter::Proof::kNone, kHeader + 8);
    ASSERT_TRUE(writer.Create(1)) << Context();
    EXPECT_TRUE(writer.AddData(1, four, 4)) << Context();
    EXPECT_TRUE(writer.AddData(2, four, 4)) << Context();  // the file ends at the limit
    ASSERT_TRUE(writer.Finish("00")) << Context();
    FileReplacement no_key;
    ASSERT_TRUE(writer.Commit(no_key, "")) << Context();
  }
  EXPECT_EQ(ReadAll(name).size(), kHeader + 8);
  {
    AuditFileWriter writer(index, name, AuditFileWriter::Proof::kNone, kHeader + 8);
    ASSERT_TRUE(writer.Create(1)) << Context();
    EXPECT_TRUE(writer.AddData(1, four, 4)) << Context();
    EXPECT_TRUE(writer.AddData(2, four, 4)) << Context();
    EXPECT_FALSE(writer.AddData(2, four, 1));  // 1 more
    EXPECT_EQ(Code(), 49);
    EXPECT_EQ(Context(), WithFunction("El archivo de auditor\xA1"
                                      "a pasar\xA1"
                                      "a de 4 GB"));
  }
  // The writer that failed replaced nothing.
  EXPECT_EQ(ReadAll(name).size(), kHeader + 8);
  EXPECT_FALSE(std::filesystem::exists(name + ".tmp"));
}

TEST(AuditDownloadGateTest, GetZetaAuditIsGated) {
  printertest::PortVariable port(8);
  port.Point("/nonexistent/tty");
  HostInterface h(8);
  ErrorHandling::Return(ErrorHandling::ERR_READ, "marca");
  unsigned first = 1, last = 2;
  EXPECT_FALSE(h.GetZetaAudit(first, last));
  EXPECT_EQ(Context(), "marca");
}

}  // namespace
