// Compiled clips against the clips they were compiled from: sampleCompiledPose
// must give samplePose's bytes and blendCompiledPoses blendPoses' bytes, in the
// form the processor took at start-up and in the four-lane form, bone
// by bone, on fuzzed skeletons and on clips of two sorts, free-form ones and
// ones shaped like exported animation (many ordered keys per channel, spans up
// to and past kMaxCompiledFrames) with a few deliberate defects.
//
// Input, in order (reads past the end give zeros):
//   u8 bones (% 72); u8 rest mode, and with bit 0 per bone a u8 of which rest
//   properties follow as floats (1 translation, 2 scale, 4 rotation);
//   u8 clip flags (1 second clip, 2 compile each into a used CompiledClip,
//   4 compile from copies);
//   each clip: u8 style (bit 0 free-form), then its fields (takeFreeClip or
//   takeShapedClip); u8 number of checks (% 4 + 1), and per check: frame A,
//   frame B (takeFrame), weight (takeWeight), u8 selector of null clips.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#include "compiled_groups.h"
#include "fuzz_input.h"
#include "kxport/anim/compiled_clip.h"
#include "kxport/anim/pose.h"

namespace {

using namespace kxport::anim;

// Key counts and spans stay small enough that two clips of 71 bones, baked
// over kMaxCompiledFrames rows, need tens of MiB, far below the fuzz script's
// memory ceiling.
constexpr std::size_t kMaxBones = 72;
constexpr std::size_t kMaxKeys = 301;

// Kinds a channel may have: the posed ones, and unposed ones that are still evaluated.
constexpr std::uint8_t kKinds[] = {1, 5, 6, 7, 8, 9, 10, 11, 0, 2, 4, 12, 200};

// Key values of shaped clips; the standard engine, whose unsigned wrap-around
// the sanitizer build does not check.
class Rng {
public:
    explicit Rng(std::uint32_t state) : engine_(state) {}
    std::uint32_t next() { return static_cast<std::uint32_t>(engine_()); }
    // Uniform in [-1, 1].
    float signedUnit() { return static_cast<float>(next() >> 8) / 8388608.0f - 1.0f; }

private:
    std::mt19937 engine_;
};

BonePose takeRest(kxfuzz::Input& in) {
    BonePose rest = Bone{}.rest;
    const auto which = in.take<std::uint8_t>();
    if (which & 1) {
        for (float& v : rest.translation) v = in.take<float>();
    }
    if (which & 2) {
        for (float& v : rest.scale) v = in.take<float>();
    }
    if (which & 4) {
        for (float& v : rest.rotation) v = in.take<float>();
    }
    return rest;
}

// Free-form: any kind, component count, interpolation, vector count and key
// time, few keys.
AnimationClip takeFreeClip(kxfuzz::Input& in) {
    AnimationClip clip;
    clip.tracks.resize(in.take<std::uint8_t>() % 80);
    for (BoneTrack& track : clip.tracks) {
        track.channels.resize(in.take<std::uint8_t>() % 5);
        for (Channel& channel : track.channels) {
            channel.kind = static_cast<ChannelKind>(kKinds[in.take<std::uint8_t>() % std::size(kKinds)]);
            channel.components = in.take<std::uint8_t>() % 7;
            channel.keys.resize(in.take<std::uint8_t>() % 9);
            for (Key& key : channel.keys) {
                key.time = in.take<float>();
                key.interpolation = static_cast<Interpolation>(in.take<std::uint8_t>());
                key.vectorCount = in.take<std::uint8_t>();
                for (std::size_t i = 0; i < 9; ++i) key.data[i] = in.take<float>();
            }
        }
    }
    return clip;
}

// What a check's frames may aim at: the span of the last shaped clip.
struct Span {
    float start = 0.0f;
    float length = 0.0f;
};

// Keys of one shaped channel: `count` keys from `start` over `length` frames.
struct KeyPlan {
    std::size_t count;
    float start;
    float length;
    std::uint8_t timeMode;
    std::uint8_t interpolationMode;
};

// Large spans are the slow inputs (every whole frame of 71 bones is baked), so
// three modes in eight give them.
float spanOf(std::uint8_t mode, std::uint16_t value) {
    switch (mode % 8) {
        case 0: return static_cast<float>(value % 64);
        case 1: return static_cast<float>(value % 2048);
        // Around the longest compiled span, on both sides of it.
        case 2: return static_cast<float>(kMaxCompiledFrames + static_cast<std::int8_t>(value & 0xFF));
        case 3: return static_cast<float>(value % 12000);
        case 4: return static_cast<float>(value);
        case 5: return static_cast<float>(value % 8);
        case 6: return static_cast<float>(value % 256);
        default: return static_cast<float>(value % 512);
    }
}

Channel shapedChannel(ChannelKind kind, const KeyPlan& plan, Rng& rng) {
    Channel channel;
    channel.kind = kind;
    channel.components = 3;
    channel.keys.resize(plan.count);
    const float step = plan.count > 1 ? plan.length / static_cast<float>(plan.count - 1) : 0.0f;
    // Turns for rotations (past half a turn, so that the short way matters),
    // units for translations, near one for scales.
    const float range = isRotationKind(kind) ? 0.7f : kind == ChannelKind::Translation ? 50.0f : 0.5f;
    const float base = kind == ChannelKind::Scale ? 1.0f : 0.0f;
    for (std::size_t j = 0; j < plan.count; ++j) {
        Key& key = channel.keys[j];
        const auto i = static_cast<float>(j);
        switch (plan.timeMode % 4) {
            case 0: key.time = std::round(plan.start + i * step); break;
            case 1: key.time = plan.start + i * step; break;
            case 2: key.time = plan.start + (i + 0.45f * (rng.signedUnit() + 1.0f)) * step; break;
            default: key.time = plan.start + 0.5f + i * step; break;
        }
        switch (plan.interpolationMode % 5) {
            case 0: key.interpolation = Interpolation::Linear; break;
            case 1: key.interpolation = Interpolation::Hermite; break;
            case 2: key.interpolation = Interpolation::Step; break;
            case 3: key.interpolation = static_cast<Interpolation>(1 + rng.next() % 3); break;
            default: key.interpolation = static_cast<Interpolation>(rng.next()); break;
        }
        key.vectorCount = plan.interpolationMode % 5 >= 3 ? static_cast<std::uint8_t>(1 + rng.next() % 3)
                          : key.interpolation == Interpolation::Hermite ? 3
                                                                        : 1;
        for (std::size_t c = 0; c < 3; ++c) key.data[c] = base + range * rng.signedUnit();
        for (std::size_t c = 3; c < 9; ++c) key.data[c] = range * rng.signedUnit();
    }
    return channel;
}

// One defect in a shaped clip: a value or time from the input, keys out of
// order, a channel twice or not at all, an odd kind, component count,
// interpolation or vector count, an emptied track.
void applyDefect(kxfuzz::Input& in, AnimationClip& clip) {
    const auto op = in.take<std::uint8_t>();
    const auto t = in.take<std::uint8_t>();
    const auto c = in.take<std::uint8_t>();
    const auto k = in.take<std::uint16_t>();
    const auto slot = in.take<std::uint8_t>();
    const auto value = in.take<float>();
    if (clip.tracks.empty()) return;
    BoneTrack& track = clip.tracks[t % clip.tracks.size()];
    if (op % 10 == 9) {
        track.channels.clear();
        return;
    }
    if (track.channels.empty()) return;
    const std::size_t ci = c % track.channels.size();
    Channel& channel = track.channels[ci];
    switch (op % 10) {
        case 3: {
            Channel copy = channel;
            if (isRotationKind(copy.kind)) copy.kind = kRotationKinds[slot % kRotationKinds.size()];
            track.channels.insert(track.channels.begin() + static_cast<std::ptrdiff_t>(slot % (track.channels.size() + 1)),
                                  std::move(copy));
            return;
        }
        case 4: track.channels.erase(track.channels.begin() + static_cast<std::ptrdiff_t>(ci)); return;
        case 5: channel.components = slot % 13; return;
        case 6: channel.kind = static_cast<ChannelKind>(kKinds[slot % std::size(kKinds)]); return;
        default: break;
    }
    if (channel.keys.empty()) return;
    const std::size_t ki = k % channel.keys.size();
    Key& key = channel.keys[ki];
    switch (op % 10) {
        case 0: key.data[slot % key.data.size()] = value; break;
        case 1: key.time = value; break;
        case 2:
            if (ki + 1 < channel.keys.size()) std::swap(channel.keys[ki].time, channel.keys[ki + 1].time);
            break;
        case 7: key.interpolation = static_cast<Interpolation>(slot); break;
        default: key.vectorCount = slot; break;
    }
}

// Shaped like exported animation: per track a translation, one of the six
// rotations and a scale of three components, keys in ascending time, values
// from a generator keyed by the input, so that a short input describes a
// large clip; then empty tracks at the end and up to seven defects.
AnimationClip takeShapedClip(kxfuzz::Input& in, Span& span) {
    AnimationClip clip;
    const std::size_t tracks = in.take<std::uint8_t>() % kMaxBones;
    const std::size_t emptyTail = in.take<std::uint8_t>() % 8;
    KeyPlan plan{};
    plan.count = in.take<std::uint16_t>() % kMaxKeys;
    const auto spanMode = in.take<std::uint8_t>();
    plan.length = spanOf(spanMode, in.take<std::uint16_t>());
    plan.start = static_cast<float>(in.take<std::int16_t>()) / 8.0f;
    plan.timeMode = in.take<std::uint8_t>();
    plan.interpolationMode = in.take<std::uint8_t>();
    Rng rng(in.take<std::uint32_t>());
    span = {plan.start, plan.length};
    clip.tracks.resize(tracks + emptyTail);
    for (std::size_t i = 0; i < tracks; ++i) {
        const auto flags = in.take<std::uint8_t>();
        if (flags & 0x40) continue;  // a track without channels
        KeyPlan own = plan;
        if (flags & 0x80) {
            own.count = in.take<std::uint16_t>() % kMaxKeys;
            own.length = spanOf(in.take<std::uint8_t>(), in.take<std::uint16_t>());
        }
        std::vector<Channel>& channels = clip.tracks[i].channels;
        if (!(flags & 1)) channels.push_back(shapedChannel(ChannelKind::Translation, own, rng));
        if (!(flags & 2)) channels.push_back(shapedChannel(kRotationKinds[(flags >> 3 & 7) % 6], own, rng));
        if (!(flags & 4)) channels.push_back(shapedChannel(ChannelKind::Scale, own, rng));
    }
    for (std::size_t defects = in.take<std::uint8_t>() % 8; defects > 0; --defects) applyDefect(in, clip);
    return clip;
}

// Frames on and around whole frames, at the sampler's near-whole thresholds,
// outside any span, and not numbers at all.
float takeFrame(kxfuzz::Input& in, const Span& span) {
    const auto kind = in.take<std::uint8_t>();
    const auto word = in.take<std::uint16_t>();
    const auto whole = static_cast<float>(static_cast<std::int16_t>(word));
    const auto small = static_cast<float>(in.take<std::int8_t>());
    const auto fine = in.take<std::int8_t>();
    const auto raw = in.take<float>();
    // Fractions a few ulps either side of a threshold (0.0001 and 0.9999).
    const auto near = [&](float threshold) {
        float f = threshold;
        for (int i = 0; i < std::abs(fine % 8); ++i) f = std::nextafter(f, fine < 0 ? 0.0f : 1.0f);
        return f;
    };
    const float inSpan = span.start + span.length * static_cast<float>(word) / 65535.0f;
    switch (kind % 14) {
        case 0: return raw;
        case 1: return whole;
        case 2: return small + near(0.0001f);
        case 3: return small + near(0.9999f);
        case 4: return whole + static_cast<float>(static_cast<std::uint8_t>(fine)) / 256.0f;
        case 5: return std::numeric_limits<float>::quiet_NaN();
        case 6: return std::numeric_limits<float>::infinity();
        case 7: return -std::numeric_limits<float>::infinity();
        case 8: {
            constexpr float huge[] = {4194304.0f, 4194305.5f, 8388608.0f, 16777217.0f, 1e9f, 3e38f, -1e20f, 0x1p126f};
            return huge[static_cast<std::uint8_t>(fine) % std::size(huge)];
        }
        case 9: return -static_cast<float>(static_cast<std::uint8_t>(fine)) / 256.0f;
        case 10: return std::round(inSpan);
        case 11: return inSpan;
        case 12: return span.start + span.length + small + near(0.9999f);
        default: return span.start + static_cast<float>(kMaxCompiledFrames) + small;
    }
}

float takeWeight(kxfuzz::Input& in) {
    const auto kind = in.take<std::uint8_t>();
    const auto raw = in.take<float>();
    constexpr float fixed[] = {0.0f, 1.0f, 0.5f, -0.5f, 1.5f, -0.0f, 1e-40f, 1e30f,
                               std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};
    if (kind % 16 < std::size(fixed)) return fixed[kind % 16];
    if (kind % 16 < 14) return static_cast<float>(kind) / 255.0f;
    return raw;
}

const char* fieldName(std::size_t f) {
    static const char* const names[15] = {"rotation[0]", "rotation[1]", "rotation[2]", "rotation[3]", "rotation[4]",
                                          "rotation[5]", "rotation[6]", "rotation[7]", "rotation[8]", "translation[0]",
                                          "translation[1]", "translation[2]", "scale[0]", "scale[1]", "scale[2]"};
    return names[f];
}

// Byte for byte, bone by bone; the first difference stops the run with what differs.
void expectSame(const char* what, const Pose& compiled, const Pose& reference, float frameA, float frameB, float weight) {
    if (compiled.size() != reference.size()) {
        std::fprintf(stderr, "compiled_pose: %s: %zu bones compiled, %zu from the clip\n", what, compiled.size(),
                     reference.size());
        std::abort();
    }
    for (std::size_t bone = 0; bone < compiled.size(); ++bone) {
        if (std::memcmp(&compiled[bone], &reference[bone], sizeof(BonePose)) == 0) continue;
        float a[15], b[15];
        std::memcpy(a, &compiled[bone], sizeof a);
        std::memcpy(b, &reference[bone], sizeof b);
        for (std::size_t f = 0; f < 15; ++f) {
            std::uint32_t x, y;
            std::memcpy(&x, &a[f], 4);
            std::memcpy(&y, &b[f], 4);
            if (x == y) continue;
            std::fprintf(stderr,
                         "compiled_pose: %s differs at bone %zu %s: compiled %a (0x%08x), from the clip %a (0x%08x); "
                         "frame A %a, frame B %a, weight B %a\n",
                         what, bone, fieldName(f), static_cast<double>(a[f]), x, static_cast<double>(b[f]), y,
                         static_cast<double>(frameA), static_cast<double>(frameB), static_cast<double>(weight));
        }
        std::abort();
    }
}

// Every entry of an output pose is written: fill it with bytes no sampler writes
// back by chance before sampling into it.
void scribble(Pose& pose, std::size_t size) {
    pose.resize(size);
    if (size > 0) std::memset(static_cast<void*>(pose.data()), 0x5A, pose.size() * sizeof(BonePose));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::Input in(data, size);
    Skeleton skeleton;
    skeleton.bones.resize(in.take<std::uint8_t>() % kMaxBones);
    if (in.take<std::uint8_t>() & 1) {
        for (Bone& bone : skeleton.bones) bone.rest = takeRest(in);
    }
    const auto clipFlags = in.take<std::uint8_t>();
    const bool two = (clipFlags & 1) != 0;
    Span span;
    AnimationClip clips[2];
    for (int k = 0; k < (two ? 2 : 1); ++k) {
        clips[k] = (in.take<std::uint8_t>() & 1) ? takeFreeClip(in) : takeShapedClip(in, span);
    }

    // With bit 2, compiled from copies that are gone before sampling: a
    // compiled clip owns everything it reads (copying costs, hence not always).
    // With bit 1, each is compiled into an object that held the other clip first.
    CompiledClip compiled[2];
    const auto compileBoth = [&](const AnimationClip (&from)[2]) {
        if (clipFlags & 2) {
            compileClip(from[1], compiled[0]);
            compileClip(from[0], compiled[1]);
        }
        compileClip(from[0], compiled[0]);
        compileClip(from[1], compiled[1]);
    };
    if (clipFlags & 4) {
        const AnimationClip copies[2] = {clips[0], clips[1]};
        compileBoth(copies);
    } else {
        compileBoth(clips);
    }

    Pose fromCompiled, fromClip;
    for (std::size_t checks = in.take<std::uint8_t>() % 4 + 1; checks > 0; --checks) {
        const float frameA = takeFrame(in, span);
        const float frameB = takeFrame(in, span);
        const float weight = takeWeight(in);
        const auto nulls = in.take<std::uint8_t>();
        const std::size_t stale = nulls >> 4;  // output poses of any size beforehand
        for (int k = 0; k < 2; ++k) {
            const bool present = !(nulls & (1 << k));
            scribble(fromCompiled, stale);
            fromClip.assign(stale, BonePose{});
            sampleCompiledPose(skeleton, present ? &compiled[k] : nullptr, k == 0 ? frameA : frameB, fromCompiled);
            samplePose(skeleton, present ? &clips[k] : nullptr, k == 0 ? frameA : frameB, fromClip);
            expectSame(k == 0 ? "sample A" : "sample B", fromCompiled, fromClip, frameA, frameB, weight);
            // The four-lane form, which processors without AVX2 take, gives the same bytes.
            detail::sampleCompiledPoseIn(detail::GroupForm::fourLanes, skeleton, present ? &compiled[k] : nullptr,
                                         k == 0 ? frameA : frameB, fromCompiled);
            expectSame(k == 0 ? "sample A, four lanes" : "sample B, four lanes", fromCompiled, fromClip, frameA, frameB,
                       weight);
        }
        const bool a = !(nulls & 4), b = !(nulls & 8);
        scribble(fromCompiled, stale);
        fromClip.assign(stale, BonePose{});
        blendCompiledPoses(skeleton, a ? &compiled[0] : nullptr, frameA, b ? &compiled[1] : nullptr, frameB, weight,
                           fromCompiled);
        blendPoses(skeleton, a ? &clips[0] : nullptr, frameA, b ? &clips[1] : nullptr, frameB, weight, fromClip);
        expectSame("blend", fromCompiled, fromClip, frameA, frameB, weight);
        detail::blendCompiledPosesIn(detail::GroupForm::fourLanes, skeleton, a ? &compiled[0] : nullptr, frameA,
                                     b ? &compiled[1] : nullptr, frameB, weight, fromCompiled);
        expectSame("blend, four lanes", fromCompiled, fromClip, frameA, frameB, weight);
    }
    return 0;
}
