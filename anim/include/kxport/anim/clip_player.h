// Clip player: tracks the current clip of a caller-owned clip list and runs a
// change of two frames when another clip is requested. It keeps only indices
// and times (no pointers into the list) and allocates nothing. One thread at a
// time per player; the list must not change during a call.
#pragma once

#include <cstdint>
#include <vector>

#include "kxport/anim/model.h"

namespace kxport::anim {

struct ClipPlayer {
    std::int32_t clip = -1;      // current clip index; -1 before the first request
    float time = 0.0f;           // caller's time as it stood after the last advance
    std::int32_t fromClip = -1;  // clip changed away from; -1 when no change runs
    float fromTime = 0.0f;       // frames, time in fromClip
    float changeTime = 2.0f;     // frames since the change began
    float changeLength = 2.0f;   // frames, always 2
    float startTime = 0.0f;      // the new clip is held here while a change runs
    bool blending = false;       // the last change began from a valid clip

    // Requests clip `requested` and steps by `step` frames. `time` is the
    // caller's time of the current clip: set to 0 when a change starts and held
    // at startTime while it runs. Returns true while a change runs after the call.
    bool advance(std::int32_t requested, float& time, float step, const std::vector<AnimationClip>& clips);

    // The clip changed from, while it still weighs in the blend; null otherwise.
    // Points into `clips`.
    const AnimationClip* blendSource(const std::vector<AnimationClip>& clips) const;

    // Weight of the current clip against the clip changed from, 0.5 to 1.
    float blendWeight() const;

    // Frames of the last change that have run, up to changeLength; 0 without one.
    float changeProgress() const;
};

}  // namespace kxport::anim
