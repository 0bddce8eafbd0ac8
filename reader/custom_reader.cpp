#include "custom_reader.h"

#include <climits>
#include <cstdio>
#include <new>
#include <vector>

#include "custom_read_stream.h"
#include "media_type_buffer.h"
#include "packed_picture.h"
#include "passthrough_codecs.h"
#include "ref_counted.h"
#include "runtime_library.h"
#include "text_conversion.h"

namespace {

// 99:59:59 in microseconds: the duration of a file whose header gives none.
constexpr int64_t kUnknownDuration = 359999000000LL;
// Bound of the frame-rate fraction; large enough for 30000/1001.
constexpr int kFrameRateBound = 1001000;
constexpr double kDefaultFrameRate = 25.0;

int ClampToInt(uint64_t value) { return value > uint64_t(INT_MAX) ? INT_MAX : int(value); }

}  // namespace

CCustomReader::CCustomReader()
    : headerInfo(nullptr),
      reader(nullptr),
      audioStreamNumber(0),
      videoStreamNumber(0),
      rangeStart(0),
      rangeEnd(0),
      readCompressed(FALSE),
      audioSelected(TRUE),
      videoSelected(TRUE),
      rangeByFrame(FALSE),
      readStream(nullptr),
      streamCount(0),
      videoWidth(0),
      videoHeight(0),
      audioChannels(0),
      frameRate(kDefaultFrameRate),
      createSyncReader(nullptr) {
    for (int32_t& entry : streamIndexByNumber) entry = -1;
}

CCustomReader::~CCustomReader() {
    // The runtime reader is released without Close: after a failed Open it may
    // not be open at all, and after Close it is already gone.
    ReleaseAndClear(headerInfo);
    ReleaseAndClear(reader);
    ReleaseAndClear(readStream);
}

int CCustomReader::GetStreamIndex(unsigned streamNumber) const {
    return streamNumber < unsigned(kStreamMapSize) ? streamIndexByNumber[streamNumber] : -1;
}

HRESULT CCustomReader::Open(host::ByteIOContext* byteIO, host::AVFormatContext* s, host::AVFormatParameters* ap) {
    createSyncReader = reinterpret_cast<WMCreateSyncReaderFn>(GetRuntimeSymbol("WMCreateSyncReader"));
    if (!reader) {
        HRESULT hr;
        if (!createSyncReader) {
            // The input format stays registered without a runtime, so this is
            // how a missing library (or an incomplete one) shows up.
            hr = HResultFromSystemError(IsRuntimeLoaded() ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
        } else {
            hr = createSyncReader(nullptr, 0, &reader);
            if (SUCCEEDED(hr) && !reader) hr = E_UNEXPECTED;
        }
        if (FAILED(hr)) {
            printf("Could not create reader (hr=0x%08x).\n", unsigned(hr));
            return hr;
        }
    }

    readStream = new (std::nothrow) CCustomReadStream(byteIO);
    if (!readStream) {
        printf("Could not open file (hr=0x%08x).\n", unsigned(E_OUTOFMEMORY));
        return E_OUTOFMEMORY;
    }

    HRESULT hr = reader->OpenStream(readStream);
    if (FAILED(hr)) {
        printf("Could not open file (hr=0x%08x).\n", unsigned(hr));
        return hr;
    }

    IWMProfile* profile = nullptr;
    hr = reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile));
    if (FAILED(hr)) {
        printf("Could not QI for IWMProfile (hr=0x%08x).\n", unsigned(hr));
        return hr;
    }

    hr = DiscoverStreams(profile, s, ap);
    ReleaseAndClear(profile);
    if (FAILED(hr)) {
        printf("Could not stream numbers (hr=0x%08x).\n", unsigned(hr));
        return hr;
    }

    // Metadata is a courtesy: a file without readable attributes still plays.
    ImportMetadata(s);
    return hr;
}

void CCustomReader::ReadDuration(host::AVFormatContext* s) {
    IWMHeaderInfo* info = nullptr;
    if (FAILED(reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&info))) || !info) {
        s->duration = 0;
        return;
    }
    WORD streamNumber = 0;
    WMT_ATTR_DATATYPE type = WMT_TYPE_QWORD;
    QWORD value = 0;
    WORD length = sizeof(value);
    HRESULT hr =
        info->GetAttributeByName(&streamNumber, g_wszWMDuration, &type, reinterpret_cast<BYTE*>(&value), &length);
    info->Release();
    if (FAILED(hr) || value == 0)
        s->duration = kUnknownDuration;
    else
        s->duration = int64_t(value) / 10;
}

