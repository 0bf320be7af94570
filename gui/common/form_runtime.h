// What the form runtime did around the tools' own code: it ran each button or menu action,
// reported its own errors (a library that cannot be loaded, an operation that is missing) in
// a box titled with the program's title and then ended the program, and it dispatched window
// events while the fiscal link waited for the printer.
#pragma once

#include <QString>

#include <functional>

namespace gui {

// Runs one action. A RuntimeError is shown with the critical icon under `program_title`, and
// the program is asked to end (exit code 1).
void FormAction(const QString& program_title, const std::function<void()>& action);

// True once a runtime error has asked the program to end.
bool RuntimeEnded();
// Forgets that (for tests).
void ResetRuntimeEnded();

// The idle hook of the fiscal link: processes the pending window events, so a wait for the
// printer leaves the windows responsive (and lets the user start another action meanwhile).
void ProcessPendingEvents();

}  // namespace gui
