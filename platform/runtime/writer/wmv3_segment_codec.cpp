#include "writer/wmv3_segment_codec.h"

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
    return [settings](std::unique_ptr<VideoSegmentCodec>* made) -> HRESULT {
        std::unique_ptr<vc1::Encoder> opened;
        HRESULT hr = OpenEncoder(settings, &opened);
        if (FAILED(hr)) return hr;
        Wmv3SegmentCodec* codec = new (std::nothrow) Wmv3SegmentCodec(std::move(opened));
        if (!codec) return E_OUTOFMEMORY;
        made->reset(codec);
        return S_OK;
    };
}

HRESULT Wmv3SegmentCodec::Encode(const VideoSegmentPicture& picture, bool keyFrame, std::vector<AVPacket*>& out) {
    vc1::SourcePicture source;
    for (int i = 0; i < 3; ++i) {
        source.planes[i] = picture.planes[i];
        source.strides[i] = picture.strides[i];
    }
    vc1::EncodedPicture encoded;
    encoder->Encode(source, int64_t(picture.time), keyFrame, &encoded);
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, int(encoded.bytes.size())) < 0) {
        av_packet_free(&packet);
        return E_OUTOFMEMORY;
    }
    if (!encoded.bytes.empty()) std::memcpy(packet->data, encoded.bytes.data(), encoded.bytes.size());
    packet->pts = picture.index;
    if (encoded.keyFrame) packet->flags |= AV_PKT_FLAG_KEY;
    try {
        out.push_back(packet);
    } catch (const std::bad_alloc&) {
        av_packet_free(&packet);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT Wmv3SegmentCodec::Finish(std::vector<AVPacket*>&) { return S_OK; }
