// The alert that says what veskal-play could not play, for a user who started it from the
// desktop (a double-click) and has no terminal to read standard error on.
#pragma once

#include <string>
#include <vector>

#include "veskal-play/PlayCommand.h"

namespace veskal_play {

// The alert's text: each playlist with its first problems, the rest counted.
std::string ProblemText(const std::vector<Problem>& problems);

// Shows the alert and waits until it is dismissed; false when no desktop is there to show
// it on (or the program was built without windows).
bool ShowProblemAlert(const std::vector<Problem>& problems, int argc, char** argv);

}  // namespace veskal_play
