// Internal: the five commands, called by the command line with parsed options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_files.h"
#include "console.h"
#include "output_file.h"

namespace kxport::kxsound {

struct InfoOptions {
    std::vector<std::string> files;
    bool voice = false;
    bool json = false;
};
int runInfo(const InfoOptions& options, const Console& console);

struct ExtractOptions {
    std::string file;
    std::string outDir;
    AudioFormat format = AudioFormat::Wav;
    std::vector<std::uint32_t> numbers;  // empty: every entry
    bool voice = false;
    bool raw = false;  // voice entries copied as stored (.bin) instead of decoded
    bool force = false;
};
int runExtract(const ExtractOptions& options, const Console& console);

struct ConvertOptions {
    std::string bank;
    std::string table;
    bool force = false;
};
int runConvert(const ConvertOptions& options, const Console& console);

struct PackOptions {
    std::vector<std::string> files;
    std::string table;
    bool force = false;
};
int runPack(const PackOptions& options, const Console& console);

struct PlayOptions {
    std::string file;
    std::uint32_t sound = 0;
    bool loop = false;
    int fadeInMs = 0;            // 0, 500, 1000 or 2000
    double fadeOutAfter = -1.0;  // seconds after the start; negative: none
    int fadeOutMs = 1000;        // 500, 1000 or 2000
    int category = 0;
    bool categoryGiven = false;  // --category was on the command line (a voice refuses it)
    double volume = -1.0;  // gain of that category, or of a voice; 0 to 1; negative: the engine's default
};
int runPlay(const PlayOptions& options, const Console& console);

}  // namespace kxport::kxsound
