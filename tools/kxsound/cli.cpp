// The command line of kxsound: CLI11 parses, the commands run.
#include <CLI/CLI.hpp>

#include <sstream>

#include "commands.h"
#include "kxsound.h"
#include "platform.h"

namespace kxport::kxsound {
namespace {

// Used as the footer of the main help and of the commands' help. It spells the statuses out as
// text, so a change to the kExit constants has to be made here too.
constexpr const char* kExitCodes =
    "Every command also takes -q,--quiet: no progress display or notes.\n"
    "Exit status: 0 done, 1 other failure (a write failed, no audio device), 2 usage,\n"
    "3 unreadable input, 4 bad data, 5 output exists (use --force), 130 stopped by Ctrl-C (SIGINT),\n"
    "143 stopped by SIGTERM; a stopped command leaves no unfinished output.";

// CLI11 prints help itself; errors become one line and the usage status.
int parseError(const CLI::App& app, const CLI::ParseError& e, const Console& console) {
    // CLI11 reports help and version requests as exceptions, so these two names mean success and
    // not an error. For the version, what() holds the version text itself.
    if (e.get_name() == "CallForVersion") {
        console.out << e.what() << '\n';
        return kExitOk;
    }
    if (e.get_name() == "CallForHelp" || e.get_name() == "CallForAllHelp") {
        const CLI::App* shown = &app;
        // Without an argument, get_subcommands returns the commands that were parsed, so "kxsound
        // pack --help" shows the help of pack. With none parsed, the main help stays selected.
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
    // A CLI11 validator returns an empty string to accept and the error text to refuse. The bounds
    // and the wording are captured by value because the validator is used after this function has
    // returned.
    return CLI::Validator(
        [low, high, what](std::string& text) {
            double value = 0.0;
            const bool number = CLI::detail::lexical_cast(text, value);
            // Written as a negated range test so that "nan" is refused as well: comparisons with
            // NaN are false. For the volume, "1.5" gives "1.5 is not a volume from 0.0 to 1.0".
            if (!number || !(value >= low && value <= high)) return text + " is not " + what;
            return std::string();
        },
        "", "");
}

bool isCommand(CLI::App& app, const std::string& word) {
    // The empty filter asks for the declared commands; the call without an argument would give the
    // parsed ones, and there are none before parsing.
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->check_name(word)) return true;
    }
    return false;
}

// The commands' options, filled by the parse; the command that ran is the
// one whose App was parsed.
struct Commands {
    InfoOptions info;
    ExtractOptions extract;
    // Kept as text for CLI11 to check; runCommand turns it into the AudioFormat just before
    // extracting.
    std::string extractFormat = "wav";
    ConvertOptions convert;
    PackOptions pack;
    PlayOptions play;
    CLI::App* infoCmd = nullptr;
    CLI::App* extractCmd = nullptr;
    CLI::App* convertCmd = nullptr;
    CLI::App* packCmd = nullptr;
    // Kept so that runCommand can ask whether the option was given, which its value alone can't
    // tell.
    CLI::Option* categoryOption = nullptr;
};

void addInfo(CLI::App& app, Commands& c) {
    c.infoCmd = app.add_subcommand("info", "List what each file holds, one row per entry and a summary line");
    c.infoCmd->add_option("file", c.info.files, "PC table, SBlk bank, voice container or CAF clip")->required();
    c.infoCmd->add_flag("--voice", c.info.voice, "Read the files as voice containers whatever their names");
    c.infoCmd->add_flag("--json", c.info.json, "Print JSON instead of the table");
    c.infoCmd->footer(kExitCodes);
}

void addExtract(CLI::App& app, Commands& c) {
    CLI::App* cmd = app.add_subcommand(
        "extract", "Write entries as DIR/<file>-<NNNN>.<ext>; voice entries are decoded (AT9 to 16-bit) unless --raw");
    c.extractCmd = cmd;
    cmd->add_option("file", c.extract.file, "PC table, SBlk bank, voice container or CAF clip")->required();
    // Not required: leaving the numbers out gives an empty list, which stands for the whole file.
    cmd->add_option("numbers", c.extract.numbers, "Entries to write (default: all)");
    cmd->add_option("-o,--out", c.extract.outDir, "Output folder (created when missing)")->required();
    CLI::Option* formatOption =
        cmd->add_option("-f,--format", c.extractFormat, "wav, flac or caf")->check(CLI::IsMember({"wav", "flac", "caf"}));
    // Raw copies have no audio format, so giving --raw together with --format is a usage error.
    // That is why the format option's pointer is kept above.
    cmd->add_flag("--raw", c.extract.raw, "Voice containers: copy each entry's bytes as stored, as .bin")->excludes(formatOption);
    cmd->add_flag("--voice", c.extract.voice, "Read the file as a voice container");
    cmd->add_flag("--force", c.extract.force, "Replace existing outputs");
    cmd->footer(kExitCodes);
}

void addConvertAndPack(CLI::App& app, Commands& c) {
    c.convertCmd = app.add_subcommand("convert", "Turn a Vita SBlk bank into a PC table of 16-bit CAF clips");
    c.convertCmd->add_option("bank", c.convert.bank, "SBlk bank")->required();
    c.convertCmd->add_option("-t,--table", c.convert.table, "Output table (e.g. sndeff.bin)")->required();
    c.convertCmd->add_flag("--force", c.convert.force, "Replace an existing output");
    c.convertCmd->footer(kExitCodes);

    c.packCmd = app.add_subcommand("pack", "Build a PC table of CAF clips from audio files, in the order given");
    c.packCmd->add_option("files", c.pack.files, "Audio files libsndfile reads (WAV, FLAC, AIFF, CAF, Ogg, ...)")->required();
    c.packCmd->add_option("-t,--table", c.pack.table, "Output table (e.g. sndeff.bin)")->required();
    c.packCmd->add_flag("--force", c.pack.force, "Replace an existing output");
    c.packCmd->footer(kExitCodes);
}

void addPlay(CLI::App& app, Commands& c) {
    PlayOptions& play = c.play;
    // No pointer to this command is stored in Commands: runCommand treats play as what remains
    // when the other four were not parsed, so a new command needs its own test ahead of that.
    CLI::App* cmd = app.add_subcommand("play", "Play one sound through the engine on the default device");
    cmd->add_option("file", play.file, "PC table, SBlk bank, CAF clip or voice container (voiceevnt.bin, voicebtl.bin)")
        ->required();
    cmd->add_option("number", play.sound, "Sound number, or voice entry number")->required();
    cmd->add_flag("--loop", play.loop, "Loop until faded out or Ctrl-C (sound effects only)");
    cmd->add_option("--fade-in", play.fadeInMs, "Fade in over 500, 1000 or 2000 ms")->check(CLI::IsMember({500, 1000, 2000}));
    cmd->add_option("--fade-out-after", play.fadeOutAfter, "Start a fade out this many seconds (0 to 86400) after the start")
        ->check(boundedNumber(0.0, 86400.0, "a number of seconds from 0 to 86400"));
    cmd->add_option("--fade-out", play.fadeOutMs, "Length of that fade out: 500, 1000 (default) or 2000 ms")
        ->check(CLI::IsMember({500, 1000, 2000}));
    c.categoryOption = cmd->add_option("--category", play.category, "Volume category, 0 or 1")->check(CLI::IsMember({0, 1}));
    cmd->add_option("--volume", play.volume,
                    "Volume, 0.0 to 1.0, of that category; for a voice, the voice volume (default: the engine's 0.8)")
        ->check(boundedNumber(0.0, 1.0, "a volume from 0.0 to 1.0"));
    cmd->footer(kExitCodes);
}

// Runs the command that was parsed. The readers report bad data by their
// results; what can still throw here is the memory running out or a failing
// stream.
int runCommand(Commands& c, const Console& console) {
    try {
        // An App converts to true if it was parsed. info returns before the StopSignals object is
        // made; the other commands run within its lifetime.
        if (*c.infoCmd) return runInfo(c.info, console);
        const StopSignals stopSignals;
        if (*c.extractCmd) {
            // IsMember has already limited the text to three names, so the last branch stands for
            // "wav", which is also the default.
            c.extract.format = c.extractFormat == "flac" ? AudioFormat::Flac
                               : c.extractFormat == "caf" ? AudioFormat::Caf
                                                          : AudioFormat::Wav;
            return runExtract(c.extract, console);
        }
        if (*c.convertCmd) return runConvert(c.convert, console);
        if (*c.packCmd) return runPack(c.pack, console);
        // Tells "--category 0" apart from no category at all.
        c.play.categoryGiven = c.categoryOption->count() > 0;
        return runPlay(c.play, console);
    } catch (const std::bad_alloc&) {
        return console.report(Status::fail(kExitFailure, "", "out of memory"));
    } catch (const std::exception& e) {
        return console.report(Status::fail(kExitFailure, "", e.what()));
    }
}

}  // namespace

