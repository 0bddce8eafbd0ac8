// The host's own "file" protocol on POSIX file descriptors.
#pragma once

#include "host_framework.h"

namespace host {

// The record of the "file" protocol: names with or without a "file:" prefix,
// 64-bit offsets, AVSEEK_SIZE answered from the descriptor's status.
URLProtocol* file_protocol();

}  // namespace host
