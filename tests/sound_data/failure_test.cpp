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

// A long path gives way to the reason: the path is shortened from its front,
// keeping its end (the file's name), and reason() is the reason alone.
TEST(Failure, ALongSubjectNeverCostsTheReason) {
    const std::string reason = "index entry 3 runs past the end of the bank";
    struct Case {
        std::size_t subjectBytes;
        bool shortened;
    };
    for (const Case c : {Case{20, false}, Case{Failure::kMessageCapacity - reason.size() - 3, false},
                         Case{Failure::kMessageCapacity - reason.size() - 2, true}, Case{250, true},
                         Case{5000, true}}) {
        SCOPED_TRACE(c.subjectBytes);
        std::string subject = "/data";
        while (subject.size() + 4 + 13 <= c.subjectBytes) subject += "/d\xC3\xA9";  // a folder named dé
        subject += std::string(c.subjectBytes - subject.size() - 13, 'x') + "/voicebtl.bin";
        ASSERT_EQ(subject.size(), c.subjectBytes);
        Failure failure;
        reportFailure(&failure, FailureKind::badData, subject.c_str(), reason.c_str());
        const std::string message = failure.message;
        EXPECT_STREQ(failure.reason(), reason.c_str());
        EXPECT_LT(message.size(), Failure::kMessageCapacity);
        EXPECT_EQ(message.substr(message.size() - reason.size() - 2), ": " + reason);
        if (c.shortened) {
            EXPECT_EQ(message.rfind("...", 0), 0u) << message;
            EXPECT_GE(message.size(), Failure::kMessageCapacity - 2);  // full, but for a letter's second byte
            const std::string kept = message.substr(3, message.size() - 3 - reason.size() - 2);
            EXPECT_EQ(subject.substr(subject.size() - kept.size()), kept);  // the end of the path, whole letters
            EXPECT_NE(static_cast<unsigned char>(kept[0]) & 0xC0u, 0x80u);
        } else {
            EXPECT_EQ(message, subject + ": " + reason);
        }
    }
    // With no subject the reason starts the message.
    Failure failure;
    reportFailure(&failure, FailureKind::badData, nullptr, reason.c_str());
    EXPECT_STREQ(failure.reason(), failure.message);
}

TEST(Failure, KindNames) {
    EXPECT_STREQ(failureKindName(FailureKind::none), "");
    EXPECT_STREQ(failureKindName(FailureKind::unreadable), "unreadable");
    EXPECT_STREQ(failureKindName(FailureKind::noDevice), "no audio device");
}

}  // namespace
