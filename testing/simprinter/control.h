// Text commands that change a running printer between two host runs (simprinter-run reads
// them from its control socket, one per line):
//
//   dump                                   state summary and the printed copies
//   fault add NAME [CMD|any] [FIRST] [TIMES|forever] [VALUE]
//                                          NAME as logged, e.g. silence, bad_checksum;
//                                          CMD as two hex digits (2a for "*")
//   fault clear
//   set zs N | set model NAME | set training 0|1 | set initialised 0|1 | set date YYMMDD
//   set time HHMMSS | set invoice N | set printer HEX4 | set fiscal HEX4 | set baud N
//   tape Z missing | tape Z damaged | tape Z line-damaged | tape Z like N
//                                          Z's tape not held, changed after signing, damaged by
//                                          the line in every download, or Z N's in its place
//   quit
//
// The reply is "ok", "bye" (quit), the dump lines, or "error: " and the reason.
#pragma once

#include <string>

#include "testing/simprinter/simprinter.h"

namespace simprinter {

std::string Control(SimPrinter& printer, const std::string& line);

// Fault names as the log writes them; false for a name it does not know.
bool FaultByName(const std::string& name, Fault* out);

// Model names of the program's options: lx618 lx742 gn359 rd47 w5083 w964 unknown both.
bool ModelByName(const std::string& name, Model* out);

}  // namespace simprinter
