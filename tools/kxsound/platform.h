// Internal: what differs between POSIX and Windows for the tool. Every path
// the tool handles is UTF-8 text; these helpers turn it into what the system
// calls take (wide strings on Windows), so that names outside ASCII survive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kxport::kxsound {

// A UTF-8 path as the standard library's path type, and back.
std::filesystem::path fsPath(const std::string& utf8);
std::string utf8Of(const std::filesystem::path& path);

// The command line as UTF-8 text. On Windows it is read again from the
// process's wide command line, since argv is in the ANSI code page there.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Whether standard error is an interactive console or terminal (on Windows a
// console handle, so that the NUL device, which _isatty calls a character
// device, is not taken for one).
bool stderrIsTerminal();

// Makes the console show UTF-8 output as such (Windows); nothing elsewhere.
void useUtf8Console();

// The C runtime's descriptor of an existing file opened for reading (binary),
// or -1 with errno set. The caller closes it with closeDescriptor.
int openForReading(const std::string& path);
void closeDescriptor(int fd);

// Why the last C runtime call failed, from errno.
std::string errnoText();

// A stop request from outside: SIGINT or SIGTERM, and on Windows also Ctrl-C
// and Ctrl-Break at the console. While a StopSignals object lives they only
// set the request, which long work polls between steps so that it can remove
// its unfinished outputs and return; a second signal of the same kind ends
// the process at once. Only one StopSignals may live at a time (the tool's
// run is not re-entrant).
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
};

// The signal of the stop requested while the StopSignals lives (SIGINT for
// Ctrl-C and Ctrl-Break too, SIGTERM), or 0. Polled by long work between its
// steps; `work` names the step ("write", "commit", "extract", "voice" (between
// the superframes of a voice being extracted), "pack", "play").
int stopSignal(const char* work);

// Tests hand in a hook that pollers call first, to raise a signal at a known
// step; nullptr removes it.
using StopPollHook = void (*)(const char* work);
void setStopPollHook(StopPollHook hook);

// The exit status for a stop (128 + the signal number: 130 for SIGINT and
// Ctrl-C, 143 for SIGTERM), and its words ("Ctrl-C", "SIGTERM").
int stopStatus(int signal);
const char* stopName(int signal);

}  // namespace kxport::kxsound
