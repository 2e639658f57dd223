// mp3veskal: finds MP3 files by their tags and hands them to an audio player, writes them
// into a playlist on the Desktop, or saves the search as a query file.
#include <cstdio>
#include <cstring>

#include "app/DefaultApplications.h"
#include "app/EndingSignals.h"
#include "app/VK_app.h"

int main(int argc, char** argv) {
    BlockEndingSignals();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::puts(
                "Usage: mp3veskal\n"
                "Opens the search window: find your MP3 files by artist, title, album, year,\n"
                "comment, genre and file name, then play them, write a playlist on the\n"
                "Desktop, or save the search as a query. Run ostrell first to index your\n"
                "music.\n"
                "\n"
                "Options:\n"
                "  -h, --help   show this help\n"
                "\n"
                "The program takes no other options.");
            return 0;
        }
    }
    RegisterMp3Veskal();
    VK_app app(MakeSearchWindowFactory());
    QuitOnEndingSignals(app);
    app.Run();
    // Without a window nothing was shown; that is not a successful run.
    return app.HasWindow() ? 0 : 1;
}
