// Buffered byte I/O over a URL context or over callbacks of the caller's own.
//
// A read context holds the bytes [pos - (buf_end - buffer), pos) of the file,
// with buf_ptr at the current position; pos is where the underlying stream
// stands. A write context holds unwritten bytes in [buffer, buf_ptr) that
// belong at pos, so pos is where the next flush lands; buf_end marks the end of
// the buffer's room.
#include <algorithm>
#include <cstring>

#include "framework_internal.h"

namespace host {

namespace {

constexpr int kDefaultBufferSize = 32768;

int url_read_callback(void* opaque, uint8_t* buf, int size) {
    return url_read(static_cast<URLContext*>(opaque), buf, size);
}

int url_write_callback(void* opaque, uint8_t* buf, int size) {
    return url_write(static_cast<URLContext*>(opaque), buf, size);
}

int64_t url_seek_callback(void* opaque, int64_t offset, int whence) {
    return url_seek(static_cast<URLContext*>(opaque), offset, whence);
}

// Whether url_fopen set this context up, so that opaque is our URL context and
// the buffer is ours to free.
bool opened_by_url_fopen(const ByteIOContext* s) {
    return s->read_packet == url_read_callback && s->write_packet == url_write_callback;
}

void set_error(ByteIOContext* s, int error) {
    if (s->error == 0) s->error = error < 0 ? error : internal::error_code(EIO);
}

// Hands len bytes to write_packet. After the first failed or short write no
// more bytes go out: the output is already damaged and the error says so.
void write_out(ByteIOContext* s, const unsigned char* data, int len) {
    if (s->write_packet && s->error == 0) {
        int done = 0;
        while (done < len) {
            const int n = s->write_packet(s->opaque, const_cast<uint8_t*>(data + done), len - done);
            if (n <= 0) {
                set_error(s, n);
                break;
            }
            done += n;
        }
    }
    s->pos += len;
}

void flush_buffer(ByteIOContext* s) {
    if (s->buf_ptr > s->buffer) write_out(s, s->buffer, static_cast<int>(s->buf_ptr - s->buffer));
    s->buf_ptr = s->buffer;
}

// Reads the next bufferful; answers the count, 0 at the end, <0 on an error.
int fill_buffer(ByteIOContext* s) {
    if (!s->read_packet) {
        s->eof_reached = 1;
        return 0;
    }
    const int n = s->read_packet(s->opaque, s->buffer, s->buffer_size);
    if (n <= 0) {
        s->eof_reached = 1;
        if (n < 0) set_error(s, n);
        return n;
    }
    s->buf_ptr = s->buffer;
    s->buf_end = s->buffer + n;
    s->pos += n;
    return n;
}

// Reads straight into the caller's memory, past the buffer, which is left
// empty at the new position.
int read_direct(ByteIOContext* s, unsigned char* buf, int size) {
    if (!s->read_packet) {
        s->eof_reached = 1;
        return 0;
    }
    const int n = s->read_packet(s->opaque, buf, size);
    if (n <= 0) {
        s->eof_reached = 1;
        if (n < 0) set_error(s, n);
        return n;
    }
    s->pos += n;
    if (!s->write_flag) s->buf_ptr = s->buf_end = s->buffer;
    return n;
}

int64_t seek_failed(ByteIOContext* s, int64_t result) {
    set_error(s, result < 0 && result >= INT32_MIN ? static_cast<int>(result) : internal::error_code(EIO));
    return result < 0 ? result : internal::error_code(EIO);
}

}  // namespace

int init_put_byte(ByteIOContext* s, unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                  int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                  int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                  int64_t (*seek)(void* opaque, int64_t offset, int whence)) {
    if (!s) return internal::error_code(EINVAL);
    std::memset(s, 0, sizeof *s);
    s->buffer = buffer;
    s->buffer_size = buffer_size;
    s->buf_ptr = buffer;
    s->write_flag = write_flag ? 1 : 0;
    s->buf_end = s->write_flag ? buffer + buffer_size : buffer;
    s->opaque = opaque;
    s->read_packet = read_packet;
    s->write_packet = write_packet;
    s->seek = seek;
    if (!read_packet && !s->write_flag) {
        // A read context without a reader: the buffer is the whole input.
        s->pos = buffer_size;
        s->buf_end = buffer + buffer_size;
    }
    return 0;
}

int url_fopen(ByteIOContext* s, const char* url, int flags) {
    if (!s) return internal::error_code(EINVAL);
    URLContext* h = nullptr;
    const int result = url_open(&h, url, flags);
    if (result < 0) return result;
    const int size = h->max_packet_size > 0 ? h->max_packet_size : kDefaultBufferSize;
    auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(size)));
    if (!buffer) {
        url_close(h);
        return internal::error_code(ENOMEM);
    }
    init_put_byte(s, buffer, size, (flags & (URL_WRONLY | URL_RDWR)) ? 1 : 0, h, url_read_callback, url_write_callback,
                  url_seek_callback);
    s->is_streamed = h->is_streamed;
    s->max_packet_size = h->max_packet_size;
    return 0;
}

int url_fclose(ByteIOContext* s) {
    if (!s) return internal::error_code(EINVAL);
    if (s->write_flag) flush_buffer(s);
    int result = 0;
    if (opened_by_url_fopen(s)) {
        result = url_close(static_cast<URLContext*>(s->opaque));
        av_free(s->buffer);
    }
    // The error outlives the close: a caller may still ask whether bytes were lost.
    const int error = s->error;
    std::memset(s, 0, sizeof *s);
    s->error = error;
    return error < 0 ? error : result;
}

