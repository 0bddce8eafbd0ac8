#include "common/media_buffer.h"

#include <cstring>
#include <new>

MediaBuffer* MediaBuffer::Create(DWORD size) {
    try {
        return new MediaBuffer(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

MediaBuffer* MediaBuffer::Create(std::shared_ptr<SampleBufferPool> pool) {
    if (!pool || pool->BlockSize() > DWORD(-1)) return nullptr;
    std::unique_ptr<BYTE[]> block = pool->Take();
    if (!block) return nullptr;
    try {
        return new MediaBuffer(std::move(block), std::move(pool));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

MediaBuffer::MediaBuffer(std::unique_ptr<BYTE[]> block, std::shared_ptr<SampleBufferPool> from)
    : bytes(std::move(block)), pool(std::move(from)), length(DWORD(pool->BlockSize())), capacity(length) {}

MediaBuffer::~MediaBuffer() {
    // A buffer grown past its block keeps bytes of another size: those are its own.
    if (pool && capacity == pool->BlockSize()) pool->Give(std::move(bytes));
}

HRESULT MediaBuffer::QueryInterface(REFIID riid, void** ppv) {
    IUnknown* self = static_cast<INSSBuffer*>(this);
    return QueryFromTable(riid, ppv, {{&IID_IUnknown, self}, {&IID_INSSBuffer, self}});
}

HRESULT MediaBuffer::GetLength(DWORD* pdwLength) {
    if (!pdwLength) return E_POINTER;
    *pdwLength = length;
    return S_OK;
}

HRESULT MediaBuffer::SetLength(DWORD dwLength) {
    if (dwLength > capacity) {
        std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[dwLength]);
        if (!grown) return E_OUTOFMEMORY;
        std::memcpy(grown.get(), bytes.get(), capacity);
        bytes.swap(grown);
        capacity = dwLength;
    }
    length = dwLength;
    return S_OK;
}

HRESULT MediaBuffer::GetMaxLength(DWORD* pdwLength) {
    if (!pdwLength) return E_POINTER;
    *pdwLength = capacity;
    return S_OK;
}

HRESULT MediaBuffer::GetBuffer(BYTE** ppdwBuffer) {
    if (!ppdwBuffer) return E_POINTER;
    *ppdwBuffer = bytes.get();
    return S_OK;
}

HRESULT MediaBuffer::GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) {
    if (!ppdwBuffer || !pdwLength) return E_POINTER;
    *ppdwBuffer = bytes.get();
    *pdwLength = length;
    return S_OK;
}
