// kxsound: the command-line tool for the port's sound data (PC tables, Vita
// banks, voice containers, CAF clips). The whole command logic runs behind
// runKxsound so that tests call it in-process with their own streams.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kxport::kxsound {

// Exit statuses, also listed by `kxsound --help`.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;       // anything else: a write failed, no audio device, ...
inline constexpr int kExitUsage = 2;         // bad command line
inline constexpr int kExitUnreadable = 3;    // an input cannot be opened or read
inline constexpr int kExitBadData = 4;       // an input is not what the command needs
inline constexpr int kExitOutputExists = 5;  // an output exists and --force was not given
inline constexpr int kExitInterrupted = 130; // stopped by SIGINT (Ctrl-C; Ctrl-Break on Windows)
inline constexpr int kExitTerminated = 143;  // stopped by SIGTERM

// Runs one kxsound command line; args[0] is the program name. Results go to
// `out`, messages and progress to `err`. `terminal` says whether `err` is a
// terminal (progress bars then redraw one line; otherwise plain lines).
// Returns the exit status. Not re-entrant: extract, convert, pack and play
// take SIGINT and SIGTERM (and Ctrl-C and Ctrl-Break on Windows) while they
// run, end early on one with 130 or 143 and leave no unfinished output; play
// also hooks SDL's log.
int runKxsound(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal = false);

}  // namespace kxport::kxsound
