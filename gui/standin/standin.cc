// A recording stand-in for the fiscal-link library, for the window tools' tests: it exports
// the library's operations under their plain names, records every call with its arguments
// (command texts byte for byte), and answers as the test scripted it. A port behaves as a real
// one would in one respect: opening it twice without a close gives -5. Lines the test scripts
// are said through the message handler during the next open or send, as the library says its
// own.
//
// Built twice: as the whole library, and with STANDIN_WITHOUT_ANSWER as a library that lacks
// UltimaRespuesta.
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using IdleHookFn = void (*)();
using MessageHandler = void (*)(const char* line);
using KeepAliveFn = void (*)(int, int);

constexpr int kPorts = 30;

struct State {
  std::vector<std::string> calls;
  int open_result = 0;  // 0: the handler of the port; else this result
  std::deque<int> send_results;
  std::string answer;
  int answer_result = 0;
  int hook_at_send = 0;  // the send during which the idle hook is called once; 0 none
  int sends = 0;
  bool open[kPorts] = {};
  IdleHookFn hook = nullptr;
  MessageHandler handler = nullptr;
  std::vector<std::string> lines;  // said at the next open or send
};

State& S() {
  static State state;
  return state;
}

void Record(const std::string& call) { S().calls.push_back(call); }

void SayScriptedLines() {
  if (S().handler != nullptr) {
    for (const std::string& line : S().lines) S().handler(line.c_str());
  }
  S().lines.clear();
}

}  // namespace

// The fiscal link's operations.

STANDIN_EXPORT int SetModoEpson(int on) {
  Record("SetModoEpson " + std::to_string(on));
  return 0;
}

STANDIN_EXPORT int OpenComFiscal(int port, int mode) {
  Record("OpenComFiscal " + std::to_string(port) + " " + std::to_string(mode));
  SayScriptedLines();
  if (S().open_result != 0) return S().open_result;
  if (port < 1 || port > kPorts) return -1;
  if (S().open[port - 1]) return -5;
  S().open[port - 1] = true;
  return port - 1;
}

STANDIN_EXPORT void CloseComFiscal(int handler) {
  Record("CloseComFiscal " + std::to_string(handler));
  if (handler >= 0 && handler < kPorts) S().open[handler] = false;
}

STANDIN_EXPORT int MandaPaqueteFiscal(int handler, const char* command) {
  Record("MandaPaqueteFiscal " + std::to_string(handler) + " " + command);
  SayScriptedLines();
  if (++S().sends == S().hook_at_send && S().hook != nullptr) S().hook();
  if (S().send_results.empty()) return 0;
  int result = S().send_results.front();
  S().send_results.pop_front();
  return result;
}

#ifndef STANDIN_WITHOUT_ANSWER
STANDIN_EXPORT int UltimaRespuesta(int handler, char* buffer) {
  Record("UltimaRespuesta " + std::to_string(handler));
  // The caller promises 1019 bytes at least: write them all, so a smaller buffer shows up
  // under the address sanitizer.
  std::memset(buffer, 'x', 1019);
  std::string text = S().answer.substr(0, 1018);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return S().answer_result;
}
#endif

STANDIN_EXPORT void SetIdleHook(IdleHookFn hook) {
  Record(hook != nullptr ? "SetIdleHook set" : "SetIdleHook none");
  S().hook = hook;
}

STANDIN_EXPORT void SetMessageHandler(MessageHandler handler) {
  Record(handler != nullptr ? "SetMessageHandler set" : "SetMessageHandler none");
  S().handler = handler;
}

// The rest of the interface: recorded, never scripted (the tools do not call them).
STANDIN_EXPORT void Abort(int handler) { Record("Abort " + std::to_string(handler)); }
STANDIN_EXPORT void SetKeepAliveHandlerStdCall(KeepAliveFn) { Record("SetKeepAliveHandlerStdCall"); }
STANDIN_EXPORT int VersionDLLFiscal() { return 422; }
STANDIN_EXPORT int ReOpenComFiscal(int port) { return port - 1; }
STANDIN_EXPORT int OpenTcpFiscal(const char*, int, int32_t, int) { return -11; }
STANDIN_EXPORT int InitFiscal(int) { return 0; }
STANDIN_EXPORT int CambiarVelocidad(int, int32_t) { return 0; }
STANDIN_EXPORT void BusyWaitingMode(int) {}
STANDIN_EXPORT void ProtocolMode(int) {}
STANDIN_EXPORT int32_t SearchPrn(int) { return 9600; }
STANDIN_EXPORT int UltimoStatus(int, int16_t* fiscal, int16_t* printer) {
  *fiscal = 0;
  *printer = 0;
  return 0;
}
STANDIN_EXPORT int SetCmdRetries(int) { return 3; }
STANDIN_EXPORT int SetSndRetries(int) { return 3; }
STANDIN_EXPORT int SetRcvRetries(int) { return 3; }
STANDIN_EXPORT int ObtenerNumeroDePaquetes(int, int* sent, int* received, int* command) {
  *sent = *received = *command = 0;
  return 0;
}

// Control by the tests (see gui/common/tests/standin_control.h).

STANDIN_EXPORT void StandInReset() { S() = State{}; }
STANDIN_EXPORT void StandInScriptOpen(int result) { S().open_result = result; }
STANDIN_EXPORT void StandInScriptSend(int result) { S().send_results.push_back(result); }
STANDIN_EXPORT void StandInScriptAnswer(const char* text, int result) {
  S().answer = text;
  S().answer_result = result;
}
STANDIN_EXPORT void StandInHookAtSend(int n) { S().hook_at_send = n; }
STANDIN_EXPORT void StandInSayAtNextCall(const char* line) { S().lines.emplace_back(line); }
STANDIN_EXPORT int StandInCallCount() { return static_cast<int>(S().calls.size()); }
STANDIN_EXPORT const char* StandInCall(int i, int* length) {
  const std::string& call = S().calls.at(static_cast<size_t>(i));
  *length = static_cast<int>(call.size());
  return call.data();
}
