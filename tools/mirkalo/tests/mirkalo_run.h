// Test helpers that run the built mirkalo, as a user would, against the simulated printer on a
// pseudo-terminal (port 1), in a scratch folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "host/tests/printer_fields.h"
#include "testing/simprinter/simprinter.h"
#include "testing/support/run_program.h"
#include "testing/support/scratch_dir.h"
#include "testing/tapebuilder/documents.h"
#include "testing/tapebuilder/tape_builder.h"

namespace mirkalotest {

inline const std::string kProgram = MIRKALO_PROGRAM;

using testsupport::Outcome;
using testsupport::ReadAll;

// The usage text as the program prints it when started as `path`.
inline std::string Usage(const std::string& path = kProgram) {
  const size_t slash = path.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return "\n" + base + " versi\xA2n : 1.01\n\nUso: " + path +
         " [-p puerto] [-t tipo_doc] [-n nro_doc[,nro_doc_hasta]] [-f AAMMDD,AAMMDD] "
         "[-z zetadesde,zetahasta] [-i archivo_auditoria] [-k archivo_clave] "
         "[-o archivo_salida] [-v] [-u]\n"
         "Tipos: f (factura)\n"
         "       c (nota de cr\x82" "dito)\n"
         "       d (nota de d\x82" "bito)\n"
         "       z (cierre jornada)\n"
         "       x (cierre X)\n";
}

// The documents of one Z, written as the printer writes its tape.
inline std::string Tape(unsigned z, const std::vector<tapebuilder::Record>& documents,
                        uint32_t bcd_date = 0x05012008) {
  tapebuilder::Z tape(z, bcd_date);
  for (const tapebuilder::Record& d : documents) tape.Put(d);
  return std::string(tape.bytes().begin(), tape.bytes().end());
}

// The lines of a text file read whole, each without its line end; "\n" ends each line.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A golden file of golden/.
inline std::string Golden(const std::string& name) {
  return ReadAll((std::filesystem::path(MIRKALO_GOLDEN_DIR) / name).string());
}

// The lines of each copy document of a copy record ("line <length> <bytes>").
using Copies = std::vector<std::vector<std::string>>;
inline Copies ParseCopies(const std::string& record) {
  Copies copies;
  size_t at = 0;
  while (at < record.size()) {
    size_t end = record.find('\n', at);
    if (record.compare(at, 5, "line ") == 0 && !copies.empty()) {
      size_t blank = record.find(' ', at + 5);
      size_t length = std::stoul(record.substr(at + 5, blank - at - 5));
      copies.back().push_back(record.substr(blank + 1, length));
      end = blank + 1 + length;
    } else if (record.compare(at, 5, "copy ") == 0 && record.compare(end - 4, 4, "open") == 0 &&
               record.compare(end - 9, 9, "left open") != 0) {
      copies.emplace_back();
    }
    at = end + 1;
  }
  return copies;
}

// The copy record of these copies, numbered from 1, every one closed with the next
// non-fiscal number from `first_number` on, except the last when `last_open`.
inline std::string RecordOf(const Copies& copies, bool last_open = false,
                            unsigned first_number = 1) {
  std::string out;
  for (size_t i = 0; i < copies.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    out += "copy " + n + " open\n";
    for (const std::string& line : copies[i]) {
      out += "line " + std::to_string(line.size()) + " " + line + "\n";
    }
    out += last_open && i + 1 == copies.size()
               ? "copy " + n + " left open\n"
               : "copy " + n + " closed " + std::to_string(first_number + i) + "\n";
  }
  return out;
}

// The plain file of these copies: every line ended by CR LF, two empty lines after each copy
// but an unfinished last one.
inline std::string PlainOf(const Copies& copies, bool last_unfinished = false) {
  std::string out;
  for (size_t i = 0; i < copies.size(); ++i) {
    for (const std::string& line : copies[i]) out += line + "\r\n";
    if (!(last_unfinished && i + 1 == copies.size())) out += "\r\n\r\n";
  }
  return out;
}

// Copies 1-based `which` of a golden copy record.
inline Copies Pick(const std::string& golden, std::initializer_list<size_t> which) {
  const Copies all = ParseCopies(Golden(golden));
  Copies picked;
  for (size_t n : which) picked.push_back(all.at(n - 1));
  return picked;
}

class MirkaloTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.StartPty(&error)) << error;
    port_.Point(sim_.SlavePath());
    sim_.Update([](simprinter::PrinterState& s) { ASSERT_TRUE(simprinter::UseNewKey(s.audit)); });
  }

  void Model(simprinter::Model model, std::array<unsigned, 3> sheet_widths = {80, 40, 14}) {
    sim_.Update([&](simprinter::PrinterState& s) { simprinter::UseModel(s, model, sheet_widths); });
  }

  // Z `z` of the tape holds these documents; Zs below the open day are closed.
  void PutZ(unsigned z, const std::vector<tapebuilder::Record>& documents, std::string yymmdd = "080105") {
    const std::string bytes = Tape(z, documents);
    sim_.Update([&](simprinter::PrinterState& s) { s.audit.tapes[z] = {yymmdd, bytes}; });
  }

  // Runs mirkalo, with every file it writes held to `file_limit` bytes when that is not 0;
  // whatever way it ends, it leaves none of the audit reader's working files.
  Outcome Run(const std::string& args, size_t file_limit = 0) {
    const bool before[] = {std::filesystem::exists("copy.aud"), std::filesystem::exists("strings.aud")};
    Outcome r = file_limit == 0
                    ? testsupport::RunProgram(kProgram, args)
                    : testsupport::RunProgramWithFileLimit(kProgram, args, file_limit);
    if (!before[0]) {
      EXPECT_FALSE(std::filesystem::exists("copy.aud")) << "left by " << args;
    }
    if (!before[1]) {
      EXPECT_FALSE(std::filesystem::exists("strings.aud")) << "left by " << args;
    }
    return r;
  }
  static std::string Err() { return ReadAll("stderr.txt"); }

  // What the printer recorded of every copy document: "copy n open", "line <length> <bytes>"
  // for each line, "copy n closed <number>" or "copy n left open".
  std::string CopyRecord() const {
    return simprinter::CopyRecordText(sim_.State().copy_documents);
  }

  testsupport::ScratchDir dir_;
  printertest::PortVariable port_{1};
  simprinter::SimPrinter sim_;
};

}  // namespace mirkalotest
