/*
 * Tests the AT9 reader against files built in memory. A generated stream is wrapped into a file,
 * chunksOf takes that file apart, a test edits the chunks, and fileOf puts them together again
 * with correct sizes, so that the edit is the one defect the reader meets. The helper read runs
 * the whole-file reader and keeps its verdict, message and stream. Failed reads are also checked
 * for leaving the caller's stream as it was. The last test compares the incremental head reader
 * with the whole-file one.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "atrac9_writer.h"
#include "byte_writer.h"
#include "kxport/sound_data/at9_file.h"
#include "temp_folder.h"

namespace {

using kxtest::ByteWriter;
using kxtest::Bytes;
using namespace kxport::sound;
namespace at9 = kxtest::atrac9;

// The outcome of one whole-file read; the error is an empty string after a success.
struct Read {
    bool ok = false;
    std::string error;
    At9Stream stream;
};

// Reads an exact-size heap copy, so that a sanitizer sees any read past it.
Read read(const Bytes& file) {
    const auto copy = std::make_unique<std::uint8_t[]>(file.size());
    // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
    // bytes.
    if (!file.empty()) std::memcpy(copy.get(), file.data(), file.size());
    Read r;
    r.stream.sampleRate = -7;  // a failure leaves the record as it was
    Failure failure;
    r.ok = readAt9File(copy.get(), file.size(), r.stream, &failure);
    r.error = failure.message;
    // Checked here so that each test using this helper also verifies the failure kind: none on
    // success, badData on refusal.
    EXPECT_EQ(failure.kind, r.ok ? FailureKind::none : FailureKind::badData) << r.error;
    return r;
}

// A file's chunks after the RIFF header, and the file made from chunks.
struct Chunk {
    std::string tag;
    Bytes body;
};

// Starts at 12, past the RIFF tag, the size and the WAVE tag. Body sizes are not checked against
// the end of the file, so the input must be well formed.
std::vector<Chunk> chunksOf(const Bytes& file) {
    std::vector<Chunk> chunks;
    for (std::size_t p = 12; p + 8 <= file.size();) {
        // The top byte is widened before its shift, because a byte of 0x80 or more shifted by 24
        // would not fit a 32-bit int.
        const std::size_t size = file[p + 4] | (file[p + 5] << 8) | (file[p + 6] << 16) | (std::size_t{file[p + 7]} << 24);
        chunks.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(p), file.begin() + static_cast<std::ptrdiff_t>(p + 4)),
                          Bytes(file.begin() + static_cast<std::ptrdiff_t>(p + 8), file.begin() + static_cast<std::ptrdiff_t>(p + 8 + size))});
        // Bodies are padded to an even length that their size field does not count: a body of 3
        // bytes moves the position by 8 + 3 + 1 = 12.
        p += 8 + size + size % 2;
    }
    return chunks;
}

// Sizes and pad bytes are worked out afresh, so edits may change a body's length freely. To test a
// wrong size field, the finished bytes have to be patched instead.
Bytes fileOf(const std::vector<Chunk>& chunks) {
    ByteWriter w;
    w.tag("RIFF").le(0, 4).tag("WAVE");
    for (const Chunk& c : chunks) {
        w.tag(c.tag.c_str()).le(c.body.size(), 4).raw(c.body);
        if (c.body.size() % 2 != 0) w.zeros(1);
    }
    // The RIFF size is known only now; it leaves out the 8 bytes of the tag and of the size
    // itself.
    w.putLe(4, w.bytes.size() - 8, 4);
    return w.bytes;
}

// Gives the first match, or null when there is none. The pointer goes into the vector, so
// inserting or erasing chunks invalidates it.
Chunk* find(std::vector<Chunk>& chunks, const char* tag) {
    for (Chunk& c : chunks) {
        if (c.tag == tag) return &c;
    }
    return nullptr;
}

// Built once and shared. Its frames are 48 bytes and 256 samples, four to a superframe, and there
// are three superframes: 3 * 192 = 576 data bytes holding 3 * 1024 = 3072 samples. The limits in
// the tests below follow from these numbers.
const at9::Stream& monoStream() {
    static const at9::Stream s = at9::toneStream({7, 0, 48, 2, 3, 1});
    return s;
}

TEST(At9File, ValidFilesGiveTheirStream) {
    const at9::Stream mono = monoStream();
    const at9::Stream stereo = at9::toneStream({4, 2, 84, 2, 2, 2});
    const at9::Stream single = at9::toneStream({6, 0, 44, 0, 5, 3});
    at9::At9Options delayed;
    // The two superframes hold 1024 samples, of which the delay takes 256, leaving a count of 768.
    // The loop end of 1023 lies past that count yet is valid, because loops are bounded by the
    // samples in the data.
    delayed.encoderDelay = 256;
    delayed.loop = true;
    delayed.loopStart = 300;
    delayed.loopEnd = 1023;
    at9::At9Options version1;
    version1.version = 1;
    version1.sampleCountGiven = true;
    // Fewer than the 5 * 256 = 1280 samples in the data, which is allowed: the declared count is
    // reported, not one derived from the data.
    version1.sampleCount = 1000;
    const struct {
        const char* name;
        // A reference, so the streams above must outlive the table.
        const at9::Stream& s;
        at9::At9Options options;
        std::uint32_t sampleCount;
    } rows[] = {
        {"48 kHz mono", mono, {}, 3 * 1024},
        {"24 kHz stereo, delay and loop", stereo, delayed, 2 * 512 - 256},
        {"44.1 kHz mono, one frame per superframe, version 1", single, version1, 1000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without data the comparisons below would pass while proving little.
        ASSERT_FALSE(row.s.data.empty());
        const Bytes file = at9::at9File(row.s, row.options);
        const Read r = read(file);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.error, "");
        const At9Stream& st = r.stream;
        EXPECT_EQ(st.channels, row.s.channels);
        EXPECT_EQ(st.sampleRate, row.s.sampleRate);
        EXPECT_EQ(st.version, row.options.version);
        EXPECT_EQ(st.configuration, row.s.config);
        EXPECT_EQ(st.superframeBytes, static_cast<std::uint32_t>(row.s.superframeBytes));
        EXPECT_EQ(st.samplesPerSuperframe, static_cast<std::uint32_t>(row.s.samplesPerSuperframe()));
        EXPECT_EQ(st.sampleCount, row.sampleCount);
        EXPECT_EQ(st.encoderDelay, row.options.encoderDelay);
        EXPECT_EQ(st.hasLoop, row.options.loop);
        EXPECT_EQ(st.loopStart, row.options.loopStart);
        EXPECT_EQ(st.loopEnd, row.options.loopEnd);
        EXPECT_EQ(st.superframeCount(), static_cast<std::size_t>(row.s.superframes()));
        ASSERT_EQ(st.dataBytes, row.s.data.size());
        // Must hold before the iterators below are formed, or they would run outside the file.
        ASSERT_LE(st.dataOffset + st.dataBytes, file.size());
        EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(st.dataOffset),
                        file.begin() + static_cast<std::ptrdiff_t>(st.dataOffset + st.dataBytes)),
                  row.s.data);
    }
}

// Chunks of other tags anywhere, odd ones with their pad byte, a loop count of
// 0, empty data, and bytes after the RIFF chunk are all read past.
TEST(At9File, SkipsWhatItDoesNotRead) {
    const Bytes valid = at9::at9File(monoStream());
    std::vector<Chunk> chunks = chunksOf(valid);
    // The order becomes JUNK, fmt, LIST, fact, smpl, data, id3. The three foreign bodies have odd
    // lengths, so missing a pad byte would put the reader out of step at the next chunk.
    chunks.insert(chunks.begin(), Chunk{"JUNK", Bytes(5, 0xEE)});
    chunks.insert(chunks.begin() + 2, Chunk{"LIST", Bytes(3, 0x11)});
    // 0x24 bytes is the fixed part of the chunk with no loop record after it, which agrees with
    // its loop count of zero.
    chunks.insert(chunks.end() - 1, Chunk{"smpl", ByteWriter{}.zeros(0x24).bytes});
    chunks.push_back(Chunk{"id3 ", Bytes(7, 0x22)});
    Bytes file = fileOf(chunks);
    // These bytes lie beyond the stated RIFF size. A reader that walked to the end of the file
    // instead would meet a chunk of impossible size and refuse it.
    file.insert(file.end(), {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF});
    const Read r = read(file);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.stream.hasLoop);
    EXPECT_EQ(r.stream.dataBytes, monoStream().data.size());
    EXPECT_EQ(0, std::memcmp(file.data() + r.stream.dataOffset, monoStream().data.data(), r.stream.dataBytes));

    std::vector<Chunk> empty = chunksOf(valid);
    find(empty, "data")->body.clear();
    // The first four bytes of fact are the sample count. It has to become zero with the data,
    // since 3072 samples claimed over no data would be refused.
    std::fill_n(find(empty, "fact")->body.begin(), 4, 0);
    const Read e = read(fileOf(empty));
    ASSERT_TRUE(e.ok) << e.error;
    EXPECT_EQ(e.stream.dataBytes, 0u);
    EXPECT_EQ(e.stream.superframeCount(), 0u);
}

// The loop fields sit where the standard "smpl" layout has them: libsndfile,
// given the same chunk in a 16-bit PCM WAVE file, reads the same loop (and
// reports its end one past the last sample).
TEST(At9File, LoopIsWhereLibsndfileFindsIt) {
    at9::At9Options looped;
    looped.loop = true;
    looped.loopStart = 300;
    looped.loopEnd = 1000;
    const Bytes file = at9::at9File(monoStream(), looped);
    const Read r = read(file);
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<Chunk> chunks = chunksOf(file);
    const Chunk smpl = *find(chunks, "smpl");
    // Plain PCM: one channel, 48000 Hz, 96000 bytes a second, 2 bytes a sample frame, 16 bits.
    // Only the smpl chunk is taken from the AT9 file.
    const Chunk fmt{"fmt ", ByteWriter{}.le(1, 2).le(1, 2).le(48000, 4).le(96000, 4).le(2, 2).le(16, 2).bytes};
    const kxtest::TempFolder folder;
    // 2048 silent samples, enough to contain the loop end at 1000.
    folder.write("loop.wav", fileOf({fmt, smpl, Chunk{"data", Bytes(2 * 2048, 0)}}));
    SF_INFO info{};
    SNDFILE* wav = sf_open(folder.file("loop.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
    SF_INSTRUMENT instrument{};
    const int found = sf_command(wav, SFC_GET_INSTRUMENT, &instrument, sizeof instrument);
    // Closed before the assertions, which would leave the handle open if they returned early.
    sf_close(wav);
    ASSERT_EQ(found, SF_TRUE);
    ASSERT_EQ(instrument.loop_count, 1);
    EXPECT_EQ(instrument.loops[0].start, r.stream.loopStart);
    // The AT9 reader keeps the last sample played, 1000, where libsndfile reports 1001.
    EXPECT_EQ(instrument.loops[0].end, r.stream.loopEnd + 1);
}

// Each row spoils a valid file in one respect and names the message expected, so the order of the
// reader's checks matters too: a block align of 0 has its own message although it also disagrees
// with the configuration.
TEST(At9File, RefusesHostileFiles) {
    const Bytes valid = at9::at9File(monoStream());
    at9::At9Options looped;
    looped.loop = true;
    looped.loopEnd = 100;
    const Bytes validLooped = at9::at9File(monoStream(), looped);
    using Edit = std::function<void(std::vector<Chunk>&)>;
    // fmt fields at their offsets in the fmt body.
    const auto fmtField = [](std::size_t at, std::uint64_t value, int width) {
        // Captures by value, because the edit runs long after this call's parameters are gone.
        return Edit([=](std::vector<Chunk>& c) {
            ByteWriter w{find(c, "fmt ")->body};
            w.putLe(at, value, width);
            find(c, "fmt ")->body = w.bytes;
        });
    };
    // Offset 0 holds the sample count and offset 8 the encoder delay.
    const auto factField = [](std::size_t at, std::uint64_t value) {
        return Edit([=](std::vector<Chunk>& c) {
            ByteWriter w{find(c, "fact")->body};
            w.putLe(at, value, 4);
            find(c, "fact")->body = w.bytes;
        });
    };
    // The target index counts the chunks left after removal and is clamped to the end. From fmt,
    // fact, data, moving data to 1 gives fmt, data, fact, and 99 means last.
    const auto moveChunk = [](const char* tag, std::size_t to) {
        return Edit([=](std::vector<Chunk>& c) {
            for (std::size_t i = 0; i < c.size(); ++i) {
                if (c[i].tag == tag) {
                    Chunk moved = c[i];
                    c.erase(c.begin() + static_cast<std::ptrdiff_t>(i));
                    c.insert(c.begin() + static_cast<std::ptrdiff_t>(std::min(to, c.size())), moved);
                    return;
                }
            }
        });
    };
    const auto drop = [](const char* tag) {
        // The distance from the vector's start turns the found pointer into an index. The tag must
        // be present, as a null result is not handled.
        return Edit([=](std::vector<Chunk>& c) { c.erase(c.begin() + (find(c, tag) - c.data())); });
    };
    // The four configuration bytes start at 0x2C in the fmt body, right after the version at 0x28.
    const auto configByte = [&](std::size_t i, std::uint8_t value) { return fmtField(0x2C + i, value, 1); };
    // Edits start from the real bytes so that only the bits under test change. In byte 1, the mask
    // 0xF1 clears the three channel bits and 0x0C sets them to 6; in byte 3, 0xE7 clears the
    // superframe index and 0x08 makes it 1.
    const at9::Config mono = monoStream().config;
    // The smpl lengths sit at layout edges: 0x1C ends just before the loop count, and 0x38 is four
    // bytes short of the 0x24 fixed bytes plus one loop of 24.
    const struct {
        const char* name;
        const Bytes* base;
        Edit edit;
        const char* error;
    } rows[] = {
        {"fmt as PCM", &valid, fmtField(0, 1, 2), kAt9NotAtrac9},
        {"another subformat", &valid, fmtField(0x18, 0x47E142D3, 4), kAt9NotAtrac9},
        {"extension too short", &valid, fmtField(0x10, 22, 2), kAt9NotAtrac9},
        {"fmt of 40 bytes", &valid, [](std::vector<Chunk>& c) { find(c, "fmt ")->body.resize(40); }, kAt9NotAtrac9},
        {"no sync byte", &valid, configByte(0, 0xFF), kAt9BadConfiguration},
        {"reserved channel configuration", &valid, configByte(1, static_cast<std::uint8_t>((mono[1] & 0xF1) | 0x0C)),
         kAt9BadConfiguration},
        {"check bit", &valid, configByte(1, static_cast<std::uint8_t>(mono[1] | 1)), kAt9BadConfiguration},
        {"superframe index 1", &valid, configByte(3, static_cast<std::uint8_t>((mono[3] & 0xE7) | 0x08)), kAt9BadConfiguration},
        {"version 3", &valid, fmtField(0x28, 3, 4), kAt9BadConfiguration},
        {"version 0", &valid, fmtField(0x28, 0, 4), kAt9BadConfiguration},
        {"two channels in fmt", &valid, fmtField(0x02, 2, 2), kAt9ConfigurationMismatch},
        {"44100 Hz in fmt", &valid, fmtField(0x04, 44100, 4), kAt9ConfigurationMismatch},
        {"block align a frame", &valid, fmtField(0x0C, 48, 2), kAt9ConfigurationMismatch},
        {"samples per block a frame", &valid, fmtField(0x12, 256, 2), kAt9ConfigurationMismatch},
        {"block align 0", &valid, fmtField(0x0C, 0, 2), kAt9ZeroSuperframe},
        {"data one byte short", &valid, [](std::vector<Chunk>& c) { find(c, "data")->body.pop_back(); }, kAt9PartialSuperframe},
        {"data one byte long", &valid, [](std::vector<Chunk>& c) { find(c, "data")->body.push_back(0); }, kAt9PartialSuperframe},
        {"fact of 8 bytes", &valid, [](std::vector<Chunk>& c) { find(c, "fact")->body.resize(8); }, kAt9ShortChunk},
        {"smpl of 0x1C bytes", &validLooped, [](std::vector<Chunk>& c) { find(c, "smpl")->body.resize(0x1C); }, kAt9ShortChunk},
        {"smpl with a loop cut short", &validLooped, [](std::vector<Chunk>& c) { find(c, "smpl")->body.resize(0x38); },
         kAt9ShortChunk},
        {"count one past the data", &valid, factField(0, 3 * 1024 + 1), kAt9CountPastData},
        {"delay past the data", &valid, factField(8, 1), kAt9CountPastData},
        {"count and delay that wrap 32 bits", &valid,
         [&](std::vector<Chunk>& c) {
             // In 32 bits 0xFFFFFFFF + 1 is 0, which would look like a tiny count, so the reader's
             // sum needs more room.
             factField(0, 0xFFFFFFFF)(c);
             factField(8, 1)(c);
         },
         kAt9CountPastData},
        {"loop end at the data's end", &validLooped,
         [](std::vector<Chunk>& c) {
             // Loop ends are inclusive, so 3071 is the last valid one and 3072 is the first
             // refused.
             ByteWriter w{find(c, "smpl")->body};
             find(c, "smpl")->body = w.putLe(0x30, 3 * 1024, 4).bytes;
         },
         kAt9LoopPastData},
        {"loop start after its end", &validLooped,
         [](std::vector<Chunk>& c) {
             // One past the loop end of 100 in this base file.
             ByteWriter w{find(c, "smpl")->body};
             find(c, "smpl")->body = w.putLe(0x2C, 101, 4).bytes;
         },
         kAt9LoopPastData},
        {"data before fact", &valid, moveChunk("data", 1), kAt9ChunkOrder},
        {"fact before fmt", &valid, moveChunk("fact", 0), kAt9ChunkOrder},
        {"data first", &valid, moveChunk("data", 0), kAt9ChunkOrder},
        {"smpl after data", &validLooped, moveChunk("smpl", 99), kAt9ChunkOrder},
        {"two fmt chunks", &valid, [](std::vector<Chunk>& c) { c.insert(c.begin(), c[0]); }, kAt9ChunkOrder},
        {"two data chunks", &valid, [](std::vector<Chunk>& c) { c.push_back(c.back()); }, kAt9ChunkOrder},
        {"no fact", &valid, drop("fact"), kAt9MissingChunk},
        {"no data", &valid, drop("data"), kAt9MissingChunk},
        {"no fmt", &valid, drop("fmt "), kAt9MissingChunk},
        {"no chunks", &valid, [](std::vector<Chunk>& c) { c.clear(); }, kAt9MissingChunk},
    };
    for (const auto& row : rows) {
        // Cut afresh for each row, so that edits do not add up.
        std::vector<Chunk> chunks = chunksOf(*row.base);
        row.edit(chunks);
        const Read r = read(fileOf(chunks));
        EXPECT_FALSE(r.ok) << row.name;
        EXPECT_EQ(r.error, row.error) << row.name;
        EXPECT_EQ(r.stream.sampleRate, -7) << row.name;
    }

    // Damage to the RIFF frame itself.
    const auto patched = [&](std::size_t at, std::uint64_t value, int width) {
        ByteWriter w{valid};
        return w.putLe(at, value, width).bytes;
    };
    // The data chunk comes last and needs no pad byte, so its size field is the four bytes just
    // before its body.
    const std::size_t dataSizeAt = valid.size() - monoStream().data.size() - 4;
    // The right RIFF size is the file length less 8, so less 7 claims one byte too many, while 3
    // cannot even cover the WAVE tag. Offset 16 is the size of the first chunk, whose tag is at
    // 12.
    const struct {
        const char* name;
        Bytes file;
        const char* error;
    } frames[] = {
        {"empty", {}, kAt9NotRiffWave},
        {"RIFX", patched(0, 0x58464952, 4), kAt9NotRiffWave},
        {"not WAVE", patched(8, 0x45564157 + 1, 4), kAt9NotRiffWave},
        {"RIFF size 3", patched(4, 3, 4), kAt9NotRiffWave},
        {"RIFF size one past the file", patched(4, valid.size() - 7, 4), kAt9ChunkPastEnd},
        {"RIFF size all ones", patched(4, 0xFFFFFFFF, 4), kAt9ChunkPastEnd},
        {"fmt size all ones", patched(16, 0xFFFFFFFF, 4), kAt9ChunkPastEnd},
        {"data size one past the file", patched(dataSizeAt, monoStream().data.size() + 1, 4), kAt9ChunkPastEnd},
    };
    for (const auto& row : frames) {
        const Read r = read(row.file);
        EXPECT_FALSE(r.ok) << row.name;
        EXPECT_EQ(r.error, row.error) << row.name;
    }
    // A null failure record is allowed.
    At9Stream unused;
    // One byte short of the 12-byte RIFF header, so the refusal comes before any chunk is read.
    EXPECT_FALSE(readAt9File(valid.data(), 11, unused, nullptr));
}

// Every prefix of a valid file is refused with one of the messages, both as
// it stands (the RIFF size then claims more than there is) and with the RIFF
// size cut to fit, so that the chunks themselves run short.
TEST(At9File, EveryPrefixIsRefused) {
    at9::At9Options looped;
    looped.loop = true;
    looped.loopEnd = 100;
    const Bytes valid = at9::at9File(monoStream(), looped);
    // Held as strings so that the search compares text, not pointers.
    const std::string known[] = {kAt9NotRiffWave,   kAt9ChunkPastEnd,          kAt9ChunkOrder,     kAt9MissingChunk,
                                 kAt9NotAtrac9,     kAt9BadConfiguration,      kAt9ConfigurationMismatch,
                                 kAt9ZeroSuperframe, kAt9PartialSuperframe,    kAt9ShortChunk,     kAt9CountPastData,
                                 kAt9LoopPastData};
    for (std::size_t length = 0; length < valid.size(); ++length) {
        Bytes prefix(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(length));
        for (int fitted = 0; fitted < 2; ++fitted) {
            // The size field needs bytes 4 to 7, so shorter prefixes are simply read twice
            // unchanged. The swap takes the patched bytes out of the temporary writer.
            if (fitted == 1 && length >= 8) ByteWriter{prefix}.putLe(4, length - 8, 4).bytes.swap(prefix);
            const Read r = read(prefix);
            ASSERT_FALSE(r.ok) << "length " << length << (fitted == 1 ? ", fitted" : "");
            ASSERT_NE(std::find(std::begin(known), std::end(known), r.error), std::end(known)) << r.error;
            ASSERT_EQ(r.stream.sampleRate, -7);
        }
    }
    // Shows that the refusals above come from the missing bytes alone.
    EXPECT_TRUE(read(valid).ok);
}

// The head of a file, judged from its first bytes: more is needed until the
// data chunk's header is in, then the head gives readAt9File's stream from
// any number of bytes after that. Bad heads are refused as readAt9File
// refuses the whole file, from the bytes that show it; a chunk of another tag
// before the data needs its bytes read, one after the data does not.
TEST(At9File, TheHeadIsJudgedFromItsFirstBytes) {
    at9::At9Options looped;
    looped.loop = true;
    looped.loopEnd = 100;
    const Bytes valid = at9::at9File(monoStream(), looped);
    const Read whole = read(valid);
    ASSERT_TRUE(whole.ok);
    // The data offset equals the number of bytes up to and including the data chunk's header, so
    // it is the exact point where the answer must change.
    const std::size_t head = whole.stream.dataOffset;
    for (std::size_t available = 0; available <= valid.size(); ++available) {
        const auto copy = std::make_unique<std::uint8_t[]>(available + 1);  // exact size (+1 for 0): reads past it show
        std::memcpy(copy.get(), valid.data(), available);
        At9Stream stream;
        Failure failure;
        // The full file size is passed beside the bytes at hand, so sizes can be judged against
        // the real end while most of the data is still absent.
        const At9Head result = readAt9Head(copy.get(), available, valid.size(), stream, &failure);
        ASSERT_EQ(result, available < head ? At9Head::needMore : At9Head::read) << available << ": " << failure.message;
        if (result == At9Head::read) {
            ASSERT_EQ(stream.dataOffset, whole.stream.dataOffset);
            ASSERT_EQ(stream.sampleCount, whole.stream.sampleCount);
            ASSERT_EQ(stream.loopEnd, whole.stream.loopEnd);
        }
    }

    std::vector<Chunk> chunks = chunksOf(valid);
    std::vector<Chunk> badFact = chunks;
    find(badFact, "fact")->body.resize(8);
    std::vector<Chunk> listFirst = chunks;
    // Placed after fmt, its 4000 bytes push the data header far beyond the 512 given below, so the
    // head is incomplete though the file is valid.
    listFirst.insert(listFirst.begin() + 1, Chunk{"LIST", Bytes(4000, 1)});
    std::vector<Chunk> factAfterData = chunks;
    // The 576 data bytes alone put this second fact beyond the first 512, where the head reader
    // cannot see it.
    factAfterData.push_back(*find(chunks, "fact"));
    struct Case {
        const char* what;
        Bytes file;
        At9Head fromHead;  // from the first 512 bytes
        const char* message;
    };
    const Case cases[] = {
        {"short fact", fileOf(badFact), At9Head::bad, kAt9ShortChunk},
        {"RIFF size past the end", ByteWriter{valid}.putLe(4, valid.size(), 4).bytes, At9Head::bad, kAt9ChunkPastEnd},
        {"a long chunk before the data", fileOf(listFirst), At9Head::needMore, ""},
        {"fact again after the data", fileOf(factAfterData), At9Head::read, ""},
    };
    for (const Case& c : cases) {
        At9Stream stream;
        Failure failure;
        EXPECT_EQ(readAt9Head(c.file.data(), 512, c.file.size(), stream, &failure), c.fromHead) << c.what;
        // Needing more is not a failure, so the message stays empty for it as it does for a
        // finished head.
        EXPECT_STREQ(failure.message, c.message) << c.what;
        const Read r = read(c.file);
        if (c.fromHead == At9Head::bad) {
            EXPECT_EQ(r.error, c.message) << c.what;
        }
    }
    EXPECT_EQ(read(fileOf(listFirst)).ok, true);
    EXPECT_EQ(read(fileOf(factAfterData)).error, kAt9ChunkOrder);  // seen by the whole-file read only
}

}  // namespace
