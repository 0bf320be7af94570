// The tools' runs with one of their standard streams closed, as a cron job or a service manager
// may start them, against the simulated printer: each run beside a normal one, from the same
// printer, must send the printer nothing but frames and leave the files a normal run leaves.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "testing/simprinter/sample.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/run_program.h"
#include "testing/support/scoped_env.h"
#include "testing/support/scratch_dir.h"

namespace testsupport {

struct ClosedCase {
  const char* name;
  Closed closed;
};

inline const ClosedCase kClosedStreams[] = {
    {"Input", Closed::kInput}, {"Output", Closed::kOutput}, {"Error", Closed::kError}};

inline std::string ClosedName(const ::testing::TestParamInfo<ClosedCase>& info) {
  return info.param.name;
}

// The operation log's lines without their time stamps ("DD/MM/YY HH:MM:SS: "), which two runs
// do not share.
inline std::string LogTexts(const std::string& log) {
  std::string texts;
  for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const size_t stamp = log.find(": ", at);
    const size_t text = stamp == std::string::npos || stamp > end ? at : stamp + 2;
    texts += log.substr(text, end - text) + "\n";
  }
  return texts;
}

// Every file in `folder` with its bytes, but the run's own "stderr.txt"; the operation log's
// files with their texts alone.
inline std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "stderr.txt") continue;
    const std::string bytes = ReadAll(entry.path().string());
    files[name] = name == "log1.log" || name == "log2.log" ? LogTexts(bytes) : bytes;
  }
  return files;
}

// Whether two folders hold the same files with the same bytes (FilesIn); otherwise names the
// files that differ, without their bytes.
inline ::testing::AssertionResult SameFiles(const std::string& folder, const std::string& other) {
  const std::map<std::string, std::string> these = FilesIn(folder);
  const std::map<std::string, std::string> those = FilesIn(other);
  std::string differ;
  for (const auto& [name, bytes] : these) {
    const auto there = those.find(name);
    if (there == those.end() || there->second != bytes) differ += " " + name;
  }
  for (const auto& [name, bytes] : those) {
    if (these.count(name) == 0) differ += " " + name;
  }
  if (differ.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << folder << " and " << other << " differ in:" << differ;
}

// The sample printer (testing/simprinter/sample.h) on port 1, for a test in a folder of its own.
class SamplePrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(printer_.StartPty(&error)) << error;
    port_.Set(printer_.SlavePath().c_str());
    bool made = false;
    printer_.Update([&](simprinter::PrinterState& s) {
      made = simprinter::UseSampleJournal(s, {.closed_days = 2, .invoices = 2});
    });
    ASSERT_TRUE(made);
  }

  ScratchDir dir_;
  ScopedEnv port_{"FISCAL_COM1"};
  simprinter::SimPrinter printer_;
};

// The sample printer reached through the line-rate search (FISCAL_BAUD1=auto), which says on the
// standard error where it found the printer.
class ClosedStreamTest : public SamplePrinterTest,
                         public ::testing::WithParamInterface<ClosedCase> {
 protected:
  // Runs `program args` from the working folder twice, from the printer as it is now: in
  // "normal" with its streams as usual, then in "closed" with the case's stream closed. Both
  // end 0, the printer heard nothing outside a frame, and the folders hold the same files.
  void ExpectANormalRun(const std::string& program, const std::string& args) {
    const simprinter::PrinterState start = printer_.State();
    const auto from_the_start = [&] {
      printer_.Update([&](simprinter::PrinterState& s) { s = start; });
    };
    std::filesystem::create_directory("normal");
    std::filesystem::create_directory("closed");
    from_the_start();
    const int normal = RunProgram("cd normal && " + program, args).status;
    from_the_start();
    const int closed = RunProgram("cd closed && " + program, args, GetParam().closed).status;
    EXPECT_EQ(normal, 0) << ReadAll("normal/stderr.txt");
    EXPECT_EQ(closed, 0) << ReadAll("closed/stderr.txt");
    EXPECT_EQ(printer_.OutsideFrames(), "");
    EXPECT_TRUE(SameFiles("closed", "normal"));
  }

  ScopedEnv baud_{"FISCAL_BAUD1", "auto"};
};

}  // namespace testsupport
