// The two kinds of failure the converter reports: a command line it cannot
// understand (exit status 2) and a conversion that failed (exit status 1).
#pragma once

#include <stdexcept>
#include <string>

namespace xwmvapp {

// A conversion or inspection failed; the message is one line without the
// "xwmv: " prefix, which the caller adds when it prints it.
class AppError : public std::runtime_error {
public:
    explicit AppError(const std::string& message) : std::runtime_error(message) {}
};

// The command line is wrong; helpTopic names the command whose help explains it.
class UsageError : public std::runtime_error {
public:
    UsageError(const std::string& message, const std::string& helpTopic)
        : std::runtime_error(message), topic(helpTopic) {}
    std::string topic;
};

}  // namespace xwmvapp
