// The main of a window tool, the same for both: its standard streams made safe to write
// (platform/standard_streams.h), a refusal without a display (CanShowWindows, status 1), then the
// tool's form on the fiscal-link library found beside the program, until its window closes.
#pragma once

#include <QApplication>

#include "gui/common/coblenix32.h"
#include "gui/common/display_check.h"
#include "gui/common/form_runtime.h"
#include "platform/standard_streams.h"

namespace gui {

// `Form` is the tool's form, built on the library: Form(gui::Coblenix32&).
template <typename Form>
int RunWindowTool(const char* tool, int argc, char** argv) {
  platform::OpenStandardStreams();
  if (!CanShowWindows(tool, argc, argv)) return 1;
  QApplication app(argc, argv);
  Coblenix32 library(QCoreApplication::applicationDirPath().toStdString(), &ProcessPendingEvents);
  Form form(library);
  form.show();
  return app.exec();
}

}  // namespace gui
