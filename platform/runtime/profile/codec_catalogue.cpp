#include "profile/codec_catalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "lossless_format.h"
#include "profile/stream_config.h"
#include "common/text_utf.h"
#include "wmapro_encoder.h"

namespace {

// The usual constant bit rates of Windows Media Audio, in kbit/s. Which of them
// a rate and channel count offer is decided below, and each one is offered only
// when the encoder opens with it.
const unsigned kAudioLadder[] = {5, 6, 8, 10, 12, 16, 20, 22, 24, 32, 40, 48, 64, 80, 96, 128, 160, 192};
const unsigned kAudioRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};

// FFmpeg's wmav2 encoder refuses anything below 24 kbit/s (and says so on the
// log): the lower rungs are not even tried.
const unsigned kMinAudioKbps = 24;

// Past about three bits per sample the encoder only wastes bits; 192 kbit/s is
// the top of the ladder.
unsigned MaxAudioKbps(unsigned rate, unsigned channels) {
    unsigned kbps = rate * channels * 3 / 1000;
    return kbps > 192 ? 192 : kbps;
}

struct WmaFormatFacts {
    int blockAlign = 0;
    std::vector<BYTE> extradata;
};

// Opens FFmpeg's wmav2 encoder once for these parameters to learn what it
// writes into the stream's format: its block alignment and extra bytes.
bool ProbeWmaEncoder(const AVCodec* codec, unsigned rate, unsigned channels, unsigned bitrate, WmaFormatFacts* facts) {
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return false;
    ctx->sample_rate = int(rate);
    av_channel_layout_default(&ctx->ch_layout, int(channels));
    ctx->bit_rate = bitrate;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    bool ok = avcodec_open2(ctx, codec, nullptr) == 0 && ctx->block_align > 0;
    if (ok) {
        facts->blockAlign = ctx->block_align;
        if (ctx->extradata && ctx->extradata_size > 0)
            facts->extradata.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
    }
    avcodec_free_context(&ctx);
    return ok;
}

std::u16string Describe(const char* format, unsigned a, unsigned b, const char* c) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b, c);
    return Utf8ToUtf16(text);
}

// One audio format of the catalogue: a WAVEFORMATEX with the codec's extra
// bytes, and the media type that carries it.
struct WaveFormatFields {
    WORD formatTag;
    const GUID& subtype;
    unsigned rate;
    unsigned channels;
    unsigned bits;
    DWORD bitrate;  // bits per second, also the format's average byte rate
    unsigned blockAlign;
};

CatalogueFormat WaveFormat(const WaveFormatFields& fields, const std::vector<BYTE>& extra) {
    CatalogueFormat f;
    f.bitrate = fields.bitrate;
    f.formatBlock.resize(sizeof(WAVEFORMATEX) + extra.size());
    WAVEFORMATEX wave{};
    wave.wFormatTag = fields.formatTag;
    wave.nChannels = WORD(fields.channels);
    wave.nSamplesPerSec = fields.rate;
    wave.nAvgBytesPerSec = fields.bitrate / 8;
    wave.nBlockAlign = WORD(fields.blockAlign);
    wave.wBitsPerSample = WORD(fields.bits);
    wave.cbSize = WORD(extra.size());
    std::memcpy(f.formatBlock.data(), &wave, sizeof wave);
    if (!extra.empty()) std::memcpy(f.formatBlock.data() + sizeof wave, extra.data(), extra.size());

    f.mediaType.majortype = WMMEDIATYPE_Audio;
    f.mediaType.subtype = fields.subtype;
    f.mediaType.bFixedSizeSamples = TRUE;
    f.mediaType.bTemporalCompression = FALSE;
    f.mediaType.lSampleSize = ULONG(fields.blockAlign);
    f.mediaType.formattype = WMFORMAT_WaveFormatEx;
    f.mediaType.cbFormat = ULONG(f.formatBlock.size());
    return f;
}

CatalogueFormat WmaFormat(unsigned rate, unsigned channels, unsigned bitrate, const WmaFormatFacts& facts) {
    CatalogueFormat f = WaveFormat(
        {0x0161, WMMEDIASUBTYPE_WMAudioV8, rate, channels, 16, bitrate, unsigned(facts.blockAlign)}, facts.extradata);
    f.description = Describe("%u kbps, %u kHz, %s CBR", bitrate / 1000, rate / 1000, channels == 2 ? "stereo" : "mono");
    return f;
}

