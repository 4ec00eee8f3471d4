#include "writers.h"

#include <cstring>
#include <filesystem>

#include "platform.h"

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

}  // namespace

Bytes cafHeader(const CafFormat& format, std::uint64_t count) {
    Bytes out;
    out.reserve(kCafHeaderBytes);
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
    be(out, 4 + count, 8);
    be(out, 0, 4);  // edit count
    return out;
}

Bytes cafClip(const CafFormat& format, const std::uint8_t* samples, std::size_t count) {
    Bytes out = cafHeader(format, count);
    out.insert(out.end(), samples, samples + count);
    return out;
}

Status tableHeader(const std::vector<std::uint64_t>& clipSizes, const std::vector<std::size_t>& entries, Bytes& header) {
    if (entries.empty() || entries.size() > kMaxTableEntries) {
        return Status::fail(kExitBadData, "", "a sound table holds 1 to 4096 sounds, not " + std::to_string(entries.size()));
    }
    const std::uint64_t tableBytes = 8 * std::uint64_t{entries.size()};
    std::vector<std::uint64_t> offsets;
    std::uint64_t at = tableBytes;
    for (const std::uint64_t size : clipSizes) {
        offsets.push_back(at);
        at += size;
        if (at > kMaxTableBytes) return Status::fail(kExitBadData, "", "the table would pass 4 GiB, beyond its 32-bit offsets");
    }
    header.clear();
    header.reserve(static_cast<std::size_t>(tableBytes));
    for (const std::size_t c : entries) {
        le(header, c == kNoClip ? tableBytes : offsets[c], 4);
        le(header, c == kNoClip ? 0 : clipSizes[c], 4);
    }
    return {};
}

Status tableImage(const std::vector<Bytes>& clips, const std::vector<std::size_t>& entries, Bytes& image) {
    std::vector<std::uint64_t> sizes;
    for (const Bytes& clip : clips) sizes.push_back(clip.size());
    if (Status s = tableHeader(sizes, entries, image); !s.ok()) return s;
    for (const Bytes& clip : clips) image.insert(image.end(), clip.begin(), clip.end());
    return {};
}

Status checkOutput(const std::string& path, bool force) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(fsPath(path), ec);
    if (std::filesystem::exists(status)) {
        if (std::filesystem::is_directory(status)) return Status::fail(kExitOutputExists, path, "is a folder");
        if (!force) return Status::fail(kExitOutputExists, path, "output exists (use --force to replace it)");
    }
    return {};
}

}  // namespace kxport::kxsound
