#include "common/media_buffer.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <new>

namespace {

// Samples of a picture's size are made and freed once per picture. Blocks
// that large are mapped by the C library one by one (the converter asks it
// to, so that they go back to the system when let go of), and a fresh one
// costs a page fault for every 4 KiB written: a few freed ones of each recent
// size are kept for the samples that follow.
constexpr DWORD kLeastPooledBytes = DWORD(1) << 20;
constexpr size_t kSpareBytesPerSize = size_t(16) << 20;
constexpr size_t kPooledSizes = 4;

std::shared_ptr<SampleBufferPool> PoolFor(DWORD size) {
    static std::mutex mutex;
    static std::deque<std::shared_ptr<SampleBufferPool>>* pools = new std::deque<std::shared_ptr<SampleBufferPool>>();
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& pool : *pools)
        if (pool->BlockSize() == size) return pool;
    // Buffers still out keep the pool they came from; it goes when they do.
    if (pools->size() == kPooledSizes) pools->pop_front();
    pools->push_back(std::make_shared<SampleBufferPool>(size, kSpareBytesPerSize));
    return pools->back();
}

}  // namespace

MediaBuffer* MediaBuffer::Create(DWORD size) {
    try {
        if (size >= kLeastPooledBytes) return Create(PoolFor(size));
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
