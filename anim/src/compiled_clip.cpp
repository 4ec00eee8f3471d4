#include "kxport/anim/compiled_clip.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "curve.h"
#include "fast_math.h"
#include "lanes.h"
#include "pose_kernel.h"
#include "rotation_blend.h"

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
// written to component vectors of lane `lane` starting at `dest`, component
// slots[k] at slot k. Returns false when a value is not finite. Ascending keys
// are walked with a forward cursor; keys out of order take the search from
// the second key at every frame.
bool bake(const Channel& channel, float firstFrame, std::size_t rows, std::size_t rowFloats, float* dest, std::size_t lane,
          const std::array<int, 3>& slots) {
    const bool forward = ascending(channel.keys);
    std::size_t from = 1;
    for (std::size_t r = 0; r < rows; ++r) {
        const float t = firstFrame + static_cast<float>(r);
        const Place place = locate(channel.keys, t, forward ? from : 1);
        if (forward && place.segment) from = place.index;
        float v[3];
        if (!valueAt(channel, t, place, v)) return false;
        for (std::size_t k = 0; k < 3; ++k) dest[r * rowFloats + 4 * k + lane] = v[slots[k]];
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

// `bounded`: every baked value of the clip is below 2^126 in magnitude, so that
// with a finite fraction the interpolated values cannot overflow and need no
// finiteness test.
inline void sampleBlock(const Rows& rows, std::size_t b, const CompiledBlock& block, const FramePlan& plan, bool bounded,
                        BlockValues& out) {
    const int present[3] = {block.bakedLanes[0], block.bakedLanes[1], block.bakedLanes[2]};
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
    if (bounded && plan.frac >= 0.0f) {  // an infinite frame has a NaN fraction
        F4 a[3][3], d[3][3];  // by property and component
        for (int p = 0; p < 3; ++p) {
            for (int c = 0; c < 3; ++c) {
                a[p][c] = load4(rowA + 4 * (3 * p + c));
                d[p][c] = load4(rowB + 4 * (3 * p + c)) - a[p][c];
            }
        }
        shortWay3(d[1]);  // rotations turn the short way
        for (int p = 0; p < 3; ++p) {
            for (int c = 0; c < 3; ++c) store4(out.v[3 * p + c], d[p][c] * frac + a[p][c]);
        }
        for (int p = 0; p < 3; ++p) out.ok[p] = present[p];
        return;
    }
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

// Cosines and sines of the rotation angles of a block, by position in the
// lane's axis order and by lane.
struct BlockTrig {
    float s[3][4];
    float c[3][4];
};

void rotationTrig(const BlockValues& values, BlockTrig& out) {
    float theta[3][4];
    for (int p = 0; p < 3; ++p) store4(theta[p], load4(values.v[3 + p]) * splat(kTwoPi));
    sinCos12(&theta[0][0], &out.s[0][0], &out.c[0][0]);
}

// rotateRows() of pose_kernel.h on four lanes.
template <int X>
void rotateRows4(F4 (&m)[3][3], F4 c, F4 s) {
    constexpr int p = (X + 1) % 3;
    constexpr int q = (X + 2) % 3;
    for (int j = 0; j < 3; ++j) {
        const F4 mp = m[p][j];
        const F4 mq = m[q][j];
        m[p][j] = c * mp - s * mq;
        m[q][j] = s * mp + c * mq;
    }
}

// eulerToMatrix() of a block's four lanes, m[k][lane] holding element k.
// With the angles stored in the order they are applied, every lane turns
// about positions 0, 1, 2 of its own axis order; relabelling the axes by
// position then gives each lane's matrix. The relabelling of an odd order
// swaps the two rows each turn mixes, which is the same turn with the sine
// negated: c a - (-s) b and (-s) a + c b are c a + s b and c b - s a exactly,
// so every lane gets the bits of the sequential composition.
void rotationMatrices4(const CompiledBlock& block, const BlockTrig& trig, float (&m)[9][4]) {
    const F4 zero = splat(0.0f), one = splat(1.0f);
    F4 r[3][3] = {{one, zero, zero}, {zero, one, zero}, {zero, zero, one}};  // by position
    const AxisLanes axes = axisLanesOfMasks(block.axisMasks);
    const F4 odd = andNot(axes.even, splat(-0.0f));
    rotateRows4<0>(r, load4(trig.c[0]), load4(trig.s[0]) ^ odd);
    rotateRows4<1>(r, load4(trig.c[1]), load4(trig.s[1]) ^ odd);
    rotateRows4<2>(r, load4(trig.c[2]), load4(trig.s[2]) ^ odd);
    F4 rows[3][3];  // rows by axis, columns by position
    for (int a = 0; a < 3; ++a) {
        for (int j = 0; j < 3; ++j) rows[a][j] = (axes.at[0][a] & r[0][j]) | (axes.at[1][a] & r[1][j]) | (axes.at[2][a] & r[2][j]);
    }
    for (int a = 0; a < 3; ++a) {
        for (int col = 0; col < 3; ++col) {
            const F4 v = (axes.at[0][col] & rows[a][0]) | (axes.at[1][col] & rows[a][1]) | (axes.at[2][col] & rows[a][2]);
            store4(m[3 * col + a], v);
        }
    }
}

// Four bones of BonePose layout from component vectors: rotation elements
// 0 to 8, translation x, y, z, scale x, y, z (the 16th is not stored). One
// transpose per four components gives each bone its 60 bytes in four stores.
static_assert(sizeof(BonePose) == 15 * sizeof(float) && offsetof(BonePose, rotation) == 0 &&
                  offsetof(BonePose, translation) == 9 * sizeof(float) && offsetof(BonePose, scale) == 12 * sizeof(float),
              "BonePose is 15 floats in the order of its members");
inline void storeBones4(F4 (&c)[16], BonePose* out) {
    for (int g = 0; g < 16; g += 4) transpose4(c[g], c[g + 1], c[g + 2], c[g + 3]);
    for (int lane = 0; lane < 4; ++lane) {
        auto* bytes = reinterpret_cast<unsigned char*>(&out[lane]);
        for (int g = 0; g < 4; ++g) storeBytes(bytes + 16 * g, c[4 * g + lane], g == 3 ? 12 : 16);
    }
}

// A block's four bones from rows of four lanes: `rotation` (9 rows, column-major
// elements), `translation` and `scale` (3 rows each, x, y, z). A property
// comes from the rest pose in the lanes outside its bits (rotated, translated,
// scaled); those lanes of the rows are overwritten.
inline void storeBones4(float (&rotation)[9][4], float (*translation)[4], float (*scale)[4], int rotated,
                        int translated, int scaled, const Bone* bones, BonePose* out) {
    for (int lane = 0; lane < 4 && (rotated & translated & scaled) != 0xF; ++lane) {
        const BonePose& rest = bones[lane].rest;
        if (!(rotated >> lane & 1)) {
            for (std::size_t e = 0; e < 9; ++e) rotation[e][lane] = rest.rotation[e];
        }
        if (!(translated >> lane & 1)) {
            for (std::size_t k = 0; k < 3; ++k) translation[k][lane] = rest.translation[k];
        }
        if (!(scaled >> lane & 1)) {
            for (std::size_t k = 0; k < 3; ++k) scale[k][lane] = rest.scale[k];
        }
    }
    F4 c[16];
    for (int e = 0; e < 9; ++e) c[e] = load4(rotation[e]);
    for (int k = 0; k < 3; ++k) {
        c[9 + k] = load4(translation[k]);
        c[12 + k] = load4(scale[k]);
    }
    c[15] = splat(0.0f);
    storeBones4(c, out);
}

int laneBitsBelow(std::size_t base, std::size_t limit) {
    if (base >= limit) return 0;
    const std::size_t n = std::min<std::size_t>(4, limit - base);
    return (1 << n) - 1;
}

int fromKeyLanes(const CompiledBlock& block) { return block.keyLanes; }

// The per-lane flags and orders of a block as lane bits.
void setLaneBits(CompiledBlock& block) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
        const std::uint8_t flags = block.lanes[lane];
        const auto bit = static_cast<std::uint8_t>(1u << lane);
        if (flags & kFromKeys) {
            block.keyLanes |= bit;
            continue;
        }
        for (std::size_t p = 0; p < 3; ++p) {
            if (flags & kBakedBits[p]) block.bakedLanes[p] |= bit;
        }
    }
    const AxisBits axes = axisBits(block.rotationOrder.data(), 4);
    std::copy(std::begin(axes.at), std::end(axes.at), block.axisLanes.begin());
    block.evenLanes = axes.even;
    for (std::size_t row = 0; row < block.axisMasks.size(); ++row) {
        const std::uint8_t bits = row < 9 ? axes.at[row] : axes.even;
        for (std::size_t lane = 0; lane < 4; ++lane) block.axisMasks[row][lane] = (bits >> lane & 1) ? 0xFFFFFFFFu : 0u;
    }
}


// The clips of a blend that fit the skeleton, the rows their frames read,
// and their weights.
struct BlendInputs {
    const CompiledClip* clips[2];
    FramePlan plans[2];
    Rows rows[2];
    float frames[2];
    float weights[2];
    std::size_t blocks;  // blocks of the longer clip
};

BlendInputs blendInputs(const Skeleton& skeleton, const CompiledClip* clipA, float frameA, const CompiledClip* clipB,
                        float frameB, float weightB) {
    BlendInputs in = {{fits(skeleton, clipA) ? clipA : nullptr, fits(skeleton, clipB) ? clipB : nullptr},
                      {planFrame(frameA), planFrame(frameB)},
                      {{nullptr, nullptr}, {nullptr, nullptr}},
                      {frameA, frameB},
                      {1.0f - weightB, weightB},
                      0};
    for (int k = 0; k < 2; ++k) {
        if (in.clips[k] == nullptr) continue;
        in.rows[k] = rowsOf(*in.clips[k], in.plans[k]);
        in.blocks = std::max(in.blocks, in.clips[k]->blocks.size());
    }
    return in;
}

// One clip's part in a block of the blend: the lanes it covers (the bone has a
// track in the clip), the lanes sampled from keys, and the sampled values,
// each property's lanes limited to the covered ones.
struct BlendSide {
    int covers = 0;
    int fromKeys = 0;
    BlockValues values{};
};

void sampleSide(const BlendInputs& in, int k, std::size_t b, int live, BlendSide& side) {
    const CompiledClip* clip = in.clips[k];
    if (clip == nullptr || b >= clip->blocks.size()) return;
    side.covers = laneBitsBelow(4 * b, clip->source.tracks.size()) & live;
    side.fromKeys = fromKeyLanes(clip->blocks[b]) & side.covers;
    sampleBlock(in.rows[k], b, clip->blocks[b], in.plans[k], clip->boundedValues, side.values);
    for (int& ok : side.values.ok) ok &= side.covers;
}

// Sets the lane bits of every block and drops the channels of the bones that
// are not sampled from keys: their rows (or their having nothing to pose)
// stand for them, and the copy of the clip keeps its tracks, so that the fit
// rules still see every track.
void finish(CompiledClip& out) {
    for (CompiledBlock& block : out.blocks) setLaneBits(block);
    out.boundedValues = std::all_of(out.values.begin(), out.values.end(), [](float v) { return std::fabs(v) < 0x1p126f; });
    for (std::size_t bone = 0; bone < out.source.tracks.size(); ++bone) {
        if (!(out.blocks[bone / 4].lanes[bone % 4] & kFromKeys)) std::vector<Channel>().swap(out.source.tracks[bone].channels);
    }
}

// What the blend gives a block, and for which lanes.
struct BlendedBlock {
    float sums[6][4];       // translation x, y, z, then scale x, y, z
    float rotations[9][4];  // column-major elements
    int rotated = 0;        // lanes whose rotation the blend sets
};

// Weighted sums of translation and scale in the order of the per-bone blend:
// clip A, clip B, then a unit scale for each covering clip without a scale.
void blendSums(const BlendSide (&sides)[2], const float (&weights)[2], BlendedBlock& out) {
    const F4 wA = splat(weights[0]);
    const F4 wB = splat(weights[1]);
    for (int p = 0; p < 2; ++p) {
        const int property = p == 0 ? 0 : 2;
        const F4 okA = maskOfBits(sides[0].values.ok[property]);
        const F4 okB = maskOfBits(sides[1].values.ok[property]);
        const F4 unitA = maskOfBits(sides[0].covers & ~sides[0].values.ok[property]);
        const F4 unitB = maskOfBits(sides[1].covers & ~sides[1].values.ok[property]);
        for (int c = 0; c < 3; ++c) {
            const int k = 3 * property + c;
            F4 sum = splat(0.0f);
            sum = select(okA, sum + wA * load4(sides[0].values.v[k]), sum);
            sum = select(okB, sum + wB * load4(sides[1].values.v[k]), sum);
            if (property == 2) {
                sum = select(unitA, sum + wA, sum);
                sum = select(unitB, sum + wB, sum);
            }
            store4(out.sums[3 * p + c], sum);
        }
    }
}

AxisLanes blockAxes(const CompiledBlock& block) { return axisLanesOfMasks(block.axisMasks); }

// Rotations: clip A's is taken; clip B's is slerped into it (or into the
// identity where A has no rotation) where A covers the bone, else taken.
void blendRotations(const BlendInputs& in, std::size_t b, const BlendSide (&sides)[2], BlendedBlock& out) {
    const int fromKeys = sides[0].fromKeys | sides[1].fromKeys;
    const int rotatedA = sides[0].values.ok[1] & ~fromKeys;
    const int rotatedB = sides[1].values.ok[1] & ~fromKeys;
    out.rotated = rotatedA | rotatedB;
    if (out.rotated == 0) return;
    const F4 zero = splat(0.0f);
    Q4 q = {splat(1.0f), zero, zero, zero};
    if (rotatedA) {
        const Q4 a = eulerQuaternion4(&sides[0].values.v[3][0], blockAxes(in.clips[0]->blocks[b]));
        const F4 take = maskOfBits(rotatedA);
        q = {select(take, a.w, q.w), take & a.x, take & a.y, take & a.z};
    }
    if (rotatedB) {
        const Q4 qB = eulerQuaternion4(&sides[1].values.v[3][0], blockAxes(in.clips[1]->blocks[b]));
        const int slerped = rotatedB & sides[0].covers;
        const Q4 arc = slerped ? slerp4(q, qB, in.weights[1]) : q;
        const F4 take = maskOfBits(rotatedB & ~sides[0].covers);
        const F4 mix = maskOfBits(slerped);
        q = {select(take, qB.w, select(mix, arc.w, q.w)), select(take, qB.x, select(mix, arc.x, q.x)),
             select(take, qB.y, select(mix, arc.y, q.y)), select(take, qB.z, select(mix, arc.z, q.z))};
    }
    F4 m[9];
    rotationOfQuaternion4(q, m);
    for (int e = 0; e < 9; ++e) store4(out.rotations[e], m[e]);
}

// One lane of a block's sampled values, with each value in the order of its channel.
void bakedLane(const CompiledBlock& block, const BlockValues& values, int lane, BakedBone& out) {
    const auto l = static_cast<std::size_t>(lane);
    out.ok = 0;
    for (int p = 0; p < 3; ++p) out.ok |= (values.ok[p] >> lane & 1) << p;
    const std::size_t order = block.rotationOrder[l];
    out.kinds[1] = kRotationKinds[order];
    for (std::size_t c = 0; c < 3; ++c) {
        out.values[0][c] = values.v[c][l];
        out.values[1][kRotationAxisOrder[order][c]] = values.v[3 + c][l];
        out.values[2][c] = values.v[6 + c][l];
    }
}

// Bones sampled from keys in either clip are blended one by one.
void writeBlendedBlock(const BlendInputs& in, std::size_t b, int live, const BlendSide (&sides)[2],
                       const BlendedBlock& blended, Pose& pose) {
    const int fromKeys = sides[0].fromKeys | sides[1].fromKeys;
    const int translated = sides[0].values.ok[0] | sides[1].values.ok[0];
    const int scaled = sides[0].values.ok[2] | sides[1].values.ok[2];
    for (int lane = 0; lane < 4; ++lane) {
        const int bit = 1 << lane;
        if (!(live & bit)) break;
        const std::size_t i = 4 * b + static_cast<std::size_t>(lane);
        BonePose& out = pose[i];
        if (fromKeys & bit) {
            // The clip that baked the bone has its values but no longer its keys.
            BakedBone baked[2];
            BlendBone bone[2];
            for (int k = 0; k < 2; ++k) {
                bone[k] = {nullptr, nullptr, in.frames[k], in.weights[k]};
                if (!(sides[k].covers & bit)) continue;
                if (sides[k].fromKeys & bit) {
                    bone[k].track = &in.clips[k]->source.tracks[i];
                } else {
                    bakedLane(in.clips[k]->blocks[b], sides[k].values, lane, baked[k]);
                    bone[k].baked = &baked[k];
                }
            }
            blendBone(bone, out);
            continue;
        }
        if (translated & bit) out.translation = {blended.sums[0][lane], blended.sums[1][lane], blended.sums[2][lane]};
        if (scaled & bit) out.scale = {blended.sums[3][lane], blended.sums[4][lane], blended.sums[5][lane]};
        if (blended.rotated & bit) {
            for (std::size_t e = 0; e < 9; ++e) out.rotation[e] = blended.rotations[e][lane];
        }
    }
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
    out.boundedValues = true;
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
    if (!any) {
        finish(out);
        return;
    }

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
            std::array<int, 3> slots = {0, 1, 2};
            if (p == 1) {
                const std::size_t order = rotationOrderIndex(channel->kind);
                block.rotationOrder[lane] = static_cast<std::uint8_t>(order);
                slots = kRotationAxisOrder[order];  // angles in the order they are applied
            }
            finite = bake(*channel, first, rows, stride, dest + 12 * p, lane, slots);
            flags = static_cast<std::uint8_t>(flags | kBakedBits[p]);
        }
        // A value that is not finite sends Channel::sample down its
        // fractional-frame path, which the rows cannot hold.
        block.lanes[lane] = finite ? flags : kFromKeys;
    }
    finish(out);
}

