/*
 * Runs the five start-up steps of every console tool in turn, with nothing between them, before
 * any option is read.
 */
#include "tools/common/tool_start.h"

#include "base/date_time.h"
#include "base/status_line.h"
#include "base/stop_cleanup.h"
#include "platform/console_charset.h"
#include "platform/standard_streams.h"

namespace ToolOptions {

void Start() {
  platform::OpenStandardStreams();
  platform::UseConsoleCharset();
  StopCleanup::Install();
  StatusLine::UseTerminal();
  DateTime::Date::Init();
}

}  // namespace ToolOptions
