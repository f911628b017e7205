// The interpreter of the escape sequences in a terminal's output. The host is
// no terminal emulator: it reads only what it needs itself and passes every
// other byte through into the kept output unchanged.
//
// What it acts on:
// - the alternate screen (private modes 47, 1047, 1049): output written there
//   is not kept, and the switches themselves are dropped;
// - the private modes and the keypad mode that a replay restores;
// - full reset (ESC c) and soft reset (ESC [ ! p);
// - the scroll region of the main screen and the last "VELTO:CAPS;"
//   announcement (OSC 733), which a replay repeats when they were trimmed away;
// - OSC 7501 texts (program records and probes), queued for the pump.
// Other OSC 733 payloads (prompt marks) and every other sequence pass through.
// Only ESC starts a sequence: 8-bit C1 bytes are plain text.
//
// Runs of plain text are found with one scan for ESC and kept in one piece;
// only escape sequences go byte by byte through the transition tables. The
// state lives in the `KeptOutput`, so any split of the input gives the same
// result. Runs on the output pump under the terminal's lock.
#pragma once

#include <string_view>

#include "host/kept_output.h"

namespace velto::host {

// Interprets one read of terminal output into the kept output.
void interpret(KeptOutput& kept, std::string_view bytes);

}  // namespace velto::host
