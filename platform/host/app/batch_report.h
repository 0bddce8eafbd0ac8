// --report FILE: one JSON line per input of a batch, for a scheduler to
// collect. Several processes (the parts of one batch on a shared folder) may
// append to the same file: it is opened for appending and each line goes out
// in one write, so lines never mix.
#pragma once

#include <cstdint>
#include <string>

namespace xwmvapp {

class BatchReport {
public:
    // Throws AppError when the file cannot be opened for appending.
    explicit BatchReport(const std::string& path);
    ~BatchReport();
    BatchReport(const BatchReport&) = delete;
    BatchReport& operator=(const BatchReport&) = delete;

    struct Line {
        std::string input;
        std::string output;
        std::string status;  // converted, skipped or failed
        double seconds = 0;
        int64_t bytes = 0;
        std::string error;  // empty unless failed
    };
    static std::string format(const Line& line);
    // Safe from several threads; throws AppError when the line cannot be written.
    void add(const Line& line);

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace xwmvapp
