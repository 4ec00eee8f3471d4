/*
 * Switches a player between clips and builds its pose from the state that leaves behind. The
 * overloads for plain and compiled clips forward to shared templates, so both follow the same
 * timing rules. Here only advancePlayer() changes the player; the pose, weight and progress
 * functions read what its last call stored, so advance comes before pose in a frame.
 */
#include "kxport/anim/clip_player.h"

#include <algorithm>
#include <cmath>

namespace kxport::anim {
namespace {

template <typename Clip>
const Clip* clipAt(std::int32_t index, const std::vector<Clip>& clips) {
    const bool valid = index >= 0 && static_cast<std::int64_t>(index) < static_cast<std::int64_t>(clips.size());
    return valid ? &clips[static_cast<std::size_t>(index)] : nullptr;
}

float lengthOf(const AnimationClip& clip) { return clip.length; }
// Compiling removes channels from the source copy but keeps its length, so wrapping agrees for
// both forms.
float lengthOf(const CompiledClip& clip) { return clip.source.length; }

void sampleOne(const Skeleton& skeleton, const AnimationClip* clip, float frame, Pose& out) {
    samplePose(skeleton, clip, frame, out);
}
void sampleOne(const Skeleton& skeleton, const CompiledClip* clip, float frame, Pose& out) {
    sampleCompiledPose(skeleton, clip, frame, out);
}
void blendTwo(const Skeleton& skeleton, const AnimationClip* a, float frameA, const AnimationClip* b, float frameB,
              float weightB, Pose& out) {
    blendPoses(skeleton, a, frameA, b, frameB, weightB, out);
}
void blendTwo(const Skeleton& skeleton, const CompiledClip* a, float frameA, const CompiledClip* b, float frameB,
              float weightB, Pose& out) {
    blendCompiledPoses(skeleton, a, frameA, b, frameB, weightB, out);
}

template <typename Clip>
bool advancePlayer(ClipPlayer& player, std::int32_t requested, float& callerTime, float step,
                   const std::vector<Clip>& clips) {
    if (requested != player.clip) {
        const bool valid = clipAt(player.clip, clips) != nullptr && clipAt(requested, clips) != nullptr;
        player.fromClip = valid ? player.clip : -1;
        // Starting at the full length means no change runs: the next advance takes the plain path
        // and sourceOf() returns null.
        player.changeTime = valid ? 0.0f : 2.0f;
        // Must be read before player.time is overwritten below. A request made during a change
        // takes the held start time, and the earlier clip drops out.
        player.fromTime = player.time;  // the clip left goes on from where the last call left it
        player.blending = valid;
        player.changeLength = 2.0f;
        player.startTime = 0.0f;
        player.clip = requested;
        // Without a valid pair the caller's time is kept, so a first request can start partway
        // into a clip.
        if (valid) callerTime = 0.0f;
        player.time = callerTime;
        return valid;
    }

    if (player.changeTime >= player.changeLength) {
        player.time = callerTime;
        return false;
    }
    const Clip* from = clipAt(player.fromClip, clips);
    const float length = from != nullptr ? lengthOf(*from) : 0.0f;
    player.fromTime += step;
    // With length 10, a time of 11.5 wraps to 1.5; a clip of zero length just keeps counting.
    if (length > 0.0f && player.fromTime >= length) player.fromTime = std::fmod(player.fromTime, length);
    player.changeTime += step;
    if (player.changeTime < player.changeLength) {
        callerTime = player.startTime;
        player.time = player.startTime;
        return true;
    }
    player.fromClip = -1;
    // With steps of 1, the request and the next call hold the time at 0; the call after that
    // reaches 2 and accepts the caller's already stepped time, 1.
    player.time = callerTime;
    return false;
}

template <typename Clip>
const Clip* sourceOf(const ClipPlayer& player, const std::vector<Clip>& clips) {
    // The blend ends one frame before the hold does, exactly where blendWeight() reaches 1: at
    // changeTime 0 the weight is 0.5, at 1 the source is gone.
    return player.changeTime < player.changeLength - 1.0f ? clipAt(player.fromClip, clips) : nullptr;
}

template <typename Clip>
void poseOf(const ClipPlayer& player, const Skeleton& skeleton, const std::vector<Clip>& clips, Pose& out) {
    const Clip* current = clipAt(player.clip, clips);
    if (const Clip* source = sourceOf(player, clips)) {
        blendTwo(skeleton, source, player.fromTime, current, player.time, player.blendWeight(), out);
    } else {
        sampleOne(skeleton, current, player.time, out);
    }
}

}  // namespace

bool ClipPlayer::advance(std::int32_t requested, float& callerTime, float step, const std::vector<AnimationClip>& clips) {
    return advancePlayer(*this, requested, callerTime, step, clips);
}

bool ClipPlayer::advance(std::int32_t requested, float& callerTime, float step, const std::vector<CompiledClip>& clips) {
    return advancePlayer(*this, requested, callerTime, step, clips);
}

const AnimationClip* ClipPlayer::blendSource(const std::vector<AnimationClip>& clips) const { return sourceOf(*this, clips); }

const CompiledClip* ClipPlayer::blendSource(const std::vector<CompiledClip>& clips) const { return sourceOf(*this, clips); }

float ClipPlayer::blendWeight() const { return std::min((changeTime + 1.0f) / changeLength, 1.0f); }

// blending stays set after a change ends, so this keeps returning 2 until another clip is
// requested; the minimum hides any overshoot from a large step.
float ClipPlayer::changeProgress() const { return blending ? std::min(changeTime, changeLength) : 0.0f; }

void ClipPlayer::pose(const Skeleton& skeleton, const std::vector<AnimationClip>& clips, Pose& out) const {
    poseOf(*this, skeleton, clips, out);
}

void ClipPlayer::pose(const Skeleton& skeleton, const std::vector<CompiledClip>& clips, Pose& out) const {
    poseOf(*this, skeleton, clips, out);
}

}  // namespace kxport::anim
