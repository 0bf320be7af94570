// ASCII85: four bytes as five characters '!'..'u', 'z' for four zero bytes, "~>" as the end
// mark. The printer sends its audit data in this form, split over many answer blocks.
//
// Both codecs keep process-wide state, so one decoding and one encoding can be in progress at
// a time; neither is re-entrant.
#pragma once

#include <cstdint>

namespace DEC85 {

// The weights of the five characters of a group, most significant first.
extern const uint32_t pow85[5];
// The unfinished group carried from one chunk to the next, and its character count (0..4).
extern uint32_t tuple;
extern unsigned count;

// Starts a new text. Call it before the first chunk of each independent text.
void Init();

// Decodes `length` characters of `text` into `out`, which holds `capacity` bytes. Returns the
// bytes written by this call, or -1 on an error: a character outside the alphabet, 'z' inside a
// group, '~' not followed by '>' in the same chunk, a group worth more than 32 bits, or output
// that would not fit in `capacity` (the worst case is 4 bytes per character, a run of 'z').
// NUL, backspace, tab, LF, FF, CR, space and DEL are skipped. At "~>" the call ends, flushing
// a final short group of k characters as k-1 bytes. A group unfinished at the end of the chunk
// is kept for the next call. On -1 the bytes already written stay in `out`. The start mark
// "<~" is not recognised: the caller removes it.
int Decode(const unsigned char* text, unsigned length, unsigned char* out, unsigned capacity);

}  // namespace DEC85

namespace COD85 {

// The bytes of the group being filled (most significant first) and their count (0..3).
extern uint32_t tuple;
extern unsigned count;

// Clears the state and writes "<~" and a NUL; returns 2.
int Init(unsigned char* out);

// Encodes `length` bytes and writes a NUL; returns the characters written without the NUL.
// A pending group of 1 to 3 bytes is written (as k+1 characters) at the end of every call and
// stays pending, so a text is encoded in one call, or in calls whose lengths are multiples of 4
// except the last. `out` needs 5 * ((length + 3) / 4) + 5 bytes.
int Encode(const unsigned char* data, unsigned length, unsigned char* out);

// Writes "~>" and a NUL; returns 2. The state is left as it is.
int End(unsigned char* out);

}  // namespace COD85
