// Header attributes of a file: named, typed values per stream (0 is the file).
#pragma once

#include <string>
#include <vector>

#include "ref_counted.h"
#include "media_runtime.h"

struct HeaderAttribute {
    WORD stream;
    std::u16string name;
    WMT_ATTR_DATATYPE type;
    std::vector<BYTE> value;  // text values: UTF-16 with the terminating NUL
};

class HeaderInfo final : public RefCounted<IWMHeaderInfo> {
public:
    static HeaderInfo* Create();  // empty, reference count 1

    // Direct access for the runtime's own code.
    const std::vector<HeaderAttribute>& Attributes() const { return attributes; }
    const HeaderAttribute* Find(WORD stream, const std::u16string& name) const;
    void SetString(WORD stream, const std::u16string& name, const std::u16string& value);
    void SetQword(WORD stream, const std::u16string& name, QWORD value);
    // A text attribute as UTF-8 (bounded by its length), or empty when absent.
    std::string GetUtf8(WORD stream, const std::u16string& name) const;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE GetAttributeCount(WORD wStreamNum, WORD* pcAttributes) override;
    HRESULT STDMETHODCALLTYPE GetAttributeByIndex(WORD wIndex, WORD* pwStreamNum, WCHAR* pwszName, WORD* pcchNameLen,
                                                  WMT_ATTR_DATATYPE* pType, BYTE* pValue, WORD* pcbLength) override;
    // Absent: ASF_E_NOTFOUND. No value buffer: the length. Too small: NS_E_SDK_BUFFERTOOSMALL.
    HRESULT STDMETHODCALLTYPE GetAttributeByName(WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType,
                                                 BYTE* pValue, WORD* pcbLength) override;
    HRESULT STDMETHODCALLTYPE SetAttribute(WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                                           WORD cbLength) override;

private:
    HeaderInfo() = default;
    std::vector<HeaderAttribute> attributes;
};
