// An allocation that fails inside init, after the device is open (the 16
// channel slots): init returns false with the device closed again and says so,
// and nothing escapes. This program's global operator new throws
// std::bad_alloc for a request of exactly the armed size.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "caf_image.h"
#include "kxport/sound/sound_system.h"
#include "sdl_log_capture.h"
#include "temp_folder.h"

namespace {

std::atomic<std::size_t> failingSize{0};

}  // namespace

// These replace the global operators: they pair malloc with free by design.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    const std::size_t armed = failingSize.load();
    if (armed != 0 && size == armed) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

using kxport::sound::SoundChannel;
using kxport::sound::SoundSystem;

TEST(SoundSystemStartUp, AllocationFailureWithTheDeviceOpenClosesItAgain) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    {
        kxtest::TempFolder folder;
        const kxtest::Bytes clip = kxtest::cafImage(kxtest::Bytes(4410, 0));
        folder.write("sndeff.bin", kxtest::tableImage({{8, static_cast<std::uint32_t>(clip.size())}}, clip));
        SoundSystem system;
        kxtest::SdlLogCapture log;
        failingSize.store(kxport::sound::kChannelCount * sizeof(SoundChannel));
        bool ok = true;
        EXPECT_NO_THROW(ok = system.init(folder.path(), ""));
        failingSize.store(0);
        EXPECT_FALSE(ok);
        EXPECT_EQ(system.device, 0u);
        EXPECT_TRUE(system.channels.empty());
        EXPECT_FALSE(system.clock.isAttached());
        EXPECT_EQ(system.effects.size(), 1u);  // the table step had passed
        EXPECT_EQ(log.soundLines(),
                  std::vector<kxtest::LogLine>{kxtest::warnAudio("sound system: start-up failed (exception)")});

        EXPECT_TRUE(system.init(folder.path(), ""));
        EXPECT_EQ(system.channels.size(), kxport::sound::kChannelCount);
    }
    SDL_Quit();
}

}  // namespace
