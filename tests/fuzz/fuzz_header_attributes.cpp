// libFuzzer target: the header attributes of a file, as the runtime imports
// them from the ASF header and the module reads them back: every attribute by
// index (size first, then the value), and the module's names by name with
// buffers too small, exactly right and larger.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reader_test_support.h"

namespace {

const LPCWSTR kNames[] = {u"Title",         u"Author",      u"Copyright",         u"Description",
                          u"WM/AlbumTitle", u"WM/Composer", u"CopyrightURL",      u"WM/EncodedBy",
                          u"WM/Genre",      u"WM/Year",     u"WM/OriginalArtist", u"Duration",
                          u"Seekable",      u"Bitrate",     u"WM/TrackNumber"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rt::OpenedReader r(std::vector<uint8_t>(data, data + size));
    if (r.reader == nullptr || FAILED(r.openResult)) return 0;
    IWMHeaderInfo* info = nullptr;
    if (FAILED(r->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&info))) || info == nullptr) return 0;
    for (WORD stream : {WORD(0), WORD(1), WORD(2)}) {
        WORD count = 0;
        if (FAILED(info->GetAttributeCount(stream, &count))) continue;
        for (WORD i = 0; i < count && i < 256; ++i) {
            WORD nameLength = 0, length = 0;
            WMT_ATTR_DATATYPE type{};
            if (FAILED(info->GetAttributeByIndex(i, &stream, nullptr, &nameLength, &type, nullptr, &length))) continue;
            std::vector<WCHAR> name(size_t(nameLength) + 1);
            std::vector<BYTE> value(size_t(length) + 1);
            info->GetAttributeByIndex(i, &stream, name.data(), &nameLength, &type, value.data(), &length);
        }
    }
    for (LPCWSTR name : kNames) {
        WORD stream = 0, length = 0;
        WMT_ATTR_DATATYPE type{};
        if (FAILED(info->GetAttributeByName(&stream, name, &type, nullptr, &length))) continue;
        for (WORD offered : {WORD(length > 0 ? length - 1 : 0), length, WORD(length + 16)}) {
            std::vector<BYTE> value(size_t(offered) + 1);
            WORD asked = offered;
            info->GetAttributeByName(&stream, name, &type, value.data(), &asked);
        }
    }
    info->Release();
    return 0;
}
