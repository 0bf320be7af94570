// The line rate of a serial link. The port's settings (platform/port_settings.h: FISCAL_BAUD<n>,
// BAUD<n> of a settings file) set the rate of COM<n> at its open (none: 9600); "auto" (in any
// case) has the link look for the printer's rate before its first exchange, and a link at a set
// rate that never gets an answer tells the user, once, how to look for it, or, when the answers
// came damaged, that they did. These lines go to the library's message sink
// (platform/messages.h), so that every tool and the window tools' library give them alike, each
// where its user looks; each says where a value that did not come by default came from.
#pragma once

#include <cstdint>
#include <span>

#include "platform/port_settings.h"

namespace fiscal {

// The rate of an open of COM<port> with the settings `s`: a rate of platform::kSerialLineRates,
// with `*search` set for "auto" (the line opens at 9600 then). -1 for settings that cannot be
// taken, each refusal said in a line that names the variable, or the file, its line and the key
// (the value with its control bytes escaped as \n or \x1b, at most 40 characters of it and "..."
// after a value cut there): a rate that is no rate, with the rates it may take; a device from a
// file that is no absolute path. Nothing must be opened then.
long AcceptSettings(int port, const platform::PortSettings& s, bool* search);

// The order in which "auto" tries the rates: each rate of platform::kSerialLineRates once, 9600
// first, then the others from the fastest down.
std::span<const long> AutoRateOrder();

// Marks a serial record just opened: the search before its first exchange, or else the hint.
void ArmLineRate(int h, bool search);
// Marks a serial record just opened: when nothing at all answers its first exchange, one line
// tells that the port opened and the printer does not answer (its power, the cable, the rate),
// before the hint.
void ArmSilenceLine(int h);
// Forgets all three, as for a record opened over another transport.
void DisarmLineRate(int h);

// Before an exchange on the record: the search the open asked for, run once. A search that finds
// no rate says so, naming the rates tried, and leaves the line at 9600. False when an Abort ended
// the search: the exchange is to end as aborted too.
bool BeforeExchange(int h);
// After an exchange: an answer disarms the hint and the silence line; an exchange that got none
// (`result` -4), on a link that has had no answer since its open, writes them when `may_hint`,
// or, when answers came damaged since the open, kDamagedAnswersText in their place.
void AfterExchange(int h, int result, bool may_hint);

// One status request at each rate, in order, with one try of each kind on this record (the
// process's counts are not touched), until one is answered (an answer of command 0xA1 in normal
// mode counts); the link stays at the rate that answered, which is returned, or at the last one
// tried (-1 returned). The record is held for the whole search; -1 at once when it cannot be
// (another thread holds it and this one may not wait, or this thread's own exchange holds it).
// With `aborted` given, a request ended by Abort ends the search there and sets it.
int32_t SearchRates(int h, std::span<const long> rates, bool* aborted = nullptr);

}  // namespace fiscal
