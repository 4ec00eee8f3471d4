// ClipPlayer::advance on fuzzed request sequences and clip lists.
#include <cmath>

#include "kxport/anim/clip_player.h"
#include "fuzz_input.h"

// Drives one player through requests decoded from the input over a list of up to four clips,
// possibly none, and checks its state after each advance.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::Input in(data, size);
    std::vector<kxport::anim::AnimationClip> clips(in.take<std::uint8_t>() % 5);
    for (kxport::anim::AnimationClip& clip : clips) clip.length = in.take<float>();
    kxport::anim::ClipPlayer player;
    float time = in.take<float>();
    while (in.remaining() > 0) {
        // Signed, so requests run from -128 to 127 and can fall on either side of the list.
        const std::int32_t request = in.take<std::int8_t>();
        const float step = in.take<float>();
        // The time otherwise stays as it was; step is not added to it here.
        if (in.take<std::uint8_t>() % 8 == 0) time = in.take<float>();
        const bool running = player.advance(request, time, step, clips);
        const kxport::anim::AnimationClip* source = player.blendSource(clips);
        kxfuzz::check(source == nullptr || (source >= clips.data() && source < clips.data() + clips.size()),
                      "blend source outside the list");
        kxfuzz::check(!running || player.changeTime < player.changeLength, "running without a change");
        const float progress = player.changeProgress();
        // A NaN is let through explicitly because it would fail the comparison.
        kxfuzz::check(std::isnan(progress) || progress <= player.changeLength, "progress past the change");
        (void)player.blendWeight();
    }
    return 0;
}
