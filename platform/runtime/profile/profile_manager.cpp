/*
 * Creates empty profiles and answers codec queries from a constant catalogue, filtered by settings
 * that belong to each manager. SettingOf checks the media type and codec index, and VisibleFormats
 * then decides how many formats the current setting shows. A caller changes the settings first and
 * counts or fetches formats afterwards, since a change can hide a codec's whole list. Texts and
 * settings are read in two steps: ask for the size without a buffer, then call again with one.
 */
#include "profile/profile_manager.h"

#include <cstring>
#include <new>
#include <string>

#include "profile/codec_catalogue.h"
#include "runtime_factories.h"
#include "profile/profile.h"
#include "profile/stream_config.h"

namespace {

// Copies a text out with the usual size protocol: without a buffer the length
// (terminator included) is answered in *count.
HRESULT CopyText(const std::u16string& text, WCHAR* out, DWORD* count) {
    if (!count) return E_POINTER;
    // Counted in characters, not bytes: "Windows Media Audio 8" has 21, so 22 are needed.
    DWORD needed = DWORD(text.size() + 1);
    if (!out) {
        *count = needed;
        return S_OK;
    }
    // A short buffer is left untouched, and the needed length goes back so that the caller can
    // retry.
    if (*count < needed) {
        *count = needed;
        return NS_E_SDK_BUFFERTOOSMALL;
    }
    // copy() writes no terminator, so the next line adds it.
    text.copy(out, text.size());
    out[text.size()] = u'\0';
    *count = needed;
    return S_OK;
}

// A null name matches nothing and never reaches the string constructor, which needs a valid
// pointer. Case matters.
bool SameName(LPCWSTR name, const char16_t* expected) { return name && std::u16string(name) == expected; }

}  // namespace

// Each setting has the same index as its codec in the catalogue. The setting lists are sized once,
// here, so the catalogue's codec lists must keep their length while the manager lives.
ProfileManager::ProfileManager(const CodecCatalogue& installed)
    : catalogue(installed),
      audioSettings(installed.Codecs(WMMEDIATYPE_Audio).size()),
      videoSettings(installed.Codecs(WMMEDIATYPE_Video).size()) {
    // Until told otherwise a codec enumerates in its own mode, so that a
    // listing without settings shows the variable-rate-only codecs too.
    const auto& codecs = installed.Codecs(WMMEDIATYPE_Audio);
    for (size_t i = 0; i < codecs.size(); ++i) audioSettings[i].vbrEnabled = codecs[i].variableBitRate ? TRUE : FALSE;
}

ProfileManager* ProfileManager::Create() { return Create(CodecCatalogue::Instance()); }

ProfileManager* ProfileManager::Create(const CodecCatalogue& catalogue) {
    return new (std::nothrow) ProfileManager(catalogue);
}

HRESULT ProfileManager::QueryInterface(REFIID riid, void** ppv) {
    // IUnknown is inherited through both base interfaces. COM identity needs the same IUnknown
    // pointer from every query, so the table below settles on the IWMProfileManager one. A single
    // pointer serves all three codec info interfaces, as each extends the one before.
    IWMCodecInfo3* codecInfo = this;
    return QueryFromTable(riid, ppv,
                          {{&IID_IUnknown, static_cast<IWMProfileManager*>(this)},
                           {&IID_IWMProfileManager, static_cast<IWMProfileManager*>(this)},
                           {&IID_IWMCodecInfo, codecInfo},
                           {&IID_IWMCodecInfo2, codecInfo},
                           {&IID_IWMCodecInfo3, codecInfo}});
}

HRESULT ProfileManager::CreateEmptyProfile(WMT_VERSION dwVersion, IWMProfile** ppProfile) {
    if (!ppProfile) return E_POINTER;
    *ppProfile = nullptr;
    if (dwVersion != WMT_VER_4_0 && dwVersion != WMT_VER_7_0 && dwVersion != WMT_VER_8_0 && dwVersion != WMT_VER_9_0)
        return E_INVALIDARG;
    Profile* profile = Profile::Create(dwVersion);
    if (!profile) return E_OUTOFMEMORY;
    *ppProfile = profile;
    return S_OK;
}

