// The audio stream: searched for among the formats that the runtime offers.
#include <cstring>
#include <new>
#include <vector>

#include "media_type_buffer.h"
#include "passthrough_codecs.h"
#include "wmv_encoder.h"

namespace {

// Bit rates within this distance of the requested one are taken as equal.
constexpr DWORD kBitRateTolerance = 1000;

struct AudioTarget {
    GUID subtype;
    WORD bitsPerSample;
};

AudioTarget TargetFor(DWORD codecId) {
    switch (codecId) {
        case CODEC_ID_WMA9X: return {WMMEDIASUBTYPE_WMAudioV9, 24};
        case CODEC_ID_WMALSL: return {WMMEDIASUBTYPE_WMAudio_Lossless, 24};
        default:  // "wma8x", "wma7x" and anything unknown
            return {WMMEDIASUBTYPE_WMAudioV8, 16};
    }
}

// One format of the catalogue: its configuration and its media type, read into
// a buffer of its own (a WM_MEDIA_TYPE followed by its format block).
struct AudioFormat {
    IWMStreamConfig* config = nullptr;
    std::vector<BYTE> typeBuffer;

    AudioFormat() = default;
    AudioFormat(const AudioFormat&) = delete;
    AudioFormat& operator=(const AudioFormat&) = delete;
    ~AudioFormat() { Reset(); }

    void Reset() {
        if (config != nullptr) config->Release();
        config = nullptr;
        typeBuffer.clear();
    }
    // Takes over other's configuration and buffer; the buffer's block moves
    // with it, so pbFormat stays valid.
    void TakeFrom(AudioFormat& other) {
        Reset();
        config = other.config;
        other.config = nullptr;
        typeBuffer.swap(other.typeBuffer);
    }
    bool Empty() const { return config == nullptr; }
    WM_MEDIA_TYPE* Type() { return reinterpret_cast<WM_MEDIA_TYPE*>(typeBuffer.data()); }
    WAVEFORMATEX* Wave() { return reinterpret_cast<WAVEFORMATEX*>(Type()->pbFormat); }
};

enum class FormatVerdict { PassedOver, NoFormatBlock, Candidate, Exact };

FormatVerdict TestFormat(IWMCodecInfo3* info, DWORD codecIndex, DWORD formatIndex, DWORD bitRate, DWORD sampleRate,
                         DWORD channels, const AudioTarget& target, AudioFormat& format) {
    format.Reset();
    if (FAILED(info->GetCodecFormat(WMMEDIATYPE_Audio, codecIndex, formatIndex, &format.config)) ||
        format.config == nullptr) {
        format.config = nullptr;
        return FormatVerdict::PassedOver;
    }
    DWORD formatBitRate = 0;
    if (FAILED(format.config->GetBitrate(&formatBitRate))) return FormatVerdict::PassedOver;
    const DWORD difference = bitRate > formatBitRate ? bitRate - formatBitRate : formatBitRate - bitRate;
    if (difference > kBitRateTolerance) return FormatVerdict::PassedOver;
    if (FAILED(ReadStreamMediaType(format.config, format.typeBuffer, E_UNEXPECTED))) return FormatVerdict::PassedOver;
    WM_MEDIA_TYPE* type = format.Type();
    if (type->formattype != WMFORMAT_WaveFormatEx) return FormatVerdict::PassedOver;
    if (type->subtype != target.subtype) return FormatVerdict::PassedOver;
    // The fields read below lie before cbSize.
    if (type->pbFormat == nullptr || type->cbFormat < offsetof(WAVEFORMATEX, cbSize))
        return FormatVerdict::NoFormatBlock;
    const WAVEFORMATEX* wave = format.Wave();
    if (wave->nChannels == channels && wave->nSamplesPerSec == sampleRate &&
        wave->wBitsPerSample == target.bitsPerSample)
        return FormatVerdict::Exact;
    return FormatVerdict::Candidate;
}

void ApplyPassSettings(IWMCodecInfo3* info, DWORD codecIndex, int pass) {
    const BOOL vbr = pass == 1 ? FALSE : TRUE;
    info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, codecIndex, g_wszVBREnabled, WMT_TYPE_BOOL,
                                     reinterpret_cast<const BYTE*>(&vbr), sizeof vbr);
    if (pass == 1) return;  // the number of passes is left as the codec has it
    const DWORD passes = DWORD(pass - 1);
    info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, codecIndex, g_wszNumPasses, WMT_TYPE_DWORD,
                                     reinterpret_cast<const BYTE*>(&passes), sizeof passes);
}

}  // namespace

