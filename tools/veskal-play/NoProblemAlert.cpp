#include "veskal-play/ProblemAlert.h"

namespace veskal_play {

// Built without windows: standard error is all there is.
bool ShowProblemAlert(const std::vector<Problem>&, int, char**) {
    return false;
}

}  // namespace veskal_play
