// Helpers of the host framework tests: file contents (and the shared temporary directory).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace host_test {

using ::TempDir;


// Bytes that differ from their neighbours, so that an offset error shows.
std::vector<uint8_t> Pattern(size_t size, unsigned seed = 0);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace host_test
