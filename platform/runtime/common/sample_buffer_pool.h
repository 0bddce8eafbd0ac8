// Blocks of one size, kept for reuse once the sample that held one is
// released. A fresh block of a picture's size costs a page fault for every
// 4 KiB the first time it is written, which for small pictures costs more
// than decoding them; a block that comes back is already mapped.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "win32.h"

class SampleBufferPool {
public:
    // maxSpareBytes: how much the pool keeps for reuse at most; blocks given
    // back beyond that are freed.
    SampleBufferPool(size_t blockSize, size_t maxSpareBytes);
    SampleBufferPool(const SampleBufferPool&) = delete;
    SampleBufferPool& operator=(const SampleBufferPool&) = delete;

    size_t BlockSize() const { return blockSize; }
    // A block of BlockSize() bytes, its contents left as they are; none when
    // out of memory.
    std::unique_ptr<BYTE[]> Take();
    // From any thread.
    void Give(std::unique_ptr<BYTE[]> block);

private:
    const size_t blockSize;
    const size_t maxSpare;
    std::mutex mutex;
    std::vector<std::unique_ptr<BYTE[]>> spare;
};
