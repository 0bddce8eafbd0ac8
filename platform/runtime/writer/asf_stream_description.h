// One stream of the file being written, as the ASF header describes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class AsfCodec { kOtherAudio, kWmaStandard, kWmaPro, kWmaLossless, kOtherVideo, kWmv7, kWmv8, kWmv9 };

struct AsfStreamDescription {
    int number = 0;  // 1, 2, ... in the order the streams were added
    bool video = false;
    AsfCodec codec = AsfCodec::kOtherAudio;
    // The Stream Properties type-specific data: a WAVEFORMATEX for audio, the
    // video info and BITMAPINFOHEADER for video, codec data included.
    std::vector<uint8_t> typeSpecific;
    uint32_t formatTag = 0;   // audio: the WAVEFORMATEX tag; video: the FourCC
    uint32_t bitRate = 0;     // the format's nominal rate, bit/s
    uint32_t blockAlign = 0;  // audio: the bytes of one media object
    uint32_t sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int frameSamples = 0;  // audio: samples per codec frame, 0 when unknown
    int width = 0, height = 0;
    uint64_t frameDuration = 0;  // video: the nominal picture duration, 100 ns
    // The rate follows the content (lossless): the file gets an Index object
    // for the stream and says it is VBR.
    bool variableRate = false;
};
