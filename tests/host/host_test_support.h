// Helpers of the host framework tests: a temporary directory and file contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_test {

// A fresh directory, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Bytes that differ from their neighbours, so that an offset error shows.
std::vector<uint8_t> Pattern(size_t size, unsigned seed = 0);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace host_test
