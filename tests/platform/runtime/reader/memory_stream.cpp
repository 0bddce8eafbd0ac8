/*
 * Serves reads and seeks from a byte vector through one shared position, and deletes itself when
 * its last reference is released.
 */
#include "memory_stream.h"

#include <algorithm>
#include <cstring>

HRESULT MemoryStream::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IStream) {
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG MemoryStream::Release() {
    // The count is kept in a local, since no member may be touched after the delete.
    LONG left = --refs;
    if (left == 0) delete this;
    return ULONG(left);
}

HRESULT MemoryStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (pcbRead) *pcbRead = 0;
    // With a limit of 100, ten bytes from 90 succeed and eleven fail, leaving the position
    // unmoved. Running past the end of the data is no error: the read is shortened, down to 0
    // bytes.
    if (position + cb > failFrom) return E_FAIL;
    uint64_t left = position < data.size() ? data.size() - position : 0;
    ULONG n = ULONG(std::min<uint64_t>(cb, left));
    if (n) std::memcpy(pv, data.data() + position, n);
    position += n;
    if (pcbRead) *pcbRead = n;
    return S_OK;
}

HRESULT MemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    int64_t base;
    switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = int64_t(position); break;
        case STREAM_SEEK_END: base = int64_t(data.size()); break;
        default: return E_INVALIDARG;
    }
    // A target past the end is accepted, and later reads there return nothing.
    int64_t target = base + move.QuadPart;
    if (target < 0) return E_INVALIDARG;
    position = uint64_t(target);
    if (newPosition) newPosition->QuadPart = position;
    return S_OK;
}

HRESULT MemoryStream::Stat(STATSTG* stat, DWORD flags) {
    if (!stat || flags != STATFLAG_NONAME) return E_INVALIDARG;
    if (statFails) return E_NOTIMPL;
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = data.size();
    return S_OK;
}
