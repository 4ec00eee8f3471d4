// Skeleton, clip and channel model of the animation sampler.
//
// Units: time in frames (32-bit float); rotation channels hold Euler angles in
// turns (radians = turns * kTwoPi); rotations are 3x3 matrices of 9 floats in
// column-major order for column vectors (element k is row k % 3, column k / 3).
// All records are plain values: a clip owns its tracks, a track its channels, a
// channel its keys. Copies are deep and independent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxport::anim {

// 2*pi as the float the sampler uses to turn turns into radians.
inline constexpr float kTwoPi = 6.2831855f;

// Local transform of one bone.
struct BonePose {
    std::array<float, 9> rotation{};     // column-major 3x3
    std::array<float, 3> translation{};  // x, y, z
    std::array<float, 3> scale{};        // x, y, z
};

// One BonePose per bone, in bone order. New entries are all zeros.
using Pose = std::vector<BonePose>;

struct Bone {
    std::int32_t parent = -1;  // carried, never read by the sampler
    BonePose rest{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, {1, 1, 1}};
};

// Opaque 64-byte records the sampler stores and copies but never reads.
using SkeletonRecord = std::array<std::uint8_t, 64>;

struct Skeleton {
    std::vector<Bone> bones;  // bone i is matched with track i of a clip
    std::vector<SkeletonRecord> extraA;
    std::vector<SkeletonRecord> extraB;
};

// Values of Key::interpolation; they describe the segment starting at the key.
// Every value other than Linear and Step is Hermite (any byte may be stored).
enum class Interpolation : std::uint8_t {
    Linear = 1,
    Hermite = 2,
    Step = 3,
};

struct Key {
    float time = 0.0f;
    Interpolation interpolation = Interpolation::Linear;
    // Vectors of `components` floats held in `data`: 1 value, 2 + in-tangent,
    // 3 + out-tangent. Vectors that do not fit in the 12 floats are ignored.
    std::uint8_t vectorCount = 1;
    std::array<float, 12> data{};
};

// Values of Channel::kind. Kinds 5 to 10 are Euler rotations whose axis order
// is given by kRotationAxisOrder[kind - 5]; the axis applied first is listed first.
// Any byte may be stored; kinds without a name are evaluated but not posed.
enum class ChannelKind : std::uint8_t {
    Translation = 1,
    RotationXYZ = 5,
    RotationXZY = 6,
    RotationYXZ = 7,
    RotationYZX = 8,
    RotationZXY = 9,
    RotationZYX = 10,
    Scale = 11,
};

inline constexpr std::array<std::array<int, 3>, 6> kRotationAxisOrder{{
    {0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};

// The six rotation kinds in ascending order.
inline constexpr std::array<ChannelKind, 6> kRotationKinds{
    ChannelKind::RotationXYZ, ChannelKind::RotationXZY, ChannelKind::RotationYXZ,
    ChannelKind::RotationYZX, ChannelKind::RotationZXY, ChannelKind::RotationZYX};

constexpr bool isRotationKind(ChannelKind kind) {
    return kind >= ChannelKind::RotationXYZ && kind <= ChannelKind::RotationZYX;
}

// Index of a rotation kind in kRotationAxisOrder (0 for RotationXYZ).
constexpr std::size_t rotationOrderIndex(ChannelKind kind) {
    return static_cast<std::size_t>(kind) - static_cast<std::size_t>(ChannelKind::RotationXYZ);
}

struct Channel {
    ChannelKind kind{};           // other values than the named ones are evaluated but not posed
    std::uint8_t components = 0;  // n, floats per vector of a key
    std::vector<Key> keys;        // ascending time; not sorted by the sampler

    // Value of the curve at `time`: held before the first and after the last key,
    // Linear, Step or Hermite in between. Writes `components` floats to `out`
    // (the caller provides room for them). Returns false, with `out` untouched,
    // when there are no keys, no components, or more than 12 components (the
    // value would not fit a key); returns false when a written value is not
    // finite. Never reads past a key's 12 floats: a tangent vector that does not
    // fit is treated as absent (zero). Allocates nothing; thread-safe on a shared
    // channel.
    bool evaluate(float time, float* out) const;

    // Value at a possibly fractional `frame`: the curve is evaluated at whole
    // frames and interpolated linearly between them, rotation kinds the short
    // way round. Near-whole frames and channels of more than four components
    // take the nearest whole frame. Same contract as evaluate(); a non-finite
    // interpolated value also returns false.
    bool sample(float frame, float* out) const;
};

struct BoneTrack {
    std::vector<Channel> channels;  // applied in order; may be empty
};

struct AnimationClip {
    std::string name;
    float length = 0.0f;  // frames; the clip player wraps time at this value
    std::uint32_t extra0 = 0;  // carried, never read by the sampler
    std::uint32_t extra1 = 0;
    std::uint32_t extra2 = 0;
    std::vector<BoneTrack> tracks;  // track i animates bone i
};

}  // namespace kxport::anim
