// The import of the file's header attributes into the host's metadata.
#include <cstdio>
#include <new>

#include "custom_reader.h"

namespace {

struct MetadataRow {
    LPCWSTR attribute;
    const char* key;
    int bufferSize;  // bytes of narrow text, NUL included
};

// In the order the keys are set. "WM/OriginalArtist" goes under the key the
// output format reads it from, so that it survives a WMV-to-WMV conversion.
const MetadataRow kMetadataRows[] = {
    {u"Author", "author", 256},
    {u"Title", "title", 256},
    {u"Copyright", "copyright", 256},
    {u"Description", "comment", 512},
    {u"WM/AlbumTitle", "album", 256},
    {u"WM/Composer", "composer", 256},
    {u"CopyrightURL", "publisher", 256},
    {u"WM/EncodedBy", "encoder", 256},
    {u"WM/Genre", "genre", 512},
    {u"WM/Year", "date", 256},
    {u"WM/OriginalArtist", "origaritist", 256},
    // Album tags that music files carry and FFmpeg keeps; "label" because the
    // row above already gives "publisher" to CopyrightURL.
    {u"WM/TrackNumber", "track", 256},
    {u"WM/AlbumArtist", "album_artist", 256},
    {u"WM/PartOfSet", "disc", 256},
    {u"WM/Lyrics", "lyrics", 512},
    {u"WM/Publisher", "label", 256},
};

constexpr int kLargestBuffer = 512;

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
    // One buffer for every row: the host copies the text it is given.
    char text[kLargestBuffer];
    for (const MetadataRow& row : kMetadataRows) {
        int read = ReadStringAttribute(row.attribute, text, row.bufferSize);
        if (read == kAttributeOutOfMemory) {
            printf("read id3 failed");
            break;
        }
        if (read == 0) host::av_metadata_set(&s->metadata, row.key, text);
    }
    headerInfo->Release();
    headerInfo = nullptr;
    return 0;
}

int CCustomReader::ReadStringAttribute(LPCWSTR name, char* buffer, int size) {
    if (!headerInfo || !buffer || size <= 0) return -1;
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

    // The buffer starts zeroed and the conversion may use all but its last
    // byte: a text that does not fit is cut after the last whole character
    // that does, and stays terminated.
    std::memset(buffer, 0, size_t(size));
    if (count > 0 && size > 1) {
        int written = WideCharToMultiByte(CP_ACP, 0, units, count, buffer, size - 1, nullptr, nullptr);
        if (written > 0) buffer[written] = '\0';
    }
    delete[] value;
    return 0;
}
