// Download campaigns over a noisy line: a console tool run again and again against the simulated
// printer through the corrupting relay, each run judged against a clean run of the same tool.
//
// Every run works in a folder of its own, with the printer's port as FISCAL_COM1, a time limit,
// and its output and error streams in "stdout.txt" and "stderr.txt" there. A run is
//   identical        when it exits 0 with every output file byte for byte the clean run's;
//   failed cleanly   when it exits with another status and, for a tool whose files appear only
//                    whole, leaves none of them (nor any other file but those it sets aside)
//                    behind;
//   different        when it exits 0 with a file missing or not the clean run's;
//   left files       when it fails leaving such a file (or a temporary) behind;
//   hung             when it is still running at the time limit (it is killed), or ends by a
//                    signal.
// The tests run a short campaign and want no run different, left behind or hung;
// scripts/soak.sh runs a long one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/simprinter/simprinter.h"

namespace soak {

struct Counts {
  int identical = 0;
  int failed_cleanly = 0;
  int different = 0;
  int left_files = 0;
  int hung = 0;
  int runs() const { return identical + failed_cleanly + different + left_files + hung; }
};

struct Campaign {
  std::string program;             // the built tool
  std::string args;                // its arguments; port 1 is the relay
  std::vector<std::string> files;  // what a run writes
  bool whole_files_only = true;    // a failed run must leave none of `files`
  std::vector<std::string> aside;  // what a failed run may leave beside them all the same
  // Sets up the printer once, and puts back what a run changes (before every run).
  std::function<void(simprinter::PrinterState&)> setup;
  std::function<void(simprinter::PrinterState&)> before_run;
  double probability = 0.001;      // of each byte being damaged, both ways
  uint64_t seed = 1;
  int runs = 40;
  int time_limit_s = 300;
  std::string folder;              // where the runs' folders go (the working directory if empty)
  bool keep_folders = false;       // leave the folders of runs that were not identical or failed cleanly
};

// Runs the clean run (the relay passing everything) and then the campaign. False, with `error`,
// when the clean run itself did not exit 0 or the printer could not be started. `report` gets one
// line for every run that was not identical or failed cleanly, and the relay's counts.
bool Run(const Campaign& campaign, Counts* counts, std::string* report, std::string* error);

// The campaigns of the tests and of the soak: `fandrel 1 z 1 3` against a printer with three Zs
// done (blocks as long as a frame allows, about 10 KB a run), at one byte in a thousand; and
// `wostrel 1` against a printer whose log has five blocks of a line, at one byte in a hundred: a
// failed run leaves no log.txt, only what it read set aside as log.txt.sin-confirmar.
Campaign FandrelCampaign(const std::string& program);
// `trosvane -p 1 -z 1,3` against fandrel's printer at fandrel's rate of damage: a run that ends
// other than 0 must leave no audit.dat, key.asc or out.xml, nor a pair set aside as not authentic.
Campaign TrosvaneCampaign(const std::string& program);
Campaign WostrelCampaign(const std::string& program);

std::string Format(const Counts& counts);

}  // namespace soak
