// Compiling a clip (compileClip): the rows of whole-frame values of the bones
// that can be baked, and the lane flags the sampler of compiled_clip.cpp reads.
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <vector>

#include "compiled_groups.h"
#include "curve.h"
#include "kxport/anim/compiled_clip.h"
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

// Each track's shape; the rows span the keyed frames of every baked bone, and
// a bone that would stretch them beyond kMaxCompiledFrames is sampled from its
// keys. Returns false when no bone is baked; else [first, last) are the rows' frames.
bool planShapes(const AnimationClip& clip, std::vector<TrackShape>& shapes, float& first, float& last) {
    bool any = false;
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
    return any;
}

// The rows of one baked bone, and its lane's flags.
void bakeBone(const TrackShape& shape, std::size_t bone, std::size_t rows, CompiledClip& out) {
    const std::size_t stride = out.blocks.size() * kRowFloats;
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
        finite = bake(*channel, out.firstFrame, rows, stride, dest + 12 * p, lane, slots);
        flags = static_cast<std::uint8_t>(flags | kBakedBits[p]);
    }
    // A value that is not finite sends Channel::sample down its
    // fractional-frame path, which the rows cannot hold.
    block.lanes[lane] = finite ? flags : kFromKeys;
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

    std::vector<TrackShape> shapes(out.blocks.size() * 4);
    float first = 0.0f, last = 0.0f;
    const bool any = planShapes(clip, shapes, first, last);
    for (std::size_t bone = 0; bone < clip.tracks.size(); ++bone) {
        if (shapes[bone].fromKeys) out.blocks[bone / 4].lanes[bone % 4] = kFromKeys;
    }
    if (any) {
        const auto rows = static_cast<std::size_t>(last - first) + 1;
        out.firstFrame = first;
        out.lastRow = static_cast<std::int32_t>(rows - 1);
        out.values.assign(rows * out.blocks.size() * kRowFloats, 0.0f);
        for (std::size_t bone = 0; bone < clip.tracks.size(); ++bone) {
            if (!shapes[bone].fromKeys) bakeBone(shapes[bone], bone, rows, out);
        }
    }
    finish(out);
}

}  // namespace kxport::anim
