// Decoded audio as 16-bit interleaved PCM. Six channels are mixed down to two and
// rates above 48,000 Hz are halved; everything else keeps the source's rate,
// channels and sample values.
#pragma once

#include "reader/reader_decoder.h"

struct SwrContext;

class ReaderAudioDecoder final : public ReaderDecoder {
public:
    ReaderAudioDecoder() = default;
    ~ReaderAudioDecoder() override;
    HRESULT Decode(const AVPacket* packet, std::deque<ReaderSample>& out) override;
    void Reset() override;

    // The output for a source of that many channels and that rate.
    static int OutputChannels(int channels) { return channels == 6 ? 2 : channels; }
    static int OutputRate(int rate) { return rate > 48000 ? rate / 2 : rate; }

private:
    HRESULT Convert(AVFrame* decoded, std::deque<ReaderSample>& out) override;
    HRESULT Finish(std::deque<ReaderSample>& out) override;
    bool Prepare(const AVFrame* decoded);
    HRESULT Emit(const uint8_t** input, int inputSamples, int64_t time, std::deque<ReaderSample>& out);

    SwrContext* swr = nullptr;
    AVChannelLayout inLayout{};
    int inRate = 0;
    int inFormat = -1;
    int outChannels = 0;
    int outRate = 0;
    bool direct = false;                // already s16 interleaved at the output rate and channels
    int64_t nextTime = AV_NOPTS_VALUE;  // where the next chunk starts, when known
    // FFmpeg's WMA Lossless decoder gives the frames that start in a packet
    // only when the next packet comes, stamped with that one's time: they
    // belong to the packet before (in the stream's time base).
    int64_t previousPacketPts = AV_NOPTS_VALUE;
    int64_t decodingPacketPts = AV_NOPTS_VALUE;
};
