// veskal-query: opens a saved query file of MP3 Veskal and shows the matching files.
//
// This program never loads the window's toolkit: --help, --version and --print run without
// it, and a query file to show is handed to veskal-query-window, started in its place with
// the same arguments.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/app/StandardOutput.h"
#include "veskal-query/DefaultApplications.h"
#include "veskal-query/Options.h"
#include "veskal-query/WindowProgram.h"

int main(int argc, char** argv) {
    veskal_query::RegisterVeskalQuery();
    CheckStandardOutputAtExit();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    veskal_query::Options options;
    std::string error;
    if (!veskal_query::ParseOptions(arguments, &options, &error)) {
        std::fprintf(stderr, "veskal-query: %s\n", error.c_str());
        return 2;
    }
    switch (options.mode) {
        case veskal_query::Options::Mode::Help:
            std::fputs(veskal_query::kHelp, stdout);
            return 0;
        case veskal_query::Options::Mode::Version:
            std::printf("veskal-query %s\n", VESKAL_VERSION);
            return 0;
        case veskal_query::Options::Mode::Print:
            // Paths go out in large writes to a pipe or file (a million of them fill 90 MB);
            // a terminal still gets them line by line.
            if (isatty(STDOUT_FILENO) == 0) {
                std::setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
            }
            return veskal_query::RunPrint(options, stdout, stderr);
        case veskal_query::Options::Mode::Window:
            break;
    }
    return veskal_query::StartWindowProgram(argv, stderr);
}
