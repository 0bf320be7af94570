// Kestrova: initialises a fiscal printer with the taxpayer's and the distributor's
// identification, and closes the fiscal day or sets the printer's clock.
#include <QApplication>

#include "gui/Kestrova/forms.h"
#include "gui/common/coblenix32.h"
#include "gui/common/form_runtime.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  platform::OpenStandardStreams();
  QApplication app(argc, argv);
  gui::Coblenix32 library(QCoreApplication::applicationDirPath().toStdString(),
                          &gui::ProcessPendingEvents);
  kestrova::Form1 form(library);
  form.show();
  return app.exec();
}