// A result other than null also proves that catalogue.Codecs(type)[codec] is in range, and callers
// index the catalogue on the strength of that. Types other than audio and video have no settings
// and give null.
ProfileManager::EnumerationSetting* ProfileManager::SettingOf(const GUID& type, DWORD codec) {
    std::vector<EnumerationSetting>* settings = nullptr;
    if (type == WMMEDIATYPE_Audio) settings = &audioSettings;
    if (type == WMMEDIATYPE_Video) settings = &videoSettings;
    if (!settings || codec >= settings->size()) return nullptr;
    return &(*settings)[codec];
}

DWORD ProfileManager::VisibleFormats(const GUID& type, DWORD codec) {
    const EnumerationSetting* setting = SettingOf(type, codec);
    if (!setting) return 0;
    // FFmpeg's wmav2 encodes at a constant rate only: asked for variable-rate
    // formats, it has none to offer. WMA Lossless is the other way round, and
    // encodes in one pass only. The video encoders take the same formats
    // either way.
    const CatalogueCodec& entry = catalogue.Codecs(type)[codec];
    if (type == WMMEDIATYPE_Audio) {
        // The answer is all formats or none. WMA Lossless has 4 rates, 4 channel counts and 2
        // sample widths, so 32 formats show by default, and 0 once variable bit rate is switched
        // off or two passes are set. Constant-rate codecs ignore the pass count.
        if (bool(setting->vbrEnabled) != entry.variableBitRate) return 0;
        if (entry.variableBitRate && setting->passes != 1) return 0;
    }
    return DWORD(entry.formats.size());
}

HRESULT ProfileManager::GetCodecInfoCount(REFGUID guidType, DWORD* pcCodecs) {
    if (!pcCodecs) return E_POINTER;
    *pcCodecs = DWORD(catalogue.Codecs(guidType).size());
    // Settings do not affect this count: a codec whose formats are all hidden keeps its place, so
    // codec indexes stay stable. An unknown type succeeds with 0.
    return S_OK;
}

HRESULT ProfileManager::GetCodecFormatCount(REFGUID guidType, DWORD dwCodecIndex, DWORD* pcFormat) {
    if (!pcFormat) return E_POINTER;
    // Tells an unknown codec, which is an error, from a known one with its formats hidden, which
    // succeeds with 0.
    if (!SettingOf(guidType, dwCodecIndex)) return E_INVALIDARG;
    *pcFormat = VisibleFormats(guidType, dwCodecIndex);
    return S_OK;
}

HRESULT ProfileManager::GetCodecFormat(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                       IWMStreamConfig** ppIStreamConfig) {
    if (!ppIStreamConfig) return E_POINTER;
    *ppIStreamConfig = nullptr;
    // As formats are shown all or none, a visible index is also the catalogue's index and can be
    // passed on unchanged.
    if (!SettingOf(guidType, dwCodecIndex) || dwFormatIndex >= VisibleFormats(guidType, dwCodecIndex))
        return E_INVALIDARG;
    StreamConfig* config = catalogue.NewConfig(guidType, dwCodecIndex, dwFormatIndex);
    if (!config) return E_OUTOFMEMORY;
    *ppIStreamConfig = config;
    return S_OK;
}

HRESULT ProfileManager::GetCodecName(REFGUID guidType, DWORD dwCodecIndex, WCHAR* wszName, DWORD* pcchName) {
    if (!SettingOf(guidType, dwCodecIndex)) return E_INVALIDARG;
    // The name can be read whatever the settings are. CopyText does the null check on pcchName.
    return CopyText(catalogue.Codecs(guidType)[dwCodecIndex].name, wszName, pcchName);
}

HRESULT ProfileManager::GetCodecFormatDesc(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                           IWMStreamConfig** ppIStreamConfig, WCHAR* wszDesc, DWORD* pcchDesc) {
    if (!pcchDesc) return E_POINTER;
    if (ppIStreamConfig) *ppIStreamConfig = nullptr;
    if (!SettingOf(guidType, dwCodecIndex) || dwFormatIndex >= VisibleFormats(guidType, dwCodecIndex))
        return E_INVALIDARG;
    HRESULT hr =
        CopyText(catalogue.Codecs(guidType)[dwCodecIndex].formats[dwFormatIndex].description, wszDesc, pcchDesc);
    // The configuration is made only after the text succeeded, so a failure here leaves the caller
    // nothing to release. A pure size query counts as success and does create one if
    // ppIStreamConfig is given.
    if (FAILED(hr) || !ppIStreamConfig) return hr;
    return GetCodecFormat(guidType, dwCodecIndex, dwFormatIndex, ppIStreamConfig);
}

