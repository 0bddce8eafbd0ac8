#include "reader/reader_stream_header.h"

#include <cstring>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

GUID MajorTypeOf(AVMediaType type) {
    switch (type) {
        case AVMEDIA_TYPE_AUDIO: return WMMEDIATYPE_Audio;
        case AVMEDIA_TYPE_VIDEO: return WMMEDIATYPE_Video;
        case AVMEDIA_TYPE_DATA: return WMMEDIATYPE_Script;  // ASF command streams
        case AVMEDIA_TYPE_SUBTITLE: return WMMEDIATYPE_Text;
        default: return WMMEDIATYPE_FileTransfer;
    }
}

template <class T>
T Clamp(int64_t v) {
    if (v < int64_t(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v > int64_t(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return T(v);
}

}  // namespace

uint32_t PackedPictureSize(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return 0;
    // Both factors fit in 31 bits, so the products fit in 64.
    int64_t size = width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    return size > 0x7FFFFFFF ? 0 : uint32_t(size);
}

bool StreamHeaderIsPlausible(const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    if (par->extradata_size < 0 || par->extradata_size > kMaxExtradataBytes) return false;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO)
        return (par->sample_rate == 0 || par->sample_rate >= kMinSampleRate) && par->sample_rate <= kMaxSampleRate &&
               par->ch_layout.nb_channels <= kMaxChannels;
    // Sizes of 0 or below are reported as they are and refused as an output.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) return par->width <= kMaxPictureSide && par->height <= kMaxPictureSide;
    return true;
}

bool CaptureStreamHeader(const AVStream* stream, ReaderStreamHeader& header) {
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
    if (stream->id < 1 || stream->id > 127) return false;
    const AVCodecParameters* par = stream->codecpar;
    header = ReaderStreamHeader();
    header.index = stream->index;
    header.number = WORD(stream->id);  // the asf demuxer keeps the ASF stream number here
    header.majorType = MajorTypeOf(par->codec_type);
    header.codecTag = par->codec_tag;
    header.channels = par->ch_layout.nb_channels;
    header.sampleRate = par->sample_rate;
    header.bitRate = par->bit_rate;
    header.blockAlign = par->block_align;
    header.bitsPerCodedSample = par->bits_per_coded_sample;
    header.width = par->width;
    header.height = par->height;
    if (par->extradata && par->extradata_size > 0)
        header.extradata.assign(par->extradata, par->extradata + par->extradata_size);
    return true;
}

void RefineStreamHeader(const AVStream* stream, ReaderStreamHeader& header) {
    AVRational rate = stream->avg_frame_rate;
    // A damaged picture time can leave no average; the spacing most of the
    // pictures keep is then the rate, as the ffmpeg command takes it. Above
    // 210 a second that spacing is the millisecond time base showing through
    // irregular times (Windows-made files), not a rate.
    const AVRational spacing = stream->r_frame_rate;
    if ((rate.num <= 0 || rate.den <= 0) && spacing.num > 0 && spacing.den > 0 && av_q2d(spacing) <= 210)
        rate = spacing;
    if (header.IsVideo() && rate.num > 0 && rate.den > 0)
        header.avgTimePerFrame = av_rescale(10000000, rate.den, rate.num);
    if (header.bitRate == 0) header.bitRate = stream->codecpar->bit_rate;
}

StreamConfig* BuildStreamConfig(const ReaderStreamHeader& header) {
    StreamConfig* config = StreamConfig::Create(header.majorType, header.number);
    if (!config) return nullptr;
    config->SetBitrate(Clamp<DWORD>(header.bitRate));

    WM_MEDIA_TYPE type{};
    type.majortype = header.majorType;
    std::vector<BYTE> block;
    if (header.IsAudio()) {
        // The WAVEFORMATEX as the file stores it, with the codec's extra bytes behind it.
        size_t extra = header.extradata.size() > 0xFFFF ? 0xFFFF : header.extradata.size();
        block.resize(sizeof(WAVEFORMATEX) + extra);
        WAVEFORMATEX wave{};
        wave.wFormatTag = WORD(header.codecTag);
        wave.nChannels = Clamp<WORD>(header.channels);
        wave.nSamplesPerSec = Clamp<DWORD>(header.sampleRate);
        wave.nAvgBytesPerSec = Clamp<DWORD>(header.bitRate / 8);
        wave.nBlockAlign = Clamp<WORD>(header.blockAlign);
        wave.wBitsPerSample = Clamp<WORD>(header.bitsPerCodedSample);
        wave.cbSize = WORD(extra);
        std::memcpy(block.data(), &wave, sizeof(wave));
        if (extra) std::memcpy(block.data() + sizeof(wave), header.extradata.data(), extra);
        type.subtype = MediaSubtypeFromTag(header.codecTag & 0xFFFF);
        type.bFixedSizeSamples = TRUE;
        type.lSampleSize = Clamp<ULONG>(header.blockAlign);
        type.formattype = WMFORMAT_WaveFormatEx;
    } else if (header.IsVideo()) {
        block.resize(sizeof(WMVIDEOINFOHEADER));
        WMVIDEOINFOHEADER video{};
        // Reported as the file has them, even when unusable: the caller decides.
        video.rcSource = RECT{0, 0, LONG(header.width), LONG(header.height)};
        video.rcTarget = video.rcSource;
        video.dwBitRate = Clamp<DWORD>(header.bitRate);
        video.AvgTimePerFrame = header.avgTimePerFrame;
        video.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        video.bmiHeader.biWidth = header.width;
        video.bmiHeader.biHeight = header.height;
        video.bmiHeader.biPlanes = 1;
        video.bmiHeader.biBitCount = 24;
        video.bmiHeader.biCompression = header.codecTag;
        // Widths and heights past the plausible ones never get here from a file;
        // the bound keeps the product far from overflowing for any caller.
        const bool sized = header.width > 0 && header.height > 0 && header.width <= kMaxPictureSide &&
                           header.height <= kMaxPictureSide;
        video.bmiHeader.biSizeImage = sized ? DWORD(int64_t(header.width) * header.height * 3) : 0;
        std::memcpy(block.data(), &video, sizeof(video));
        type.subtype = MediaSubtypeFromTag(header.codecTag);
        type.bTemporalCompression = TRUE;
        type.formattype = WMFORMAT_VideoInfo;
    } else {
        type.subtype = GUID{};
        type.formattype = header.majorType == WMMEDIATYPE_Script ? WMFORMAT_Script : GUID{};
    }
    type.cbFormat = ULONG(block.size());
    type.pbFormat = block.empty() ? nullptr : block.data();
    config->AssignMediaType(type);
    return config;
}
