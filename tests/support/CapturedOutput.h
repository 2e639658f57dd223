// What this process writes to one of its own descriptors (standard output or error) while
// the object lives, from every thread and from the C and C++ streams alike.
#pragma once

#include <string>

namespace test_support {

class CapturedOutput {
public:
    // fd: 1 or 2 (or any open descriptor); its writes go to a temporary file until Release.
    explicit CapturedOutput(int fd);
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // What was written so far (the streams are flushed first).
    std::string Text() const;
    // Puts the descriptor back and returns everything written to it meanwhile.
    std::string Release();

private:
    int fd_;
    int saved_ = -1;
    int file_ = -1;
};

}  // namespace test_support
