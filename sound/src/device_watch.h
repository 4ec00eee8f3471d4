// Hears, through an SDL event watch, when the system's playback device is lost
// with no other playback device to go to, and when one arrives again, so that
// the system can say so once each. SDL moves a device opened on the default
// to the next default device by itself; this only tells. SDL delivers its
// audio device events when the application pumps events (SDL_PollEvent,
// SDL_PumpEvents): a program that never pumps hears nothing here.
//
// Thread rules: attach, detach and poll belong to the system's thread; the
// watch runs on the thread that pumps events, and only stores atomics. While
// attached SDL holds the watch's address, so it is neither copied nor moved.
#pragma once

#include <SDL3/SDL_audio.h>
#include <SDL3/SDL_events.h>

#include <atomic>
#include <cstdint>

namespace kxport::sound::detail {

class DeviceWatch {
public:
    enum class Change { none, lost, back };

    DeviceWatch() = default;
    ~DeviceWatch() { detach(); }
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Watches logical playback device `device` (opened on the default); false
    // when SDL refuses the watch, which leaves losses unheard and changes
    // nothing else. Starts with the device present.
    bool attach(SDL_AudioDeviceID device);
    // Removes the watch; safe to repeat, and after SDL_Quit.
    void detach();
    // What changed since the last poll: `lost` once when the device went away
    // and no other playback device was there to take its streams, then `back`
    // once when a playback device is there again. Looks at SDL's device list
    // (an SDL allocation) after a device event was heard, and once a second
    // while lost; allocates nothing otherwise.
    Change poll();
    // Between a `lost` and its `back`.
    bool isLost() const { return lost; }

private:
    static bool SDLCALL onEvent(void* userdata, SDL_Event* event);
    // Whether SDL lists a playback device other than `gone`.
    static bool otherPlaybackDevice(SDL_AudioDeviceID gone);

    std::atomic<SDL_AudioDeviceID> device{0};
    std::atomic<SDL_AudioDeviceID> removedUnder{0};  // the physical device lost under `device`
    std::atomic<std::uint32_t> eventsHeard{0};       // playback arrivals and removals of `device`
    std::uint32_t eventsSeen = 0;                    // eventsHeard at the last poll
    std::uint64_t lastLookMs = 0;                    // SDL_GetTicks at the last look at the list
    bool installed = false;
    bool lost = false;
};

}  // namespace kxport::sound::detail
