// Clip player: tracks the current clip of a caller-owned clip list and runs a
// change of two frames when another clip is requested. It keeps only indices
// and times (no pointers into the list) and allocates nothing. One thread at a
// time per player; the list must not change during a call.
//
// The list is either the clips themselves or their compiled forms
// (compiled_clip.h), index for index; every call takes either. A frame:
//
//     time += step;                               // the caller's time in the current clip
//     player.advance(wanted, time, step, clips);  // held at 0 while a change runs
//     player.pose(skeleton, clips, pose);         // blended while the clip left weighs in
#pragma once

#include <cstdint>
#include <vector>

#include "kxport/anim/compiled_clip.h"
#include "kxport/anim/model.h"
#include "kxport/anim/pose.h"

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
    bool advance(std::int32_t requested, float& time, float step, const std::vector<CompiledClip>& clips);

    // The clip changed from, while it still weighs in the blend; null otherwise.
    // Points into `clips`.
    const AnimationClip* blendSource(const std::vector<AnimationClip>& clips) const;
    const CompiledClip* blendSource(const std::vector<CompiledClip>& clips) const;

    // The player's pose of `skeleton` into the caller's `out` (resized to the
    // bone count; no other allocation): while blendSource() is present, the
    // blend of that clip at fromTime (weight 1 - blendWeight()) and the current
    // clip at `time` (weight blendWeight()); otherwise the current clip alone
    // at `time`. A current index outside `clips` gives the rest pose (or, in a
    // blend, the clip changed from at its weight alone, as blendPoses() does
    // for an absent clip). Compiled clips give the same pose as the clips they
    // were compiled from, bit for bit, in a fraction of the time.
    void pose(const Skeleton& skeleton, const std::vector<AnimationClip>& clips, Pose& out) const;
    void pose(const Skeleton& skeleton, const std::vector<CompiledClip>& clips, Pose& out) const;

    // Weight of the current clip against the clip changed from, 0.5 to 1.
    float blendWeight() const;

    // Frames of the last change that have run, up to changeLength; 0 without one.
    float changeProgress() const;
};

}  // namespace kxport::anim
