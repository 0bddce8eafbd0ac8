// The output format "xwmv": one CWMVEncoder per output file, kept in the
// format context's private data; the writer's bytes come back through the
// module's sink to xwmv_output_callback, which writes them to the host's
// output byte stream.
#include "output_format.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "passthrough_codecs.h"
#include "runtime_library.h"
#include "wmv_encoder.h"

namespace {

// Quality asked of every video stream.
constexpr DWORD kVideoQuality = 100;
// Sample width of the writer inputs that need the host's samples widened.
constexpr WORD kWideSampleBits = 24;

CWMVEncoder*& EncoderOf(host::AVFormatContext* s) { return *static_cast<CWMVEncoder**>(s->priv_data); }

CWMVEncoder* EncoderOrNone(host::AVFormatContext* s) { return s && s->priv_data ? EncoderOf(s) : nullptr; }

void DestroyEncoder(host::AVFormatContext* s) {
    if (!s || !s->priv_data) return;
    delete EncoderOf(s);
    EncoderOf(s) = nullptr;
}

// The output's own file name when the host opened it through the protocol
// "NULL" (the runtime then writes that file itself); "MEM" otherwise.
const char* TargetName(host::AVFormatContext* s) {
    host::URLContext* url = host::url_fileno(&s->pb);
    if (url != nullptr && url->prot != nullptr && url->prot->name != nullptr &&
        std::strcmp(url->prot->name, "NULL") == 0)
        return url->filename;
    return "MEM";
}

// pts in the stream's time base to 100-ns units, truncated toward zero.
QWORD SampleTime(int64_t pts, host::AVRational timeBase) {
    if (timeBase.den == 0) return 0;
    const double time = double(pts) * 10000000.0 * double(timeBase.num) / double(timeBase.den);
    // Out of the range of a 64-bit time (a missing timestamp among them): saturate
    // rather than convert a value that does not fit.
    if (!(time > -9.2e18)) return QWORD(INT64_MIN);
    if (!(time < 9.2e18)) return QWORD(INT64_MAX);
    return QWORD(int64_t(time));
}

void PrintAudioWriteFailure() {
    fprintf(stderr, "error: wmv write audio failed. Windows Media Player 10 is required. Please check it.\n");
}

}  // namespace

host::AVOutputFormat g_xwmvOutputFormat = {
    .name = "xwmv",
    .long_name = "wmv format",
    .mime_type = "video/x-ms-wmv",
    .extensions = "wmv,asf,wma",
    .priv_data_size = sizeof(CWMVEncoder*),  // the file's encoder
    .audio_codec = CODEC_ID_WMA8X,
    .video_codec = CODEC_ID_WMV3X,
    .write_header = xwmv_write_header,
    .write_packet = xwmv_write_packet,
    .write_trailer = xwmv_write_trailer,
    .flags = 0,  // the host opens the output byte stream
    .set_parameters = nullptr,
    .interleave_packet = nullptr,  // the host's default
    .codec_tag = nullptr,
    .subtitle_codec = host::CODEC_ID_NONE,
    .next = nullptr,  // set by the host
};

