// Kestrova's three forms: the main window Form1 with the initialisation fields, the port
// dialog Form2 and the date and time dialog Form3. Widgets carry fixed object names (Text1,
// Command1, ...), by which the tests and the installed tools' probe (install/tests) find them.
#pragma once

#include <QDialog>
#include <QMainWindow>

class QLineEdit;
class QPlainTextEdit;

namespace gui {
class Coblenix32;
}

namespace kestrova {

class Form1;

// "Nº Puerto": sets the port of Form1 and of Form3.
class Form2 : public QDialog {
 public:
  explicit Form2(Form1* form1);
  void Aceptar();

 private:
  Form1* form1_;
  QLineEdit* text1_;
};

// "Hora y fecha": sets the printer's date and time.
class Form3 : public QDialog {
 public:
  Form3(Form1* form1, gui::Coblenix32& library);
  void Modificar();

  double nport = 0;  // empty counts as 0

 private:
  Form1* form1_;
  gui::Coblenix32& library_;
  QLineEdit* text1_;
  QLineEdit* text2_;
};

class Form1 : public QMainWindow {
 public:
  static constexpr int kFields = 11;

  explicit Form1(gui::Coblenix32& library);

  void Inicializar();
  void HacerZ();
  void LimpiarCampos();

  QPlainTextEdit* log() const { return log_; }
  Form2* form2() const { return form2_; }
  Form3* form3() const { return form3_; }

  double nport = 0;  // empty counts as 0

 private:
  QWidget* BuildFields();
  void BuildMenus();
  QString JoinedFields() const;

  gui::Coblenix32& library_;
  QLineEdit* fields_[kFields] = {};
  QPlainTextEdit* log_ = nullptr;
  Form2* form2_ = nullptr;
  Form3* form3_ = nullptr;
};

}  // namespace kestrova