void sampleCompiledPose(const Skeleton& skeleton, const CompiledClip* clip, float frame, Pose& pose) {
    const std::size_t bones = skeleton.bones.size();
    pose.resize(bones);
    const bool usable = fits(skeleton, clip);
    // The blocks' bones are written whole below; the others keep their rest pose.
    for (std::size_t i = usable ? std::min(bones, 4 * clip->blocks.size()) : 0; i < bones; ++i) pose[i] = skeleton.bones[i].rest;
    if (!usable) return;

    const FramePlan plan = planFrame(frame);
    const Rows rows = rowsOf(*clip, plan);
    for (std::size_t b = 0; b < clip->blocks.size() && 4 * b < bones; ++b) {
        const CompiledBlock& block = clip->blocks[b];
        const int live = laneBitsBelow(4 * b, bones);
        const int fromKeys = fromKeyLanes(block) & live;
        BlockValues values;
        sampleBlock(rows, b, block, plan, clip->boundedValues, values);
        float rotations[9][4];
        if (values.ok[1] & live) {
            BlockTrig trig;
            rotationTrig(values, trig);
            rotationMatrices4(block, trig, rotations);
        }
        if (live == 0xF && fromKeys == 0) {
            storeBones4(rotations, values.v, values.v + 6, values.ok[1], values.ok[0], values.ok[2], &skeleton.bones[4 * b],
                        &pose[4 * b]);
            continue;
        }
        for (int lane = 0; lane < 4; ++lane) {
            const int bit = 1 << lane;
            if (!(live & bit)) break;
            const std::size_t i = 4 * b + static_cast<std::size_t>(lane);
            BonePose& out = pose[i];
            const BonePose& rest = skeleton.bones[i].rest;
            if (fromKeys & bit) {
                out = rest;
                sampleTrack(clip->source.tracks[i], frame, out);
                continue;
            }
            if (values.ok[0] & bit) {
                out.translation = {values.v[0][lane], values.v[1][lane], values.v[2][lane]};
            } else {
                out.translation = rest.translation;
            }
            if (values.ok[1] & bit) {
                for (std::size_t e = 0; e < 9; ++e) out.rotation[e] = rotations[e][lane];
            } else {
                out.rotation = rest.rotation;
            }
            if (values.ok[2] & bit) {
                out.scale = {values.v[6][lane], values.v[7][lane], values.v[8][lane]};
            } else {
                out.scale = rest.scale;
            }
        }
    }
}