HRESULT CCustomReader::DiscoverStreams(IWMProfile* profile, host::AVFormatContext* s, host::AVFormatParameters*) {
    if (!profile) return E_INVALIDARG;

    ReadDuration(s);

    DWORD count = 0;
    HRESULT hr = profile->GetStreamCount(&count);
    if (FAILED(hr)) {
        printf("GetStreamCount on IWMProfile failed (hr=0x%08x).\n", unsigned(hr));
        return hr;
    }
    streamCount = count;
    audioStreamNumber = 0;
    videoStreamNumber = 0;
    videoWidth = 0;
    videoHeight = 0;

    for (DWORD i = 0; i < count; ++i) {
        IWMStreamConfig* config = nullptr;
        hr = profile->GetStream(i, &config);
        if (FAILED(hr) || !config) {
            if (SUCCEEDED(hr)) hr = E_POINTER;
            printf("Could not get Stream %d of %d from IWMProfile (hr=0x%08x).\n", int(i), int(count), unsigned(hr));
            break;
        }
        WORD streamNumber = 0;
        hr = config->GetStreamNumber(&streamNumber);
        if (FAILED(hr)) {
            printf("Could not get stream number from IWMStreamConfig %d of %d (hr=0x%08x).\n", int(i), int(count),
                   unsigned(hr));
            config->Release();
            break;
        }
        GUID type{};
        hr = config->GetStreamType(&type);
        if (FAILED(hr)) {
            printf("Could not get stream type of stream %d of %d from IWMStreamConfig (hr=0x%08x).\n", int(i),
                   int(count), unsigned(hr));
            config->Release();
            break;
        }
        if (type == WMMEDIATYPE_Audio || type == WMMEDIATYPE_Video) {
            // The number indexes the stream map; one that ASF cannot carry
            // means the profile is broken.
            if (streamNumber < 1 || streamNumber >= kStreamMapSize) {
                printf("Invalid stream number %d of stream %d.\n", int(streamNumber), int(i));
                hr = NS_E_INVALID_STREAM;
            } else if (type == WMMEDIATYPE_Audio) {
                hr = SetUpAudioStream(int(i), streamNumber, config, s);
            } else {
                hr = SetUpVideoStream(int(i), streamNumber, config, s);
            }
        }
        config->Release();
        if (FAILED(hr)) break;
    }
    return hr;
}

HRESULT CCustomReader::AddHostStream(host::AVFormatContext* s, int id, WORD streamNumber, host::AVStream** stream) {
    // A full stream table must end the discovery, not leave a hole.
    host::AVStream* st = host::av_new_stream(s, id);
    *stream = st;
    if (!st || !st->codec) return E_OUTOFMEMORY;
    host::av_set_pts_info(st, 32, 1, 1000000);
    st->id = streamNumber;
    streamIndexByNumber[streamNumber] = int32_t(s->nb_streams) - 1;
    return S_OK;
}

HRESULT CCustomReader::SetUpAudioStream(int index, WORD streamNumber, IWMStreamConfig* config,
                                        host::AVFormatContext* s) {
    if (audioStreamNumber == 0) audioStreamNumber = streamNumber;
    std::vector<BYTE> buffer;
    HRESULT hr = ReadStreamMediaType(config, buffer, NS_E_INVALID_DATA);
    if (SUCCEEDED(hr)) hr = DeclareAudioStream(index, streamNumber, *MediaTypeIn(buffer), s);
    return hr;
}

HRESULT CCustomReader::DeclareAudioStream(int index, WORD streamNumber, const WM_MEDIA_TYPE& mt,
                                          host::AVFormatContext* s) {
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    if (!wfx || mt.cbFormat < sizeof(WAVEFORMATEX) || wfx->nChannels == 0 || wfx->nSamplesPerSec == 0) {
        // Downstream buffer sizes and times are computed from these two.
        printf("Invalid audio format of stream %d.\n", index);
        return NS_E_INVALID_DATA;
    }
    audioChannels = wfx->nChannels;
    host::AVStream* st = nullptr;
    HRESULT hr = AddHostStream(s, 0, streamNumber, &st);
    if (FAILED(hr)) return hr;
    host::AVCodecContext* c = st->codec;
    c->codec_type = host::CODEC_TYPE_AUDIO;
    c->codec_id = CODEC_ID_WMA9X;
    c->codec_tag = streamNumber;
    // The runtime mixes six channels down to two and halves rates above
    // 48 kHz; the host must be told what it will receive.
    c->channels = audioChannels == 6 ? 2 : audioChannels;
    c->sample_rate = ClampToInt(wfx->nSamplesPerSec > 48000 ? wfx->nSamplesPerSec / 2 : wfx->nSamplesPerSec);
    c->sample_fmt = host::SAMPLE_FMT_S16;
    c->bit_rate = ClampToInt(uint64_t(wfx->nAvgBytesPerSec) * 8);
    c->block_align = wfx->nBlockAlign;
    c->bits_per_sample = wfx->wBitsPerSample;
    return S_OK;
}

