/*
 * Formats the messages, notes and progress that go to a console's err stream. A Progress reads its
 * clock on construction; each advance stores the clamped count first, then draws only once the
 * quiet start and the redraw interval have passed. The destructor brings the display up to the
 * stored count, so callers need no finishing call.
 */
#include "console.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace kxport::kxsound {
namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(1000);
constexpr auto kBarInterval = std::chrono::milliseconds(100);
constexpr auto kLineInterval = std::chrono::milliseconds(2000);
constexpr int kBarWidth = 30;

std::atomic<Progress::Now> processClock{&std::chrono::steady_clock::now};

}  // namespace

std::string counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int Console::report(const Status& status) const {
    if (!status.message.empty()) err << "kxsound: " << status.message << '\n';
    return status.code;
}

void Console::note(const std::string& text) const {
    if (!quiet) err << "kxsound: " << text << '\n';
}

void setProgressClock(Progress::Now now) { processClock.store(now == nullptr ? &std::chrono::steady_clock::now : now); }

Progress::Progress(const Console& console, std::string label, std::uint64_t total, Now now)
    : console_(console),
      label_(std::move(label)),
      total_(total),
      now_(now != nullptr ? now : processClock.load()),
      start_(now_()),
      lastDraw_(start_) {}

Progress::~Progress() {
    if (!shown_) return;
    // With 10 steps last drawn at 7, this draws 10 and ends the line. If 10 was already drawn, a
    // terminal bar still lacks its newline.
    if (drawn_ != done_) {
        draw(done_, true);
    } else if (console_.terminal) {
        console_.err << '\n';
    }
}

void Progress::advance(std::uint64_t done) {
    done_ = std::min(done, total_);
    if (console_.quiet) return;
    const auto now = now_();
    if (now - start_ < kQuietStart) return;
    // The first drawing skips the interval test, because shown_ is still false.
    if (shown_ && now - lastDraw_ < (console_.terminal ? kBarInterval : kLineInterval)) return;
    lastDraw_ = now;
    draw(done_, false);
}

void Progress::draw(std::uint64_t done, bool last) {
    shown_ = true;
    drawn_ = done;
    const unsigned percent = total_ == 0 ? 100u : static_cast<unsigned>(done * 100 / total_);
    if (!console_.terminal) {
        console_.err << label_ << ": " << done << '/' << total_ << " (" << percent << "%)\n";
        return;
    }
    // At 50 percent, 50 * 30 / 100 fills 15 cells and leaves 15 dots. Since advance caps done at
    // total_, the dot count cannot go negative.
    const int filled = static_cast<int>(percent * kBarWidth / 100);
    char line[64];
    std::snprintf(line, sizeof line, "] %3u%% ", percent);
    console_.err << '\r' << label_ << " [" << std::string(static_cast<std::size_t>(filled), '#')
                 << std::string(static_cast<std::size_t>(kBarWidth - filled), '.') << line << done << '/' << total_;
    if (last) console_.err << '\n';
    console_.err.flush();
}

}  // namespace kxport::kxsound
