// The fixture of the audit reader's tests: audit download files built by the tape builder, read
// with the facade's ReadAudit in a scratch folder of the test's own, what it prints captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/log.h"
#include "host/host_functions.h"
#include "host/tape/tests/index_edits.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/tapebuilder/tape_builder.h"

namespace readertest {

namespace hf = HostFunctions;
namespace tb = tapebuilder;
using indexedits::Day;
using indexedits::Days;
using indexedits::Entry;
using indexedits::IndexCase;
using indexedits::PutZ;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using testsupport::ReadAll;

inline const tb::KeyPair& Keys() {
  static const tb::KeyPair keys = tb::MakeKeyPair();
  return keys;
}

// What NewZ prints for the Zs copied in this order.
inline std::string CopyLines(const std::vector<tb::ZData>& zs) {
  std::string out;
  uint32_t at = tb::kFirstZOffset;
  for (const tb::ZData& z : zs) {
    out += "Z " + std::to_string(z.z) + ": " + std::to_string(at) + "\n";
    at += static_cast<uint32_t>(z.bytes.size());
  }
  return out;
}

inline void WriteAudit(const std::vector<tb::ZData>& zs, bool genuine = true) {
  tb::Bytes data = tb::AuditData(zs);
  if (!genuine) data.push_back(0);
  tb::WriteFile("audit.dat", tb::AuditFile(zs, 31, tb::SignatureText(Keys().privatePem, data)));
  tb::WriteFile("key.asc", Keys().publicPem);
}

inline std::vector<std::string> LogTexts() {
  std::string all = ReadAll("log1.log");
  std::vector<std::string> texts;
  for (size_t at = 0, end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string line = all.substr(at, end - at);
    texts.push_back(line.substr(line.find(": ") + 2));
  }
  return texts;
}

inline std::vector<unsigned> ZsOf(const hf::AuditMap& audit) {
  std::vector<unsigned> zs;
  for (const auto& [z, documents] : audit) zs.push_back(z);
  return zs;
}

// The numbers of a Z's documents, as GetDocNumType reads them.
inline std::vector<unsigned> Numbers(const hf::Documents& documents) {
  std::vector<unsigned> numbers;
  std::string type;
  for (const HostAudit::AuditNode& d : documents)
    numbers.push_back(hf::GetDocNumType(d.children, type));
  return numbers;
}

struct ReadOutcome {
  bool ok = false;
  std::string out;
  std::string err;
  hf::AuditMap audit;
  unsigned from = 0;
  unsigned to = 0;
};

class AuditReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { Log::ResetForTesting(); }
  void TearDown() override {
    hf::Verbose = false;
    Log::ResetForTesting();
  }

  ReadOutcome Read(unsigned from, unsigned to, const std::string& key = "key.asc",
                   bool oem = true) {
    ReadOutcome r;
    r.from = from;
    r.to = to;
    r.audit[999];  // a read that fails leaves the map as it was
    CaptureStdout();
    CaptureStderr();
    r.ok = hf::ReadAudit("audit.dat", key, r.from, r.to, oem, r.audit);
    r.err = GetCapturedStderr();
    r.out = GetCapturedStdout();
    return r;
  }

  testsupport::ScratchDir dir_;
};


}  // namespace readertest
