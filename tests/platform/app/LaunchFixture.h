// A private desktop for launch tests: a user of its own (test_support::IsolatedUser) with
// system data and config directories of its own too, desktop entries and mimeapps.list files
// written there, and recorder programs that write the arguments they were started with to a file.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/IsolatedUser.h"
#include "support/WaitFor.h"

class LaunchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = std::make_unique<test_support::IsolatedUser>();
        root_ = user_->Root();
        for (const char* dir :
             {"home/.local/share/applications", "sys/applications", "etc", "bin", "out"}) {
            std::filesystem::create_directories(root_ + "/" + dir);
        }
        // No desktop entry or association of the machine's own may answer.
        user_->Set("XDG_CONFIG_DIRS", root_ + "/etc");
        user_->Set("XDG_DATA_DIRS", root_ + "/sys");
        user_->Unset("XDG_CURRENT_DESKTOP");
        const char* path = getenv("PATH");
        user_->Set("PATH", root_ + "/bin:" + (path != nullptr ? path : ""));
    }

    void TearDown() override { user_.reset(); }

    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    void Write(const std::string& relative, const std::string& text) const {
        const std::string path = Path(relative);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // A program in bin/ that records its arguments (NUL-separated) in out/<name>.args and,
    // in out/<name>.info, where its standard output goes and its session id.
    std::string Recorder(const std::string& name) const {
        const std::string out = Path("out/" + name);
        Write("bin/" + name,
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                  out +
                  ".tmp'\n"
                  "output=$(readlink /proc/$$/fd/1); session=$(cut -d' ' -f6 /proc/$$/stat)\n"
                  "echo \"$output $session\" > '" +
                  out +
                  ".info'\n"
                  "mv '" +
                  out + ".tmp' '" + out + ".args'\n");
        chmod(Path("bin/" + name).c_str(), 0755);
        return Path("bin/" + name);
    }

    // A desktop entry in the user's applications directory.
    void Entry(const std::string& id, const std::string& exec, const std::string& extra = "") {
        Write("home/.local/share/applications/" + id,
              "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec + "\n" + extra);
    }

    // The arguments a recorder was started with (after its own name), waiting for it.
    std::vector<std::string> Recorded(const std::string& name) const {
        const std::string path = Path("out/" + name + ".args");
        test_support::WaitUntil([&] { return std::filesystem::exists(path); },
                                std::chrono::seconds(10));
        std::ifstream file(path, std::ios::binary);
        EXPECT_TRUE(file) << name << " did not run";
        std::stringstream text;
        text << file.rdbuf();
        std::vector<std::string> args;
        std::string all = text.str();
        size_t start = 0;
        for (size_t nul = all.find('\0'); nul != std::string::npos; nul = all.find('\0', start)) {
            args.push_back(all.substr(start, nul - start));
            start = nul + 1;
        }
        return args;
    }

    std::string Info(const std::string& name) const {
        std::ifstream file(Path("out/" + name + ".info"));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    std::unique_ptr<test_support::IsolatedUser> user_;
    std::string root_;
};
