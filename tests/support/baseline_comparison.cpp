/*
 * Turns a case number from the command line into that case's raw bytes on standard output, with
 * exit status 0 for success, 1 for a short write and 2 for wrong usage.
 */
#include "baseline_comparison.h"

#include <cstdio>
#include <cstdlib>

namespace support {

int BaselineProgramMain(int argc, char** argv, size_t caseCount, const std::function<std::string(size_t)>& encode) {
    char* end = nullptr;
    const unsigned long index = argc == 2 ? std::strtoul(argv[1], &end, 10) : 0;
    if (argc != 2 || *end != '\0' || index >= caseCount) {
        std::fprintf(stderr, "usage: %s CASE (0 to %zu)\n", argv[0], caseCount - 1);
        return 2;
    }
    const std::string bytes = encode(size_t(index));
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
}

}  // namespace support
