// download-soak: the noisy-line campaigns of fandrel and wostrel, as long as asked.
//
//   download-soak [-n RUNS] [-s SEED] [-k] [-d FOLDER] FANDREL WOSTREL
//
// Prints the counts of each campaign and the runs that went wrong; exits 1 when any run ended
// with different files, left files behind or hung. -k keeps the folders of those runs. A program
// given as "-" skips its campaign, so that the two can run side by side.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/soak/campaign.h"

namespace {

bool RunOne(soak::Campaign c, const char* name) {
  soak::Counts counts;
  std::string report, error;
  std::printf("%s: %d runs at one byte in %.0f...\n", name, c.runs, 1 / c.probability);
  std::fflush(stdout);
  if (!soak::Run(c, &counts, &report, &error)) {
    std::printf("%s: %s\n", name, error.c_str());
    return false;
  }
  std::printf("%s%s: %s\n", report.c_str(), name, soak::Format(counts).c_str());
  std::fflush(stdout);
  return counts.different == 0 && counts.hung == 0 && counts.left_files == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1000;
  uint64_t seed = 1;
  bool keep = false;
  std::string folder;
  for (int opt; (opt = getopt(argc, argv, "n:s:kd:")) != -1;) {
    switch (opt) {
      case 'n': runs = std::atoi(optarg); break;
      case 's': seed = std::strtoull(optarg, nullptr, 10); break;
      case 'k': keep = true; break;
      case 'd': folder = optarg; break;
      default:
        std::fprintf(stderr, "usage: %s [-n RUNS] [-s SEED] [-k] [-d FOLDER] FANDREL WOSTREL\n",
                     argv[0]);
        return 2;
    }
  }
  if (argc - optind != 2) {
    std::fprintf(stderr, "usage: %s [-n RUNS] [-s SEED] [-k] [-d FOLDER] FANDREL WOSTREL\n",
                 argv[0]);
    return 2;
  }
  if (folder.empty()) folder = std::filesystem::current_path().string();
  bool good = true;
  const std::string programs[2] = {std::filesystem::absolute(argv[optind]).string(),
                                   std::filesystem::absolute(argv[optind + 1]).string()};
  for (int i = 0; i < 2; ++i) {
    if (std::string(argv[optind + i]) == "-") continue;
    soak::Campaign c = i == 0 ? soak::FandrelCampaign(programs[0])
                              : soak::WostrelCampaign(programs[1]);
    c.runs = runs;
    c.seed = seed;
    c.keep_folders = keep;
    c.folder = folder + (i == 0 ? "/fandrel" : "/wostrel");
    good = RunOne(c, i == 0 ? "fandrel" : "wostrel") && good;
  }
  return good ? 0 : 1;
}
