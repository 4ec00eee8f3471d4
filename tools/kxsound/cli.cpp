// The command line of kxsound: CLI11 parses, the commands run.
#include <CLI/CLI.hpp>

#include <sstream>

#include "commands.h"
#include "kxsound.h"
#include "platform.h"

namespace kxport::kxsound {
namespace {

constexpr const char* kExitCodes =
    "Every command also takes -q,--quiet: no progress display or notes.\n"
    "Exit status: 0 done, 1 other failure (a write failed, no audio device), 2 usage,\n"
    "3 unreadable input, 4 bad data, 5 output exists (use --force), 130 stopped by Ctrl-C (SIGINT),\n"
    "143 stopped by SIGTERM; a stopped command leaves no unfinished output.";

// CLI11 prints help itself; errors become one line and the usage status.
int parseError(const CLI::App& app, const CLI::ParseError& e, const Console& console) {
    if (e.get_name() == "CallForVersion") {
        console.out << e.what() << '\n';
        return kExitOk;
    }
    if (e.get_name() == "CallForHelp" || e.get_name() == "CallForAllHelp") {
        const CLI::App* shown = &app;
        for (const CLI::App* sub : app.get_subcommands()) shown = sub;
        console.out << shown->help();
        return kExitOk;
    }
    console.err << "kxsound: " << e.what() << " (see --help)\n";
    return kExitUsage;
}

// A number within [low, high]; anything else is named in one short line
// (CLI11's own range check prints the bounds of a double in full).
CLI::Validator boundedNumber(double low, double high, const std::string& what) {
    return CLI::Validator(
        [low, high, what](std::string& text) {
            double value = 0.0;
            const bool number = CLI::detail::lexical_cast(text, value);
            if (!number || !(value >= low && value <= high)) return text + " is not " + what;
            return std::string();
        },
        "", "");
}

bool isCommand(CLI::App& app, const std::string& word) {
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->check_name(word)) return true;
    }
    return false;
}

}  // namespace

