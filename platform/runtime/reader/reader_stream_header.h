// What the file's header says about one stream, taken before any decoding can
// refine it, and the stream configuration the reader's profile shows for it.
#pragma once

#include <cstdint>
#include <vector>

#include "media_runtime.h"
#include "profile/stream_config.h"

struct AVStream;

struct ReaderStreamHeader {
    int index = -1;   // AVStream index
    WORD number = 0;  // ASF stream number
    GUID majorType{};
    uint32_t codecTag = 0;  // format tag (audio) or FourCC (video)
    // Audio
    int channels = 0;
    int sampleRate = 0;
    int64_t bitRate = 0;
    int blockAlign = 0;
    int bitsPerCodedSample = 0;
    // Video
    int width = 0;
    int height = 0;
    int64_t avgTimePerFrame = 0;  // 100-ns units, 0 when unknown
    std::vector<uint8_t> extradata;

    bool IsAudio() const { return majorType == WMMEDIATYPE_Audio; }
    bool IsVideo() const { return majorType == WMMEDIATYPE_Video; }
    bool HasOutput() const { return IsAudio() || IsVideo(); }
};

// The largest values a real stream header has; beyond them a header is
// damaged or hostile and the file is refused before anything is allocated
// for it (a picture buffer, a resampler, a decoder).
constexpr int kMinSampleRate = 1000;  // a rate of 0 is a header without one
constexpr int kMaxSampleRate = 768000;
constexpr int kMaxPictureSide = 16384;
constexpr int kMaxChannels = 32;
constexpr int kMaxExtradataBytes = 1 << 20;

// Whether the stream's header values lie within the limits above. Streams
// that are neither audio nor video are not judged.
bool StreamHeaderIsPlausible(const AVStream* stream);

// Snapshot of the header values; false for streams that are not ASF streams
// (an attached picture, or a number outside 1 to 127).
bool CaptureStreamHeader(const AVStream* stream, ReaderStreamHeader& header);
// Adds what the stream information found that the header does not carry.
void RefineStreamHeader(const AVStream* stream, ReaderStreamHeader& header);
// The configuration of the stream in the file's profile; reference count 1.
StreamConfig* BuildStreamConfig(const ReaderStreamHeader& header);

// Bytes of one packed 4:2:0 picture (Y, then two quarter planes), or 0 when the
// size is not positive or does not fit in 31 bits.
uint32_t PackedPictureSize(int64_t width, int64_t height);
