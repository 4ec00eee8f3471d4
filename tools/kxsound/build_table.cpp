// kxsound convert and pack: PC sound tables of CAF clips, from a Vita bank or
// from ordinary audio files.
#include <algorithm>
#include <map>
#include <tuple>

#include "commands.h"
#include "kxport/sound_data/caf_clip.h"
#include "kxport/sound_data/sound_table.h"
#include "platform.h"
#include "sound_file.h"

namespace kxport::kxsound {
namespace {

// Progress is counted in bytes written, in pieces of this size.
constexpr std::size_t kProgressPiece = std::size_t{1} << 20;

// Clips are the same when they share their bytes and their format.
using ClipKey = std::tuple<const std::uint8_t*, std::size_t, std::int32_t, std::int32_t, std::int32_t, bool, bool>;
// Compares the address of the samples, not their content, so building a key costs nothing however
// long the wave is. Equal waves stored at two places in the bank stay two clips, and one wave used
// at two sample rates also becomes two. The samples must stay where they are while the keys are in
// use.
ClipKey keyOf(const sound::SoundEffect& clip) {
    return {clip.samples.data(), clip.samples.size(), clip.sampleRate, clip.channelCount, clip.bitsPerSample,
            clip.isFloat, clip.bigEndian};
}

}  // namespace

// Works in two passes. The first numbers the distinct clips and computes their sizes, which is
// enough to write the complete table header; the second streams the clips behind it in the same
// order.
int runConvert(const ConvertOptions& options, const Console& console) {
    SoundFile bank;
    if (Status s = openSoundFile(options.bank, false, bank); !s.ok()) return console.report(s);
    if (bank.kind != FileKind::Bank) {
        return console.report(Status::fail(kExitBadData, bank.path, std::string("not an SBlk bank (read as a ") +
                                                                        fileKindName(bank.kind) + ")"));
    }
    // Checked before the work starts, so that an existing output is reported early.
    if (Status s = checkOutput(options.table, options.force); !s.ok()) return console.report(s);

    // Sounds that share a wave share its samples; their entries share one clip.
    const std::size_t count = bank.effects.size();
    // Entries begin without a clip, and default entries keep that value because the loop skips
    // them.
    std::vector<std::size_t> entries(count, sound::kSoundTableNoClip);
    std::vector<std::size_t> firstSound;  // clip -> the sound it was made from
    std::vector<std::uint64_t> clipSizes;
    std::map<ClipKey, std::size_t> seen;
    for (std::size_t i = 0; i < count; ++i) {
        if (bank.entries[i].kind == EntryKind::Default) continue;
        // Offers the next free clip number. If the key is already known, emplace changes nothing
        // and returns the earlier number: sounds with waves A, B, A get entries 0, 1, 0, while
        // firstSound holds 0, 1.
        const auto [at, added] = seen.emplace(keyOf(bank.effects[i]), firstSound.size());
        if (added) {
            firstSound.push_back(i);
            // Has to equal what the second pass writes for this clip, CAF header plus samples; a
            // difference would shift the clips behind it away from the places the table gives.
            clipSizes.push_back(sound::kCafHeaderBytes + bank.effects[i].samples.size());
        }
        entries[i] = at->second;
    }
    Bytes header;
    sound::Failure failure;
    if (!sound::writeSoundTableHeader(clipSizes, entries, header, sound::EmptyEntry::atTableEnd, &failure)) {
        return console.report(writerStatus(failure, bank.path));
    }
    std::uint64_t total = header.size();
    for (const std::uint64_t size : clipSizes) total += size;

    // The clips go out one by one from the bank's samples: no second copy of
    // the table is held.
    OutputFile out;
    if (Status s = out.open(options.table, options.force); !s.ok()) return console.report(s);
    {
        Progress progress(console, "convert", total);
        std::uint64_t done = 0;
        // Writes in pieces so that the display moves within a large clip: 2.5 MiB go out as 1, 1
        // and 0.5 MiB. `done` lives outside the lambda and adds up over the header and the clips.
        const auto put = [&](const std::uint8_t* data, std::size_t size) {
            for (std::size_t at = 0; at < size;) {
                const std::size_t n = std::min(size - at, kProgressPiece);
                if (Status s = out.write(data + at, n); !s.ok()) return s;
                at += n;
                done += n;
                progress.advance(done);
            }
            return Status{};
        };
        if (Status s = put(header.data(), header.size()); !s.ok()) return console.report(s);
        // Follows clip numbers, the order in which clipSizes was handed to the header writer.
        for (const std::size_t sound : firstSound) {
            const sound::SoundEffect& clip = bank.effects[sound];
            sound::CafFormat format;
            format.sampleRate = clip.sampleRate;
            format.channels = static_cast<std::uint32_t>(clip.channelCount);
            format.bits = static_cast<std::uint32_t>(clip.bitsPerSample);
            format.isFloat = clip.isFloat;
            // The bank's byte order is declared in the CAF header, so the samples can be written
            // as they are, without swapping.
            format.bigEndian = clip.bigEndian;
            Bytes head;
            if (!sound::writeCafHeader(format, clip.samples.size(), head, &failure)) {
                return console.report(writerStatus(failure, options.table));
            }
            if (Status s = put(head.data(), head.size()); !s.ok()) return console.report(s);
            if (Status s = put(clip.samples.data(), clip.samples.size()); !s.ok()) return console.report(s);
        }
    }
    if (Status s = out.commit(); !s.ok()) return console.report(s);
    // With waves A, B, A and one default entry, the summary reports 4 sounds, 3 CAF clips, 2
    // distinct and 1 default entry.
    const std::size_t defaults = static_cast<std::size_t>(std::count(entries.begin(), entries.end(), sound::kSoundTableNoClip));
    console.out << bank.path << ": " << counted(count, "sound", "sounds") << " -> " << options.table << " ("
                << counted(count - defaults, "CAF clip", "CAF clips") << " of 16-bit PCM, " << firstSound.size()
                << " distinct, " << counted(defaults, "default entry", "default entries") << ", "
                << counted(total, "byte", "bytes") << ")\n";
    return kExitOk;
}

// The table's place is kept with zeros while the clips are read and written
// one at a time; it is filled in once every clip's size is known.
int runPack(const PackOptions& options, const Console& console) {
    // Checked before the output is opened, so that too long a list costs no file work.
    if (options.files.size() > sound::kSoundTableMaxEntries) {
        return console.report(Status::fail(kExitUsage, "", "a sound table holds at most 4096 sounds, not " +
                                                               std::to_string(options.files.size())));
    }
    if (Status s = checkOutput(options.table, options.force); !s.ok()) return console.report(s);

    OutputFile out;
    if (Status s = out.open(options.table, options.force); !s.ok()) return console.report(s);
    std::vector<std::size_t> entries(options.files.size());
    std::vector<std::uint64_t> clipSizes;
    std::vector<std::string> descriptions(options.files.size());
    // Moves the write position past the table, so that the first clip lands where the header will
    // say it starts.
    if (Status s = out.write(Bytes(sound::kSoundTableEntryBytes * entries.size(), 0)); !s.ok()) return console.report(s);
    std::uint64_t total = sound::kSoundTableEntryBytes * std::uint64_t{entries.size()};
    {
        Progress progress(console, "pack", entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Asked between files, so a stop request takes effect once the clip in hand is
            // finished. Leaving here skips the commit, as the other early returns do.
            if (const int signal = stopSignal("pack"); signal != 0) return console.report(stoppedStatus(signal, options.table));
            Bytes clip;
            if (Status s = audioFileToCaf(options.files[i], clip, descriptions[i]); !s.ok()) return console.report(s);
            total += clip.size();
            // `total` began with the table's own size, so the limit covers the whole file. It is
            // tested before the clip is written.
            if (total > sound::kSoundTableMaxFileBytes) {
                return console.report(Status::fail(kExitBadData, options.table, sound::kTableWritePast4GiB));
            }
            if (Status s = out.write(clip); !s.ok()) return console.report(s);
            // Entry i points to clip i. Nothing is merged here, so a file named twice is stored
            // twice.
            entries[i] = i;
            clipSizes.push_back(clip.size());
            progress.advance(i + 1);
        }
    }
    Bytes header;
    sound::Failure failure;
    // The header must come out exactly as long as the zeros written at the start; a longer one
    // would overwrite the beginning of the first clip.
    if (!sound::writeSoundTableHeader(clipSizes, entries, header, sound::EmptyEntry::atTableEnd, &failure)) {
        return console.report(writerStatus(failure, options.table));
    }
    // Goes back over the placeholder. The commit follows once the real table is in place.
    if (Status s = out.seek(0); !s.ok()) return console.report(s);
    if (Status s = out.write(header); !s.ok()) return console.report(s);
    if (Status s = out.commit(); !s.ok()) return console.report(s);
    // Held back until the commit has succeeded, so the list describes a table that exists.
    if (!console.quiet) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            console.out << "  " << i << ": " << options.files[i] << ": " << descriptions[i] << '\n';
        }
    }
    console.out << options.table << ": " << counted(entries.size(), "CAF clip", "CAF clips") << ", "
                << counted(total, "byte", "bytes") << '\n';
    return kExitOk;
}

}  // namespace kxport::kxsound
