// Animation sampler benchmarks. BM_SamplePose and BM_BlendPoses sample
// compiled clips (compiled_clip.h), the sampler's fast form; each has a
// partner with the suffix _Plain that runs the straightforward sampler of
// anim_plain.h on the same input in the same run, and scripts/bench.sh prints
// the ratios. BM_SamplePoseUncompiled and BM_BlendPosesUncompiled time the
// library's samplePose() and blendPoses() on the plain clips. BM_PlayerPose
// times ClipPlayer::pose() on compiled clips through a change every second.
// BM_SamplePose reports a compiled clip's memory per bone and second of clip
// (at 30 frames a second) beside the plain clip's. BM_SamplePoseFourLanes and
// BM_BlendPosesFourLanes time the compiled clips' four-lane form, the one
// processors without AVX2 take (the others take AVX2 where this one has it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "anim_plain.h"
#include "compiled_groups.h"
#include "kxport/anim/clip_player.h"
#include "kxport/anim/compiled_clip.h"
#include "kxport/anim/pose.h"

namespace {

using namespace kxport::anim;

constexpr int kKeys = 30;

Channel curve(std::mt19937& rng, ChannelKind kind, Interpolation interpolation) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Channel channel;
    channel.kind = kind;
    channel.components = 3;
    for (int k = 0; k < kKeys; ++k) {
        Key key;
        key.time = static_cast<float>(k) * 2.0f;
        key.interpolation = interpolation;
        key.vectorCount = interpolation == Interpolation::Linear ? 1 : 3;
        for (float& v : key.data) v = value(rng);
        channel.keys.push_back(key);
    }
    return channel;
}

// Clips shaped like game data: every bone has a translation, an Euler rotation
// in one of the six orders and a scale channel, each with 30 to 120 keys over
// a few hundred frames, mostly Linear with some Hermite and Step segments.
constexpr float kClipLength = 300.0f;

Channel realisticCurve(std::mt19937& rng, ChannelKind kind) {
    std::uniform_int_distribution<int> keyCount(30, 120);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const bool rotation = isRotationKind(kind);
    Channel channel;
    channel.kind = kind;
    channel.components = 3;
    const int keys = keyCount(rng);
    std::vector<float> times(static_cast<std::size_t>(keys));
    for (float& t : times) t = kClipLength * unit(rng);
    std::sort(times.begin(), times.end());
    times.front() = 0.0f;
    times.back() = kClipLength;
    float base[3] = {unit(rng), unit(rng), unit(rng)};
    for (const float t : times) {
        Key key;
        key.time = t;
        const float pick = unit(rng);
        key.interpolation = pick < 0.8f ? Interpolation::Linear : pick < 0.93f ? Interpolation::Hermite : Interpolation::Step;
        key.vectorCount = key.interpolation == Interpolation::Hermite ? 3 : 1;
        for (int c = 0; c < 3; ++c) {
            base[c] += (unit(rng) - 0.5f) * (rotation ? 0.2f : 0.5f);  // a wandering curve
            key.data[static_cast<std::size_t>(c)] = kind == ChannelKind::Scale ? 1.0f + 0.2f * base[c] : base[c];
            key.data[static_cast<std::size_t>(3 + c)] = (unit(rng) - 0.5f) * 0.3f;
            key.data[static_cast<std::size_t>(6 + c)] = (unit(rng) - 0.5f) * 0.3f;
        }
        channel.keys.push_back(key);
    }
    return channel;
}

AnimationClip realisticClip(std::size_t bones, unsigned salt) {
    std::mt19937 rng(salt);
    std::uniform_int_distribution<std::size_t> order(0, kRotationKinds.size() - 1);
    AnimationClip c;
    c.length = kClipLength;
    c.tracks.resize(bones);
    for (BoneTrack& track : c.tracks) {
        track.channels.push_back(realisticCurve(rng, ChannelKind::Translation));
        track.channels.push_back(realisticCurve(rng, kRotationKinds[order(rng)]));
        track.channels.push_back(realisticCurve(rng, ChannelKind::Scale));
    }
    return c;
}

// A game clock: 60 updates a second over a 30-frame-a-second clip, with a
// little jitter so that frames are rarely whole.
struct GameClock {
    float frame = 0.0f;
    float next() {
        frame += 0.4987f;
        if (frame >= kClipLength) frame -= kClipLength;
        return frame;
    }
};

