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
constexpr std::uint8_t kBakedBits[3] = {kBakedTranslation, kBakedRotation, kBakedScale};  // by property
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
bool bake(const Channel& channel, float firstFrame, std::size_t rows, std::size_t rowFloats, float* dest, std::size_t lane) {
    const bool forward = ascending(channel.keys);
    std::size_t from = 1;
    for (std::size_t r = 0; r < rows; ++r) {
        const float t = firstFrame + static_cast<float>(r);
        const Place place = locate(channel.keys, t, forward ? from : 1);
        if (forward && place.segment) from = place.index;
        float v[3];
        if (!valueAt(channel, t, place, v)) return false;
        for (std::size_t c = 0; c < 3; ++c) dest[r * rowFloats + 4 * c + lane] = v[c];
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
std::size_t rowOf(const CompiledClip& clip, float frame) {
    const auto last = static_cast<std::size_t>(clip.lastRow);
    if (frame != frame) return last;
    const float r = frame - clip.firstFrame;
    if (!(r > 0.0f)) return 0;
    if (r >= static_cast<float>(clip.lastRow)) return last;
    return static_cast<std::size_t>(r);
}

// The two rows one sampling time reads (the same row twice for a whole frame).
struct Rows {
    const float* a;
    const float* b;
};

Rows rowsOf(const CompiledClip& clip, const FramePlan& plan) {
    if (clip.lastRow < 0) return {nullptr, nullptr};
    const std::size_t stride = clip.blocks.size() * kRowFloats;
    const float* a = clip.values.data() + rowOf(clip, plan.a) * stride;
    return {a, plan.nearest ? a : clip.values.data() + rowOf(clip, plan.b) * stride};
}

// Sampled values of one block, component vectors of four lanes, and per
// property the lanes whose channel gave a value.
struct BlockValues {
    float v[9][4];
    int ok[3];
};

inline void sampleBlock(const Rows& rows, std::size_t b, const CompiledBlock& block, const FramePlan& plan, BlockValues& out) {
    int present[3] = {0, 0, 0};
    for (int lane = 0; lane < 4; ++lane) {
        const std::uint8_t flags = block.lanes[static_cast<std::size_t>(lane)];
        if (flags & kFromKeys) continue;
        for (int p = 0; p < 3; ++p) {
            if (flags & kBakedBits[p]) present[p] |= 1 << lane;
        }
    }
    if ((present[0] | present[1] | present[2]) == 0) {
        out.ok[0] = out.ok[1] = out.ok[2] = 0;
        return;
    }
    const float* rowA = rows.a + b * kRowFloats;
    if (plan.nearest) {
        // A whole frame: the baked value itself (finite by construction).
        for (int k = 0; k < 9; ++k) store4(out.v[k], load4(rowA + 4 * k));
        for (int p = 0; p < 3; ++p) out.ok[p] = present[p];
        return;
    }
    const float* rowB = rows.b + b * kRowFloats;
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


// Quaternions of four lanes, component vectors w, x, y, z.
struct Q4 {
    F4 w, x, y, z;
};

F4 negate(F4 a) { return a ^ splat(-0.0f); }
F4 greaterThan(F4 a, F4 b) { return lessThan(b, a); }

// matrixToQuaternion() of four column-major matrices, m[k] holding element k.
Q4 matrixToQuaternion4(const F4* m) {
    const F4 zero = splat(0.0f);
    const F4 one = splat(1.0f);
    const F4 trace = m[0] + m[4] + m[8];
    const F4 c0 = greaterThan(trace, zero);
    const F4 c1 = andNot(c0, greaterThan(m[0], m[4]) & greaterThan(m[0], m[8]));
    const F4 c2 = andNot(c0 | c1, greaterThan(m[4], m[8]));
    const F4 c3 = andNot(c0 | c1 | c2, lessEqual(zero, zero));
    const F4 arg = select(c0, trace + one,
                          select(c1, maxWithZero(one + m[0] - m[4] - m[8]),
                                 select(c2, maxWithZero(one + m[4] - m[0] - m[8]), maxWithZero(one + m[8] - m[0] - m[4]))));
    const F4 s = splat(2.0f) * squareRoot(arg);
    const F4 quarter = s / splat(4.0f);
    const F4 d5m7 = m[5] - m[7], d6m2 = m[6] - m[2], d1m3 = m[1] - m[3];
    const F4 s1p3 = m[1] + m[3], s2p6 = m[2] + m[6], s5p7 = m[5] + m[7];
    auto pick = [&](F4 n0, F4 n1, F4 n2, F4 n3, F4 mine) {
        const F4 numerator = select(c0, n0, select(c1, n1, select(c2, n2, n3)));
        return select(mine, quarter, numerator / s);
    };
    return {pick(zero, d5m7, d6m2, d1m3, c0), pick(d5m7, zero, s1p3, s2p6, c1), pick(d6m2, s1p3, zero, s5p7, c2),
            pick(d1m3, s2p6, s5p7, zero, c3)};
}

// slerp() of four lanes with one weight.
Q4 slerp4(const Q4& from, Q4 to, float t) {
    F4 d = from.w * to.w + from.x * to.x + from.y * to.y + from.z * to.z;
    const F4 flip = lessThan(d, splat(0.0f));
    d = select(flip, negate(d), d);
    to = {select(flip, negate(to.w), to.w), select(flip, negate(to.x), to.x), select(flip, negate(to.y), to.y),
          select(flip, negate(to.z), to.z)};
    const F4 arc = lessThan(d, splat(kParallelDot));
    float dot[4], theta[4], angle[4], sinTheta[4], sinA[4], sinB[4], unused[4];
    store4(dot, select(arc, d, splat(0.0f)));  // d < 1 on the arc lanes; other lanes are not used
    acos4(dot, theta);
    sinCos4(theta, sinTheta, unused);
    store4(angle, splat(1.0f - t) * load4(theta));
    sinCos4(angle, sinA, unused);
    store4(angle, splat(t) * load4(theta));
    sinCos4(angle, sinB, unused);
    const F4 a = select(arc, load4(sinA) / load4(sinTheta), splat(1.0f - t));
    const F4 b = select(arc, load4(sinB) / load4(sinTheta), splat(t));
    return {a * from.w + b * to.w, a * from.x + b * to.x, a * from.y + b * to.y, a * from.z + b * to.z};
}

// normalisedRotation() of four lanes, into m[k] for element k.
void normalisedRotation4(const Q4& q, F4* m) {
    const F4 len = squareRoot(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    const F4 usable = greaterThan(len, splat(kMinQuaternionLength));
    const F4 zero = splat(0.0f);
    const F4 w = select(usable, q.w / len, splat(1.0f));
    const F4 x = select(usable, q.x / len, zero);
    const F4 y = select(usable, q.y / len, zero);
    const F4 z = select(usable, q.z / len, zero);
    const F4 one = splat(1.0f), two = splat(2.0f);
    m[0] = one - two * (y * y + z * z);
    m[1] = two * (x * y + w * z);
    m[2] = two * (x * z - w * y);
    m[3] = two * (x * y - w * z);
    m[4] = one - two * (x * x + z * z);
    m[5] = two * (y * z + w * x);
    m[6] = two * (x * z + w * y);
    m[7] = two * (y * z - w * x);
    m[8] = one - two * (x * x + y * y);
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
    out.firstFrame = 0.0f;
    out.lastRow = -1;

    // The rows span the keyed frames of every baked bone; a bone that would
    // stretch them beyond kMaxCompiledFrames is sampled from its keys.
    std::vector<TrackShape> shapes(out.blocks.size() * 4);
    bool any = false;
    float first = 0.0f, last = 0.0f;
    for (std::size_t bone = 0; bone < clip.tracks.size(); ++bone) {
        TrackShape& shape = shapes[bone];
        shape = shapeOf(clip.tracks[bone]);
        const bool baked = shape.channels[0] || shape.channels[1] || shape.channels[2];
        if (shape.fromKeys || !baked) continue;
        const float lo = any ? std::min(first, shape.first) : shape.first;
        const float hi = any ? std::max(last, shape.last) : shape.last;
        if (hi - lo >= static_cast<float>(kMaxCompiledFrames)) {
            shape.fromKeys = true;
            continue;
        }
        first = lo;
        last = hi;
        any = true;
    }
    for (std::size_t bone = 0; bone < clip.tracks.size(); ++bone) {
        if (shapes[bone].fromKeys) out.blocks[bone / 4].lanes[bone % 4] = kFromKeys;
    }
    if (!any) return;

    const auto rows = static_cast<std::size_t>(last - first) + 1;
    const std::size_t stride = out.blocks.size() * kRowFloats;
    out.firstFrame = first;
    out.lastRow = static_cast<std::int32_t>(rows - 1);
    out.values.assign(rows * stride, 0.0f);
    for (std::size_t bone = 0; bone < clip.tracks.size(); ++bone) {
        const TrackShape& shape = shapes[bone];
        if (shape.fromKeys) continue;
        CompiledBlock& block = out.blocks[bone / 4];
        const std::size_t lane = bone % 4;
        float* dest = out.values.data() + (bone / 4) * kRowFloats;
        std::uint8_t flags = 0;
        bool finite = true;
        for (int p = 0; p < 3 && finite; ++p) {
            const Channel* channel = shape.channels[p];
            if (channel == nullptr) continue;
            finite = bake(*channel, first, rows, stride, dest + 12 * p, lane);
            flags = static_cast<std::uint8_t>(flags | kBakedBits[p]);
            if (p == 1) block.rotationOrder[lane] = static_cast<std::uint8_t>(rotationOrderIndex(channel->kind));
        }
        // A value that is not finite sends Channel::sample down its
        // fractional-frame path, which the rows cannot hold.
        block.lanes[lane] = finite ? flags : kFromKeys;
    }
}

void sampleCompiledPose(const Skeleton& skeleton, const CompiledClip* clip, float frame, Pose& pose) {
    const std::size_t bones = skeleton.bones.size();
    pose.resize(bones);
    for (std::size_t i = 0; i < bones; ++i) pose[i] = skeleton.bones[i].rest;
    if (!fits(skeleton, clip)) return;

    const FramePlan plan = planFrame(frame);
    const Rows rows = rowsOf(*clip, plan);
    for (std::size_t b = 0; b < clip->blocks.size() && 4 * b < bones; ++b) {
        const CompiledBlock& block = clip->blocks[b];
        const int live = laneBitsBelow(4 * b, bones);
        const int fromKeys = fromKeyLanes(block) & live;
        BlockValues values;
        sampleBlock(rows, b, block, plan, values);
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
    Rows rows[2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    for (int k = 0; k < 2; ++k) {
        if (clips[k] != nullptr) rows[k] = rowsOf(*clips[k], plans[k]);
    }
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
            sampleBlock(rows[k], b, clips[k]->blocks[b], plans[k], values[k]);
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

        // Rotations, four bones at a time: clip A's is taken, clip B's is
        // slerped into it where A covers the bone, else taken.
        const int rotatedA = values[0].ok[1] & ~fromKeys;
        const int rotatedB = values[1].ok[1] & ~fromKeys;
        float rotations[9][4];
        if (rotatedA | rotatedB) {
            Q4 q[2];
            for (int k = 0; k < 2; ++k) {
                const int rotated = k == 0 ? rotatedA : rotatedB;
                if (rotated == 0) continue;
                float m[9][4];
                for (int lane = 0; lane < 4; ++lane) {
                    Matrix3 one = {1, 0, 0, 0, 1, 0, 0, 0, 1};
                    if (rotated & (1 << lane)) laneRotation(clips[k]->blocks[b], trig[k], lane, one);
                    for (int e = 0; e < 9; ++e) m[e][lane] = one[static_cast<std::size_t>(e)];
                }
                F4 columns[9];
                for (int e = 0; e < 9; ++e) columns[e] = load4(m[e]);
                q[k] = matrixToQuaternion4(columns);
            }
            const F4 identityW = splat(1.0f), zero = splat(0.0f);
            const F4 takeA = maskOfBits(rotatedA);
            Q4 blended = {select(takeA, q[0].w, identityW), select(takeA, q[0].x, zero), select(takeA, q[0].y, zero),
                          select(takeA, q[0].z, zero)};
            if (rotatedB) {
                const F4 takeB = maskOfBits(rotatedB & ~covers[0]);
                const F4 slerpB = maskOfBits(rotatedB & covers[0]);
                const Q4 arc = (rotatedB & covers[0]) ? slerp4(blended, q[1], weights[1]) : blended;
                blended = {select(takeB, q[1].w, select(slerpB, arc.w, blended.w)),
                           select(takeB, q[1].x, select(slerpB, arc.x, blended.x)),
                           select(takeB, q[1].y, select(slerpB, arc.y, blended.y)),
                           select(takeB, q[1].z, select(slerpB, arc.z, blended.z))};
            }
            F4 rotation[9];
            normalisedRotation4(blended, rotation);
            for (int e = 0; e < 9; ++e) store4(rotations[e], rotation[e]);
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
            if ((rotatedA | rotatedB) & bit) {
                for (int e = 0; e < 9; ++e) out.rotation[static_cast<std::size_t>(e)] = rotations[e][lane];
            }
        }
    }
}

}  // namespace kxport::anim
