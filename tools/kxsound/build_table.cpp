// kxsound convert and pack: PC sound tables of CAF clips, from a Vita bank or
// from ordinary audio files.
#include <algorithm>
#include <map>
#include <tuple>

#include "commands.h"
#include "sound_file.h"

namespace kxport::kxsound {
namespace {

constexpr std::uint64_t kCafOverhead = 68;  // header, desc and data chunk headers, edit count

// Clips are the same when they share their bytes and their format.
using ClipKey = std::tuple<const std::uint8_t*, std::size_t, std::int32_t, std::int32_t, std::int32_t, bool, bool>;
ClipKey keyOf(const sound::SoundEffect& clip) {
    return {clip.samples.data(), clip.samples.size(), clip.sampleRate, clip.channelCount, clip.bitsPerSample,
            clip.isFloat, clip.bigEndian};
}

}  // namespace

int runConvert(const ConvertOptions& options, const Console& console) {
    SoundFile bank;
    if (Status s = openSoundFile(options.bank, false, bank); !s.ok()) return console.report(s);
    if (bank.kind != FileKind::Bank) {
        return console.report(Status::fail(kExitBadData, bank.path, std::string("not an SBlk bank (read as a ") +
                                                                        fileKindName(bank.kind) + ")"));
    }
    if (Status s = checkOutput(options.table, options.force); !s.ok()) return console.report(s);

    // Sounds that share a wave share its samples; their entries share one clip.
    const std::size_t count = bank.effects.size();
    std::vector<std::size_t> entries(count, kNoClip);
    std::vector<std::size_t> firstSound;  // clip -> the sound it was made from
    std::map<ClipKey, std::size_t> seen;
    std::uint64_t total = 8 * std::uint64_t{count};
    for (std::size_t i = 0; i < count; ++i) {
        if (bank.entries[i].kind == EntryKind::Default) continue;
        const auto [at, added] = seen.emplace(keyOf(bank.effects[i]), firstSound.size());
        if (added) {
            firstSound.push_back(i);
            total += kCafOverhead + bank.effects[i].samples.size();
        }
        entries[i] = at->second;
    }
    if (count == 0 || count > kMaxTableEntries) {
        return console.report(Status::fail(kExitBadData, bank.path, "a sound table holds 1 to 4096 sounds, not " + std::to_string(count)));
    }
    if (total > kMaxTableBytes) {
        return console.report(Status::fail(kExitBadData, bank.path, "the table would pass 4 GiB, beyond its 32-bit offsets"));
    }
    std::vector<Bytes> clips(firstSound.size());
    {
        Progress progress(console, "convert", clips.size());
        for (std::size_t c = 0; c < clips.size(); ++c) {
            const sound::SoundEffect& clip = bank.effects[firstSound[c]];
            CafFormat format;
            format.sampleRate = clip.sampleRate;
            format.channels = static_cast<std::uint32_t>(clip.channelCount);
            format.bits = static_cast<std::uint32_t>(clip.bitsPerSample);
            format.isFloat = clip.isFloat;
            format.bigEndian = clip.bigEndian;
            clips[c] = cafClip(format, clip.samples.data(), clip.samples.size());
            progress.advance(c + 1);
        }
    }
    const std::size_t defaults = static_cast<std::size_t>(std::count(entries.begin(), entries.end(), kNoClip));
    Bytes image;
    if (Status s = tableImage(clips, entries, image); !s.ok()) return console.report(Status::fail(s.code, bank.path, s.message));
    if (Status s = writeOutput(options.table, image, options.force); !s.ok()) return console.report(s);
    console.out << bank.path << ": " << count << " sounds -> " << options.table << " (" << count - defaults
                << " CAF clips of 16-bit PCM, " << clips.size() << " distinct, " << defaults << " default entries, "
                << image.size() << " bytes)\n";
    return kExitOk;
}

int runPack(const PackOptions& options, const Console& console) {
    if (options.files.size() > 4096) {
        return console.report(Status::fail(kExitUsage, "", "a sound table holds at most 4096 sounds, not " +
                                                               std::to_string(options.files.size())));
    }
    if (Status s = checkOutput(options.table, options.force); !s.ok()) return console.report(s);

    std::vector<Bytes> clips(options.files.size());
    std::vector<std::string> descriptions(options.files.size());
    {
        Progress progress(console, "pack", clips.size());
        for (std::size_t i = 0; i < clips.size(); ++i) {
            if (Status s = audioFileToCaf(options.files[i], clips[i], descriptions[i]); !s.ok()) return console.report(s);
            progress.advance(i + 1);
        }
    }
    std::vector<std::size_t> entries(clips.size());
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = i;
    Bytes image;
    if (Status s = tableImage(clips, entries, image); !s.ok()) {
        return console.report(Status::fail(s.code, options.table, s.message));
    }
    if (Status s = writeOutput(options.table, image, options.force); !s.ok()) return console.report(s);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        console.out << "  " << i << ": " << options.files[i] << ": " << descriptions[i] << '\n';
    }
    console.out << options.table << ": " << clips.size() << " CAF clips, " << image.size() << " bytes\n";
    return kExitOk;
}

}  // namespace kxport::kxsound
