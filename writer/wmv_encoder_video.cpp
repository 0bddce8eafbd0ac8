// The video stream: described outright from the host's stream, plus the
// description of the raw YV12 pictures that the host delivers to its input.
#include <cstring>
#include <vector>

#include "media_type_buffer.h"
#include "passthrough_codecs.h"
#include "ref_counted.h"
#include "wmv_encoder.h"

namespace {

constexpr LONGLONG kFrameDuration = 400000;  // 40 ms: a nominal 25 frames per second
constexpr DWORD kBufferWindowMs = 5000;
constexpr LONGLONG kMaxKeyFrameSpacing = 10000000;  // one second

struct VideoCodec {
    GUID subtype;
    DWORD compression;
};

VideoCodec VideoCodecFor(DWORD codecId) {
    switch (codecId) {
        case CODEC_ID_WMV1X: return {WMMEDIASUBTYPE_WMV1, MakeFourCC('W', 'M', 'V', '1')};
        case CODEC_ID_WMV2X: return {WMMEDIASUBTYPE_WMV2, MakeFourCC('W', 'M', 'V', '2')};
        default:  // "wmv3x" and anything unknown
            return {WMMEDIASUBTYPE_WMV3, MakeFourCC('W', 'M', 'V', '3')};
    }
}

// The media type with its VIDEOINFOHEADER right behind it, as one block.
struct VideoMediaType {
    WM_MEDIA_TYPE type;
    VIDEOINFOHEADER info;
};

}  // namespace

HRESULT CWMVEncoder::AddVideoStream(DWORD codecId, DWORD bitRate, int width, int height, DWORD quality) {
    if (profile == nullptr) return E_INVALIDARG;
    // Inputs follow the profile's stream order.
    videoInputNumber = inputCount;

    const VideoCodec codec = VideoCodecFor(codecId);
    VideoMediaType output;
    std::memset(&output, 0, sizeof output);
    output.type.majortype = WMMEDIATYPE_Video;
    output.type.subtype = codec.subtype;
    output.type.bFixedSizeSamples = TRUE;
    output.type.bTemporalCompression = TRUE;
    output.type.lSampleSize = ULONG(DWORD(width) * 3u * DWORD(height));
    output.type.formattype = WMFORMAT_VideoInfo;
    output.type.pUnk = nullptr;
    output.type.cbFormat = sizeof(VIDEOINFOHEADER);
    output.type.pbFormat = reinterpret_cast<BYTE*>(&output.info);
    output.info.rcSource = {0, 0, width, height};
    output.info.rcTarget = {0, 0, width, height};
    output.info.dwBitRate = bitRate;
    output.info.dwBitErrorRate = 0;
    output.info.AvgTimePerFrame = kFrameDuration;
    output.info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    output.info.bmiHeader.biWidth = width;
    output.info.bmiHeader.biHeight = height;
    output.info.bmiHeader.biPlanes = 1;
    output.info.bmiHeader.biBitCount = 24;
    output.info.bmiHeader.biCompression = codec.compression;
    output.info.bmiHeader.biSizeImage = DWORD(width) * 24u * DWORD(height) / 8u;

    IWMStreamConfig* config = nullptr;
    HRESULT hr = profile->CreateNewStream(WMMEDIATYPE_Video, &config);
    if (FAILED(hr)) return hr;
    if (config == nullptr) return E_UNEXPECTED;

    // The stream itself: steps stop at the first failure.
    IWMVideoMediaProps* videoProps = nullptr;
    hr = config->SetStreamName(u"WM9 Video Stream");
    if (SUCCEEDED(hr)) hr = config->SetConnectionName(u"WM9 Video Stream Connection");
    if (SUCCEEDED(hr)) hr = config->SetBitrate(bitRate);
    if (SUCCEEDED(hr)) {
        config->GetStreamNumber(&lastStreamNumber);
        hr = config->SetStreamNumber(lastStreamNumber);
    }
    if (SUCCEEDED(hr)) hr = config->SetBufferWindow(kBufferWindowMs);
    if (SUCCEEDED(hr)) {
        hr = config->QueryInterface(IID_IWMVideoMediaProps, reinterpret_cast<void**>(&videoProps));
        if (SUCCEEDED(hr) && videoProps == nullptr) hr = E_NOINTERFACE;
    }
    if (SUCCEEDED(hr)) hr = videoProps->SetQuality(quality);
    if (SUCCEEDED(hr)) hr = videoProps->SetMaxKeyFrameSpacing(kMaxKeyFrameSpacing);
    if (SUCCEEDED(hr)) hr = videoProps->SetMediaType(&output.type);
    if (videoProps != nullptr) videoProps->Release();
    if (SUCCEEDED(hr)) hr = profile->AddStream(config);
    if (FAILED(hr)) {
        config->Release();
        return hr;
    }
    ++inputCount;

    // The input description: the stream's media type read back, turned into
    // uncompressed YV12 pictures of the same size.
    ReleaseAndClear(videoInputProps);
    std::vector<BYTE> buffer;
    hr = ReadStreamMediaType(config, buffer, E_UNEXPECTED, &videoInputProps);
    WM_MEDIA_TYPE* input = SUCCEEDED(hr) ? MediaTypeIn(buffer) : nullptr;
    if (input != nullptr && (input->pbFormat == nullptr || input->cbFormat < sizeof(VIDEOINFOHEADER))) {
        hr = E_UNEXPECTED;
        input = nullptr;
    }
    if (input != nullptr) {
        VIDEOINFOHEADER* info = reinterpret_cast<VIDEOINFOHEADER*>(input->pbFormat);
        input->majortype = WMMEDIATYPE_Video;
        input->subtype = WMMEDIASUBTYPE_YV12;
        input->bFixedSizeSamples = TRUE;
        input->bTemporalCompression = FALSE;
        input->formattype = WMFORMAT_VideoInfo;
        info->bmiHeader.biCompression = MakeFourCC('Y', 'V', '1', '2');
        info->bmiHeader.biBitCount = 12;
        info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info->bmiHeader.biPlanes = 1;
        // The same value as the output description's (24 bits per pixel), in
        // 64 bits so that a large picture cannot overflow on the way.
        info->bmiHeader.biSizeImage = DWORD(int32_t(int64_t(width) * height * 24 / 8));
        info->bmiHeader.biClrImportant = 0;
        videoInputProps->SetMediaType(input);
        hr = ConfigureStream(config, profile, u"Video Stream", u"Video", info->dwBitRate, input);
    }
    config->Release();
    if (SUCCEEDED(hr)) videoFlag = 1;
    return hr;
}
