#pragma once

// Writes a batch of files under a root with several threads at once: the directories first,
// then the files, each created new (never over an existing one) with one write.

#include <string>
#include <vector>

namespace veskal::bench {

struct PendingFile {
    std::string relativePath;
    std::string bytes;
};

class TreeWriter {
public:
    TreeWriter(std::string root, int jobs) : root_(std::move(root)), jobs_(jobs) {}

    // Creates each of `dirs` (and its parents) and writes `files`. Returns an empty
    // string, or the first failure as the path and the reason.
    std::string Write(const std::vector<std::string>& dirs, const std::vector<PendingFile>& files);

    unsigned long long BytesWritten() const { return bytes_; }

private:
    std::string root_;
    int jobs_;
    unsigned long long bytes_ = 0;
};

}  // namespace veskal::bench
