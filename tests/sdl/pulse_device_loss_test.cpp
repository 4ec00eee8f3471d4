// SDL's PulseAudio driver when playback devices go away and come back, on a
// private server of this test's own (run through scripts/pulse_null_sink.sh
// run, never the shared one: the cases unload its sinks). A stream opened on
// the default device must outlive the loss of every sink and play on the sink
// that comes back, with no crash and no hang: the set-up's SDL carries the
// fixes in scripts/patches/sdl3 (without them the first unload crashes the
// process, and about one removal in three deadlocks it).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "wait_until.h"

namespace {

// The rows pactl prints for `arguments`, each split at its tabs.
std::vector<std::vector<std::string>> pactlRows(const std::string& arguments) {
    std::vector<std::vector<std::string>> rows;
    FILE* pipe = popen(("pactl " + arguments + " 2>/dev/null").c_str(), "r");
    if (!pipe) return rows;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::vector<std::string> fields(1);
        for (const char* c = buffer; *c != '\0' && *c != '\n'; ++c) {
            if (*c == '\t') fields.emplace_back();
            else fields.back() += *c;
        }
        rows.push_back(fields);
    }
    pclose(pipe);
    return rows;
}

// The index of the sink named `sink`, "" when there is none.
std::string sinkIndex(const std::string& sink) {
    for (const auto& row : pactlRows("list short sinks"))
        if (row.size() > 1 && row[1] == sink) return row[0];
    return "";
}

// Streams playing on the sink named `sink`.
int streamsOn(const std::string& sink) {
    const std::string index = sinkIndex(sink);
    int count = 0;
    for (const auto& row : pactlRows("list short sink-inputs"))
        if (!index.empty() && row.size() > 1 && row[1] == index) ++count;
    return count;
}

// Loads a null sink named `sink`; the module's index, "" on failure.
std::string loadSink(const std::string& sink) {
    const auto rows = pactlRows("load-module module-null-sink sink_name=" + sink);
    return rows.empty() ? "" : rows[0][0];
}

void unloadModule(const std::string& module) { pactlRows("unload-module " + module); }

// The module that made the sink named `sink` (pactl's long listing names it).
std::string moduleOfSink(const std::string& sink) {
    FILE* pipe = popen("pactl list sinks 2>/dev/null", "r");
    if (!pipe) return "";
    std::string module;
    bool inSink = false;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text = line;
        if (text.find("Name: ") != std::string::npos) inSink = text.find("Name: " + sink + "\n") != std::string::npos;
        const std::size_t owner = text.find("Owner Module: ");
        if (inSink && owner != std::string::npos && module.empty()) module = std::to_string(std::stoi(text.substr(owner + 14)));
    }
    pclose(pipe);
    return module;
}

class PulseDeviceLoss : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
        ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "pulseaudio");
        ASSERT_FALSE(sinkIndex("null").empty()) << "the private server has no sink named null";
        const SDL_AudioSpec spec{SDL_AUDIO_S16, 1, 48000};
        stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
        ASSERT_NE(stream, nullptr) << SDL_GetError();
        // A minute of silence: the stream never runs dry during a case.
        const std::vector<Sint16> silence(48000 * 60);
        ASSERT_TRUE(SDL_PutAudioStreamData(stream, silence.data(), static_cast<int>(silence.size() * 2)));
        ASSERT_TRUE(SDL_ResumeAudioStreamDevice(stream));
        ASSERT_TRUE(kxtest::waitUntil([] { return streamsOn("null") > 0; })) << "the stream never reached the sink";
    }
    void TearDown() override {
        if (stream) SDL_DestroyAudioStream(stream);
        SDL_Quit();
    }

    SDL_AudioStream* stream = nullptr;
};

// Every sink unloaded, then one of the same name loaded again, ten times: the
// stream comes back to it each time.
TEST_F(PulseDeviceLoss, LastSinkRemovedAndAddedBack) {
    for (int round = 0; round < 10; ++round) {
        const std::string module = moduleOfSink("null");
        ASSERT_FALSE(module.empty()) << "round " << round;
        unloadModule(module);
        ASSERT_TRUE(kxtest::waitUntil([] { return sinkIndex("null").empty(); })) << "round " << round;
        SDL_Delay(200);  // SDL hears of the loss; nothing to play on meanwhile
        ASSERT_FALSE(loadSink("null").empty()) << "round " << round;
        EXPECT_TRUE(kxtest::waitUntil([] { return streamsOn("null") > 0; }))
            << "round " << round << ": the stream did not come back to the new sink";
    }
    EXPECT_GT(SDL_GetAudioStreamQueued(stream), 0);
}

// The default sink unloaded while another exists: the stream moves there, and
// back to a new default.
TEST_F(PulseDeviceLoss, DefaultSinkRemovedWhileAnotherExists) {
    const std::string other = loadSink("kx_other");
    ASSERT_FALSE(other.empty());
    unloadModule(moduleOfSink("null"));
    EXPECT_TRUE(kxtest::waitUntil([] { return streamsOn("kx_other") > 0; })) << "the stream did not move";
    ASSERT_FALSE(loadSink("null").empty());
    pactlRows("set-default-sink null");
    EXPECT_TRUE(kxtest::waitUntil([] { return streamsOn("null") > 0; })) << "the stream did not follow the default";
    unloadModule(other);
}

}  // namespace
