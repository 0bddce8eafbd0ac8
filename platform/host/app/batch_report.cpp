/*
 * Renders the outcome of each batch input as a line of JSON and appends it to a report file,
 * through a descriptor held open from construction to destruction.
 */
#include "batch_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app_error.h"
#include "json_text.h"

namespace xwmvapp {

BatchReport::BatchReport(const std::string& path) : path_(path) {
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) throw AppError("cannot open the report " + path + ": " + std::strerror(errno));
}

BatchReport::~BatchReport() {
    if (fd_ >= 0) close(fd_);
}

std::string BatchReport::format(const Line& line) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", line.seconds);
    // An empty error becomes a bare null, not an empty string, so a reader can test for failure
    // directly.
    return "{\"input\": " + jsonString(line.input) + ", \"output\": " + jsonString(line.output) +
           ", \"status\": " + jsonString(line.status) + ", \"seconds\": " + seconds +
           ", \"bytes\": " + std::to_string(line.bytes) +
           ", \"error\": " + (line.error.empty() ? std::string("null") : jsonString(line.error)) + "}\n";
}

void BatchReport::add(const Line& line) {
    const std::string text = format(line);
    // One write: with O_APPEND the kernel places it whole at the end, whoever
    // else appends meanwhile.
    ssize_t written;
    // EINTR with -1 means nothing was written, so trying again cannot duplicate the line.
    do {
        written = write(fd_, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    // A short write is reported, not continued: the rest could land behind another process's line.
    if (written != static_cast<ssize_t>(text.size()))
        throw AppError("cannot write the report " + path_ + ": " +
                       (written < 0 ? std::strerror(errno) : "the disk took only part of a line"));
}

}  // namespace xwmvapp
