#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kxport/anim/clip_player.h"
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

AnimationClip clip(std::size_t bones, unsigned salt) {
    std::mt19937 rng(salt);
    AnimationClip c;
    c.length = 2.0f * (kKeys - 1);
    c.tracks.resize(bones);
    for (BoneTrack& track : c.tracks) {
        track.channels = {curve(rng, ChannelKind::Translation, Interpolation::Linear), curve(rng, ChannelKind::RotationXYZ, Interpolation::Linear), curve(rng, ChannelKind::Scale, Interpolation::Linear)};
    }
    return c;
}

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

void BM_SamplePose(benchmark::State& state) {
    const auto bones = static_cast<std::size_t>(state.range(0));
    Skeleton skeleton;
    skeleton.bones.resize(bones);
    const AnimationClip a = clip(bones, 1);
    Pose pose;
    float frame = 0.0f;
    for (auto _ : state) {
        samplePose(skeleton, &a, frame, pose);
        benchmark::DoNotOptimize(pose.data());
        frame += 0.25f;
        if (frame > 58.0f) frame = 0.125f;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bones));
    state.SetLabel("bones");
}
BENCHMARK(BM_SamplePose)->Arg(12)->Arg(64)->Arg(256);

void BM_BlendPoses(benchmark::State& state) {
    const auto bones = static_cast<std::size_t>(state.range(0));
    Skeleton skeleton;
    skeleton.bones.resize(bones);
    const AnimationClip a = clip(bones, 1);
    const AnimationClip b = clip(bones, 2);
    Pose pose;
    float frame = 0.0f;
    for (auto _ : state) {
        blendPoses(skeleton, &a, frame, &b, frame * 0.5f + 3.0f, 0.35f, pose);
        benchmark::DoNotOptimize(pose.data());
        frame += 0.25f;
        if (frame > 50.0f) frame = 0.125f;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bones));
    state.SetLabel("bones");
}
BENCHMARK(BM_BlendPoses)->Arg(12)->Arg(64)->Arg(256);

}  // namespace
