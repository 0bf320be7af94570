// Keyed lookups in a full ticket file: 2000 Seeks, in a scrambled order, against as many plain
// lseek and read pairs of one record's 112 bytes at the same offsets, and prints the ratio of the
// two times. A Seek searches the key array in memory and reads one record to confirm it, so it
// should cost little more than the read itself; the goal is 1.5 or less.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "records/datafile.h"
#include "records/record_types.h"

namespace {

using Clock = std::chrono::steady_clock;
using Item = TicketTemporario::Item;

constexpr unsigned kItems = 2000;
constexpr int kRounds = 15;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("records-bench-" + std::to_string(getpid()));
  std::filesystem::create_directory(dir);
  const std::string path = (dir / "ticket.f").string();
  int rc = 0;
  {
    DataFile<Item> file;
    if (!file.Create(path.c_str(), nullptr, 0)) {
      std::fprintf(stderr, "record_files: %s\n", ErrorHandling::GetLastError()->context);
      return 1;
    }
    // Keys stored out of order, so that the index is a real permutation.
    std::vector<std::uint32_t> keys(kItems);
    std::iota(keys.begin(), keys.end(), 0u);
    std::mt19937 random(20080105);
    std::shuffle(keys.begin(), keys.end(), random);
    std::vector<std::uint32_t> physical(kItems);  // where each key is stored
    for (unsigned p = 0; p < kItems; ++p) {
      Item item;
      item.Numero = keys[p] * 7;
      item.Monto = keys[p] * 0.25;
      if (!file.WriteRecordNoSort(item)) return 1;
      physical[keys[p]] = p;
    }
    if (!file.SortRecords() || !file.Open(path.c_str()) || file.Rows() != kItems) return 1;

    // The lookups in another order; the plain reads at the offsets that the Seeks read.
    std::shuffle(keys.begin(), keys.end(), random);
    std::vector<off_t> offsets;
    for (std::uint32_t k : keys) offsets.push_back(DataFile<Item>::OffsetOf(physical[k]));

    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    double best_seek = 1e9, best_plain = 1e9;
    unsigned found = 0;
    unsigned char buffer[Item::SIZE];
    for (int round = 0; round < kRounds; ++round) {
      auto start = Clock::now();
      for (std::uint32_t k : keys) {
        Item key;
        key.Numero = k * 7;
        found += file.Seek(key) ? 1 : 0;
      }
      best_seek = std::min(best_seek, Seconds(start));

      start = Clock::now();
      for (off_t offset : offsets) {
        if (lseek(fd, offset, SEEK_SET) != offset ||
            read(fd, buffer, sizeof buffer) != static_cast<ssize_t>(sizeof buffer)) {
          rc = 1;
        }
      }
      best_plain = std::min(best_plain, Seconds(start));
    }
    close(fd);
    if (found != kItems * kRounds) {
      std::fprintf(stderr, "record_files: %u of %u Seeks found their key\n", found,
                   kItems * kRounds);
      rc = 1;
    }
    std::printf("%u Seeks in a ticket file of %u items: %.3f ms; %u lseek and read pairs: %.3f ms\n",
                kItems, kItems, best_seek * 1e3, kItems, best_plain * 1e3);
    std::printf("ratio %.3f (goal 1.5 or less)\n", best_seek / best_plain);
  }
  std::filesystem::remove_all(dir);
  return rc;
}
