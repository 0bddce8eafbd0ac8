// The profile manager: makes empty profiles and enumerates the codec catalogue,
// with per-codec enumeration settings ("_VBRENABLED", "_PASSESUSED").
#pragma once

#include <vector>

#include "ref_counted.h"
#include "media_runtime.h"

class CodecCatalogue;

class ProfileManager final : public RefCounted<IWMProfileManager, IWMCodecInfo3> {
public:
    // A manager over the process-wide catalogue, reference count 1.
    static ProfileManager* Create();
    // A manager over the given catalogue, which must outlive it.
    static ProfileManager* Create(const CodecCatalogue& catalogue);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

    // IWMProfileManager
    HRESULT STDMETHODCALLTYPE CreateEmptyProfile(WMT_VERSION dwVersion, IWMProfile** ppProfile) override;

    // IWMCodecInfo
    HRESULT STDMETHODCALLTYPE GetCodecInfoCount(REFGUID guidType, DWORD* pcCodecs) override;
    HRESULT STDMETHODCALLTYPE GetCodecFormatCount(REFGUID guidType, DWORD dwCodecIndex, DWORD* pcFormat) override;
    HRESULT STDMETHODCALLTYPE GetCodecFormat(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                             IWMStreamConfig** ppIStreamConfig) override;
    // IWMCodecInfo2
    HRESULT STDMETHODCALLTYPE GetCodecName(REFGUID guidType, DWORD dwCodecIndex, WCHAR* wszName,
                                           DWORD* pcchName) override;
    HRESULT STDMETHODCALLTYPE GetCodecFormatDesc(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                                 IWMStreamConfig** ppIStreamConfig, WCHAR* wszDesc,
                                                 DWORD* pcchDesc) override;
    // IWMCodecInfo3
    HRESULT STDMETHODCALLTYPE GetCodecFormatProp(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                                 LPCWSTR pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                                 DWORD* pdwSize) override;
    HRESULT STDMETHODCALLTYPE GetCodecProp(REFGUID guidType, DWORD dwCodecIndex, LPCWSTR pszName,
                                           WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) override;
    HRESULT STDMETHODCALLTYPE SetCodecEnumerationSetting(REFGUID guidType, DWORD dwCodecIndex, LPCWSTR pszName,
                                                         WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                                                         DWORD dwSize) override;
    HRESULT STDMETHODCALLTYPE GetCodecEnumerationSetting(REFGUID guidType, DWORD dwCodecIndex, LPCWSTR pszName,
                                                         WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                                         DWORD* pdwSize) override;

private:
    // What one codec is asked to enumerate: constant or variable bit rate, and
    // the number of encoding passes.
    struct EnumerationSetting {
        BOOL vbrEnabled = FALSE;
        DWORD passes = 1;
    };

    explicit ProfileManager(const CodecCatalogue& installed);
    // The setting of a codec, or none when the type or index is unknown.
    EnumerationSetting* SettingOf(const GUID& type, DWORD codec);
    // How many of the codec's formats the current setting lets through.
    DWORD VisibleFormats(const GUID& type, DWORD codec);

    const CodecCatalogue& catalogue;
    std::vector<EnumerationSetting> audioSettings;
    std::vector<EnumerationSetting> videoSettings;
};
