// Runs a command line through the shell for the tests, with its standard
// output captured (byte for byte: decoded pictures and samples pass through it).
#pragma once

#include <string>

namespace support {

struct CommandResult {
    int status = -1;  // the exit status; -1 when the command could not be started or was killed
    std::string out;  // standard output
};

CommandResult RunCommand(const std::string& commandLine);

// The text in single quotes, for the shell.
std::string ShellQuoted(const std::string& text);

}  // namespace support