HRESULT CWMVEncoder::AddAudioStream(DWORD codecId, DWORD bitRate, DWORD sampleRate, DWORD channels) {
    audioFlag = 1;
    if (profileManager == nullptr || profile == nullptr) return E_UNEXPECTED;
    const AudioTarget target = TargetFor(codecId);

    IWMCodecInfo3* info = nullptr;
    HRESULT hr = profileManager->QueryInterface(IID_IWMCodecInfo3, reinterpret_cast<void**>(&info));
    if (FAILED(hr)) return hr;
    if (info == nullptr) return E_NOINTERFACE;
    DWORD codecCount = 0;
    hr = info->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecCount);
    if (FAILED(hr)) {
        info->Release();
        return hr;
    }

    // Search order: codec, then pass 1 (constant bit rate), 2 and 3 (variable
    // bit rate in one and two passes), then format. The first exact match ends
    // the search; otherwise the last format of the right codec and bit rate
    // serves, adapted to the requested rate and channels.
    AudioFormat exact;
    AudioFormat fallback;
    AudioFormat current;
    bool searchEnded = false;
    for (DWORD codec = 0; codec < codecCount && !searchEnded; ++codec) {
        for (int pass = 1; pass <= 3 && !searchEnded; ++pass) {
            ApplyPassSettings(info, codec, pass);
            DWORD formatCount = 0;
            if (FAILED(info->GetCodecFormatCount(WMMEDIATYPE_Audio, codec, &formatCount))) {
                if (pass == 1) break;  // next codec
                searchEnded = true;
                break;
            }
            for (DWORD index = 0; index < formatCount; ++index) {
                const FormatVerdict verdict =
                    TestFormat(info, codec, index, bitRate, sampleRate, channels, target, current);
                if (verdict == FormatVerdict::NoFormatBlock) {
                    if (pass == 1) break;
                    continue;
                }
                if (verdict == FormatVerdict::Exact) {
                    exact.TakeFrom(current);
                    searchEnded = true;
                    break;
                }
                if (verdict == FormatVerdict::Candidate) fallback.TakeFrom(current);
            }
        }
    }
    current.Reset();
    info->Release();

    AudioFormat* chosen = nullptr;
    if (!exact.Empty()) {
        chosen = &exact;
    } else if (!fallback.Empty()) {
        chosen = &fallback;
        WAVEFORMATEX* wave = fallback.Wave();
        wave->nChannels = WORD(channels);
        wave->nSamplesPerSec = sampleRate;
    } else {
        return NS_E_AUDIO_CODEC_NOT_INSTALLED;
    }
    const WORD chosenBits = chosen->Wave()->wBitsPerSample;

    hr = ConfigureStream(chosen->config, profile, u"Audio Stream", u"Audio", 0, chosen->Type());
    if (FAILED(hr)) return hr;
    hr = profile->AddStream(chosen->config);
    if (FAILED(hr)) return hr;
    // The packet callback widens the host's 16-bit samples only for an input
    // whose format really takes 24-bit samples.
    audioInputBits[inputCount] = chosenBits;
    ++inputCount;
    return hr;
}

HRESULT CWMVEncoder::ConfigureStream(IWMStreamConfig* config, IWMProfile* targetProfile, LPCWSTR streamName,
                                     LPCWSTR connectionName, DWORD bitRate, WM_MEDIA_TYPE* mediaType) {
    if (config == nullptr || targetProfile == nullptr || mediaType == nullptr) return E_INVALIDARG;

    // The number is the one the profile would give a new stream of this type.
    IWMStreamConfig* probe = nullptr;
    HRESULT hr = targetProfile->CreateNewStream(mediaType->majortype, &probe);
    if (FAILED(hr)) return hr;
    if (probe != nullptr) {
        probe->GetStreamNumber(&lastStreamNumber);
        probe->Release();
    }

    hr = config->SetStreamNumber(lastStreamNumber);
    if (FAILED(hr)) return hr;
    hr = config->SetStreamName(streamName);
    if (FAILED(hr)) return hr;
    hr = config->SetConnectionName(connectionName);
    if (FAILED(hr)) return hr;
    if (bitRate > 0) {
        hr = config->SetBitrate(bitRate);
        if (FAILED(hr)) return hr;
    }
    IWMMediaProps* props = nullptr;
    hr = config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
    if (FAILED(hr)) return hr;
    if (props == nullptr) return E_NOINTERFACE;
    hr = props->SetMediaType(mediaType);
    props->Release();
    return hr;
}
