// Arbitrary bytes as the preference file, its backup and its defaults file: the input begins with
// the lengths of prefs.f and prefs.bak (two bytes each, little-endian; what is missing is empty),
// then holds prefs.f, prefs.bak and the rest as prefs.def. The registry opens the file, restoring
// or creating it; the settings are read, written and read again, and every setting that fits its
// stored text comes back as it was written.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/log.h"
#include "fuzz/run_folder.h"
#include "records/db_util.h"
#include "records/preferences.h"

namespace {

// The registry finds its files in the working directory: each run works in the run folder and
// goes back to where it started, since the fuzzer reads its inputs by relative paths.
class InRunFolder {
 public:
  InRunFolder() : home_(open(".", O_RDONLY | O_DIRECTORY)) {
    if (home_ < 0 || chdir(fuzzing::RunFolder().c_str()) != 0) std::abort();
  }
  ~InRunFolder() {
    if (fchdir(home_) != 0) std::abort();
    close(home_);
  }

 private:
  int home_;
};

void Put(const char* name, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

struct Settings {
  bool flags[8];
  std::string descripcion, currency;
  double iva;
  int password, rounding;
};

Settings Current() {
  using namespace Preferences;
  return {{LeyendasOpcionales, ReprintOnPowerfail, PartialCut, CutPaper, PrecioBase, ModoExp,
           ImprimeNoFiscal, UseOldDisplay},
          DescripcionAnulacion,
          CurrencySign,
          IVADefault.value(),
          ProgramPassword,
          ImpresionAjusteRedondeo};
}

bool HasTwins(DataFile<Preference>& file) {
  Preference previous, current;
  for (unsigned r = 0; r < file.Rows(); ++r) {
    if (!file.Goto(r) || !file.ReadRecord(current)) std::abort();
    if (r > 0 && current == previous) return true;
    previous = current;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InRunFolder here;
  dbUtil::ResetForTesting();
  Log::ResetForTesting();
  for (const char* name : {"prefs.bad", "prefs.f.tmp", "prefs.bak.tmp", "log1.log", "log2.log"}) {
    std::remove(name);
  }
  size_t lengths[2] = {0, 0};
  size_t at = 0;
  for (size_t& length : lengths) {
    if (at + 2 <= size) length = data[at] | data[at + 1] << 8;
    at += 2;
  }
  at = at < size ? at : size;
  const char* names[] = {"prefs.f", "prefs.bak"};
  for (int i = 0; i < 2; ++i) {
    const size_t n = lengths[i] < size - at ? lengths[i] : size - at;
    Put(names[i], data + at, n);
    at += n;
  }
  Put("prefs.def", data + at, size - at);

  DataFile<Preference>& file = dbUtil::GetDatabase<Preference>(true);
  if (!file.IsOpen()) std::abort();
  Preferences::Read();
  const Settings read = Current();
  // Of two records with one key, a Seek finds the one that the last sort put behind the other,
  // and the sort is not stable: with such a file a setting may read back from its twin.
  if (Preferences::Write() && !HasTwins(file)) {
    Preferences::Read();
    const Settings again = Current();
    if (std::memcmp(read.flags, again.flags, sizeof read.flags) != 0 ||
        read.descripcion != again.descripcion || read.currency != again.currency ||
        read.password != again.password || read.rounding != again.rounding) {
      std::abort();
    }
    // A number whose text is longer than the stored 80 characters comes back cut.
    char text[128];
    if (Preferences::IVADefault.ascii(text, sizeof text) <= 80 && read.iva != again.iva) {
      std::abort();
    }
  }
  dbUtil::ResetForTesting();
  return 0;
}
