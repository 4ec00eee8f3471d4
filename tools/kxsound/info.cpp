// kxsound info: one row per entry of each file, a summary line per file;
// --json gives the same for scripts.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "commands.h"
#include "sound_file.h"

namespace kxport::kxsound {
namespace {

using nlohmann::json;

bool isSound(EntryKind kind) { return kind != EntryKind::Voice && kind != EntryKind::EmptyVoice; }

std::string printf2(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

struct Totals {
    std::size_t byKind[6] = {};
    double seconds = 0.0;
    std::uint64_t bytes = 0;
};

Totals totalsOf(const SoundFile& file) {
    Totals t;
    for (std::size_t i = 0; i < file.entries.size(); ++i) {
        ++t.byKind[static_cast<int>(file.entries[i].kind)];
        if (file.kind == FileKind::Voice) {
            t.bytes += file.voices[i].size;
        } else {
            t.bytes += file.effects[i].samples.size();
            if (const double s = clipSeconds(file.effects[i]); s > 0) t.seconds += s;
        }
    }
    return t;
}

std::string summaryLine(const SoundFile& file) {
    const Totals t = totalsOf(file);
    std::string line = file.path + ": " + fileKindName(file.kind) + ", " + counted(file.fileBytes, "byte", "bytes") + ", " +
                       (file.kind == FileKind::Voice ? counted(file.entries.size(), "voice entry", "voice entries")
                                                     : counted(file.entries.size(), "sound", "sounds"));
    std::string parts;
    for (int k = 0; k < 6; ++k) {
        if (t.byKind[k] == 0) continue;
        parts += (parts.empty() ? "" : ", ") + std::to_string(t.byKind[k]) + " " + entryKindName(static_cast<EntryKind>(k));
    }
    line += " (" + parts + ")";
    if (file.kind == FileKind::Voice) {
        line += "; " + counted(t.bytes, "byte", "bytes") + " of clips";
    } else {
        line += "; " + printf2("%.2f", t.seconds) + " s and " + counted(t.bytes, "byte", "bytes") + " of samples";
    }
    if (file.kind == FileKind::Bank && file.entries.size() < 256) line += "; the engine pads it to 256 sounds";
    return line;
}

void printRows(const SoundFile& file, std::ostream& out) {
    char row[160];
    if (file.kind == FileKind::Voice) {
        std::snprintf(row, sizeof row, "%6s  %-9s  %10s  %10s  %s\n", "#", "kind", "offset", "bytes", "note");
        out << row;
        for (std::size_t i = 0; i < file.voices.size(); ++i) {
            std::snprintf(row, sizeof row, "%6zu  %-9s  %10u  %10u  ", i, entryKindName(file.entries[i].kind),
                          file.voices[i].offset, file.voices[i].size);
            out << row << file.entries[i].message << '\n';
        }
        return;
    }
    std::snprintf(row, sizeof row, "%6s  %-7s  %6s  %3s  %-16s  %10s  %10s  %s\n", "#", "kind", "rate", "ch", "format",
                  "duration", "bytes", "note");
    out << row;
    for (std::size_t i = 0; i < file.effects.size(); ++i) {
        const sound::SoundEffect& clip = file.effects[i];
        const EntryInfo& entry = file.entries[i];
        if (entry.kind == EntryKind::Default) {
            std::snprintf(row, sizeof row, "%6zu  %-7s  %6s  %3s  %-16s  %10s  %10zu  ", i, "default", "-", "-", "-", "-",
                          clip.samples.size());
        } else {
            const double seconds = clipSeconds(clip);
            std::snprintf(row, sizeof row, "%6zu  %-7s  %6d  %3d  %-16s  %10s  %10zu  ", i, entryKindName(entry.kind),
                          clip.sampleRate, clip.channelCount, formatName(clip).c_str(),
                          seconds < 0 ? "-" : printf2("%.3f s", seconds).c_str(), clip.samples.size());
        }
        out << row << entry.message << '\n';
    }
}

json jsonOf(const SoundFile& file) {
    const Totals t = totalsOf(file);
    json entries = json::array();
    for (std::size_t i = 0; i < file.entries.size(); ++i) {
        const EntryInfo& entry = file.entries[i];
        json e = {{"number", i}, {"kind", entryKindJsonName(entry.kind)}};
        if (!isSound(entry.kind)) {
            e["offset"] = file.voices[i].offset;
            e["bytes"] = file.voices[i].size;
        } else {
            const sound::SoundEffect& clip = file.effects[i];
            e["sampleRate"] = clip.sampleRate;
            e["channels"] = clip.channelCount;
            e["bits"] = clip.bitsPerSample;
            e["float"] = clip.isFloat;
            e["byteOrder"] = clip.bigEndian ? "big" : "little";
            const double seconds = clipSeconds(clip);
            e["seconds"] = seconds < 0 ? json(nullptr) : json(seconds);
            e["bytes"] = clip.samples.size();
        }
        e["message"] = entry.message.empty() ? json(nullptr) : json(entry.message);
        entries.push_back(std::move(e));
    }
    json counts = json::object();
    for (int k = 0; k < 6; ++k) {
        if (t.byKind[k] != 0) counts[entryKindJsonName(static_cast<EntryKind>(k))] = t.byKind[k];
    }
    json summary = {{"entries", file.entries.size()}, {"counts", counts}, {"bytes", t.bytes}};
    if (file.kind != FileKind::Voice) summary["seconds"] = t.seconds;
    static const char* const kinds[] = {"table", "bank", "voice", "caf"};
    return {{"path", file.path},
            {"kind", kinds[static_cast<int>(file.kind)]},
            {"fileBytes", file.fileBytes},
            {"entries", std::move(entries)},
            {"summary", std::move(summary)}};
}

}  // namespace

int runInfo(const InfoOptions& options, const Console& console) {
    int result = kExitOk;
    json files = json::array();
    for (const std::string& path : options.files) {
        SoundFile file;
        if (Status s = openSoundFile(path, options.voice, file); !s.ok()) {
            console.report(s);
            if (result == kExitOk) result = s.code;
            if (options.json) files.push_back({{"path", path}, {"error", s.message}, {"exitCode", s.code}});
            continue;
        }
        if (options.json) {
            files.push_back(jsonOf(file));
            continue;
        }
        console.out << file.path << ": " << fileKindName(file.kind) << '\n';
        printRows(file, console.out);
        console.out << summaryLine(file) << '\n';
    }
    if (options.json) console.out << json{{"files", std::move(files)}}.dump(2) << '\n';
    return result;
}

}  // namespace kxport::kxsound
