// Millisecond clock that stands still while the application is in the
// background, and while its owner holds it (a game's pause).
//
// It listens to SDL's application lifecycle events through an event watch,
// which SDL calls on whatever thread delivers the event. Thread safety:
// nowMs(), isPaused(), isHeld(), setHeld() and onEvent() may run on any thread
// at once (one mutex guards the pause state; no SDL call other than
// SDL_GetTicksNS is made under it). attach() and detach() belong to the
// owner's thread. While attached SDL holds the clock's address, so the clock
// is neither copied nor moved.
#pragma once

#include <SDL3/SDL_events.h>

#include <cstdint>
#include <mutex>

#include "kxport/sound_data/failure.h"

namespace kxport::sound {

class LifecycleClock {
public:
    LifecycleClock() = default;
    ~LifecycleClock();
    LifecycleClock(const LifecycleClock&) = delete;
    LifecycleClock& operator=(const LifecycleClock&) = delete;

    // Removes an earlier registration, resets the paused time (the reading
    // jumps to SDL's tick count) and the hold, and registers the event watch. Returns false
    // when SDL refuses the watch, with `failure` (FailureKind::sdl) and
    // SDL_GetError() giving SDL's reason. Owner's thread.
    bool attach(Failure* failure = nullptr);

    // Removes the event watch if registered. Safe to repeat; keeps the state.
    void detach();

    // SDL's tick count less the time spent standing still (in the background
    // or held), in whole milliseconds; frozen where it stood while it does.
    std::uint64_t nowMs() const;

    bool isAttached() const { return watchInstalled; }
    // Whether the application is in the background (by SDL's events).
    bool isPaused() const;

    // Holds the clock still (true) or lets it go on (false), whatever the
    // background does: a stay in the background while held, or a hold while in
    // the background, adds one stretch of standing still, not two. Repeating
    // a call changes nothing. Kept across detach; attach lets go.
    void setHeld(bool held);
    bool isHeld() const;

    // The SDL_EventFilter of the watch; `userdata` is the clock. Pauses on
    // SDL_EVENT_WILL_ENTER_BACKGROUND / DID_ENTER_BACKGROUND, resumes on
    // SDL_EVENT_DID_ENTER_FOREGROUND, ignores the rest. Always returns true.
    static bool SDLCALL onEvent(void* userdata, SDL_Event* event);

private:
    void pause();
    void resume();
    // Sets the two reasons to stand still and keeps the paused time (under the mutex).
    void standStill(bool background, bool hold);

    mutable std::mutex mutex;
    bool watchInstalled = false;  // owner's thread only, not under the mutex
    bool paused = false;  // in the background
    bool held = false;    // held by the owner
    std::uint64_t pausedTotalNs = 0;
    std::uint64_t pauseStartNs = 0;  // when it last began standing still
};

}  // namespace kxport::sound
