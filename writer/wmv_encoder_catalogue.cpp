// The catalogue listing: every audio format and video format the runtime offers.
#include <cstdio>
#include <vector>

#include "media_type_buffer.h"
#include "wmv_encoder.h"

namespace {

// One row of a lookup table that pairs a subtype GUID with the text printed for it.
struct Label {
    GUID subtype;
    const char* label;
};

const Label kAudioLabels[] = {
    {WMMEDIASUBTYPE_WMAudioV8, "WMAV7"},
    {WMMEDIASUBTYPE_WMAudioV9, "WMAV9"},
    {WMMEDIASUBTYPE_ACELPnet, "ACELPNET"},
    {WMMEDIASUBTYPE_WMSP1, "WMSP1"},
};

const Label kVideoLabels[] = {
    {WMMEDIASUBTYPE_WMV1, "WMV1"}, {WMMEDIASUBTYPE_WMV2, "WMV2"}, {WMMEDIASUBTYPE_WMV3, "WMV3"},
    {WMMEDIASUBTYPE_MP43, "MP43"}, {WMMEDIASUBTYPE_MP4S, "MP4S"}, {WMMEDIASUBTYPE_MSS1, "MSS1"},
};

// N is deduced from the array itself, so rows can be added to a table without touching a count.
// The search is linear and the first matching row wins.
template <size_t N>
const char* LabelFor(const Label (&table)[N], const GUID& subtype, const char* otherwise) {
    for (const Label& row : table)
        if (row.subtype == subtype) return row.label;
    return otherwise;
}

// The media type of one format into buffer; false when any step fails.
bool ReadFormat(IWMCodecInfo* info, const GUID& mediaType, DWORD codec, DWORD index, std::vector<BYTE>& buffer) {
    IWMStreamConfig* config = nullptr;
    if (FAILED(info->GetCodecFormat(mediaType, codec, index, &config)) || config == nullptr) return false;
    const bool ok = SUCCEEDED(ReadStreamMediaType(config, buffer, E_UNEXPECTED));
    // The reference is released whether or not the read succeeded; callers work only from buffer.
    config->Release();
    return ok;
}

}  // namespace

void CWMVEncoder::PrintFormats(const GUID& mediaType, const GUID& formatType, bool audio) {
    if (profileManager == nullptr) return;
    IWMCodecInfo* info = nullptr;
    if (FAILED(profileManager->QueryInterface(IID_IWMCodecInfo, reinterpret_cast<void**>(&info))) || info == nullptr)
        return;
    DWORD codecCount = 0;
    if (SUCCEEDED(info->GetCodecInfoCount(mediaType, &codecCount))) {
        std::vector<BYTE> buffer;
        for (DWORD codec = 0; codec < codecCount; ++codec) {
            DWORD formatCount = 0;
            if (FAILED(info->GetCodecFormatCount(mediaType, codec, &formatCount))) break;
            for (DWORD index = 0; index < formatCount; ++index) {
                if (!ReadFormat(info, mediaType, codec, index, buffer)) continue;
                const WM_MEDIA_TYPE* type = reinterpret_cast<const WM_MEDIA_TYPE*>(buffer.data());
                if (type->formattype != formatType) continue;
                if (!audio) {
                    printf("%s\r\n", LabelFor(kVideoLabels, type->subtype, "UNKNOWN"));
                    continue;
                }
                // The numbers come from the format block; a format without a
                // whole WAVEFORMATEX has nothing to list.
                if (type->pbFormat == nullptr || type->cbFormat < offsetof(WAVEFORMATEX, cbSize)) continue;
                const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
                printf("%s\t%d\t%d\t%d\t%d\t%d\t%d\r\n", LabelFor(kAudioLabels, type->subtype, ""),
                       int(wave->wFormatTag), int(wave->nChannels), int(wave->nSamplesPerSec),
                       int(wave->nAvgBytesPerSec), int(wave->nBlockAlign), int(wave->wBitsPerSample));
            }
        }
    }
    info->Release();
}

void CWMVEncoder::PrintAudioFormats() { PrintFormats(WMMEDIATYPE_Audio, WMFORMAT_WaveFormatEx, true); }

void CWMVEncoder::PrintVideoFormats() { PrintFormats(WMMEDIATYPE_Video, WMFORMAT_VideoInfo, false); }
