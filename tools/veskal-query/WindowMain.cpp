// veskal-query-window: the results window of veskal-query, started by it for a query file.
#include <cstdio>
#include <string>
#include <vector>

#include "veskal-query/DefaultApplications.h"
#include "veskal-query/Options.h"
#include "veskal-query/QueryWindow.h"

int main(int argc, char** argv) {
    veskal_query::RegisterVeskalQuery();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    veskal_query::Options options;
    std::string error;
    if (!veskal_query::ParseOptions(arguments, &options, &error)) {
        std::fprintf(stderr, "veskal-query: %s\n", error.c_str());
        return 2;
    }
    // Parsing also accepts the help, version and print modes, which have no window, so a direct
    // run with one of them ends here with status 2. When StartWindowProgram does the starting,
    // main.cpp has already answered those modes itself.
    if (options.mode != veskal_query::Options::Mode::Window) {
        std::fprintf(stderr, "veskal-query: the window shows a query file; run veskal-query\n");
        return 2;
    }
    return veskal_query::RunWindow(options.file, argc, argv);
}
