// Pose blend check: the two-clip blend, the clip player's two-frame change with
// whole and quarter frames, and a clip with more tracks than the skeleton has
// bones. Prints one summary line; exits 1 when any check failed.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "kxport/anim/clip_player.h"
#include "kxport/anim/compiled_clip.h"
#include "kxport/anim/pose.h"

namespace {

using namespace kxport::anim;

constexpr float kTolerance = 0.0001f;

bool near(float x, float v) { return std::fabs(x - v) <= kTolerance; }  // NaN fails

float angleTurns(const BonePose& pose) { return std::atan2(pose.rotation[1], pose.rotation[0]) / kTwoPi; }

// The player's pose of bone 0, from the clips and from their compiled forms,
// is translation x and a turn about z.
bool playerPoseIs(const ClipPlayer& player, const Skeleton& skeleton, const std::vector<AnimationClip>& clips,
                  const std::vector<CompiledClip>& compiled, float translationX, float turns) {
    Pose pose;
    player.pose(skeleton, clips, pose);
    const bool plain = near(pose[0].translation[0], translationX) && near(angleTurns(pose[0]), turns);
    player.pose(skeleton, compiled, pose);
    return plain && near(pose[0].translation[0], translationX) && near(angleTurns(pose[0]), turns);
}

Key linearKey(float time) {
    Key key;
    key.time = time;
    key.interpolation = Interpolation::Linear;
    key.vectorCount = 1;
    return key;
}

Channel constantChannel(ChannelKind kind, int component, float value) {
    Channel channel;
    channel.kind = kind;
    channel.components = 3;
    for (float time : {0.0f, 10.0f}) {
        Key key = linearKey(time);
        key.data[static_cast<std::size_t>(component)] = value;
        channel.keys.push_back(key);
    }
    return channel;
}

AnimationClip makeTestClip(float translationX, float rotationZ, unsigned trackCount) {
    AnimationClip clip;
    clip.length = 10.0f;
    clip.tracks.resize(trackCount);
    clip.tracks[0].channels = {constantChannel(ChannelKind::Translation, 0, translationX),
                               constantChannel(ChannelKind::RotationXYZ, 2, rotationZ)};
    return clip;
}

}  // namespace

int main() {
    int problems = 0;
    auto check = [&problems](bool ok) { problems += ok ? 0 : 1; };

    Skeleton s1;
    s1.bones.resize(1);
    Skeleton s2;
    s2.bones.resize(12);
    const AnimationClip a = makeTestClip(2.0f, 0.0f, 1);
    const AnimationClip b = makeTestClip(6.0f, 0.25f, 1);
    const std::vector<AnimationClip> clips = {a, b};
    std::vector<CompiledClip> compiled(clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) compileClip(clips[i], compiled[i]);

    AnimationClip c = makeTestClip(0.0f, 0.5f, 13);
    c.tracks[3].channels = c.tracks[0].channels;
    c.tracks[0].channels.clear();

    ClipPlayer p;
    ClipPlayer q;
    float t = 0.0f;

    // 1. weighted sum and slerp
    Pose pose;
    blendPoses(s1, &clips[0], 0.0f, &clips[1], 0.0f, 0.5f, pose);
    check(near(pose[0].translation[0], 4.0f) && near(angleTurns(pose[0]), 0.125f) && near(pose[0].scale[0], 1.0f));

    // 2. first request
    t = 3.0f;
    bool r = p.advance(0, t, 1.0f, clips);
    check(!r && p.blendSource(clips) == nullptr && p.changeProgress() == 0.0f);

    // 3. same clip while idle
    t = 4.0f;
    r = p.advance(0, t, 1.0f, clips);
    check(!r);

    // 4. change to clip 1
    t = 0.0f;
    r = p.advance(1, t, 1.0f, clips);
    check(r && p.blendSource(clips) == &clips[0] && near(p.fromTime, 4.0f) && near(p.blendWeight(), 0.5f) &&
          playerPoseIs(p, s1, clips, compiled, 4.0f, 0.125f));  // half of each clip

    // 5. second frame of the change
    r = p.advance(1, t, 1.0f, clips);
    check(r && p.blendSource(clips) == nullptr && t == 0.0f && playerPoseIs(p, s1, clips, compiled, 6.0f, 0.25f));

    // 6. end of the change
    r = p.advance(1, t, 1.0f, clips);
    check(!r && near(p.changeProgress(), 2.0f));

    // 7. sub-frame steps
    t = 0.0f;
    q.advance(0, t, 0.25f, clips);
    q.advance(1, t, 0.25f, clips);
    int sources = 0;
    int running = 0;
    for (int i = 0; i < 12; ++i) {
        sources += q.blendSource(clips) != nullptr ? 1 : 0;
        running += q.advance(1, t, 0.25f, clips) ? 1 : 0;
    }
    check(sources == 4 && running == 7);

    // 8. empty tail accepted
    check(hasEmptyTail(s2, c));

    // 9. sampling past the moved track
    samplePose(s2, &c, 5.0f, pose);
    check(near(std::fabs(angleTurns(pose[3])), 0.5f) && near(angleTurns(pose[0]), 0.0f));

    // 10. filled tail rejected
    AnimationClip d = c;
    d.tracks[12].channels = d.tracks[3].channels;
    check(!hasEmptyTail(s2, d));

    std::printf("pose blend: weighted sum, slerp, 2-frame change, sub-frame steps, empty tail; %d problems\n",
                problems);
    return problems != 0 ? 1 : 0;
}
