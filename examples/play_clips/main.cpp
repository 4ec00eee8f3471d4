// play_clips: the animation side of a game loop. Two clips ("idle" and
// "walk") are compiled once at load time; each frame the game asks the clip
// player for the clip it wants, advances the clip's time and takes the
// player's pose, which blends the clip left into the new one over the two
// frames of a change. Prints bone 0 of the pose per frame.
//
//   play_clips
//
// Allocation happens only while loading: the per-frame calls write into the
// pose the game owns.
#include <kxport/anim/clip_player.h>
#include <kxport/anim/compiled_clip.h>
#include <kxport/anim/pose.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace kxport::anim;

// A channel of two linear keys, from `from` at frame 0 to `to` at `length`.
Channel line(ChannelKind kind, const float (&from)[3], const float (&to)[3], float length) {
    Channel channel;
    channel.kind = kind;
    channel.components = 3;
    for (int k = 0; k < 2; ++k) {
        Key key;
        key.time = k == 0 ? 0.0f : length;
        key.interpolation = Interpolation::Linear;
        key.vectorCount = 1;
        for (int c = 0; c < 3; ++c) key.data[static_cast<std::size_t>(c)] = (k == 0 ? from : to)[c];
        channel.keys.push_back(key);
    }
    return channel;
}

// Bone 0 moves along x from `start` and turns about z; the other bones keep
// their rest pose.
AnimationClip makeClip(const char* name, float start, float distance, float turns, float length, std::size_t bones) {
    AnimationClip clip;
    clip.name = name;
    clip.length = length;
    clip.tracks.resize(bones);
    clip.tracks[0].channels.push_back(line(ChannelKind::Translation, {start, 0, 0}, {start + distance, 0, 0}, length));
    clip.tracks[0].channels.push_back(line(ChannelKind::RotationXYZ, {0, 0, 0}, {0, 0, turns}, length));
    return clip;
}

}  // namespace

int main() {
    // Loading: the skeleton, the clips, and their compiled forms (index for index).
    Skeleton skeleton;
    skeleton.bones.resize(3);
    const std::vector<AnimationClip> clips = {makeClip("idle", 0.0f, -1.5f, -0.05f, 30.0f, 3),
                                              makeClip("walk", 1.0f, 12.0f, 0.25f, 24.0f, 3)};
    std::vector<CompiledClip> compiled(clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) compileClip(clips[i], compiled[i]);

    ClipPlayer player;
    Pose pose(skeleton.bones.size());
    float time = 0.0f;        // the game's time in the current clip, in frames
    const float step = 0.5f;  // a 60 Hz loop over clips of 30 frames a second
    for (int frame = 0; frame < 16; ++frame) {
        const std::int32_t wanted = frame < 6 ? 0 : 1;  // start walking at frame 6
        time += step;
        const float length = compiled[static_cast<std::size_t>(wanted)].source.length;
        if (time >= length) time = std::fmod(time, length);
        const bool changing = player.advance(wanted, time, step, compiled);
        player.pose(skeleton, compiled, pose);
        const BonePose& bone = pose[0];
        std::printf("frame %2d  %s%s  time %5.2f  x %6.3f  turn %6.3f\n", frame, clips[static_cast<std::size_t>(wanted)].name.c_str(),
                    changing ? " (changing)" : "", time, bone.translation[0],
                    std::atan2(bone.rotation[1], bone.rotation[0]) / kTwoPi);
    }
    return 0;
}
