/*
 * Runs HostInterface against a simulated printer on a pseudo-terminal. The port variable for the
 * port number points at the simulator's slave side. Each fixture test adjusts the simulator's
 * state, opens the interface, clears the command log, makes one or more calls, and then checks
 * three things: the outputs, the commands the simulator logged, and the global last-error record.
 * An error context reads as a message, then "\nFunction: " and the failing method's signature.
 * Faults added to the simulator make chosen commands stay silent or answer with fiscal error bits.
 */
#include "host/printer/host_interface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/error_handling.h"
#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/driven_clock.h"

namespace {

using printertest::Fs;

using simprinter::Fault;
using simprinter::FaultRule;

// The signature as it appears after "Function: " in the contexts the constructor records.
const char kConstructor[] = "HostInterface::HostInterface(unsigned int)";

std::string Context() { return ErrorHandling::GetLastError()->context; }
int Code() { return ErrorHandling::GetLastError()->code; }

// Marks the last-error record so that a test can see that nothing was recorded.
void MarkRecord() { ErrorHandling::Return(ErrorHandling::ERR_READ, "marca"); }

// Port 7 points at a path that cannot be opened, so the constructor records code 49 and the file
// names stay empty.
TEST(HostInterfaceOpenTest, PortThatCannotBeOpened) {
  printertest::PortVariable port(7);
  port.Point("/nonexistent/tty");
  HostInterface h(7);
  EXPECT_FALSE(h.IsConnected());
  EXPECT_EQ(Code(), 49);
  EXPECT_EQ(Context(), std::string("Error abriendo puerto\nFunction: ") + kConstructor);
  EXPECT_EQ(h.AuditName(), "");
  EXPECT_EQ(h.KeyName(), "");

  // Gated operations record nothing.
  MarkRecord();
  // Once the "marca" record is set, each call below must fail without writing the error record,
  // which the two checks at the end confirm.
  Eprom::ZDATA z;
  EXPECT_FALSE(h.GetZetaEprom(1, z));
  std::list<std::string> lines;
  std::string name;
  Eprom::INIDATA ini;
  EXPECT_FALSE(h.GetInitData(ini, lines, name));
  unsigned a = 0, b = 0, c = 0;
  EXPECT_FALSE(h.GetPrintingParameters(a, b, c));
  EXPECT_FALSE(h.GetZNumberFromDocument(a, b, HostInterface::Invoice, 1, 2));
  EXPECT_FALSE(h.OpenCopyDocument());
  EXPECT_FALSE(h.PrintCopyLine("x"));
  EXPECT_FALSE(h.CloseCopyDocument());
  EXPECT_EQ(Code(), ErrorHandling::ERR_READ);
  EXPECT_EQ(Context(), "marca");
}

// Members are built in declaration order and destroyed in reverse, so host_ closes its port before
// sim_ stops and port_ is restored last.
class HostInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    port_.Point(sim_.SlavePath());
  }

  void Open() {
    // Port 2 matches port_{2}, which SetUp pointed at the simulator.
    host_ = std::make_unique<HostInterface>(2);
    ASSERT_TRUE(host_->IsConnected()) << Context();
    // Clearing the log after opening means that Commands() and RangeQueries() count only what the
    // test itself sends.
    sim_.ClearLog();
  }

  // How many document range queries the printer received.
  int RangeQueries() const {
    int n = 0;
    // The check on `!c.empty()` keeps c[0] from reading an empty command.
    for (const std::string& c : sim_.Commands()) n += !c.empty() && c[0] == '=';
    return n;
  }

  printertest::PortVariable port_{2};
  simprinter::SimPrinter sim_;
  std::unique_ptr<HostInterface> host_;
};

// The defaults are audit.dat and key.asc; SetAuditName replaces both names together.
TEST_F(HostInterfaceTest, OpenSetsTheFileNames) {
  Open();
  EXPECT_EQ(host_->AuditName(), "audit.dat");
  EXPECT_EQ(host_->KeyName(), "key.asc");
  host_->SetAuditName("a.dat", "k.asc");
  EXPECT_EQ(host_->AuditName(), "a.dat");
  EXPECT_EQ(host_->KeyName(), "k.asc");
  EXPECT_TRUE(host_->CheckConnection());
}

