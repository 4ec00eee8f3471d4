#include "kxport/anim/compiled_clip.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "curve.h"
#include "fast_math.h"
#include "lanes.h"
#include "pose_kernel.h"

namespace kxport::anim {

using namespace detail;

namespace {

constexpr std::uint8_t kBakedTranslation = 1;
constexpr std::uint8_t kBakedRotation = 2;
constexpr std::uint8_t kBakedScale = 4;
constexpr std::uint8_t kFromKeys = 8;
constexpr std::size_t kRowFloats = 36;
// Key times beyond this are left to the key search: whole frames around them
// must stay exact in float arithmetic.
constexpr float kMaxBakedTime = 4194304.0f;  // 2^22

int propertyOf(ChannelKind kind) {
    if (kind == ChannelKind::Translation) return 0;
    if (isRotationKind(kind)) return 1;
    if (kind == ChannelKind::Scale) return 2;
    return -1;
}

bool ascending(const std::vector<Key>& keys) {
    for (std::size_t j = 1; j < keys.size(); ++j) {
        if (!(keys[j].time >= keys[j - 1].time)) return false;
    }
    return true;
}

// Whole-frame values of one channel for rows 0 to rows - 1 (frame firstFrame + row),
// written to component vectors of lane `lane` starting at `dest`. Returns false
// when a value is not finite. Ascending keys are walked with a forward cursor;
// keys out of order take the search from the second key at every frame.
bool bake(const Channel& channel, float firstFrame, std::size_t rows, float* dest, std::size_t lane) {
    const bool forward = ascending(channel.keys);
    std::size_t from = 1;
    for (std::size_t r = 0; r < rows; ++r) {
        const float t = firstFrame + static_cast<float>(r);
        const Place place = locate(channel.keys, t, forward ? from : 1);
        if (forward && place.segment) from = place.index;
        float v[3];
        if (!valueAt(channel, t, place, v)) return false;
        for (std::size_t c = 0; c < 3; ++c) dest[r * kRowFloats + 4 * c + lane] = v[c];
    }
    return true;
}

// The channels of one track in compiled form: at most one of each property, or none at all.
struct TrackShape {
    const Channel* channels[3] = {nullptr, nullptr, nullptr};
    bool fromKeys = false;
    float first = 0.0f;  // whole frames spanned by the keys, and one frame past the last
    float last = 0.0f;
};

TrackShape shapeOf(const BoneTrack& track) {
    TrackShape shape;
    bool any = false;
    for (const Channel& channel : track.channels) {
        const int property = propertyOf(channel.kind);
        if (!isPosedVector(channel) || property < 0 || channel.keys.empty()) continue;  // never changes a pose
        if (shape.channels[property] != nullptr) {
            shape.fromKeys = true;
            return shape;
        }
        shape.channels[property] = &channel;
        for (const Key& key : channel.keys) {
            if (!(std::fabs(key.time) <= kMaxBakedTime)) {
                shape.fromKeys = true;
                return shape;
            }
            const float first = std::floor(key.time);
            const float last = std::ceil(key.time) + 1.0f;
            shape.first = any ? std::min(shape.first, first) : first;
            shape.last = any ? std::max(shape.last, last) : last;
            any = true;
        }
    }
    return shape;
}

bool fits(const Skeleton& skeleton, const CompiledClip* clip) {
    if (clip == nullptr || clip->source.tracks.empty()) return false;
    const std::size_t bones = skeleton.bones.size();
    return clip->source.tracks.size() <= bones || (bones >= 1 && clip->usedTracks <= bones);
}

// Which whole frames one sampling time reads: the nearest one alone, or two
// neighbours and the fraction between them (Channel::sample's rule).
struct FramePlan {
    bool nearest;
    float a;
    float b;
    float frac;
};

FramePlan planFrame(float frame) {
    const float whole = std::floor(frame);
    const float frac = frame - whole;
    if (frac < kNearWholeFrame || frac > kNearNextFrame) return {true, roundHalfAway(frame), 0.0f, 0.0f};
    return {false, whole, whole + 1.0f, frac};
}

// Row of a whole frame; frames outside the rows hold the first or last row's
// value (the first or last key), and NaN reads the last as the key search does.
std::size_t rowOf(const CompiledBlock& block, float frame) {
    const auto last = static_cast<std::size_t>(block.lastRow);
    if (frame != frame) return last;
    const float r = frame - block.firstFrame;
    if (!(r > 0.0f)) return 0;
    if (r >= static_cast<float>(block.lastRow)) return last;
    return static_cast<std::size_t>(r);
}

// Sampled values of one block, component vectors of four lanes, and per
// property the lanes whose channel gave a value.
struct BlockValues {
    float v[9][4];
    int ok[3];
};

void sampleBlock(const CompiledClip& clip, const CompiledBlock& block, const FramePlan& plan, BlockValues& out) {
    int present[3] = {0, 0, 0};
    for (int lane = 0; lane < 4; ++lane) {
        const std::uint8_t flags = block.lanes[static_cast<std::size_t>(lane)];
        if (flags & kFromKeys) continue;
        for (int p = 0; p < 3; ++p) {
            if (flags & (1 << p)) present[p] |= 1 << lane;
        }
    }
    if ((present[0] | present[1] | present[2]) == 0) {
        out.ok[0] = out.ok[1] = out.ok[2] = 0;
        return;
    }
    const float* rowA = clip.values.data() + block.offset + rowOf(block, plan.a) * kRowFloats;
    if (plan.nearest) {
        // A whole frame: the baked value itself (finite by construction).
        for (int k = 0; k < 9; ++k) store4(out.v[k], load4(rowA + 4 * k));
        for (int p = 0; p < 3; ++p) out.ok[p] = present[p];
        return;
    }
    const float* rowB = clip.values.data() + block.offset + rowOf(block, plan.b) * kRowFloats;
    const F4 frac = splat(plan.frac);
    for (int p = 0; p < 3; ++p) {
        F4 finite = maskOfBits(present[p]);
        for (int c = 0; c < 3; ++c) {
            const int k = 3 * p + c;
            const F4 a = load4(rowA + 4 * k);
            F4 d = load4(rowB + 4 * k) - a;
            if (p == 1) d = d - roundHalfAway4(d);  // rotations turn the short way
            const F4 v = d * frac + a;
            store4(out.v[k], v);
            finite = finite & finiteLanes(v);
        }
        out.ok[p] = laneBits(finite);
    }
}

// Cosines and sines of the rotation angles of a block, by axis and lane.
struct BlockTrig {
    float s[3][4];
    float c[3][4];
};

void rotationTrig(const BlockValues& values, BlockTrig& out) {
    for (int axis = 0; axis < 3; ++axis) {
        float theta[4];
        store4(theta, load4(values.v[3 + axis]) * splat(kTwoPi));
        sinCos4(theta, out.s[axis], out.c[axis]);
    }
}

void laneRotation(const CompiledBlock& block, const BlockTrig& trig, int lane, Matrix3& out) {
    const float c[3] = {trig.c[0][lane], trig.c[1][lane], trig.c[2][lane]};
    const float s[3] = {trig.s[0][lane], trig.s[1][lane], trig.s[2][lane]};
    composeEuler(block.rotationOrder[static_cast<std::size_t>(lane)], c, s, out);
}

int laneBitsBelow(std::size_t base, std::size_t limit) {
    if (base >= limit) return 0;
    const std::size_t n = std::min<std::size_t>(4, limit - base);
    return (1 << n) - 1;
}

int fromKeyLanes(const CompiledBlock& block) {
    int bits = 0;
    for (int lane = 0; lane < 4; ++lane) {
        if (block.lanes[static_cast<std::size_t>(lane)] & kFromKeys) bits |= 1 << lane;
    }
    return bits;
}

}  // namespace

void compileClip(const AnimationClip& clip, CompiledClip& out) {
    out.source = clip;
    out.usedTracks = 0;
    for (std::size_t i = 0; i < clip.tracks.size(); ++i) {
        if (!clip.tracks[i].channels.empty()) out.usedTracks = i + 1;
    }
    out.blocks.assign((clip.tracks.size() + 3) / 4, CompiledBlock{});
    out.values.clear();

    for (std::size_t b = 0; b < out.blocks.size(); ++b) {
        CompiledBlock& block = out.blocks[b];
        TrackShape shapes[4];
        bool any = false;
        float first = 0.0f, last = 0.0f;
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const std::size_t bone = 4 * b + lane;
            if (bone >= clip.tracks.size()) break;
            TrackShape& shape = shapes[lane];
            shape = shapeOf(clip.tracks[bone]);
            const bool baked = shape.channels[0] || shape.channels[1] || shape.channels[2];
            if (!shape.fromKeys && baked) {
                const float lo = any ? std::min(first, shape.first) : shape.first;
                const float hi = any ? std::max(last, shape.last) : shape.last;
                if (hi - lo >= static_cast<float>(kMaxCompiledFrames)) {
                    shape.fromKeys = true;
                } else {
                    first = lo;
                    last = hi;
                    any = true;
                }
            }
            if (shape.fromKeys) block.lanes[lane] = kFromKeys;
        }
        if (!any) continue;

        const auto rows = static_cast<std::size_t>(last - first) + 1;
        block.firstFrame = first;
        block.lastRow = static_cast<std::int32_t>(rows - 1);
        block.offset = out.values.size();
        out.values.resize(out.values.size() + rows * kRowFloats, 0.0f);
        float* dest = out.values.data() + block.offset;
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const TrackShape& shape = shapes[lane];
            if (shape.fromKeys) continue;
            std::uint8_t flags = 0;
            bool finite = true;
            for (int p = 0; p < 3 && finite; ++p) {
                const Channel* channel = shape.channels[p];
                if (channel == nullptr) continue;
                finite = bake(*channel, first, rows, dest + 12 * p, lane);
                flags = static_cast<std::uint8_t>(flags | (1 << p));
                if (p == 1) block.rotationOrder[lane] = static_cast<std::uint8_t>(rotationOrderIndex(channel->kind));
            }
            // A value that is not finite sends Channel::sample down its
            // fractional-frame path, which the rows cannot hold.
            block.lanes[lane] = finite ? flags : kFromKeys;
        }
    }
}

