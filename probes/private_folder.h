// Creates the probe's working folder so that only its owner can use it. Its
// name is predictable, so an existing entry is reused only when it is a real
// folder of this user; anything else fails like a folder that cannot be
// created, with a filesystem_error named "create_directory".
//   POSIX: mode 0700; reused only when not a link and owned by this user.
//   Windows: the folder lies in the per-user temporary folder and inherits its
//   owner-only access; reused only when it is a directory and not a reparse
//   point (a symbolic link or a junction could lead anywhere).
#pragma once

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace probes {

#if defined(_WIN32)

inline void createPrivateFolder(const std::filesystem::path& folder) {
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            return;
        }
        throw std::filesystem::filesystem_error("create_directory", folder,
                                                std::make_error_code(std::errc::operation_not_permitted));
    }
    throw std::filesystem::filesystem_error("create_directory", folder,
                                            std::error_code(static_cast<int>(error), std::system_category()));
}

#else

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

#endif

}  // namespace probes