TEST_F(HostInterfaceTest, SilentPrinter) {
  // Every '*' command gets no answer, so the connection check fails and the constructor records
  // code 49.
  sim_.AddFault(FaultRule(Fault::kSilence).OnCommand('*').Times(simprinter::kForever));
  // The check's time-outs pass at once on a printer that says nothing.
  testsupport::DrivenClock clock([this] { return sim_.Quiet(); });
  HostInterface h(2);
  EXPECT_FALSE(h.IsConnected());
  EXPECT_EQ(Code(), 49);
  EXPECT_EQ(Context(), std::string("El controlador fiscal no responde\nFunction: ") + kConstructor);
}

// With no Z done and 12 as the last invoice of the working memory, invoices 5 to 20 are all in
// the open day, Z 1.
TEST_F(HostInterfaceTest, DocumentsBeforeTheFirstZ) {
  sim_.Update([](simprinter::PrinterState& s) { s.day.facturas.ultimo = 12; });
  Open();
  host_->SetVerbose(true);
  testing::internal::CaptureStdout();
  // Both outputs start at 9 so the test can see that the call overwrites them.
  unsigned first = 9, last = 9;
  bool found = host_->GetZNumberFromDocument(first, last, HostInterface::Invoice, 5, 20);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(found) << Context();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 1u);
  EXPECT_NE(out.find("Ultima factura emitida en memoria de trabajo: 12\n"
                     "Buscando rango de documentos 5 a 20\n"
                     "Documentos 5 a 12 encontrados en memoria de trabajo.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(RangeQueries(), 0);
}

// The working memory's last invoice itself is still in the open day.
TEST_F(HostInterfaceTest, LastDocumentOfTheWorkingMemoryBeforeTheFirstZ) {
  sim_.Update([](simprinter::PrinterState& s) { s.day.facturas.ultimo = 12; });
  Open();
  host_->SetVerbose(true);
  testing::internal::CaptureStdout();
  unsigned first = 9, last = 9;
  bool found = host_->GetZNumberFromDocument(first, last, HostInterface::Invoice, 12, 20);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(found) << Context();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 1u);
  EXPECT_NE(out.find("Documentos 12 a 12 encontrados en memoria de trabajo.\n"), std::string::npos)
      << out;
  EXPECT_EQ(RangeQueries(), 0);
}

// 13 is past the working memory's 12 with no Z done, so the call fails and still sets both outputs
// to 0.
TEST_F(HostInterfaceTest, DocumentsBeyondTheWorkingMemoryBeforeTheFirstZ) {
  sim_.Update([](simprinter::PrinterState& s) { s.day.facturas.ultimo = 12; });
  Open();
  unsigned first = 9, last = 9;
  EXPECT_FALSE(host_->ObtenerRangoZetasPorDocumento(first, last, HostInterface::Invoice, 13, 20));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 0u);
}

// Last Z 40 holds invoices up to 100 (Z 39 up to 96), the working memory up to 110: invoices
// 95 to 105 ask the printer for 95..100 only and put 101..105 into Z 41.
TEST_F(HostInterfaceTest, DocumentsAcrossTheLastZ) {
  // Zs 1 to 38 end at 2z, so Z 38 ends at 76. Invoice 95 is above 76 and at most 96, so it lies in
  // Z 39. Numbers 101 to 105 are above Z 40's 100 and at most 110, so they lie in the working
  // memory, which counts as Z 41. Only 95 to 100 are queried.
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(40);
    for (unsigned z = 1; z <= 38; ++z) s.zs[z - 1].totals.facturas.ultimo = 2 * z;
    s.zs[38].totals.facturas.ultimo = 96;
    s.zs[39].totals.facturas.ultimo = 100;
    s.day.facturas.ultimo = 110;
  });
  Open();
  host_->SetVerbose(true);
  testing::internal::CaptureStdout();
  unsigned first = 0, last = 0;
  bool found = host_->GetZNumberFromDocument(first, last, HostInterface::Invoice, 95, 105);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(found) << Context();
  EXPECT_EQ(first, 39u);
  EXPECT_EQ(last, 41u);
  EXPECT_EQ(RangeQueries(), 6);
  std::vector<std::string> queries;
  for (const std::string& c : sim_.Commands()) {
    if (!c.empty() && c[0] == '=') queries.push_back(c);
  }
  ASSERT_EQ(queries.size(), 6u);
  EXPECT_EQ(queries.front(), Fs({"=", "1", "95"}));
  EXPECT_EQ(queries.back(), Fs({"=", "1", "100"}));
  // One query for each number, in order.
  for (unsigned i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(queries[i], Fs({"=", "1", std::to_string(95 + i).c_str()}));
  }
  EXPECT_NE(out.find("Ultima factura emitida en \xA3ltima Zeta (40): 100\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Documento 95 encontrado en Zetas 39 a 39\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Documento 101 encontrado en WMEM\n"), std::string::npos) << out;
}

