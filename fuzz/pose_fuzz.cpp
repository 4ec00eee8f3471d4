// samplePose and blendPoses on fuzzed skeletons and clips: one entry per bone.
#include "kxport/anim/pose.h"
#include "fuzz_input.h"

namespace {

// Every count is reduced by a modulo, so a clip has at most 11 tracks, 3 channels in each and 4
// keys in each channel, however long the input is. Once the input runs out, the remaining counts
// are zero and the loops end.
kxport::anim::AnimationClip takeClip(kxfuzz::Input& in) {
    kxport::anim::AnimationClip clip;
    clip.tracks.resize(in.take<std::uint8_t>() % 12);
    for (kxport::anim::BoneTrack& track : clip.tracks) {
        track.channels.resize(in.take<std::uint8_t>() % 4);
        for (kxport::anim::Channel& channel : track.channels) {
            // The input byte picks a position in this list and is not itself the kind: byte 3
            // gives kind 7.
            const std::uint8_t kinds[] = {1, 5, 6, 7, 8, 9, 10, 11, 0, 200};
            channel.kind = static_cast<kxport::anim::ChannelKind>(kinds[in.take<std::uint8_t>() % 10]);
            channel.components = in.take<std::uint8_t>() % 6;
            channel.keys.resize(in.take<std::uint8_t>() % 5);
            for (kxport::anim::Key& key : channel.keys) {
                key.time = in.take<float>();
                key.interpolation = static_cast<kxport::anim::Interpolation>(in.take<std::uint8_t>());
                // Kept unreduced, so a key may claim 255 vectors while only six floats are read
                // for it.
                key.vectorCount = in.take<std::uint8_t>();
                for (std::size_t i = 0; i < 6; ++i) key.data[i] = in.take<float>();
            }
        }
    }
    return clip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::Input in(data, size);
    kxport::anim::Skeleton skeleton;
    skeleton.bones.resize(in.take<std::uint8_t>() % 10);
    for (kxport::anim::Bone& bone : skeleton.bones) {
        if (in.take<std::uint8_t>() % 4 == 0) bone.rest.translation[0] = in.take<float>();
    }
    const kxport::anim::AnimationClip a = takeClip(in);
    const kxport::anim::AnimationClip b = takeClip(in);
    const std::uint8_t which = in.take<std::uint8_t>();
    const float frameA = in.take<float>();
    const float frameB = in.take<float>();
    const float weight = in.take<float>();
    // The starting size, 0 to 15, is independent of the bone count, so samplePose has to both grow
    // and shrink the pose to pass the check.
    kxport::anim::Pose pose(in.take<std::uint8_t>() % 16);
    // Bit 0 gives clip a to sampling, bits 1 and 2 give a and b to blending. With 5, a is sampled
    // but the blend gets only b.
    kxport::anim::samplePose(skeleton, (which & 1) != 0 ? &a : nullptr, frameA, pose);
    kxfuzz::check(pose.size() == skeleton.bones.size(), "sampled pose size");
    kxport::anim::blendPoses(skeleton, (which & 2) != 0 ? &a : nullptr, frameA, (which & 4) != 0 ? &b : nullptr, frameB, weight,
                     pose);
    kxfuzz::check(pose.size() == skeleton.bones.size(), "blended pose size");
    return 0;
}
