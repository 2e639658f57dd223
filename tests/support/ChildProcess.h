// Programs run as real processes for a test, from an argument vector (no shell), with what
// they write to standard output and error collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct RunResult {
    int exitStatus = -1;  // -1 when it could not start, was killed or died of a signal
    std::string out;
    std::string err;
};

struct RunOptions {
    // Killed when it has not ended by then.
    std::chrono::seconds timeout = std::chrono::seconds(60);
    // The whole environment of the program ("NAME=value" each, as `env -i` gives it);
    // unset: this process's own.
    std::optional<std::vector<std::string>> environment;
};

// Runs the program (looked up on PATH when the name has no slash) with standard input empty
// and waits for it to end.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts the program with standard input empty and its standard output and error appended
// to the file `output` (made when missing), for a program that runs for the whole test and
// writes as much as it likes; -1 when it cannot start.
pid_t StartProgram(const std::vector<std::string>& argv, const std::string& output);
// Waits for a started program to end: its exit status, -1 when a signal ended it.
int WaitForExit(pid_t pid);

// A program running beside the test, its standard output and error collected together as
// they come; stopped with SIGTERM when the object goes.
class Background {
public:
    explicit Background(const std::vector<std::string>& argv);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Waits until the output holds the text.
    bool WaitFor(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until check() holds, collecting output meanwhile.
    template <typename Check>
    bool WaitUntil(Check check, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends SIGTERM, waits for the end and collects the rest of the output.
    RunResult Stop();
    const std::string& Output() const { return output_; }

private:
    // Reads what has come, waiting at most that long for something.
    void Drain(std::chrono::milliseconds wait);
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string output_;
};

template <typename Check>
bool Background::WaitUntil(Check check, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return check();
        }
        Drain(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace test_support
