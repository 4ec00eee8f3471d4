#include "kxport/anim/clip_player.h"

#include <algorithm>
#include <cmath>

namespace kxport::anim {
namespace {

bool isValidIndex(std::int32_t index, const std::vector<AnimationClip>& clips) {
    return index >= 0 && static_cast<std::int64_t>(index) < static_cast<std::int64_t>(clips.size());
}

}  // namespace

bool ClipPlayer::advance(std::int32_t requested, float& callerTime, float step,
                         const std::vector<AnimationClip>& clips) {
    if (requested != clip) {
        const bool valid = isValidIndex(clip, clips) && isValidIndex(requested, clips);
        fromClip = valid ? clip : -1;
        changeTime = valid ? 0.0f : 2.0f;
        fromTime = time;  // the clip left goes on from where the last call left it
        blending = valid;
        changeLength = 2.0f;
        startTime = 0.0f;
        clip = requested;
        if (valid) callerTime = 0.0f;
        time = callerTime;
        return valid;
    }

    if (changeTime >= changeLength) {
        time = callerTime;
        return false;
    }
    const float length = isValidIndex(fromClip, clips) ? clips[static_cast<std::size_t>(fromClip)].length : 0.0f;
    fromTime += step;
    if (length > 0.0f && fromTime >= length) fromTime = std::fmod(fromTime, length);
    changeTime += step;
    if (changeTime < changeLength) {
        callerTime = startTime;
        time = startTime;
        return true;
    }
    fromClip = -1;
    time = callerTime;
    return false;
}

const AnimationClip* ClipPlayer::blendSource(const std::vector<AnimationClip>& clips) const {
    if (isValidIndex(fromClip, clips) && changeTime < changeLength - 1.0f) {
        return &clips[static_cast<std::size_t>(fromClip)];
    }
    return nullptr;
}

float ClipPlayer::blendWeight() const { return std::min((changeTime + 1.0f) / changeLength, 1.0f); }

float ClipPlayer::changeProgress() const { return blending ? std::min(changeTime, changeLength) : 0.0f; }

}  // namespace kxport::anim
