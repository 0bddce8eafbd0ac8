// The import of the file's header attributes into the host's metadata.
#include <cstdio>
#include <new>
#include <vector>

#include "custom_reader.h"

namespace {

struct MetadataRow {
    LPCWSTR attribute;
    const char* key;
};

// In the order the keys are set. "WM/OriginalArtist" goes under the key the
// output format reads it from, so that it survives a WMV-to-WMV conversion.
const MetadataRow kMetadataRows[] = {
    {u"Author", "author"},
    {u"Title", "title"},
    {u"Copyright", "copyright"},
    {u"Description", "comment"},
    {u"WM/AlbumTitle", "album"},
    {u"WM/Composer", "composer"},
    {u"CopyrightURL", "publisher"},
    {u"WM/EncodedBy", "encoder"},
    {u"WM/Genre", "genre"},
    {u"WM/Year", "date"},
    {u"WM/OriginalArtist", "origaritist"},
    // Album tags that music files carry and FFmpeg keeps; "label" because the
    // row above already gives "publisher" to CopyrightURL.
    {u"WM/TrackNumber", "track"},
    {u"WM/AlbumArtist", "album_artist"},
    {u"WM/PartOfSet", "disc"},
    {u"WM/Lyrics", "lyrics"},
    {u"WM/Publisher", "label"},
};

}  // namespace

int CCustomReader::ImportMetadata(host::AVFormatContext* s) {
    if (!reader) return 1;
    HRESULT hr = reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&headerInfo));
    if (FAILED(hr) || !headerInfo) {
        if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
        headerInfo = nullptr;
        printf("Could not QI for IWMHeaderInfo (hr=0x%08x).\n", unsigned(hr));
        return hr;
    }
    // One text for every row: the host copies what it is given.
    std::vector<char> text;
    for (const MetadataRow& row : kMetadataRows) {
        int read = ReadStringAttribute(row.attribute, text);
        if (read == kAttributeOutOfMemory) {
            printf("read id3 failed");
            break;
        }
        if (read == 0) host::av_metadata_set(&s->metadata, row.key, text.data());
    }
    headerInfo->Release();
    headerInfo = nullptr;
    return 0;
}

int CCustomReader::ReadStringAttribute(LPCWSTR name, std::vector<char>& text) {
    if (!headerInfo) return -1;
    WORD streamNumber = 0;
    WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
    WORD length = 0;
    if (headerInfo->GetAttributeByName(&streamNumber, name, &type, nullptr, &length) != S_OK) return -1;

    BYTE* value = new (std::nothrow) BYTE[length ? length : 1];
    if (!value) return kAttributeOutOfMemory;
    WORD fetched = length;
    streamNumber = 0;
    if (FAILED(headerInfo->GetAttributeByName(&streamNumber, name, &type, value, &fetched))) {
        delete[] value;
        return -1;
    }
    // The text ends at its first NUL or at the end of the value, whichever
    // comes first: a malformed file may give neither a terminator nor an even
    // length, and nothing beyond the value may be read.
    if (fetched > length) fetched = length;
    const int available = fetched / 2;
    const WCHAR* units = reinterpret_cast<const WCHAR*>(value);
    int count = 0;
    while (count < available && units[count] != 0) ++count;

    // Measured first, then converted whole: the text is as long as the file has it.
    int needed = count > 0 ? WideCharToMultiByte(CP_ACP, 0, units, count, nullptr, 0, nullptr, nullptr) : 0;
    if (needed < 0) needed = 0;
    int result = 0;
    try {
        text.assign(size_t(needed) + 1, '\0');
    } catch (const std::bad_alloc&) {
        result = kAttributeOutOfMemory;
    }
    if (result == 0 && needed > 0) {
        int written = WideCharToMultiByte(CP_ACP, 0, units, count, text.data(), needed, nullptr, nullptr);
        text[written > 0 ? size_t(written) : 0] = '\0';
    }
    delete[] value;
    return result;
}
