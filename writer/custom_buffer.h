// A growable byte block with a reference count, handed to the runtime's writer
// when it asks the sink for room for a data unit.
#pragma once

#include "media_runtime.h"

class CCustomBuffer final : public INSSBuffer {
public:
    // A buffer of size bytes (length and capacity both size) with its first
    // reference in *out; E_OUTOFMEMORY when the bytes cannot be had.
    static HRESULT Create(DWORD size, CCustomBuffer** out);

    CCustomBuffer(const CCustomBuffer&) = delete;
    CCustomBuffer& operator=(const CCustomBuffer&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // INSSBuffer
    HRESULT STDMETHODCALLTYPE GetLength(DWORD* pdwLength) override;
    HRESULT STDMETHODCALLTYPE SetLength(DWORD dwLength) override;
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pdwLength) override;
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppdwBuffer) override;
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) override;

private:
    CCustomBuffer(BYTE* block, DWORD size);
    ~CCustomBuffer();  // only Release destroys the buffer

    LONG volatile refCount;
    BYTE* data;
    DWORD length;
    DWORD capacity;
};
