// kxport::voice: the containers' names and how a clip is judged, the words
// that the engine and kxsound both give.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "byte_writer.h"
#include "kxport/sound_data/at9_file.h"
#include "kxport/voice/voice_clip.h"

namespace {

using kxport::sound::Failure;
using kxport::sound::FailureKind;
using kxport::sound::VoiceCodec;
using kxtest::Bytes;

TEST(VoiceClip, ContainerNamesWhateverTheirCase) {
    const struct {
        const char* name;
        int bank;
    } rows[] = {
        {"voiceevnt.bin", 0}, {"VOICEEVNT.BIN", 0}, {"VoiceBtl.Bin", 1}, {"voicebtl.bin", 1},
        {"voicebtl.bin.bak", -1}, {"voicebtl", -1}, {"", -1}, {"sndeff.bin", -1},
    };
    for (const auto& row : rows) EXPECT_EQ(kxport::sound::voiceBankOfName(row.name), row.bank) << row.name;
}

// One reason per defect: neither tag, a RIFF file that is no AT9 clip, a CAF
// clip that its reader refuses.
TEST(VoiceClip, ClipsThatAreNeitherSayWhy) {
    const Bytes garbage(700, 0x5A);
    Bytes riff = garbage;
    std::memcpy(riff.data(), "RIFF", 4);
    Bytes caf = garbage;
    std::memcpy(caf.data(), "caff", 4);
    const struct {
        const char* name;
        const Bytes& bytes;
        VoiceCodec head;
        const char* reason;  // of the whole clip
    } rows[] = {
        {"neither tag", garbage, VoiceCodec::none, kxport::sound::kVoiceNotAt9OrCaf},
        {"RIFF, no WAVE", riff, VoiceCodec::none, kxport::sound::kAt9NotRiffWave},
        {"caff, broken", caf, VoiceCodec::caf, nullptr},
    };
    for (const auto& row : rows) {
        Failure head;
        EXPECT_EQ(kxport::sound::recogniseVoiceHead(row.bytes.data(), 512, row.bytes.size(), &head), row.head) << row.name;
        kxport::sound::VoiceClip clip;
        Failure failure;
        EXPECT_FALSE(kxport::sound::recogniseVoiceClip(row.bytes.data(), row.bytes.size(), clip, &failure)) << row.name;
        EXPECT_EQ(clip.codec, VoiceCodec::none) << row.name;
        EXPECT_EQ(failure.kind, FailureKind::badData) << row.name;
        if (row.reason != nullptr) {
            EXPECT_STREQ(failure.message, row.reason) << row.name;
        }
        EXPECT_STREQ(SDL_GetError(), failure.message) << row.name;
        EXPECT_LT(clip.seconds(), 0.0) << row.name;
    }
}

TEST(VoiceClip, BrokenSuperframeReason) {
    char reason[64];
    kxport::sound::brokenSuperframeReason(10, reason, sizeof reason);
    EXPECT_STREQ(reason, "superframe 10 does not decode");
}

}  // namespace
