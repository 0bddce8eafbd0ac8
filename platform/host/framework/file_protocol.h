// The host's own "file" protocol on POSIX file descriptors.
#pragma once

#include "framework_internal.h"

namespace host {

// The record of the "file" protocol: names with or without a "file:" prefix,
// 64-bit offsets, AVSEEK_SIZE answered from the descriptor's status.
HOST_INTERNAL URLProtocol* file_protocol();

}  // namespace host
