// The one start function: assembles the application out of the shell and hands control to its
// event loop.
#pragma once

namespace corvanta {

// Never returns after a successful start: the process ends from inside the event loop with the
// loop's exit status (0 after the last window has closed). Returns only after a start-up failure,
// whose report it has written to standard error; the caller then exits with kStartupFailureStatus.
void run();

inline constexpr int kStartupFailureStatus = 101;

}  // namespace corvanta
