// A growable byte block with a reference count, handed to the runtime's writer
// when it asks the sink for room for a data unit.
#pragma once

#include "media_runtime.h"
#include "ref_counted.h"

class CCustomBuffer final : public RefCounted<INSSBuffer> {
public:
    // A buffer of size bytes (length and capacity both size) with its first
    // reference in *out; E_OUTOFMEMORY when the bytes cannot be had.
    static HRESULT Create(DWORD size, CCustomBuffer** out);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;

    // INSSBuffer
    HRESULT STDMETHODCALLTYPE GetLength(DWORD* pdwLength) override;
    HRESULT STDMETHODCALLTYPE SetLength(DWORD dwLength) override;
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pdwLength) override;
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppdwBuffer) override;
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) override;

private:
    CCustomBuffer(BYTE* block, DWORD size);
    ~CCustomBuffer() override;

    BYTE* data;
    DWORD length;
    DWORD capacity;
};
