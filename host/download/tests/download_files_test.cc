// The audit download's files: a file call that fails, a tape that does not prove itself, a tape
// set aside beside the old files; whatever fails, the files of an earlier download stay.
#include "host/download/audit_download.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/myio.h"
#include "testing/simprinter/simprinter.h"

#include "host/download/tests/download_fixture.h"

namespace {

using namespace downloadtest;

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

}  // namespace