// After a Z the working memory's bounds are both inside: the first number after the last Z's
// and the working memory's last number are in the open day; the number past it is asked for.
TEST_F(HostInterfaceTest, WorkingMemoryBoundsAfterAZ) {
  // Numbers 11 and 12 lie in the range (10, 12] of the working memory, which is Z 3. Only 13 is
  // queried, and the range stays 3 to 3.
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(2);
    s.zs[0].totals.facturas.ultimo = 5;
    s.zs[1].totals.facturas.ultimo = 10;
    s.day.facturas.ultimo = 12;
  });
  Open();
  host_->SetVerbose(true);
  testing::internal::CaptureStdout();
  unsigned first = 0, last = 0;
  bool found = host_->GetZNumberFromDocument(first, last, HostInterface::Invoice, 11, 13);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(found) << Context();
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(last, 3u);
  EXPECT_NE(out.find("Documento 11 encontrado en WMEM\nDocumento 12 encontrado en WMEM\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(RangeQueries(), 1);
  EXPECT_EQ(sim_.Commands().back(), Fs({"=", "1", "13"}));
}

// 50 to 52 are beyond every credit note, so there is one query per number.
// ObtenerRangoZetasPorDocumento still returns true with 0 and 0, while GetZNumberFromDocument
// turns that result into a code 49 failure.
TEST_F(HostInterfaceTest, DocumentsFoundNowhere) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(2);
    s.zs[0].totals.notas_credito.ultimo = 3;
    s.zs[1].totals.notas_credito.ultimo = 5;
    s.day.notas_credito.ultimo = 7;
  });
  Open();
  unsigned first = 9, last = 9;
  EXPECT_TRUE(host_->ObtenerRangoZetasPorDocumento(first, last, HostInterface::CreditNote, 50, 52));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(RangeQueries(), 3);
  EXPECT_EQ(sim_.Commands().back(), Fs({"=", "3", "52"}));  // a credit note is type '3'
  EXPECT_FALSE(host_->GetZNumberFromDocument(first, last, HostInterface::CreditNote, 50, 52));
  EXPECT_EQ(Code(), 49);
  EXPECT_EQ(Context(), "documento no encontrado");
}

// X report 5 lies in (4, 6], the open day, which is Z 2. X reports 3 and 4 are queried as type 5,
// and report 3 resolves to Z 1. The first range query is the fourth command after opening.
TEST_F(HostInterfaceTest, XReportsAreAskedForAsType5) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(1);
    s.zs[0].totals.ultima_x = 4;
    s.day.ultima_x = 6;
  });
  Open();
  unsigned first = 0, last = 0;
  ASSERT_TRUE(host_->GetZNumberFromDocument(first, last, HostInterface::XReport, 3, 5))
      << Context();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 2u);
  EXPECT_EQ(RangeQueries(), 2);
  EXPECT_EQ(sim_.Commands()[3], Fs({"=", "5", "3"}));
}

// The inverted range is rejected before anything is sent, and `first` keeps its value. NoDocument
// and the out-of-range kind 6 are also rejected without any range query.
TEST_F(HostInterfaceTest, InvertedRangeAndUnknownKind) {
  Open();
  unsigned first = 9, last = 9;
  EXPECT_FALSE(host_->ObtenerRangoZetasPorDocumento(first, last, HostInterface::Invoice, 5, 4));
  EXPECT_EQ(first, 9u);
  EXPECT_TRUE(sim_.Commands().empty());
  EXPECT_FALSE(host_->ObtenerRangoZetasPorDocumento(first, last, HostInterface::NoDocument, 1, 4));
  EXPECT_FALSE(host_->ObtenerRangoZetasPorDocumento(first, last,
                                                    static_cast<HostInterface::DocTypes>(6), 1, 4));
  EXPECT_EQ(RangeQueries(), 0);
}

