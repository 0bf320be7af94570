// Part of libcoblenix32.so alone: a program that unloads the library (dlclose), or ends with
// links still open, finds them closed: their sockets and serial devices given back.
#include "fiscal/port_table.h"

namespace {

const bool asked = (fiscal::CloseLinksWhenUnloaded(), true);

}  // namespace