void sampleCompiledPose(const Skeleton& skeleton, const CompiledClip* clip, float frame, Pose& pose) {
    const std::size_t bones = skeleton.bones.size();
    pose.resize(bones);
    for (std::size_t i = 0; i < bones; ++i) pose[i] = skeleton.bones[i].rest;
    if (!fits(skeleton, clip)) return;

    const FramePlan plan = planFrame(frame);
    for (std::size_t b = 0; b < clip->blocks.size() && 4 * b < bones; ++b) {
        const CompiledBlock& block = clip->blocks[b];
        const int live = laneBitsBelow(4 * b, bones);
        const int fromKeys = fromKeyLanes(block) & live;
        BlockValues values;
        sampleBlock(*clip, block, plan, values);
        BlockTrig trig;
        if (values.ok[1] & live) rotationTrig(values, trig);
        for (int lane = 0; lane < 4; ++lane) {
            const int bit = 1 << lane;
            if (!(live & bit)) break;
            const std::size_t i = 4 * b + static_cast<std::size_t>(lane);
            BonePose& out = pose[i];
            if (fromKeys & bit) {
                sampleTrack(clip->source.tracks[i], frame, out);
                continue;
            }
            if (values.ok[0] & bit) out.translation = {values.v[0][lane], values.v[1][lane], values.v[2][lane]};
            if (values.ok[1] & bit) laneRotation(block, trig, lane, out.rotation);
            if (values.ok[2] & bit) out.scale = {values.v[6][lane], values.v[7][lane], values.v[8][lane]};
        }
    }
}

