// Impuestos' one form: a port number, and the buttons that close the fiscal day and load the
// four ITBMS tax rates. Widgets carry fixed object names (Text1, Command1, ...), by which the
// tests and the installed tools' probe (install/tests) find them.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

class QLineEdit;

namespace gui {
class Coblenix32;
}

namespace impuestos {

inline const QString kProgramTitle = QStringLiteral("Impuestos");

// The guard field of the tax-rate command: a fixed value, the guard rule of
// gui/common/guard_field.h applied to the four fixed rates.
inline const QString kRatesGuard = QStringLiteral("02FF");

// The tax-rate command: 0x9E, the four rates and the guard, each after an FS.
QString RatesCommand();

// The texts of a fiscal status word that refuses the command, as the console tools name them
// (SharedTexts::FiscalErrorTexts, base/shared_texts.h), or an empty text when it refuses nothing.
QString FiscalErrorText(int16_t fiscal_status);

class Form1 : public QWidget {
 public:
  explicit Form1(gui::Coblenix32& library);

  void Aceptar();
  void HacerZ();
  void CargarIvas();

  int16_t port() const { return port_; }

 private:
  bool PortIsSet() const;

  gui::Coblenix32& library_;
  QLineEdit* text1_;
  int16_t port_ = 0;
};

}  // namespace impuestos
