// veskal-send: posts a message to a running MP3 Veskal (or another application of ours, by
// its signature) of the same user, through the application's port.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/PlayerTable.h"
#include "platform/app/Message.h"
#include "platform/app/PortClient.h"
#include "platform/app/ProgramName.h"
#include "platform/app/StandardOutput.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "platform/support/Text.h"

namespace {

// The same signature is written out again in the --signature text of kUsage, so a change here
// needs one there too.
constexpr const char* kDefaultSignature = "application/x-Orvane.MP3veskal";

// The exit statuses described here are the values main returns, so the two must change together.
// The player names are typed out here and again in main's "unknown player" text, while
// PlayerSignature reads them from delivery::kPlayers.
constexpr const char* kUsage =
    "Usage: veskal-send [OPTIONS] COMMAND\n"
    "Posts a message to the running MP3 Veskal of this user.\n"
    "\n"
    "Commands:\n"
    "  quit     save the settings, close the window and end the program\n"
    "  canc     close the search window, saving the settings, as its close box does\n"
    "  play     search and hand the files found to the player\n"
    "  list     search and write the files found into a playlist on the Desktop\n"
    "  quer     save the search as a query file and open it\n"
    "  CODE     any other four-character command code, sent as a bare message\n"
    "\n"
    "Options:\n"
    "  --predicate P    the query predicate of play, list and quer, e.g.\n"
    "                   \"(Audio:Artist='*[bB][eE][aA][tT]*')\"\n"
    "  --player X       the player of play and list: CL-Amp, MediaPlayer, SoundPlay,\n"
    "                   SoundRecorder, or an application signature\n"
    "  --signature S    the application to send to (default "
    "application/x-Orvane.MP3veskal"
    ")\n"
    "  --window         send to the application's window (the default for canc)\n"
    "  --application    send to the application itself (the default for the others)\n"
    "  -h, --help       show this help\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 once the application has queued the message; 1 when no application\n"
    "runs under the signature or it refused the message; 2 for a wrong command line;\n"
    "3 when the message is queued but the application cannot act on it now, because it\n"
    "waits for an answer to an alert it shows (it acts on it once the alert is closed).\n";

// Compares byte by byte after text::ToLower. Unequal lengths are turned away first, which keeps
// b[i] in range in the loop; two empty texts count as the same.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (text::ToLower(a[i]) != text::ToLower(b[i])) {
            return false;
        }
    }
    return true;
}

// A player's name, or a signature (anything with a slash) as it stands.
bool PlayerSignature(const std::string& player, std::string* signature) {
    // Labels are tried before the slash test, so a text that matches a label yields that row's
    // signature. When neither fits, *signature is left as it was.
    for (const delivery::PlayerRow& p : delivery::kPlayers) {
        if (SameText(player, p.label)) {
            *signature = p.signature;
            return true;
        }
    }
    if (player.find('/') != std::string::npos) {
        *signature = player;
        return true;
    }
    return false;
}

