/*
 * Wraps a real profile manager and holds two interfaces of it, one for profiles and one for codec
 * information. Calls are forwarded first; after a successful audio format count or format request,
 * the enumeration settings are read back and appended to the list of looks, in call order.
 */
#include "watched_profile_manager.h"

// On success the wrapper takes over both references and its destructor releases them. If the codec
// interface is refused, the manager is released here and the caller's pointer stays null.
HRESULT WatchedProfileManager::Create(WMCreateProfileManagerFn real, IWMProfileManager** made) {
    *made = nullptr;
    IWMProfileManager* manager = nullptr;
    HRESULT hr = real(&manager);
    if (FAILED(hr)) return hr;
    IWMCodecInfo3* info = nullptr;
    hr = manager->QueryInterface(IID_IWMCodecInfo3, reinterpret_cast<void**>(&info));
    if (FAILED(hr)) {
        manager->Release();
        return hr;
    }
    *made = static_cast<IWMProfileManager*>(new WatchedProfileManager(manager, info));
    return S_OK;
}

WatchedProfileManager::~WatchedProfileManager() {
    info->Release();
    manager->Release();
}

HRESULT WatchedProfileManager::QueryInterface(REFIID riid, void** ppv) {
    // Both bases derive from IUnknown, so it is answered through one fixed base: COM requires the
    // same IUnknown pointer from every query on an object.
    if (riid == IID_IUnknown || riid == IID_IWMProfileManager) {
        *ppv = static_cast<IWMProfileManager*>(this);
    } else if (riid == IID_IWMCodecInfo || riid == IID_IWMCodecInfo2 || riid == IID_IWMCodecInfo3) {
        *ppv = static_cast<IWMCodecInfo3*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG WatchedProfileManager::Release() {
    // The count is kept in a local because the member is gone once the object has deleted itself.
    ULONG left = --refs;
    if (left == 0) delete this;
    return left;
}

// A setting that cannot be read keeps its default, so a codec without either counts as pass 1.
// Variable rate on with 2 passes gives pass 3.
WatchedProfileManager::Look WatchedProfileManager::Settings(DWORD codec) {
    Look look;
    look.codec = codec;
    DWORD value = 0, size = sizeof value;
    WMT_ATTR_DATATYPE kind;
    if (SUCCEEDED(info->GetCodecEnumerationSetting(WMMEDIATYPE_Audio, codec, g_wszVBREnabled, &kind,
                                                   reinterpret_cast<BYTE*>(&value), &size)))
        look.vbr = value != 0;
    // The size is an in-out argument, so it is set again before the second query.
    size = sizeof value;
    if (SUCCEEDED(info->GetCodecEnumerationSetting(WMMEDIATYPE_Audio, codec, g_wszNumPasses, &kind,
                                                   reinterpret_cast<BYTE*>(&value), &size)))
        look.passes = value;
    return look;
}

HRESULT WatchedProfileManager::GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) {
    HRESULT hr = info->GetCodecFormatCount(type, codec, count);
    if (type == WMMEDIATYPE_Audio && SUCCEEDED(hr)) {
        Look look = Settings(codec);
        look.format = *count;
        looks.push_back(look);
    }
    return hr;
}

HRESULT WatchedProfileManager::GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) {
    HRESULT hr = info->GetCodecFormat(type, codec, format, config);
    if (type == WMMEDIATYPE_Audio && SUCCEEDED(hr)) {
        Look look = Settings(codec);
        look.formatTaken = true;
        look.format = format;
        looks.push_back(look);
    }
    return hr;
}
