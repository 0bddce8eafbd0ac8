#include "metadata_map.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace xwmvapp {
namespace {

struct KeyPair {
    const char* from;
    const char* to;
};

// Common name (or alias) → writer key. Earlier rows win when several common
// keys land on one writer key.
// FFmpeg's "encoder" (the program that wrote the source, "Lavf59.27.100") is
// not who encoded the content, so it has no row: the runtime names itself.
const KeyPair kToWriter[] = {
    {"title", "title"},
    {"author", "author"},
    {"artist", "author"},
    {"copyright", "copyright"},
    {"comment", "comment"},
    {"description", "comment"},
    {"album", "album"},
    {"composer", "composer"},
    {"origaritist", "origaritist"},
    {"original_artist", "origaritist"},
    {"url", "url"},
    {"encodedby", "encodedby"},
    {"encoded_by", "encodedby"},
    {"genre", "genre"},
    {"year", "year"},
    {"date", "year"},
    {"track", "track"},
    {"tracknumber", "track"},
    {"album_artist", "album_artist"},
    {"disc", "disc"},
    {"discnumber", "disc"},
    {"lyrics", "lyrics"},
    {"publisher", "label"},
    {"label", "label"},
};

// Writer key → common name.
const KeyPair kWriterToCommon[] = {
    {"title", "title"},
    {"author", "artist"},
    {"copyright", "copyright"},
    {"comment", "comment"},
    {"album", "album"},
    {"composer", "composer"},
    {"origaritist", "original_artist"},
    {"url", "url"},
    {"encodedby", "encoded_by"},
    {"genre", "genre"},
    {"year", "date"},
    {"track", "track"},
    {"album_artist", "album_artist"},
    {"disc", "disc"},
    {"lyrics", "lyrics"},
    {"label", "publisher"},
};

// The reader's key → common name; keys not listed keep their name. The
// reader's "encoder" is WM/EncodedBy, its "publisher" CopyrightURL and its
// "label" WM/Publisher.
const KeyPair kReaderToCommon[] = {
    {"author", "artist"}, {"encoder", "encoded_by"}, {"publisher", "url"}, {"label", "publisher"}, {"date", "date"},
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::string writerKeyFor(const std::string& key) {
    std::string k = lower(key);
    for (const KeyPair& p : kToWriter)
        if (k == p.from) return p.to;
    return {};
}

std::string writerKeyList() {
    return "title, author, copyright, comment, album, composer, origaritist, url, encodedby, genre, year, track, "
           "album_artist, disc, lyrics, label";
}

Metadata toWriterKeys(const Metadata& common) {
    Metadata out;
    // Walk the table first so that its order decides which value wins.
    for (const KeyPair& p : kToWriter) {
        bool taken = std::any_of(out.begin(), out.end(), [&](const auto& kv) { return kv.first == p.to; });
        if (taken) continue;
        for (const auto& kv : common) {
            if (strcasecmp(kv.first.c_str(), p.from) == 0 && !kv.second.empty()) {
                out.emplace_back(p.to, kv.second);
                break;
            }
        }
    }
    return out;
}

Metadata writerToCommon(const Metadata& writer) {
    Metadata out;
    for (const auto& kv : writer) {
        std::string key = lower(kv.first);
        for (const KeyPair& p : kWriterToCommon)
            if (key == p.from) key = p.to;
        setMetadata(out, key, kv.second);
    }
    return out;
}

std::string readerKeyToCommon(const std::string& key) {
    std::string k = lower(key);
    for (const KeyPair& p : kReaderToCommon)
        if (k == p.from) return p.to;
    return k;
}

void setMetadata(Metadata& list, const std::string& key, const std::string& value) {
    for (auto& kv : list) {
        if (strcasecmp(kv.first.c_str(), key.c_str()) == 0) {
            kv.second = value;
            return;
        }
    }
    list.emplace_back(key, value);
}

}  // namespace xwmvapp
