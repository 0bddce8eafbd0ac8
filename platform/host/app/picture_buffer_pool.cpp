/*
 * Lends out byte vectors through shared pointers whose deleter returns them to a spare list.
 * take() reuses the most recently returned one, or makes a new one when the list is empty.
 */
#include "picture_buffer_pool.h"

namespace xwmvapp {

std::shared_ptr<PictureBufferPool> PictureBufferPool::create(size_t maxSpare) {
    return std::shared_ptr<PictureBufferPool>(new PictureBufferPool(maxSpare));
}

std::shared_ptr<std::vector<uint8_t>> PictureBufferPool::take(size_t size) {
    std::unique_ptr<std::vector<uint8_t>> buffer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!buffer) buffer = std::make_unique<std::vector<uint8_t>>();
    // Pictures of one stream have one size: this allocates only when it changes.
    buffer->resize(size);
    // A weak reference lets the pool die while buffers are still out; those are then deleted by
    // their last holder.
    std::weak_ptr<PictureBufferPool> pool = weak_from_this();
    return std::shared_ptr<std::vector<uint8_t>>(buffer.release(), [pool](std::vector<uint8_t>* released) {
        if (std::shared_ptr<PictureBufferPool> owner = pool.lock())
            owner->giveBack(released);
        else
            delete released;
    });
}

void PictureBufferPool::giveBack(std::vector<uint8_t>* buffer) {
    // Declared before the lock, so a surplus buffer is freed after the mutex is released.
    std::unique_ptr<std::vector<uint8_t>> owned(buffer);
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.size() < maxSpare_) spare_.push_back(std::move(owned));
}

}  // namespace xwmvapp
