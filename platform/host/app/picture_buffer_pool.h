// Buffers for decoded pictures that travel by reference from the decoding
// thread to the sink and its encoder: each comes back for reuse when its last
// holder lets go, from whichever thread that is. A fresh buffer of a
// picture's size costs a page fault for every 4 KiB the first time it is
// written; a reused one is already mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace xwmvapp {

class PictureBufferPool : public std::enable_shared_from_this<PictureBufferPool> {
public:
    // maxSpare: how many buffers are kept for reuse at most.
    static std::shared_ptr<PictureBufferPool> create(size_t maxSpare);

    // A buffer of at least size bytes, its contents left as they are.
    std::shared_ptr<std::vector<uint8_t>> take(size_t size);

private:
    explicit PictureBufferPool(size_t maxSpare) : maxSpare_(maxSpare) {}
    void giveBack(std::vector<uint8_t>* buffer);

    const size_t maxSpare_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> spare_;
};

}  // namespace xwmvapp
