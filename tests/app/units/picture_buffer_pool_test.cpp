// The pool of picture buffers between the prefetch thread and the sink: a
// buffer let go comes back for the next picture, from any thread, and one let
// go after the pool is gone is simply freed.
#include <gtest/gtest.h>

#include <thread>

#include "picture_buffer_pool.h"

namespace xwmvapp {
namespace {

TEST(PictureBufferPool, ABufferLetGoComesBackWithItsBytes) {
    std::shared_ptr<PictureBufferPool> pool = PictureBufferPool::create(2);
    std::shared_ptr<std::vector<uint8_t>> first = pool->take(100);
    ASSERT_EQ(first->size(), 100u);
    (*first)[99] = 7;
    const uint8_t* bytes = first->data();
    // Let go on another thread, as the sink's encoder may.
    std::thread([held = std::move(first)]() mutable { held.reset(); }).join();
    std::shared_ptr<std::vector<uint8_t>> second = pool->take(100);
    EXPECT_EQ(second->data(), bytes);
    EXPECT_EQ((*second)[99], 7);
    // Held still, it is not handed out twice.
    std::shared_ptr<std::vector<uint8_t>> third = pool->take(100);
    EXPECT_NE(third->data(), second->data());
}

TEST(PictureBufferPool, KeepsAtMostItsSpareCount) {
    std::shared_ptr<PictureBufferPool> pool = PictureBufferPool::create(1);
    std::shared_ptr<std::vector<uint8_t>> a = pool->take(10), b = pool->take(10);
    const uint8_t* kept = a->data();
    a.reset();  // kept
    b.reset();  // freed: the pool is full
    std::shared_ptr<std::vector<uint8_t>> c = pool->take(10), d = pool->take(10);
    EXPECT_EQ(c->data(), kept);
    EXPECT_NE(d->data(), kept);
}

TEST(PictureBufferPool, ABufferOutlivesThePool) {
    std::shared_ptr<PictureBufferPool> pool = PictureBufferPool::create(4);
    std::shared_ptr<std::vector<uint8_t>> buffer = pool->take(4096);
    pool.reset();
    (*buffer)[4095] = 1;
    buffer.reset();  // freed, not given back (the sanitizers see a bad access here)
}

}  // namespace
}  // namespace xwmvapp
