/*
 * Turns the command line of veskal-query into an Options and carries out its print mode.
 * ParseOptions walks the arguments once and checks the combinations afterwards, and the mode it
 * settles tells the caller what to run. RunPrint takes the predicate from the options or through
 * ReadQueryFile, settles how strings are matched, then either hands over to RunFollow or streams
 * what ForEachMatch finds. Problems go to the error stream, so a script can read the output
 * without sorting them out.
 */
#include "veskal-query/Options.h"

#include <cstdio>

#include "settings/MatchingSetting.h"
#include "veskal-query/Follow.h"
#include "veskal-query/QueryFile.h"
#include "veskal-query/QueryRunner.h"

namespace veskal_query {

// RunPrint returns the 0 and 1 promised here. ParseOptions only reports a mistake and leaves the
// exit status to its caller. A new option needs its line here as well as its branch in
// ParseOptions.
const char* const kHelp =
    "Usage: veskal-query [OPTION]... FILE\n"
    "       veskal-query --print FILE\n"
    "       veskal-query --print --predicate PREDICATE\n"
    "Opens a saved query file of MP3 Veskal: runs the query it holds (its _trk/qrystr\n"
    "attribute) on every volume and shows the matching files in a window, with their name,\n"
    "folder, artist, title, album, year and genre, and keeps them current as the index\n"
    "changes. Click a column's title to sort by it; Enter plays the selected files in the\n"
    "player chosen in MP3 Veskal, a double-click opens a file with its default\n"
    "application. The window keeps its size, place and columns in the query file.\n"
    "\n"
    "Options:\n"
    "  --print              print the matching paths, one a line, instead of a window\n"
    "  --predicate TEXT     run this predicate instead of a query file's (with --print)\n"
    "  -0, --null           with --print, end each path with a NUL instead of a newline\n"
    "  -f, --follow         with --print, keep running and print each change of the\n"
    "                       matches as it happens: \"+ PATH\" for a file that now matches\n"
    "                       (every match at first), \"- PATH\" for one that no longer does\n"
    "      --exact          with --print, match values byte for byte: letters in the case\n"
    "                       and with the accents written (the setting \"matching\" of\n"
    "                       mp3veskal.conf says how otherwise; \"accents\", the default,\n"
    "                       ignores case and accents)\n"
    "  -h, --help           show this help\n"
    "  --version            show the version\n"
    "\n"
    "The exit status is 0 on success, 1 when the query could not be read or run (a missing\n"
    "file, a file without a query, a malformed predicate), and 2 for a mistake on the\n"
    "command line.\n";

// After false, options may be partly filled, so it is for use only after true; error is written
// only on false. `-0 --print a` gives mode Print, nulTerminated set and file "a".
bool ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error) {
    *options = Options{};
    bool print = false;
    // Set by "--": whatever follows is a file even when it starts with a dash, so `-- -f` names a
    // file "-f".
    bool optionsEnded = false;
    std::vector<std::string> files;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" count as file names too.
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            files.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-h" || argument == "--help") {
            // Returns at once, before the combinations are checked, so `--exact --help` shows the
            // help. A mistake earlier on the line is still reported first.
            options->mode = Options::Mode::Help;
            return true;
        } else if (argument == "--version") {
            options->mode = Options::Mode::Version;
            return true;
        } else if (argument == "--print") {
            print = true;
        } else if (argument == "-0" || argument == "--null") {
            options->nulTerminated = true;
        } else if (argument == "-f" || argument == "--follow") {
            options->follow = true;
        } else if (argument == "--exact") {
            options->exact = true;
        } else if (argument == "--predicate") {
            // The next argument is taken whatever it looks like, so a predicate may begin with a
            // dash, and `--predicate --print` takes "--print" as the predicate. When the option is
            // repeated, the last one counts.
            if (i + 1 == arguments.size()) {
                *error = "--predicate needs a predicate";
                return false;
            }
            options->predicate = arguments[++i];
            options->hasPredicate = true;
        } else {
            *error = "unknown option '" + argument + "' (try 'veskal-query --help')";
            return false;
        }
    }
    // The combinations are checked only after the whole line is read, so --print may come after
    // the option that needs it.
    if (options->hasPredicate && !print) {
        *error = "--predicate works only with --print";
        return false;
    }
    if (options->follow && !print) {
        *error = "--follow works only with --print";
        return false;
    }
    if (options->exact && !print) {
        *error = "--exact works only with --print";
        return false;
    }
    // The flag decides, not the text: `--predicate ""` counts as given and still rules out a file.
    // Without the option there must be exactly one file.
    if (options->hasPredicate ? !files.empty() : files.size() != 1) {
        *error = options->hasPredicate ? "give either a query file or --predicate, not both"
                                       : "give one query file (try 'veskal-query --help')";
        return false;
    }
    if (!files.empty()) {
        options->file = files[0];
    }
    options->mode = print ? Options::Mode::Print : Options::Mode::Window;
    return true;
}

int RunPrint(const Options& options, std::FILE* out, std::FILE* err) {
    std::string predicate = options.predicate;
    if (!options.hasPredicate) {
        std::string reason;
        if (ReadQueryFile(options.file, &predicate, &reason) != 0) {
            std::fprintf(err, "veskal-query: %s: %s\n", options.file.c_str(), reason.c_str());
            return 1;
        }
    }
    // Each path is written as its volume's query finds it: nothing is kept, and the first
    // line leaves as soon as the first match is checked.
    const char end = options.nulTerminated ? '\0' : '\n';
    std::vector<std::string> problems;
    // With --exact the setting is not read at all, so nothing about it is reported either.
    // Otherwise its message is only a notice: the run goes on with the matching returned, and the
    // exit status does not change.
    predicate::Matching matching = predicate::Matching::Exact;
    if (!options.exact) {
        std::string setting;
        matching = settings::MatchingSetting(&setting);
        if (!setting.empty()) {
            std::fprintf(err, "veskal-query: %s\n", setting.c_str());
        }
    }
    // RunFollow keeps running and writes its own lines, so its status is returned as it is. The
    // label names the query file where there is one, as the messages below do.
    if (options.follow) {
        return RunFollow(predicate, matching, options.nulTerminated,
                         options.hasPredicate ? "veskal-query" : "veskal-query: " + options.file,
                         out, err);
    }
    const status_t status = ForEachMatch(
        predicate, matching,
        [&, first = true](const entry_ref& ref) mutable {
            // The path is written from its two parts, without building a string for each match.
            // The folder "/" is left out, so a file there comes out as "/a.mp3" and not "//a.mp3".
            // The unlocked calls skip the stream's lock, which requires that no other thread
            // writes to out meanwhile.
            if (!ref.name.empty()) {
                const std::string& folder = ref.directory_path;
                if (folder != "/") {
                    fwrite_unlocked(folder.data(), 1, folder.size(), out);
                }
                putc_unlocked('/', out);
                fwrite_unlocked(ref.name.data(), 1, ref.name.size(), out);
            }
            putc_unlocked(end, out);
            if (first) {
                first = false;
                std::fflush(out);  // the first answer at once; the rest as the buffer fills
            }
        },
        &problems);
    for (const std::string& problem : problems) {
        if (options.hasPredicate) {
            std::fprintf(err, "veskal-query: %s\n", problem.c_str());
        } else {
            std::fprintf(err, "veskal-query: %s: %s\n", options.file.c_str(), problem.c_str());
        }
    }
    // One failing volume is enough for 1, although the paths found on the others are already
    // written.
    return status != 0 || !problems.empty() ? 1 : 0;
}

}  // namespace veskal_query
