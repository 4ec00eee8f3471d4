// Waiting on what a device, another thread or the clock makes true: the test
// polls its condition until it holds or a generous deadline passes, never for a
// fixed count of rounds, so a busy machine only makes the wait longer.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace kxtest {

// Long enough for a loaded machine running a sanitizer build; a wait that
// reaches it means the condition is not coming.
inline constexpr std::chrono::milliseconds kGenerousDeadline{30000};

// Calls `step` then checks `condition`, every `poll`, until the condition holds
// (true) or `deadline` has passed (false). `step` is the work the condition
// waits on, such as the sound system's per-frame update.
template <class Condition, class Step>
bool waitUntil(Condition condition, Step step, std::chrono::milliseconds deadline = kGenerousDeadline,
               std::chrono::milliseconds poll = std::chrono::milliseconds{5}) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        step();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(poll);
    }
}

template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds deadline = kGenerousDeadline) {
    return waitUntil(condition, [] {}, deadline);
}

}  // namespace kxtest
