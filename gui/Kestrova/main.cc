// Kestrova: initialises a fiscal printer with the taxpayer's and the distributor's
// identification, and closes the fiscal day or sets the printer's clock.
#include "gui/Kestrova/forms.h"
#include "gui/common/window_tool.h"

int main(int argc, char** argv) {
  return gui::RunWindowTool<kestrova::Form1>("Kestrova", argc, argv);
}
