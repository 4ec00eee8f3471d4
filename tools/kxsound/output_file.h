// Internal: outputs that appear only when whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console.h"

namespace kxport::kxsound {

// Fails with kExitOutputExists when `path` exists and `force` is not set, or
// when it is a folder.
Status checkOutput(const std::string& path, bool force);

// An output written under a temporary name in its own folder
// ("<path>.tmp-XXXXXX") and given its name by commit() once whole, in one
// rename (rename or link on POSIX, MoveFileExW on Windows). Without `force`,
// an existing file is never replaced: it is checked at open and again at
// commit, where the system refuses atomically, so a file that appears
// meanwhile is kept. The temporary goes when the object goes uncommitted,
// including when write() stops on a stop request (see StopSignals). With
// `force`, open also removes temporaries of `path` that a killed run left.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    Status open(const std::string& path, bool force);
    // The C runtime descriptor of the temporary (libsndfile writes through
    // it); -1 when not open.
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Writes at the current position. Polls for a stop request between
    // pieces of 1 MiB and then fails with the stop's status.
    Status write(const std::uint8_t* data, std::size_t size);
    Status write(const std::vector<std::uint8_t>& bytes) { return write(bytes.data(), bytes.size()); }
    // Moves the position to `offset` bytes from the start.
    Status seek(std::uint64_t offset);
    Status commit();

private:
    void discard();

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    bool force_ = false;
};

// The status of work ended by a stop request for `signal` (see StopSignals):
// 130 or 143, "<path>: stopped by Ctrl-C before it was written".
Status stoppedStatus(int signal, const std::string& path);

}  // namespace kxport::kxsound
