// kxsound play through the engine on a real device (CTest runs each case on
// the private PulseAudio null sink and on SDL's dummy driver).
#include <SDL3/SDL_hints.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "kxsound_run.h"
#include "temp_folder.h"

namespace {

using kxtest::Bytes;
using kxtest::runTool;
using kxtest::TempFolder;

// `seconds` of a 16-bit mono square wave at 22050 Hz as a CAF clip.
Bytes tone(double seconds) {
    Bytes samples(static_cast<std::size_t>(seconds * 22050) * 2);
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i + 1] = (i / 64) % 2 == 0 ? 0x10 : 0xF0;
    return kxtest::cafImage(samples);
}

double secondsIn(const std::string& out) {
    const auto at = out.find(" after ");
    return at == std::string::npos ? -1.0 : std::stod(out.substr(at + 7));
}

TEST(KxsoundPlay, OneShotsOfATableABankAndALoneClipPlayToTheirEnd) {
    TempFolder dir;
    dir.write("fx.bin", kxtest::tableOf({Bytes{}, tone(0.2)}));
    dir.write("clip.caf", tone(0.1));
    kxtest::SblkWriter bank;
    bank.addSound(kxtest::wave(184, 3, kxtest::hevagFrames(300, 9)));
    dir.write("bank.bin", bank.build());
    const std::vector<std::vector<std::string>> runs = {
        {"play", dir.file("fx.bin"), "1"}, {"play", dir.file("bank.bin"), "0"}, {"play", dir.file("clip.caf"), "0", "--category", "1"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args[1]);
        const auto r = runTool(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.rfind("sound " + args[2] + ": ended after ", 0), 0u) << r.out;
        EXPECT_NE(r.err.find("kxsound: sound " + args[2] + " of "), std::string::npos) << r.err;
    }
}

TEST(KxsoundPlay, LoopFadesInAndOutByTheEnginesCommandWords) {
    TempFolder dir;
    dir.write("fx.bin", kxtest::tableOf({tone(0.05)}));
    const auto r = runTool({"play", dir.file("fx.bin"), "0", "--loop", "--fade-in", "500", "--fade-out-after", "0.3",
                            "--fade-out", "500", "--category", "1", "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("sound 0: faded out after ", 0), 0u) << r.out;
    // The fade out starts 0.3 s in and lasts 0.5 s; a 0.05 s loop never ends by itself.
    EXPECT_GE(secondsIn(r.out), 0.8);
    EXPECT_TRUE(r.err.empty()) << r.err;
}

extern "C" void ignoreInterrupt(int) {}

TEST(KxsoundPlay, CtrlCStopsALoopingSound) {
    TempFolder dir;
    dir.write("fx.bin", kxtest::tableOf({tone(0.05)}));
    // SIGINT is raised until play returns; outside play this handler takes it.
    const auto previous = std::signal(SIGINT, ignoreInterrupt);
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!done.load()) std::raise(SIGINT);
        }
    });
    const auto r = runTool({"play", dir.file("fx.bin"), "0", "--loop"});
    done.store(true);
    interrupter.join();
    std::signal(SIGINT, previous);
    EXPECT_EQ(r.code, kxport::kxsound::kExitInterrupted) << r.err;
    EXPECT_EQ(r.out.rfind("sound 0: stopped by Ctrl-C after ", 0), 0u) << r.out;
}

TEST(KxsoundPlay, NoAudioIsAFailureWithTheEnginesReason) {
    TempFolder dir;
    dir.write("fx.bin", kxtest::tableOf({tone(0.05)}));
    ASSERT_TRUE(SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "no-such-driver", SDL_HINT_OVERRIDE));
    const auto r = runTool({"play", dir.file("fx.bin"), "0"});
    SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
    EXPECT_EQ(r.code, kxport::kxsound::kExitFailure);
    EXPECT_EQ(r.err.rfind("kxsound: " + dir.file("fx.bin") + ": no audio: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

}  // namespace
