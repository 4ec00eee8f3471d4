// kxsound run in-process on files built by the tests' writers and by
// libsndfile: round trips through the sound data library, the JSON listing,
// and the command-line errors with their exit statuses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "audio_files.h"
#include "console.h"
#include "kxport/sound_data/at9_file.h"
#include "kxport/sound_data/caf_clip.h"
#include "kxport/sound_data/sound_table.h"
#include "kxport/sound_data/vita_bank.h"
#include "kxport/voice/voice_clip.h"
#include "kxsound_run.h"
#include "platform.h"
#include "sblk_writer.h"
#include "temp_folder.h"
#if KX_TEST_ATRAC9
#include "atrac9_reference.h"
#endif

namespace {

namespace fs = std::filesystem;
using kxport::sound::SoundEffect;
using kxtest::AudioRead;
using kxtest::Bytes;
using kxtest::cafImage;
using kxtest::runTool;
using kxtest::SblkWriter;
using kxtest::TempFolder;
using kxtest::wave;
using nlohmann::json;

// Copies the sample range into a Bytes, the type that topAlignedInts takes and that the byte
// comparisons in these tests are written for.
Bytes bytesOf(const SoundEffect& clip) { return Bytes(clip.samples.begin(), clip.samples.end()); }

// Reads a whole file in binary mode. A file that cannot be opened gives an empty vector instead of
// an error, so a comparison with non-empty expected bytes fails plainly when the tool wrote
// nothing.
Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Lists one folder level, subfolders included, with names as UTF-8. The order of
// directory_iterator is unspecified, so the sort is what makes the result comparable with a
// literal list; expected lists must be in byte order too. A folder that does not exist throws.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(kxport::kxsound::fsPath(dir))) {
        names.push_back(kxport::kxsound::utf8Of(e.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The samples of a clip as libsndfile's int interface gives them back: each
// integer at the top of 32 bits (8-bit clips signed).
std::vector<int> topAlignedInts(const Bytes& bytes, int bits, bool bigEndian) {
    const int width = bits / 8;
    std::vector<int> out;
    // The bound on a whole sample drops an incomplete one at the end: five bytes at 16 bits give
    // two values.
    for (std::size_t at = 0; at + static_cast<std::size_t>(width) <= bytes.size(); at += static_cast<std::size_t>(width)) {
        std::uint32_t v = 0;
        // Bytes are gathered from the most significant down, then shifted so that the sample's
        // sign bit lands in bit 31. The 16-bit bytes 01 02 become 0x0201 and then 0x02010000 when
        // little-endian, 0x0102 and then 0x01020000 when big-endian.
        for (int i = 0; i < width; ++i) v = (v << 8) | bytes[at + static_cast<std::size_t>(bigEndian ? i : width - 1 - i)];
        out.push_back(static_cast<int>(v << (32 - bits)));
    }
    return out;
}

// A bank of playable mono and stereo waves, a sound without a wave element
// and a wave whose stream holds no frames.
SblkWriter sampleBank() {
    // Tests address these sounds by number, so their order matters: 0 and 2 are mono, 1 is stereo,
    // 3 has no wave element and 4 has a wave without frames. Adding or moving a sound changes the
    // counts, rates and messages expected by the convert, info, play and extract tests.
    SblkWriter bank;
    bank.addSound(wave(196, 0, kxtest::hevagFrames(40, 1)));
    bank.addSound(wave(184, 3, kxtest::hevagFrames(30, 2)));
    bank.addSound(wave(195, 0, kxtest::hevagFrames(7, 3)));
    bank.addSound(wave(196, 0, kxtest::hevagFrames(2, 4)));
    // Sound 3 is built as an ordinary wave first and then has its element's kind changed from the
    // wave kind 0x0100, so the bank still carries the element but readers find no wave in it.
    // back() means sound 3 here, so this must stay directly after the call that adds it.
    bank.sounds.back().elements[0].kind = 0x0200;
    // No frames at all, yet still a wave element: info lists this sound as hevag with a message,
    // while sound 3 is listed as default.
    bank.addSound(wave(177, 0, {}));
    return bank;
}

// The bank is decoded twice, once directly by readSblkBank and once through convert and
// loadSoundTable, and the two results must agree entry by entry. loadSoundTable is given only a
// folder, which is why the output has to be called sndeff.bin.
TEST(KxsoundConvert, TableReadsBackAsTheBanksPcmWithItsNumbers) {
    TempFolder dir;
    SblkWriter writer = sampleBank();
    kxtest::SoundSpec again;  // sound 5 plays the wave of sound 0
    again.elements.push_back({0x0100, 0});
    writer.sounds.push_back(again);
    const Bytes image = writer.build();
    dir.write("bank.bin", image);
    std::vector<SoundEffect> expected;
    ASSERT_TRUE(kxport::sound::readSblkBank(image.data(), image.size(), expected));
    // These two check the fixture itself: sound 3 must be the one without samples, and sound 4
    // must keep its own rate although it holds no frames. Without them the comparison below could
    // pass on a bank that no longer covers those cases.
    ASSERT_TRUE(expected[3].samples.empty());
    ASSERT_EQ(expected[4].sampleRate, 16000);

    const auto r = runTool({"convert", dir.file("bank.bin"), "--table", dir.file("sndeff.bin")});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<SoundEffect> table;
    ASSERT_TRUE(kxport::sound::loadSoundTable(dir.path(), table));
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].sampleRate, expected[i].sampleRate);
        EXPECT_EQ(table[i].channelCount, expected[i].channelCount);
        EXPECT_EQ(table[i].bitsPerSample, 16);
        EXPECT_FALSE(table[i].isFloat);
        EXPECT_FALSE(table[i].bigEndian);
        EXPECT_EQ(bytesOf(table[i]), bytesOf(expected[i]));
    }
    // The sound without a wave stays an empty entry of the table.
    const Bytes written = fileBytes(dir.file("sndeff.bin"));
    // An entry is 8 bytes, offset then length, so entry 3 starts at byte 24 and its length is in
    // bytes 28 to 31.
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + 28, written.begin() + 32), Bytes(4, 0));
    EXPECT_NE(r.out.find(": 6 sounds -> "), std::string::npos) << r.out;
    // Of the six sounds, 0, 1, 2, 4 and 5 become clips and 3 is the default entry. Sound 5 reuses
    // the wave of sound 0, which leaves four distinct clips.
    EXPECT_NE(r.out.find("5 CAF clips of 16-bit PCM, 4 distinct, 1 default entry, "), std::string::npos) << r.out;
    // Sounds sharing a wave name the same clip bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + 40, written.begin() + 48),
              std::vector<std::uint8_t>(written.begin(), written.begin() + 8));
}

// The first offset of a table is also its length, so an empty first entry
// still has to point past the table.
TEST(KxsoundConvert, BankWhoseFirstSoundHasNoWaveGivesAReadableTable) {
    // Mode 5 is neither the mono mode 0 nor the stereo mode 3, and the test expects such a sound
    // to come out without samples. It is placed first on purpose: the second sound is playable, so
    // a loader that misreads the table length from entry 0 would lose it.
    TempFolder dir;
    SblkWriter bank;
    bank.addSound(wave(196, 5, kxtest::hevagFrames(2, 1)));
    bank.addSound(wave(196, 0, kxtest::hevagFrames(2, 2)));
    dir.write("bank.bin", bank.build());
    ASSERT_EQ(runTool({"convert", dir.file("bank.bin"), "--table", dir.file("sndeff.bin")}).code, 0);
    std::vector<SoundEffect> table;
    ASSERT_TRUE(kxport::sound::loadSoundTable(dir.path(), table));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_TRUE(table[0].samples.empty());
    // A HEVAG frame decodes to 28 samples of 2 bytes, so two mono frames give 2 * 2 * 28 = 112
    // bytes.
    EXPECT_EQ(table[1].samples.size(), 2u * 2 * 28);
    const json entry = json::parse(runTool({"info", "--json", dir.file("sndeff.bin")}).out)["files"][0]["entries"][0];
    EXPECT_EQ(entry["kind"], "default");
    EXPECT_EQ(entry["message"], "empty entry");
}

