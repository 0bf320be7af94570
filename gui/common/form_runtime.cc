#include "gui/common/form_runtime.h"

#include <QCoreApplication>

#include "gui/common/coblenix32.h"
#include "gui/common/message_sink.h"

namespace gui {

namespace {
bool g_ended = false;
}  // namespace

void FormAction(const QString& program_title, const std::function<void()>& action) {
  try {
    action();
  } catch (const RuntimeError& error) {
    ShowMessage(program_title, RuntimeErrorText(error), MessageIcon::kCritical);
    g_ended = true;
    QCoreApplication::exit(1);
  }
}

bool RuntimeEnded() { return g_ended; }

void ResetRuntimeEnded() { g_ended = false; }

void ProcessPendingEvents() {
  // Called from inside the library: nothing may leave through it. FormAction already stops
  // the runtime's own errors; anything else has no one to go to.
  try {
    QCoreApplication::processEvents();
  } catch (...) {
    g_ended = true;
    QCoreApplication::exit(1);
  }
}

}  // namespace gui