void BM_ChannelSample(benchmark::State& state) {
    std::mt19937 rng(1);
    const Channel channel = curve(rng, ChannelKind::Translation, static_cast<Interpolation>(state.range(0)));
    float frame = 0.0f;
    float out[4];
    for (auto _ : state) {
        benchmark::DoNotOptimize(channel.sample(frame, out));
        frame += 0.25f;
        if (frame > 58.0f) frame = 0.125f;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetLabel(static_cast<Interpolation>(state.range(0)) == Interpolation::Linear ? "linear" : "hermite");
}
BENCHMARK(BM_ChannelSample)->Arg(static_cast<int>(Interpolation::Linear))->Arg(static_cast<int>(Interpolation::Hermite));

// `prepare` turns the clips into the sampler to time (compiling them, say)
// before the timed loop.
template <typename Prepare>
void runSamplePose(benchmark::State& state, Prepare prepare) {
    const auto bones = static_cast<std::size_t>(state.range(0));
    Skeleton skeleton;
    skeleton.bones.resize(bones);
    const AnimationClip a = realisticClip(bones, 1);
    const auto sample = prepare(a);
    Pose pose;
    GameClock clock;
    for (auto _ : state) {
        sample(skeleton, clock.next(), pose);
        benchmark::DoNotOptimize(pose.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bones));
    state.SetLabel("bones");
}

template <typename Prepare>
void runBlendPoses(benchmark::State& state, Prepare prepare) {
    const auto bones = static_cast<std::size_t>(state.range(0));
    Skeleton skeleton;
    skeleton.bones.resize(bones);
    const AnimationClip a = realisticClip(bones, 1);
    const AnimationClip b = realisticClip(bones, 2);
    const auto blend = prepare(a, b);
    Pose pose;
    GameClock clock;
    for (auto _ : state) {
        const float frame = clock.next();
        blend(skeleton, frame, kClipLength - frame, 0.35f, pose);
        benchmark::DoNotOptimize(pose.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bones));
    state.SetLabel("bones");
}

void BM_SamplePose_Plain(benchmark::State& state) {
    runSamplePose(state, [](const AnimationClip& c) {
        return [&c](const Skeleton& s, float f, Pose& p) { kxplain::samplePose(s, &c, f, p); };
    });
}
BENCHMARK(BM_SamplePose_Plain)->Arg(12)->Arg(64)->Arg(256);

std::size_t clipBytes(const AnimationClip& clip) {
    std::size_t bytes = clip.name.capacity() + clip.tracks.capacity() * sizeof(BoneTrack);
    for (const BoneTrack& track : clip.tracks) {
        bytes += track.channels.capacity() * sizeof(Channel);
        for (const Channel& channel : track.channels) bytes += channel.keys.capacity() * sizeof(Key);
    }
    return bytes;
}

std::size_t compiledBytes(const CompiledClip& clip) {
    return clipBytes(clip.source) + clip.blocks.capacity() * sizeof(CompiledBlock) + clip.values.capacity() * sizeof(float);
}

constexpr double kFramesPerSecond = 30.0;

void BM_SamplePose(benchmark::State& state) {
    double bytes = 0.0, plainBytes = 0.0;
    runSamplePose(state, [&](const AnimationClip& c) {
        auto compiled = std::make_shared<CompiledClip>();
        compileClip(c, *compiled);
        const double boneSeconds = static_cast<double>(c.tracks.size()) * c.length / kFramesPerSecond;
        bytes = static_cast<double>(compiledBytes(*compiled)) / boneSeconds;
        plainBytes = static_cast<double>(clipBytes(c)) / boneSeconds;
        return [compiled](const Skeleton& s, float f, Pose& p) { sampleCompiledPose(s, compiled.get(), f, p); };
    });
    state.counters["compiled_B_per_bone_s"] = bytes;
    state.counters["clip_B_per_bone_s"] = plainBytes;
}
BENCHMARK(BM_SamplePose)->Arg(12)->Arg(64)->Arg(256);

void BM_SamplePoseFourLanes(benchmark::State& state) {
    runSamplePose(state, [](const AnimationClip& c) {
        auto compiled = std::make_shared<CompiledClip>();
        compileClip(c, *compiled);
        return [compiled](const Skeleton& s, float f, Pose& p) {
            detail::sampleCompiledPoseIn(detail::GroupForm::fourLanes, s, compiled.get(), f, p);
        };
    });
}
BENCHMARK(BM_SamplePoseFourLanes)->Arg(64);

void BM_SamplePoseUncompiled(benchmark::State& state) {
    runSamplePose(state, [](const AnimationClip& c) {
        return [&c](const Skeleton& s, float f, Pose& p) { samplePose(s, &c, f, p); };
    });
}
BENCHMARK(BM_SamplePoseUncompiled)->Arg(64);

void BM_BlendPoses_Plain(benchmark::State& state) {
    runBlendPoses(state, [](const AnimationClip& a, const AnimationClip& b) {
        return [&a, &b](const Skeleton& s, float fa, float fb, float w, Pose& p) { kxplain::blendPoses(s, &a, fa, &b, fb, w, p); };
    });
}
BENCHMARK(BM_BlendPoses_Plain)->Arg(12)->Arg(64)->Arg(256);

void BM_BlendPoses(benchmark::State& state) {
    runBlendPoses(state, [](const AnimationClip& a, const AnimationClip& b) {
        auto compiled = std::make_shared<std::array<CompiledClip, 2>>();
        compileClip(a, (*compiled)[0]);
        compileClip(b, (*compiled)[1]);
        return [compiled](const Skeleton& s, float fa, float fb, float w, Pose& p) {
            blendCompiledPoses(s, &(*compiled)[0], fa, &(*compiled)[1], fb, w, p);
        };
    });
}
BENCHMARK(BM_BlendPoses)->Arg(12)->Arg(64)->Arg(256);

void BM_BlendPosesFourLanes(benchmark::State& state) {
    runBlendPoses(state, [](const AnimationClip& a, const AnimationClip& b) {
        auto compiled = std::make_shared<std::array<CompiledClip, 2>>();
        compileClip(a, (*compiled)[0]);
        compileClip(b, (*compiled)[1]);
        return [compiled](const Skeleton& s, float fa, float fb, float w, Pose& p) {
            detail::blendCompiledPosesIn(detail::GroupForm::fourLanes, s, &(*compiled)[0], fa, &(*compiled)[1], fb, w, p);
        };
    });
}
BENCHMARK(BM_BlendPosesFourLanes)->Arg(64);

void BM_BlendPosesUncompiled(benchmark::State& state) {
    runBlendPoses(state, [](const AnimationClip& a, const AnimationClip& b) {
        return [&a, &b](const Skeleton& s, float fa, float fb, float w, Pose& p) { blendPoses(s, &a, fa, &b, fb, w, p); };
    });
}
BENCHMARK(BM_BlendPosesUncompiled)->Arg(64);

// A game's frame at 60 Hz: the player asks for clip 0 or 1, changing once a
// second, and takes its pose (the two frames after each change blend). `pose`
// is the player's pose function to time.
template <typename Clips, typename PoseOf>
void runPlayerPose(benchmark::State& state, const Clips& clips, PoseOf pose) {
    const auto bones = static_cast<std::size_t>(state.range(0));
    Skeleton skeleton;
    skeleton.bones.resize(bones);
    Pose out;
    ClipPlayer player;
    float time = 0.0f;
    int frame = 0;
    for (auto _ : state) {
        const std::int32_t wanted = frame++ / 60 % 2;
        time += 0.5f;
        if (time >= kClipLength) time -= kClipLength;
        player.advance(wanted, time, 0.5f, clips);
        pose(player, skeleton, clips, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bones));
    state.SetLabel("bones");
}

void BM_PlayerPose_Plain(benchmark::State& state) {
    const auto bones = static_cast<std::size_t>(state.range(0));
    const std::vector<AnimationClip> clips = {realisticClip(bones, 1), realisticClip(bones, 2)};
    runPlayerPose(state, clips, [](const ClipPlayer& player, const Skeleton& s, const std::vector<AnimationClip>& c, Pose& p) {
        if (const AnimationClip* source = player.blendSource(c)) {
            kxplain::blendPoses(s, source, player.fromTime, &c[static_cast<std::size_t>(player.clip)], player.time,
                                player.blendWeight(), p);
        } else {
            kxplain::samplePose(s, &c[static_cast<std::size_t>(player.clip)], player.time, p);
        }
    });
}
BENCHMARK(BM_PlayerPose_Plain)->Arg(64);

void BM_PlayerPose(benchmark::State& state) {
    const auto bones = static_cast<std::size_t>(state.range(0));
    std::vector<CompiledClip> clips(2);
    compileClip(realisticClip(bones, 1), clips[0]);
    compileClip(realisticClip(bones, 2), clips[1]);
    runPlayerPose(state, clips, [](const ClipPlayer& player, const Skeleton& s, const std::vector<CompiledClip>& c, Pose& p) {
        player.pose(s, c, p);
    });
}
BENCHMARK(BM_PlayerPose)->Arg(64);

}  // namespace