int xwmv_write_header(host::AVFormatContext* s) {
    if (!IsRuntimeLoaded()) {
        fprintf(stderr, "error: wmvcore not found!\n");
        return -1;
    }
    if (s == nullptr || s->priv_data == nullptr) return -1;
    const char* target = TargetName(s);

    CWMVEncoder* encoder = new CWMVEncoder();
    EncoderOf(s) = encoder;
    // A failure here leaves the encoder without profile; the stream additions
    // then fail and say so.
    encoder->CreateProfile();

    const unsigned int streamCount = s->nb_streams < unsigned(host::MAX_STREAMS) ? s->nb_streams : host::MAX_STREAMS;
    for (unsigned int i = 0; i < streamCount; ++i) {
        host::AVStream* stream = s->streams[i];
        host::AVCodecContext* codec = stream ? stream->codec : nullptr;
        if (codec == nullptr) continue;
        // Writer inputs follow the profile's streams, which only audio and
        // video host streams get: remember which input each one feeds.
        const DWORD input = encoder->GetInputCount();
        if (codec->codec_type == host::CODEC_TYPE_AUDIO) {
            const HRESULT hr = encoder->AddAudioStream(codec->codec_id, DWORD(codec->bit_rate),
                                                       DWORD(codec->sample_rate), DWORD(codec->channels));
            if (FAILED(hr)) {
                fprintf(stderr,
                        "error: wmv add audio stream failed. Windows Media Player 10 is required. Please check it.\n");
                DestroyEncoder(s);
                return -1;
            }
            encoder->MapHostStream(int(i), input);
        } else if (codec->codec_type == host::CODEC_TYPE_VIDEO) {
            const HRESULT hr = encoder->AddVideoStream(codec->codec_id, DWORD(codec->bit_rate), codec->width,
                                                       codec->height, kVideoQuality);
            if (FAILED(hr)) {
                fprintf(stderr,
                        "error: wmv add video stream failed. Windows Media Player 10 is required. Please check it.\n");
                DestroyEncoder(s);
                return -1;
            }
            encoder->MapHostStream(int(i), input);
        }
    }

    encoder->SetOutputCallback(xwmv_output_callback, s);
    if (FAILED(encoder->Open(s, target))) {
        fprintf(stderr, "error: wmv open file failed. Windows Media Player 10 is required. Please check it.\n");
        DestroyEncoder(s);
        return -1;
    }
    return 0;
}

int xwmv_write_packet(host::AVFormatContext* s, host::AVPacket* pkt) {
    CWMVEncoder* encoder = EncoderOrNone(s);
    if (encoder == nullptr || pkt == nullptr) return -1;
    if (pkt->stream_index < 0 || unsigned(pkt->stream_index) >= s->nb_streams || pkt->stream_index >= host::MAX_STREAMS)
        return -1;
    host::AVStream* stream = s->streams[pkt->stream_index];
    host::AVCodecContext* codec = stream ? stream->codec : nullptr;
    if (codec == nullptr) return -1;
    DWORD input = 0;
    // Streams that got no writer input (neither audio nor video) are skipped.
    if (!encoder->FindHostStreamInput(pkt->stream_index, &input)) return 0;
    if (pkt->size < 0 || (pkt->size > 0 && pkt->data == nullptr)) return -1;

    const QWORD time = SampleTime(pkt->pts, stream->time_base);
    encoder->SetOutputCallback(xwmv_output_callback, s);

    if (codec->codec_type == host::CODEC_TYPE_AUDIO) {
        HRESULT hr;
        const bool wideHost = codec->sample_fmt == host::SAMPLE_FMT_S32;
        if (wideHost) {
            // 32-bit host samples: the writer input's width taken from their top.
            const int width = encoder->GetAudioInputBits(input) == kWideSampleBits ? 3 : 2;
            const int count = pkt->size / 4;
            const size_t length = size_t(count) * size_t(width);
            uint8_t* packed = new (std::nothrow) uint8_t[length > 0 ? length : 1];
            if (packed == nullptr) {
                PrintAudioWriteFailure();
                return -1;
            }
            const uint8_t* source = pkt->data;
            uint8_t* destination = packed;
            narrow_pcm32(width, &source, &destination, count);
            hr = encoder->WriteSample(packed, DWORD(length), time, input);
            delete[] packed;
        } else if (encoder->GetAudioInputBits(input) == kWideSampleBits) {
            const int count = pkt->size / 2;
            const size_t length = size_t(pkt->size) * 3 / 2;
            uint8_t* wide = new (std::nothrow) uint8_t[length > 0 ? length : 1]();
            if (wide == nullptr) {
                PrintAudioWriteFailure();
                return -1;
            }
            const uint8_t* source = pkt->data;
            uint8_t* destination = wide;
            widen_pcm16(3, 1, 0, &source, &destination, count);
            hr = encoder->WriteSample(wide, DWORD(length), time, input);
            delete[] wide;
        } else {
            hr = encoder->WriteSample(pkt->data, DWORD(pkt->size), time, input);
        }
        if (FAILED(hr)) {
            PrintAudioWriteFailure();
            return -1;
        }
    } else if (codec->codec_type == host::CODEC_TYPE_VIDEO) {
        if (FAILED(encoder->WriteSample(pkt->data, DWORD(pkt->size), time, input))) {
            fprintf(stderr, "error: wmv write video failed. Windows Media Player 10 is required. Please check it.\n");
            return -1;
        }
    }
    return 0;
}

