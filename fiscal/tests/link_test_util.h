// Helpers of the fiscal link's tests: answer frames built independently of the link's own
// framing code, and a fixture that runs exchanges over an in-memory line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fiscal/fiscal_link.h"
#include "fiscal/memory_transport.h"
#include "fiscal/port_table.h"

namespace fiscal_test {

inline std::string Checksum4(const std::string& bytes, bool upper) {
  unsigned sum = 0;
  for (unsigned char c : bytes) sum += c;
  char digits[5];
  std::snprintf(digits, sizeof digits, upper ? "%04X" : "%04x", sum & 0xFFFFu);
  return digits;
}

// STX, seq, body, ETX and the checksum digits.
inline std::string Frame(uint8_t seq, const std::string& body, bool upper = true) {
  std::string f = "\x02";
  f += static_cast<char>(seq);
  f += body;
  f += '\x03';
  return f + Checksum4(f, upper);
}

// The answer body of a status request: command byte, printer status, fiscal status.
inline const std::string kStatusBody = "*\x1C" "0080\x1C" "0600";
inline const std::string kStatusText = "0080\x1C" "0600";

// Counts the frames (STX-led writes) and single NAK bytes the link wrote.
struct Written {
  std::vector<std::string> frames;
  int naks = 0;
  int acks = 0;
};

inline Written Split(const std::string& bytes) {
  Written w;
  for (size_t i = 0; i < bytes.size();) {
    if (bytes[i] == '\x02') {
      size_t etx = bytes.find('\x03', i);
      size_t end = etx == std::string::npos ? bytes.size() : std::min(bytes.size(), etx + 5);
      w.frames.push_back(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    if (bytes[i] == '\x15') ++w.naks;
    if (bytes[i] == '\x06') ++w.acks;
    ++i;
  }
  return w;
}

// What the printer side sends after the n-th command frame, given its packet number.
using Reply = std::function<std::string(uint8_t seq)>;

// An exchange over an in-memory line: each command frame the link writes is answered with
// the next reply of the script (none left: silence).
class MemoryLink : public ::testing::Test {
 protected:
  void SetUp() override {
    fiscal::SetModoEpson(1);
    fiscal::ProtocolMode(0);
    handler_ = fiscal::OpenMemoryFiscal(&line_, 0);
    ASSERT_GE(handler_, 0);
    fiscal::SetCmdRetries(3);
    fiscal::SetSndRetries(3);
    fiscal::SetRcvRetries(3);
    line_.responder = [this](fiscal::MemoryLine& line, std::string_view bytes) {
      if (bytes.empty() || bytes[0] != '\x02') return;
      size_t n = frames_seen_++;
      if (n < replies_.size()) line.Feed(replies_[n](static_cast<uint8_t>(bytes[1])));
    };
  }
  void TearDown() override {
    fiscal::CloseComFiscal(handler_);
    fiscal::SetModoEpson(1);
    fiscal::ProtocolMode(0);
  }

  // Opens the link in a record on which nothing was ever sent.
  void UseFreshRecord() {
    std::vector<int> held;
    while (fiscal::Puertos[handler_].Semaphore.created()) {
      held.push_back(handler_);
      handler_ = fiscal::OpenMemoryFiscal(&line_, 0);
      ASSERT_GE(handler_, 0);
    }
    for (int h : held) fiscal::CloseComFiscal(h);
  }

  fiscal::PuertoFiscal& record() { return fiscal::Puertos[handler_]; }
  std::string Answer() {
    char buffer[fiscal::kAnswerBufferSize];
    int r = fiscal::UltimaRespuesta(handler_, buffer);
    return r == 0 ? std::string(buffer) : "result " + std::to_string(r);
  }

  fiscal::MemoryLine line_;
  std::vector<Reply> replies_;
  size_t frames_seen_ = 0;
  int handler_ = -1;
};

}  // namespace fiscal_test
