// URL contexts: a name "proto:rest" goes to the registered protocol "proto";
// every other name, an unknown prefix included, is a file name.
#include <cctype>
#include <cstring>

#include "framework_internal.h"

namespace host {

namespace {

bool is_protocol_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+' || c == '.';
}

// For "dir/a:b" the slash rules out a prefix, and ":x" has an empty one, so both are file names.
// "C:\a.avi" does look up a protocol "C" and becomes a file name when none is registered.
URLProtocol* protocol_for(const char* filename) {
    const char* colon = std::strchr(filename, ':');
    if (colon && colon > filename) {
        bool plain = true;
        for (const char* p = filename; p < colon && plain; ++p) plain = is_protocol_name_char(*p);
        if (plain) {
            if (URLProtocol* p = internal::find_protocol(filename, static_cast<size_t>(colon - filename))) return p;
        }
    }
    return internal::find_protocol("file", 4);
}

}  // namespace

int url_open(URLContext** h, const char* filename, int flags) {
    if (!h) return internal::error_code(EINVAL);
    *h = nullptr;
    if (!filename) return internal::error_code(EINVAL);
    URLProtocol* prot = protocol_for(filename);
    if (!prot) return internal::error_code(ENOENT);
    auto* ctx = static_cast<URLContext*>(av_mallocz(sizeof(URLContext)));
    if (!ctx) return internal::error_code(ENOMEM);
    ctx->prot = prot;
    ctx->flags = flags;
    // The context is zeroed, so stopping one byte short keeps the terminator. A longer name is cut
    // here, but the protocol still receives it whole.
    std::strncpy(ctx->filename, filename, sizeof ctx->filename - 1);
    if (prot->url_open) {
        const int result = prot->url_open(ctx, filename, flags);
        // The protocol's url_close is not called after a failed open, so its url_open must release
        // whatever it acquired.
        if (result < 0) {
            av_free(ctx);
            return result;
        }
    }
    *h = ctx;
    return 0;
}

int url_read(URLContext* h, unsigned char* buf, int size) {
    if (!h || !buf || size < 0) return internal::error_code(EINVAL);
    if (h->flags & URL_WRONLY) return internal::error_code(EIO);
    if (!h->prot->url_read) return internal::error_code(ENOSYS);
    return h->prot->url_read(h, buf, size);
}

int url_write(URLContext* h, const unsigned char* buf, int size) {
    if (!h || !buf || size < 0) return internal::error_code(EINVAL);
    // Writing needs one of these bits, while url_read refuses just URL_WRONLY; a context with
    // neither bit can be read but not written.
    if (!(h->flags & (URL_WRONLY | URL_RDWR))) return internal::error_code(EIO);
    if (!h->prot->url_write) return internal::error_code(ENOSYS);
    // The protocol record of this generation takes a writable buffer; none of
    // the protocols writes into it.
    return h->prot->url_write(h, const_cast<unsigned char*>(buf), size);
}

int64_t url_seek(URLContext* h, int64_t pos, int whence) {
    if (!h) return internal::error_code(EINVAL);
    if (!h->prot->url_seek) return internal::error_code(ENOSYS);
    return h->prot->url_seek(h, pos, whence);
}

int url_close(URLContext* h) {
    if (!h) return internal::error_code(EINVAL);
    // The context is freed even when the protocol reports an error, so h is invalid after this
    // call whatever the result.
    const int result = h->prot->url_close ? h->prot->url_close(h) : 0;
    av_free(h);
    return result;
}

int64_t url_filesize(URLContext* h) {
    if (!h) return internal::error_code(EINVAL);
    int64_t size = url_seek(h, 0, AVSEEK_SIZE);
    // Any negative answer, including ENOSYS from url_seek, leads to the fallback.
    if (size >= 0) return size;
    // Protocols without AVSEEK_SIZE: seek to the end and back.
    const int64_t pos = url_seek(h, 0, SEEK_CUR);
    // A protocol that cannot tell its position fails here, before the seek to the end has moved
    // it.
    if (pos < 0) return pos;
    size = url_seek(h, 0, SEEK_END);
    if (size < 0) return size;
    url_seek(h, pos, SEEK_SET);
    return size;
}

}  // namespace host
