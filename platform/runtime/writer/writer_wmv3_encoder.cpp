#include "writer/writer_wmv3_encoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "writer/asf_output_muxer.h"
#include "profile/stream_config.h"
#include "vc1_encoder.h"
#include "writer/wmv3_segment_codec.h"
#include "writer/writer_video_encoder.h"

namespace {

const LONGLONG kDefaultFrameDuration = 400000;  // 25 frames per second

// The stream as the muxer describes it: no FFmpeg encoder behind it, only
// the parameters of what our encoder writes.
AVCodecContext* DescribeStream(LONG width, LONG height, DWORD bitrate, LONGLONG frameDuration,
                               const std::vector<uint8_t>& sequenceHeader) {
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    if (!context) return nullptr;
    context->codec_type = AVMEDIA_TYPE_VIDEO;
    context->codec_id = AV_CODEC_ID_WMV3;
    context->codec_tag = MakeFourCC('W', 'M', 'V', '3');
    context->width = int(width);
    context->height = int(height);
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->bit_rate = bitrate;
    av_reduce(&context->time_base.num, &context->time_base.den, frameDuration, 10000000, 1 << 30);
    context->extradata = static_cast<uint8_t*>(av_mallocz(sequenceHeader.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) {
        avcodec_free_context(&context);
        return nullptr;
    }
    std::memcpy(context->extradata, sequenceHeader.data(), sequenceHeader.size());
    context->extradata_size = int(sequenceHeader.size());
    return context;
}

}  // namespace

WriterWmv3Encoder::WriterWmv3Encoder(AsfOutputMuxer& output, AVCodecContext* codec, const WriterInputFormat& source,
                                     std::unique_ptr<vc1::Encoder> videoEncoder, LONGLONG duration)
    : WriterStreamEncoder(output, codec), input(source), encoder(std::move(videoEncoder)), frameDuration(duration) {}

WriterWmv3Encoder::~WriterWmv3Encoder() = default;

HRESULT WriterWmv3Encoder::Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                                  WriterStreamEncoder** created) {
    *created = nullptr;
    const WMVIDEOINFOHEADER* info = output.VideoInfo();
    if (!info) return NS_E_INVALID_OUTPUT_FORMAT;
    LONG width = info->bmiHeader.biWidth;
    LONG height = std::labs(info->bmiHeader.biHeight);
    if (!vc1::Encoder::SizeSupported(int(width), int(height))) return NS_E_INVALID_OUTPUT_FORMAT;
    if (input.width != width || input.height != height) return NS_E_INVALID_INPUT_FORMAT;
    DWORD bitrate = output.Bitrate() ? output.Bitrate() : info->dwBitRate;
    if (bitrate == 0) return NS_E_INVALID_OUTPUT_FORMAT;
    LONGLONG frameDuration = info->AvgTimePerFrame > 0 ? info->AvgTimePerFrame : kDefaultFrameDuration;

    vc1::EncoderSettings settings;
    settings.width = int(width);
    settings.height = int(height);
    // The nominal rate only budgets the first picture: the others go by
    // their own sample times.
    settings.frameRateNumerator = 10000000;
    settings.frameRateDenominator = int(frameDuration > 0x7FFFFFFF ? 0x7FFFFFFF : frameDuration);
    settings.bitRate = bitrate;
    settings.bufferWindowMs = output.BufferWindow();
    settings.keyFrameSpacing = output.MaxKeyFrameSpacing();
    settings.quality = int(output.Quality());
    std::unique_ptr<vc1::Encoder> encoder(new (std::nothrow) vc1::Encoder);
    if (!encoder) return E_OUTOFMEMORY;
    vc1::OpenResult opened = encoder->Open(settings);
    if (opened == vc1::OpenResult::kUnsupportedSize) return NS_E_INVALID_OUTPUT_FORMAT;
    if (opened != vc1::OpenResult::kOk) return NS_E_VIDEO_CODEC_ERROR;

    AVCodecContext* context = DescribeStream(width, height, bitrate, frameDuration, encoder->SequenceHeader());
    if (!context) return E_OUTOFMEMORY;
    // Without a key-frame spacing the stream is one run from its only key
    // frame on: this one encoder takes it whole.
    const bool segmented = output.MaxKeyFrameSpacing() > 0;
    if (segmented) {
        // Segments from key frame to key frame, each with an encoder of its
        // own, on the worker pool.
        return WriterVideoEncoder::CreateSegmented(output, input, muxer, context, Wmv3SegmentCodec::Factory(settings),
                                                   Wmv3SegmentCodec::Model(settings), created);
    }
    WriterWmv3Encoder* writer =
        new (std::nothrow) WriterWmv3Encoder(muxer, context, input, std::move(encoder), frameDuration);
    if (!writer) {
        avcodec_free_context(&context);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = writer->packet ? writer->AttachToMuxer() : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete writer;
        return hr;
    }
    *created = writer;
    return S_OK;
}

HRESULT WriterWmv3Encoder::Write(QWORD time, INSSBuffer* sample) {
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    if (!bytes || length < input.PictureSize()) return E_INVALIDARG;
    size_t lumaSize = size_t(input.width) * size_t(input.height);
    int chromaWidth = int((input.width + 1) / 2);
    size_t chromaSize = size_t(chromaWidth) * size_t((input.height + 1) / 2);

    vc1::SourcePicture picture;
    const uint8_t* firstChroma = bytes + lumaSize;
    const uint8_t* secondChroma = firstChroma + chromaSize;
    picture.planes[0] = bytes;
    picture.planes[1] = input.chromaUFirst ? firstChroma : secondChroma;  // Cb
    picture.planes[2] = input.chromaUFirst ? secondChroma : firstChroma;  // Cr
    picture.strides[0] = int(input.width);
    picture.strides[1] = chromaWidth;
    picture.strides[2] = chromaWidth;
    vc1::EncodedPicture encoded;
    encoder->Encode(picture, int64_t(time), false, &encoded);
    if (!first && time > previousTime) frameDuration = LONGLONG(time - previousTime);
    first = false;
    previousTime = time;

    av_packet_unref(packet);
    if (av_new_packet(packet, int(encoded.bytes.size())) < 0) return E_OUTOFMEMORY;
    std::memcpy(packet->data, encoded.bytes.data(), encoded.bytes.size());
    if (encoded.keyFrame) packet->flags |= AV_PKT_FLAG_KEY;
    sampleTime = time;
    Stamp(packet);
    packet->stream_index = streamIndex;
    return muxer.Write(packet);  // takes the packet's reference
}

void WriterWmv3Encoder::Stamp(AVPacket* out) {
    AVRational base = muxer.TimeBase(streamIndex);
    int64_t ts = MuxingTimestamp(sampleTime);
    out->pts = ts;
    out->dts = ts;
    out->duration = av_rescale_q(frameDuration, AVRational{1, 10000000}, base);
}
