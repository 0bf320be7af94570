// Every message box of the window tools goes through here, so that tests can read them
// instead of a person. By default a modal box with one OK button is shown.
#pragma once

#include <QString>
#include <QStringList>

namespace gui {

enum class MessageIcon { kNone, kCritical };

struct Message {
  QString title;
  QString text;
  MessageIcon icon = MessageIcon::kNone;
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void Show(const Message& message) = 0;
};

// Replaces the sink; nullptr restores the modal boxes. The sink is not owned.
void SetMessageSink(MessageSink* sink);

// Shows one box with an OK button and waits until it is closed.
void ShowMessage(const QString& title, const QString& text,
                 MessageIcon icon = MessageIcon::kNone);

// Lines that the next box shows above its own text, a blank line between them: the library's own
// lines about the action that box reports (why the port did not open, the printer that does not
// answer). The box takes them; an empty list forgets them.
void SetLinesForNextBox(const QStringList& lines);

}  // namespace gui
