#include "writer/writer_wmv3_encoder.h"

#include <cstdlib>
#include <cstring>
#include <memory>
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

// Whether segments code B pictures unless told otherwise.
const bool kBPicturesByDefault = false;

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

// B pictures unless XWMV_WMV3_B_PICTURES says 0 (or, with 1, also when
// they are off by default): for comparing the two.
bool BPicturesWanted() {
    const char* text = std::getenv("XWMV_WMV3_B_PICTURES");
    if (text && (text[0] == '0' || text[0] == '1') && text[1] == '\0') return text[0] == '1';
    return kBPicturesByDefault;
}

}  // namespace

WriterWmv3Encoder::WriterWmv3Encoder(AsfOutputMuxer& output, AVCodecContext* codec, const WriterInputFormat& source,
                                     std::unique_ptr<vc1::Encoder> videoEncoder, LONGLONG duration)
    : WriterStreamEncoder(output, codec), input(source), encoder(std::move(videoEncoder)), frameDuration(duration) {}

WriterWmv3Encoder::~WriterWmv3Encoder() = default;

HRESULT WriterWmv3Encoder::Create(const StreamConfig& output, const WriterInputFormat& input, AsfOutputMuxer& muxer,
                                  WriterStreamEncoder** created) {
    *created = nullptr;
    WriterVideoEncoder::VideoTiming timing;
    HRESULT hr = WriterVideoEncoder::CheckStream(output, input, vc1::Encoder::SizeSupported, &timing);
    if (FAILED(hr)) return hr;
    const LONG width = input.width;
    const LONG height = input.height;
    const DWORD bitrate = timing.bitrate;
    const LONGLONG frameDuration = timing.frameDuration;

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
    // Without a key-frame spacing the stream is one run from its only key
    // frame on: this one encoder takes it whole.
    const bool segmented = output.MaxKeyFrameSpacing() > 0;
    // B pictures where segments code the stream.
    settings.bFrames = segmented && BPicturesWanted() ? 1 : 0;
    std::unique_ptr<vc1::Encoder> encoder;
    hr = Wmv3SegmentCodec::OpenEncoder(settings, &encoder);
    if (FAILED(hr)) return hr;

    AVCodecContext* context = DescribeStream(width, height, bitrate, frameDuration, encoder->SequenceHeader());
    if (!context) return E_OUTOFMEMORY;
    if (segmented) {
        // Segments from key frame to key frame, each with an encoder of its
        // own, on the worker pool.
        hr = WriterVideoEncoder::CreateSegmented(output, input, muxer, context, Wmv3SegmentCodec::Factory(settings),
                                                 Wmv3SegmentCodec::Model(settings), created);
        if (FAILED(hr)) return hr;
        // The header's rate hints follow the samples once all are in.
        std::shared_ptr<vc1::Encoder> hints(std::move(encoder));
        static_cast<WriterVideoEncoder*>(*created)->SetReordering(settings.bFrames > 0);
        static_cast<WriterVideoEncoder*>(*created)->SetCodecDataForRate(
            [hints](double framesPerSecond) { return hints->SequenceHeaderAt(framesPerSecond); });
        return S_OK;
    }
    return AttachNew(
        context,
        [&](AVCodecContext* description) -> WriterStreamEncoder* {
            return new (std::nothrow) WriterWmv3Encoder(muxer, description, input, std::move(encoder), frameDuration);
        },
        created);
}

HRESULT WriterWmv3Encoder::Write(QWORD time, INSSBuffer* sample) {
    BYTE* bytes = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&bytes, &length);
    if (FAILED(hr)) return hr;
    if (!bytes || length < input.PictureSize()) return E_INVALIDARG;

    vc1::SourcePicture picture;
    input.SplitPicture(bytes, picture.planes, picture.strides);
    vc1::EncodedPicture encoded;
    encoder->Encode(picture, int64_t(time), false, &encoded);
    if (!first && time > previousTime) frameDuration = LONGLONG(time - previousTime);
    if (first) firstTime = time;
    ++pictures;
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

HRESULT WriterWmv3Encoder::Drain() {
    // The final header's rate hints follow the samples.
    if (pictures < 2 || previousTime <= firstTime) return S_OK;
    return muxer.ReplaceCodecData(
        streamIndex, encoder->SequenceHeaderAt(double(pictures - 1) * 1e7 / double(previousTime - firstTime)));
}

void WriterWmv3Encoder::Stamp(AVPacket* out) {
    AVRational base = muxer.TimeBase(streamIndex);
    int64_t ts = MuxingTimestamp(sampleTime);
    out->pts = ts;
    out->dts = ts;
    out->duration = av_rescale_q(frameDuration, AVRational{1, 10000000}, base);
}
