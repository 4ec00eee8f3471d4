// A streaming voice: once playVoice has read the clip, neither update nor the
// stream's callback on SDL's audio thread, which decodes and queues
// superframes, allocates (SDL's streams allocate through SDL's own allocator,
// libavcodec through its own, neither counted here). And what a refused play
// costs: clips refused for their size or their head allocate next to nothing
// and keep nothing.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "atrac9_writer.h"
#include "byte_writer.h"
#include "caf_image.h"
#include "counting_allocator.h"
#include "kxport/sound/sound_system.h"
#include "kxport/sound_data/asset_file.h"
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

        // Half a second of streaming without update, then half a second with
        // it, a few dozen superframes decoded on the audio thread.
        const std::size_t before = kxtest::allocationCount();
        const std::uint64_t start = system.clock.nowMs();
        EXPECT_TRUE(kxtest::waitUntil([&] { return system.clock.nowMs() >= start + 500; }));
        EXPECT_TRUE(system.voicePlaying());
        EXPECT_TRUE(kxtest::waitUntil([&] { return system.clock.nowMs() >= start + 1000; }, [&] {
            system.update();
            (void)system.activeCount();
            (void)system.voiceSeconds();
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

// A bank of 24 bytes whose index claims a clip of 0xFFFFFFF0 bytes, placed by
// a locator as 1 TiB long, and a clip of 64 MiB (a sparse file) whose head is
// not audio: each refusal allocates under 64 KiB at its peak and leaves no
// byte behind.
TEST(SoundAllocation, RefusedVoicesCostNextToNothing) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
    {
        kxtest::TempFolder folder;
        folder.write("sndeff.bin", kxtest::tableImage({{8, 0}}, {}));
        kxtest::ByteWriter story;
        story.le(16, 4).le(0xFFFFFFF0u, 4).le(16, 4).le(0x4000000, 4).raw(kxtest::Bytes(8, 0x5A));
        folder.write("voiceevnt.bin", story.bytes);
        kxtest::ByteWriter battle;
        battle.le(8, 4).le(0x4000000, 4).raw(kxtest::Bytes(64, 0x5A));
        folder.write("voicebtl.bin", battle.bytes);
        std::filesystem::resize_file(folder.file("voicebtl.bin"), 8 + 0x4000000);  // sparse: reads as zeros
        kxport::sound::SoundSystem system;
        system.voiceLocator = [](const std::string& name, std::string&, std::int64_t&, std::int64_t& size) {
            if (name != "voiceevnt.bin") return false;
            size = std::int64_t{1} << 40;
            return true;
        };
        ASSERT_TRUE(system.init(folder.path(), ""));
        struct Case {
            int bank;
            std::uint32_t clip;
            kxport::sound::FailureKind kind;
        };
        for (const Case& c : {Case{0, 0, kxport::sound::FailureKind::overBudget}, Case{0, 1, kxport::sound::FailureKind::unreadable},
                              Case{1, 0, kxport::sound::FailureKind::badData}}) {
            const std::size_t live = kxtest::liveBytes();
            kxport::sound::Failure failure;
            {
                const kxtest::PeakScope peak;
                EXPECT_FALSE(system.playVoice(c.bank, c.clip, &failure));
                EXPECT_LT(peak.peakAbove(), 64u * 1024) << c.bank << "/" << c.clip;
            }
            EXPECT_EQ(failure.kind, c.kind) << c.bank << "/" << c.clip << ": " << failure.message;
            EXPECT_EQ(kxtest::liveBytes(), live) << c.bank << "/" << c.clip;
        }
        system.close();
    }
    SDL_Quit();
}

}  // namespace
