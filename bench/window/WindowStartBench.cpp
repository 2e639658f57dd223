// From starting mp3veskal to its window shown on the X display: the program is spawned in a
// sandbox of its own (settings present, so no first-run alert), and the clock stops when the
// X server maps a window titled "MP3 Veskal". Run under an X server (xvfb-run -a); each
// repetition is one start, and the median is the figure.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Measures one program start per benchmark run by watching the X server from outside the started
// process. A run listens on the root window first, then spawns the child and reads map and
// property events until a window carries the expected title or the deadline passes. The elapsed
// time is handed over by hand, and the child is ended and reaped before the temporary directories
// are removed.
extern char** environ;

namespace {

constexpr const char* kTitle = "MP3 Veskal";

// Reads WM_NAME and gives an empty string where the window has none. The bytes are copied before
// XFree, since Xlib allocates the value and leaves its release to the caller.
std::string Title(Display* display, Window window) {
    XTextProperty property;
    std::string title;
    if (XGetWMName(display, window, &property) != 0 && property.value != nullptr) {
        title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
        XFree(property.value);
    }
    return title;
}

struct Sandbox {
    std::filesystem::path root;

    Sandbox() {
        // The process id keeps the directories of benchmarks running at once apart; whatever an
        // earlier process with the same id left is removed first.
        root = std::filesystem::temp_directory_path() / ("vwbench" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        for (const char* folder : {"home", "config", "data", "desktop", "music", "run"}) {
            std::filesystem::create_directories(root / folder);
        }
        // The XDG base directory specification wants a runtime directory open to its owner alone,
        // mode 0700.
        std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
        // A settings file that opens: not a first run, so no alert stands in front.
        std::ofstream(root / "config" / "Orvane.MP3veskal");
    }
    ~Sandbox() { std::filesystem::remove_all(root); }

    std::vector<std::string> Environment() const {
        std::vector<std::string> env;
        for (char** at = environ; *at != nullptr; ++at) {
            const std::string entry = *at;
            // An inherited platform choice such as offscreen would keep Qt from mapping an X
            // window, and the wait would run to its deadline.
            if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0) {
                env.push_back(entry);
            }
        }
        env.push_back("HOME=" + (root / "home").string());
        env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
        env.push_back("XDG_DATA_HOME=" + (root / "data").string());
        env.push_back("XDG_DESKTOP_DIR=" + (root / "desktop").string());
        env.push_back("VESKAL_VOLUMES=" + (root / "music").string());
        env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
        return env;
    }
};

void StartToWindowShown(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        state.SkipWithError("no X display: run under xvfb-run -a");
        return;
    }
    const std::string program = VESKAL_PROGRAM;
    Sandbox sandbox;
    std::vector<std::string> env = sandbox.Environment();
    // These pointers lead into the strings of env, so env must stay unchanged and alive until the
    // last spawn. The null pointer ends the list.
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // Selected before the spawn, so that the mapping of a top-level window cannot come before the
    // listening.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        pid_t child = -1;
        if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            state.SkipWithError("cannot start mp3veskal");
            break;
        }
        bool shown = false;
        std::vector<Window> untitled;  // mapped before their title was set
        while (!shown && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
            // XPending also counts events Xlib has already read from the socket, which poll would
            // not see. The 50 ms limit brings the loop back to its deadline check when nothing
            // arrives.
            if (XPending(display) == 0) {
                pollfd wait{ConnectionNumber(display), POLLIN, 0};
                ::poll(&wait, 1, 50);
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify) {
                if (Title(display, event.xmap.window) == kTitle) {
                    shown = true;
                } else {
                    // Windows with some other title land here too; each is watched for property
                    // changes, as a later title brings no second MapNotify.
                    untitled.push_back(event.xmap.window);
                    XSelectInput(display, event.xmap.window, PropertyChangeMask);
                }
            } else if (event.type == PropertyNotify) {
                for (Window window : untitled) {
                    shown = shown || Title(display, window) == kTitle;
                }
            }
        }
        // Taken before the child is told to quit, so its shutdown is not counted.
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(elapsed.count());
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        XSync(display, True);
        if (!shown) {
            state.SkipWithError("the window did not show within 30 seconds");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    XCloseDisplay(display);
}

// One iteration in each of 15 repetitions makes every start a sample of its own, with a new
// sandbox and display connection, so the median is over single starts.
BENCHMARK(StartToWindowShown)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