int runKxsound(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal) {
    // The parse sets `quiet` in this object through a reference, so the same object must be passed
    // on to the command afterwards.
    Console console{out, err, terminal, false};
    CLI::App app{"kxsound: look into, extract, convert, pack and play the port's sound data", "kxsound"};
    // Exactly one command is required, which runCommand relies on when it falls through to play.
    app.require_subcommand(1);
    app.footer(kExitCodes);
    // Lets a command hand options it doesn't know to the main app, so that -q also works after the
    // command's name.
    app.fallthrough();
    app.add_flag("-q,--quiet", console.quiet, "No progress display, notes or per-input lines");
    app.set_version_flag("--version", std::string("kxsound ") + KXSOUND_VERSION);
    // CLI11 keeps references to these fields and fills them during the parse, so the object has to
    // stay in place until the command has run.
    Commands commands;
    addInfo(app, commands);
    addExtract(app, commands);
    addConvertAndPack(app, commands);
    addPlay(app, commands);

    // CLI11 would call an unknown word a missing command.
    if (args.size() > 1 && !args[1].empty() && args[1][0] != '-' && !isCommand(app, args[1])) {
        err << "kxsound: unknown command \"" << args[1] << "\" (see --help)\n";
        return kExitUsage;
    }
    std::vector<const char*> argv;
    // The pointers borrow from `args`, which stays unchanged until the parse is over.
    for (const std::string& a : args) argv.push_back(a.c_str());
    // CLI11 takes the first element as the program's name, so an empty list still gets one; the
    // parse then reports the missing command.
    if (argv.empty()) argv.push_back("kxsound");
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return parseError(app, e, console);
    }
    return runCommand(commands, console);
}

}  // namespace kxport::kxsound
