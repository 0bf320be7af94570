// Impuestos: loads the four ITBMS tax rates into a fiscal printer, and closes the fiscal day.
#include <QApplication>

#include "gui/Impuestos/impuestos_form.h"
#include "gui/common/coblenix32.h"
#include "gui/common/form_runtime.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  platform::OpenStandardStreams();
  QApplication app(argc, argv);
  gui::Coblenix32 library(QCoreApplication::applicationDirPath().toStdString(),
                          &gui::ProcessPendingEvents);
  impuestos::Form1 form(library);
  form.show();
  return app.exec();
}
