/*
 * Turns the arguments of ostrell into a CommandLine and hands out the help texts. ParseCommandLine
 * settles help and version first, then the command word, and last reads the options and paths,
 * where the options allowed depend on that command. It calls HelpText only to learn whether a
 * topic exists; the caller fetches the text itself with the topic left in the result. Neither
 * function keeps state between calls.
 */
#include "ostrell/CommandLine.h"

namespace ostrell {
namespace {

constexpr const char* kOverview =
    "Usage: ostrell COMMAND [OPTION]... [PATH]...\n"
    "Reads the tags of your audio files and fills the index that MP3 Veskal searches.\n"
    "\n"
    "Commands:\n"
    "  index [PATH]... read the tags of the audio files below each path and store them\n"
    "  status          show every volume, its indexes and how many files its store holds\n"
    "  watch [PATH]... keep the store current while it runs, as files change\n"
    "  help [COMMAND]  show this help, or the help of a command\n"
    "\n"
    "Without a path, index and watch take the music folders: the \"music = FOLDER\" lines\n"
    "of ~/.config/mp3veskal/mp3veskal.conf, else the desktop's music folder (~/Music).\n"
    "\n"
    "Options:\n"
    "  -h, --help      show the help (after a command: that command's help)\n"
    "  --version       show the version\n"
    "\n"
    "The exit status is 0 on success, 1 when some files or folders could not be read or\n"
    "stored, and 2 for a mistake on the command line.\n";

// The options listed here are the ones the loop in ParseCommandLine accepts for index, so a change
// to either needs the same change in the other; this holds for the status and watch texts too.
constexpr const char* kIndexHelp =
    "Usage: ostrell index [OPTION]... [PATH]...\n"
    "Walks each path (a folder or a file), reads the tags of every audio file (MP3 with ID3v1\n"
    "or ID3v2, FLAC, Ogg Vorbis, Opus, MP4 and more) and stores them as the attributes\n"
    "Audio:Artist, Audio:Title, Audio:Album, Audio:Track, Audio:Year, Audio:Comment,\n"
    "Audio:Genre and Audio:Lyric, on the file and in the index store of its volume. The eight\n"
    "indexes are created on every volume it touches. Files whose size and modification time\n"
    "have not changed since the last run are not read again (all are read again once when\n"
    "the index was filled by an earlier ostrell, which read fewer of the tags); the entries\n"
    "of files that have gone from the walked folders are removed. Without a path it takes\n"
    "the music folders (see 'ostrell --help').\n"
    "\n"
    "Options:\n"
    "  -n, --dry-run   print what would be stored and removed; change nothing\n"
    "  -q, --quiet     no progress line\n"
    "  -h, --help      show this help\n";

constexpr const char* kStatusHelp =
    "Usage: ostrell status\n"
    "Shows every volume: whether it supports queries and attributes, whether it is\n"
    "read-only, its indexes with their types, and how many files its index store holds;\n"
    "then every mount, marked + when it is a volume, with the reason it is or is not one.\n"
    "\n"
    "Options:\n"
    "  -h, --help      show this help\n";

constexpr const char* kWatchHelp =
    "Usage: ostrell watch [OPTION]... [PATH]...\n"
    "Indexes each path as `ostrell index` does, then keeps the index stores current while it\n"
    "runs: new, changed, moved and deleted files are seen as they happen (inotify). Stop it\n"
    "with Ctrl-C. When the system's limit on watched folders is reached it says so, with the\n"
    "setting to raise, and keeps watching the folders it could. Without a path it takes the\n"
    "music folders (see 'ostrell --help'); the ostrell-watch user service runs it so.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet     print nothing about each change\n"
    "  -h, --help      show this help\n";

bool IsHelp(const std::string& argument) {
    return argument == "-h" || argument == "--help";
}

}  // namespace

// Topics are compared exactly, and *text is left untouched when the topic is unknown.
// ParseCommandLine relies on this list for "help COMMAND": a command added there but not here
// would run, yet "help" would call it unknown.
bool HelpText(const std::string& topic, std::string* text) {
    if (topic.empty()) {
        *text = kOverview;
    } else if (topic == "index") {
        *text = kIndexHelp;
    } else if (topic == "status") {
        *text = kStatusHelp;
    } else if (topic == "watch") {
        *text = kWatchHelp;
    } else {
        return false;
    }
    return true;
}

// The result is reset first, so one object can be parsed into repeatedly. The reset also makes
// Help the command, which the help branches count on when they return without setting it. After
// false the result may be half filled: "index -n --bad" leaves dryRun true, so use it only after
// true.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine* line,
                      std::string* error) {
    *line = CommandLine{};
    if (arguments.empty()) {
        *error = "no command given (try 'ostrell --help')";
        return false;
    }
    const std::string& name = arguments[0];
    // Anything after a leading help option is ignored: "--help nonsense" succeeds with an empty
    // topic, which stands for the overview.
    if (IsHelp(name)) {
        return true;
    }
    if (name == "--version") {
        line->command = CommandLine::Command::Version;
        return true;
    }
    if (name == "help") {
        // The count includes the word "help" itself, so "help index" has size 2 and passes, while
        // "help index status" has size 3 and is refused.
        if (arguments.size() > 2) {
            *error = "help takes at most one command";
            return false;
        }
        line->topic = arguments.size() == 2 ? arguments[1] : "";
        std::string text;
        // The text is thrown away; the call only makes sure that a topic handed to the caller has
        // a help text.
        if (!HelpText(line->topic, &text)) {
            *error = "no such command: '" + line->topic + "' (try 'ostrell --help')";
            return false;
        }
        return true;
    }
    if (name == "index") {
        line->command = CommandLine::Command::Index;
    } else if (name == "status") {
        line->command = CommandLine::Command::Status;
    } else if (name == "watch") {
        line->command = CommandLine::Command::Watch;
    } else {
        *error = "no such command: '" + name + "' (try 'ostrell --help')";
        return false;
    }

    bool optionsEnded = false;
    // Starts at 1 because argument 0 is the command. Options and paths may be mixed in any order,
    // and the paths keep the order given, duplicates included.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" and an empty argument fail this test and are taken as paths.
        if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            // Help wins over everything after it, but a mistake before it is reported first:
            // "index --bad --help" fails at "--bad". The topic needs no check, as HelpText knows
            // the three names that get this far.
            if (IsHelp(argument)) {
                line->topic = name;
                line->command = CommandLine::Command::Help;
                return true;
            }
            if (argument == "--") {
                // From here on a leading dash means nothing special: "index -- -n" stores the path
                // "-n" and leaves dryRun false.
                optionsEnded = true;
            } else if ((argument == "-n" || argument == "--dry-run") &&
                       line->command == CommandLine::Command::Index) {
                // The command is part of the condition, so "watch -n" falls through to the unknown
                // option message. Short options are not split either: "-nq" is unknown.
                line->dryRun = true;
            } else if ((argument == "-q" || argument == "--quiet") &&
                       line->command != CommandLine::Command::Status) {
                line->quiet = true;
            } else {
                *error = name + ": unknown option '" + argument + "' (try 'ostrell " + name +
                         " --help')";
                return false;
            }
            continue;
        }
        line->paths.push_back(argument);
    }
    // Checked after the loop rather than at the first path, so that "status folder --help" still
    // shows the help.
    if (line->command == CommandLine::Command::Status && !line->paths.empty()) {
        *error = "status takes no paths";
        return false;
    }
    return true;
}

}  // namespace ostrell
