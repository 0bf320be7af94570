// Preloaded (LD_PRELOAD) into an installed window tool. Once the tool's event loop runs, it
// sets port 1 and asks for a Z report through the tool's own controls, so that the tool loads
// the fiscal-link library as a user's run does, at its first call. Then it writes into the file
// that PROBE_REPORT names one line "library <path>" for every file of the fiscal-link library
// (libcoblenix32.so*) that the process has mapped and one line "box <text>" for every message
// box the tool showed, and ends the tool.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace {

std::string g_boxes;

// A box the tool shows is read and closed, so that its modal loop does not hold the probe up.
void CloseBoxes() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box == nullptr || !box->isVisible()) continue;
    g_boxes += "box " + box->text().toStdString() + "\n";
    box->done(QMessageBox::Ok);
  }
}

QWidget* MainForm() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "Form1") return widget;
  }
  return nullptr;
}

template <typename T>
T* Child(QObject* parent, const char* name) {
  return parent == nullptr ? nullptr : parent->findChild<T*>(QString::fromLatin1(name));
}

// Port 1, then the Z report: Impuestos has both on its form, Kestrova sets the port in its
// port dialog and has the Z report in its menu.
bool AskForAZReport() {
  QWidget* form = MainForm();
  if (form == nullptr) return false;
  if (auto* dialog = Child<QDialog>(form, "Form2"); dialog != nullptr) {
    auto* port = Child<QLineEdit>(dialog, "Text1");
    auto* accept = Child<QPushButton>(dialog, "Command1");
    auto* z_report = Child<QAction>(form, "mnuHacerZ");
    if (port == nullptr || accept == nullptr || z_report == nullptr) return false;
    port->setText("1");
    accept->click();
    z_report->trigger();
    return true;
  }
  auto* port = Child<QLineEdit>(form, "Text1");
  auto* accept = Child<QPushButton>(form, "Command3");
  auto* z_report = Child<QPushButton>(form, "Command1");
  if (port == nullptr || accept == nullptr || z_report == nullptr) return false;
  port->setText("1");
  accept->click();
  z_report->click();
  return true;
}

std::string MappedLibraries() {
  std::set<std::string> paths;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (path.find("/libcoblenix32.so", path.rfind('/')) != std::string::npos) {
      paths.insert(path);
    }
  }
  std::string text;
  for (const std::string& path : paths) text += "library " + path + "\n";
  return text;
}

void Probe() {
  auto* boxes = new QTimer(QCoreApplication::instance());
  QObject::connect(boxes, &QTimer::timeout, &CloseBoxes);
  boxes->start(20);
  std::string report = AskForAZReport() ? "" : "controls not found\n";
  CloseBoxes();
  report += MappedLibraries() + g_boxes;
  if (const char* path = std::getenv("PROBE_REPORT"); path != nullptr) {
    std::ofstream(path, std::ios::binary) << report;
  }
  QCoreApplication::exit(0);
}

void StartProbe() { QTimer::singleShot(0, &Probe); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
