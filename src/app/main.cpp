// mp3veskal: finds MP3 files by their tags and hands them to an audio player, writes them
// into a playlist on the Desktop, or saves the search as a query file.
#include <cstdio>
#include <cstring>

#include "app/DefaultApplications.h"
#include "app/EndingSignals.h"
#include "app/VK_app.h"
#include "diag/Trace.h"
#include "platform/app/StandardOutput.h"

namespace {

constexpr const char* kUsage =
    "Usage: mp3veskal [--quiet] [--help | --version]\n"
    "Opens the search window: find your MP3 files by artist, title, album, year,\n"
    "comment, genre and file name, then play them, write a playlist on the\n"
    "Desktop, or save the search as a query. Run ostrell first to index your\n"
    "music. When mp3veskal runs already, its window comes to the front instead.\n"
    "\n"
    "  -q, --quiet     write no trace lines; failures still go to standard error\n"
    "                  (the desktop entry starts it so)\n"
    "  -h, --help      show this help\n"
    "  --version       show the version\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("mp3veskal %s\n", VESKAL_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--quiet") == 0 || std::strcmp(argv[i], "-q") == 0) {
            diag::trace::SetQuiet(true);
            continue;
        }
        std::fprintf(stderr, "mp3veskal: unknown option '%s'\n%s", argv[i], kUsage);
        return 2;
    }
    RegisterMp3Veskal();
    // One search window for the user: started again, the running one comes to the front.
    if (BApplication::RelaunchRunning(kAppSignature)) {
        return 0;
    }
    // Its trace lines may go to a reader that has gone; the window goes on without them.
    IgnoreLostReaderOfStandardOutput();
    BlockEndingSignals();
    VK_app app(MakeSearchWindowFactory());
    QuitOnEndingSignals(app);
    app.Run();
    // Without a window nothing was shown; that is not a successful run.
    return app.HasWindow() ? 0 : 1;
}
