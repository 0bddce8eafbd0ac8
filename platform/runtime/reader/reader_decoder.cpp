/*
 * Drives an FFmpeg decoder and converts its timestamps to units of 100 nanoseconds. Decode sends a
 * packet, then Drain takes out the frames that are ready and passes each to Convert. Open must
 * succeed before decoding. Once a null packet has begun the draining, Reset is needed before new
 * packets can be decoded.
 */
#include "reader/reader_decoder.h"

ReaderDecoder::~ReaderDecoder() {
    av_frame_free(&frame);
    avcodec_free_context(&context);
}

bool ReaderDecoder::Open(const AVStream* stream) { return Open(stream->codecpar, stream->time_base); }

bool ReaderDecoder::Open(const AVCodecParameters* parameters, AVRational packetTimeBase) {
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) return false;
    context = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    if (!context || !frame) return false;
    if (avcodec_parameters_to_context(context, parameters) < 0) return false;
    timeBase = packetTimeBase;
    context->pkt_timebase = packetTimeBase;
    // Runs once the stream's parameters are in the context and before the codec opens, so that
    // settings made here count when it opens.
    Configure(context);
    return avcodec_open2(context, codec, nullptr) >= 0;
}

int64_t ReaderDecoder::ToTime(int64_t value) const {
    if (value == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    // With a time base of 1/1000, a value of 1500 becomes 15000000.
    return av_rescale_q(value, timeBase, AVRational{1, 10000000});
}

int64_t ReaderDecoder::FrameTime(const AVFrame* f) const {
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    return ToTime(ts);
}

void ReaderDecoder::DecodeForState(const AVPacket* packet) {
    if (!context) return;
    const int offset = context->log_level_offset;
    // The offset is added to the level of this codec's messages: an error, at 16, counts as 48,
    // which is debug, and stays out of a log kept at the default level.
    context->log_level_offset = AV_LOG_DEBUG - AV_LOG_ERROR;
    std::deque<ReaderSample> dropped;
    Decode(packet, dropped);
    context->log_level_offset = offset;
}

void ReaderDecoder::Reset() {
    if (context) avcodec_flush_buffers(context);
    draining = false;
}

HRESULT ReaderDecoder::Drain(std::deque<ReaderSample>& out) {
    for (;;) {
        int err = avcodec_receive_frame(context, frame);
        if (err == AVERROR(EAGAIN)) return S_OK;
        if (err == AVERROR_EOF) return Finish(out);
        if (err < 0) return S_OK;  // a broken frame: go on with the next packet
        HRESULT hr = Convert(frame, out);
        av_frame_unref(frame);
        if (FAILED(hr)) return hr;
    }
}

HRESULT ReaderDecoder::Decode(const AVPacket* packet, std::deque<ReaderSample>& out) {
    if (!context) return S_OK;
    if (!packet) {
        // The end of the data is sent to the codec only once; further null packets do nothing.
        if (draining) return S_OK;
        draining = true;
    }
    // EAGAIN means the decoder's output is full: take frames out, then send again.
    int err = avcodec_send_packet(context, packet);
    for (int tries = 0; err == AVERROR(EAGAIN) && tries < 64; ++tries) {
        HRESULT hr = Drain(out);
        if (FAILED(hr)) return hr;
        err = avcodec_send_packet(context, packet);
    }
    return Drain(out);
}
