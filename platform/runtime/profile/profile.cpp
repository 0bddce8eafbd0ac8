/*
 * Keeps a profile's streams in order and holds one reference to each of them. Append takes over
 * the caller's reference, AddStream stores a clone, and removal and the destructor give the
 * references back. Lookups by number go through IndexOfNumber. A stream made by CreateNewStream is
 * not in the list until it is added.
 */
#include "profile/profile.h"

#include <new>

Profile* Profile::Create(WMT_VERSION version) { return new (std::nothrow) Profile(version); }

Profile::~Profile() {
    for (StreamConfig* config : streams) config->Release();
}

void Profile::Append(StreamConfig* config) { streams.push_back(config); }

int Profile::IndexOfNumber(WORD number) const {
    // Append does not check numbers, so if two entries share one, the first in the list is found.
    for (size_t i = 0; i < streams.size(); ++i)
        if (streams[i]->Number() == number) return int(i);
    return -1;
}

HRESULT Profile::QueryInterface(REFIID riid, void** ppv) {
    IUnknown* self = static_cast<IWMProfile*>(this);
    return QueryFromTable(riid, ppv, {{&IID_IUnknown, self}, {&IID_IWMProfile, self}});
}

HRESULT Profile::GetVersion(WMT_VERSION* pdwVersion) {
    if (!pdwVersion) return E_POINTER;
    *pdwVersion = version;
    return S_OK;
}

HRESULT Profile::GetStreamCount(DWORD* pcStreams) {
    if (!pcStreams) return E_POINTER;
    *pcStreams = DWORD(streams.size());
    return S_OK;
}

HRESULT Profile::GetStream(DWORD dwStreamIndex, IWMStreamConfig** ppConfig) {
    if (!ppConfig) return E_POINTER;
    *ppConfig = nullptr;
    if (dwStreamIndex >= streams.size()) return E_INVALIDARG;
    // The caller gets the stored object, not a copy, so changes made through it show in the
    // profile.
    streams[dwStreamIndex]->AddRef();
    *ppConfig = streams[dwStreamIndex];
    return S_OK;
}

HRESULT Profile::GetStreamByNumber(WORD wStreamNum, IWMStreamConfig** ppConfig) {
    if (!ppConfig) return E_POINTER;
    *ppConfig = nullptr;
    int index = IndexOfNumber(wStreamNum);
    if (index < 0) return NS_E_INVALID_STREAM;
    return GetStream(DWORD(index), ppConfig);
}

HRESULT Profile::RemoveStream(IWMStreamConfig* pConfig) {
    if (!pConfig) return E_INVALIDARG;
    WORD number = 0;
    HRESULT hr = pConfig->GetStreamNumber(&number);
    if (FAILED(hr)) return hr;
    // The match is by number, not by object: the configuration once given to AddStream still
    // removes its copy while the numbers agree.
    return RemoveStreamByNumber(number);
}

HRESULT Profile::RemoveStreamByNumber(WORD wStreamNum) {
    int index = IndexOfNumber(wStreamNum);
    if (index < 0) return NS_E_INVALID_STREAM;
    streams[size_t(index)]->Release();
    streams.erase(streams.begin() + index);
    return S_OK;
}

HRESULT Profile::AddStream(IWMStreamConfig* pConfig) {
    if (!pConfig) return E_INVALIDARG;
    // Only configurations of this runtime can be copied into a profile.
    StreamConfig* source = dynamic_cast<StreamConfig*>(pConfig);
    if (!source) return E_INVALIDARG;
    if (source->Number() < 1 || source->Number() > 127 || IndexOfNumber(source->Number()) >= 0)
        return NS_E_INVALID_STREAM;
    // The list keeps the clone's reference; the caller keeps its own on the source.
    StreamConfig* copy = source->Clone();
    if (!copy) return E_OUTOFMEMORY;
    streams.push_back(copy);
    return S_OK;
}

HRESULT Profile::CreateNewStream(REFGUID guidStreamType, IWMStreamConfig** ppConfig) {
    if (!ppConfig) return E_POINTER;
    *ppConfig = nullptr;
    if (guidStreamType != WMMEDIATYPE_Audio && guidStreamType != WMMEDIATYPE_Video &&
        guidStreamType != WMMEDIATYPE_Script && guidStreamType != WMMEDIATYPE_Image &&
        guidStreamType != WMMEDIATYPE_FileTransfer && guidStreamType != WMMEDIATYPE_Text)
        return NS_E_UNRECOGNIZED_STREAM_TYPE;
    // Takes the lowest free number: with 1, 2 and 4 in use it is 3. Nothing is reserved, so two
    // calls without an AddStream between them give the same number.
    WORD next = 1;
    while (next <= 127 && IndexOfNumber(next) >= 0) ++next;
    if (next > 127) return NS_E_INVALID_STREAM;
    StreamConfig* config = StreamConfig::Create(guidStreamType, next);
    if (!config) return E_OUTOFMEMORY;
    *ppConfig = config;
    return S_OK;
}
