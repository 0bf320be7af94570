// The start of a console tool's main, the same for every tool: what each does before it reads its
// command line.
#pragma once

namespace ToolOptions {

// In this order: the standard streams made safe to write (platform/standard_streams.h), the
// texts in the console's charset (platform/console_charset.h), a stop that removes the run's
// working files (base/stop_cleanup.h), the status line when the standard output is a terminal
// (base/status_line.h), and the dates' text format (DateTime::Date::Init). Called first in main,
// once.
void Start();

}  // namespace ToolOptions