CatalogueCodec AudioCodec(const AVCodec* codec) {
    CatalogueCodec c{WMMEDIATYPE_Audio, WMMEDIASUBTYPE_WMAudioV8, "wmav2", u"Windows Media Audio 8", {}};
    for (unsigned rate : kAudioRates) {
        for (unsigned channels = 2; channels >= 1; --channels) {
            // Highest rate first, as players list their choices.
            for (size_t i = sizeof kAudioLadder / sizeof kAudioLadder[0]; i-- > 0;) {
                unsigned kbps = kAudioLadder[i];
                if (kbps < kMinAudioKbps || kbps > MaxAudioKbps(rate, channels)) continue;
                WmaFormatFacts facts;
                if (!ProbeWmaEncoder(codec, rate, channels, kbps * 1000, &facts)) continue;
                c.formats.push_back(WmaFormat(rate, channels, kbps * 1000, facts));
            }
        }
    }
    return c;
}

// WMA 9 Professional, our own encoder: constant bit rates for the rates,
// channel counts and sample widths a Windows runtime offers it at.
const unsigned kWmaProRates[] = {48000, 44100, 96000};
struct WmaProLadder {
    unsigned channels;
    std::vector<unsigned> kbps;  // highest first
};
const WmaProLadder kWmaProLadders[] = {
    {6, {384, 320, 256, 192, 128}},
    {2, {384, 320, 256, 192, 160, 128, 96, 64}},
    {1, {192, 160, 128, 96, 64}},
};

CatalogueFormat WmaProFormat(unsigned rate, unsigned channels, unsigned bits, unsigned bitrate) {
    const wmapro::StreamLayout layout({int(rate), int(channels), int(bits), int(bitrate)});
    const std::vector<uint8_t> codecData = layout.CodecData();
    CatalogueFormat f = WaveFormat(
        {0x0162, WMMEDIASUBTYPE_WMAudioV9, rate, channels, bits, bitrate, unsigned(layout.BlockAlign())}, codecData);
    const char* layoutName = channels == 6 ? "5.1 channel" : channels == 2 ? "stereo" : "mono";
    char text[96];
    std::snprintf(text, sizeof text, "%u kbps, %u kHz, %s %u-bit CBR", bitrate / 1000, rate / 1000, layoutName, bits);
    f.description = Utf8ToUtf16(text);
    return f;
}

// WMA Lossless, our own encoder: 24- and 16-bit at the usual rates, in mono,
// stereo, 5.1 and 7.1, like the Windows runtime's "VBR Quality 100" formats.
const unsigned kLosslessRates[] = {96000, 88200, 48000, 44100};
const unsigned kLosslessChannels[] = {2, 1, 6, 8};
const unsigned kLosslessBits[] = {24, 16};

CatalogueFormat LosslessFormat(unsigned rate, unsigned channels, unsigned bits) {
    const wmalossless::WmaLosslessFormat stream{int(rate), int(channels), int(bits)};
    // A variable rate has no true figure: the nominal one is half the PCM
    // rate, about what music takes.
    CatalogueFormat f =
        WaveFormat({wmalossless::WmaLosslessFormat::kFormatTag, WMMEDIASUBTYPE_WMAudio_Lossless, rate, channels, bits,
                    LosslessNominalBitrate(rate, channels, bits), unsigned(stream.BlockAlign())},
                   stream.CodecData());
    char text[96];
    std::snprintf(text, sizeof text, "VBR Quality 100, %u kHz, %u channel %u bit 1-pass VBR", rate / 1000, channels,
                  bits);
    f.description = Utf8ToUtf16(text);
    return f;
}

CatalogueCodec WmaProCodec() {
    CatalogueCodec c{WMMEDIATYPE_Audio, WMMEDIASUBTYPE_WMAudioV9, nullptr, u"Windows Media Audio 9 Professional", {}};
    for (unsigned rate : kWmaProRates)
        for (const WmaProLadder& ladder : kWmaProLadders)
            for (unsigned bits : {24u, 16u})
                for (unsigned kbps : ladder.kbps) {
                    const wmapro::StreamSettings settings{int(rate), int(ladder.channels), int(bits), int(kbps * 1000)};
                    // 96 kHz wants the upper rates; the encoder says what it takes.
                    if (rate > 48000 && kbps < 128 * ladder.channels / 2) continue;
                    if (wmapro::StreamLayout::Problem(settings)) continue;
                    c.formats.push_back(WmaProFormat(rate, ladder.channels, bits, kbps * 1000));
                }
    return c;
}

CatalogueCodec LosslessCodec() {
    CatalogueCodec c{
        WMMEDIATYPE_Audio, WMMEDIASUBTYPE_WMAudio_Lossless, nullptr, u"Windows Media Audio 9.2 Lossless", {}, true};
    for (unsigned rate : kLosslessRates)
        for (unsigned channels : kLosslessChannels)
            for (unsigned bits : kLosslessBits) c.formats.push_back(LosslessFormat(rate, channels, bits));
    return c;
}