int xwmv_write_trailer(host::AVFormatContext* s) {
    if (s == nullptr) return -1;
    int result = 0;
    CWMVEncoder* encoder = EncoderOrNone(s);
    if (encoder != nullptr) {
        encoder->SetOutputCallback(xwmv_output_callback, s);
        // Close prints its own message; a file whose writing did not end is
        // not complete, so the host must hear of it.
        if (FAILED(encoder->Close())) result = -1;
        DestroyEncoder(s);
    }
    host::put_flush_packet(&s->pb);
    return result;
}

int xwmv_output_callback(int mode, const BYTE* bytes, DWORD count, void* context) {
    host::AVFormatContext* s = static_cast<host::AVFormatContext*>(context);
    if (s == nullptr) return 0;
    host::ByteIOContext* pb = &s->pb;
    // The host checks its byte stream's error state after the trailer, so the
    // results of these calls are left to it.
    switch (mode) {
        case 0:
            if (bytes != nullptr && count > 0) host::put_buffer(pb, bytes, int(count));
            break;
        case 1:
            host::put_flush_packet(pb);
            host::url_fseek(pb, 0, SEEK_SET);
            if (bytes != nullptr && count > 0) host::put_buffer(pb, bytes, int(count));
            host::put_flush_packet(pb);
            host::url_fseek(pb, 0, SEEK_END);
            break;
        case 2:
            host::put_flush_packet(pb);
            host::url_fseek(pb, 0, SEEK_END);
            host::put_flush_packet(pb);
            break;
        default: break;
    }
    return 0;
}

void widen_pcm16(int n, int littleEndian, int isUnsigned, const uint8_t** src, uint8_t** dst, int count) {
    if (src == nullptr || dst == nullptr || *src == nullptr || *dst == nullptr || count <= 0 || n < 2) return;
    const uint8_t* in = *src;
    uint8_t* out = *dst;
    if (n > 2) std::memset(out, 0, size_t(count) * size_t(n));
    for (int i = 0; i < count; ++i) {
        int v = int16_t(uint16_t(in[0] | (in[1] << 8)));
        in += 2;
        if (isUnsigned) v += 32768;
        const uint8_t high = uint8_t((v >> 8) & 0xFF);
        const uint8_t low = uint8_t(v & 0xFF);
        if (littleEndian) {
            out[n - 2] = low;
            out[n - 1] = high;
        } else {
            out[0] = high;
            out[1] = low;
        }
        out += n;
    }
    *src = in;
    *dst = out;
}

void narrow_pcm32(int n, const uint8_t** src, uint8_t** dst, int count) {
    if (src == nullptr || dst == nullptr || *src == nullptr || *dst == nullptr || count <= 0 || n < 1 || n > 4) return;
    const uint8_t* in = *src;
    uint8_t* out = *dst;
    for (int i = 0; i < count; ++i) {
        // Little-endian both ways: the top n bytes of each sample, in order.
        std::memcpy(out, in + (4 - n), size_t(n));
        in += 4;
        out += n;
    }
    *src = in;
    *dst = out;
}
