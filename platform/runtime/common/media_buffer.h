// The runtime's sample buffer: a block of bytes with a length and a capacity.
#pragma once

#include <memory>

#include "ref_counted.h"
#include "media_runtime.h"
#include "common/sample_buffer_pool.h"

class MediaBuffer final : public RefCounted<INSSBuffer> {
public:
    // A buffer of size bytes (length = capacity = size), reference count 1.
    static MediaBuffer* Create(DWORD size);
    // A buffer of the pool's block size, whose bytes go back to the pool when
    // the last reference goes.
    static MediaBuffer* Create(std::shared_ptr<SampleBufferPool> pool);
    BYTE* Data() { return bytes.get(); }
    DWORD Length() const { return length; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE GetLength(DWORD* pdwLength) override;
    // Grows the capacity when needed (keeping the bytes), never shrinks it.
    HRESULT STDMETHODCALLTYPE SetLength(DWORD dwLength) override;
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pdwLength) override;
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppdwBuffer) override;
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) override;

private:
    // The bytes are left uninitialised: every sample is written whole right
    // after it is allocated, and clearing a picture first would cost a pass.
    explicit MediaBuffer(DWORD size) : bytes(new BYTE[size ? size : 1]), length(size), capacity(size) {}
    MediaBuffer(std::unique_ptr<BYTE[]> block, std::shared_ptr<SampleBufferPool> from);
    ~MediaBuffer() override;
    std::unique_ptr<BYTE[]> bytes;
    std::shared_ptr<SampleBufferPool> pool;  // none: the bytes are the buffer's own
    DWORD length;
    DWORD capacity;
};
