// The file's header attributes under their ASF names, from what FFmpeg's asf
// demuxer made of them.
#pragma once

#include <string>

#include "common/header_info.h"

struct AVFormatContext;

// The ASF attribute name for one of FFmpeg's metadata keys: the demuxer renames
// some attributes to its own keys; every other key is an ASF name already.
std::u16string AsfAttributeName(const std::string& key);

// "Duration" (QWORD, 100-ns units) when the container knows it, and every text
// tag as a NUL-terminated UTF-16 string; reference count 1.
HeaderInfo* BuildHeaderAttributes(const AVFormatContext* format);
