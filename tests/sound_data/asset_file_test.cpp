/*
 * Checks where loadAssetFile gets its bytes: from an installed reader when the path is the root
 * plus a plain file name, otherwise, or when that reader declines, from the disk. The fixture's
 * reader logs the names it is asked for, so a test sees both the bytes and the route they took.
 * The reader is global state, so it must be removed between cases.
 */
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kxport/sound_data/asset_file.h"
#include "temp_folder.h"

namespace {

using kxport::sound::installAssetReader;
using kxport::sound::loadAssetFile;
using Bytes = std::vector<std::uint8_t>;

const Bytes kDisk = {'d', 'i', 's', 'k'};
const Bytes kServed = {'h', 'o', 'o', 'k'};

class AssetFile : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so no reader that captured this fixture outlives it.
    void TearDown() override { kxport::sound::removeAssetReader(); }

    // Installs a reader at `root` that records the names it is asked for.
    void install(const std::string& root, bool serves = true) {
        installAssetReader(root, [this, serves](const std::string& name, Bytes& bytes) {
            asked.push_back(name);
            if (serves) bytes = kServed;
            return serves;
        });
    }

    kxtest::TempFolder folder;
    std::vector<std::string> asked;
};

TEST_F(AssetFile, ReaderAndRootRules) {
    const std::string root = folder.path();  // ends with "/"
    folder.write("sndeff.bin", kDisk);
    folder.write("a\\b.bin", kDisk);
    std::string upper = root;
    // Changes one letter of the root, which shows that roots are compared by exact case. The path
    // must hold a lower-case letter, as the iterator is dereferenced unchecked.
    const auto letter = std::find_if(upper.begin(), upper.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
    *letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*letter)));

    const struct {
        const char* name;
        bool installed;
        std::string root;
        bool serves;
        std::string path;
        std::string askedFor;  // empty: the reader is not asked
        Bytes expected;        // empty: nothing obtained
    } rows[] = {
        {"no reader", false, root, true, root + "sndeff.bin", "", kDisk},
        {"root with its slash", true, root, true, root + "sndeff.bin", "sndeff.bin", kServed},
        {"root without its slash", true, root.substr(0, root.size() - 1), true, root + "sndeff.bin", "", kDisk},
        {"empty root", true, "", true, root + "sndeff.bin", "", kDisk},
        {"path equal to the root", true, root, true, root, "", {}},
        {"case of one letter differs", true, upper, true, root + "sndeff.bin", "", kDisk},
        {"subfolder of the root", true, root, true, root + "sub/x.bin", "", {}},
        {"reader declines", true, root, false, root + "sndeff.bin", "sndeff.bin", kDisk},
        {"reader declines, no file", true, root, false, root + "none.bin", "none.bin", {}},
        {"backslash goes to the reader", true, root, true, root + "a\\b.bin", "a\\b.bin", kServed},
    };
    for (const auto& row : rows) {
        kxport::sound::removeAssetReader();
        asked.clear();
        if (row.installed) install(row.root, row.serves);
        // The stale byte exposes a load that appends instead of replacing.
        Bytes bytes = {1};
        const bool ok = loadAssetFile(row.path, bytes);
        EXPECT_EQ(ok, !row.expected.empty()) << row.name;
        if (ok) {
            EXPECT_EQ(bytes, row.expected) << row.name;
        }
        // Comparing the whole list also catches a reader that is asked twice.
        EXPECT_EQ(asked, row.askedFor.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.askedFor})
            << row.name;
    }
}

TEST_F(AssetFile, DiskReadReplacesTheContent) {
    // An empty file is a success with no bytes, unlike a missing one, which fails and leaves the
    // caller's content alone.
    folder.write("empty.bin", {});
    Bytes bytes = {9, 9, 9};
    ASSERT_TRUE(loadAssetFile(folder.file("empty.bin"), bytes));
    EXPECT_TRUE(bytes.empty());
    Bytes untouched = {9};
    EXPECT_FALSE(loadAssetFile(folder.file("missing.bin"), untouched));
    EXPECT_EQ(untouched, Bytes{9});
}

// A reader that throws gives a clean false, without trying the disk; nothing
// escapes. A file larger than one read piece arrives whole.
TEST_F(AssetFile, ThrowingReaderAndLargeFile) {
    folder.write("sndeff.bin", kDisk);
    // The return type is spelled out because a body that only throws would deduce void.
    installAssetReader(folder.path(), [](const std::string&, Bytes&) -> bool { throw std::runtime_error("reader failed"); });
    Bytes bytes = {1};
    EXPECT_FALSE(loadAssetFile(folder.file("sndeff.bin"), bytes));
    EXPECT_EQ(bytes, Bytes{1});

    kxport::sound::removeAssetReader();
    Bytes large(300000);
    // The quotient keeps pieces from looking alike: bytes 65536 apart differ by 5 or 6, so a lost
    // or repeated piece of that size shows.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    folder.write("large.bin", large);
    ASSERT_TRUE(loadAssetFile(folder.file("large.bin"), bytes));
    EXPECT_EQ(bytes, large);
}

#if !defined(_WIN32)
// A stream whose size cannot be asked (a pipe) is read in pieces to its end.
TEST_F(AssetFile, StreamOfUnknownSizeIsReadToItsEnd) {
    const std::string pipe = folder.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    Bytes content(150000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i / 3);
    std::thread writer([&] {
        // Waits for the reader to open its end, for a generous while at most.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int fd = -1;
        // A non-blocking open for writing fails while nobody reads the pipe, so polling lets the
        // thread give up if the load never opens it.
        while ((fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) return;
        // Back to blocking writes, so a full pipe makes the writer wait instead of ending the loop
        // early.
        fcntl(fd, F_SETFL, 0);
        std::size_t sent = 0;
        while (sent < content.size()) {
            const ssize_t n = write(fd, content.data() + sent, content.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // Closing the only write end is what gives the reader its end of file.
        close(fd);
    });
    Bytes bytes;
    const bool ok = loadAssetFile(pipe, bytes);
    // Joined before any assertion can return, since destroying a joinable thread terminates the
    // program.
    writer.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(bytes, content);
}
#endif

}  // namespace
