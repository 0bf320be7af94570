// Test helpers for the copy engine run in the test's own process: document trees written as
// nodes, and an output that keeps what the engine sent to the printer and to the plain file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/tape/cinta_auditoria.h"
#include "tools/mirkalo/copy_engine.h"

namespace copytest {

using CopyEngine::Node;
using CopyEngine::Nodes;
using T = CintaAuditoria;

// A node of the tag with the tape's name of the tag; a group's value is its name, as the tape
// reader gives it.
inline Node N(CintaAuditoria::Tags tag, std::string value = "", Nodes children = {}) {
  Node n;
  n.tag = tag;
  for (const auto& row : CintaAuditoria::TagDescriptions) {
    if (row.tag == tag) n.name = row.name;
  }
  n.value = std::move(value);
  n.children = std::move(children);
  return n;
}
inline Node G(CintaAuditoria::Tags tag, Nodes children) {
  Node n = N(tag, "", std::move(children));
  n.value = n.name;
  return n;
}

// What reached the printer: "[open]", each line, "[close]".
struct Captured {
  bool connected = true;
  bool refuse_lines = false;
  std::vector<std::string> printer;
  std::vector<std::string> file;
};
inline Captured* captured = nullptr;

inline const CopyEngine::Output kCapture = {
    [] { return captured->connected; },
    [] {
      captured->printer.push_back("[open]");
      return true;
    },
    [](const char* line) {
      if (captured->refuse_lines) return false;
      captured->printer.push_back(line);
      return true;
    },
    [] {
      captured->printer.push_back("[close]");
      return true;
    },
    [](std::string_view line) { captured->file.emplace_back(line); },
};

// Prints documents through the engine into `out`, at the widths and layout of each test.
class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    captured = &out;
    CopyEngine::SetOutput(&kCapture);
    CopyEngine::Verbose = false;
    CopyEngine::EsComprobanteFiscal = true;
    Layout(true, 46, 12, 28);
  }
  void TearDown() override {
    CopyEngine::SetOutput(nullptr);
    captured = nullptr;
  }

  static void Layout(bool roll, unsigned line, unsigned amount, unsigned description) {
    CopyEngine::SetWidths(line, amount, description);
    CopyEngine::UseLayout(roll);
  }

  // The lines of one document, without the open and close around them.
  std::vector<std::string> Copy(const Nodes& children) {
    out.printer.clear();
    out.file.clear();
    CopyEngine::Print(children);
    std::vector<std::string> lines = out.printer;
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() >= 2) {
      EXPECT_EQ(lines.front(), "[open]");
      EXPECT_EQ(lines.back(), "[close]");
      lines = std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
    }
    return lines;
  }

  Captured out;
};

// `width` characters: the text and blanks after it.
inline std::string Pad(std::string_view text, size_t width) {
  std::string s(text);
  s.resize(width, ' ');
  return s;
}
// `width` characters: blanks and the text after them.
inline std::string PadLeft(std::string_view text, size_t width) {
  return std::string(width - text.size(), ' ') + std::string(text);
}

using Lines = std::vector<std::string>;

}  // namespace copytest
