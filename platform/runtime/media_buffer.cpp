/*
 * Backs INSSBuffer with a byte vector whose size is the capacity, while a separate length counts
 * the bytes in use.
 */
#include "media_buffer.h"

#include <new>

MediaBuffer* MediaBuffer::Create(DWORD size) { return new (std::nothrow) MediaBuffer(size); }

HRESULT MediaBuffer::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_INSSBuffer) {
        *ppv = static_cast<INSSBuffer*>(this);
        // The caller owns this reference and must Release it.
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT MediaBuffer::GetLength(DWORD* pdwLength) {
    if (!pdwLength) return E_POINTER;
    *pdwLength = length;
    return S_OK;
}

HRESULT MediaBuffer::SetLength(DWORD dwLength) {
    // Growing may move the storage, so pointers from earlier GetBuffer calls go stale. A shorter
    // length leaves the vector alone: 100 bytes set to 40 still report a maximum of 100.
    if (dwLength > bytes.size()) bytes.resize(dwLength);
    length = dwLength;
    return S_OK;
}

HRESULT MediaBuffer::GetMaxLength(DWORD* pdwLength) {
    if (!pdwLength) return E_POINTER;
    *pdwLength = DWORD(bytes.size());
    return S_OK;
}

HRESULT MediaBuffer::GetBuffer(BYTE** ppdwBuffer) {
    if (!ppdwBuffer) return E_POINTER;
    *ppdwBuffer = bytes.data();
    return S_OK;
}

HRESULT MediaBuffer::GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) {
    if (!ppdwBuffer || !pdwLength) return E_POINTER;
    *ppdwBuffer = bytes.data();
    *pdwLength = length;
    return S_OK;
}
