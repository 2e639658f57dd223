#include "veskal-play/ProblemAlert.h"

namespace veskal_play {

namespace {

// Past this many lines the alert would outgrow the screen; the rest are on standard error.
constexpr size_t kShownLines = 8;

}  // namespace

std::string ProblemText(const std::vector<Problem>& problems) {
    std::string text = "Not everything could be played.\n";
    size_t shown = 0;
    size_t hidden = 0;
    for (const Problem& problem : problems) {
        const size_t slash = problem.playlist.rfind('/');
        text +=
            "\n" +
            (slash == std::string::npos ? problem.playlist : problem.playlist.substr(slash + 1)) +
            ":\n";
        for (const std::string& line : problem.lines) {
            if (shown < kShownLines) {
                text += "  " + line + "\n";
                ++shown;
            } else {
                ++hidden;
            }
        }
    }
    if (hidden > 0) {
        text += "\n... and " + std::to_string(hidden) + " more.\n";
    }
    return text;
}

}  // namespace veskal_play
