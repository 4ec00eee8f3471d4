// Sound commands and update allocate nothing of their own: only SDL's streams
// (which SDL allocates through its own allocator) come and go.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "caf_image.h"
#include "counting_allocator.h"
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

}  // namespace