int runKxsound(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal) {
    Console console{out, err, terminal, false};
    CLI::App app{"kxsound: look into, extract, convert, pack and play the port's sound data", "kxsound"};
    app.require_subcommand(1);
    app.footer(kExitCodes);
    app.fallthrough();
    app.add_flag("-q,--quiet", console.quiet, "No progress display, notes or per-input lines");
    app.set_version_flag("--version", std::string("kxsound ") + KXSOUND_VERSION);

    InfoOptions info;
    CLI::App* infoCmd = app.add_subcommand("info", "List what each file holds, one row per entry and a summary line");
    infoCmd->add_option("file", info.files, "PC table, SBlk bank, voice container or CAF clip")->required();
    infoCmd->add_flag("--voice", info.voice, "Read the files as voice containers whatever their names");
    infoCmd->add_flag("--json", info.json, "Print JSON instead of the table");
    infoCmd->footer(kExitCodes);

    ExtractOptions extract;
    std::string extractFormat = "wav";
    CLI::App* extractCmd = app.add_subcommand(
        "extract", "Write entries as DIR/<file>-<NNNN>.<ext>; voice entries are decoded (AT9 to 16-bit) unless --raw");
    extractCmd->add_option("file", extract.file, "PC table, SBlk bank, voice container or CAF clip")->required();
    extractCmd->add_option("numbers", extract.numbers, "Entries to write (default: all)");
    extractCmd->add_option("-o,--out", extract.outDir, "Output folder (created when missing)")->required();
    CLI::Option* formatOption =
        extractCmd->add_option("-f,--format", extractFormat, "wav, flac or caf")->check(CLI::IsMember({"wav", "flac", "caf"}));
    extractCmd->add_flag("--raw", extract.raw, "Voice containers: copy each entry's bytes as stored, as .bin")
        ->excludes(formatOption);
    extractCmd->add_flag("--voice", extract.voice, "Read the file as a voice container");
    extractCmd->add_flag("--force", extract.force, "Replace existing outputs");
    extractCmd->footer(kExitCodes);

    ConvertOptions convert;
    CLI::App* convertCmd = app.add_subcommand("convert", "Turn a Vita SBlk bank into a PC table of 16-bit CAF clips");
    convertCmd->add_option("bank", convert.bank, "SBlk bank")->required();
    convertCmd->add_option("-t,--table", convert.table, "Output table (e.g. sndeff.bin)")->required();
    convertCmd->add_flag("--force", convert.force, "Replace an existing output");
    convertCmd->footer(kExitCodes);

    PackOptions pack;
    CLI::App* packCmd = app.add_subcommand("pack", "Build a PC table of CAF clips from audio files, in the order given");
    packCmd->add_option("files", pack.files, "Audio files libsndfile reads (WAV, FLAC, AIFF, CAF, Ogg, ...)")->required();
    packCmd->add_option("-t,--table", pack.table, "Output table (e.g. sndeff.bin)")->required();
    packCmd->add_flag("--force", pack.force, "Replace an existing output");
    packCmd->footer(kExitCodes);

    PlayOptions play;
    CLI::App* playCmd = app.add_subcommand("play", "Play one sound through the engine on the default device");
    playCmd->add_option("file", play.file, "PC table, SBlk bank, CAF clip or voice container (voiceevnt.bin, voicebtl.bin)")
        ->required();
    playCmd->add_option("number", play.sound, "Sound number, or voice entry number")->required();
    playCmd->add_flag("--loop", play.loop, "Loop until faded out or Ctrl-C (sound effects only)");
    playCmd->add_option("--fade-in", play.fadeInMs, "Fade in over 500, 1000 or 2000 ms")->check(CLI::IsMember({500, 1000, 2000}));
    playCmd->add_option("--fade-out-after", play.fadeOutAfter, "Start a fade out this many seconds (0 to 86400) after the start")
        ->check(boundedNumber(0.0, 86400.0, "a number of seconds from 0 to 86400"));
    playCmd->add_option("--fade-out", play.fadeOutMs, "Length of that fade out: 500, 1000 (default) or 2000 ms")
        ->check(CLI::IsMember({500, 1000, 2000}));
    CLI::Option* categoryOption =
        playCmd->add_option("--category", play.category, "Volume category, 0 or 1")->check(CLI::IsMember({0, 1}));
    playCmd->add_option("--volume", play.volume,
                        "Volume, 0.0 to 1.0, of that category; for a voice, the voice volume (default: the engine's 0.8)")
        ->check(boundedNumber(0.0, 1.0, "a volume from 0.0 to 1.0"));
    playCmd->footer(kExitCodes);

    // CLI11 would call an unknown word a missing command.
    if (args.size() > 1 && !args[1].empty() && args[1][0] != '-' && !isCommand(app, args[1])) {
        err << "kxsound: unknown command \"" << args[1] << "\" (see --help)\n";
        return kExitUsage;
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    if (argv.empty()) argv.push_back("kxsound");
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return parseError(app, e, console);
    }

    // The readers report bad data by their results; what can still throw here
    // is the memory running out or a failing stream.
    try {
        if (*infoCmd) return runInfo(info, console);
        const StopSignals stopSignals;
        if (*extractCmd) {
            extract.format = extractFormat == "flac" ? AudioFormat::Flac
                             : extractFormat == "caf" ? AudioFormat::Caf
                                                      : AudioFormat::Wav;
            return runExtract(extract, console);
        }
        if (*convertCmd) return runConvert(convert, console);
        if (*packCmd) return runPack(pack, console);
        play.categoryGiven = categoryOption->count() > 0;
        return runPlay(play, console);
    } catch (const std::bad_alloc&) {
        return console.report(Status::fail(kExitFailure, "", "out of memory"));
    } catch (const std::exception& e) {
        return console.report(Status::fail(kExitFailure, "", e.what()));
    }
}

}  // namespace kxport::kxsound
