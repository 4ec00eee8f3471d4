// kxsound info: one row per entry of each file, a summary line per file;
// --json gives the same for scripts.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "commands.h"
#include "sound_file.h"
#include "voice_clip.h"

namespace kxport::kxsound {
namespace {

using nlohmann::json;

// Decides which array holds an entry's details: effects for a sound, voices for the two voice
// kinds. A default clip counts as a sound.
bool isSound(EntryKind kind) { return kind != EntryKind::Voice && kind != EntryKind::EmptyVoice; }

// Text beyond 31 characters is cut off by snprintf, so formats should stay short.
std::string printf2(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// What a voice entry's clip is, without its samples: the listing of a large
// container holds one entry's bytes at a time.
struct VoiceRow {
    // Stays none when the entry is empty, cannot be read or is not recognised; the listing, the
    // JSON and the exit status all test this.
    sound::VoiceCodec codec = sound::VoiceCodec::none;
    sound::At9Stream at9;       // At9
    sound::SoundEffect format;  // Caf: the clip's format, samples left out
    // Negative means unknown: the table shows a dash, the JSON gives null and the totals leave it
    // out.
    double seconds = -1.0;
    std::string note;  // the index reader's note, or why the clip is none of them

    const char* codecName() const { return codec == sound::VoiceCodec::at9 ? "ATRAC9" : codec == sound::VoiceCodec::caf ? "CAF" : "-"; }
    int sampleRate() const { return codec == sound::VoiceCodec::at9 ? at9.sampleRate : format.sampleRate; }
    int channels() const { return codec == sound::VoiceCodec::at9 ? at9.channels : format.channelCount; }
};

// Returns one row per voice entry, in the same order, so an index is valid in the rows,
// file.voices and file.entries alike. A bad entry gets a note instead of ending the listing.
std::vector<VoiceRow> voiceRows(const SoundFile& file) {
    std::vector<VoiceRow> rows(file.voices.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        VoiceRow& row = rows[i];
        row.note = file.entries[i].message;
        // A zero-size entry keeps the default row, with codec none and unknown duration, plus the
        // index reader's note.
        if (file.entries[i].kind != EntryKind::Voice) continue;
        Bytes bytes;
        if (Status s = readVoiceEntry(file, i, bytes); !s.ok()) {
            // The read error replaces the index reader's note. The codec stays none, so
            // holdsNoVoice later counts this entry as bad data.
            row.note = s.reason;
            continue;
        }
        sound::VoiceClip clip;
        const Status recognised = recogniseVoiceEntry(bytes, clip);
        row.codec = clip.codec;
        // The duration is taken while clip still owns its CAF data, which the move below takes
        // away.
        row.seconds = clip.seconds();
        row.at9 = clip.at9;
        row.format = std::move(clip.caf);
        // Drops the samples and keeps the format fields, so memory does not grow with the audio of
        // entries already listed.
        row.format.samples = {};
        // A note from the index reader wins over anything found here. A missing ATRAC9 decoder
        // only adds a note: the codec stays at9, so the entry is still listed in full and does not
        // fail the run.
        if (row.note.empty()) {
            if (!recognised.ok()) row.note = recognised.reason;
            if (clip.codec == sound::VoiceCodec::at9 && !sound::atrac9Built()) row.note = sound::kVoiceNoAtrac9;
        }
    }
    return rows;
}

struct Totals {
    // Indexed by the numeric value of EntryKind. A new kind needs a larger array here and a higher
    // bound in the loops of summaryLine and jsonOf.
    std::size_t byKind[6] = {};
    double seconds = 0.0;
    std::uint64_t bytes = 0;
};

// Sums bytes for every entry, but only positive durations. Clips of 2.5 s, unknown (-1) and 1.5 s
// give 4.0 s, not 3.0 s.
Totals totalsOf(const SoundFile& file, const std::vector<VoiceRow>& voices) {
    Totals t;
    for (std::size_t i = 0; i < file.entries.size(); ++i) {
        ++t.byKind[static_cast<int>(file.entries[i].kind)];
        if (file.kind == FileKind::Voice) {
            t.bytes += file.voices[i].size;
            if (voices[i].seconds > 0) t.seconds += voices[i].seconds;
        } else {
            t.bytes += file.effects[i].samples.size();
            if (const double s = clipSeconds(file.effects[i]); s > 0) t.seconds += s;
        }
    }
    return t;
}

std::string summaryLine(const SoundFile& file, const std::vector<VoiceRow>& voices) {
    const Totals t = totalsOf(file, voices);
    std::string line = file.path + ": " + fileKindName(file.kind) + ", " + counted(file.fileBytes, "byte", "bytes") + ", " +
                       (file.kind == FileKind::Voice ? counted(file.entries.size(), "voice entry", "voice entries")
                                                     : counted(file.entries.size(), "sound", "sounds"));
    std::string parts;
    for (int k = 0; k < 6; ++k) {
        // Kinds without entries are left out and the rest follow enum order, so counts of 3, 0 and
        // 2 give two parts joined by one comma.
        if (t.byKind[k] == 0) continue;
        parts += (parts.empty() ? "" : ", ") + std::to_string(t.byKind[k]) + " " + entryKindName(static_cast<EntryKind>(k));
    }
    line += " (" + parts + ")";
    if (file.kind == FileKind::Voice) {
        line += "; " + counted(t.bytes, "byte", "bytes") + " of clips, " + printf2("%.2f", t.seconds) + " s of voice";
    } else {
        line += "; " + printf2("%.2f", t.seconds) + " s and " + counted(t.bytes, "byte", "bytes") + " of samples";
    }
    // A bank of 200 sounds gets this remark; one of 256 or more does not.
    if (file.kind == FileKind::Bank && file.entries.size() < 256) line += "; the engine pads it to 256 sounds";
    return line;
}

std::string secondsText(double seconds) { return seconds < 0 ? "-" : printf2("%.3f s", seconds); }

// The header and row formats repeat the same column widths, so a width changed in one must change
// in the others. Only fixed columns of a row pass through the buffer; notes go straight to the
// stream, where their length cannot cut them short.
void printRows(const SoundFile& file, const std::vector<VoiceRow>& voices, std::ostream& out) {
    char row[240];
    if (file.kind == FileKind::Voice) {
        std::snprintf(row, sizeof row, "%6s  %-9s  %10s  %10s  %-6s  %6s  %3s  %-16s  %10s  %10s  %s\n", "#", "kind",
                      "offset", "bytes", "codec", "rate", "ch", "format", "duration", "superframe", "note");
        out << row;
        for (std::size_t i = 0; i < file.voices.size(); ++i) {
            const VoiceRow& v = voices[i];
            std::snprintf(row, sizeof row, "%6zu  %-9s  %10u  %10u  ", i, entryKindName(file.entries[i].kind),
                          file.voices[i].offset, file.voices[i].size);
            out << row;
            if (v.codec == sound::VoiceCodec::none) {
                // Fills the six clip columns with dashes at the same widths, so the note still
                // lines up.
                std::snprintf(row, sizeof row, "%-6s  %6s  %3s  %-16s  %10s  %10s  ", "-", "-", "-", "-", "-", "-");
            } else {
                const bool at9 = v.codec == sound::VoiceCodec::at9;
                // The strings made by formatName, secondsText and to_string are temporaries that
                // live until this call ends, so their c_str pointers are valid here but must not
                // be stored for later use.
                std::snprintf(row, sizeof row, "%-6s  %6d  %3d  %-16s  %10s  %10s  ", v.codecName(), v.sampleRate(),
                              v.channels(), at9 ? "-" : formatName(v.format).c_str(), secondsText(v.seconds).c_str(),
                              at9 ? std::to_string(v.at9.superframeBytes).c_str() : "-");
            }
            out << row << v.note << '\n';
        }
        return;
    }
    std::snprintf(row, sizeof row, "%6s  %-7s  %6s  %3s  %-16s  %10s  %10s  %s\n", "#", "kind", "rate", "ch", "format",
                  "duration", "bytes", "note");
    out << row;
    for (std::size_t i = 0; i < file.effects.size(); ++i) {
        const sound::SoundEffect& clip = file.effects[i];
        const EntryInfo& entry = file.entries[i];
        // A default clip shows its stored byte count but dashes for format and duration. The JSON
        // differs: it gives those fields for default clips too.
        if (entry.kind == EntryKind::Default) {
            std::snprintf(row, sizeof row, "%6zu  %-7s  %6s  %3s  %-16s  %10s  %10zu  ", i, "default", "-", "-", "-", "-",
                          clip.samples.size());
        } else {
            std::snprintf(row, sizeof row, "%6zu  %-7s  %6d  %3d  %-16s  %10s  %10zu  ", i, entryKindName(entry.kind),
                          clip.sampleRate, clip.channelCount, formatName(clip).c_str(), secondsText(clipSeconds(clip)).c_str(),
                          clip.samples.size());
        }
        out << row << entry.message << '\n';
    }
}

json secondsJson(double seconds) { return seconds < 0 ? json(nullptr) : json(seconds); }

// The keys a CAF clip's format gives, in effect and voice rows alike.
void addFormat(json& e, const sound::SoundEffect& clip, double seconds) {
    e["sampleRate"] = clip.sampleRate;
    e["channels"] = clip.channelCount;
    e["bits"] = clip.bitsPerSample;
    e["float"] = clip.isFloat;
    e["byteOrder"] = clip.bigEndian ? "big" : "little";
    e["seconds"] = secondsJson(seconds);
}

// Builds the object for one file from the same rows and totals as the text listing, so both report
// the same counts, bytes and seconds.
json jsonOf(const SoundFile& file, const std::vector<VoiceRow>& voices) {
    const Totals t = totalsOf(file, voices);
    json entries = json::array();
    for (std::size_t i = 0; i < file.entries.size(); ++i) {
        const EntryInfo& entry = file.entries[i];
        json e = {{"number", i}, {"kind", entryKindJsonName(entry.kind)}};
        std::string message = entry.message;
        if (!isSound(entry.kind)) {
            const VoiceRow& v = voices[i];
            e["offset"] = file.voices[i].offset;
            e["bytes"] = file.voices[i].size;
            // For an unrecognised entry the codec and format keys are absent rather than null; a
            // script has to test for them.
            if (v.codec != sound::VoiceCodec::none) e["codec"] = v.codecName();
            if (v.codec == sound::VoiceCodec::at9) {
                e["sampleRate"] = v.at9.sampleRate;
                e["channels"] = v.at9.channels;
                e["seconds"] = secondsJson(v.seconds);
                e["superframeBytes"] = v.at9.superframeBytes;
                e["sampleCount"] = v.at9.sampleCount;
                e["encoderDelay"] = v.at9.encoderDelay;
            } else if (v.codec == sound::VoiceCodec::caf) {
                addFormat(e, v.format, v.seconds);
            }
            // The row's note began as the entry's message, so replacing the message loses nothing
            // unless a read error took its place.
            message = v.note;
        } else {
            const sound::SoundEffect& clip = file.effects[i];
            addFormat(e, clip, clipSeconds(clip));
            e["bytes"] = clip.samples.size();
        }
        e["message"] = message.empty() ? json(nullptr) : json(message);
        entries.push_back(std::move(e));
    }
    json counts = json::object();
    for (int k = 0; k < 6; ++k) {
        if (t.byKind[k] != 0) counts[entryKindJsonName(static_cast<EntryKind>(k))] = t.byKind[k];
    }
    json summary = {{"entries", file.entries.size()}, {"counts", counts}, {"bytes", t.bytes}, {"seconds", t.seconds}};
    // Indexed by the numeric value of FileKind, so the order must follow that enum.
    static const char* const kinds[] = {"table", "bank", "voice", "caf"};
    return {{"path", file.path},
            {"kind", kinds[static_cast<int>(file.kind)]},
            {"fileBytes", file.fileBytes},
            {"entries", std::move(entries)},
            {"summary", std::move(summary)}};
}

// Whether a voice entry has no clip to decode: zero-size, or neither AT9 nor
// CAF (a broken superframe shows only when decoded: extract and play).
bool holdsNoVoice(const SoundFile& file, const std::vector<VoiceRow>& voices) {
    for (std::size_t i = 0; i < voices.size(); ++i) {
        const EntryKind kind = file.entries[i].kind;
        // An entry that could not be read counts too, since its codec is still none. An AT9 clip
        // in a build without the decoder does not, because its codec is known.
        if (kind == EntryKind::EmptyVoice || (kind == EntryKind::Voice && voices[i].codec == sound::VoiceCodec::none)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Handles the files in turn and carries on after one that fails. The exit status is that of the
// first problem met: if the first file cannot be opened and the second holds a bad voice entry,
// the open error's code is returned.
int runInfo(const InfoOptions& options, const Console& console) {
    int result = kExitOk;
    json files = json::array();
    for (const std::string& path : options.files) {
        SoundFile file;
        if (Status s = openSoundFile(path, options.voice, file); !s.ok()) {
            console.report(s);
            if (result == kExitOk) result = s.code;
            // With JSON the failure is also recorded in the array, so each path given has an
            // element there, in the order given.
            if (options.json) files.push_back({{"path", path}, {"error", s.message}, {"exitCode", s.code}});
            continue;
        }
        // Read once per file and shared by the exit check and either output form, as filling the
        // rows reads each voice entry from the file.
        const std::vector<VoiceRow> voices = voiceRows(file);
        // A voice entry that does not decode fails the run, as extract and play fail on it.
        if (result == kExitOk && holdsNoVoice(file, voices)) result = kExitBadData;
        if (options.json) {
            files.push_back(jsonOf(file, voices));
            continue;
        }
        console.out << file.path << ": " << fileKindName(file.kind) << '\n';
        printRows(file, voices, console.out);
        console.out << summaryLine(file, voices) << '\n';
    }
    // Printed once after the loop, so the output is a single JSON document even for several files
    // or when some failed.
    if (options.json) console.out << json{{"files", std::move(files)}}.dump(2) << '\n';
    return result;
}

}  // namespace kxport::kxsound