HRESULT ProfileManager::GetCodecFormatProp(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex, LPCWSTR pszName,
                                           WMT_ATTR_DATATYPE* pType, BYTE* /*pValue*/, DWORD* pdwSize) {
    if (!pszName || !pType || !pdwSize) return E_POINTER;
    // Indexes are checked first, so a bad one is reported as such and not as a missing property.
    if (!SettingOf(guidType, dwCodecIndex) || dwFormatIndex >= VisibleFormats(guidType, dwCodecIndex))
        return E_INVALIDARG;
    // The formats carry no properties beyond their stream configuration.
    return ASF_E_NOTFOUND;
}

HRESULT ProfileManager::GetCodecProp(REFGUID guidType, DWORD dwCodecIndex, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType,
                                     BYTE* /*pValue*/, DWORD* pdwSize) {
    if (!pszName || !pType || !pdwSize) return E_POINTER;
    if (!SettingOf(guidType, dwCodecIndex)) return E_INVALIDARG;
    return ASF_E_NOTFOUND;
}

HRESULT ProfileManager::SetCodecEnumerationSetting(REFGUID guidType, DWORD dwCodecIndex, LPCWSTR pszName,
                                                   WMT_ATTR_DATATYPE Type, const BYTE* pValue, DWORD dwSize) {
    EnumerationSetting* setting = SettingOf(guidType, dwCodecIndex);
    if (!setting || !pszName || !pValue) return E_INVALIDARG;
    if (SameName(pszName, g_wszVBREnabled)) {
        if (Type != WMT_TYPE_BOOL || dwSize != sizeof(BOOL)) return E_INVALIDARG;
        BOOL value;
        // pValue is a plain byte pointer with no promised alignment, hence the copy instead of a
        // cast.
        std::memcpy(&value, pValue, sizeof value);
        // Stored as TRUE or FALSE, so a value of 5 reads back as 1.
        setting->vbrEnabled = value ? TRUE : FALSE;
        return S_OK;
    }
    if (SameName(pszName, g_wszNumPasses)) {
        if (Type != WMT_TYPE_DWORD || dwSize != sizeof(DWORD)) return E_INVALIDARG;
        DWORD value;
        std::memcpy(&value, pValue, sizeof value);
        // A refused value leaves the earlier setting in place.
        if (value != 1 && value != 2) return E_INVALIDARG;
        setting->passes = value;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT ProfileManager::GetCodecEnumerationSetting(REFGUID guidType, DWORD dwCodecIndex, LPCWSTR pszName,
                                                   WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) {
    if (!pType || !pdwSize) return E_POINTER;
    EnumerationSetting* setting = SettingOf(guidType, dwCodecIndex);
    if (!setting || !pszName) return E_INVALIDARG;
    // BOOL and DWORD are both four bytes, so one variable serves either setting.
    DWORD value;
    if (SameName(pszName, g_wszVBREnabled)) {
        *pType = WMT_TYPE_BOOL;
        value = DWORD(setting->vbrEnabled);
    } else if (SameName(pszName, g_wszNumPasses)) {
        *pType = WMT_TYPE_DWORD;
        value = setting->passes;
    } else {
        return E_INVALIDARG;
    }
    // The type has been filled in by now, so a size query learns both type and size.
    if (!pValue) {
        *pdwSize = sizeof value;
        return S_OK;
    }
    if (*pdwSize < sizeof value) {
        *pdwSize = sizeof value;
        return NS_E_SDK_BUFFERTOOSMALL;
    }
    std::memcpy(pValue, &value, sizeof value);
    *pdwSize = sizeof value;
    return S_OK;
}

HRESULT CreateProfileManager(IWMProfileManager** manager) {
    if (!manager) return E_POINTER;
    // On failure the null is stored too, so the caller never sees a stale pointer.
    ProfileManager* created = ProfileManager::Create();
    *manager = created;
    return created ? S_OK : E_OUTOFMEMORY;
}
