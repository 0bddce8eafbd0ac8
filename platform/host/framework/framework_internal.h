// Shared helpers of the host framework's implementation files; not part of the
// contract the module sees.
#pragma once

#include <cerrno>
#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END
#include <cstdint>

#include "host_framework.h"

// Helpers shared between the implementation files stay out of the host library's
// exported symbols: only the contract of host_framework.h is exported.
#define HOST_INTERNAL __attribute__((visibility("hidden")))

namespace host {
namespace internal {

// Errors of this framework are negative errno values, as FFmpeg's AVERROR is on
// POSIX systems.
constexpr int error_code(int errnum) { return -errnum; }

// ASCII-only case folding: tags, extensions and names are compared this way so
// that the process's locale never changes a match.
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The host's own "file" protocol, registered before anything else the first
// time any protocol function runs.
HOST_INTERNAL void ensure_builtin_protocols();
HOST_INTERNAL URLProtocol* find_protocol(const char* name, size_t name_length);

}  // namespace internal
}  // namespace host
