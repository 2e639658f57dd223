// veskal-query: opens a saved query file of MP3 Veskal and shows the matching files.
#include <cstdio>
#include <string>
#include <vector>

#include "veskal-query/Options.h"
#ifdef VESKAL_QUERY_WINDOW
#include "veskal-query/QueryWindow.h"
#endif

int main(int argc, char** argv) {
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
            return veskal_query::RunPrint(options, stdout, stderr);
        case veskal_query::Options::Mode::Window:
            break;
    }
#ifdef VESKAL_QUERY_WINDOW
    return veskal_query::RunWindow(options.file, argc, argv);
#else
    std::fprintf(stderr, "veskal-query: built without its window; use --print\n");
    return 1;
#endif
}
