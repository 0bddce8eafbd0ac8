// One sample on its way out of the reader: the buffer handed to the caller, its
// time and duration in 100-ns units and its flags. Owns one buffer reference.
#pragma once

#include <cstdint>
#include <utility>

#include "common/media_buffer.h"

// Drops one reference. Kept out of line: the reference count lives in a base
// class behind the interface, and inlined deletes through it confuse the compiler.
void ReleaseSampleBuffer(INSSBuffer* buffer);

struct ReaderSample {
    MediaBuffer* buffer = nullptr;
    int64_t time = 0;
    int64_t duration = 0;
    DWORD flags = 0;

    ReaderSample() = default;
    ReaderSample(MediaBuffer* b, int64_t t, int64_t d, DWORD f) : buffer(b), time(t), duration(d), flags(f) {}
    ReaderSample(const ReaderSample&) = delete;
    ReaderSample& operator=(const ReaderSample&) = delete;
    ReaderSample(ReaderSample&& o) noexcept
        : buffer(std::exchange(o.buffer, nullptr)), time(o.time), duration(o.duration), flags(o.flags) {}
    ReaderSample& operator=(ReaderSample&& o) noexcept {
        if (this != &o) {
            ReleaseSampleBuffer(buffer);
            buffer = std::exchange(o.buffer, nullptr);
            time = o.time;
            duration = o.duration;
            flags = o.flags;
        }
        return *this;
    }
    ~ReaderSample() { ReleaseSampleBuffer(buffer); }
    // Hands the buffer reference over to the caller.
    MediaBuffer* Take() { return std::exchange(buffer, nullptr); }
};
