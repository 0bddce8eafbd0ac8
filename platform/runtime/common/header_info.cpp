/*
 * Keeps a flat list of named, typed byte values, each tied to a stream number, and serves it both
 * to COM callers and to the runtime's own code. SetString and SetQword turn their values into
 * bytes and pass them to SetAttribute, which does all the writing and keeps one entry per stream
 * and name. Reads by name go through Find, while counting and reading by index walk the list in
 * insertion order. Nothing here takes a lock, so callers sharing an object across threads must
 * serialise access themselves.
 */
#include "common/header_info.h"

#include <new>

#include "common/text_utf.h"

namespace {

std::u16string NameOf(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

}  // namespace

// Gives null instead of throwing when the allocation fails.
HeaderInfo* HeaderInfo::Create() { return new (std::nothrow) HeaderInfo(); }

// Names match exactly, case included. The result points into the vector, so adding an attribute
// may leave it dangling.
const HeaderAttribute* HeaderInfo::Find(WORD stream, const std::u16string& name) const {
    for (const HeaderAttribute& a : attributes)
        if (a.stream == stream && a.name == name) return &a;
    return nullptr;
}

void HeaderInfo::SetString(WORD stream, const std::u16string& name, const std::u16string& value) {
    const BYTE* text = reinterpret_cast<const BYTE*>(value.c_str());
    // The extra unit takes in the terminating NUL: "ab" becomes 6 bytes.
    std::vector<BYTE> bytes(text, text + (value.size() + 1) * sizeof(char16_t));
    SetAttribute(stream, name.c_str(), WMT_TYPE_STRING, bytes.data(),
                 WORD(bytes.size() > 0xFFFE ? 0xFFFE : bytes.size()));
}

void HeaderInfo::SetQword(WORD stream, const std::u16string& name, QWORD value) {
    SetAttribute(stream, name.c_str(), WMT_TYPE_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

std::string HeaderInfo::GetUtf8(WORD stream, const std::u16string& name) const {
    const HeaderAttribute* a = Find(stream, name);
    if (!a || a->type != WMT_TYPE_STRING || a->value.size() < sizeof(char16_t)) return std::string();
    // Copied into real char16_t storage because the value is held as plain bytes.
    std::u16string text(a->value.size() / sizeof(char16_t), u'\0');
    std::memcpy(&text[0], a->value.data(), text.size() * sizeof(char16_t));
    return Utf16ToUtf8(text.data(), text.size());
}

HRESULT HeaderInfo::QueryInterface(REFIID riid, void** ppv) {
    IUnknown* self = static_cast<IWMHeaderInfo*>(this);
    return QueryFromTable(riid, ppv, {{&IID_IUnknown, self}, {&IID_IWMHeaderInfo, self}});
}

HRESULT HeaderInfo::GetAttributeCount(WORD wStreamNum, WORD* pcAttributes) {
    if (!pcAttributes) return E_POINTER;
    WORD count = 0;
    for (const HeaderAttribute& a : attributes)
        if (a.stream == wStreamNum) ++count;
    *pcAttributes = count;
    return S_OK;
}

HRESULT HeaderInfo::GetAttributeByIndex(WORD wIndex, WORD* pwStreamNum, WCHAR* pwszName, WORD* pcchNameLen,
                                        WMT_ATTR_DATATYPE* pType, BYTE* pValue, WORD* pcbLength) {
    if (!pwStreamNum || !pcchNameLen || !pType || !pcbLength) return E_POINTER;
    WORD seen = 0;
    for (const HeaderAttribute& a : attributes) {
        if (a.stream != *pwStreamNum) continue;
        // The index counts only this stream's entries: with entries on streams 0, 1, 0, index 1 of
        // stream 0 is the third entry.
        if (seen++ != wIndex) continue;
        WORD nameNeeded = WORD(a.name.size() + 1);
        WORD valueNeeded = WORD(a.value.size());
        *pType = a.type;
        // A null buffer skips its check, so a caller can ask for sizes first. If either buffer is
        // too small, neither is filled and both sizes are reported: the name's in characters with
        // its NUL, the value's in bytes.
        if ((pwszName && *pcchNameLen < nameNeeded) || (pValue && *pcbLength < valueNeeded)) {
            *pcchNameLen = nameNeeded;
            *pcbLength = valueNeeded;
            return NS_E_SDK_BUFFERTOOSMALL;
        }
        if (pwszName) {
            a.name.copy(pwszName, a.name.size());
            pwszName[a.name.size()] = u'\0';
        }
        if (pValue && !a.value.empty()) std::memcpy(pValue, a.value.data(), a.value.size());
        *pcchNameLen = nameNeeded;
        *pcbLength = valueNeeded;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT HeaderInfo::GetAttributeByName(WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                       WORD* pcbLength) {
    if (!pwStreamNum || !pszName || !pType || !pcbLength) return E_POINTER;
    const HeaderAttribute* a = Find(*pwStreamNum, NameOf(pszName));
    if (!a) return ASF_E_NOTFOUND;
    *pType = a->type;
    WORD needed = WORD(a->value.size());
    if (!pValue) {
        *pcbLength = needed;
        return S_OK;
    }
    if (*pcbLength < needed) {
        *pcbLength = needed;
        return NS_E_SDK_BUFFERTOOSMALL;
    }
    if (needed) std::memcpy(pValue, a->value.data(), needed);
    *pcbLength = needed;
    return S_OK;
}

HRESULT HeaderInfo::SetAttribute(WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                                 WORD cbLength) {
    if (!pszName || !*pszName || (cbLength > 0 && !pValue)) return E_INVALIDARG;
    if (wStreamNum > 127) return NS_E_INVALID_STREAM;
    // Copied before the list changes, so pValue may point into the very value being replaced.
    std::vector<BYTE> value(pValue, pValue + cbLength);
    if (Type == WMT_TYPE_STRING) {
        // Keep text values NUL-terminated, whatever length the caller passed.
        if (value.size() % 2) value.push_back(0);
        // Three bytes 'a', 0, 'b' are first padded to four, then gain two zeros, making six; an
        // empty text becomes just the terminator.
        if (value.size() < 2 || value[value.size() - 1] != 0 || value[value.size() - 2] != 0) {
            value.push_back(0);
            value.push_back(0);
        }
    }
    std::u16string name(pszName);
    // Replacing in place keeps the entry's position, so indexes already handed out still hold.
    for (HeaderAttribute& a : attributes) {
        if (a.stream == wStreamNum && a.name == name) {
            a.type = Type;
            a.value.swap(value);
            return S_OK;
        }
    }
    attributes.push_back(HeaderAttribute{wStreamNum, name, Type, std::move(value)});
    return S_OK;
}