CatalogueFormat WmvFormat(const GUID& subtype, DWORD fourcc, LONG width, LONG height, DWORD bitrate) {
    CatalogueFormat f;
    f.bitrate = bitrate;
    WMVIDEOINFOHEADER info{};
    info.rcSource = RECT{0, 0, width, height};
    info.rcTarget = RECT{0, 0, width, height};
    info.dwBitRate = bitrate;
    info.AvgTimePerFrame = 400000;  // 25 frames per second
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = fourcc;
    info.bmiHeader.biSizeImage = DWORD(width) * DWORD(height) * 3;
    f.formatBlock.resize(sizeof info);
    std::memcpy(f.formatBlock.data(), &info, sizeof info);

    f.mediaType.majortype = WMMEDIATYPE_Video;
    f.mediaType.subtype = subtype;
    f.mediaType.bFixedSizeSamples = FALSE;
    f.mediaType.bTemporalCompression = TRUE;
    f.mediaType.lSampleSize = 0;
    f.mediaType.formattype = WMFORMAT_VideoInfo;
    f.mediaType.cbFormat = ULONG(f.formatBlock.size());
    char text[96];
    std::snprintf(text, sizeof text, "%ldx%ld, 25 fps, %lu kbps", long(width), long(height),
                  static_cast<unsigned long>(bitrate / 1000));
    f.description = Utf8ToUtf16(text);
    return f;
}

CatalogueCodec VideoCodec(const GUID& subtype, DWORD fourcc, const char* encoder, const char16_t* name) {
    CatalogueCodec c{WMMEDIATYPE_Video, subtype, encoder, name, {}};
    c.formats.push_back(WmvFormat(subtype, fourcc, 320, 240, 300000));
    return c;
}

}  // namespace

CodecCatalogue::CodecCatalogue() {
    // Only codecs whose encoder this FFmpeg build has are offered.
    if (const AVCodec* wma = avcodec_find_encoder_by_name("wmav2")) {
        CatalogueCodec c = AudioCodec(wma);
        if (!c.formats.empty()) audio.push_back(std::move(c));
    }
    audio.push_back(LosslessCodec());
    audio.push_back(WmaProCodec());
    if (avcodec_find_encoder_by_name("wmv1"))
        video.push_back(
            VideoCodec(WMMEDIASUBTYPE_WMV1, MakeFourCC('W', 'M', 'V', '1'), "wmv1", u"Windows Media Video 7"));
    if (avcodec_find_encoder_by_name("wmv2"))
        video.push_back(
            VideoCodec(WMMEDIASUBTYPE_WMV2, MakeFourCC('W', 'M', 'V', '2'), "wmv2", u"Windows Media Video 8"));
    // WMV3 is our own encoder (vc1/), always there.
    video.push_back(
        VideoCodec(WMMEDIASUBTYPE_WMV3, MakeFourCC('W', 'M', 'V', '3'), "vc1enc", u"Windows Media Video 9"));
}

DWORD LosslessNominalBitrate(unsigned rate, unsigned channels, unsigned bits) {
    return DWORD(uint64_t(rate) * channels * bits / 2);
}

bool IsLosslessFormatOffered(unsigned rate, unsigned channels, unsigned bits) {
    auto has = [](const unsigned* begin, const unsigned* end, unsigned value) {
        return std::find(begin, end, value) != end;
    };
    return has(std::begin(kLosslessRates), std::end(kLosslessRates), rate) &&
           has(std::begin(kLosslessChannels), std::end(kLosslessChannels), channels) &&
           has(std::begin(kLosslessBits), std::end(kLosslessBits), bits);
}

const CodecCatalogue& CodecCatalogue::Instance() {
    static const CodecCatalogue catalogue;
    return catalogue;
}

const std::vector<CatalogueCodec>& CodecCatalogue::Codecs(const GUID& majorType) const {
    static const std::vector<CatalogueCodec> none;
    if (majorType == WMMEDIATYPE_Audio) return audio;
    if (majorType == WMMEDIATYPE_Video) return video;
    return none;
}

StreamConfig* CodecCatalogue::NewConfig(const GUID& majorType, size_t codec, size_t format) const {
    const std::vector<CatalogueCodec>& codecs = Codecs(majorType);
    if (codec >= codecs.size() || format >= codecs[codec].formats.size()) return nullptr;
    const CatalogueFormat& f = codecs[codec].formats[format];
    StreamConfig* config = StreamConfig::Create(majorType, 1);
    if (!config) return nullptr;
    config->SetBitrate(f.bitrate);
    WM_MEDIA_TYPE type = f.mediaType;
    type.pbFormat = const_cast<BYTE*>(f.formatBlock.data());
    config->AssignMediaType(type);
    if (majorType == WMMEDIATYPE_Video) {
        config->SetBufferWindow(5000);
        config->SetMaxKeyFrameSpacing(80000000);  // eight seconds
        config->SetQuality(75);
    }
    return config;
}
