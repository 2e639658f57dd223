// The command line of ostrell: its commands, their options and their help texts.
#pragma once

#include <string>
#include <vector>

namespace ostrell {

struct CommandLine {
    enum class Command { Help, Version, Index, Status, Watch };
    Command command = Command::Help;
    // For Help: the command whose help is asked for ("" for the overview).
    std::string topic;
    // Empty for index and watch when none is given: the music folders are meant.
    std::vector<std::string> paths;
    bool dryRun = false;
    bool quiet = false;
};

// Parses the arguments after the program's name. False with a message for a mistake.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine* line,
                      std::string* error);

// The help of a command, or the overview for "" (false for an unknown command).
bool HelpText(const std::string& topic, std::string* text);

}  // namespace ostrell
