// A decoder for one stream of the file: feeds FFmpeg's decoder with packets and
// turns every frame that comes out into a sample in the reader's output format.
#pragma once

#include <deque>

#include "media_runtime.h"
#include "reader/reader_sample.h"
#include "reader/reader_stream_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

class ReaderDecoder : public ReaderStreamDecoder {
public:
    ~ReaderDecoder() override;
    ReaderDecoder(const ReaderDecoder&) = delete;
    ReaderDecoder& operator=(const ReaderDecoder&) = delete;

    // Opens FFmpeg's decoder for the stream; false when there is none or it fails.
    bool Open(const AVStream* stream);
    // The same from the stream's parameters and packet time base.
    bool Open(const AVCodecParameters* parameters, AVRational packetTimeBase);
    // Decodes one packet, or with none drains the decoder at the end of the data;
    // appends the samples that come out. A packet the decoder refuses is skipped,
    // as FFmpeg's own tools do.
    HRESULT Decode(const AVPacket* packet, std::deque<ReaderSample>& out) override;
    // Forgets everything buffered, for a new position in the file.
    void Reset() override;
    // The opened codec context, none before Open.
    const AVCodecContext* Context() const { return context; }
    // Decodes a packet only for the state it leaves in the decoder: the
    // pictures are dropped, and so are the complaints about the references
    // such a packet lacks.
    void DecodeForState(const AVPacket* packet);

protected:
    ReaderDecoder() = default;
    // Called once the codec context is set up, before avcodec_open2.
    virtual void Configure(AVCodecContext* /*context*/) {}
    virtual HRESULT Convert(AVFrame* decoded, std::deque<ReaderSample>& out) = 0;
    // Called when the decoder has given its last frame.
    virtual HRESULT Finish(std::deque<ReaderSample>& /*out*/) { return S_OK; }
    // A frame's time in 100-ns units, or AV_NOPTS_VALUE.
    int64_t FrameTime(const AVFrame* frame) const;
    int64_t ToTime(int64_t value) const;

    AVCodecContext* context = nullptr;
    AVRational timeBase{1, 1000};

private:
    HRESULT Drain(std::deque<ReaderSample>& out);
    AVFrame* frame = nullptr;
    bool draining = false;
};
