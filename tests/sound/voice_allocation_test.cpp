// A streaming voice: once playVoice has read the clip, update decodes and
// queues superframes without allocating (SDL's streams allocate through SDL's
// own allocator, libavcodec through its own, neither counted here).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "atrac9_writer.h"
#include "byte_writer.h"
#include "caf_image.h"
#include "counting_allocator.h"
#include "kxport/sound/sound_system.h"
#include "temp_folder.h"
#include "wait_until.h"

namespace {

#if KX_TEST_ATRAC9
TEST(SoundAllocation, VoiceUpdateAllocatesNothingWhileStreaming) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
    {
        kxtest::TempFolder folder;
        folder.write("sndeff.bin", kxtest::tableImage({{8, 0}}, {}));
        kxtest::atrac9::StreamShape shape;
        shape.superframes = 500;  // about 10 s at 48 kHz
        const kxtest::Bytes clip = kxtest::atrac9::at9File(kxtest::atrac9::toneStream(shape));
        kxtest::ByteWriter container;
        container.le(8, 4).le(clip.size(), 4).raw(clip);
        folder.write("voicebtl.bin", container.bytes);
        kxport::sound::SoundSystem system;
        ASSERT_TRUE(system.init(folder.path(), ""));
        ASSERT_TRUE(system.playVoice(1, 0));
        system.update();

        // Half a second of streaming, a few dozen superframes decoded.
        const std::size_t before = kxtest::allocationCount();
        const std::uint64_t start = system.clock.nowMs();
        EXPECT_TRUE(kxtest::waitUntil([&] { return system.clock.nowMs() >= start + 500; }, [&] {
            system.update();
            (void)system.activeCount();
        }));
        system.setVoiceVolume(0.5f);
        system.stopVoice(100);
        EXPECT_TRUE(kxtest::waitUntil([&] { return system.voiceStream == nullptr && system.drainingStreams.empty(); },
                                      [&] { system.update(); }));
        EXPECT_EQ(kxtest::allocationCount() - before, 0u);
    }
    SDL_Quit();
}
#endif

}  // namespace
