/*
 * Opens a pseudo-terminal for the host and keeps its slave open. It also opens the printer's pty.
 * All are set raw. ForwardRate copies the host's line rate to the printer's side, and the
 * destructor closes the descriptors.
 */
#include "testing/simprinter/relay_ends.h"

#include "testing/simprinter/line.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace simprinter {

namespace {

int OpenRaw(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (fd >= 0 && tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

}  // namespace

RelayEnds::RelayEnds(const std::string& printer_path) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return;
  grantpt(master);
  unlockpt(master);
  char name[128];
  if (ptsname_r(master, name, sizeof name) == 0) path = name;
  keep = OpenRaw(path.c_str());
  printer = OpenRaw(printer_path.c_str());
}

void RelayEnds::ForwardRate() {
  const long rate = TerminalRate(keep);
  // A zero rate is never forwarded, and an unchanged one is not set again. forwarded changes only
  // when the set succeeds, so a failed set is tried again on the next call.
  if (rate == forwarded || rate == 0) return;
  if (SetTerminalRate(printer, rate)) forwarded = rate;
}

RelayEnds::~RelayEnds() {
  for (int fd : {printer, keep, master}) {
    if (fd >= 0) close(fd);
  }
}

}  // namespace simprinter