void blendCompiledPoses(const Skeleton& skeleton, const CompiledClip* clipA, float frameA, const CompiledClip* clipB,
                        float frameB, float weightB, Pose& pose) {
    const std::size_t bones = skeleton.bones.size();
    pose.resize(bones);
    const BlendInputs in = blendInputs(skeleton, clipA, frameA, clipB, frameB, weightB);
    // The blocks' bones are written whole below; the others keep their rest pose.
    for (std::size_t i = std::min(bones, 4 * in.blocks); i < bones; ++i) pose[i] = skeleton.bones[i].rest;
    for (std::size_t b = 0; b < in.blocks && 4 * b < bones; ++b) {
        const int live = laneBitsBelow(4 * b, bones);
        BlendSide sides[2];
        for (int k = 0; k < 2; ++k) sampleSide(in, k, b, live, sides[k]);
        BlendedBlock blended;
        const bool covered = (sides[0].covers | sides[1].covers) != 0;
        if (covered) {
            blendSums(sides, in.weights, blended);
            blendRotations(in, b, sides, blended);
        }
        const int fromKeys = sides[0].fromKeys | sides[1].fromKeys;
        if (covered && live == 0xF && fromKeys == 0) {
            const int translated = sides[0].values.ok[0] | sides[1].values.ok[0];
            const int scaled = sides[0].values.ok[2] | sides[1].values.ok[2];
            storeBones4(blended.rotations, blended.sums, blended.sums + 3, blended.rotated, translated, scaled,
                        &skeleton.bones[4 * b], &pose[4 * b]);
            continue;
        }
        for (std::size_t i = 4 * b; i < std::min(bones, 4 * b + 4); ++i) pose[i] = skeleton.bones[i].rest;
        if (covered) writeBlendedBlock(in, b, live, sides, blended, pose);
    }
}

}  // namespace kxport::anim
