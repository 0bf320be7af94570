// The simulated printer's sample printers: the state of a printer whose fiscal memory, working
// memory and audit tapes all come from one journal of the tape builder, so that they agree: the
// Z records hold the days' totals and document ranges, the working memory the open day's, and
// the tapes the days' documents, each closed day ending with its CierreZ.
#pragma once

#include "testing/simprinter/state.h"
#include "testing/tapebuilder/journal.h"

namespace simprinter {

// Sets the fiscal memory (one Z record per closed day, with its own dates, totals, the four tax
// records and the document ranges), the working memory and the open day's start, the clock
// (the open day's date), the tax rates, the tapes of every day, a fresh key pair and a short
// log. Returns false when the key could not be made.
bool UseJournal(PrinterState& state, const tapebuilder::Journal& journal);
// UseJournal with tapebuilder::SampleJournal(options).
bool UseSampleJournal(PrinterState& state, const tapebuilder::SampleOptions& options = {});

// A day's counters as the printer's totals, and back.
DayTotals TotalsOf(const tapebuilder::Counters& counters);
tapebuilder::Counters CountersOf(const DayTotals& totals);

}  // namespace simprinter
