// Small builders for animation channels, tracks and clips used by the tests.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "anim/model.h"

namespace kxtest {

struct KeySpec {
    float time;
    std::vector<float> data;  // value, then tangents, packed by the channel's components
    std::uint8_t interpolation = anim::Linear;
    std::uint8_t vectorCount = 1;
};

inline anim::Channel makeChannel(std::uint8_t kind, std::uint8_t components, std::initializer_list<KeySpec> keys) {
    anim::Channel channel;
    channel.kind = kind;
    channel.components = components;
    for (const KeySpec& spec : keys) {
        anim::Key key;
        key.time = spec.time;
        key.interpolation = spec.interpolation;
        key.vectorCount = spec.vectorCount;
        for (std::size_t i = 0; i < spec.data.size() && i < key.data.size(); ++i) key.data[i] = spec.data[i];
        channel.keys.push_back(key);
    }
    return channel;
}

// A 3-component channel holding `value` from frame 0 to frame 10.
inline anim::Channel constantChannel(std::uint8_t kind, std::vector<float> value) {
    return makeChannel(kind, 3, {{0.0f, value}, {10.0f, value}});
}

// A clip of `trackCount` tracks whose track `bone` holds `channels`.
inline anim::AnimationClip clipWith(std::size_t trackCount, std::size_t bone, std::vector<anim::Channel> channels) {
    anim::AnimationClip clip;
    clip.length = 10.0f;
    clip.tracks.resize(trackCount);
    clip.tracks[bone].channels = std::move(channels);
    return clip;
}

inline anim::Skeleton skeletonOf(std::size_t bones) {
    anim::Skeleton skeleton;
    skeleton.bones.resize(bones);
    return skeleton;
}

}  // namespace kxtest