struct ExtractCase {
    // Serves as the --format argument, the ending of the written files and the instance name of
    // the test, so it must hold only characters that GoogleTest accepts in a test name.
    const char* format;
    bool floatsExact;  // FLAC keeps float and 32-bit clips as 24-bit
};

class KxsoundExtract : public ::testing::TestWithParam<ExtractCase> {};

// A libsndfile built without its external codecs (the Windows build's) has
// no FLAC; the tool then says so instead of writing anything.
bool flacMissing() { return !kxport::kxsound::audioFormatAvailable(kxport::kxsound::AudioFormat::Flac); }

// One table mixes clip formats with entries that cannot be written, and a single extract run has
// to handle them together. Integer clips are compared exactly through topAlignedInts, the float
// clip separately, and the two skipped entries must leave a line in the output but no file.
TEST_P(KxsoundExtract, FilesReadBackAsTheClipsSamples) {
    const ExtractCase param = GetParam();
    TempFolder dir;
    // The seeds are fixed, so a failure repeats with the same bytes. Different variants keep the
    // clips distinct; the 16-bit bytes are reused for entries 0 and 1 to show that the byte order,
    // not the data, decides the result.
    const Bytes s16 = kxtest::randomBytes(200, 1);
    const Bytes s8 = kxtest::randomBytes(77, 2);
    const Bytes s24 = kxtest::randomBytes(3 * 50, 3);
    const Bytes s32 = kxtest::randomBytes(4 * 60, 4);
    std::vector<float> wave(64);
    // The values run from -0.5 to 0.484375 in steps of 1/64, which a float holds exactly. That
    // allows the equality check for WAV and CAF; for FLAC the tolerance of 1e-6 leaves room for
    // 24-bit rounding, whose step is about 1.2e-7.
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<float>(i) / 64.0f - 0.5f;
    Bytes f32(wave.size() * 4);
    std::memcpy(f32.data(), wave.data(), f32.size());
    const std::vector<Bytes> clips = {
        cafImage(s16, 22050.0, 2, 1, 16),   // 0: 16-bit LE mono
        cafImage(s16, 44100.0, 0, 2, 16),   // 1: 16-bit BE stereo
        cafImage(s8, 8000.0, 0, 1, 8),      // 2: 8-bit, signed
        cafImage(s24, 48000.0, 0, 1, 24),   // 3: 24-bit BE
        cafImage(s32, 32000.0, 2, 1, 32),   // 4: 32-bit int LE
        cafImage(f32, 32000.0, 3, 2, 32),   // 5: float LE stereo
        Bytes{1, 2, 3, 4, 5},               // 6: raw, 2 samples
        Bytes{},                            // 7: empty entry
        cafImage(s16, 22050.0, 2, 1, 12),   // 8: 12-bit, not written
    };
    dir.write("fx.bin", kxtest::tableOf(clips));

    const auto r = runTool({"extract", dir.file("fx.bin"), "--out", dir.file("out"), "--format", param.format});
    // The missing codec must be noticed before the output folder is created, hence the check that
    // the folder does not exist. The remaining expectations make no sense without files, so the
    // test returns here.
    if (std::string(param.format) == "flac" && flacMissing()) {
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "kxsound: this build of libsndfile does not write flac\n");
        EXPECT_FALSE(fs::exists(dir.file("out")));
        return;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    // Entries 0 to 6 are written, the raw entry 6 included; 7 and 8 are skipped. Skipping them
    // does not fail the run, in contrast to undecodable voice entries.
    EXPECT_NE(r.out.find("extracted 7 of 9"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  7: default clip (empty entry)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  8: sample format 12-bit int LE is not written"), std::string::npos) << r.out;

    // The tool pads entry numbers to four digits. The three zeros here are fixed text, so this
    // helper works for numbers 0 to 9 only.
    const auto path = [&](int n) { return dir.file("out/fx-000" + std::to_string(n) + "." + param.format); };
    struct Expect {
        int number;
        int rate;
        int channels;
        std::vector<int> ints;
    };
    // FLAC stores this clip with 24 bits, so the lowest byte of each expected sample is cleared:
    // 0x12345678 would be expected back as 0x12345600.
    std::vector<int> s32top = topAlignedInts(s32, 32, false);
    if (!param.floatsExact) {
        for (int& v : s32top) v = static_cast<int>(static_cast<unsigned>(v) & 0xFFFFFF00u);
    }
    // Entry 5 is missing from this list because it is compared as floats below. Entry 6 has five
    // raw bytes, of which the first four form two 16-bit samples, read at the default 22050 Hz
    // mono; the odd byte is dropped.
    const std::vector<Expect> expects = {
        {0, 22050, 1, topAlignedInts(s16, 16, false)}, {1, 44100, 2, topAlignedInts(s16, 16, true)},
        {2, 8000, 1, topAlignedInts(s8, 8, false)},    {3, 48000, 1, topAlignedInts(s24, 24, true)},
        {4, 32000, 1, s32top},                         {6, 22050, 1, topAlignedInts({1, 2, 3, 4}, 16, false)},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.number);
        const AudioRead back = kxtest::readAudio(path(e.number));
        EXPECT_EQ(back.info.samplerate, e.rate);
        EXPECT_EQ(back.info.channels, e.channels);
        EXPECT_EQ(back.ints, e.ints);
    }
    const AudioRead floats = kxtest::readAudio(path(5));
    ASSERT_EQ(floats.floats.size(), wave.size());
    for (std::size_t i = 0; i < wave.size(); ++i) {
        if (param.floatsExact) {
            EXPECT_EQ(floats.floats[i], wave[i]) << i;
        } else {
            EXPECT_NEAR(floats.floats[i], wave[i], 1e-6) << i;
        }
    }
    EXPECT_FALSE(fs::exists(path(7)));
    EXPECT_FALSE(fs::exists(path(8)));
}

// Runs the test once per format and names the instances after it. Only FLAC relaxes the 32-bit and
// float comparisons.
INSTANTIATE_TEST_SUITE_P(Formats, KxsoundExtract,
                         ::testing::Values(ExtractCase{"wav", true}, ExtractCase{"caf", true}, ExtractCase{"flac", false}),
                         [](const auto& test) { return std::string(test.param.format); });

// The float counterpart of kxtest::writeAudio, for mono WAV files. sf_writef_float counts frames,
// which equal samples with one channel, so a short write shows as a differing count. Returns false
// when the file cannot be opened or is written incompletely.
bool writeFloats(const std::string& path, int rate, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    const bool ok = sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size())) ==
                    static_cast<sf_count_t>(samples.size());
    sf_close(f);
    return ok;
}

