// kxsound extract: entries as DIR/<stem>-<NNNN>.<ext>; names come from the
// input's reduced stem and the entry number only.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "commands.h"
#include "platform.h"
#include "sound_file.h"
#include "voice_clip.h"

namespace kxport::kxsound {
namespace {

constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

struct Planned {
    std::size_t number;
    std::string path;
};
struct Skipped {
    std::size_t number;
    std::string reason;
    bool badData = false;  // a voice entry that does not decode (play fails on it too)
};

std::string outputName(const std::string& dir, const std::string& stem, std::size_t number, const char* extension) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%04zu", number);
    return utf8Of(fsPath(dir) / fsPath(stem + "-" + digits + "." + extension));
}

Status copyVoice(const SoundFile& file, std::size_t number, const std::string& path, bool force) {
    const sound::VoiceEntry entry = file.voices[number];
    std::ifstream in(fsPath(file.path), std::ios::binary);
    if (!in) return Status::fail(kExitUnreadable, file.path, errnoText());
    in.seekg(static_cast<std::streamoff>(entry.offset));
    OutputFile out;
    if (Status s = out.open(path, force); !s.ok()) return s;
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(kCopyChunk, entry.size));
    for (std::uint64_t left = entry.size; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (!in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(n))) {
            return Status::fail(kExitUnreadable, file.path, "read error in voice entry " + std::to_string(number));
        }
        if (Status s = out.write(buffer.data(), n); !s.ok()) return s;
        left -= n;
    }
    return out.commit();
}

// Decodes voice entry `number` into `path` as `format`: an AT9 clip through
// the ATRAC9 decoder a superframe at a time, a CAF clip as the effects are
// written. An entry that is neither, or does not decode, fails with
// kExitBadData and leaves no file.
Status writeVoiceAudio(const SoundFile& file, std::size_t number, AudioFormat format, const std::string& path, bool force) {
    Bytes bytes;
    if (Status s = readVoiceEntry(file, number, bytes); !s.ok()) return s;
    sound::VoiceClip clip;
    if (Status s = recogniseVoiceEntry(bytes, clip); !s.ok()) return s;
    if (clip.codec == sound::VoiceCodec::caf) {
        if (std::string why = unwritableReason(clip.caf, format); !why.empty()) return Status::fail(kExitBadData, "", why);
    } else if (!sound::atrac9Built()) {
        return Status::fail(kExitBadData, "", sound::kVoiceNoAtrac9);
    }
    OutputFile out;
    if (Status s = out.open(path, force); !s.ok()) return s;
    if (clip.codec == sound::VoiceCodec::caf) return writeClipAudio(clip.caf, format, out);
    return writePcm16Audio(clip.at9.sampleRate, clip.at9.channels, format, out, [&](const Pcm16Sink& sink) {
        // A clip of minutes takes seconds to decode: a stop is taken between
        // superframes, and the unfinished file goes with `out`.
        return decodeAt9Clip(bytes, clip.at9, [&](const short* samples, std::size_t frames) {
            if (const int signal = stopSignal("voice"); signal != 0) return stoppedStatus(signal, path);
            return sink(samples, frames);
        });
    });
}

// The options that do not fit the file or this build.
Status checkExtract(const ExtractOptions& options, const SoundFile& file) {
    if (options.raw && file.kind != FileKind::Voice) {
        return Status::fail(kExitUsage, file.path, "--raw is for voice containers (" + std::string(fileKindName(file.kind)) + ")");
    }
    if (!options.raw && !audioFormatAvailable(options.format)) {
        return Status::fail(kExitFailure, "", std::string("this build of libsndfile does not write ") + audioExtension(options.format));
    }
    return {};
}

// The entries asked for, each once, in the order asked (default: all).
Status chooseEntries(const ExtractOptions& options, const SoundFile& file, std::vector<std::size_t>& numbers) {
    if (options.numbers.empty()) {
        for (std::size_t i = 0; i < file.entries.size(); ++i) numbers.push_back(i);
        return {};
    }
    for (const std::uint32_t n : options.numbers) {
        if (n >= file.entries.size()) {
            return Status::fail(kExitUsage, file.path,
                                "no entry " + std::to_string(n) + " (it holds " + std::to_string(file.entries.size()) + ")");
        }
        if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
    }
    return {};
}

// What the run writes, and what it skips before writing and why.
struct Plan {
    std::vector<std::size_t> numbers;
    std::vector<Planned> planned;
    std::vector<Skipped> skipped;
    const char* extension = "";
};

