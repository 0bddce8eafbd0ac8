// The runtime's sample buffer: a block of bytes with a length and a capacity.
#pragma once

#include <vector>

#include "com_object.h"
#include "media_runtime.h"

class MediaBuffer final : public INSSBuffer, private RefCounted {
public:
    // A buffer of size bytes (length = capacity = size), reference count 1.
    static MediaBuffer* Create(DWORD size);
    BYTE* Data() { return bytes.data(); }
    DWORD Length() const { return length; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
    HRESULT STDMETHODCALLTYPE GetLength(DWORD* pdwLength) override;
    // Grows the capacity when needed (keeping the bytes), never shrinks it.
    HRESULT STDMETHODCALLTYPE SetLength(DWORD dwLength) override;
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pdwLength) override;
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppdwBuffer) override;
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) override;

private:
    explicit MediaBuffer(DWORD size) : bytes(size), length(size) {}
    std::vector<BYTE> bytes;
    DWORD length;
};