// 4294967295 is the largest unsigned 32-bit value. The loop must stop after it, with exactly two
// queries, instead of wrapping around to 0.
TEST_F(HostInterfaceTest, TheLastDocumentNumberEndsTheLoop) {
  sim_.Update([](simprinter::PrinterState& s) { s.zs.resize(1); });
  Open();
  unsigned first = 0, last = 0;
  EXPECT_TRUE(host_->ObtenerRangoZetasPorDocumento(first, last, HostInterface::NonFiscal,
                                                   4294967294u, 4294967295u));
  EXPECT_EQ(RangeQueries(), 2);
  EXPECT_EQ(sim_.Commands().back(), Fs({"=", "4", "4294967295"}));
}

TEST_F(HostInterfaceTest, FailedRangeQueryStopsTheSearch) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(2);
    s.zs[1].totals.facturas.ultimo = 10;
  });
  Open();
  // Bad-field bits apply to range queries from the second one on, so the search stops after two
  // queries and the error names GetZNumberFromDocument.
  sim_.AddFault(FaultRule(Fault::kFiscalBits).OnCommand('=').From(2).Bits(simprinter::kBadField));
  unsigned first = 0, last = 0;
  EXPECT_FALSE(host_->GetZNumberFromDocument(first, last, HostInterface::Invoice, 1, 5));
  EXPECT_EQ(RangeQueries(), 2);
  EXPECT_EQ(Context(),
            "Error fiscal: Datos no validos en un campo\nFunction: bool "
            "HostInterface::GetZNumberFromDocument(unsigned int&, unsigned int&, "
            "HostInterface::DocTypes, unsigned int, unsigned int)");
}

TEST_F(HostInterfaceTest, InitDataWithAddressAndTradeName) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.address[0] = "Calle 1";
    s.address[1] =
        "\xF2"
        "Edificio 2";
    s.address[4] = "Panam\xA0";
  });
  Open();
  Eprom::INIDATA ini;
  std::list<std::string> lines = {"antes"};
  std::string trade;
  ASSERT_TRUE(host_->GetInitData(ini, lines, trade)) << Context();
  EXPECT_EQ(lines, (std::list<std::string>{"antes", "Calle 1", "Edificio 2", "Panam\xA0"}));
  EXPECT_EQ(trade, "TIENDA DE PRUEBA");
  EXPECT_STREQ(ini.RZ1, "EMPRESA DE PRUEBA S.A.");
  EXPECT_STREQ(ini.REG, "ABC1234567");
}

TEST_F(HostInterfaceTest, InitDataFailureContextIsCut) {
  Open();
  sim_.AddFault(FaultRule(Fault::kFiscalBits).OnCommand('s').Bits(simprinter::kWrongState));
  Eprom::INIDATA ini;
  std::list<std::string> lines;
  std::string trade;
  EXPECT_FALSE(host_->GetInitData(ini, lines, trade));
  EXPECT_EQ(Code(), 49);
  std::string context = Context();
  // The recorded context is cut to 255 characters, which ends it partway through the GetInitData
  // signature.
  EXPECT_EQ(context.size(), 255u);
  EXPECT_EQ(context.rfind("Error fiscal: Comando invalido para el estado actual\nFunction: bool "
                          "HostInterface::GetInitData(Eprom::INIDATA&, std::list<",
                          0),
            0u)
      << context;
}

TEST_F(HostInterfaceTest, AddressLineFailure) {
  Open();
  // A failure on the third 0x92 command makes GetInitData fail and leaves the trade name as it
  // was.
  sim_.AddFault(FaultRule(Fault::kFiscalBits).OnCommand(0x92).From(3).Bits(simprinter::kBadField));
  Eprom::INIDATA ini;
  std::list<std::string> lines;
  std::string trade = "sin tocar";
  EXPECT_FALSE(host_->GetInitData(ini, lines, trade));
  EXPECT_EQ(trade, "sin tocar");
  EXPECT_EQ(Context().rfind("Error fiscal: Datos no validos en un campo\nFunction: ", 0), 0u);
}