void planEntries(const ExtractOptions& options, const SoundFile& file, Plan& plan) {
    const std::string stem = safeStem(file.path);
    plan.extension = options.raw ? "bin" : audioExtension(options.format);
    for (const std::size_t n : plan.numbers) {
        const EntryInfo& entry = file.entries[n];
        if (entry.kind == EntryKind::Default) {
            plan.skipped.push_back({n, "default clip" + (entry.message.empty() ? "" : " (" + entry.message + ")")});
        } else if (entry.kind == EntryKind::EmptyVoice) {
            plan.skipped.push_back({n, "zero-size voice entry", true});
        } else if (std::string why = file.kind == FileKind::Voice ? "" : unwritableReason(file.effects[n], options.format);
                   !why.empty()) {
            plan.skipped.push_back({n, why});
        } else {
            plan.planned.push_back({n, outputName(options.outDir, stem, n, plan.extension)});
        }
    }
}

// The output folder, made when missing; no planned output may exist unless --force.
Status prepareOutputs(const ExtractOptions& options, const Plan& plan) {
    std::error_code ec;
    std::filesystem::create_directories(fsPath(options.outDir), ec);
    if (ec || !std::filesystem::is_directory(fsPath(options.outDir), ec)) {
        return Status::fail(kExitFailure, options.outDir, "cannot create the folder: " + ec.message());
    }
    for (const Planned& p : plan.planned) {
        if (Status s = checkOutput(p.path, options.force); !s.ok()) return s;
    }
    return {};
}

// Writes one planned entry. An entry that turns out not to decode is skipped
// (`refused`), not a failure of the run.
Status writeEntry(const ExtractOptions& options, const SoundFile& file, const Planned& p, Plan& plan, bool& refused) {
    if (options.raw) return copyVoice(file, p.number, p.path, options.force);
    const bool voice = file.kind == FileKind::Voice;
    Status s;
    if (voice) {
        s = writeVoiceAudio(file, p.number, options.format, p.path, options.force);
    } else {
        OutputFile out;
        s = out.open(p.path, options.force);
        if (s.ok()) s = writeClipAudio(file.effects[p.number], options.format, out);
    }
    if (s.code != kExitBadData) return s;
    plan.skipped.push_back({p.number, s.reason, voice});
    refused = true;
    return {};
}

Status writePlanned(const ExtractOptions& options, const Console& console, const SoundFile& file, Plan& plan,
                    std::size_t& written) {
    Progress progress(console, "extract", plan.planned.size());
    std::size_t processed = 0;
    for (const Planned& p : plan.planned) {
        if (const int signal = stopSignal("extract"); signal != 0) {
            return Status::fail(stopStatus(signal), options.outDir,
                                std::string("stopped by ") + stopName(signal) + " after " + counted(written, "file", "files"));
        }
        bool refused = false;
        if (Status s = writeEntry(options, file, p, plan, refused); !s.ok()) return s;
        if (!refused) ++written;
        progress.advance(++processed);
    }
    return {};
}

// The closing lines; a voice entry that does not decode fails the run as
// play fails on it, once every other entry is written.
int reportExtract(const ExtractOptions& options, const Console& console, const SoundFile& file, Plan& plan,
                  std::size_t written) {
    std::vector<Skipped>& skipped = plan.skipped;
    std::sort(skipped.begin(), skipped.end(), [](const Skipped& a, const Skipped& b) { return a.number < b.number; });
    console.out << file.path << ": extracted " << written << " of " << counted(plan.numbers.size(), "entry", "entries")
                << " to " << options.outDir << " as " << plan.extension;
    if (!skipped.empty()) console.out << "; skipped " << skipped.size() << ':';
    console.out << '\n';
    for (const Skipped& s : skipped) console.out << "  " << s.number << ": " << s.reason << '\n';
    const bool bad = std::any_of(skipped.begin(), skipped.end(), [](const Skipped& s) { return s.badData; });
    return bad ? kExitBadData : kExitOk;
}

}  // namespace

int runExtract(const ExtractOptions& options, const Console& console) {
    SoundFile file;
    if (Status s = openSoundFile(options.file, options.voice, file); !s.ok()) return console.report(s);
    if (Status s = checkExtract(options, file); !s.ok()) return console.report(s);
    Plan plan;
    if (Status s = chooseEntries(options, file, plan.numbers); !s.ok()) return console.report(s);
    planEntries(options, file, plan);
    if (Status s = prepareOutputs(options, plan); !s.ok()) return console.report(s);
    std::size_t written = 0;
    if (Status s = writePlanned(options, console, file, plan, written); !s.ok()) return console.report(s);
    return reportExtract(options, console, file, plan, written);
}

}  // namespace kxport::kxsound
