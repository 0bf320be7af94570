// The facade's printer link against the simulated printer on a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_handling.h"
#include "host/host_functions.h"
#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/tapebuilder/tape_builder.h"

namespace {

namespace hf = HostFunctions;
using simprinter::Fault;
using simprinter::FaultRule;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using testsupport::ReadAll;

// Gives the context text of the last recorded error. It is streamed after the assertions that open
// the link, so a failing test shows why the facade refused.
std::string Context() { return ErrorHandling::GetLastError()->context; }

// The facade keeps its link, flags and counters in namespace-level variables, so TearDown resets
// them. That way no test starts from what the one before it left behind.
class FacadeLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Without a pseudo-terminal there is no printer to talk to, so the test stops here with the
    // simulator's reason.
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    // This sets FISCAL_COM3 to the terminal's slave side, which is how OpenInterface(3) finds the
    // simulated printer.
    port_.Point(sim_.SlavePath());
  }
  void TearDown() override {
    hf::Reset();
    hf::TrainingMode = false;
  }

  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{3};
  simprinter::SimPrinter sim_;
};

TEST_F(FacadeLinkTest, OpenInterfaceAsksForTrainingMode) {
  ASSERT_TRUE(hf::OpenInterface(3)) << Context();
  EXPECT_NE(hf::h, nullptr);
  EXPECT_FALSE(hf::TrainingMode);
  EXPECT_TRUE(hf::IsConnected());
  EXPECT_TRUE(hf::CheckInterface());

  // The second open runs while the link is already open, and it still picks up the printer's new
  // training flag. So the flag is asked again on every open, not only on the first.
  sim_.Update([](simprinter::PrinterState& s) { s.training = true; });
  ASSERT_TRUE(hf::OpenInterface(3)) << Context();
  EXPECT_TRUE(hf::TrainingMode);
  EXPECT_TRUE(hf::CloseInterface());
  EXPECT_EQ(hf::h, nullptr);
  EXPECT_FALSE(hf::IsConnected());
  // Closing keeps what the printer said.
  EXPECT_TRUE(hf::TrainingMode);
}

TEST_F(FacadeLinkTest, AFailedTrainingQuestionLeavesTheLinkOpen) {
  // Only the initial-data question fails here. OpenInterface reports the failure, but the link
  // stays usable, as the later GetVersion shows.
  sim_.AddFault(FaultRule(Fault::kErrorAnswer).OnCommand(PRINTER::CMD_GET_INIT_DATA));
  EXPECT_FALSE(hf::OpenInterface(3));
  EXPECT_NE(hf::h, nullptr);
  EXPECT_EQ(ErrorHandling::GetLastError()->code, ErrorHandling::ERR_COMMAND_EXECUTION);
  std::string version;
  EXPECT_TRUE(hf::GetVersion(version));
}

TEST_F(FacadeLinkTest, APortWithoutAPrinterLeavesNoLink) {
  // The port variable names a device that does not exist, so no link is made and the error is a
  // missing connection rather than a command failure.
  port_.Point("/nonexistent/tty");
  EXPECT_FALSE(hf::OpenInterface(3));
  EXPECT_EQ(hf::h, nullptr);
  EXPECT_FALSE(hf::IsConnected());
  EXPECT_EQ(ErrorHandling::GetLastError()->code, ErrorHandling::ERR_NO_CONNECTION);
}

TEST_F(FacadeLinkTest, OpenInterfaceClosesAnOpenOutputFile) {
  ASSERT_TRUE(hf::OpenPlainFile("out.txt"));
  ASSERT_TRUE(hf::WriteOnPlainFile("antes"));
  hf::Verbose = true;
  hf::Emisor = true;
  hf::nVentas = 4;
  ASSERT_TRUE(hf::OpenInterface(3));
  EXPECT_FALSE(hf::FileOut.IsOpen());
  // The plain file's writes end in a carriage return and line feed. The text is already on disk
  // once OpenInterface has closed the file.
  EXPECT_EQ(ReadAll("out.txt"), "antes\r\n");
  EXPECT_FALSE(hf::Verbose);
  EXPECT_FALSE(hf::Emisor);
  // Opening the interface also puts Verbose, Emisor and the sales counter back to their starting
  // values, whatever the previous run left in them.
  EXPECT_EQ(hf::nVentas, 1);
}

TEST_F(FacadeLinkTest, WrappersAnswerFromTheLink) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(12);
    // Status number 4 is what comes back as Numeros[ULTIMA_ZETA], so 12 here is read back as 12
    // below.
    s.status_numbers[4] = 12;
  });
  ASSERT_TRUE(hf::OpenInterface(3));
  std::string version;
  ASSERT_TRUE(hf::GetVersion(version));
  EXPECT_EQ(version, sim_.State().version);
  PRINTER::INFO_STATUS status{};
  ASSERT_TRUE(hf::GetStatusPrinter(status));
  EXPECT_EQ(status.Numeros[PRINTER::INFO_STATUS::ULTIMA_ZETA], 12u);
  unsigned line = 0, amount = 0, description = 0;
  ASSERT_TRUE(hf::GetPrintingParameters(line, amount, description));
  EXPECT_EQ(line, 46u);
  EXPECT_EQ(amount, 12u);
  EXPECT_EQ(description, 28u);

  ASSERT_TRUE(hf::OpenCopyDocument()) << Context();
  ASSERT_TRUE(hf::PrintCopyLine("COPIA"));
  ASSERT_TRUE(hf::CloseCopyDocument());
  ASSERT_EQ(sim_.State().copies.size(), 1u);
  EXPECT_EQ(sim_.State().copies[0], std::vector<std::string>{"COPIA"});
  // A second close is refused by the printer, with its reason recorded.
  EXPECT_FALSE(hf::CloseCopyDocument());
  EXPECT_EQ(ErrorHandling::GetLastError()->code, ErrorHandling::ERR_COMMAND_EXECUTION);
}

