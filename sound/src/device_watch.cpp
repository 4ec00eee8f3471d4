#include "device_watch.h"

#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_timer.h>

#include <cstring>

namespace kxport::sound::detail {

bool DeviceWatch::attach(SDL_AudioDeviceID id) {
    detach();
    device.store(id, std::memory_order_relaxed);
    removedUnder.store(0, std::memory_order_relaxed);
    eventsHeard.store(0, std::memory_order_relaxed);
    eventsSeen = 0;
    lastLookMs = 0;
    installed = SDL_AddEventWatch(&DeviceWatch::onEvent, this);
    return installed;
}

void DeviceWatch::detach() {
    if (installed) SDL_RemoveEventWatch(&DeviceWatch::onEvent, this);
    installed = false;
    lost = false;
}

DeviceWatch::Change DeviceWatch::poll() {
    if (!installed) return Change::none;
    const std::uint32_t heard = eventsHeard.load(std::memory_order_acquire);
    // While lost, the list is also looked at once a second: a device whose
    // arrival SDL reported before the loss it answers is not missed for good.
    const std::uint64_t now = SDL_GetTicks();
    const bool recheck = lost && now - lastLookMs >= 1000;
    if (heard == eventsSeen && !recheck) return Change::none;
    eventsSeen = heard;
    lastLookMs = now;
    const SDL_AudioDeviceID gone = removedUnder.load(std::memory_order_acquire);
    if (gone == 0) return Change::none;
    // Where another device is there, SDL has moved the streams to it (or
    // will, once it is the default): nothing was lost for long.
    const bool other = otherPlaybackDevice(gone);
    if (!lost && !other) {
        lost = true;
        return Change::lost;
    }
    if (lost && other) {
        lost = false;
        return Change::back;
    }
    return Change::none;
}

bool DeviceWatch::otherPlaybackDevice(SDL_AudioDeviceID gone) {
    int count = 0;
    SDL_AudioDeviceID* devices = SDL_GetAudioPlaybackDevices(&count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) found = devices[i] != gone;
    SDL_free(devices);
    return found;
}

// SDL reports the loss of a device opened on the default as the removal of
// the physical device under it (the logical one waits there to be moved);
// while the system keeps its device open, that physical device stays known
// to SDL under its name, which is the name SDL gives the logical device.
bool SDLCALL DeviceWatch::onEvent(void* userdata, SDL_Event* event) {
    auto* watch = static_cast<DeviceWatch*>(userdata);
    if (event->type != SDL_EVENT_AUDIO_DEVICE_REMOVED && event->type != SDL_EVENT_AUDIO_DEVICE_ADDED) return true;
    if (event->adevice.recording) return true;
    if (event->type == SDL_EVENT_AUDIO_DEVICE_REMOVED) {
        const SDL_AudioDeviceID removed = event->adevice.which;
        const SDL_AudioDeviceID own = watch->device.load(std::memory_order_relaxed);
        const char* removedName = SDL_GetAudioDeviceName(removed);
        const char* ownName = SDL_GetAudioDeviceName(own);
        const bool ours = removed == own ||
                          (removedName != nullptr && ownName != nullptr && std::strcmp(removedName, ownName) == 0);
        if (!ours) return true;
        watch->removedUnder.store(removed, std::memory_order_release);
    }
    watch->eventsHeard.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

}  // namespace kxport::sound::detail
