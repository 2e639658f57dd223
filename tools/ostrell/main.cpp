// ostrell: reads the tags of audio files and fills the volumes' index stores.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ostrell/CommandLine.h"
#include "ostrell/Indexer.h"
#include "ostrell/MusicFolders.h"
#include "ostrell/Progress.h"
#include "ostrell/StatusCommand.h"
#include "ostrell/Watcher.h"
#include "platform/app/StandardOutput.h"

namespace {

std::string Count(int64 count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void PrintSummary(const ostrell::IndexCounts& counts, double seconds, bool dryRun) {
    const int64 files = counts.stored + counts.unchanged;
    const double rate = seconds > 0 ? (files + counts.notAudio + counts.failed) / seconds : 0;
    // The unchanged files were not read again: the count of the index comes first, then how
    // many of them were read, so that the one does not seem to be the other. Files whose tags
    // alone were read are said only when there are some.
    const std::string damaged =
        counts.damagedAudio == 0
            ? ""
            : ", " + std::to_string(counts.damagedAudio) + " with damaged or cut-short audio";
    std::printf(
        "ostrell: %s %s (%lld %s, %lld unchanged%s), %s %lld, skipped %lld that are not "
        "audio, %lld failed; %.1f s, %.0f files a second\n",
        Count(files, "file", "files").c_str(), dryRun ? "would be in the index" : "in the index",
        static_cast<long long>(counts.stored), dryRun ? "to read" : "read",
        static_cast<long long>(counts.unchanged), damaged.c_str(),
        dryRun ? "would remove" : "removed", static_cast<long long>(counts.removed),
        static_cast<long long>(counts.notAudio), static_cast<long long>(counts.failed), seconds,
        rate);
}

int RunIndex(const ostrell::CommandLine& line) {
    ostrell::Progress progress(stderr, !line.quiet && isatty(STDERR_FILENO));
    ostrell::IndexerOptions options;
    options.dryRun = line.dryRun;
    // Declared after progress, whose address it is given, so that it is destroyed first.
    ostrell::Indexer indexer(options, stdout, stderr, &progress);
    // A store found damaged is built again from the files in this same run: one more pass.
    for (int pass = 0;; ++pass) {
        for (const std::string& path : line.paths) {
            indexer.IndexTree(path);
        }
        indexer.Flush();
        // The test of pass comes first, so a repair is tried only in the first pass and the loop
        // runs at most twice. The counts are reset because the second pass walks the same paths
        // again, and the summary should describe one pass.
        if (pass == 0 && indexer.RepairDamaged()) {
            indexer.ResetCounts();
            continue;
        }
        indexer.MarkFinished();
        indexer.PrepareQueries();
        // Asked a second time so that damage that comes to light in the two steps above also gets
        // its second pass.
        if (pass == 0 && indexer.RepairDamaged()) {
            indexer.ResetCounts();
            continue;
        }
        break;
    }
    indexer.TellMendedEntries();
    progress.Clear();
    PrintSummary(indexer.Counts(), progress.Seconds(), line.dryRun);
    // A run with failures still prints its summary before it ends with 1.
    return indexer.HadFailures() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    CheckStandardOutputAtExit();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    ostrell::CommandLine line;
    std::string error;
    if (!ostrell::ParseCommandLine(arguments, &line, &error)) {
        std::fprintf(stderr, "ostrell: %s\n", error.c_str());
        return 2;
    }
    const bool walks = line.command == ostrell::CommandLine::Command::Index ||
                       line.command == ostrell::CommandLine::Command::Watch;
    // Folders are looked up only for index and watch, and only when the command line gave none.
    // The lookup is handed line.paths to fill, which the cases below then use.
    if (walks && line.paths.empty() && !ostrell::MusicFolders(&line.paths, stdout, stderr)) {
        return 2;
    }
    switch (line.command) {
        case ostrell::CommandLine::Command::Help: {
            std::string text;
            ostrell::HelpText(line.topic, &text);
            std::fputs(text.c_str(), stdout);
            return 0;
        }
        case ostrell::CommandLine::Command::Version:
            std::printf("ostrell %s\n", VESKAL_VERSION);
            return 0;
        case ostrell::CommandLine::Command::Index:
            return RunIndex(line);
        case ostrell::CommandLine::Command::Status:
            return ostrell::RunStatus(stdout, stderr);
        case ostrell::CommandLine::Command::Watch:
            return ostrell::RunWatch(line.paths, line.quiet);
    }
    // Reached only if command holds a value that no case above names, since each case returns.
    return 2;
}
