/*
 * Turns SDL's tick count into a millisecond clock that stands still while the application is in
 * the background or a caller holds it. SDL's background and foreground events arrive through an
 * event watch, setHeld comes from the caller, and both end in standStill, which keeps the total
 * time stood still. nowMs takes that total off the ticks, under the same mutex.
 */
#include "kxport/sound/lifecycle_clock.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_timer.h>

namespace kxport::sound {

LifecycleClock::~LifecycleClock() { detach(); }

bool LifecycleClock::attach(Failure* failure) {
    detach();
    {
        std::lock_guard<std::mutex> lock(mutex);
        pausedTotalNs = 0;
        pauseStartNs = 0;
        paused = false;
        held = false;
    }
    watchInstalled = SDL_AddEventWatch(&LifecycleClock::onEvent, this);
    if (!watchInstalled) return reportFailure(failure, FailureKind::sdl, nullptr, SDL_GetError());
    return true;
}

void LifecycleClock::detach() {
    if (watchInstalled) SDL_RemoveEventWatch(&LifecycleClock::onEvent, this);
    watchInstalled = false;
}

std::uint64_t LifecycleClock::nowMs() const {
    std::uint64_t t;
    std::uint64_t total;
    {
        std::lock_guard<std::mutex> lock(mutex);
        t = SDL_GetTicksNS();
        // While still, time is read as of the moment it stopped: stopped at 5 s with 2 s already
        // in the total, this gives 3000 ms until it runs again.
        if ((paused || held) && pauseStartNs < t) t = pauseStartNs;
        total = pausedTotalNs;
    }
    return t < total ? 0 : (t - total) / 1000000u;
}

bool LifecycleClock::isPaused() const {
    std::lock_guard<std::mutex> lock(mutex);
    return paused;
}

bool LifecycleClock::isHeld() const {
    std::lock_guard<std::mutex> lock(mutex);
    return held;
}

void LifecycleClock::setHeld(bool hold) {
    std::lock_guard<std::mutex> lock(mutex);
    standStill(paused, hold);
}

// "will enter" then "did enter": one pause from the first.
void LifecycleClock::pause() {
    std::lock_guard<std::mutex> lock(mutex);
    standStill(true, held);
}

void LifecycleClock::resume() {
    std::lock_guard<std::mutex> lock(mutex);
    standStill(false, held);
}

// The caller must hold the mutex, which is not recursive.
void LifecycleClock::standStill(bool background, bool hold) {
    const bool wasStill = paused || held;
    const bool still = background || hold;
    paused = background;
    held = hold;
    // Overlapping reasons count as one span: background at 5 s, held at 6 s, foreground at 8 s and
    // released at 9 s add 4 s once.
    if (still == wasStill) return;
    const std::uint64_t t = SDL_GetTicksNS();
    if (still) {
        pauseStartNs = t;
    } else if (t >= pauseStartNs) {
        pausedTotalNs += t - pauseStartNs;
    }
}

bool SDLCALL LifecycleClock::onEvent(void* userdata, SDL_Event* event) {
    auto* clock = static_cast<LifecycleClock*>(userdata);
    switch (event->type) {
        case SDL_EVENT_WILL_ENTER_BACKGROUND:
        case SDL_EVENT_DID_ENTER_BACKGROUND:
            clock->pause();
            break;
        case SDL_EVENT_DID_ENTER_FOREGROUND:
            clock->resume();
            break;
        default:
            break;
    }
    return true;
}

}  // namespace kxport::sound