URLContext* url_fileno(ByteIOContext* s) {
    return s && opened_by_url_fopen(s) ? static_cast<URLContext*>(s->opaque) : nullptr;
}

int get_buffer(ByteIOContext* s, unsigned char* buf, int size) {
    if (!s || !buf || size <= 0) return 0;
    int total = 0;
    if (s->write_flag) {
        // Reading a context opened for writing: what is pending goes out first,
        // then bytes come straight from the stream.
        flush_buffer(s);
        while (total < size) {
            const int n = read_direct(s, buf + total, size - total);
            if (n <= 0) break;
            total += n;
        }
        return total;
    }
    while (total < size) {
        const int avail = static_cast<int>(s->buf_end - s->buf_ptr);
        if (avail > 0) {
            const int n = std::min(avail, size - total);
            std::memcpy(buf + total, s->buf_ptr, static_cast<size_t>(n));
            s->buf_ptr += n;
            total += n;
            continue;
        }
        if (size - total >= s->buffer_size) {
            const int n = read_direct(s, buf + total, size - total);
            if (n <= 0) break;
            total += n;
        } else if (fill_buffer(s) <= 0) {
            break;
        }
    }
    return total;
}

void put_buffer(ByteIOContext* s, const unsigned char* buf, int size) {
    if (!s || !buf || size <= 0 || !s->write_flag) return;
    while (size > 0) {
        if (s->buf_ptr == s->buffer && size >= s->buffer_size) {
            // Nothing pending and a bufferful or more to go: no copy needed.
            write_out(s, buf, size);
            return;
        }
        const int n = std::min(static_cast<int>(s->buf_end - s->buf_ptr), size);
        std::memcpy(s->buf_ptr, buf, static_cast<size_t>(n));
        s->buf_ptr += n;
        buf += n;
        size -= n;
        if (s->buf_ptr >= s->buf_end) flush_buffer(s);
    }
}

void put_flush_packet(ByteIOContext* s) {
    if (!s || !s->write_flag) return;
    flush_buffer(s);
    s->must_flush = 0;
}

int64_t url_ftell(ByteIOContext* s) {
    if (!s) return internal::error_code(EINVAL);
    if (s->write_flag) return s->pos + (s->buf_ptr - s->buffer);
    return s->pos - (s->buf_end - s->buf_ptr);
}

int64_t url_fsize(ByteIOContext* s) {
    if (!s) return internal::error_code(EINVAL);
    if (!s->seek) {
        if (!s->read_packet && !s->write_flag) return s->buf_end - s->buffer;
        return internal::error_code(ENOSYS);
    }
    if (s->write_flag) flush_buffer(s);
    int64_t size = s->seek(s->opaque, 0, AVSEEK_SIZE);
    if (size >= 0) return size;
    size = s->seek(s->opaque, 0, SEEK_END);
    if (size < 0) return size;
    // Back to where the stream stood, so that buffered reading goes on.
    if (s->seek(s->opaque, s->pos, SEEK_SET) < 0) seek_failed(s, internal::error_code(EIO));
    return size;
}

int64_t url_fseek(ByteIOContext* s, int64_t offset, int whence) {
    if (!s) return internal::error_code(EINVAL);
    if (whence == AVSEEK_SIZE) return url_fsize(s);
    const int64_t current = url_ftell(s);
    int64_t target;
    switch (whence) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR:
            if (offset == 0) return current;
            target = current + offset;
            break;
        case SEEK_END: {
            const int64_t size = url_fsize(s);
            if (size < 0) return seek_failed(s, size);
            target = size + offset;
            break;
        }
        default: return internal::error_code(EINVAL);
    }
    if (target < 0) return internal::error_code(EINVAL);

    if (s->write_flag) {
        flush_buffer(s);
        if (!s->seek) return seek_failed(s, internal::error_code(ESPIPE));
        const int64_t result = s->seek(s->opaque, target, SEEK_SET);
        if (result < 0) return seek_failed(s, result);
        s->pos = target;
    } else {
        const int64_t buffered_start = s->pos - (s->buf_end - s->buffer);
        if (target >= buffered_start && target <= s->pos) {
            // Inside what is buffered: no new read.
            s->buf_ptr = s->buffer + (target - buffered_start);
        } else if (s->seek && !s->is_streamed) {
            const int64_t result = s->seek(s->opaque, target, SEEK_SET);
            if (result < 0) return seek_failed(s, result);
            s->buf_ptr = s->buf_end = s->buffer;
            s->pos = target;
        } else if (target > s->pos) {
            // A stream that cannot seek can still skip forward by reading.
            s->buf_ptr = s->buf_end;
            while (s->pos < target) {
                if (fill_buffer(s) <= 0) return seek_failed(s, internal::error_code(EPIPE));
            }
            s->buf_ptr = s->buf_end - (s->pos - target);
        } else {
            return seek_failed(s, internal::error_code(ESPIPE));
        }
    }
    s->eof_reached = 0;
    return target;
}

int url_feof(ByteIOContext* s) { return s ? s->eof_reached : 0; }

int url_ferror(ByteIOContext* s) { return s ? s->error : 0; }

}  // namespace host
