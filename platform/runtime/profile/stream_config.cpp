/*
 * Keeps the settings of one stream in plain fields and serves them through COM getters and
 * setters. The media type is stored in two parts: mediaType holds the fixed structure and format
 * owns the variable-length bytes, with AssignMediaType tying pbFormat and cbFormat to that vector.
 * Setters that validate do so before they store, so a refused call leaves the object as it was.
 * Names and media types go out in two calls: one asks for the size, the next passes a buffer.
 */
#include "profile/stream_config.h"

#include <new>

namespace {

// Copies a NUL-terminated name out with the usual size protocol: without a
// buffer the length (terminator included) is answered in *count.
HRESULT CopyName(const std::u16string& name, WCHAR* out, WORD* count) {
    // count goes in as the buffer's capacity in characters and comes out as the size needed, on
    // success too. For the name abc needed is 4: a count of 3 fails and is set to 4, a count of 4
    // takes three characters and the terminator.
    if (!count) return E_POINTER;
    size_t needed = name.size() + 1;
    if (!out) {
        *count = WORD(needed);
        return S_OK;
    }
    if (*count < needed) {
        *count = WORD(needed);
        return NS_E_SDK_BUFFERTOOSMALL;
    }
    name.copy(out, name.size());
    // u16string::copy writes no terminator, so it is added here.
    out[name.size()] = u'\0';
    *count = WORD(needed);
    return S_OK;
}

}  // namespace

StreamConfig::StreamConfig(const GUID& major, WORD number) : majorType(major), streamNumber(number), mediaType() {
    mediaType.majortype = major;
}

StreamConfig* StreamConfig::Create(const GUID& majorType, WORD streamNumber) {
    return new (std::nothrow) StreamConfig(majorType, streamNumber);
}

StreamConfig* StreamConfig::Clone() const {
    StreamConfig* copy = Create(majorType, streamNumber);
    if (!copy) return nullptr;
    copy->bitrate = bitrate;
    copy->bufferWindow = bufferWindow;
    copy->maxKeyFrameSpacing = maxKeyFrameSpacing;
    copy->quality = quality;
    copy->name = name;
    copy->connection = connection;
    // A plain assignment would leave the copy's pbFormat pointing into this object's bytes, to
    // dangle once this object changes or goes away.
    copy->AssignMediaType(mediaType);
    return copy;
}

void StreamConfig::AssignMediaType(const WM_MEDIA_TYPE& type) {
    // Copy the block first: type may point into our own format bytes.
    std::vector<BYTE> block;
    if (type.pbFormat && type.cbFormat > 0) block.assign(type.pbFormat, type.pbFormat + type.cbFormat);
    // This also brings in the source's pbFormat, cbFormat and pUnk; the lines below replace all
    // three. pUnk is cleared because no reference is taken on it.
    mediaType = type;
    mediaType.pUnk = nullptr;
    format.swap(block);
    // Size and pointer both come from the vector, so a type with cbFormat 18 but a null pbFormat
    // ends up with 0 and null.
    mediaType.cbFormat = ULONG(format.size());
    mediaType.pbFormat = format.empty() ? nullptr : format.data();
}

const WAVEFORMATEX* StreamConfig::WaveFormat() const {
    // Both the format GUID and the size must fit before the bytes are read as the structure. The
    // pointer is good only until the next AssignMediaType, which swaps the vector.
    if (mediaType.formattype != WMFORMAT_WaveFormatEx || format.size() < sizeof(WAVEFORMATEX)) return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(format.data());
}

const WMVIDEOINFOHEADER* StreamConfig::VideoInfo() const {
    if (mediaType.formattype != WMFORMAT_VideoInfo || format.size() < sizeof(WMVIDEOINFOHEADER)) return nullptr;
    return reinterpret_cast<const WMVIDEOINFOHEADER*>(format.data());
}

HRESULT StreamConfig::QueryInterface(REFIID riid, void** ppv) {
    IWMStreamConfig* config = this;
    // Only a video stream's configuration answers the video properties.
    IWMVideoMediaProps* video = majorType == WMMEDIATYPE_Video ? this : nullptr;
    return QueryFromTable(riid, ppv,
                          {{&IID_IUnknown, config},
                           {&IID_IWMStreamConfig, config},
                           {&IID_IWMMediaProps, static_cast<IWMMediaProps*>(this)},
                           {&IID_IWMVideoMediaProps, video}});
}

HRESULT StreamConfig::GetStreamType(GUID* pguidStreamType) {
    if (!pguidStreamType) return E_POINTER;
    *pguidStreamType = majorType;
    return S_OK;
}

