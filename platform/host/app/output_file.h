// An output file that appears under its name only when it is complete: the
// bytes go to a hidden file beside it (.xwmv-PID-XXXXXX-name), renamed at the
// end and removed on failure (also when the process is interrupted). Both go
// through a handle on the folder, so a folder moved or renamed meanwhile
// keeps no hidden file: the output is finished, or removed, where it went.
#pragma once

#include <cstdint>
#include <string>

namespace xwmvapp {

class OutputFile {
public:
    // Throws AppError when finalPath exists and overwrite is false, and when
    // it is the same file as input (after links), overwrite or not. A
    // symbolic link is written through: its target gets the bytes. "-" is
    // standard output, written directly.
    OutputFile(const std::string& finalPath, bool overwrite, const std::string& input = "");
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& finalPath() const { return final_; }
    bool toStdout() const { return stdout_; }
    // Where the bytes go until commit: the hidden file, named through the
    // handle on its folder (/proc/self/fd/N/.xwmv-...).
    const std::string& writePath() const { return temp_; }
    // The bytes written so far.
    int64_t size() const;
    // Moves the finished file to its name; throws AppError when it cannot.
    void commit();

    // On every signal that ends the process (SIGINT, SIGTERM, SIGHUP, SIGUSR1,
    // SIGXFSZ, ...) removes the unfinished files first; SIGPIPE is ignored.
    static void installInterruptHandler();

private:
    std::string final_;
    std::string temp_;
    std::string finalName_;  // the names inside the folder
    std::string tempName_;
    int dirFd_ = -1;  // the folder both lie in
    bool committed_ = false;
    bool stdout_ = false;
    int slot_ = -1;
};

}  // namespace xwmvapp
