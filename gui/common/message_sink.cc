/*
 * Routes every box to the installed sink, or to a modal QMessageBox when none is set, first
 * prepending any lines queued by SetLinesForNextBox.
 */
#include "gui/common/message_sink.h"

#include <QApplication>
#include <QMessageBox>

namespace gui {

namespace {

MessageSink* g_sink = nullptr;
// Taken by the first ShowMessage: lines {"a", "b"} with text "Fallo" become "a\nb\n\nFallo", then
// the list is cleared.
QStringList g_lines_for_next_box;

void ShowModal(const Message& message) {
  // Parented to the active window, if any; exec blocks until the box is closed.
  QMessageBox box(message.icon == MessageIcon::kCritical ? QMessageBox::Critical
                                                         : QMessageBox::NoIcon,
                  message.title, message.text, QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace

void SetMessageSink(MessageSink* sink) { g_sink = sink; }

void SetLinesForNextBox(const QStringList& lines) { g_lines_for_next_box = lines; }

void ShowMessage(const QString& title, const QString& text, MessageIcon icon) {
  Message message{title, text, icon};
  if (!g_lines_for_next_box.isEmpty()) {
    message.text = g_lines_for_next_box.join(QChar(u'\n')) + QStringLiteral("\n\n") + text;
    g_lines_for_next_box.clear();
  }
  if (g_sink != nullptr) {
    g_sink->Show(message);
  } else {
    ShowModal(message);
  }
}

}  // namespace gui
