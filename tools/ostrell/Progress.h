// The progress line of a long run on a terminal (files done, files a second, the current
// folder), redrawn in place at most ten times a second, and cleared before other output.
// Off the terminal it prints nothing.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/support/SupportDefs.h"

namespace ostrell {

class Progress {
public:
    // Draws on the stream when enabled (normally: the stream is a terminal).
    Progress(std::FILE* stream, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Stops (or starts again) drawing; a line on screen is cleared.
    void SetEnabled(bool enabled);
    void Folder(const std::string& path);
    void FileDone();
    // Removes the line so that a message can be written; the next update draws it again.
    void Clear();
    int64 Files() const { return files_; }
    double Seconds() const;

    // The line for these figures, cut to width columns (the folder's start is dropped).
    static std::string Line(int64 files, double seconds, const std::string& folder, int width);

private:
    void MaybeDraw();

    std::FILE* stream_;
    bool enabled_;
    bool shown_ = false;
    int64 files_ = 0;
    std::string folder_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace ostrell
