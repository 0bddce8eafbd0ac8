// Takes interleaved PCM (16-bit, or 32-bit when the input is wide) in any run
// lengths, converts it (libswresample)
// to the sample format, rate and channel count an encoder wants, and hands
// it out again in runs of the encoder's size.
#pragma once

#include <cstdint>

#include "media_types.h"

struct AVAudioFifo;
struct SwrContext;

namespace xwmvapp {

class AudioQueue {
public:
    // outFormat is an AVSampleFormat value.
    AudioQueue(AudioParams in, AudioParams out, int outFormat);
    ~AudioQueue();
    AudioQueue(const AudioQueue&) = delete;
    AudioQueue& operator=(const AudioQueue&) = delete;

    // The chunk's samples of the input's width.
    void push(const AudioChunk& chunk);
    // Pushes what the resampler still holds; call once at the end.
    void drain();
    int available() const;
    // Reads up to frames into planes (one plane for interleaved formats);
    // answers the frames read.
    int pop(uint8_t* const* planes, int frames);
    bool converts() const { return swr_ != nullptr; }

private:
    void pushInterleaved(const uint8_t* samples, int frames);

    AudioParams in_;
    AudioParams out_;
    int outFormat_;
    SwrContext* swr_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    uint8_t** scratch_ = nullptr;
    int scratchFrames_ = 0;
};

}  // namespace xwmvapp
