// CAF files written by libsndfile in many layouts must read back with the
// format and the exact sample bytes that libsndfile reports for them.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "kxport/sound_data/caf_clip.h"
#include "temp_folder.h"

namespace {

// One sample format to write, together with what the reader must report for it. The endian field
// is the order asked of libsndfile; it also serves as the expected order when the library reports
// none of its own.
struct Layout {
    const char* name;
    int subtype;
    int endian;  // SF_ENDIAN_BIG / SF_ENDIAN_LITTLE
    int bits;
    bool isFloat;
};

const Layout kLayouts[] = {
    {"16-bit big-endian", SF_FORMAT_PCM_16, SF_ENDIAN_BIG, 16, false},
    {"16-bit little-endian", SF_FORMAT_PCM_16, SF_ENDIAN_LITTLE, 16, false},
    {"8-bit", SF_FORMAT_PCM_S8, SF_ENDIAN_BIG, 8, false},
    {"24-bit", SF_FORMAT_PCM_24, SF_ENDIAN_BIG, 24, false},
    {"32-bit integer", SF_FORMAT_PCM_32, SF_ENDIAN_LITTLE, 32, false},
    {"32-bit float big-endian", SF_FORMAT_FLOAT, SF_ENDIAN_BIG, 32, true},
    {"32-bit float little-endian", SF_FORMAT_FLOAT, SF_ENDIAN_LITTLE, 32, true},
};
const int kRates[] = {8000, 22050, 44100, 48000};
const int kChannelCounts[] = {1, 2};

// Binary mode keeps the bytes untranslated on every platform. A file that cannot be opened gives
// an empty vector, which the reader then rejects.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CafSndfilePeer, ReadsWhatLibsndfileWrites) {
    kxtest::TempFolder folder;
    for (const Layout& layout : kLayouts) {
        for (int rate : kRates) {
            for (int channels : kChannelCounts) {
                // Each of the 56 combinations writes over the same file, so the handles must be
                // closed before the next round.
                const std::string path = folder.file("clip.caf");
                SF_INFO info{};
                info.samplerate = rate;
                info.channels = channels;
                info.format = SF_FORMAT_CAF | layout.subtype | layout.endian;
                ASSERT_TRUE(sf_format_check(&info)) << layout.name;
                SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
                ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
                std::vector<double> frames(static_cast<std::size_t>(101 * channels));
                // The index runs across channels, so left and right get different values and a
                // swapped channel would show. The 0.9 keeps the signal inside libsndfile's -1 to 1
                // range for doubles.
                for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = 0.9 * std::sin(0.37 * static_cast<double>(i));
                ASSERT_EQ(sf_writef_double(out, frames.data(), 101), 101);
                // Closing completes the file on disk; the two reads below need its final header
                // and samples.
                sf_close(out);

                // What libsndfile reports for the file it wrote.
                SF_INFO peerInfo{};
                // libsndfile wants the format field zeroed before opening for reading, which the
                // empty braces above do.
                SNDFILE* in = sf_open(path.c_str(), SFM_READ, &peerInfo);
                ASSERT_NE(in, nullptr);
                const int bytesPerSample = layout.bits / 8;
                // Raw reads count bytes, not frames: 101 stereo frames of 24 bits need 101 * 2 * 3
                // = 606.
                std::vector<std::uint8_t> raw(static_cast<std::size_t>(peerInfo.frames * peerInfo.channels * bytesPerSample));
                ASSERT_EQ(sf_read_raw(in, raw.data(), static_cast<sf_count_t>(raw.size())),
                          static_cast<sf_count_t>(raw.size()));
                const int endian = peerInfo.format & SF_FORMAT_ENDMASK;
                sf_close(in);

                const std::vector<std::uint8_t> bytes = fileBytes(path);
                kxport::sound::SoundEffect clip;
                kxport::sound::Failure failure;
                ASSERT_TRUE(kxport::sound::readCafClip(bytes.data(), bytes.size(), clip, &failure))
                    << layout.name << ": " << failure.message;
                SCOPED_TRACE(::testing::Message() << layout.name << ", " << rate << " Hz, " << channels << " channel(s)");
                EXPECT_EQ(clip.sampleRate, peerInfo.samplerate);
                EXPECT_EQ(clip.channelCount, peerInfo.channels);
                EXPECT_EQ(clip.bitsPerSample, layout.bits);
                EXPECT_EQ(clip.isFloat, layout.isFloat);
                // Byte order means nothing for one-byte samples, so the 8-bit layout skips this
                // check.
                if (bytesPerSample > 1) {
                    // SF_ENDIAN_FILE means the file's default order and names neither big nor
                    // little, so the requested order stands in for it.
                    const int expectedEndian = endian == SF_ENDIAN_FILE ? layout.endian : endian;
                    EXPECT_EQ(clip.bigEndian, expectedEndian == SF_ENDIAN_BIG);
                }
                // The samples must be the stored bytes, with no byte swapping or conversion by the
                // reader.
                EXPECT_EQ(clip.samples, raw);
            }
        }
    }
}

}  // namespace