HRESULT CCustomReader::SetUpVideoStream(int index, WORD streamNumber, IWMStreamConfig* config,
                                        host::AVFormatContext* s) {
    IWMMediaProps* props = nullptr;
    std::vector<BYTE> buffer;
    HRESULT hr = ReadStreamMediaType(config, buffer, NS_E_INVALID_DATA, &props);
    if (SUCCEEDED(hr)) hr = DeclareVideoStream(index, streamNumber, props, MediaTypeIn(buffer), s);
    ReleaseAndClear(props);
    return hr;
}

HRESULT CCustomReader::DeclareVideoStream(int index, WORD streamNumber, IWMMediaProps* props, WM_MEDIA_TYPE* mt,
                                          host::AVFormatContext* s) {
    auto* vih = reinterpret_cast<WMVIDEOINFOHEADER*>(mt->pbFormat);
    if (!vih || mt->cbFormat < sizeof(WMVIDEOINFOHEADER)) {
        printf("Invalid video format of stream %d.\n", index);
        return NS_E_INVALID_DATA;
    }
    BITMAPINFOHEADER& bih = vih->bmiHeader;
    const int64_t width = bih.biWidth;
    const int64_t height = bih.biHeight;
    // Every picture becomes one host packet, whose size is a 32-bit int.
    if (PackedPictureOf(width, height).size == 0) {
        printf("Invalid video size %dx%d of stream %d.\n", int(bih.biWidth), int(bih.biHeight), index);
        return NS_E_INVALID_DATA;
    }

    // WMV3 decodes to IYUV (Y, U, V), everything else to YV12 (Y, V, U).
    const bool isWmv3 = bih.biCompression == MakeFourCC('W', 'M', 'V', '3');
    const uint32_t delivered = isWmv3 ? MakeFourCC('I', 'Y', 'U', 'V') : MakeFourCC('Y', 'V', '1', '2');
    mt->majortype = WMMEDIATYPE_Video;
    mt->subtype = MediaSubtypeFromTag(delivered);
    mt->bFixedSizeSamples = TRUE;
    mt->bTemporalCompression = FALSE;
    mt->formattype = WMFORMAT_VideoInfo;
    bih.biCompression = delivered;
    bih.biBitCount = 12;
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biPlanes = 1;
    bih.biSizeImage = DWORD(width * height * 12 / 8);
    bih.biClrImportant = 0;

    HRESULT hr = props->SetMediaType(mt);
    if (videoStreamNumber == 0) hr = reader->SetOutputProps(DWORD(index), props);
    if (FAILED(hr)) {
        // Output 1 is the video output of the usual file with one audio
        // stream before its video stream.
        hr = reader->SetOutputProps(1, props);
        if (FAILED(hr)) return hr;
    }

    videoWidth = bih.biWidth;
    videoHeight = bih.biHeight;
    if (vih->AvgTimePerFrame > 0) {
        // The fraction is kept (29.97 stays 29.97). A rate so low that its
        // nearest fraction is 0 would give a frame duration of x/0: the
        // previous rate stays instead.
        double rate = 10000000.0 / double(vih->AvgTimePerFrame);
        host::AVRational q = host::av_d2q(rate, kFrameRateBound);
        if (q.num > 0 && q.den > 0) frameRate = rate;
    }
    if (videoStreamNumber == 0) videoStreamNumber = streamNumber;

    host::AVStream* st = nullptr;
    hr = AddHostStream(s, 1, streamNumber, &st);
    if (FAILED(hr)) return hr;
    host::AVRational q = host::av_d2q(frameRate, kFrameRateBound);
    host::AVCodecContext* c = st->codec;
    c->time_base.num = q.den;  // one frame duration
    c->time_base.den = q.num;
    st->r_frame_rate = q;
    c->codec_type = host::CODEC_TYPE_VIDEO;
    c->codec_id = CODEC_ID_WMV3X;
    c->width = videoWidth;
    c->height = videoHeight;
    c->bit_rate = ClampToInt(vih->dwBitRate);
    c->pix_fmt = host::PIX_FMT_YUV420P;
    // The process-wide flag is shared by every open file; the tag tells this
    // stream's decoder its own plane order.
    c->codec_tag = delivered;
    g_decodedVideoIsIyuv.store(isWmv3 ? 1 : 0, std::memory_order_relaxed);
    return S_OK;
}
