// The lines a run writes to its error stream. While a batch of files is being read by the
// worker threads, what the walk finds meanwhile is held back and told after that batch's own
// lines, as it would be had the walk waited for the batch.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "ostrell/Progress.h"

namespace ostrell {

class Reporter {
public:
    Reporter(std::FILE* err, Progress* progress) : err_(err), progress_(progress) {}

    // "ostrell: TEXT".
    void Notice(const std::string& text);
    // "ostrell: PATH: REASON", the path made printable.
    void Problem(const std::string& path, const std::string& reason);
    // A whole line: held back while a started batch is not applied yet.
    void Say(std::string line);
    // A whole line, now.
    void Print(const std::string& line);

    // Whether a batch is out with the worker threads (lines are held back meanwhile).
    void SetBatchStarted(bool started) { batchStarted_ = started; }

    // While a batch is applied its lines go out at once; those held back before come after
    // them, when the object goes.
    class Applying {
    public:
        explicit Applying(Reporter& reporter);
        ~Applying();
        Applying(const Applying&) = delete;
        Applying& operator=(const Applying&) = delete;

    private:
        Reporter& reporter_;
        std::vector<std::string> held_;
    };

private:
    std::FILE* err_;
    Progress* progress_;
    bool batchStarted_ = false;
    bool applying_ = false;
    std::vector<std::string> held_;
};

}  // namespace ostrell
