// Small builders for animation channels, tracks and clips used by the tests.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "kxport/anim/model.h"

namespace kxtest {

struct KeySpec {
    float time;
    std::vector<float> data;  // value, then tangents, packed by the channel's components
    kxport::anim::Interpolation interpolation = kxport::anim::Interpolation::Linear;
    std::uint8_t vectorCount = 1;
};

inline kxport::anim::Channel makeChannel(kxport::anim::ChannelKind kind, std::uint8_t components, std::initializer_list<KeySpec> keys) {
    kxport::anim::Channel channel;
    channel.kind = kind;
    channel.components = components;
    for (const KeySpec& spec : keys) {
        kxport::anim::Key key;
        key.time = spec.time;
        key.interpolation = spec.interpolation;
        key.vectorCount = spec.vectorCount;
        for (std::size_t i = 0; i < spec.data.size() && i < key.data.size(); ++i) key.data[i] = spec.data[i];
        channel.keys.push_back(key);
    }
    return channel;
}

// A 3-component channel holding `value` from frame 0 to frame 10.
inline kxport::anim::Channel constantChannel(kxport::anim::ChannelKind kind, std::vector<float> value) {
    return makeChannel(kind, 3, {{0.0f, value}, {10.0f, value}});
}

// A clip of `trackCount` tracks whose track `bone` holds `channels`.
inline kxport::anim::AnimationClip clipWith(std::size_t trackCount, std::size_t bone, std::vector<kxport::anim::Channel> channels) {
    kxport::anim::AnimationClip clip;
    clip.length = 10.0f;
    clip.tracks.resize(trackCount);
    clip.tracks[bone].channels = std::move(channels);
    return clip;
}

inline kxport::anim::Skeleton skeletonOf(std::size_t bones) {
    kxport::anim::Skeleton skeleton;
    skeleton.bones.resize(bones);
    return skeleton;
}

}  // namespace kxtest
