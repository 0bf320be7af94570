// The fixture of the audit download's tests: HostInterface against the simulated printer on a
// pty (port 3), in a scratch folder of the test's own, with the audit download file the tape
// builder composes from the printer's state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/date_time.h"
#include "base/error_handling.h"
#include "host/printer/host_interface.h"
#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"
#include "testing/tapebuilder/tape_builder.h"

namespace downloadtest {

using simprinter::AuditBlock;
using tapebuilder::Bytes;

inline const char kSigAudit[] =
    "bool HostInterface::Audit(bool, const DateTime::Date&, const DateTime::Date&, unsigned int&, "
    "unsigned int&)";
inline constexpr size_t kHeader = 11667;

inline std::string Context() { return ErrorHandling::GetLastError()->context; }
inline int Code() { return ErrorHandling::GetLastError()->code; }
inline std::string WithFunction(const std::string& text) {
  return text + "\nFunction: " + kSigAudit;
}

inline std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The names in the working directory.
inline std::set<std::string> Entries() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// The tape of one Z: its marker and a short invoice closed on the Z's day.
inline Bytes Tape(unsigned z) {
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


// The text of each Z, split where the test says.
inline std::string Text85(unsigned z) {
  return "<~" + simprinter::Ascii85Encode(AsText(Tape(z))) + "~>";
}

}  // namespace downloadtest
