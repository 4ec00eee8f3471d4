/*
 * Runs probes::createPrivateFolder on real paths inside temporary folders and reads the outcome
 * back from the disk. One case takes it through creating a folder and meeting the same folder
 * again. The other hands it paths it must turn down, and expects a filesystem_error naming the
 * path, with whatever stood there untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "private_folder.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(PrivateFolder, CreatesOwnerOnlyAndReusesItsOwnFolder) {
    kxtest::TempFolder parent;
    const fs::path folder = fs::path(parent.path()) / "kx-audio-lifecycle-1";
    probes::createPrivateFolder(folder);
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(folder)));
#if !defined(_WIN32)
    struct stat info {};
    // lstat does not follow links, so the mode is that of the path itself; 0700 leaves group and
    // others no permission bits.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
    std::ofstream(folder / "sndeff.bin") << "old";
    // The folder now exists and is not empty: the second call must neither throw nor clear it.
    EXPECT_NO_THROW(probes::createPrivateFolder(folder));
    EXPECT_TRUE(fs::exists(folder / "sndeff.bin"));
}

TEST(PrivateFolder, RefusesWhatIsNotItsOwnRealFolder) {
    kxtest::TempFolder parent;
    kxtest::TempFolder elsewhere;
    const fs::path file = fs::path(parent.path()) / "file";
    std::ofstream(file) << "x";
    // Both levels are absent. A version that also created parents would succeed here, and would
    // leave "no" behind for the last check on missingParent to find.
    const fs::path missingParent = fs::path(parent.path()) / "no" / "such";
    std::vector<fs::path> refused{file, missingParent};

    // A link to a folder elsewhere. Windows lets only privileged users make
    // one; where that fails, the case cannot arise either.
    const fs::path link = fs::path(parent.path()) / "link";
    std::error_code linkError;
    fs::create_directory_symlink(elsewhere.path(), link, linkError);
#if defined(_WIN32)
    if (!linkError) refused.push_back(link);
#else
    ASSERT_FALSE(linkError) << linkError.message();
    refused.push_back(link);
#endif

    for (const fs::path& path : refused) {
        try {
            probes::createPrivateFolder(path);
            // Records the failure without leaving the loop, so the remaining paths are still
            // tried.
            ADD_FAILURE() << "accepted " << path;
        } catch (const fs::filesystem_error& e) {
            EXPECT_NE(std::string(e.what()).find("create_directory"), std::string::npos) << e.what();
            EXPECT_EQ(e.path1(), path);
        }
    }
    // What was in the way is left as it was.
    std::string content;
    std::ifstream(file) >> content;
    EXPECT_EQ(content, "x");
    EXPECT_FALSE(fs::exists(missingParent.parent_path()));

#if !defined(_WIN32)
    // A folder owned by another user is refused too.
    if (::geteuid() == 0) {
        const fs::path foreign = fs::path(parent.path()) / "foreign";
        fs::create_directory(foreign);
        // Giving a folder away takes privileges, hence the test for user 0 above.
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_THROW(probes::createPrivateFolder(foreign), fs::filesystem_error);
    }
#endif
}

}  // namespace
