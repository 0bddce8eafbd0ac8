#include "custom_read_stream.h"

#include <climits>

#include "text_conversion.h"

namespace {

// The HRESULT for a host seek or size query that failed. The host leaves the
// cause in the thread's last error; when it left none, the failure must still
// read as one.
HRESULT LastHostError(HRESULT fallback) {
    HRESULT hr = HResultFromSystemError(int32_t(GetLastError()));
    return FAILED(hr) ? hr : fallback;
}

}  // namespace

CCustomReadStream::CCustomReadStream(host::ByteIOContext* input) : byteIO(input) {}

HRESULT CCustomReadStream::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IStream) {
        *ppvObject = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    // ISequentialStream is not answered: the runtime only ever asks for
    // IStream, and the stream answers no more than it is known to need.
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}


HRESULT CCustomReadStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    // The host reads at most INT_MAX bytes at a time; a shorter read is what
    // the caller expects near the end anyway.
    int want = cb > ULONG(INT_MAX) ? INT_MAX : int(cb);
    int got = want > 0 ? host::get_buffer(byteIO, static_cast<unsigned char*>(pv), want) : 0;
    if (got < 0) {
        // A negative count must never reach the runtime as a huge unsigned one.
        if (pcbRead) *pcbRead = 0;
        return NS_E_FILE_READ;
    }
    if (pcbRead) *pcbRead = ULONG(got);
    return S_OK;
}

HRESULT CCustomReadStream::Write(const void*, ULONG, ULONG*) { return E_NOTIMPL; }

HRESULT CCustomReadStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    if (dwOrigin != STREAM_SEEK_SET && dwOrigin != STREAM_SEEK_CUR && dwOrigin != STREAM_SEEK_END) return E_INVALIDARG;
    // The stream's origins are numbered like the host's (start, current, end).
    int64_t position = host::url_fseek(byteIO, dlibMove.QuadPart, int(dwOrigin));
    if (position < 0) return LastHostError(NS_E_FILE_READ);
    if (plibNewPosition) plibNewPosition->QuadPart = ULONGLONG(position);
    return S_OK;
}

HRESULT CCustomReadStream::SetSize(ULARGE_INTEGER) { return E_NOTIMPL; }

HRESULT CCustomReadStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) { return E_NOTIMPL; }

HRESULT CCustomReadStream::Commit(DWORD) { return E_NOTIMPL; }

HRESULT CCustomReadStream::Revert() { return E_NOTIMPL; }

HRESULT CCustomReadStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }

HRESULT CCustomReadStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }

HRESULT CCustomReadStream::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    // The stream has no name to give, so a request that wants one is refused.
    if (!pstatstg || grfStatFlag != STATFLAG_NONAME) return E_INVALIDARG;
    int64_t size = host::url_fsize(byteIO);
    if (size < 0) return LastHostError(NS_E_FILE_READ);
    std::memset(pstatstg, 0, sizeof(*pstatstg));
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = ULONGLONG(size);
    return S_OK;
}

HRESULT CCustomReadStream::Clone(IStream**) { return E_NOTIMPL; }