void blendCompiledPoses(const Skeleton& skeleton, const CompiledClip* clipA, float frameA, const CompiledClip* clipB,
                        float frameB, float weightB, Pose& pose) {
    const std::size_t bones = skeleton.bones.size();
    pose.resize(bones);
    for (std::size_t i = 0; i < bones; ++i) pose[i] = skeleton.bones[i].rest;

    const CompiledClip* clips[2] = {fits(skeleton, clipA) ? clipA : nullptr, fits(skeleton, clipB) ? clipB : nullptr};
    const FramePlan plans[2] = {planFrame(frameA), planFrame(frameB)};
    const float frames[2] = {frameA, frameB};
    const float weights[2] = {1.0f - weightB, weightB};
    std::size_t blockCount = 0;
    for (const CompiledClip* clip : clips) {
        if (clip != nullptr) blockCount = std::max(blockCount, clip->blocks.size());
    }

    for (std::size_t b = 0; b < blockCount && 4 * b < bones; ++b) {
        const int live = laneBitsBelow(4 * b, bones);
        int covers[2] = {0, 0};
        int fromKeys = 0;
        BlockValues values[2];
        BlockTrig trig[2];
        for (int k = 0; k < 2; ++k) {
            values[k].ok[0] = values[k].ok[1] = values[k].ok[2] = 0;
            if (clips[k] == nullptr || b >= clips[k]->blocks.size()) continue;
            covers[k] = laneBitsBelow(4 * b, clips[k]->source.tracks.size()) & live;
            fromKeys |= fromKeyLanes(clips[k]->blocks[b]) & covers[k];
            sampleBlock(*clips[k], clips[k]->blocks[b], plans[k], values[k]);
            for (int& ok : values[k].ok) ok &= covers[k];
            if (values[k].ok[1]) rotationTrig(values[k], trig[k]);
        }
        if ((covers[0] | covers[1]) == 0) continue;

        // Weighted sums of translation and scale, four bones at a time, in the
        // order of the per-bone blend: clip A, clip B, then unit scales.
        float sums[6][4];
        for (int p = 0; p < 2; ++p) {
            const int property = p == 0 ? 0 : 2;
            const F4 okA = maskOfBits(values[0].ok[property]);
            const F4 okB = maskOfBits(values[1].ok[property]);
            const F4 wA = splat(weights[0]);
            const F4 wB = splat(weights[1]);
            const F4 missingA = maskOfBits(covers[0] & ~values[0].ok[property]);
            const F4 missingB = maskOfBits(covers[1] & ~values[1].ok[property]);
            for (int c = 0; c < 3; ++c) {
                const int k = 3 * property + c;
                F4 sum = splat(0.0f);
                sum = select(okA, sum + wA * load4(values[0].v[k]), sum);
                sum = select(okB, sum + wB * load4(values[1].v[k]), sum);
                if (property == 2) {
                    sum = select(missingA, sum + wA, sum);
                    sum = select(missingB, sum + wB, sum);
                }
                store4(sums[3 * p + c], sum);
            }
        }

        for (int lane = 0; lane < 4; ++lane) {
            const int bit = 1 << lane;
            if (!(live & bit)) break;
            const std::size_t i = 4 * b + static_cast<std::size_t>(lane);
            BonePose& out = pose[i];
            if (fromKeys & bit) {
                const BoneTrack* a = (covers[0] & bit) ? &clips[0]->source.tracks[i] : nullptr;
                const BoneTrack* t = (covers[1] & bit) ? &clips[1]->source.tracks[i] : nullptr;
                blendTracks(a, frames[0], weights[0], t, frames[1], weights[1], out);
                continue;
            }
            if ((values[0].ok[0] | values[1].ok[0]) & bit) out.translation = {sums[0][lane], sums[1][lane], sums[2][lane]};
            if ((values[0].ok[2] | values[1].ok[2]) & bit) out.scale = {sums[3][lane], sums[4][lane], sums[5][lane]};
            Quaternion rotation;
            bool found = false;
            for (int k = 0; k < 2; ++k) {
                if (!(values[k].ok[1] & bit)) continue;
                Matrix3 m;
                laneRotation(clips[k]->blocks[b], trig[k], lane, m);
                const Quaternion q = matrixToQuaternion(m);
                rotation = (k == 0 || !(covers[0] & bit)) ? q : slerp(rotation, q, weights[k]);
                found = true;
            }
            if (found) out.rotation = normalisedRotation(rotation);
        }
    }
}

}  // namespace kxport::anim
