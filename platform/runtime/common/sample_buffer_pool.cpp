#include "common/sample_buffer_pool.h"

#include <algorithm>
#include <new>

SampleBufferPool::SampleBufferPool(size_t size, size_t maxSpareBytes)
    : blockSize(std::max<size_t>(size, 1)), maxSpare(maxSpareBytes / blockSize) {}

std::unique_ptr<BYTE[]> SampleBufferPool::Take() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!spare.empty()) {
            std::unique_ptr<BYTE[]> block = std::move(spare.back());
            spare.pop_back();
            return block;
        }
    }
    return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[blockSize]);
}

void SampleBufferPool::Give(std::unique_ptr<BYTE[]> block) {
    if (!block) return;
    std::lock_guard<std::mutex> lock(mutex);
    // Beyond what is kept, the block is freed on the way out.
    if (spare.size() >= maxSpare) return;
    try {
        spare.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
        // Freed: the pool only saves work.
    }
}
