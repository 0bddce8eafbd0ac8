// The input format "xwmv": probing, opening, reading, seeking and closing
// Windows Media files through the file's CCustomReader.
#pragma once

#include "host_framework.h"

extern host::AVInputFormat g_xwmvInputFormat;

int match_extension(const char* filename, const char* extensions);
int xwmv_probe(host::AVProbeData* p);
int xwmv_read_header(host::AVFormatContext* s, host::AVFormatParameters* ap);
int xwmv_read_packet(host::AVFormatContext* s, host::AVPacket* pkt);
int xwmv_read_close(host::AVFormatContext* s);
int xwmv_read_seek(host::AVFormatContext* s, int stream_index, int64_t timestamp, int flags);
int64_t xwmv_read_timestamp(host::AVFormatContext* s, int stream_index, int64_t* pos, int64_t pos_limit);
