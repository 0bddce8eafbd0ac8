#include "writer/wmv3_segment_codec.h"

#include "writer/block_mean_picture.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

HRESULT Wmv3SegmentCodec::OpenEncoder(const vc1::EncoderSettings& settings, std::unique_ptr<vc1::Encoder>* opened) {
    try {
        std::string problem;
        *opened = vc1::Encoder::Open(settings, &problem);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return *opened ? S_OK : NS_E_VIDEO_CODEC_ERROR;
}

VideoSegmentCodecFactory Wmv3SegmentCodec::Factory(const vc1::EncoderSettings& settings) {
    return [settings](const SegmentRatePlan& plan, std::unique_ptr<VideoSegmentCodec>* made) -> HRESULT {
        std::unique_ptr<vc1::Encoder> opened;
        HRESULT hr = OpenEncoder(settings, &opened);
        if (FAILED(hr)) return hr;
        Wmv3SegmentCodec* codec = new (std::nothrow) Wmv3SegmentCodec(settings, std::move(opened), plan);
        if (!codec) return E_OUTOFMEMORY;
        made->reset(codec);
        return S_OK;
    };
}

VideoRateModel Wmv3SegmentCodec::Model(const vc1::EncoderSettings& settings) {
    // Every macroblock says that it is skipped: a fraction of a bit in a bitplane.
    return FootageRateModel(settings.width, settings.height, 0.1);
}

namespace {

vc1::SourcePicture SourceOf(const VideoSegmentPicture& picture) {
    vc1::SourcePicture source;
    for (int i = 0; i < 3; ++i) {
        source.planes[i] = picture.planes[i];
        source.strides[i] = picture.strides[i];
    }
    return source;
}

}  // namespace

HRESULT Wmv3SegmentCodec::EncodeKeyAgain(const VideoSegmentPicture& picture, int quantizer, vc1::EncodedPicture* out) {
    // The old encoder goes first: two at once would double a worker's memory.
    encoder.reset();
    HRESULT hr = OpenEncoder(settings, &encoder);
    if (FAILED(hr)) return hr;
    encoder->EncodeAt(SourceOf(picture), true, quantizer, vc1::Encoder::Limits(), out);
    return S_OK;
}

Wmv3SegmentCodec::~Wmv3SegmentCodec() { LetGo(); }

void Wmv3SegmentCodec::LetGo() {
    if (waiting && waitingPicture.sample) waitingPicture.sample->Release();
    waiting = false;
}

HRESULT Wmv3SegmentCodec::Encode(const VideoSegmentPicture& picture, bool keyFrame, std::vector<AVPacket*>& out) {
    if (settings.bFrames == 0) return EncodeNow(picture, keyFrame, false, out);
    if (keyFrame) {
        // No B picture across a key frame.
        HRESULT hr = Finish(out);
        return SUCCEEDED(hr) ? EncodeNow(picture, true, false, out) : hr;
    }
    if (!waiting) {
        // Shown before the next reference, coded after it.
        waitingPicture = picture;
        if (waitingPicture.sample) waitingPicture.sample->AddRef();
        waiting = true;
        return S_OK;
    }
    HRESULT hr = EncodeNow(picture, false, true, out);
    if (hr == S_OK) return EncodeWaitingAsB(out);
    if (FAILED(hr)) return hr;
    // A new scene: no B picture across it.
    hr = Finish(out);
    return SUCCEEDED(hr) ? EncodeNow(picture, false, false, out) : hr;
}

HRESULT Wmv3SegmentCodec::EncodeWaitingAsB(std::vector<AVPacket*>& out) {
    const VideoSegmentPicture& picture = waitingPicture;
    vc1::Encoder::Limits limits;
    limits.bits = rate.Room(picture.duration);
    vc1::EncodedPicture encoded;
    encoder->EncodeBAt(SourceOf(picture), vc1::Encoder::BQuantizer(rate.Quantizer(false, picture.change)), limits,
                       &encoded);
    // Its bits count against the buffer; they say nothing of what the P
    // pictures' content costs.
    rate.Update(false, encoded.quantizer, double(encoded.bytes.size() * 8), picture.change, picture.duration, true);
    HRESULT hr = Append(encoded, picture.index, out);
    LetGo();
    return hr;
}

HRESULT Wmv3SegmentCodec::EncodeNow(const VideoSegmentPicture& picture, bool keyFrame, bool asAnchor,
                                    std::vector<AVPacket*>& out) {
    const double measure = keyFrame ? picture.activity : picture.change;
    int q = rate.Quantizer(keyFrame, measure);
    const double room = rate.Room(picture.duration);
    // A guess too big for the buffer starts coarser; the encoder itself
    // makes sure.
    while (!keyFrame && q < SegmentRateControl::kMaxQuantizer && rate.Expected(false, measure, q) > room) ++q;
    // When not even the coarsest quantizer is expected to fit: the same
    // picture with less and less detail to try before repeating the last.
    std::vector<vc1::SourcePicture> coarser;
    if (!keyFrame && rate.Expected(false, measure, q) > rate.BufferRoom(picture.duration)) {
        for (size_t level = 0; level < kDetailLevels; ++level) {
            VideoSegmentPicture reduced;
            BlockMeanPicture(picture, settings.width, settings.height, 2 << level, smoothed[level], &reduced);
            coarser.push_back(SourceOf(reduced));
        }
    }
    vc1::EncodedPicture encoded;
    const double reducedRoom = rate.Room(picture.duration, true);
    vc1::Encoder::Limits limits;
    limits.bits = room;
    // Left out, or with less detail, only for the buffer's sake.
    limits.mostBits = rate.BufferRoom(picture.duration);
    limits.coarserBits = reducedRoom;
    if (!asAnchor)
        encoder->EncodeAt(SourceOf(picture), keyFrame, q, limits, &encoded, coarser);
    else if (!encoder->EncodeAnchorAt(SourceOf(picture), q, limits, &encoded, coarser))
        return S_FALSE;
    double fullDetailBits = -1;  // of a key frame that had to lose detail
    if (keyFrame) {
        // The first picture sets the segment's quality: once more, on a
        // fresh encoder, when what it took says another quantizer fits.
        const int better = rate.KeyRetry(measure, q, double(encoded.bytes.size() * 8));
        HRESULT hr = S_OK;
        if (better > 0) hr = EncodeKeyAgain(picture, better, &encoded);
        // Too big for the buffer: the coarsest quantizer, then less and
        // less of the picture's detail.
        VideoSegmentPicture reduced = picture;
        const double keyRoom = rate.BufferRoom(picture.duration);
        for (size_t level = 0;
             SUCCEEDED(hr) && double(encoded.bytes.size() * 8) > (level < 2 ? keyRoom : reducedRoom) &&
             level <= kDetailLevels;
             ++level) {
            if (level > 0)
                BlockMeanPicture(picture, settings.width, settings.height, 1 << level, smoothed[level - 1], &reduced);
            if (level == 0 && encoded.quantizer == SegmentRateControl::kMaxQuantizer) continue;
            if (level == 1) fullDetailBits = double(encoded.bytes.size() * 8);
            hr = EncodeKeyAgain(reduced, SegmentRateControl::kMaxQuantizer, &encoded);
        }
        if (FAILED(hr)) return hr;
    }
    const bool intra = encoded.keyFrame;
    // A P picture the buffer had no room for still tells what the content
    // costs; without that the model keeps expecting it to fit.
    if (!intra && encoded.fullDetailBits > 0) fullDetailBits = double(encoded.fullDetailBits);
    rate.Update(intra, encoded.quantizer, double(encoded.bytes.size() * 8), intra ? picture.activity : picture.change,
                picture.duration, encoded.repeated, fullDetailBits);
    return Append(encoded, picture.index, out);
}

HRESULT Wmv3SegmentCodec::Append(const vc1::EncodedPicture& encoded, int64_t index, std::vector<AVPacket*>& out) {
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, int(encoded.bytes.size())) < 0) {
        av_packet_free(&packet);
        return E_OUTOFMEMORY;
    }
    if (!encoded.bytes.empty()) std::memcpy(packet->data, encoded.bytes.data(), encoded.bytes.size());
    packet->pts = index;
    if (encoded.keyFrame) packet->flags |= AV_PKT_FLAG_KEY;
    try {
        out.push_back(packet);
    } catch (const std::bad_alloc&) {
        av_packet_free(&packet);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT Wmv3SegmentCodec::Finish(std::vector<AVPacket*>& out) {
    if (!waiting) return S_OK;
    // The segment's last picture has no reference after it: a P picture.
    HRESULT hr = EncodeNow(waitingPicture, false, false, out);
    LetGo();
    return hr;
}
