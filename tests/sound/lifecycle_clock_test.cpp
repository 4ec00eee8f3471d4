#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "kxport/sound/lifecycle_clock.h"
#include "wait_until.h"

namespace {

using kxport::sound::LifecycleClock;

constexpr std::uint64_t kNsPerMs = 1000000;

void push(Uint32 type) {
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    SDL_PushEvent(&event);
}

std::uint64_t ticksMs() { return SDL_GetTicksNS() / kNsPerMs; }

class LifecycleClockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError(); }
    void TearDown() override { SDL_Quit(); }

    // Pauses with `pauseEvents`, waits `ms`, resumes with 0x106; returns the
    // least and the most wall time the pause can have lasted, in ms.
    std::pair<std::uint64_t, std::uint64_t> pauseFor(std::initializer_list<Uint32> pauseEvents, Uint32 ms) {
        const std::uint64_t before = SDL_GetTicksNS();
        for (Uint32 type : pauseEvents) push(type);
        const std::uint64_t paused = SDL_GetTicksNS();
        SDL_Delay(ms);
        const std::uint64_t resuming = SDL_GetTicksNS();
        push(SDL_EVENT_DID_ENTER_FOREGROUND);
        const std::uint64_t after = SDL_GetTicksNS();
        return {(resuming - paused) / kNsPerMs, (after - before) / kNsPerMs + 1};
    }

    // How far the clock is behind SDL's tick count, in ms. The clock is read
    // between two tick reads less than 0.2 ms apart (read again until they
    // are), so that the thread being preempted between the reads on a busy
    // machine cannot add to the result.
    std::uint64_t lag() const {
        std::uint64_t behind = 0;
        const bool tight = kxtest::waitUntil([&] {
            const std::uint64_t before = SDL_GetTicksNS();
            const std::uint64_t now = clock.nowMs();
            const std::uint64_t after = SDL_GetTicksNS();
            behind = after / kNsPerMs - now;
            return after - before < kNsPerMs / 5;
        });
        EXPECT_TRUE(tight) << "no undisturbed reading of the clock";
        return behind;
    }

    LifecycleClock clock;
};

TEST_F(LifecycleClockTest, ReadsTheTickCountRightAfterAttach) {
    const std::uint64_t before = ticksMs();
    ASSERT_TRUE(clock.attach());
    const std::uint64_t now = clock.nowMs();
    EXPECT_LE(before, now);
    EXPECT_LE(now, ticksMs());
    EXPECT_TRUE(clock.isAttached());
    EXPECT_FALSE(clock.isPaused());
}

TEST_F(LifecycleClockTest, StandsStillInTheBackground) {
    ASSERT_TRUE(clock.attach());
    push(SDL_EVENT_WILL_ENTER_BACKGROUND);
    ASSERT_TRUE(clock.isPaused());
    const std::uint64_t frozen = clock.nowMs();
    SDL_Delay(30);
    EXPECT_EQ(clock.nowMs(), frozen);
    push(SDL_EVENT_WILL_ENTER_FOREGROUND);  // 0x105 does not resume
    SDL_Delay(30);
    EXPECT_TRUE(clock.isPaused());
    EXPECT_EQ(clock.nowMs(), frozen);
    push(SDL_EVENT_DID_ENTER_FOREGROUND);
    EXPECT_FALSE(clock.isPaused());
    EXPECT_GE(lag(), 59u);
}

TEST_F(LifecycleClockTest, PausedTimeIsSubtracted) {
    const struct {
        const char* name;
        std::initializer_list<Uint32> events;
    } rows[] = {
        {"will enter background", {SDL_EVENT_WILL_ENTER_BACKGROUND}},
        {"did enter background", {SDL_EVENT_DID_ENTER_BACKGROUND}},
        {"both: one pause from the first", {SDL_EVENT_WILL_ENTER_BACKGROUND, SDL_EVENT_DID_ENTER_BACKGROUND}},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(clock.attach());  // resets the paused total
        const auto [least, most] = pauseFor(row.events, 80);
        const std::uint64_t behind = lag();
        EXPECT_GE(behind + 1, least) << row.name;
        EXPECT_LE(behind, most) << row.name;
    }
}

// A hold stands the clock still as the background does; the two overlapping
// (held, then background, let go, then foreground) make one stretch, counted
// once. Repeated calls change nothing; attach lets go.
TEST_F(LifecycleClockTest, AHoldStandsStillAndOverlapsTheBackgroundOnce) {
    ASSERT_TRUE(clock.attach());
    const std::uint64_t before = SDL_GetTicksNS();
    clock.setHeld(true);
    const std::uint64_t heldBy = SDL_GetTicksNS();
    clock.setHeld(true);
    EXPECT_TRUE(clock.isHeld());
    EXPECT_FALSE(clock.isPaused());
    const std::uint64_t frozen = clock.nowMs();
    SDL_Delay(40);
    EXPECT_EQ(clock.nowMs(), frozen);
    push(SDL_EVENT_WILL_ENTER_BACKGROUND);
    SDL_Delay(40);
    clock.setHeld(false);
    EXPECT_FALSE(clock.isHeld());
    EXPECT_TRUE(clock.isPaused());
    SDL_Delay(40);
    EXPECT_EQ(clock.nowMs(), frozen);  // still in the background
    const std::uint64_t releasedAfter = SDL_GetTicksNS();
    push(SDL_EVENT_DID_ENTER_FOREGROUND);
    clock.setHeld(false);
    const std::uint64_t after = SDL_GetTicksNS();
    const std::uint64_t behind = lag();
    EXPECT_GE(behind + 1, (releasedAfter - heldBy) / kNsPerMs);
    EXPECT_LE(behind, (after - before) / kNsPerMs + 1);

    clock.setHeld(true);
    ASSERT_TRUE(clock.attach());
    EXPECT_FALSE(clock.isHeld());
    EXPECT_LE(lag(), 1u);
}

