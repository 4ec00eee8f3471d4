#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "private_folder.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(PrivateFolder, CreatesOwnerOnlyAndReusesItsOwnFolder) {
    kxtest::TempFolder parent;
    const fs::path folder = fs::path(parent.path()) / "kx-audio-lifecycle-1";
    probes::createPrivateFolder(folder);
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::ofstream(folder / "sndeff.bin") << "old";
    EXPECT_NO_THROW(probes::createPrivateFolder(folder));
    EXPECT_TRUE(fs::exists(folder / "sndeff.bin"));
}

TEST(PrivateFolder, RefusesWhatIsNotItsOwnRealFolder) {
    kxtest::TempFolder parent;
    kxtest::TempFolder elsewhere;
    const fs::path link = fs::path(parent.path()) / "link";
    fs::create_directory_symlink(elsewhere.path(), link);
    const fs::path file = fs::path(parent.path()) / "file";
    std::ofstream(file) << "x";
    const fs::path missingParent = fs::path(parent.path()) / "no" / "such";
    for (const fs::path& path : {link, file, missingParent}) {
        try {
            probes::createPrivateFolder(path);
            ADD_FAILURE() << "accepted " << path;
        } catch (const fs::filesystem_error& e) {
            EXPECT_NE(std::string(e.what()).find("create_directory"), std::string::npos) << e.what();
            EXPECT_EQ(e.path1(), path);
        }
    }
    // A folder owned by another user is refused too.
    if (::geteuid() == 0) {
        const fs::path foreign = fs::path(parent.path()) / "foreign";
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_THROW(probes::createPrivateFolder(foreign), fs::filesystem_error);
    }
}

}  // namespace
