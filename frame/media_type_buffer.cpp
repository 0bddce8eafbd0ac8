/*
 * Fetches a media type in two calls, one for the size and one for the bytes. The stream variant
 * first obtains the properties interface, then runs the same read on it.
 */
#include "media_type_buffer.h"

#include <new>

#include "ref_counted.h"

HRESULT ReadMediaType(IWMMediaProps* props, std::vector<BYTE>& buffer, HRESULT tooSmall) {
    DWORD size = 0;
    HRESULT hr = props->GetMediaType(nullptr, &size);
    if (FAILED(hr)) return hr;
    // Callers view the buffer as a WM_MEDIA_TYPE, so it must hold at least that structure.
    if (size < sizeof(WM_MEDIA_TYPE)) return tooSmall;
    try {
        buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return props->GetMediaType(MediaTypeIn(buffer), &size);
}

HRESULT ReadStreamMediaType(IWMStreamConfig* config, std::vector<BYTE>& buffer, HRESULT tooSmall,
                            IWMMediaProps** keptProps) {
    IWMMediaProps* props = nullptr;
    HRESULT hr = config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
    // After a failed query, *keptProps receives null and the release below does nothing.
    if (FAILED(hr)) props = nullptr;
    if (SUCCEEDED(hr) && props == nullptr) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = ReadMediaType(props, buffer, tooSmall);
    if (keptProps != nullptr)
        *keptProps = props;
    else
        ReleaseAndClear(props);
    return hr;
}
