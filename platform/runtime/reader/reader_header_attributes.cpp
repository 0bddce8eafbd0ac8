/*
 * Turns the metadata and duration that FFmpeg holds for an opened file into a HeaderInfo keyed by
 * ASF attribute names. A fixed table maps FFmpeg's keys to those names, and a key outside it
 * passes through converted to UTF-16. The builder walks the tags twice: the first pass collects
 * names already in ASF form, and the second writes the values, so the outcome of a name clash is
 * known before anything is stored.
 */
#include "reader/reader_header_attributes.h"

#include <set>
#include <strings.h>

#include "common/text_utf.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct KeyName {
    const char* key;
    const char16_t* name;
};

// The keys FFmpeg's asf demuxer gives to ASF attributes, back to the ASF names.
constexpr KeyName kKeyNames[] = {
    {"title", u"Title"},
    {"author", u"Author"},
    {"artist", u"Author"},
    {"copyright", u"Copyright"},
    {"comment", u"Description"},
    {"album", u"WM/AlbumTitle"},
    {"album_artist", u"WM/AlbumArtist"},
    {"composer", u"WM/Composer"},
    {"encoded_by", u"WM/EncodedBy"},
    {"encoder", u"WM/EncodingSettings"},
    {"genre", u"WM/Genre"},
    {"language", u"WM/Language"},
    {"filename", u"WM/OriginalFilename"},
    {"disc", u"WM/PartOfSet"},
    {"publisher", u"WM/Publisher"},
    {"track", u"WM/TrackNumber"},
    {"lyrics", u"WM/Lyrics"},
    {"service_provider", u"WM/MediaStationCallSign"},
    {"service_name", u"WM/MediaStationName"},
    {"date", u"WM/Year"},
    {"year", u"WM/Year"},
};

}  // namespace

std::u16string AsfAttributeName(const std::string& key) {
    // Case is ignored, so "Title" also matches "title" and comes back unchanged, which makes it
    // count as an exact name below.
    for (const KeyName& k : kKeyNames)
        if (strcasecmp(k.key, key.c_str()) == 0) return k.name;
    return Utf8ToUtf16(key);
}

HeaderInfo* BuildHeaderAttributes(const AVFormatContext* format) {
    HeaderInfo* info = HeaderInfo::Create();
    if (!info) return nullptr;
    // FFmpeg counts in microseconds, so one second, 1000000, becomes 10000000 units of 100 ns.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        info->SetQword(0, g_wszWMDuration, QWORD(format->duration) * 10);

    // A tag that already carries its ASF name wins over a renamed one that lands on
    // the same name (a file may hold both "WM/Year" and FFmpeg's "date").
    std::set<std::u16string> exact;
    const AVDictionaryEntry* tag = nullptr;
    // The empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the previous tag back
    // moves the walk on.
    while ((tag = av_dict_get(format->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
        if (AsfAttributeName(tag->key) == Utf8ToUtf16(tag->key)) exact.insert(Utf8ToUtf16(tag->key));

    std::set<std::u16string> done;
    tag = nullptr;
    while ((tag = av_dict_get(format->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        if (!tag->value || !*tag->value) continue;
        std::u16string name = AsfAttributeName(tag->key);
        // A text tag named like the duration attribute must not join the number set above.
        if (name.empty() || name == g_wszWMDuration) continue;
        bool isExact = name == Utf8ToUtf16(tag->key);
        if (!isExact && exact.count(name)) continue;
        // Several keys share a name: with both "author" and "artist" present, the first in
        // dictionary order supplies "Author".
        if (done.count(name)) continue;
        done.insert(name);
        info->SetString(0, name, Utf8ToUtf16(tag->value));
    }
    return info;
}
