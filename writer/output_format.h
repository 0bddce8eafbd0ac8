// The output format "xwmv": builds a Windows Media profile from the host's
// streams, feeds the runtime's writer and writes what its sink delivers.
#pragma once

#include "host_framework.h"
#include "win32.h"

extern host::AVOutputFormat g_xwmvOutputFormat;

int xwmv_write_header(host::AVFormatContext* s);
int xwmv_write_packet(host::AVFormatContext* s, host::AVPacket* pkt);
int xwmv_write_trailer(host::AVFormatContext* s);
int xwmv_output_callback(int mode, const BYTE* bytes, DWORD count, void* context);
void widen_pcm16(int n, int littleEndian, int isUnsigned, const uint8_t** src, uint8_t** dst, int count);
// Packs count 32-bit little-endian samples into their top n bytes each
// (n = 3: 24-bit samples); both cursors are moved on.
void narrow_pcm32(int n, const uint8_t** src, uint8_t** dst, int count);
