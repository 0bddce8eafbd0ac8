// The registration lists of codecs, input and output formats and URL protocols.
// Each list is linked through the records' own next fields, in registration
// order, as plug-ins of this generation expect: they hand over static records
// and the framework keeps pointers to them.
#include <cstring>
#include <mutex>

#include "file_protocol.h"
#include "framework_internal.h"

namespace host {

namespace {

std::mutex g_registry_mutex;
AVCodec* g_first_codec = nullptr;
AVInputFormat* g_first_iformat = nullptr;
AVOutputFormat* g_first_oformat = nullptr;
URLProtocol* g_first_protocol = nullptr;

// Appends record at the end of the list through its next field. A record that
// is already in the list stays where it is: linking it again would make a cycle.
template <typename Record>
void append(Record*& first, Record* record) {
    if (!record) return;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    Record** link = &first;
    while (*link) {
        if (*link == record) return;
        link = &(*link)->next;
    }
    record->next = nullptr;
    *link = record;
}

// Whether name is one of the comma-separated names of a record ("mov,mp4").
bool name_in_list(const char* list, const char* name) {
    if (!list || !name) return false;
    const size_t length = std::strlen(name);
    for (const char* entry = list;;) {
        const char* comma = std::strchr(entry, ',');
        const size_t entry_length = comma ? static_cast<size_t>(comma - entry) : std::strlen(entry);
        if (entry_length == length && std::strncmp(entry, name, length) == 0) return true;
        if (!comma) return false;
        entry = comma + 1;
    }
}

enum class Role { Encoder, Decoder };

bool has_role(const AVCodec* codec, Role role) {
    return role == Role::Encoder ? codec->encode != nullptr : codec->decode != nullptr;
}

AVCodec* find_codec(Role role, CodecID id) {
    for (AVCodec* c = g_first_codec; c; c = c->next) {
        if (c->id == id && has_role(c, role)) return c;
    }
    return nullptr;
}

AVCodec* find_codec_by_name(Role role, const char* name) {
    if (!name) return nullptr;
    for (AVCodec* c = g_first_codec; c; c = c->next) {
        if (c->name && std::strcmp(c->name, name) == 0 && has_role(c, role)) return c;
    }
    return nullptr;
}

}  // namespace

// ---- Codecs ----------------------------------------------------------------

void register_avcodec(AVCodec* codec) { append(g_first_codec, codec); }

AVCodec* av_codec_next(AVCodec* c) { return c ? c->next : g_first_codec; }

AVCodec* avcodec_find_encoder(CodecID id) { return find_codec(Role::Encoder, id); }
AVCodec* avcodec_find_decoder(CodecID id) { return find_codec(Role::Decoder, id); }
AVCodec* avcodec_find_encoder_by_name(const char* name) { return find_codec_by_name(Role::Encoder, name); }
AVCodec* avcodec_find_decoder_by_name(const char* name) { return find_codec_by_name(Role::Decoder, name); }

// ---- Formats ---------------------------------------------------------------

void av_register_input_format(AVInputFormat* format) { append(g_first_iformat, format); }
void av_register_output_format(AVOutputFormat* format) { append(g_first_oformat, format); }

AVInputFormat* av_iformat_next(AVInputFormat* f) { return f ? f->next : g_first_iformat; }
AVOutputFormat* av_oformat_next(AVOutputFormat* f) { return f ? f->next : g_first_oformat; }

AVInputFormat* av_find_input_format(const char* short_name) {
    if (!short_name) return nullptr;
    for (AVInputFormat* f = g_first_iformat; f; f = f->next) {
        if (name_in_list(f->name, short_name)) return f;
    }
    return nullptr;
}

int av_match_ext(const char* filename, const char* extensions) {
    if (!filename || !extensions) return 0;
    const char* dot = std::strrchr(filename, '.');
    if (!dot) return 0;
    const char* ext = dot + 1;
    for (const char* entry = extensions;;) {
        const char* comma = std::strchr(entry, ',');
        const size_t entry_length = comma ? static_cast<size_t>(comma - entry) : std::strlen(entry);
        if (entry_length == std::strlen(ext)) {
            bool same = true;
            for (size_t i = 0; i < entry_length && same; ++i) {
                same = internal::ascii_lower(entry[i]) == internal::ascii_lower(ext[i]);
            }
            if (same && entry_length > 0) return 1;
        }
        if (!comma) return 0;
        entry = comma + 1;
    }
}

AVOutputFormat* guess_format(const char* short_name, const char* filename, const char* mime_type) {
    if (short_name && *short_name) {
        // A name the user gave is a demand: an unknown one is not replaced by a
        // guess from the extension.
        for (AVOutputFormat* f = g_first_oformat; f; f = f->next) {
            if (name_in_list(f->name, short_name)) return f;
        }
        return nullptr;
    }
    if (filename) {
        for (AVOutputFormat* f = g_first_oformat; f; f = f->next) {
            if (f->extensions && av_match_ext(filename, f->extensions)) return f;
        }
    }
    if (mime_type && *mime_type) {
        for (AVOutputFormat* f = g_first_oformat; f; f = f->next) {
            if (f->mime_type && std::strcmp(f->mime_type, mime_type) == 0) return f;
        }
    }
    return nullptr;
}

AVInputFormat* av_probe_input_format2(AVProbeData* pd, int is_opened, int* score_max) {
    AVInputFormat* best = nullptr;
    int best_score = 0;
    for (AVInputFormat* f = g_first_iformat; f; f = f->next) {
        // A format that opens its input itself has no bytes to look at in an
        // opened stream.
        if (is_opened && (f->flags & AVFMT_NOFILE)) continue;
        int score = 0;
        if (f->read_probe) {
            if (pd) score = f->read_probe(pd);
        } else if (pd && f->extensions && av_match_ext(pd->filename, f->extensions)) {
            score = AVPROBE_SCORE_MAX / 2;
        }
        // Strictly greater: among equal scores the earliest registered wins.
        if (score > best_score) {
            best_score = score;
            best = f;
        }
    }
    if (score_max) *score_max = best_score;
    return best;
}

// ---- Protocols -------------------------------------------------------------

void internal::ensure_builtin_protocols() {
    static std::once_flag once;
    std::call_once(once, [] { append(g_first_protocol, file_protocol()); });
}

URLProtocol* internal::find_protocol(const char* name, size_t name_length) {
    ensure_builtin_protocols();
    for (URLProtocol* p = g_first_protocol; p; p = p->next) {
        if (p->name && std::strlen(p->name) == name_length && std::strncmp(p->name, name, name_length) == 0) {
            return p;
        }
    }
    return nullptr;
}

int register_protocol(URLProtocol* protocol) {
    if (!protocol) return internal::error_code(EINVAL);
    internal::ensure_builtin_protocols();
    append(g_first_protocol, protocol);
    return 0;
}

URLProtocol* av_protocol_next(URLProtocol* p) {
    internal::ensure_builtin_protocols();
    return p ? p->next : g_first_protocol;
}

}  // namespace host