// Packs four inputs of different sample formats, checks how the table stores them, then extracts
// the table again and compares with the inputs. The middle check matters because a wrong storage
// format could otherwise be hidden by the conversion back.
TEST(KxsoundPack, TableClipsExtractAsTheInputSamples) {
    TempFolder dir;
    // The count is in samples across all channels, so the stereo input asks for 2 * 300. Going
    // through topAlignedInts gives ints already in the form that writeAudio takes and readAudio
    // returns.
    auto topInts = [](std::size_t count, int bits, std::uint32_t variant) {
        std::vector<int> v = topAlignedInts(kxtest::randomBytes(count * static_cast<std::size_t>(bits / 8), variant), bits, false);
        return v;
    };
    const std::vector<int> pcm16 = topInts(2 * 300, 16, 1);
    const std::vector<int> pcm24 = topInts(250, 24, 2);
    const std::vector<int> pcm8 = topInts(120, 8, 3);
    std::vector<float> floats(180);
    for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = std::sin(static_cast<float>(i) * 0.1f) * 0.7f;
    ASSERT_TRUE(kxtest::writeAudio(dir.file("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2, pcm16));
    // Without FLAC support the same 24-bit samples go into a WAV file, so the 24-bit case is still
    // covered.
    const std::string b = dir.file(flacMissing() ? "b.wav" : "b.flac");
    ASSERT_TRUE(kxtest::writeAudio(b, (flacMissing() ? SF_FORMAT_WAV : SF_FORMAT_FLAC) | SF_FORMAT_PCM_24, 48000, 1, pcm24));
    ASSERT_TRUE(writeFloats(dir.file("c.wav"), 44100, floats));
    ASSERT_TRUE(kxtest::writeAudio(dir.file("d.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1, pcm8));

    const auto r = runTool({"pack", dir.file("a.wav"), b, dir.file("c.wav"), dir.file("d.wav"), "--table",
                            dir.file("sndeff.bin")});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<SoundEffect> table;
    ASSERT_TRUE(kxport::sound::loadSoundTable(dir.path(), table));
    ASSERT_EQ(table.size(), 4u);
    struct Format {
        int rate, channels, bits;
        bool isFloat;
    };
    // The 24-bit input is expected as 32-bit float: a float's 24-bit significand holds such
    // samples without loss. The 16-bit and 8-bit inputs keep their width and the float input stays
    // float.
    const Format formats[] = {{22050, 2, 16, false}, {48000, 1, 32, true}, {44100, 1, 32, true}, {8000, 1, 8, false}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].sampleRate, formats[i].rate);
        EXPECT_EQ(table[i].channelCount, formats[i].channels);
        EXPECT_EQ(table[i].bitsPerSample, formats[i].bits);
        EXPECT_EQ(table[i].isFloat, formats[i].isFloat);
        EXPECT_FALSE(table[i].bigEndian);
    }
    EXPECT_EQ(topAlignedInts(bytesOf(table[0]), 16, false), pcm16);

    ASSERT_EQ(runTool({"extract", dir.file("sndeff.bin"), "--out", dir.file("x")}).code, 0);
    EXPECT_EQ(kxtest::readAudio(dir.file("x/sndeff-0000.wav")).ints, pcm16);
    // The expected floats are read from the input file by libsndfile rather than computed, so both
    // sides carry the same scaling.
    EXPECT_EQ(kxtest::readAudio(dir.file("x/sndeff-0001.wav")).floats, kxtest::readAudio(b).floats);
    EXPECT_EQ(kxtest::readAudio(dir.file("x/sndeff-0002.wav")).floats, floats);
    EXPECT_EQ(kxtest::readAudio(dir.file("x/sndeff-0003.wav")).ints, pcm8);
}

// One info run is given two files, so the test also fixes that the JSON keeps the order of the
// arguments. Default entries are reported with a reason but leave the exit status at 0.
TEST(KxsoundInfo, JsonDescribesEveryEntryAndWhyDefaultsAreDefaults) {
    TempFolder dir;
    Bytes notLpcm = cafImage({1, 2, 3, 4});
    // A CAF file has 8 bytes of file header, 12 of chunk header and the 8-byte sample rate before
    // the format identifier, which puts it at byte 28. Replacing it leaves a well-formed file
    // whose samples are not linear PCM.
    std::memcpy(notLpcm.data() + 28, "ima4", 4);
    dir.write("fx.bin", kxtest::tableOf({cafImage(Bytes(400, 0), 44100.0, 2, 2), Bytes{7, 7, 7}, Bytes{}, notLpcm}));
    dir.write("bank.bin", sampleBank().build());
    const auto r = runTool({"info", "--json", dir.file("fx.bin"), dir.file("bank.bin")});
    ASSERT_EQ(r.code, 0) << r.err;
    const json files = json::parse(r.out).at("files");
    ASSERT_EQ(files.size(), 2u);

    const json& table = files[0];
    EXPECT_EQ(table["kind"], "table");
    ASSERT_EQ(table["entries"].size(), 4u);
    const json& caf = table["entries"][0];
    EXPECT_EQ(caf["kind"], "caf");
    EXPECT_EQ(caf["sampleRate"], 44100);
    EXPECT_EQ(caf["channels"], 2);
    EXPECT_EQ(caf["bits"], 16);
    EXPECT_EQ(caf["float"], false);
    EXPECT_EQ(caf["byteOrder"], "little");
    EXPECT_EQ(caf["bytes"], 400);
    // The 400 bytes hold two channels of 2 bytes each, so there are 100 frames, and the duration
    // is counted in frames rather than samples.
    EXPECT_DOUBLE_EQ(caf["seconds"].get<double>(), 100.0 / 44100.0);
    EXPECT_TRUE(caf["message"].is_null());
    EXPECT_EQ(table["entries"][1]["kind"], "raw");
    // Three raw bytes hold one whole 16-bit sample; the byte left over is not counted.
    EXPECT_EQ(table["entries"][1]["bytes"], 2);
    EXPECT_EQ(table["entries"][2]["kind"], "default");
    EXPECT_EQ(table["entries"][2]["message"], "empty entry");
    EXPECT_EQ(table["entries"][3]["kind"], "default");
    EXPECT_EQ(table["entries"][3]["message"], kxport::sound::kCafNotLinearPcm);
    EXPECT_EQ(table["summary"]["counts"], json({{"caf", 1}, {"raw", 1}, {"default", 2}}));

    const json& bank = files[1];
    EXPECT_EQ(bank["kind"], "bank");
    ASSERT_EQ(bank["entries"].size(), 5u);
    EXPECT_EQ(bank["entries"][1]["kind"], "hevag");
    EXPECT_EQ(bank["entries"][1]["channels"], 2);
    EXPECT_EQ(bank["entries"][1]["sampleRate"], 24000);
    // The 30 frames are shared between the two channels: 30 * 28 samples of 2 bytes make 1680
    // bytes in total.
    EXPECT_EQ(bank["entries"][1]["bytes"], 2 * 30 * 28);
    EXPECT_EQ(bank["entries"][3]["kind"], "default");
    EXPECT_EQ(bank["entries"][3]["message"], "no wave element");
    EXPECT_EQ(bank["entries"][4]["kind"], "hevag");
    EXPECT_EQ(bank["entries"][4]["message"], "stream holds no frames");
}

TEST(KxsoundInfo, VoiceContainerListsItsIndexAndExtractsRawEntries) {
    TempFolder dir;
    kxtest::ByteWriter v;
    // Three index entries take 24 bytes and the payload 16, so the data ends at 40. Entries 0 and
    // 1 fill it exactly, from 24 to 34 and from 34 to 40; entry 2 would run from 38 to 138 and is
    // therefore treated as having size 0.
    v.le(24, 4).le(10, 4).le(34, 4).le(6, 4).le(38, 4).le(100, 4);  // the third runs past the end
    v.raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    dir.write("voices.dat", v.bytes);
    // An entry that is no clip, and one of size 0, fail the listing as they fail extract and play.
    const auto r = runTool({"info", "--json", "--voice", dir.file("voices.dat")});
    ASSERT_EQ(r.code, 4) << r.err;
    const json entries = json::parse(r.out)["files"][0]["entries"];
    ASSERT_EQ(entries.size(), 3u);
    // Neither an AT9 nor a CAF clip: no codec, and the AT9 reader's reason.
    EXPECT_EQ(entries[0], json({{"number", 0}, {"kind", "voice"}, {"offset", 24}, {"bytes", 10},
                                {"message", kxport::sound::kVoiceNotAt9OrCaf}}));
    EXPECT_EQ(entries[2]["kind"], "zero-size voice");
    EXPECT_EQ(entries[2]["bytes"], 0);

    // Raw extraction copies entries 0 and 1 although neither is a clip. The status is still 4,
    // because entry 2 has no bytes to copy.
    const auto x = runTool({"extract", "--voice", "--raw", dir.file("voices.dat"), "--out", dir.file("out")});
    ASSERT_EQ(x.code, 4) << x.err;
    EXPECT_EQ(namesIn(dir.file("out")), (std::vector<std::string>{"voices-0000.bin", "voices-0001.bin"}));
    EXPECT_EQ(fileBytes(dir.file("out/voices-0000.bin")), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(fileBytes(dir.file("out/voices-0001.bin")), (Bytes{11, 12, 13, 14, 15, 16}));
    EXPECT_NE(x.out.find("  2: zero-size voice entry"), std::string::npos) << x.out;
}

namespace a9 = kxtest::atrac9;

// A battle container of AT9 clips (48 kHz mono with delay and cut, 44.1 kHz
// stereo), a CAF clip, bytes that are no clip, an AT9 file of another
// subformat, and a 48 kHz mono clip whose eleventh superframe is zeros.
struct VoiceFixture {
    // The clips are kept next to the finished container, so that tests can compare the tool's
    // results with each clip's own stream data and options. The order in at9 matches entries 0 and
    // 1; caf is entry 2.
    std::vector<kxtest::atrac9::ToneClip> at9;
    Bytes caf;
    Bytes file;
};

// Tests refer to the six entries by position: 0 and 1 are AT9 clips, 2 is the CAF clip, 3 is no
// clip, 4 has a foreign subformat and 5 breaks off while decoding. Reordering them changes
// expected file names, skip lines and durations.
VoiceFixture voiceFixture() {
    VoiceFixture f;
    // Twelve superframes of 1024 samples, less 374 of delay at the start and 100 cut from the end,
    // leave 12288 - 474 = 11814 samples to hear.
    f.at9.push_back(kxtest::atrac9::toneClip(7, 0, 12, 1, 374, 100));
    f.at9.push_back(kxtest::atrac9::toneClip(6, 2, 10, 2, 0, 0));
    // These are 4410 samples of 2 bytes, which at 22050 Hz last exactly 0.2 s.
    Bytes samples(2 * 4410);
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i + 1] = static_cast<std::uint8_t>(i % 64);
    f.caf = cafImage(samples, 22050.0);
    Bytes otherSubformat = kxtest::atrac9::toneClip(7, 0, 2, 3, 0, 0).file;
    otherSubformat[a9::kFmtData + 24] ^= 1;  // the subformat GUID's first byte
    kxtest::atrac9::ToneClip broken = kxtest::atrac9::toneClip(7, 0, 30, 4, 0, 0);
    // The stream data is the last part of the file, so its start follows from the two sizes.
    // Superframes of this clip are 256 bytes long, and counting from 0 the zeroed one is number
    // 10, the number that the error texts name.
    const std::size_t dataAt = broken.file.size() - broken.stream.data.size();
    std::fill_n(broken.file.begin() + static_cast<std::ptrdiff_t>(dataAt + 10 * 256), 256, std::uint8_t{0});
    f.file = kxtest::voiceContainerOf({f.at9[0].file, f.at9[1].file, f.caf, Bytes(64, 0x5A), otherSubformat, broken.file});
    return f;
}

TEST(KxsoundVoice, InfoGivesEachAt9ClipsStreamAndWhyOtherEntriesAreNoClips) {
    TempFolder dir;
    const VoiceFixture f = voiceFixture();
    dir.write("voicebtl.bin", f.file);
    const auto r = runTool({"info", "--json", dir.file("voicebtl.bin")});
    ASSERT_EQ(r.code, 4) << r.err;  // entry 3 is no clip
    const json file = json::parse(r.out)["files"][0];
    const json& entries = file["entries"];
    ASSERT_EQ(entries.size(), 6u);
    // Without the ATRAC9 decoder info still reads the headers of AT9 clips but adds a message to
    // each. The pointer stays null in a build with the decoder, where the message is expected to
    // be null.
    const json* noDecoder = nullptr;
#if !KX_TEST_ATRAC9
    static const json kNoDecoder = "ATRAC9 not built";
    noDecoder = &kNoDecoder;
#endif
    // Expected values come from the clip's own stream and options, not from literals; the few
    // literals after the calls guard against the writer and the reader being wrong in the same
    // way. The duration follows the trimmed sample count, not the number of superframes.
    const auto expectAt9 = [&](const json& e, const kxtest::atrac9::ToneClip& clip) {
        EXPECT_EQ(e["kind"], "voice");
        EXPECT_EQ(e["codec"], "ATRAC9");
        EXPECT_EQ(e["sampleRate"], clip.stream.sampleRate);
        EXPECT_EQ(e["channels"], clip.stream.channels);
        EXPECT_EQ(e["superframeBytes"], clip.stream.superframeBytes);
        EXPECT_EQ(e["sampleCount"], clip.options.sampleCount);
        EXPECT_EQ(e["encoderDelay"], clip.options.encoderDelay);
        EXPECT_DOUBLE_EQ(e["seconds"].get<double>(), double(clip.options.sampleCount) / clip.stream.sampleRate);
        EXPECT_EQ(e["bytes"], clip.file.size());
        EXPECT_EQ(e["message"], noDecoder != nullptr ? *noDecoder : json(nullptr));
    };
    {
        SCOPED_TRACE("48 kHz mono");
        expectAt9(entries[0], f.at9[0]);
        EXPECT_EQ(entries[0]["superframeBytes"], 256);
        EXPECT_EQ(entries[0]["sampleCount"], 12 * 1024 - 374 - 100);
    }
    {
        SCOPED_TRACE("44.1 kHz stereo");
        expectAt9(entries[1], f.at9[1]);
        EXPECT_EQ(entries[1]["superframeBytes"], 384);
    }
    EXPECT_EQ(entries[2]["codec"], "CAF");
    EXPECT_EQ(entries[2]["sampleRate"], 22050);
    EXPECT_EQ(entries[2]["bits"], 16);
    EXPECT_DOUBLE_EQ(entries[2]["seconds"].get<double>(), 0.2);
    EXPECT_TRUE(entries[2]["message"].is_null());
    EXPECT_FALSE(entries[3].contains("codec"));
    EXPECT_EQ(entries[3]["message"], kxport::sound::kVoiceNotAt9OrCaf);
    EXPECT_FALSE(entries[4].contains("codec"));
    EXPECT_EQ(entries[4]["message"], kxport::sound::kAt9NotAtrac9);
    // A broken superframe shows only when decoded.
    EXPECT_EQ(entries[5]["codec"], "ATRAC9");
    // Entries 3 and 4 add no time. The broken clip counts with its full 30 superframes since info
    // does not decode it, giving about 0.246 + 0.232 + 0.2 + 0.64 = 1.318 s, which the text
    // listing shows as 1.32.
    const double seconds = (12 * 1024 - 474) / 48000.0 + 10 * 1024 / 44100.0 + 0.2 + 30 * 1024 / 48000.0;
    EXPECT_NEAR(file["summary"]["seconds"].get<double>(), seconds, 1e-9);
    // The byte total is the file less its index of six 8-byte entries, so it includes entries that
    // are no clips.
    EXPECT_EQ(file["summary"]["bytes"], f.file.size() - 8 * 6);

    const auto text = runTool({"info", dir.file("voicebtl.bin")});
    ASSERT_EQ(text.code, 4) << text.err;
    EXPECT_NE(text.out.find("  codec     rate   ch  format              duration  superframe  note\n"), std::string::npos)
        << text.out;
    // The two ATRAC9 rows are matched only up to the superframe size because the note after it
    // depends on whether the decoder is built. The CAF row below is matched to its line end, which
    // shows that its note is empty.
    EXPECT_NE(text.out.find("  ATRAC9   48000    1  -                    0.246 s         256"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  ATRAC9   44100    2  -                    0.232 s         384"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  CAF      22050    1  16-bit int LE        0.200 s           -  \n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  -            -    -  -                          -           -  not ATRAC9\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(" bytes of clips, 1.32 s of voice\n"), std::string::npos) << text.out;
}

TEST(KxsoundVoice, RawCopiesTheBytesAndIsForVoiceContainersOnly) {
    TempFolder dir;
    const VoiceFixture f = voiceFixture();
    dir.write("voicebtl.bin", f.file);
    dir.write("fx.bin", kxtest::tableOf({cafImage({1, 2, 3, 4})}));
    // Entry 3 is no clip, but a raw copy needs no decoding, so the run succeeds. The summary
    // counts against the two entries asked for, not the six in the container.
    const auto r = runTool({"extract", dir.file("voicebtl.bin"), "--raw", "--out", dir.file("out"), "0", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind(dir.file("voicebtl.bin") + ": extracted 2 of 2 entries to " + dir.file("out") + " as bin\n", 0), 0u) << r.out;
    EXPECT_EQ(namesIn(dir.file("out")), (std::vector<std::string>{"voicebtl-0000.bin", "voicebtl-0003.bin"}));
    EXPECT_EQ(fileBytes(dir.file("out/voicebtl-0000.bin")), f.at9[0].file);
    EXPECT_EQ(fileBytes(dir.file("out/voicebtl-0003.bin")), Bytes(64, 0x5A));

    // Both refusals are usage errors and must come before any output folder is created, which the
    // two existence checks confirm.
    const auto table = runTool({"extract", dir.file("fx.bin"), "--raw", "--out", dir.file("fx")});
    EXPECT_EQ(table.code, kxport::kxsound::kExitUsage);
    EXPECT_EQ(table.err, "kxsound: " + dir.file("fx.bin") + ": --raw is for voice containers (PC sound table)\n");
    const auto both = runTool({"extract", dir.file("voicebtl.bin"), "--raw", "--format", "wav", "--out", dir.file("x")});
    EXPECT_EQ(both.code, kxport::kxsound::kExitUsage);
    EXPECT_NE(both.err.find("--format excludes --raw"), std::string::npos) << both.err;
    EXPECT_FALSE(fs::exists(dir.file("fx")));
    EXPECT_FALSE(fs::exists(dir.file("x")));
    EXPECT_NE(runTool({"extract", "--help"}).out.find("--raw"), std::string::npos);
}

#if KX_TEST_ATRAC9

// libavcodec's decoding of a clip as 16-bit interleaved samples on the top of
// 32 bits (libsndfile's int interface), the delay dropped, cut at the fact count.
std::vector<int> referenceInts(const kxtest::atrac9::ToneClip& clip) {
    const auto planes = a9::libavcodecDecode(clip.stream);
    std::vector<int> ints;
    // An empty result means that the reference decoder failed. The caller's assertion on the
    // expected size then stops the test instead of comparing nothing with nothing.
    if (planes.empty()) return ints;
    // For the first fixture clip this takes samples 374 to 12187 of the 12288 decoded ones,
    // leaving out the delay at the front and the 100 cut samples at the end.
    for (std::uint32_t i = clip.options.encoderDelay; i < clip.options.encoderDelay + clip.options.sampleCount; ++i) {
        // The planes hold one channel each, so taking one sample from each in turn interleaves
        // them. Multiplying by 65536 moves the 16-bit value to the top half of the int and also
        // works for negative samples.
        for (const auto& plane : planes) ints.push_back(static_cast<int>(a9::toSixteenBit(plane[i]) * 65536));
    }
    return ints;
}

class KxsoundVoiceExtract : public ::testing::TestWithParam<const char*> {};

// Each AT9 clip decodes to libavcodec's samples without the delay and cut at
// the fact count, a CAF clip to its own samples; entries that are no clip or
// do not decode are listed and leave no file.
TEST_P(KxsoundVoiceExtract, At9ClipsDecodeAsLibavcodecDoesWithoutTheDelay) {
    const std::string format = GetParam();
    TempFolder dir;
    const VoiceFixture f = voiceFixture();
    dir.write("voicebtl.bin", f.file);
    std::vector<std::string> args = {"extract", dir.file("voicebtl.bin"), "--out", dir.file("out")};
    // The wav instance passes no --format, so it also checks that WAV is the default.
    if (format != "wav") args.insert(args.end(), {"--format", format});
    const auto r = runTool(args);
    if (format == "flac" && flacMissing()) {
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "kxsound: this build of libsndfile does not write flac\n");
        return;
    }
    // The entries that do not decode fail the run, as play fails on them.
    ASSERT_EQ(r.code, 4) << r.err;
    // The whole output is compared, which fixes the summary line, the order of the skipped entries
    // and their reasons. Entry 5 fails only after ten superframes have been decoded, and the file
    // list below shows that its partial output is gone.
    EXPECT_EQ(r.out, dir.file("voicebtl.bin") + ": extracted 3 of 6 entries to " + dir.file("out") + " as " + format +
                         "; skipped 3:\n"
                         "  3: not an AT9 or CAF clip\n"
                         "  4: not ATRAC9\n"
                         "  5: superframe 10 does not decode\n");
    const std::string x = "." + format;
    EXPECT_EQ(namesIn(dir.file("out")),
              (std::vector<std::string>{"voicebtl-0000" + x, "voicebtl-0001" + x, "voicebtl-0002" + x}));
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const kxtest::atrac9::ToneClip& clip = f.at9[k];
        const std::vector<int> expected = referenceInts(clip);
        ASSERT_EQ(expected.size(), std::size_t{clip.options.sampleCount} * std::size_t(clip.stream.channels));
        const AudioRead back = kxtest::readAudio(dir.file("out/voicebtl-000" + std::to_string(k) + x));
        EXPECT_EQ(back.info.samplerate, clip.stream.sampleRate);
        EXPECT_EQ(back.info.channels, clip.stream.channels);
        // SF_FORMAT_SUBMASK keeps the sample encoding and drops the container type, so the same
        // check holds for WAV and FLAC.
        EXPECT_EQ(back.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        ASSERT_EQ(back.ints.size(), expected.size());
        // Counting the differences gives one failure line with the extent of the damage, where an
        // expectation inside the loop could print thousands.
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) mismatches += back.ints[i] != expected[i] ? 1 : 0;
        EXPECT_EQ(mismatches, 0u) << "of " << expected.size();
    }
    std::vector<SoundEffect> caf(1);
    ASSERT_TRUE(kxport::sound::readCafClip(f.caf.data(), f.caf.size(), caf[0]));
    const AudioRead back = kxtest::readAudio(dir.file("out/voicebtl-0002" + x));
    EXPECT_EQ(back.info.samplerate, 22050);
    EXPECT_EQ(back.ints, topAlignedInts(bytesOf(caf[0]), 16, false));
}

INSTANTIATE_TEST_SUITE_P(Formats, KxsoundVoiceExtract, ::testing::Values("wav", "flac"),
                         [](const auto& test) { return std::string(test.param); });

// A stop is taken between the superframes of a voice, as a user's would land
// in a clip of minutes; the files finished before it stay.
int voicePolls = 0;
// Polls for other kinds of work are ignored, so the count covers decoding steps alone. The
// equality makes the signal go out once. voicePolls must be set back to 0 before the hook is
// installed.
void sigtermInTheSecondVoice(const char* work) {
    if (std::strcmp(work, "voice") == 0 && ++voicePolls == 13) std::raise(SIGTERM);
}

TEST(KxsoundVoice, StopWhileDecodingLeavesNoUnfinishedFile) {
    TempFolder dir;
    const VoiceFixture f = voiceFixture();
    dir.write("voicebtl.bin", f.file);
    voicePolls = 0;
    kxport::kxsound::setStopPollHook(sigtermInTheSecondVoice);
    const auto r = runTool({"extract", dir.file("voicebtl.bin"), "--out", dir.file("out"), "0", "1"});
    // The hook is global to the process, so it has to be removed straight after the run, before an
    // assertion can leave the test with it still installed.
    kxport::kxsound::setStopPollHook(nullptr);
    // The first clip writes 12 superframes; the second is stopped at its first.
    EXPECT_EQ(voicePolls, 13);
    EXPECT_EQ(r.code, kxport::kxsound::kExitTerminated) << r.err;
    // Joining with the path operator gives the platform's own separator before the file name, as
    // the tool's message has it; a plain "/" would not match on Windows.
    const std::string path = kxport::kxsound::utf8Of(kxport::kxsound::fsPath(dir.file("out")) / "voicebtl-0001.wav");
    EXPECT_EQ(r.err, "kxsound: " + path + ": stopped by SIGTERM before it was written\n");
    EXPECT_EQ(namesIn(dir.file("out")), std::vector<std::string>{"voicebtl-0000.wav"});
}

#else

// In a build without the decoder an AT9 clip is skipped with a note and the run still succeeds,
// unlike a clip that fails to decode in a build that has it.
TEST(KxsoundVoice, ExtractListsAt9ClipsAsNotBuiltAndWritesCafClips) {
    TempFolder dir;
    const VoiceFixture f = voiceFixture();
    dir.write("voicebtl.bin", f.file);
    const auto r = runTool({"extract", dir.file("voicebtl.bin"), "--out", dir.file("out"), "0", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("extracted 1 of 2 entries"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  0: ATRAC9 not built\n"), std::string::npos) << r.out;
    EXPECT_EQ(namesIn(dir.file("out")), std::vector<std::string>{"voicebtl-0002.wav"});
}

#endif  // KX_TEST_ATRAC9

// Every failure: its status, one line naming the file and the reason, and no
// output left behind.
TEST(KxsoundErrors, EachFailureHasItsStatusAndOneLine) {
    TempFolder dir;
    dir.write("fx.bin", kxtest::tableOf({cafImage({1, 2, 3, 4})}));
    dir.write("bank.bin", sampleBank().build());
    SblkWriter v8 = sampleBank();
    // Apart from the version this is the same bank as bank.bin, so the version is the one thing
    // that can be refused.
    v8.version = 8;
    dir.write("v8.bin", v8.build());
    dir.write("junk.bin", Bytes(64, 0xEE));
    dir.write("short.dat", Bytes{16, 0, 0, 0});
    // Stands for an output that already exists: as a folder name it must fail, and as a table it
    // must be refused without --force. Its single byte is checked again after the loop.
    dir.write("taken.bin", Bytes{42});
    fs::create_directory(dir.file("folder"));
    const std::string fx = dir.file("fx.bin");
    const std::string out = dir.file("new.bin");
    const std::string missing = dir.file("missing.bin");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;  // the start of the error line, after "kxsound: "
    };
    // The expected codes group the failures: 1 for a failed operation, 2 for wrong usage, 3 for an
    // input that cannot be read, 4 for bad data and 5 for an existing output. Messages are
    // compared as prefixes, so a case may leave out the tail of the line, as the one packing a
    // sound table does.
    const std::vector<Case> cases = {
        {{}, 2, "A subcommand is required"},
        {{"mix", fx}, 2, "unknown command \"mix\""},
        {{"info"}, 2, "file is required"},
        {{"extract", fx}, 2, "--out is required"},
        {{"extract", fx, "--out", dir.file("x"), "--format", "mp3"}, 2, "--format: mp3 not in {wav,flac,caf}"},
        {{"extract", fx, "--out", dir.file("x"), "3"}, 2, fx + ": no entry 3 (it holds 1)"},
        {{"play", fx, "0", "--fade-in", "700"}, 2, "--fade-in: 700 not in {500,1000,2000}"},
        {{"play", fx, "0", "--category", "2"}, 2, "--category: 2 not in {0,1}"},
        {{"play", fx, "5"}, 2, fx + ": no sound 5 (it holds 1)"},
        {{"extract", fx, "--out", dir.file("taken.bin")}, 1, dir.file("taken.bin") + ": cannot create the folder"},
        {{"info", missing}, 3, missing + ": No such file or directory"},
        {{"convert", missing, "--table", out}, 3, missing + ": No such file or directory"},
        {{"pack", missing, "--table", out}, 3, missing + ": No such file or directory"},
        {{"info", dir.file("junk.bin")}, 4, dir.file("junk.bin") + ": not a sound table, SBlk bank or CAF clip"},
        {{"info", dir.file("v8.bin")}, 4, dir.file("v8.bin") + ": SBlk version not 9"},
        {{"info", "--voice", dir.file("short.dat")}, 4, dir.file("short.dat") + ": not a voice container"},
        {{"convert", fx, "--table", out}, 4, fx + ": not an SBlk bank (read as a PC sound table)"},
        {{"pack", fx, "--table", out}, 4, fx + ": "},
        {{"pack", dir.file("folder"), "--table", out}, 3, dir.file("folder") + ": is a folder"},
        {{"info", dir.file("folder")}, 3, dir.file("folder") + ": is a folder"},
        {{"play", fx, "0", "--fade-out-after", "-1"}, 2, "--fade-out-after: -1 is not a number of seconds from 0 to 86400"},
        {{"play", fx, "0", "--fade-out-after", "1e300"}, 2, "--fade-out-after: 1e300 is not a number of seconds"},
        {{"play", fx, "0", "--volume", "1.5"}, 2, "--volume: 1.5 is not a volume from 0.0 to 1.0"},
        {{"play", fx, "0", "--volume", "-0.1"}, 2, "--volume: -0.1 is not a volume"},
        {{"play", dir.file("bank.bin"), "3"}, 4, dir.file("bank.bin") + ": sound 3 has no samples (no wave element)"},
        {{"convert", dir.file("bank.bin"), "--table", dir.file("taken.bin")}, 5,
         dir.file("taken.bin") + ": output exists (use --force to replace it)"},
        {{"pack", dir.file("fx.bin"), "--table", dir.file("taken.bin")}, 5, dir.file("taken.bin") + ": output exists"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = runTool(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err.rfind("kxsound: " + c.message, 0), 0u) << r.err;
        // The first newline being the last character means exactly one line. The prefix check
        // before it already fails on empty output, for which both sides here would be equal.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_EQ(fileBytes(dir.file("taken.bin")), Bytes{42});
    // The full listing catches new.bin, the folder x or a temporary file left behind by one of the
    // refused runs.
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"bank.bin", "folder", "fx.bin", "junk.bin", "short.dat", "taken.bin", "v8.bin"}));
}

// A long path costs the error line nothing: the reason is the one a short
// path gets.
TEST(KxsoundErrors, ALongPathKeepsTheReason) {
    TempFolder dir;
    std::string deep = dir.path();
    while (deep.size() < 230) deep += "a-folder-with-a-long-name/";
    ASSERT_TRUE(fs::create_directories(fs::u8path(deep)));
    const Bytes notAContainer{16, 0, 0, 0};
    dir.write("short.dat", notAContainer);
    const std::string longPath = deep + "short.dat";
    std::ofstream(fs::u8path(longPath), std::ios::binary).write(reinterpret_cast<const char*>(notAContainer.data()), 4);
    ASSERT_GE(longPath.size(), 240u);

    // The short path supplies the expected reason, so its wording, which may depend on the system,
    // is not written into the test. Both files have the same four bytes, leaving the path as the
    // one difference.
    const auto nearby = runTool({"info", "--voice", dir.file("short.dat")});
    const auto far = runTool({"info", "--voice", longPath});
    EXPECT_EQ(nearby.code, 4);
    EXPECT_EQ(far.code, 4);
    const std::string reason = nearby.err.substr(("kxsound: " + dir.file("short.dat")).size());
    // Makes sure that something follows the general phrase. Without this, two messages that had
    // both lost their detail would still compare equal.
    EXPECT_GT(reason.size(), std::string(": not a voice container: \n").size()) << nearby.err;
    EXPECT_EQ(far.err, "kxsound: " + longPath + reason);
}

TEST(KxsoundOutputs, ReplacedOnlyWithForceAndNeverLeftHalfWritten) {
    TempFolder dir;
    dir.write("bank.bin", sampleBank().build());
    dir.write("sndeff.bin", Bytes{1, 2, 3});
    const std::string table = dir.file("sndeff.bin");
    // The refusal has to leave the old content alone, so both the status and the three bytes are
    // checked before the forced run replaces them.
    EXPECT_EQ(runTool({"convert", dir.file("bank.bin"), "--table", table}).code, 5);
    EXPECT_EQ(fileBytes(table), (Bytes{1, 2, 3}));
    ASSERT_EQ(runTool({"convert", dir.file("bank.bin"), "--table", table, "--force"}).code, 0);
    std::vector<SoundEffect> effects;
    EXPECT_TRUE(kxport::sound::loadSoundTable(dir.path(), effects));
    EXPECT_EQ(effects.size(), 5u);

    // Extract checks every name before writing any; with --force it rewrites them.
    const std::string outDir = dir.file("out");
    // Writing entry 1 alone sets up a clash on the second name of the full run. If names were
    // checked one at a time while writing, sndeff-0000.wav would appear before the failure, and
    // the listing compared below would differ.
    ASSERT_EQ(runTool({"extract", table, "--out", outDir, "1"}).code, 0);
    const auto before = namesIn(outDir);
    EXPECT_EQ(before, (std::vector<std::string>{"sndeff-0001.wav"}));
    EXPECT_EQ(runTool({"extract", table, "--out", outDir}).code, 5);
    EXPECT_EQ(namesIn(outDir), before);
    EXPECT_EQ(runTool({"extract", table, "--out", outDir, "--force"}).code, 0);
    // Entries 3 and 4 of the table hold no samples, so they give no files even with --force.
    EXPECT_EQ(namesIn(outDir), (std::vector<std::string>{"sndeff-0000.wav", "sndeff-0001.wav", "sndeff-0002.wav"}));

    // A pack that fails on its last input writes nothing at all.
    dir.write("bad.wav", Bytes(100, 7));
    // The first input is good and was read before the second failed, so the missing table shows
    // that output starts only once the inputs are accepted.
    EXPECT_EQ(runTool({"pack", dir.file("out/sndeff-0000.wav"), dir.file("bad.wav"), "--table", dir.file("new.bin")}).code, 4);
    EXPECT_FALSE(fs::exists(dir.file("new.bin")));
    for (const std::string& name : namesIn(dir.path())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

TEST(KxsoundOutputs, NamesComeFromTheInputsStemAndNumbersOnly) {
    TempFolder dir;
    // In the name, the space and each of the four shell characters become an underscore, giving
    // we_ird___name_. A stem that starts with a dot gets "sound" in front, so the result is not a
    // hidden file.
    dir.write("we ird;$(name).bin", kxtest::tableOf({cafImage({1, 2, 3, 4})}));
    dir.write(".hidden", kxtest::tableOf({cafImage({1, 2, 3, 4})}));
    ASSERT_EQ(runTool({"extract", dir.file("we ird;$(name).bin"), "--out", dir.file("o")}).code, 0);
    ASSERT_EQ(runTool({"extract", dir.file(".hidden"), "--out", dir.file("o")}).code, 0);
    EXPECT_EQ(namesIn(dir.file("o")), (std::vector<std::string>{"sound.hidden-0000.wav", "we_ird___name_-0000.wav"}));
}

// Non-ASCII letters stay as they are, so that "Bär" and "Bör" (once both
// "B__") no longer give the same name; bytes that are no UTF-8 (possible in
// POSIX names only) keep their value.
TEST(KxsoundOutputs, NamesKeepNonAsciiLettersAndNeverCollide) {
    using kxport::kxsound::fsPath;
    // The inputs extract into one folder without --force, so two that mapped to the same name
    // would make the later run fail with an existing output. A space still becomes an underscore
    // next to non-ASCII letters, as the third case shows.
    TempFolder dir;
    std::vector<std::pair<std::string, std::string>> cases = {
        {"B\xC3\xA4r.bin", "B\xC3\xA4r-0000.wav"},
        {"B\xC3\xB6r.bin", "B\xC3\xB6r-0000.wav"},
        {"\xE5\xA3\xB0 1.bin", "\xE5\xA3\xB0_1-0000.wav"},
    };
#ifndef _WIN32
    // A byte that is not valid UTF-8 is written as % and its two hex digits. Distinct bytes
    // therefore give distinct names: FF and FE do not meet in one placeholder.
    cases.push_back({"x\xFF.bin", "x%FF-0000.wav"});
    cases.push_back({"x\xFE.bin", "x%FE-0000.wav"});
#endif
    std::vector<std::string> expected;
    for (const auto& [input, output] : cases) {
        const Bytes table = kxtest::tableOf({cafImage({1, 2, 3, 4})});
        // The file is written through fsPath instead of TempFolder::write because the latter
        // builds its path from a narrow string, which Windows would read in the local code page
        // rather than as UTF-8.
        std::ofstream(fsPath(dir.file(input)), std::ios::binary).write(reinterpret_cast<const char*>(table.data()),
                                                                      static_cast<std::streamsize>(table.size()));
        const auto r = runTool({"extract", dir.file(input), "--out", dir.file("o")});
        EXPECT_EQ(r.code, 0) << input << ": " << r.err;
        expected.push_back(output);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(dir.file("o")), expected);
}

// A stop request (SIGINT or SIGTERM) in the middle of writing: the status
// shells expect, one line, and neither the output nor a temporary left.
struct StopCase {
    // The part before the first underscore picks the command to run, so a name has to start with
    // convert, pack or extract.
    const char* name;
    const char* work;  // the poll at which the signal is raised ...
    int poll;          // ... the how-manieth
    int signal;
    int code;
};
// The poll hook receives nothing but the kind of work, so the current case and the poll count
// reach it through these globals. stopCase must point to a case before the hook is installed,
// since raiseAtPoll reads it without a check.
const StopCase* stopCase = nullptr;
int stopPolls = 0;
void raiseAtPoll(const char* work) {
    // std::raise returns after the handler has run, so the stop is already recorded when the hook
    // returns to the tool. Comparing with == raises the signal once even if more polls follow.
    if (std::strcmp(work, stopCase->work) == 0 && ++stopPolls == stopCase->poll) std::raise(stopCase->signal);
}

class KxsoundStop : public ::testing::TestWithParam<StopCase> {};

// Runs one command with a signal raised at a chosen poll, then compares the folder with its state
// before the run. The last step repeats the command without the hook, which would be refused if an
// output had been left behind.
TEST_P(KxsoundStop, LeavesNoUnfinishedOutput) {
    const StopCase& param = GetParam();
    TempFolder dir;
    SblkWriter bank;  // a table of about 2 MiB: written in several pieces
    // Four sounds of 10000 frames decode to 4 * 10000 * 28 * 2 = 2240000 bytes, enough for a
    // second "write" poll to occur inside the table.
    for (std::uint32_t i = 0; i < 4; ++i) bank.addSound(wave(196, 0, kxtest::hevagFrames(10000, i)));
    dir.write("bank.bin", bank.build());
    std::vector<int> pcm(20000);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int>(i * 40000);
    ASSERT_TRUE(kxtest::writeAudio(dir.file("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, pcm));
    ASSERT_TRUE(kxtest::writeAudio(dir.file("b.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, pcm));
    // Created in advance so that extract adds nothing to the top folder, and the listing taken
    // before the run stays valid for the three commands.
    fs::create_directory(dir.file("x"));
    dir.write("table.bin", kxtest::tableOf({cafImage(Bytes(4000, 1)), cafImage(Bytes(4000, 2))}));
    const std::map<std::string, std::vector<std::string>> runs = {
        {"convert", {"convert", dir.file("bank.bin"), "--table", dir.file("out.bin")}},
        {"pack", {"pack", dir.file("a.wav"), dir.file("b.wav"), "--table", dir.file("out.bin")}},
        {"extract", {"extract", dir.file("table.bin"), "--out", dir.file("x")}},
    };
    const std::vector<std::string> before = namesIn(dir.path());

    stopCase = &param;
    stopPolls = 0;
    kxport::kxsound::setStopPollHook(raiseAtPoll);
    const std::string command = std::string(param.name).substr(0, std::string(param.name).find('_'));
    const auto r = runTool(runs.at(command));
    kxport::kxsound::setStopPollHook(nullptr);

    // The count must be exactly the chosen poll: a lower one means that the signal was never
    // raised, a higher one that the command carried on with the same work afterwards.
    EXPECT_EQ(stopPolls, param.poll);
    EXPECT_EQ(r.code, param.code) << r.err;
    EXPECT_NE(r.err.find(param.signal == SIGTERM ? "stopped by SIGTERM" : "stopped by Ctrl-C"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(namesIn(dir.path()), before);
    for (const std::string& name : namesIn(dir.file("x"))) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;

    // The same command runs whole afterwards.
    const auto again = runTool(runs.at(command));
    EXPECT_EQ(again.code, 0) << again.err;
}

// What a killed run (no chance to clean up) leaves, a --force run of the same
// output clears; other files that only look alike stay.
TEST(KxsoundOutputs, ForceClearsTheTemporariesOfItsOutputs) {
    TempFolder dir;
    dir.write("bank.bin", sampleBank().build());
    // A temporary is the output's name, ".tmp-" and six characters. The names to be kept each miss
    // that in one way: another output, five characters, or more text after the six.
    const std::vector<std::string> left = {"sndeff.bin.tmp-a1B2c3", "sndeff.bin.tmp-XXXXXX"};
    const std::vector<std::string> kept = {"other.bin.tmp-a1B2c3", "sndeff.bin.tmp-a1B2c", "sndeff.bin.tmp-a1B2c3.keep"};
    for (const std::string& name : left) dir.write(name, Bytes{1});
    for (const std::string& name : kept) dir.write(name, Bytes{1});
    // Succeeds without --force because the output itself does not exist yet. It has to exist for
    // the forced run, which then replaces it and clears the two leftovers.
    ASSERT_EQ(runTool({"convert", dir.file("bank.bin"), "--table", dir.file("sndeff.bin")}).code, 0);
    EXPECT_TRUE(fs::exists(dir.file(left[0])));  // without --force nothing is removed
    ASSERT_EQ(runTool({"convert", dir.file("bank.bin"), "--table", dir.file("sndeff.bin"), "--force"}).code, 0);
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"bank.bin", "sndeff.bin"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(dir.path()), expected);
}

// The expected statuses are 128 plus the signal number: 130 for SIGINT (2) and 143 for SIGTERM
// (15). The polls cover the middle of a table, the moment before an output gets its final name and
// the gap between two inputs.
INSTANTIATE_TEST_SUITE_P(
    Commands, KxsoundStop,
    ::testing::Values(StopCase{"convert_in_the_table", "write", 2, SIGINT, 130},
                      StopCase{"convert_at_the_rename", "commit", 1, SIGTERM, 143},
                      StopCase{"pack_between_inputs", "pack", 2, SIGTERM, 143},
                      StopCase{"extract_in_the_first_file", "commit", 1, SIGINT, 130}),
    [](const auto& test) { return std::string(test.param.name); });

// The progress of convert runs over every byte of the table, from its first
// piece on.
std::chrono::steady_clock::time_point convertTime;
std::chrono::steady_clock::time_point convertNow() { return convertTime; }
// Uses the stop poll hook as a clock drive and raises no signal. Three seconds per piece exceed
// both the initial second of silence and the redraw interval, so each piece written produces a
// progress line.
void threeSecondsPerPiece(const char* work) {
    if (std::strcmp(work, "write") == 0) convertTime += std::chrono::seconds(3);
}

TEST(KxsoundConvert, ProgressCoversTheWholeTable) {
    TempFolder dir;
    SblkWriter bank;
    for (std::uint32_t i = 0; i < 3; ++i) bank.addSound(wave(196, 0, kxtest::hevagFrames(10000, i)));
    dir.write("bank.bin", bank.build());
    // The clock and the hook are both global and work as a pair, so they are set before the run
    // and both taken back before the first assertion.
    kxport::kxsound::setProgressClock(convertNow);
    kxport::kxsound::setStopPollHook(threeSecondsPerPiece);
    const auto r = runTool({"convert", dir.file("bank.bin"), "--table", dir.file("sndeff.bin")});
    kxport::kxsound::setStopPollHook(nullptr);
    kxport::kxsound::setProgressClock(nullptr);
    ASSERT_EQ(r.code, 0) << r.err;
    // One line per piece written: the table, then each clip's header and samples.
    const std::string size = std::to_string(fs::file_size(dir.file("sndeff.bin")));
    // Three sounds give 1 + 3 * 2 = 7 pieces. The first is the table of three 8-byte entries,
    // hence the 24 bytes on the first line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 7) << r.err;
    EXPECT_EQ(r.err.rfind("convert: 24/" + size + " (0%)\n", 0), 0u) << r.err;
    const std::string last = "convert: " + size + "/" + size + " (100%)\n";
    EXPECT_EQ(r.err.find(last), r.err.size() - last.size()) << r.err;
}

TEST(KxsoundPack, QuietPrintsTheSummaryOnlyWithCountsInTheirNumber) {
    TempFolder dir;
    ASSERT_TRUE(kxtest::writeAudio(dir.file("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, {1 << 16, 2 << 16}));
    const auto quiet = runTool({"--quiet", "pack", dir.file("a.wav"), "--table", dir.file("one.bin")});
    ASSERT_EQ(quiet.code, 0) << quiet.err;
    // The 80 bytes are 8 for the one table entry, 68 for the CAF headers and 4 for the two 16-bit
    // samples.
    EXPECT_EQ(quiet.out, dir.file("one.bin") + ": 1 CAF clip, 80 bytes\n");
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
    // The same input may be given twice; it fills two entries, and the summary changes from "clip"
    // to "clips".
    const auto loud = runTool({"pack", dir.file("a.wav"), dir.file("a.wav"), "--table", dir.file("two.bin")});
    ASSERT_EQ(loud.code, 0) << loud.err;
    EXPECT_NE(loud.out.find("  1: " + dir.file("a.wav") + ": "), std::string::npos) << loud.out;
    EXPECT_NE(loud.out.find(": 2 CAF clips, "), std::string::npos) << loud.out;
    const auto info = runTool({"info", dir.file("one.bin")});
    EXPECT_NE(info.out.find(": PC sound table, 80 bytes, 1 sound (1 CAF); 0.00 s and 4 bytes of samples"), std::string::npos)
        << info.out;
}

TEST(KxsoundHelp, VersionIsTheProjects) {
    const auto r = runTool({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "kxsound " KXSOUND_TEST_VERSION "\n");
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(KxsoundHelp, EveryCommandHasHelpWithTheExitStatuses) {
    // The empty string stands for the tool's general help, for which --help is passed without a
    // command.
    for (const char* command : {"", "info", "extract", "convert", "pack", "play"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args;
        if (*command != '\0') args.emplace_back(command);
        args.emplace_back("--help");
        const auto r = runTool(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(r.out.find("Exit status: 0 done"), std::string::npos) << r.out;
        if (*command != '\0') {
            EXPECT_NE(r.out.find(command), std::string::npos);
        }
    }
}

// The progress display's time source in these tests: moved by hand.
std::chrono::steady_clock::time_point progressTime;
// Read at the moment of each call, so moving progressTime is enough to make time pass for the
// bars, and the test needs no sleeping.
std::chrono::steady_clock::time_point progressNow() { return progressTime; }

// Work that ends within a second shows nothing; longer work a bar redrawn in
// place on a terminal, plain lines elsewhere, nothing when quiet.
TEST(KxsoundProgress, ShowsOnlyWorkOverASecondInTheFormOfItsStream) {
    using kxport::kxsound::Console;
    using kxport::kxsound::Progress;
    struct Case {
        bool terminal;
        bool quiet;
        bool slow;
        std::string expected;
    };
    // Cases are used by position: the fourth is the one that finishes early. On a terminal each
    // redraw starts with a carriage return and the newline comes once at the end; elsewhere each
    // report is a line of its own.
    const std::vector<Case> cases = {
        {true, false, true, "\rwork [###############...............]  50% 5/10\rwork [##############################] 100% 10/10\n"},
        {false, false, true, "work: 5/10 (50%)\nwork: 10/10 (100%)\n"},
        {true, true, true, ""},
        {false, false, false, ""},
    };
    // Created at full size, because the consoles are built on these streams and growing the vector
    // later would move them.
    std::vector<std::ostringstream> streams(cases.size());
    std::ostringstream out;
    std::vector<Console> consoles;
    for (std::size_t i = 0; i < cases.size(); ++i) consoles.push_back(Console{out, streams[i], cases[i].terminal, cases[i].quiet});
    {
        // The bars live in an inner scope since the last state is drawn when a bar is destroyed;
        // the streams may be compared only after that.
        std::vector<std::unique_ptr<Progress>> bars;
        for (const Console& console : consoles) bars.push_back(std::make_unique<Progress>(console, "work", 10, progressNow));
        progressTime += std::chrono::milliseconds(999);
        bars[3]->advance(5);
        bars[3].reset();  // ends within a second: nothing shown
        // This brings the clock to 1100 ms, past the silent first second, so the next call draws
        // 50%. The call 99 ms later falls too soon after it to draw. advance takes the position
        // reached, not a step: 5 and then 10 end at 10 of 10.
        progressTime += std::chrono::milliseconds(101);
        for (const auto& bar : bars) {
            if (bar) bar->advance(5);
        }
        progressTime += std::chrono::milliseconds(99);
        for (const auto& bar : bars) {
            if (bar) bar->advance(10);  // within the redraw interval: drawn by the end
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(streams[i].str(), cases[i].expected) << i;
}

}  // namespace