// Returns the exit status as well as printing, so that main can end with "return Usage(...)" from
// any check.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "veskal-send: %s\nTry 'veskal-send --help' for more.\n", problem.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    SetProgramName("veskal-send");
    // Called ahead of the loop because --help and --version print and return from inside it.
    CheckStandardOutputAtExit();
    std::string signature = kDefaultSignature;
    std::string command;
    std::string predicate;
    std::string player;
    bool hasPredicate = false;
    bool hasPlayer = false;
    int target = -1;  // -1: the command's default
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Arguments take effect as they are read: --help ends the program at once, whatever follows
    // it, but a mistake standing before it is reported instead.
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        // Takes the next argument whatever it looks like, even one starting with a dash, and moves
        // i past it so the loop does not read it again. With "--player CL-Amp play", i goes from 0
        // to 1 here and the loop goes on at 2, "play".
        const auto value = [&](std::string* into) {
            if (i + 1 >= args.size()) {
                return false;
            }
            *into = args[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("veskal-send %s\n", VESKAL_VERSION);
            return 0;
        } else if (arg == "--predicate") {
            if (!value(&predicate)) {
                return Usage("--predicate needs a predicate");
            }
            // A flag of its own, because a predicate given as an empty text is still sent.
            hasPredicate = true;
        } else if (arg == "--player") {
            if (!value(&player)) {
                return Usage("--player needs a player's name or signature");
            }
            hasPlayer = true;
        } else if (arg == "--signature") {
            if (!value(&signature) || signature.empty()) {
                return Usage("--signature needs an application signature");
            }
        } else if (arg == "--window") {
            // When --window and --application are both given, the later one counts.
            target = 1;
        } else if (arg == "--application") {
            target = 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage("unknown option '" + arg + "'");
        } else if (command.empty()) {
            command = arg;
        } else {
            return Usage("one command only ('" + command + "', then '" + arg + "')");
        }
    }
    if (command.empty()) {
        return Usage("no command given");
    }
    // The size is in bytes, so a letter that takes two bytes in UTF-8 counts as two. The packing
    // below relies on exactly four.
    if (command.size() != 4) {
        return Usage("'" + command + "' is no command: a command is a four-character code");
    }
    // The first character lands in the highest byte: "quit" becomes 0x71756974. The cast to uint8
    // comes before the widening because a signed char above 0x7F would otherwise fill the higher
    // bytes with ones.
    const uint32 what = (uint32(uint8(command[0])) << 24) | (uint32(uint8(command[1])) << 16) |
                        (uint32(uint8(command[2])) << 8) | uint32(uint8(command[3]));
    const bool search = command == "play" || command == "list" || command == "quer";
    if ((hasPredicate || hasPlayer) && !search) {
        return Usage("--predicate and --player go with play, list and quer only");
    }

    BMessage message(what);
    if (hasPredicate) {
        message.AddString("predicate", predicate);
    }
    // The name is resolved before connecting, so an unknown player ends with status 2 and nothing
    // sent.
    if (hasPlayer) {
        std::string playerSignature;
        if (!PlayerSignature(player, &playerSignature)) {
            return Usage("unknown player '" + player +
                         "': CL-Amp, MediaPlayer, SoundPlay, SoundRecorder or a signature");
        }
        message.AddString("playerAppSig", playerSignature);
    }
    // Without either option only canc goes to the window; with one, the option decides, so
    // "--window quit" goes there too.
    const bool toWindow = target == -1 ? command == "canc" : target == 1;

    PortClient client;
    std::string problem;
    if (client.Connect(signature, &problem) != B_OK) {
        std::fprintf(stderr, "veskal-send: %s\n", problem.c_str());
        return 1;
    }
    const status_t status =
        client.Send(message, toWindow ? PortTarget::kWindow : PortTarget::kApplication);
    // Tested ahead of the general failure below, since the message is already queued: it gets
    // status 3, which tells a script not to treat it as undelivered.
    if (status == B_WOULD_BLOCK) {
        std::fprintf(stderr,
                     "veskal-send: '%s' is queued, but %s (pid %d) cannot act on it now: %s "
                     "waits for an answer to the alert it shows; answer the alert, or end the "
                     "program with a signal (SIGTERM closes the alert as Escape does)\n",
                     command.c_str(), signature.c_str(), static_cast<int>(client.PeerPid()),
                     toWindow ? "its window" : "it");
        return 3;
    }
    // The same status means something different for each target, hence the two wordings.
    if (status == B_BAD_HANDLER) {
        std::fprintf(stderr, "veskal-send: %s %s; '%s' was not delivered\n", signature.c_str(),
                     toWindow ? "has no window open" : "is quitting", command.c_str());
        return 1;
    }
    if (status != B_OK) {
        std::fprintf(stderr, "veskal-send: %s did not take '%s': %s\n", signature.c_str(),
                     command.c_str(), StatusText(status).c_str());
        return 1;
    }
    std::printf("veskal-send: '%s' sent to %s%s (pid %d)\n", command.c_str(),
                toWindow ? "the window of " : "", signature.c_str(),
                static_cast<int>(client.PeerPid()));
    return 0;
}
