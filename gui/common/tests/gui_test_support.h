// Test helpers of the window tools: the recording stand-in of the fiscal-link library, driven
// through its control functions, and a message sink that keeps the boxes instead of showing
// them.
#pragma once

#include <dlfcn.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "gui/common/message_sink.h"
#include "testing/support/scoped_env.h"

namespace guitest {

using ScopedEnv = testsupport::ScopedEnv;

class StandIn {
 public:
  // Opens the stand-in at `path` (the tools' binding then gets the same loaded copy) and
  // points the tools' library variable at it until the stand-in object goes.
  explicit StandIn(const char* path = STANDIN_LIBRARY)
      : library_variable_("COBLENIX32_LIBRARY", path) {
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    Fn<void (*)()>("StandInReset")();
  }

  void ScriptOpen(int result) { Fn<void (*)(int)>("StandInScriptOpen")(result); }
  void ScriptSend(int result) { Fn<void (*)(int)>("StandInScriptSend")(result); }
  void ScriptAnswer(const QByteArray& text, int result = 0) {
    Fn<void (*)(const char*, int)>("StandInScriptAnswer")(text.constData(), result);
  }
  void HookAtSend(int n) { Fn<void (*)(int)>("StandInHookAtSend")(n); }
  // A line (code page 850) that the next open or send says through the message handler.
  void SayAtNextCall(const QByteArray& line) {
    Fn<void (*)(const char*)>("StandInSayAtNextCall")(line.constData());
  }

  // Every call so far, as "Name arg arg", command texts byte for byte.
  QList<QByteArray> Calls() {
    QList<QByteArray> calls;
    int count = Fn<int (*)()>("StandInCallCount")();
    for (int i = 0; i < count; ++i) {
      int length = 0;
      const char* call = Fn<const char* (*)(int, int*)>("StandInCall")(i, &length);
      calls.append(QByteArray(call, length));
    }
    return calls;
  }
  // The calls without the hook's and the message handler's installation, which every first
  // load makes.
  QList<QByteArray> LinkCalls() {
    QList<QByteArray> calls = Calls();
    calls.removeIf([](const QByteArray& c) {
      return c.startsWith("SetIdleHook") || c.startsWith("SetMessageHandler");
    });
    return calls;
  }

 private:
  template <typename F>
  F Fn(const char* name) {
    void* fn = dlsym(handle_, name);
    if (fn == nullptr) throw std::runtime_error(name);
    return reinterpret_cast<F>(fn);
  }
  ScopedEnv library_variable_;
  void* handle_;
};

class RecordingSink : public gui::MessageSink {
 public:
  RecordingSink() { gui::SetMessageSink(this); }
  ~RecordingSink() override { gui::SetMessageSink(nullptr); }
  void Show(const gui::Message& message) override { messages.append(message); }

  QList<gui::Message> messages;
};

// Also keeps, for each box, the last library call made before it was shown.
class CallAtBoxSink : public RecordingSink {
 public:
  explicit CallAtBoxSink(StandIn& standin) : standin_(standin) {}
  void Show(const gui::Message& message) override {
    RecordingSink::Show(message);
    calls_at_box.append(standin_.LinkCalls().value(standin_.LinkCalls().size() - 1));
  }

  QList<QByteArray> calls_at_box;

 private:
  StandIn& standin_;
};

// "title|text" of each box, for short comparisons.
inline QStringList Boxes(const RecordingSink& sink) {
  QStringList out;
  for (const gui::Message& m : sink.messages) out.append(m.title + u'|' + m.text);
  return out;
}

}  // namespace guitest
