// Sound commands and update allocate nothing of their own: only SDL's streams
// (which SDL allocates through its own allocator) come and go.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "caf_image.h"
#include "counting_allocator.h"
#include "hevag_encoder.h"
#include "kxport/sound_data/hevag.h"
#include "kxport/sound/sound_system.h"
#include "temp_folder.h"

namespace {

TEST(SoundAllocation, CommandsAndUpdateAllocateNothing) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
    {
        kxtest::TempFolder folder;
        const kxtest::Bytes clip = kxtest::cafImage(kxtest::Bytes(4410, 0));
        folder.write("sndeff.bin", kxtest::tableImage({{16, static_cast<std::uint32_t>(clip.size())}, {0, 0}}, clip));
        kxport::sound::SoundSystem system;
        ASSERT_TRUE(system.init(folder.path(), ""));
        system.category1Sounds = {0, 7};

        const std::size_t before = kxtest::allocationCount();
        for (int round = 0; round < 5; ++round) {
            for (int i = 0; i < 17; ++i) system.soundCommand(i % 2 == 0 ? 0x00C00000 : 0x00000000);
            system.update();
            system.soundCommand(0x00040000);  // fade in
            system.update();
            system.soundCommand(0x04000000);  // fade out
            system.update();
            (void)system.activeCount();
            system.soundCommand(0x20000000);  // stop
            system.soundCommand(1);           // no samples: dropped
            system.update();
        }
        EXPECT_EQ(kxtest::allocationCount() - before, 0u);
    }
    SDL_Quit();
}

// decodeHevag allocates its output list and nothing else: nothing at all
// when the list already has room.
TEST(SoundAllocation, DecodeHevagAllocatesOnlyItsOutput) {
    for (const int channels : {1, 2, 3}) {
        const std::vector<std::uint8_t> stream = kxtest::hevag::soundEffect(3000, channels, 9);
        std::vector<std::int16_t> out;
        std::size_t before = kxtest::allocationCount();
        kxport::sound::decodeHevag(stream.data(), stream.size(), channels, out);
        EXPECT_EQ(kxtest::allocationCount() - before, 1u) << channels << " ch";
        before = kxtest::allocationCount();
        kxport::sound::decodeHevag(stream.data(), stream.size(), channels, out);
        kxport::sound::decodeHevag(stream.data(), stream.size() / 2, channels, out);
        EXPECT_EQ(kxtest::allocationCount() - before, 0u) << channels << " ch";
    }
}

}  // namespace
