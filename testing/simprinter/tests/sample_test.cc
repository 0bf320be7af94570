// The sample printer: fiscal memory, working memory and tapes from one journal; the daily close
// on the tape; Z answers made "not done"; the record of the copy documents.
#include <gtest/gtest.h>

#include <string>

#include "testing/simprinter/sample.h"
#include "testing/simprinter/simprinter.h"
#include "testing/simprinter/state.h"
#include "testing/simprinter/tests/host_client.h"
#include "testing/simprinter/wire.h"
#include "testing/tapebuilder/tests/tape_dump.h"

namespace simprinter {
namespace {

// Joins the fields with FS, so the first field is the command byte and the rest its arguments.
std::string Cmd(std::initializer_list<std::string> fields) { return JoinFields(fields); }

// Renders the tape's bytes as the tape dump's text, so the tests can search it for records.
std::string Dump(const std::string& tape) {
  return tapebuilder::testing::Dump(tapebuilder::Bytes(tape.begin(), tape.end())).All();
}

// Uses EXPECT because ASSERT cannot return from a function that yields a value; a failed load is
// still reported and the state returned.
PrinterState Sample(unsigned closed = 2) {
  PrinterState s;
  EXPECT_TRUE(UseSampleJournal(s, {.closed_days = closed}));
  return s;
}

TEST(SamplePrinter, ZRecordsWorkingMemoryAndRangesFollowTheJournal) {
  PrinterState s = Sample();
  // Built again with the same closed days, so days()[1] is the second closed day, the one Z 2
  // records.
  const tapebuilder::Journal j = tapebuilder::SampleJournal({.closed_days = 2});
  ASSERT_EQ(s.zs.size(), 2u);
  Answer z2 = Execute(s, Cmd({"<", "2", "Z"}));
  ASSERT_EQ(z2.fields.size(), 46u);
  // Z 2's number, dates and times as YYMMDD and HHMMSS, its last invoice 14 (15 already belongs to
  // the open day), then the journal's invoice count and amount.
  EXPECT_EQ(std::vector<std::string>(z2.fields.begin(), z2.fields.begin() + 8),
            (std::vector<std::string>{"2", "080106", "080000", "080106", "200000", "14",
                                      std::to_string(j.days()[1].counters.invoices.count),
                                      std::to_string(j.days()[1].counters.invoices.amount)}));
  EXPECT_EQ(z2.fields[24], "700");  // the first tax record: rate, tax, base
  // The base at field 26 puts the first tax record at fields 24 to 26.
  EXPECT_EQ(z2.fields[26], std::to_string(j.days()[1].counters.rates[0].base));
  // A document type and number and the Z expected to hold it; "0" means no Z holds it.
  struct Case {
    const char* type;
    const char* number;
    const char* z;
  } cases[] = {{"1", "1", "1"},  {"1", "7", "1"},  {"1", "8", "2"}, {"1", "14", "2"},
               {"1", "15", "0"},  // issued in the open day: not in the fiscal memory
               {"3", "1", "1"},  {"3", "2", "2"},  {"2", "2", "2"}, {"4", "4", "1"},
               {"4", "5", "2"},  {"5", "2", "2"},  {"5", "3", "0"}};
  for (const Case& c : cases) {
    // Each answer is expected as two equal fields, both the Z that holds the document.
    Answer a = Execute(s, Cmd({"=", c.type, c.number}));
    EXPECT_EQ(a.fields, (std::vector<std::string>{c.z, c.z})) << c.type << " " << c.number;
  }
  Answer wm = Execute(s, "g");
  // With two Zs closed, working memory names 3, the Z the open day will become.
  EXPECT_EQ(wm.fields[0], "3");
  EXPECT_EQ(wm.fields[1], "16");  // the open day's two invoices
  // The range from 080106 to 080107 answers Zs 2 to 3, the upper end being the open day's, which
  // the next line shows is dated 080107.
  EXPECT_EQ(Execute(s, Cmd({"\xA1", "080106", "080107", "A"})).fields, (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(s.date, "080107");
  EXPECT_NE(Dump(s.audit.tapes.at(1).bytes).find("CierreZ{"), std::string::npos);
}

TEST(SamplePrinter, DailyCloseEndsTheTapeWithItsCierreZ) {
  // With one closed day the open day is Z 2, whose tape is tapes[2].
  PrinterState s = Sample(1);
  // This time becomes both Hora and HoraCierre, 20:15, in the close record.
  s.time = "201500";
  const size_t before = s.audit.tapes.at(2).bytes.size();
  Answer z = Execute(s, Cmd({"9", "Z"}));
  ASSERT_EQ(z.fields.size(), 46u);
  const std::string dump = Dump(s.audit.tapes.at(2).bytes);
  EXPECT_GT(s.audit.tapes.at(2).bytes.size(), before);
  EXPECT_NE(dump.find("CierreZ{Emisor{NombreComercial=TIENDA DE PRUEBA "), std::string::npos);
  EXPECT_NE(dump.find("Apertura{Tipo=CIERRE Z Numero=2 Fecha=06/01/2008 Hora=20:15} FechaInicio=06/01/2008 "
                      "HoraInicio=08:00 FechaCierre=06/01/2008 HoraCierre=20:15 UltimaFactura=9 "
                      "CantidadFacturas=2 "),
            std::string::npos)
      << dump;
  // The close leaves a new tape 3 holding only a marker, dated 080106.
  EXPECT_EQ(s.audit.tapes.at(3).bytes.size(), tapebuilder::kMarkerSize);
  EXPECT_EQ(s.audit.tapes.at(3).date, "080106");
  // Without a tape for the open day nothing is written.
  PrinterState bare;
  Execute(bare, Cmd({"9", "Z"}));
  EXPECT_TRUE(bare.audit.tapes.empty());
}

TEST(SamplePrinter, AZAnswerCanReadAsNotDone) {
  PrinterState s = Sample();
  // Marking Z 1 as answered not done turns its field 3 into "0", while Z 2 keeps its 080106.
  s.zs[0].answered_not_done = true;
  Answer a = Execute(s, Cmd({"<", "1", "Z"}));
  EXPECT_EQ(a.fields[0], "1");
  EXPECT_EQ(a.fields[3], "0");
  EXPECT_EQ(Execute(s, Cmd({"<", "2", "Z"})).fields[3], "080106");
}

TEST(SamplePrinter, TheDateRangeAnswerCanBeReplaced) {
  SimPrinter printer;
  ASSERT_TRUE(printer.StartPty());
  printer.Update([](PrinterState& s) { UseSampleJournal(s, {.closed_days = 1, .invoices = 1}); });
  // Replaces the fields of the answer to command 0xA1 with "1" and 4294967295, the largest
  // unsigned 32-bit value, which must reach the host as written, just before the ETX.
  printer.AddFault(FaultRule(Fault::kReplaceFields).OnCommand(0xA1).Text("1" + std::string(1, kFs) + "4294967295"));
  testing::HostClient host(printer.SlavePath());
  const std::string answer = host.Exchange(0x22, Cmd({"\xA1", "080101", "081231", "A"}));
  EXPECT_NE(answer.find(std::string(1, kFs) + "1" + kFs + "4294967295" + kEtx), std::string::npos);
}

TEST(SamplePrinter, CopyDocumentsAreRecordedByteForByte) {
  PrinterState s = Sample(1);
  // With copies_to_tape set, the closed copy is also written to the open day's tape, checked
  // below.
  s.copies_to_tape = true;
  std::string wide;  // 120 bytes that pack to 120: a text of 92 and one of 28 on the tape
  for (int i = 0; i < 60; ++i) wide += "WX";
  // "H" "C" opens a copy, each "I" adds one line, and "J" closes it, answering its number; the
  // second copy is never closed.
  Execute(s, Cmd({"H", "C"}));
  Execute(s, Cmd({"I", "UNO\nDOS"}));
  Execute(s, Cmd({"I", ""}));
  Execute(s, Cmd({"I", wide}));
  Answer closed = Execute(s, "J");
  Execute(s, Cmd({"H", "C"}));
  Execute(s, Cmd({"I", "\xA5\xF0\xFF"}));
  ASSERT_EQ(s.copy_documents.size(), 2u);
  EXPECT_EQ(closed.fields, std::vector<std::string>{std::to_string(s.copy_documents[0].number)});
  EXPECT_EQ(CopyRecordText(s.copy_documents),
            "copy 1 open\nline 7 UNO\nDOS\nline 0 \nline 120 " + wide + "\ncopy 1 closed " +
                closed.fields[0] + "\ncopy 2 open\nline 3 \xA5\xF0\xFF\ncopy 2 left open\n");
  // The closed copy is on the open day's tape, its wide line in two texts.
  const std::string dump = Dump(s.audit.tapes.at(2).bytes);
  EXPECT_NE(dump.find("DocNoFiscalCopia{Emisor{"), std::string::npos);
  EXPECT_NE(dump.find("Numero=" + closed.fields[0] + " Fecha=06/01/2008 Hora=12:00} TextoNoFiscal=UNO\nDOS "
                      "TextoNoFiscal= TextoNoFiscal=" + wide.substr(0, 92) + " TextoNoFiscal=" +
                      wide.substr(92) + " CierreDocNoFiscal{"),
            std::string::npos)
      << dump;
}

}  // namespace
}  // namespace simprinter
