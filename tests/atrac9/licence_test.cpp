// The FFmpeg libraries that kxport::atrac9 loads are the project's LGPL build:
// a program linking them stays free to be proprietary as long as it ships them
// as shared libraries. A GPL build (Debian's, say) slipping in through the
// search path of the dynamic loader would show here.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

#include <string>

#include "kxport/atrac9/atrac9.h"

namespace {

struct Library {
    const char* name;
    const char* (*licence)();
    unsigned (*version)();
    unsigned headerVersion;
};

TEST(Atrac9Licence, LoadedFfmpegLibrariesAreLgplAndMatchTheirHeaders) {
    const Library libraries[] = {
        {"libavcodec", avcodec_license, avcodec_version, LIBAVCODEC_VERSION_INT},
        {"libavutil", avutil_license, avutil_version, LIBAVUTIL_VERSION_INT},
    };
    for (const Library& library : libraries) {
        SCOPED_TRACE(library.name);
        const std::string licence = library.licence();
        EXPECT_TRUE(licence.starts_with("LGPL version 2.1 or later")) << "its licence: " << licence;
        EXPECT_EQ(library.version(), library.headerVersion);
    }
}

TEST(Atrac9Licence, BuildHasTheAtrac9DecoderAndTheEntryPointsUseIt) {
    EXPECT_NE(avcodec_find_decoder(AV_CODEC_ID_ATRAC9), nullptr);
    void* handle = Atrac9GetHandle();
    ASSERT_NE(handle, nullptr);
    Atrac9ReleaseHandle(handle);
}

}  // namespace
