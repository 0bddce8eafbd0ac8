/*
 * Holds a block of bytes with a used length and a capacity, where length never exceeds capacity.
 * Create makes the block before the object that owns it, SetLength replaces the block only when it
 * must grow, and the getters hand out the raw pointer, which such growth invalidates.
 */
#include "custom_buffer.h"

#include <cstring>
#include <new>

CCustomBuffer::CCustomBuffer(BYTE* block, DWORD size) : data(block), length(size), capacity(size) {}

CCustomBuffer::~CCustomBuffer() { delete[] data; }

HRESULT CCustomBuffer::Create(DWORD size, CCustomBuffer** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    BYTE* block = nullptr;
    // A size of zero allocates nothing, so the data pointer is null until the buffer grows.
    if (size > 0) {
        block = new (std::nothrow) BYTE[size];
        if (block == nullptr) return E_OUTOFMEMORY;
    }
    CCustomBuffer* buffer = new (std::nothrow) CCustomBuffer(block, size);
    if (buffer == nullptr) {
        // No object exists yet to own the block, so it must be freed here.
        delete[] block;
        return E_OUTOFMEMORY;
    }
    *out = buffer;
    return S_OK;
}

HRESULT CCustomBuffer::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_INSSBuffer) {
        *ppvObject = static_cast<INSSBuffer*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

HRESULT CCustomBuffer::GetLength(DWORD* pdwLength) {
    if (pdwLength == nullptr) return E_POINTER;
    *pdwLength = length;
    return S_OK;
}

HRESULT CCustomBuffer::SetLength(DWORD dwLength) {
    if (dwLength <= capacity) {
        // A shorter length never shrinks the block: the runtime may grow it again.
        length = dwLength;
        return S_OK;
    }
    BYTE* block = new (std::nothrow) BYTE[dwLength];
    if (block == nullptr) return E_OUTOFMEMORY;
    // The whole old capacity is copied, not just the length, so bytes hidden by an earlier
    // shortening survive. The old block is freed only afterwards, and a failed allocation leaves
    // the buffer unchanged.
    if (capacity > 0) std::memcpy(block, data, capacity);
    delete[] data;
    data = block;
    capacity = dwLength;
    length = dwLength;
    return S_OK;
}

HRESULT CCustomBuffer::GetMaxLength(DWORD* pdwLength) {
    if (pdwLength == nullptr) return E_POINTER;
    *pdwLength = capacity;
    return S_OK;
}

HRESULT CCustomBuffer::GetBuffer(BYTE** ppdwBuffer) {
    if (ppdwBuffer == nullptr) return E_POINTER;
    *ppdwBuffer = data;
    return S_OK;
}

HRESULT CCustomBuffer::GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) {
    if (ppdwBuffer == nullptr || pdwLength == nullptr) return E_POINTER;
    *ppdwBuffer = data;
    *pdwLength = length;
    return S_OK;
}