HRESULT StreamConfig::GetStreamNumber(WORD* pwStreamNum) {
    if (!pwStreamNum) return E_POINTER;
    *pwStreamNum = streamNumber;
    return S_OK;
}

HRESULT StreamConfig::SetStreamNumber(WORD wStreamNum) {
    // ASF stream numbers are 7 bits wide.
    if (wStreamNum < 1 || wStreamNum > 127) return E_INVALIDARG;
    streamNumber = wStreamNum;
    return S_OK;
}

HRESULT StreamConfig::GetStreamName(WCHAR* pwszStreamName, WORD* pcchStreamName) {
    return CopyName(name, pwszStreamName, pcchStreamName);
}

HRESULT StreamConfig::SetStreamName(LPCWSTR pwszStreamName) {
    if (!pwszStreamName) return E_INVALIDARG;
    name = pwszStreamName;
    return S_OK;
}

HRESULT StreamConfig::GetConnectionName(WCHAR* pwszInputName, WORD* pcchInputName) {
    return CopyName(connection, pwszInputName, pcchInputName);
}

HRESULT StreamConfig::SetConnectionName(LPCWSTR pwszInputName) {
    if (!pwszInputName) return E_INVALIDARG;
    connection = pwszInputName;
    return S_OK;
}

HRESULT StreamConfig::GetBitrate(DWORD* pdwBitrate) {
    if (!pdwBitrate) return E_POINTER;
    *pdwBitrate = bitrate;
    return S_OK;
}

HRESULT StreamConfig::SetBitrate(DWORD pdwBitrate) {
    bitrate = pdwBitrate;
    return S_OK;
}

HRESULT StreamConfig::GetBufferWindow(DWORD* pmsBufferWindow) {
    if (!pmsBufferWindow) return E_POINTER;
    *pmsBufferWindow = bufferWindow;
    return S_OK;
}

HRESULT StreamConfig::SetBufferWindow(DWORD msBufferWindow) {
    bufferWindow = msBufferWindow;
    return S_OK;
}

HRESULT StreamConfig::GetType(GUID* pguidType) { return GetStreamType(pguidType); }

HRESULT StreamConfig::GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) {
    if (!pcbType) return E_POINTER;
    // The structure and its format block count as one piece: an 18-byte WAVEFORMATEX block asks
    // for sizeof(WM_MEDIA_TYPE) + 18 bytes.
    DWORD needed = DWORD(sizeof(WM_MEDIA_TYPE) + format.size());
    if (!pType) {
        *pcbType = needed;
        return S_OK;
    }
    if (*pcbType < needed) {
        *pcbType = needed;
        return NS_E_SDK_BUFFERTOOSMALL;
    }
    // The format block follows the structure in the caller's buffer.
    *pType = mediaType;
    // The structure copied above still carries the address of our own vector, so pbFormat is
    // pointed at the copy in the caller's buffer.
    BYTE* block = reinterpret_cast<BYTE*>(pType) + sizeof(WM_MEDIA_TYPE);
    if (!format.empty()) std::memcpy(block, format.data(), format.size());
    pType->pbFormat = format.empty() ? nullptr : block;
    pType->cbFormat = ULONG(format.size());
    *pcbType = needed;
    return S_OK;
}

HRESULT StreamConfig::SetMediaType(WM_MEDIA_TYPE* pType) {
    if (!pType) return E_POINTER;
    // The major type is fixed at creation and QueryInterface decides by it whether to offer the
    // video properties, so a media type of another kind is refused.
    if (pType->majortype != majorType) return E_INVALIDARG;
    if (pType->cbFormat > 0 && !pType->pbFormat) return E_INVALIDARG;
    AssignMediaType(*pType);
    return S_OK;
}

HRESULT StreamConfig::GetMaxKeyFrameSpacing(LONGLONG* pllTime) {
    if (!pllTime) return E_POINTER;
    *pllTime = maxKeyFrameSpacing;
    return S_OK;
}

HRESULT StreamConfig::SetMaxKeyFrameSpacing(LONGLONG llTime) {
    if (llTime < 0) return E_INVALIDARG;
    maxKeyFrameSpacing = llTime;
    return S_OK;
}

HRESULT StreamConfig::GetQuality(DWORD* pdwQuality) {
    if (!pdwQuality) return E_POINTER;
    *pdwQuality = quality;
    return S_OK;
}

HRESULT StreamConfig::SetQuality(DWORD dwQuality) {
    if (dwQuality > 100) return E_INVALIDARG;
    quality = dwQuality;
    return S_OK;
}
