// kxsound convert and pack: PC sound tables of CAF clips, from a Vita bank or
// from ordinary audio files.
#include "commands.h"
#include "sound_file.h"

namespace kxport::kxsound {

int runConvert(const ConvertOptions& options, const Console& console) {
    SoundFile bank;
    if (Status s = openSoundFile(options.bank, false, bank); !s.ok()) return console.report(s);
    if (bank.kind != FileKind::Bank) {
        return console.report(Status::fail(kExitBadData, bank.path, std::string("not an SBlk bank (read as a ") +
                                                                        fileKindName(bank.kind) + ")"));
    }
    if (Status s = checkOutput(options.table, options.force); !s.ok()) return console.report(s);

    std::vector<Bytes> clips(bank.effects.size());
    std::size_t defaults = 0;
    {
        Progress progress(console, "convert", clips.size());
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const sound::SoundEffect& clip = bank.effects[i];
            if (bank.entries[i].kind == EntryKind::Default) {
                ++defaults;
            } else {
                CafFormat format;
                format.sampleRate = clip.sampleRate;
                format.channels = static_cast<std::uint32_t>(clip.channelCount);
                format.bits = static_cast<std::uint32_t>(clip.bitsPerSample);
                format.isFloat = clip.isFloat;
                format.bigEndian = clip.bigEndian;
                clips[i] = cafClip(format, clip.samples.data(), clip.samples.size());
            }
            progress.advance(i + 1);
        }
    }
    Bytes image;
    if (Status s = tableImage(clips, image); !s.ok()) return console.report(Status::fail(s.code, bank.path, s.message));
    if (Status s = writeOutput(options.table, image, options.force); !s.ok()) return console.report(s);
    console.out << bank.path << ": " << clips.size() << " sounds -> " << options.table << " (" << clips.size() - defaults
                << " CAF clips of 16-bit PCM, " << defaults << " default entries, " << image.size() << " bytes)\n";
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
    Bytes image;
    if (Status s = tableImage(clips, image); !s.ok()) return console.report(Status::fail(s.code, options.table, s.message));
    if (Status s = writeOutput(options.table, image, options.force); !s.ok()) return console.report(s);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        console.out << "  " << i << ": " << options.files[i] << ": " << descriptions[i] << '\n';
    }
    console.out << options.table << ": " << clips.size() << " CAF clips, " << image.size() << " bytes\n";
    return kExitOk;
}

}  // namespace kxport::kxsound