TEST_F(FacadeLinkTest, VerboseReachesTheLink) {
  ASSERT_TRUE(hf::OpenInterface(3));
  CaptureStdout();
  hf::SetVerbose(true);
  EXPECT_EQ(GetCapturedStdout(), "Impresor " + sim_.State().version + "\n");
  EXPECT_TRUE(hf::Verbose);
}

// Z z's tape is labelled "08010" followed by z+1, so Z 2 carries 080103 and Z 3 carries 080104.
// Those are the Zs that the dates 2008-01-03 and 2008-01-04 map to.
TEST_F(FacadeLinkTest, ZRangesAndTheDownloadGoThroughTheLink) {
  const tapebuilder::KeyPair keys = tapebuilder::MakeKeyPair();
  sim_.Update([&](simprinter::PrinterState& s) {
    s.zs.resize(3);
    s.status_numbers[4] = 3;
    s.audit.private_key_pem = keys.privatePem;
    s.audit.public_key_pem = keys.publicPem;
    for (unsigned z = 1; z <= 4; ++z) {
      tapebuilder::Z tape(z, 0x05012008);
      tape.Documents("4{ 16{ 17=\"FACTURA\" 19=" + std::to_string(z) + " } }");
      s.audit.tapes[z] = {"08010" + std::to_string(z + 1),
                          std::string(tape.bytes().begin(), tape.bytes().end())};
    }
  });
  ASSERT_TRUE(hf::OpenInterface(3));
  unsigned from = 0, to = 0;
  ASSERT_TRUE(
      hf::GetZNumbersFromDates(DateTime::Date(2008, 1, 3), DateTime::Date(2008, 1, 4), from, to))
      << Context();
  EXPECT_EQ(from, 2u);
  EXPECT_EQ(to, 3u);

  from = 2;
  // The upper bound 90 is past every tape. DownloadAudit cuts `to` down to the last Z there is and
  // writes that value back.
  to = 90;
  CaptureStdout();
  ASSERT_TRUE(hf::DownloadAudit("mine.dat", "mine.asc", from, to, nullptr)) << Context();
  GetCapturedStdout();
  EXPECT_EQ(to, 4u);  // the open day is the last Z there is
  EXPECT_EQ(ReadAll("mine.asc"), keys.publicPem);
  hf::AuditMap audit;
  // A `from` of 0 reads from the file's first Z. The range that was actually read comes back in
  // from and to, and the map holds one document per Z, 2 through 4.
  from = 0;
  CaptureStdout();
  ASSERT_TRUE(hf::ReadAudit("mine.dat", "mine.asc", from, to, true, audit));
  EXPECT_NE(GetCapturedStdout().find("La cinta es aut\x82ntica\n"), std::string::npos);
  EXPECT_EQ(from, 2u);
  EXPECT_EQ(to, 4u);
  EXPECT_EQ(audit.size(), 3u);
}

TEST_F(FacadeLinkTest, PrinterCommandsRecordTheirFailure) {
  ASSERT_TRUE(hf::OpenInterface(3));
  sim_.AddFault(FaultRule(Fault::kErrorAnswer).OnCommand(PRINTER::CMD_GET_VERSION));
  sim_.AddFault(FaultRule(Fault::kFiscalBits)
                    .Bits(simprinter::kUnknownCommand)
                    .OnCommand(PRINTER::CMD_STATUS_REQUEST));
  // The last error is seeded with ERR_NONE and "before", so each check shows that the failing
  // wrapper overwrote it rather than leaving an older error in place.
  ErrorHandling::Return(ErrorHandling::ERR_NONE, "before");
  std::string version;
  EXPECT_FALSE(hf::GetVersion(version));
  EXPECT_EQ(ErrorHandling::GetLastError()->code, ErrorHandling::ERR_COMMAND_EXECUTION);
  // The recorded context is the link's own error text, passed through unchanged.
  EXPECT_EQ(Context(), hf::h->GetLastError());
  ErrorHandling::Return(ErrorHandling::ERR_NONE, "before");
  PRINTER::INFO_STATUS status{};
  EXPECT_FALSE(hf::GetStatusPrinter(status));
  EXPECT_EQ(ErrorHandling::GetLastError()->code, ErrorHandling::ERR_COMMAND_EXECUTION);
  EXPECT_NE(Context(), "before");
}

}  // namespace