TEST_F(LifecycleClockTest, DoublePauseRunsFromTheFirstEvent) {
    ASSERT_TRUE(clock.attach());
    push(SDL_EVENT_WILL_ENTER_BACKGROUND);
    const std::uint64_t pausedBy = SDL_GetTicksNS();  // the pause began before this
    SDL_Delay(60);
    push(SDL_EVENT_DID_ENTER_BACKGROUND);
    SDL_Delay(20);
    const std::uint64_t resumedAfter = SDL_GetTicksNS();  // the pause ended after this
    push(SDL_EVENT_DID_ENTER_FOREGROUND);
    const std::uint64_t least = (resumedAfter - pausedBy) / kNsPerMs;
    EXPECT_GE(least, 80u);
    EXPECT_GE(lag() + 1, least);  // counted from the first event, not the second
}

TEST_F(LifecycleClockTest, ResumeWithoutPauseAndOtherEventsChangeNothing) {
    ASSERT_TRUE(clock.attach());
    push(SDL_EVENT_DID_ENTER_FOREGROUND);
    push(SDL_EVENT_WILL_ENTER_FOREGROUND);
    push(SDL_EVENT_QUIT);
    push(SDL_EVENT_USER);
    EXPECT_FALSE(clock.isPaused());
    EXPECT_LE(lag(), 1u);
    for (Uint32 type : {SDL_EVENT_QUIT, SDL_EVENT_TERMINATING, SDL_EVENT_LOW_MEMORY, SDL_EVENT_WILL_ENTER_FOREGROUND,
                        SDL_EVENT_DID_ENTER_FOREGROUND, SDL_EVENT_WILL_ENTER_BACKGROUND, SDL_EVENT_USER}) {
        SDL_Event event;
        SDL_zero(event);
        event.type = type;
        EXPECT_TRUE(LifecycleClock::onEvent(&clock, &event)) << type;
    }
}

TEST_F(LifecycleClockTest, EventsFromAnotherThread) {
    ASSERT_TRUE(clock.attach());
    std::thread worker([] { push(SDL_EVENT_WILL_ENTER_BACKGROUND); });
    worker.join();
    EXPECT_TRUE(clock.isPaused());
    // Readers and event pushers on two threads at once.
    std::thread reader([this] {
        for (int i = 0; i < 2000; ++i) (void)clock.nowMs();
    });
    for (int i = 0; i < 500; ++i) push(i % 2 == 0 ? SDL_EVENT_DID_ENTER_FOREGROUND : SDL_EVENT_DID_ENTER_BACKGROUND);
    reader.join();
    push(SDL_EVENT_DID_ENTER_FOREGROUND);
    EXPECT_FALSE(clock.isPaused());
}

TEST_F(LifecycleClockTest, DetachedClockIgnoresEventsAndDetachRepeats) {
    LifecycleClock never;
    never.detach();
    never.detach();
    EXPECT_FALSE(never.isAttached());

    ASSERT_TRUE(clock.attach());
    clock.detach();
    clock.detach();
    EXPECT_FALSE(clock.isAttached());
    push(SDL_EVENT_WILL_ENTER_BACKGROUND);
    EXPECT_FALSE(clock.isPaused());
    EXPECT_LE(lag(), 1u);
}

TEST_F(LifecycleClockTest, ReattachingResetsAndNeverRegistersTwice) {
    ASSERT_TRUE(clock.attach());
    pauseFor({SDL_EVENT_WILL_ENTER_BACKGROUND}, 50);
    EXPECT_GE(lag(), 49u);
    ASSERT_TRUE(clock.attach());
    EXPECT_LE(lag(), 1u);
    push(SDL_EVENT_WILL_ENTER_BACKGROUND);
    clock.detach();  // one registration: after this no watch is left
    push(SDL_EVENT_DID_ENTER_FOREGROUND);
    EXPECT_TRUE(clock.isPaused());
}

TEST_F(LifecycleClockTest, DestructionDetaches) {
    // A fresh, never attached clock takes the place of the destroyed one: a
    // watch left registered for that address would pause it.
    alignas(LifecycleClock) unsigned char place[sizeof(LifecycleClock)];
    auto* first = new (place) LifecycleClock;
    ASSERT_TRUE(first->attach());
    first->~LifecycleClock();
    auto* second = new (place) LifecycleClock;
    push(SDL_EVENT_WILL_ENTER_BACKGROUND);
    EXPECT_FALSE(second->isPaused());
    second->~LifecycleClock();
}

}  // namespace
