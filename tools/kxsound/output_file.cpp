/*
 * Builds an output beside its final name and moves it there only after its descriptor has closed
 * without error. open() drops whatever the object still held, checks the target and creates the
 * temporary; write() and seek() work on its descriptor; commit() closes it and gives it the final
 * name. Two members carry the state between these calls: fd_ is -1 unless a descriptor is owned,
 * and a non-empty temporary_ names a file that discard() still has to remove. A failed write or
 * commit leaves temporary_ set, so the destructor or the next open() cleans up.
 */
#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>

#include "platform.h"
#include "windows_api.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kxport::kxsound {
namespace {

// Bounds the work between two polls for a stop, and fits the unsigned count that _write takes.
constexpr std::size_t kWritePiece = std::size_t{1} << 20;

#ifdef _WIN32
// Six letters and digits, as mkstemp would choose them.
std::string randomSuffix() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded once per process; later calls continue the sequence, so a retry after a taken name
    // gets a new suffix.
    static std::mt19937_64 random{std::random_device{}() ^ GetTickCount64() ^ GetCurrentProcessId()};
    std::string text(6, 'X');
    // The -1 leaves out the terminating NUL: 62 characters, indexes 0 to 61.
    for (char& c : text) c = kLetters[random() % (sizeof kLetters - 1)];
    return text;
}

std::string lastErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // FormatMessageW allocates the text itself, hence LocalFree below. When it has no words for
    // the code, the number is shown instead.
    std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : L"system error " + std::to_wstring(error);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) message.pop_back();
    // The path type serves only as a converter from UTF-16 to UTF-8 here.
    return utf8Of(std::filesystem::path(message));
}

// A new file of a free "<path>.tmp-XXXXXX" name, opened for reading and
// writing, or -1.
int createTemporary(const std::string& path, std::string& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + ".tmp-" + randomSuffix();
        int fd = -1;
        const errno_t error = ::_wsopen_s(&fd, fsPath(temporary).c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT,
                                          _SH_DENYNO, _S_IREAD | _S_IWRITE);
        if (error == 0) return fd;
        // Only a taken name is worth another suffix. Other errors end the search and go into
        // errno, which open() reads through errnoText().
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}
#else
// The mode comes from the umask, which can be read only by setting it, hence the two calls below:
// a mask of 022 gives 0644.
int createTemporary(const std::string& path, std::string& temporary) {
    temporary = path + ".tmp-XXXXXX";
    // Rewrites the six X's in place, so `temporary` then holds the real name.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return -1;
    // mkstemp makes the file private; the finished output gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return fd;
}
#endif

// Temporaries of earlier runs for `path` that were killed before they could
// remove them ("<name>.tmp-" and six letters or digits, beside it). Only a
// run that may replace `path` (--force) clears them: it replaces whatever
// such a run would have made.
void removeStaleTemporaries(const std::string& path) {
    const std::filesystem::path target = fsPath(path);
    const std::string prefix = utf8Of(target.filename()) + ".tmp-";
    std::filesystem::path folder = target.parent_path();
    // A bare name such as "a.bin" has an empty parent path, which cannot be listed.
    if (folder.empty()) folder = ".";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8Of(it->path().filename());
        // For "a.bin" the prefix "a.bin.tmp-" has 10 characters, so only names of exactly 16 get
        // past this; the length also keeps the suffix range below valid.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const bool suffix = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
        std::error_code ignored;
        // Errors are dropped: a leftover that cannot be removed does not stop the new output.
        if (suffix && it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
    }
}

Status existsStatus(const std::string& path) {
    return Status::fail(kExitOutputExists, path, "output exists (use --force to replace it)");
}

}  // namespace

