// Creates the probe's working folder readable and writable by its owner only.
// Its name is predictable and it lies in a shared folder, so an existing entry
// is reused only when it is a real folder (not a link) owned by this user;
// anything else fails like a folder that cannot be created, with a
// filesystem_error named "create_directory". POSIX only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace probes {

inline void createPrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid()) {
        return;
    }
    throw std::filesystem::filesystem_error("create_directory", folder,
                                            std::error_code(error == EEXIST ? EPERM : error, std::generic_category()));
}

}  // namespace probes
