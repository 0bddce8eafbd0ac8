// The COM stream through which the runtime's synchronous reader pulls the
// input file's bytes: a thin layer over the host's buffered input, which keeps
// the one position and does the actual file access.
#pragma once

#include "host_framework.h"
#include "media_runtime.h"
#include "ref_counted.h"

class CCustomReadStream final : public RefCounted<IStream> {
public:
    // The host keeps byteIO open for as long as the stream exists; the creator
    // holds the first reference.
    explicit CCustomReadStream(host::ByteIOContext* input);

    // IUnknown: answers IUnknown and IStream with this same pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;

    // ISequentialStream: reading only.
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;

    // IStream: seeking and the size; everything that changes the stream is refused.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override;

private:
    ~CCustomReadStream() override = default;

    host::ByteIOContext* byteIO;
};
