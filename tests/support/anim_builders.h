// Small builders for animation channels, tracks and clips used by the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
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

// A clip of `trackCount` tracks with the variety a sampler must survive: most
// tracks hold a translation, an Euler rotation in any order and a scale, with
// Linear, Hermite and Step keys (some without tangents) at fractional times;
// `odd` in 0..1 is the share of tracks that also get the unusual: a second
// channel of a property, keys out of time order, a non-finite value, a key far
// out in time, a channel of other components or of an unknown kind, no keys.
inline kxport::anim::AnimationClip randomClip(std::mt19937& rng, std::size_t trackCount, float odd) {
    using namespace kxport::anim;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    std::uniform_int_distribution<int> keyCount(1, 12);
    const ChannelKind kinds[] = {ChannelKind::Translation, ChannelKind::RotationXYZ, ChannelKind::RotationXZY,
                                 ChannelKind::RotationYXZ, ChannelKind::RotationYZX, ChannelKind::RotationZXY,
                                 ChannelKind::RotationZYX, ChannelKind::Scale};
    auto channelOf = [&](ChannelKind kind, std::uint8_t components) {
        Channel channel;
        channel.kind = kind;
        channel.components = components;
        const int keys = keyCount(rng);
        float time = -5.0f + 10.0f * unit(rng);
        for (int k = 0; k < keys; ++k) {
            Key key;
            key.time = time;
            time += unit(rng) < 0.3f ? std::floor(1.0f + 4.0f * unit(rng)) : 0.25f + 6.0f * unit(rng);
            const float pick = unit(rng);
            key.interpolation = pick < 0.6f ? Interpolation::Linear : pick < 0.8f ? Interpolation::Hermite : pick < 0.9f ? Interpolation::Step
                                                                                                                          : static_cast<Interpolation>(7);
            key.vectorCount = static_cast<std::uint8_t>(1 + rng() % 3);
            for (float& v : key.data) v = value(rng);
            channel.keys.push_back(key);
        }
        return channel;
    };
    AnimationClip clip;
    clip.length = 40.0f;
    clip.tracks.resize(trackCount);
    for (BoneTrack& track : clip.tracks) {
        if (unit(rng) < 0.1f) continue;  // an empty track
        track.channels.push_back(channelOf(ChannelKind::Translation, 3));
        track.channels.push_back(channelOf(kinds[1 + rng() % 6], 3));
        if (unit(rng) < 0.8f) track.channels.push_back(channelOf(ChannelKind::Scale, 3));
        std::shuffle(track.channels.begin(), track.channels.end(), rng);
        if (unit(rng) >= odd) continue;
        Channel& some = track.channels[rng() % track.channels.size()];
        switch (rng() % 7) {
            case 0: track.channels.push_back(channelOf(kinds[rng() % 8], 3)); break;
            case 1: std::shuffle(some.keys.begin(), some.keys.end(), rng); break;
            case 2: some.keys[rng() % some.keys.size()].data[rng() % 3] = unit(rng) < 0.5f ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN(); break;
            case 3: some.keys.back().time = unit(rng) < 0.5f ? 20000.0f : 1e9f; break;
            case 4: track.channels.push_back(channelOf(kinds[rng() % 8], static_cast<std::uint8_t>(1 + rng() % 5))); break;
            case 5: track.channels.push_back(channelOf(static_cast<ChannelKind>(42), 3)); break;
            default: some.keys.clear(); break;
        }
    }
    return clip;
}

}  // namespace kxtest