TEST_F(HostInterfaceTest, ZetaEprom) {
  sim_.Update([](simprinter::PrinterState& s) {
    s.zs.resize(2);
    s.zs[1].totals.ultimo_dnf = 33;
  });
  Open();
  Eprom::ZDATA z;
  ASSERT_TRUE(host_->GetZetaEprom(2, z)) << Context();
  EXPECT_EQ(z.UltimoDNF, 33u);
  // Z 3 does not exist, so the call fails with "Zeta no realizada".
  EXPECT_FALSE(host_->GetZetaEprom(3, z));
  EXPECT_EQ(Context(),
            "Zeta no realizada\nFunction: bool HostInterface::GetZetaEprom(unsigned "
            "int, Eprom::ZDATA&)");
}

TEST_F(HostInterfaceTest, PrintingParametersOrder) {
  // The capabilities are given in answer order: line, description, amount. GetPrintingParameters
  // hands them back as line, amount, description, so amount is 12 and description is 28.
  sim_.Update([](simprinter::PrinterState& s) { s.capabilities = {46, 28, 12}; });
  Open();
  unsigned line = 0, amount = 0, description = 0;
  ASSERT_TRUE(host_->GetPrintingParameters(line, amount, description)) << Context();
  EXPECT_EQ(line, 46u);
  EXPECT_EQ(amount, 12u);
  EXPECT_EQ(description, 28u);
}

TEST_F(HostInterfaceTest, CopyDocuments) {
  Open();
  // A line sent before opening, and a second close, are both rejected with the wrong-state error.
  // Only the one open-to-close copy is kept.
  EXPECT_FALSE(host_->PrintCopyLine("sin abrir"));
  EXPECT_EQ(Context(),
            "Error fiscal: Comando invalido para el estado actual\nFunction: bool "
            "HostInterface::PrintCopyLine(const char*)");
  ASSERT_TRUE(host_->OpenCopyDocument()) << Context();
  ASSERT_TRUE(host_->PrintCopyLine("LINEA 1")) << Context();
  ASSERT_TRUE(host_->PrintCopyLine("LINEA 2")) << Context();
  ASSERT_TRUE(host_->CloseCopyDocument()) << Context();
  EXPECT_FALSE(host_->CloseCopyDocument());
  EXPECT_EQ(Context(),
            "Error fiscal: Comando invalido para el estado actual\nFunction: bool "
            "HostInterface::CloseCopyDocument()");
  simprinter::PrinterState s = sim_.State();
  ASSERT_EQ(s.copies.size(), 1u);
  EXPECT_EQ(s.copies[0], (std::vector<std::string>{"LINEA 1", "LINEA 2"}));
}

TEST_F(HostInterfaceTest, TrainingMode) {
  // When training is off, the check here depends on three things. The name must begin with "MODO
  // DE ENTRENAMIENTO" (a suffix still passes), the RUC must be exactly 30 zeros (29 fail), and the
  // DV must be "00".
  struct Case {
    bool training;
    const char* rz1;
    std::string ruc;
    const char* dv;
    bool expected;
  } cases[] = {
      {true, "", "", "", true},
      {false, "MODO DE ENTRENAMIENTO", std::string(30, '0'), "00", true},
      {false, "MODO DE ENTRENAMIENTO 2", std::string(30, '0'), "00", true},
      {false, "MODO DE ENTRENAMIENTO", std::string(29, '0'), "00", false},
      {false, "MODO DE ENTRENAMIENTO", std::string(30, '0'), "01", false},
      {false, "EMPRESA", std::string(30, '0'), "00", false},
  };
  Open();
  for (const Case& c : cases) {
    sim_.Update([&c](simprinter::PrinterState& s) {
      s.training = c.training;
      if (!c.training) {
        s.rz1 = c.rz1;
        s.ruc = c.ruc;
        s.dv = c.dv;
      }
    });
    // `training` starts at the opposite of the expected value so the check must write it.
    bool training = !c.expected;
    ASSERT_TRUE(host_->CheckTrainingMode(training)) << Context();
    EXPECT_EQ(training, c.expected) << c.rz1 << " " << c.ruc;
  }
}

TEST_F(HostInterfaceTest, ZRangeOfTwoDates) {
  Open();
  unsigned first = 0, last = 0;
  host_->GetZNumbersFromDates(DateTime::Date(2008, 1, 5), DateTime::Date(2008, 2, 1), first, last);
  // The dates are sent as YYMMDD fields; only the command is checked, not the outputs.
  EXPECT_EQ(sim_.Commands().back(), Fs({"\xA1", "080105", "080201", "A"}));
}

}  // namespace
