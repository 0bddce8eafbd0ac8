// Metadata lists: tags in the order they were first set, each holding its own
// copies of key and value.
#include <cstring>
#include <vector>

#include "framework_internal.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace host {

struct AVMetadata {
    std::vector<AVMetadataTag> tags;
};

namespace {

// Whether key selects tag_key under the lookup flags: the whole key must match,
// and the tag's key may only run on past it with AV_METADATA_IGNORE_SUFFIX.
bool key_matches(const char* tag_key, const char* key, int flags) {
    const bool match_case = (flags & AV_METADATA_MATCH_CASE) != 0;
    size_t i = 0;
    for (; key[i]; ++i) {
        const char a = match_case ? tag_key[i] : internal::ascii_lower(tag_key[i]);
        const char b = match_case ? key[i] : internal::ascii_lower(key[i]);
        if (a != b) return false;  // also stops at the end of tag_key
    }
    return tag_key[i] == '\0' || (flags & AV_METADATA_IGNORE_SUFFIX) != 0;
}

void free_tag(AVMetadataTag& tag) {
    ::av_freep(&tag.key);
    ::av_freep(&tag.value);
}

}  // namespace

AVMetadataTag* av_metadata_get(AVMetadata* m, const char* key, const AVMetadataTag* prev, int flags) {
    if (!m || !key || m->tags.empty()) return nullptr;
    size_t start = 0;
    if (prev) {
        const AVMetadataTag* first = m->tags.data();
        // A prev from another list (or from before a change) finds nothing
        // rather than reading out of bounds.
        if (prev < first || prev >= first + m->tags.size()) return nullptr;
        start = static_cast<size_t>(prev - first) + 1;
    }
    for (size_t i = start; i < m->tags.size(); ++i) {
        if (key_matches(m->tags[i].key, key, flags)) return &m->tags[i];
    }
    return nullptr;
}

int av_metadata_set(AVMetadata** pm, const char* key, const char* value) {
    if (!pm || !key) return internal::error_code(EINVAL);
    AVMetadata* m = *pm;
    AVMetadataTag* existing = av_metadata_get(m, key, nullptr, 0);
    if (!value) {
        if (existing) {
            free_tag(*existing);
            m->tags.erase(m->tags.begin() + (existing - m->tags.data()));
        }
        return 0;
    }
    char* key_copy = ::av_strdup(key);
    char* value_copy = ::av_strdup(value);
    if (!key_copy || !value_copy) {
        ::av_free(key_copy);
        ::av_free(value_copy);
        return internal::error_code(ENOMEM);
    }
    if (existing) {
        // Replaced in place: the tag keeps its position in the list.
        free_tag(*existing);
        existing->key = key_copy;
        existing->value = value_copy;
        return 0;
    }
    try {
        if (!m) m = new AVMetadata;
        m->tags.push_back(AVMetadataTag{key_copy, value_copy});
    } catch (...) {
        if (m != *pm) delete m;
        ::av_free(key_copy);
        ::av_free(value_copy);
        return internal::error_code(ENOMEM);
    }
    *pm = m;
    return 0;
}

int av_metadata_count(const AVMetadata* m) { return m ? static_cast<int>(m->tags.size()) : 0; }

void av_metadata_free(AVMetadata** pm) {
    if (!pm || !*pm) return;
    for (AVMetadataTag& tag : (*pm)->tags) free_tag(tag);
    delete *pm;
    *pm = nullptr;
}

}  // namespace host
