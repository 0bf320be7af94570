// Impuestos: loads the four ITBMS tax rates into a fiscal printer, and closes the fiscal day.
#include "gui/Impuestos/impuestos_form.h"
#include "gui/common/window_tool.h"

int main(int argc, char** argv) {
  return gui::RunWindowTool<impuestos::Form1>("Impuestos", argc, argv);
}
