// Internal: outcome of a step, the streams of a run and the progress display.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "kxsound.h"

namespace kxport::kxsound {

// The outcome of one step: exit status 0 and no message, or a status and a
// one-line message that names the file first ("<file>: <reason>").
struct Status {
    int code = 0;
    std::string message;
    std::string reason;  // the message without the file

    bool ok() const { return code == 0; }
    static Status fail(int code, const std::string& file, const std::string& reason) {
        return {code, file.empty() ? reason : file + ": " + reason, reason};
    }
};

// "1 sound", "2 sounds".
std::string counted(std::uint64_t n, const char* one, const char* many);

struct Console {
    std::ostream& out;
    std::ostream& err;
    bool terminal = false;  // err is a terminal
    bool quiet = false;     // no progress, no notes

    // Writes "kxsound: <message>" on err and returns the status's code.
    int report(const Status& status) const;
    // A note on err ("kxsound: ..."), left out with --quiet.
    void note(const std::string& text) const;
};

// Progress of one piece of work of `total` steps. Shows nothing for work that
// ends within about a second; after that a bar redrawn in place on a terminal,
// or a plain line every few seconds otherwise; nothing when quiet. `now` is
// the time source; nullptr takes the process's (see setProgressClock).
class Progress {
public:
    using Now = std::chrono::steady_clock::time_point (*)();

    Progress(const Console& console, std::string label, std::uint64_t total, Now now = nullptr);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance(std::uint64_t done);

private:
    void draw(std::uint64_t done, bool last);

    const Console& console_;
    std::string label_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    Now now_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool shown_ = false;
    std::uint64_t drawn_ = 0;  // the count shown last
};

// The time source of every Progress made without one: steady_clock, or what
// tests hand in (nullptr gives steady_clock back).
void setProgressClock(Progress::Now now);

}  // namespace kxport::kxsound
