#include "writers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kxport::kxsound {
namespace {

void be(Bytes& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void le(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void tag(Bytes& out, const char* text) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
}

std::string errnoText() { return std::strerror(errno); }

}  // namespace

Bytes cafClip(const CafFormat& format, const std::uint8_t* samples, std::size_t count) {
    Bytes out;
    out.reserve(68 + count);
    tag(out, "caff");
    be(out, 1, 2);
    be(out, 0, 2);
    tag(out, "desc");
    be(out, 32, 8);
    std::uint64_t rateBits;
    std::memcpy(&rateBits, &format.sampleRate, sizeof rateBits);
    be(out, rateBits, 8);
    tag(out, "lpcm");
    be(out, (format.isFloat ? 1u : 0u) | (format.bigEndian ? 0u : 2u), 4);
    be(out, format.bits / 8 * format.channels, 4);  // bytes per packet
    be(out, 1, 4);                                  // frames per packet
    be(out, format.channels, 4);
    be(out, format.bits, 4);
    tag(out, "data");
    be(out, 4 + std::uint64_t{count}, 8);
    be(out, 0, 4);  // edit count
    out.insert(out.end(), samples, samples + count);
    return out;
}

Status tableImage(const std::vector<Bytes>& clips, const std::vector<std::size_t>& entries, Bytes& image) {
    if (entries.empty() || entries.size() > kMaxTableEntries) {
        return Status::fail(kExitBadData, "", "a sound table holds 1 to 4096 sounds, not " + std::to_string(entries.size()));
    }
    const std::uint64_t tableBytes = 8 * std::uint64_t{entries.size()};
    std::uint64_t size = tableBytes;
    for (const Bytes& clip : clips) size += clip.size();
    if (size > kMaxTableBytes) return Status::fail(kExitBadData, "", "the table would pass 4 GiB, beyond its 32-bit offsets");
    image.clear();
    image.reserve(static_cast<std::size_t>(size));
    std::vector<std::uint64_t> offsets;
    std::uint64_t at = tableBytes;
    for (const Bytes& clip : clips) {
        offsets.push_back(at);
        at += clip.size();
    }
    for (const std::size_t c : entries) {
        le(image, c == kNoClip ? tableBytes : offsets[c], 4);
        le(image, c == kNoClip ? 0 : clips[c].size(), 4);
    }
    for (const Bytes& clip : clips) image.insert(image.end(), clip.begin(), clip.end());
    return {};
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

Status checkOutput(const std::string& path, bool force) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (std::filesystem::exists(status)) {
        if (std::filesystem::is_directory(status)) return Status::fail(kExitOutputExists, path, "is a folder");
        if (!force) return Status::fail(kExitOutputExists, path, "output exists (use --force to replace it)");
    }
    return {};
}

Status OutputFile::open(const std::string& path, bool force) {
    discard();
    if (Status s = checkOutput(path, force); !s.ok()) return s;
    path_ = path;
    force_ = force;
    std::string pattern = path + ".tmp-XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) return Status::fail(kExitFailure, path, "cannot create: " + errnoText());
    temporary_ = pattern;
    // mkstemp makes the file private; the finished output gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return {};
}

Status OutputFile::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::fail(kExitFailure, path_, "write failed: " + errnoText());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Status OutputFile::commit() {
    if (::close(fd_) != 0) {
        fd_ = -1;
        return Status::fail(kExitFailure, path_, "write failed: " + errnoText());
    }
    fd_ = -1;
    if (force_) {
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
            return Status::fail(kExitFailure, path_, "cannot rename into place: " + errnoText());
        }
    } else if (::link(temporary_.c_str(), path_.c_str()) == 0) {
        ::unlink(temporary_.c_str());
    } else if (errno == EEXIST) {
        return Status::fail(kExitOutputExists, path_, "output exists (use --force to replace it)");
    } else {
        // File systems without hard links: check, then rename.
        if (Status s = checkOutput(path_, false); !s.ok()) return s;
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
            return Status::fail(kExitFailure, path_, "cannot rename into place: " + errnoText());
        }
    }
    temporary_.clear();
    return {};
}

Status writeOutput(const std::string& path, const Bytes& bytes, bool force) {
    OutputFile file;
    if (Status s = file.open(path, force); !s.ok()) return s;
    if (Status s = file.write(bytes.data(), bytes.size()); !s.ok()) return s;
    return file.commit();
}

}  // namespace kxport::kxsound
