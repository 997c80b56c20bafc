#pragma once

namespace base {

// Gives the interrupt (Ctrl-C) and TERM their default action, ending the
// process, even when it was started with them ignored: a script's background
// job starts with the interrupt ignored, and would otherwise outlive Ctrl-C.
void end_on_stop_signals();

}  // namespace base