Status checkOutput(const std::string& path, bool force) {
    std::error_code ec;
    // Looks at a link itself, not its target, so a dangling link counts as an existing output and
    // a link to a folder is not refused as a folder.
    const auto status = std::filesystem::symlink_status(fsPath(path), ec);
    if (std::filesystem::exists(status)) {
        if (std::filesystem::is_directory(status)) return Status::fail(kExitOutputExists, path, "is a folder");
        if (!force) return existsStatus(path);
    }
    return {};
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    // Closed before the removal, since Windows does not delete a file held open this way.
    if (fd_ >= 0) closeDescriptor(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(fsPath(temporary_), ignored);
    }
    temporary_.clear();
}

Status OutputFile::open(const std::string& path, bool force) {
    discard();
    if (Status s = checkOutput(path, force); !s.ok()) return s;
    path_ = path;
    force_ = force;
    if (force) removeStaleTemporaries(path);
    fd_ = createTemporary(path, temporary_);
    if (fd_ < 0) {
        // The name last tried may belong to someone else's file; left set, discard() would remove
        // that file.
        temporary_.clear();
        return Status::fail(kExitFailure, path, "cannot create: " + errnoText());
    }
    return {};
}

Status OutputFile::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        if (const int signal = stopSignal("write"); signal != 0) return stoppedStatus(signal, path_);
        // 2.5 MiB goes out as 1, 1 and 0.5 MiB, with a poll before each. A call may also take less
        // than asked; the loop then goes on from the first unwritten byte.
        const std::size_t piece = std::min(size, kWritePiece);
#ifdef _WIN32
        const int n = ::_write(fd_, data, static_cast<unsigned>(piece));
#else
        const ssize_t n = ::write(fd_, data, piece);
#endif
        if (n < 0) {
            // Nothing was written; going round again polls first, so a stop signal that
            // interrupted the call is noticed.
            if (errno == EINTR) continue;
            return Status::fail(kExitFailure, path_, "write failed: " + errnoText());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Status OutputFile::seek(std::uint64_t offset) {
#ifdef _WIN32
    const bool moved = ::_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) >= 0;
#else
    const bool moved = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
#endif
    if (!moved) return Status::fail(kExitFailure, path_, "seek failed: " + errnoText());
    return {};
}

Status OutputFile::commit() {
    // The last poll: a request arriving later no longer keeps the output from getting its name.
    if (const int signal = stopSignal("commit"); signal != 0) return stoppedStatus(signal, path_);
    const int fd = fd_;
    // Given up before the close, so that discard() cannot close the same number again if the close
    // fails.
    fd_ = -1;
#ifdef _WIN32
    if (::_close(fd) != 0) return Status::fail(kExitFailure, path_, "write failed: " + errnoText());
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (force_ ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(fsPath(temporary_).c_str(), fsPath(path_).c_str(), flags)) {
        const DWORD error = GetLastError();
        if (!force_ && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) return existsStatus(path_);
        return Status::fail(kExitFailure, path_, "cannot rename into place: " + lastErrorText(error));
    }
#else
    // Some file systems report a failed write only at close, so this must succeed before the file
    // gets its name.
    if (::close(fd) != 0) return Status::fail(kExitFailure, path_, "write failed: " + errnoText());
    // rename replaces an existing file, which only `force_` permits. link fails with EEXIST
    // instead; after it succeeds the file has two names and the temporary one is dropped.
    if (force_) {
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
            return Status::fail(kExitFailure, path_, "cannot rename into place: " + errnoText());
        }
    } else if (::link(temporary_.c_str(), path_.c_str()) == 0) {
        ::unlink(temporary_.c_str());
    } else if (errno == EEXIST) {
        return existsStatus(path_);
    } else {
        // File systems without hard links: check, then rename.
        if (Status s = checkOutput(path_, false); !s.ok()) return s;
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
            return Status::fail(kExitFailure, path_, "cannot rename into place: " + errnoText());
        }
    }
#endif
    // Marks the output as committed: discard() has nothing left to remove.
    temporary_.clear();
    return {};
}

Status stoppedStatus(int signal, const std::string& path) {
    return Status::fail(stopStatus(signal), path, std::string("stopped by ") + stopName(signal) + " before it was written");
}

}  // namespace kxport::kxsound
