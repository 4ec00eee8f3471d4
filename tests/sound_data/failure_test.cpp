#include <SDL3/SDL_error.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kxport/sound_data/failure.h"

namespace {

using namespace kxport::sound;

TEST(Failure, NamesTheSubjectAndSetsSdlsError) {
    Failure failure;
    EXPECT_FALSE(failure);
    EXPECT_FALSE(reportFailure(&failure, FailureKind::badData, "data/sndeff.bin", "table runs past the end of the file"));
    EXPECT_TRUE(failure);
    EXPECT_EQ(failure.kind, FailureKind::badData);
    EXPECT_STREQ(failure.message, "data/sndeff.bin: table runs past the end of the file");
    EXPECT_STREQ(SDL_GetError(), failure.message);

    // No subject, and no Failure at all: SDL's error alone carries it.
    reportFailure(&failure, FailureKind::outOfMemory, "", "out of memory");
    EXPECT_STREQ(failure.message, "out of memory");
    reportFailure(nullptr, FailureKind::sdl, nullptr, "no watch");
    EXPECT_STREQ(SDL_GetError(), "no watch");
    EXPECT_STREQ(failure.message, "out of memory");
}

// A message longer than the record is cut, never inside a UTF-8 sequence.
TEST(Failure, LongMessagesAreCutAtACharacterBoundary) {
    std::string path;
    while (path.size() < 2 * Failure::kMessageCapacity) path += "\xC3\xA9";  // é
    Failure failure;
    reportFailure(&failure, FailureKind::unreadable, nullptr, path.c_str());
    const std::size_t length = std::strlen(failure.message);
    EXPECT_LT(length, Failure::kMessageCapacity);
    EXPECT_GE(length, Failure::kMessageCapacity - 2);
    EXPECT_EQ(length % 2, 0u);  // whole two-byte letters only
    EXPECT_EQ(std::string(failure.message), path.substr(0, length));
}

TEST(Failure, KindNames) {
    EXPECT_STREQ(failureKindName(FailureKind::none), "");
    EXPECT_STREQ(failureKindName(FailureKind::unreadable), "unreadable");
    EXPECT_STREQ(failureKindName(FailureKind::noDevice), "no audio device");
}

}  // namespace
