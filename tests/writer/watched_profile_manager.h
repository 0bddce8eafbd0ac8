// The real runtime's profile manager behind a window: every call goes through
// to it, and the codec enumeration settings in force when each format count
// and format was asked for are written down. It shows which pass of the
// module's three-pass search found a format.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "media_runtime.h"

class WatchedProfileManager final : public IWMProfileManager, public IWMCodecInfo3 {
public:
    struct Look {
        DWORD codec = 0;
        bool vbr = false;
        DWORD passes = 1;
        bool formatTaken = false;  // GetCodecFormat (else GetCodecFormatCount)
        DWORD format = 0;          // the index, or the count answered
        // The search's pass these settings stand for: 1 constant rate, 2
        // variable rate in one pass, 3 in two passes.
        int Pass() const { return !vbr ? 1 : passes == 1 ? 2 : 3; }
    };

    // Wraps the manager that `real` (the runtime's entry point) creates.
    static HRESULT Create(WMCreateProfileManagerFn real, IWMProfileManager** manager);

    std::vector<Look> looks;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) override {
        return manager->CreateEmptyProfile(version, profile);
    }
    HRESULT STDMETHODCALLTYPE GetCodecInfoCount(REFGUID type, DWORD* count) override {
        return info->GetCodecInfoCount(type, count);
    }
    HRESULT STDMETHODCALLTYPE GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetCodecFormat(REFGUID type, DWORD codec, DWORD format,
                                             IWMStreamConfig** config) override;
    HRESULT STDMETHODCALLTYPE GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) override {
        return info->GetCodecName(type, codec, name, length);
    }
    HRESULT STDMETHODCALLTYPE GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config,
                                                 WCHAR* desc, DWORD* length) override {
        return info->GetCodecFormatDesc(type, codec, format, config, desc, length);
    }
    HRESULT STDMETHODCALLTYPE GetCodecFormatProp(REFGUID type, DWORD codec, DWORD format, LPCWSTR name,
                                                 WMT_ATTR_DATATYPE* kind, BYTE* value, DWORD* size) override {
        return info->GetCodecFormatProp(type, codec, format, name, kind, value, size);
    }
    HRESULT STDMETHODCALLTYPE GetCodecProp(REFGUID type, DWORD codec, LPCWSTR name, WMT_ATTR_DATATYPE* kind,
                                           BYTE* value, DWORD* size) override {
        return info->GetCodecProp(type, codec, name, kind, value, size);
    }
    HRESULT STDMETHODCALLTYPE SetCodecEnumerationSetting(REFGUID type, DWORD codec, LPCWSTR name,
                                                         WMT_ATTR_DATATYPE kind, const BYTE* value,
                                                         DWORD size) override {
        return info->SetCodecEnumerationSetting(type, codec, name, kind, value, size);
    }
    HRESULT STDMETHODCALLTYPE GetCodecEnumerationSetting(REFGUID type, DWORD codec, LPCWSTR name,
                                                         WMT_ATTR_DATATYPE* kind, BYTE* value, DWORD* size) override {
        return info->GetCodecEnumerationSetting(type, codec, name, kind, value, size);
    }

private:
    WatchedProfileManager(IWMProfileManager* real, IWMCodecInfo3* realInfo) : manager(real), info(realInfo) {}
    ~WatchedProfileManager();
    Look Settings(DWORD codec);

    IWMProfileManager* manager;
    IWMCodecInfo3* info;
    std::atomic<ULONG> refs{1};
};
