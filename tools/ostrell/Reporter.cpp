/*
 * Prefixes and routes lines: Say either queues a line or prints it, and Applying empties that
 * queue when its scope ends.
 */
#include "ostrell/Reporter.h"

#include "ostrell/TreeWalker.h"

namespace ostrell {

void Reporter::Notice(const std::string& text) {
    Say("ostrell: " + text + "\n");
}

void Reporter::Problem(const std::string& path, const std::string& reason) {
    Say("ostrell: " + Printable(path) + ": " + reason + "\n");
}

void Reporter::Say(std::string line) {
    if (batchStarted_ && !applying_) {
        held_.push_back(std::move(line));
        return;
    }
    Print(line);
}

void Reporter::Print(const std::string& line) {
    progress_->Clear();
    std::fputs(line.c_str(), err_);
}

// Taking the queue over keeps its lines apart until the destructor runs.
Reporter::Applying::Applying(Reporter& reporter) : reporter_(reporter) {
    held_.swap(reporter_.held_);
    reporter_.applying_ = true;
}

Reporter::Applying::~Applying() {
    reporter_.applying_ = false;
    // Print, as Say could queue them again while batchStarted_ is set.
    for (const std::string& line : held_) {
        reporter_.Print(line);
    }
}

}  // namespace ostrell
