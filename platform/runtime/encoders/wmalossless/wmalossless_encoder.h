// A WMA Lossless encoder: interleaved PCM in, packets of the format's block
// size out, each with the time of its first frame. The decoded samples equal
// the input, every one.
//
// The tools of prediction can change only at a seekable tile, which restarts
// the predictors; so they are chosen per seekable segment (about 1.5 s) by
// coding the segment with each candidate set and keeping the smallest. Per
// frame the encoder then picks raw samples when they are smaller, shifts out
// low bits that every sample has clear, and leaves silent channels uncoded.
//
// Nothing of one segment's coding reaches the next, so segments can be coded
// side by side, each as a task of its own; their frames are packed in order,
// and the stream is the same however many run at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lossless_format.h"
#include "lossless_tile_coder.h"
#include "lossless_tool_set.h"
#include "wma_packetiser.h"

namespace wmalossless {

using wma_packets::WmaPacketiser;

class WmaLosslessEncoder {
public:
    enum class Effort {
        Raw,       // raw samples only
        Basic,     // one LMS filter and the residue code
        Thorough,  // pre-filter, mid/side, two LMS filters, tool sets tried per segment
    };
    struct Settings {
        int sampleRate = 44100;
        int channels = 2;
        int bitsPerSample = 16;
        Effort effort = Effort::Thorough;
        // Runs a task, perhaps on another thread, and answers true; false when
        // it cannot (the encoder then codes the segment itself). None: every
        // segment is coded by the caller, in Encode and Finish.
        std::function<bool(std::function<void()>)> runTask = nullptr;
        // Segments handed to runTask and not yet packed, at most: Encode
        // waits for the oldest beyond that. The output is the same for any number.
        int segmentsAtOnce = 1;
    };

    // nullptr and *problem set for a shape WmaLosslessFormat::Check refuses.
    static std::unique_ptr<WmaLosslessEncoder> Open(const Settings& settings, std::string* problem);
    // Waits for the segments still being coded.
    ~WmaLosslessEncoder();
    WmaLosslessEncoder(const WmaLosslessEncoder&) = delete;
    WmaLosslessEncoder& operator=(const WmaLosslessEncoder&) = delete;

    const WmaLosslessFormat& Format() const { return format; }
    std::vector<uint8_t> CodecData() const { return format.CodecData(); }
    int BlockAlign() const { return format.BlockAlign(); }

    // `frames` samples per channel, interleaved, each within the sample width.
    void Encode(const int32_t* interleaved, size_t frames);
    // Little-endian packed PCM of the stream's width (2 or 3 bytes a sample).
    void EncodePcm(const uint8_t* data, size_t bytes);
    // Codes what is left; the last packet is zero padded.
    void Finish();
    std::vector<WmaPacketiser::Packet> TakePackets() { return packetiser.TakePackets(); }

    int64_t SamplesIn() const { return samplesIn; }
    // The bits of all frames so far, without packet headers and padding.
    uint64_t FrameBits() const { return frameBits; }

private:
    explicit WmaLosslessEncoder(const Settings& wanted);

    // One seekable segment: its samples per channel, and once coded its frames.
    struct Segment {
        std::vector<std::vector<int32_t>> samples;
        int frameCount = 0;
        int lastFrameSamples = 0;
        std::vector<BitWriter> frames;
        size_t bits = 0;
        std::exception_ptr failure;
        bool done = false;  // under the encoder's lock when runTask ran it
    };

    // Hands the pending samples over as a segment and starts its coding.
    void StartSegment(int frameCount, int lastFrameSamples);
    // Codes a segment with every candidate from a fresh state; keeps the smallest.
    void CodeSegment(Segment& segment) const;
    std::vector<BitWriter> CodeFrames(const Segment& segment, LosslessTileCoder& coder, const LosslessToolSet& tools,
                                      size_t* totalBits) const;
    // Packs the coded segments at the front in order; waits for the front one
    // while more than `running` are not yet packed.
    void PackSegments(size_t running);

    Settings settings;
    WmaLosslessFormat format;
    std::vector<LosslessToolSet> candidates;
    WmaPacketiser packetiser;
    std::deque<std::shared_ptr<Segment>> segments;  // started, not yet packed, oldest first
    std::mutex segmentsMutex;
    std::condition_variable segmentDone;
    int segmentFrames = 0;
    std::vector<std::vector<int32_t>> pending;  // per channel, up to one segment
    size_t pendingSamples = 0;
    int64_t samplesIn = 0;
    int64_t framesOut = 0;
    uint64_t frameBits = 0;
    bool finished = false;
};

}  // namespace wmalossless
