// Writes a small starting corpus for every fuzz target: valid inputs of each
// format, built with the same byte writers as the tests.
//   make_corpus OUTPUT_FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "atrac9_writer.h"
#include "caf_image.h"
#include "hostile_sound_files.h"
#include "sblk_writer.h"

namespace {

using kxtest::ByteWriter;
using kxtest::Bytes;
namespace fs = std::filesystem;

// Set once by main from its argument before the first put; each corpus file lands in a folder
// below it named after the fuzz target.
fs::path root;

// Creates the target's folder if needed and truncates a file of the same name, so a second run
// replaces its own output. Files under other names stay where they are.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(root / target);
    std::ofstream out(root / target / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds count frames of 16 bytes: two header bytes, then 14 random ones. The generator is seeded
// with salt alone and reduced with % instead of a library distribution, so the same arguments give
// the same bytes on every platform and the corpus is reproducible.
Bytes frames(std::size_t count, unsigned salt, bool silentSome) {
    std::mt19937 rng(salt);
    Bytes out(count * 16);
    for (std::size_t f = 0; f < count; ++f) {
        for (std::size_t i = 2; i < 16; ++i) out[f * 16 + i] = static_cast<std::uint8_t>(rng());
        const unsigned predictor = rng() % 128;
        // The seven-bit predictor is split over both header bytes: its low four bits go into the
        // high nibble here, its upper three into the high nibble of the next byte. Predictor 83
        // (0x53) gives 0x3s and 0x5f, where s is a number from 0 to 12 and f the flag nibble.
        out[f * 16] = static_cast<std::uint8_t>(((predictor & 15) << 4) | (rng() % 13));
        // With silentSome, flag 7 goes on frames 4, 9, 14 and so on; a run of fewer than five
        // frames gets none.
        out[f * 16 + 1] = static_cast<std::uint8_t>((predictor & 0xF0) | (silentSome && f % 5 == 4 ? 7 : 0));
    }
    return out;
}

// Bits count from the top of the first byte, as a most-significant-bit-first reader takes them:
// bit 43 is 0x10 in byte 5. Each position must be below size * 8, since it indexes the buffer
// directly.
Bytes withBits(std::size_t size, std::initializer_list<int> ones) {
    Bytes out(size, 0);
    for (int bit : ones) out[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    return out;
}

// Copies the floats in the byte order of the machine that runs this, which is also how Input::take
// reads them back. The corpus therefore suits targets run on machines of the same byte order.
Bytes floats(std::initializer_list<float> values) {
    Bytes out;
    for (float v : values) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        out.insert(out.end(), p, p + sizeof v);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    root = argv[1];

    const Bytes clip16 = kxtest::cafImage(Bytes(64, 3));
    put("caf", "pcm16", clip16);
    put("caf", "float-be", kxtest::cafImage(Bytes(64, 1), 48000.0, 1, 2, 32));
    // A whole 16-byte chunk follows the finished CAF image: a tag, an eight-byte big-endian length
    // of 4, and four bytes of content.
    put("caf", "pcm8-extra-chunk", ByteWriter{}.raw(kxtest::cafImage(Bytes(9, 9), 8000.0, 0, 1, 8)).tag("free").be(4, 8).zeros(4).bytes);

    // Table entries are offset and length, eight bytes each, so the data behind three entries
    // starts at 24, behind one at 8 and behind four at 32. These offsets must change whenever an
    // entry is added or removed. In the first table the second clip is six zero bytes with no CAF
    // header, and the third entry is empty.
    const auto clipLength = static_cast<std::uint32_t>(clip16.size());
    put("sound_table", "two-clips",
        kxtest::tableImage({{24, clipLength}, {24 + clipLength, 6}, {0, 0}}, ByteWriter{}.raw(clip16).zeros(6).bytes));
    put("sound_table", "raw", kxtest::tableImage({{8, 5}}, Bytes{1, 2, 3, 4, 5}));
    // Entries that share one CAF clip, one that lies inside the table, one past the end.
    put("sound_table", "shared-caf",
        kxtest::tableImage({{32, clipLength}, {32, clipLength}, {8, 4}, {32, 0xFFFF}}, clip16));
    // The data chunk comes before the desc chunk that describes it, and the table entry gives
    // length 0 although a CAF image starts at its offset. The desc fields add up to the declared
    // 32 bytes: an eight-byte rate, the four-byte tag and five four-byte numbers.
    put("sound_table", "caf-chunk-order",
        kxtest::tableImage({{8, 0}}, ByteWriter{}.tag("caff").be(1, 2).be(0, 2).tag("data").be(8, 8).zeros(8)
                                         .tag("desc").be(32, 8).f64be(44100.0).tag("lpcm").be(0, 4).be(2, 4).be(1, 4).be(1, 4).be(16, 4).bytes));
    put("sound_table", "4096-entries-one-clip", kxtest::tableOfOneClip(2000));

    kxtest::SblkWriter bank;
    bank.addSound({196, 0, 0, frames(3, 1, false)}).addSound({184, 5, 3, frames(4, 2, true)}).addSound({160, 0, 0, {}});
    // Puts one more element in front of those the third sound already has; that sound was added
    // with no wave bytes.
    bank.sounds[2].elements.insert(bank.sounds[2].elements.begin(), {0x0200, 0});
    put("sblk", "three-sounds", bank.build());
    put("sblk", "empty", kxtest::SblkWriter{}.build());
    put("sblk", "shared-wave", kxtest::bankOfOneWave(4096, 64));
    kxtest::SblkWriter stereo;
    stereo.addSound({189, 0, 3, frames(8, 4, true)}).addSound({195, 68, 3, frames(6, 5, false)});
    stereo.waves[1].streamOffset = 0;  // the second sound's stream is the first's
    put("sblk", "stereo-overlapping", stereo.build());
    kxtest::SblkWriter pastEnd;
    pastEnd.addSound({177, 0, 0, frames(2, 6, false)});
    // Only one sound is added, so a count of 40 makes the reader expect far more table entries
    // than the image holds.
    pastEnd.soundCountOverride = 40;
    put("sblk", "table-past-the-end", pastEnd.build());

    // The leading byte is the channel count, which the target reduces modulo 9. Twelve frames
    // divide evenly by one, two and three channels, leaving 12, 6 or 4 frames for each; every one
    // of these inputs decodes to 12 * 28 = 336 samples in total.
    for (int channels = 1; channels <= 3; ++channels) {
        Bytes input{static_cast<std::uint8_t>(channels)};
        const Bytes f = frames(12, static_cast<unsigned>(channels), true);
        input.insert(input.end(), f.begin(), f.end());
        put("hevag", "channels-" + std::to_string(channels), input);
    }
    // Zero channels and less than one frame of data: the target expects an empty output.
    put("hevag", "no-channels", Bytes{0, 1, 2, 3});
    // Six mono frames with predictor 4 and every sample nibble at 7, the largest positive four-bit
    // value. Because the sign never changes, the prediction keeps building on itself towards the
    // 16-bit limit, where both engines must clamp alike.
    Bytes saturating{1};
    for (int f = 0; f < 6; ++f) {
        const Bytes frame = {0x40, 0x00, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
        saturating.insert(saturating.end(), frame.begin(), frame.end());
    }
    put("hevag", "saturating", saturating);

    // mode (locate both banks), offset, size, then the container.
    const Bytes table = ByteWriter{}.le(24, 4).le(4, 4).le(24, 4).le(100, 4).le(8, 4).le(2, 4).zeros(16).bytes;
    // The table is 40 bytes: six words and 16 zeros. Here it starts the container and the size
    // field matches it exactly; the next input places it behind eight bytes of padding and gives 8
    // as the offset.
    put("voice_banks", "located", ByteWriter{}.le(3, 1).le(0, 4).le(table.size(), 4).raw(table).bytes);
    put("voice_banks", "offset", ByteWriter{}.le(1, 1).le(8, 4).le(40, 4).zeros(8).raw(table).bytes);
    // A bank size far beyond the file, and a table word that claims most of it.
    put("voice_banks", "claims-more", ByteWriter{}.le(3, 1).le(0, 4).le(0x7FFFFFFF, 4).le(0x40000000, 4).le(8, 4).zeros(32).bytes);
    // The offset field holds 1 although the table lies 4096 bytes in, and the mode has bit 4 set,
    // unlike the plain offset input. The size field, 4160, is 24 more than the 4136 bytes that
    // follow.
    put("voice_banks", "offset-pages", ByteWriter{}.le(5, 1).le(1, 4).le(4096 + 64, 4).zeros(4096).raw(table).bytes);
    put("voice_banks", "story-only", ByteWriter{}.le(1, 1).le(0, 4).le(table.size() + 8, 4).raw(table).zeros(8).bytes);

    // kind, components, key count, keys (time, interpolation, vector count, 12 floats), then times.
    Bytes channel = {5, 3, 3};
    // Each key takes 54 bytes: a four-byte time, two single bytes and 12 floats. The first starts
    // at byte 3, right after the header. The middle key gets a different interpolation code from
    // its neighbours, so both spans have unlike ends.
    for (float time : {0.0f, 2.0f, 5.0f}) {
        const Bytes t = floats({time});
        channel.insert(channel.end(), t.begin(), t.end());
        channel.push_back(time == 2.0f ? 2 : 1);
        channel.push_back(3);
        const Bytes data = floats({0.1f, 0.2f, 0.9f, 0.0f, 1.0f, -1.0f, 0.5f, 0.5f, 0.5f, 0, 0, 0});
        channel.insert(channel.end(), data.begin(), data.end());
    }
    // With keys at 0, 2 and 5, these times fall before the first key, inside both spans, just
    // under a whole frame, and after the last key.
    const Bytes times = floats({-1.0f, 0.5f, 2.99995f, 3.5f, 4.25f, 9.0f});
    channel.insert(channel.end(), times.begin(), times.end());
    put("channel", "rotation", channel);
    // The variants patch single bytes of the finished input: 0 is the kind, 1 the component count,
    // and 7 the first key's interpolation, after three header bytes and the four-byte time. A
    // change to the key layout above moves that last index.
    Bytes stepped = channel;
    stepped[0] = 1;  // translation
    stepped[7] = 0;  // first key steps
    put("channel", "translation-steps", stepped);
    Bytes scale = channel;
    scale[0] = 11;
    scale[1] = 1;
    put("channel", "scale-one-component", scale);

    Bytes pose = {3, 0, 0, 0, 2, 1, 3, 1};
    const Bytes key = ByteWriter{}.raw(floats({0.0f})).le(1, 1).le(1, 1).raw(floats({1, 2, 3, 0, 0, 0})).bytes;
    pose.insert(pose.end(), key.begin(), key.end());
    pose.insert(pose.end(), {0, 1, 1, 3, 1});
    pose.insert(pose.end(), key.begin(), key.end());
    pose.insert(pose.end(), 7);
    const Bytes tail = floats({1.5f, 2.25f, 0.5f});
    pose.insert(pose.end(), tail.begin(), tail.end());
    put("pose", "two-clips", pose);
    Bytes blendOnly = pose;
    blendOnly[blendOnly.size() - 13] = 3;  // the selector byte before the three floats: blend without clip b
    put("pose", "blend-without-b", blendOnly);
    put("pose", "empty-skeleton", Bytes{0, 1, 1, 0, 0, 7});

    // compiled_pose: bones, rest mode, clip flags, then per clip its style and
    // (shaped) tracks, empty tail, keys, span mode and value, start in eighths,
    // time and interpolation modes, generator state, per track flags, defects;
    // then checks of two frames, a weight and the null selector.
    const auto shaped = [](ByteWriter& w, int tracks, int emptyTail, int keys, int spanMode, int span, int start, int interpolation) {
        w.le(0, 1).le(tracks, 1).le(emptyTail, 1).le(keys, 2).le(spanMode, 1).le(span, 2).le(static_cast<std::uint16_t>(start), 2);
        w.le(0, 1).le(interpolation, 1).le(7, 4);
    };
    // Writes all nine bytes whatever the kind, so a frame has a fixed length and unused fields
    // cannot shift the next one. Negative small and fine values are stored as two's complement
    // bytes, -3 as 0xFD.
    const auto frame = [](ByteWriter& w, int kind, int whole, int small, int fine, float raw) {
        w.le(kind, 1).le(static_cast<std::uint16_t>(whole), 2).le(static_cast<std::uint8_t>(small), 1);
        w.le(static_cast<std::uint8_t>(fine), 1).raw(floats({raw}));
    };
    // Appends the checks that end each compiled_pose input. A check is 24 bytes: two frames, a
    // code byte and a float for the weight, and the null selector. It must come after the last
    // clip.
    const auto checks = [&frame](ByteWriter& w) {
        w.le(3, 1);
        frame(w, 1, 5, 0, 0, 0.0f);  // whole frames
        frame(w, 4, 7, 0, 77, 0.0f);
        w.le(2, 1).raw(floats({0.0f})).le(0, 1);
        frame(w, 2, 0, 1, 2, 0.0f);  // just past the near-whole thresholds
        frame(w, 3, 0, -3, -2, 0.0f);
        w.le(3, 1).raw(floats({0.0f})).le(0, 1);
        frame(w, 11, 40000, 0, 0, 0.0f);  // inside, past and around the limit of the keyed span
        frame(w, 13, 0, -1, 0, 0.0f);
        w.le(15, 1).raw(floats({0.3f})).le(0x30, 1);
        frame(w, 5, 0, 0, 0, 0.0f);  // NaN, infinite and huge frames, NaN weight
        frame(w, 8, 0, 0, 3, 0.0f);
        w.le(8, 1).raw(floats({0.0f})).le(0xF1, 1);
    };
    ByteWriter wide;
    wide.le(70, 1).le(0, 1).le(0, 1);
    shaped(wide, 70, 0, 40, 1, 200, -16, 0);
    // The track number modulo 6 goes in from bit 3 up, and bit 0 is set on tracks 10, 21, 32 and
    // so on. Track 10 gives 4 << 3 | 1 = 33.
    for (int i = 0; i < 70; ++i) wide.le((i % 6) << 3 | (i % 11 == 10 ? 1 : 0), 1);
    wide.le(0, 1);
    checks(wide);
    put("compiled_pose", "shaped-70-bones", wide.bytes);

    ByteWriter nearLimit;
    nearLimit.le(9, 1).le(1, 1);
    // Rest mode 1 is followed by a record for each bone, a byte and three floats; the inputs with
    // rest mode 0 go straight on to the clip flags.
    for (int i = 0; i < 9; ++i) nearLimit.le(1, 1).raw(floats({static_cast<float>(i), 1.0f, -2.0f}));
    nearLimit.le(3, 1);
    shaped(nearLimit, 9, 3, 5, 2, 0xFE, 0, 1);  // 8190 frames; bone 3 spans 8197 and is sampled from its keys
    for (int i = 0; i < 9; ++i) {
        // Track 3 alone has the top bit set, since the others reach at most 8 << 3 = 64, and it
        // alone is followed by five more bytes. The two conditions must stay in step.
        nearLimit.le(i == 3 ? 0x80 : i << 3, 1);
        if (i == 3) nearLimit.le(3, 2).le(2, 1).le(5, 2);
    }
    // Three defects follow, each a ten-byte record. The float is written even where the defect has
    // no use for it, so that the records keep one length.
    nearLimit.le(3, 1);
    nearLimit.le(1, 1).le(1, 1).le(0, 1).le(2, 2).le(0, 1).raw(floats({1e30f}));                                      // a huge key time
    nearLimit.le(0, 1).le(2, 1).le(1, 1).le(1, 2).le(1, 1).raw(floats({std::numeric_limits<float>::quiet_NaN()}));  // a NaN value
    nearLimit.le(3, 1).le(4, 1).le(1, 1).le(0, 2).le(2, 1).raw(floats({0.0f}));                                      // a rotation twice
    nearLimit.le(1, 1).le(3, 1);  // free-form second clip: three tracks of one channel
    // Each track is a channel count, a kind, three components and two keys. A key here holds nine
    // floats, three vectors of three, where the keys of the channel input hold twelve.
    for (int t = 0; t < 3; ++t) {
        nearLimit.le(1, 1).le(1 + t, 1).le(3, 1).le(2, 1);
        for (float time : {0.0f, 4.0f}) nearLimit.raw(floats({time})).le(2, 1).le(3, 1).raw(floats({0.1f, 0.2f, 0.3f, 0, 0, 0, 0, 0, 0}));
    }
    checks(nearLimit);
    put("compiled_pose", "two-clips-near-the-frame-limit", nearLimit.bytes);

    ByteWriter unfit;
    unfit.le(5, 1).le(0, 1).le(1, 1);
    shaped(unfit, 20, 0, 12, 0, 30, 4, 3);  // more tracks than bones, with channels: fits nowhere
    // Flag bytes for the 20 tracks plus a defect count of zero; the six zeros after the second
    // clip do the same for its five tracks.
    unfit.zeros(21);
    shaped(unfit, 5, 2, 300, 3, 11999, -800, 4);
    unfit.zeros(6);
    checks(unfit);
    put("compiled_pose", "more-tracks-than-bones", unfit.bytes);

    Bytes player = ByteWriter{}.le(2, 1).raw(floats({10.0f, 4.0f, 3.0f})).bytes;
    // Repeats the current clip, switches back and forth, and asks for clips out of range: 5 is
    // past the end even with four clips, and -1 is stored as 0xFF. Each step is six bytes: the
    // request, a float and a 1.
    for (int request : {0, 0, 1, 1, 1, 0, 1, 5, -1}) {
        player.push_back(static_cast<std::uint8_t>(request));
        const Bytes step = floats({request == 1 ? 0.25f : 1.0f});
        player.insert(player.end(), step.begin(), step.end());
        player.push_back(1);
    }
    put("clip_player", "changes", player);
    Bytes restarts = player;
    restarts[0] = 4;
    put("clip_player", "four-clips", restarts);
    put("clip_player", "no-clips", Bytes{0, 0, 0, 0x80, 0x3F, 1, 0, 0, 0x80, 0x3F, 0});

    // The configuration, then superframes.
    const auto config = [](const kxtest::atrac9::Config& c) { return Bytes(c.begin(), c.end()); };
    // Each superframe is zero except for two bits. The block length must equal the size given to
    // configWord, 64 here and 32 in the next input.
    put("atrac9", "stereo-silence", ByteWriter{}.raw(config(kxtest::atrac9::configWord(7, 2, 64, 0))).raw(withBits(64, {43, 108})).bytes);
    put("atrac9", "dual-mono", ByteWriter{}.raw(config(kxtest::atrac9::configWord(6, 1, 32, 0))).raw(withBits(32, {37, 141 - 64})).bytes);
    // These streams are built once and used twice over: here as a bare configuration and data,
    // further down wrapped in AT9 files for at9_file and voice_play.
    const kxtest::atrac9::Stream monoTones = kxtest::atrac9::toneStream({7, 0, 48, 2, 2, 1});
    const kxtest::atrac9::Stream stereoTones = kxtest::atrac9::toneStream({4, 2, 84, 2, 2, 2});
    const kxtest::atrac9::Stream single = kxtest::atrac9::toneStream({6, 0, 44, 0, 4, 3});
    put("atrac9", "mono-tones", ByteWriter{}.raw(config(monoTones.config)).raw(monoTones.data).bytes);
    put("atrac9", "stereo-tones", ByteWriter{}.raw(config(stereoTones.config)).raw(stereoTones.data).bytes);
    put("atrac9", "one-frame-superframes", ByteWriter{}.raw(config(single.config)).raw(single.data).bytes);

    put("at9_file", "mono", kxtest::atrac9::at9File(monoTones));
    kxtest::atrac9::At9Options looped;
    looped.encoderDelay = 128;
    looped.loop = true;
    looped.loopStart = 200;
    looped.loopEnd = 900;
    put("at9_file", "stereo-delay-loop", kxtest::atrac9::at9File(stereoTones, looped));
    kxtest::atrac9::At9Options version1;
    version1.version = 1;
    put("at9_file", "one-frame-superframes", kxtest::atrac9::at9File(single, version1));
    Bytes junk = kxtest::atrac9::at9File(monoTones);
    // The length says 3 but four bytes follow, because RIFF pads chunks to an even size. The chunk
    // goes in at byte 12, straight after the RIFF tag, the size and the form type, so a reader has
    // to skip it, padding included, to find the format.
    const Bytes junkChunk = ByteWriter{}.tag("JUNK").le(3, 4).zeros(4).bytes;
    junk.insert(junk.begin() + 12, junkChunk.begin(), junkChunk.end());
    // The RIFF size at byte 4 excludes the first eight bytes and must be patched after the
    // insertion, which made the file 12 bytes longer. The patch is made on a copy, which is then
    // swapped back into junk.
    ByteWriter{junk}.putLe(4, junk.size() - 8, 4).bytes.swap(junk);
    put("at9_file", "junk-first", junk);

    put("voice_play", "mono", kxtest::atrac9::at9File(monoTones));
    put("voice_play", "stereo-delay-loop", kxtest::atrac9::at9File(stereoTones, looped));
    put("voice_play", "one-frame-superframes", kxtest::atrac9::at9File(single, version1));
    put("voice_play", "caf", clip16);
    return 0;
}
