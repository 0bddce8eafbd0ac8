// The decode-ahead source: same items in the same order as the source it
// wraps, its own copies of the data or the source's kept-alive pictures,
// failures passed on, and a clean stop when the writer gives up early.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>
#include <stdexcept>

#include "prefetch_source.h"

namespace xwmvapp {
namespace {

// Alternates audio chunks and odd-sized pictures whose bytes encode their
// index; it reuses one buffer, as real sources do, so a consumer that kept
// the source's pointers would read later items' bytes.
class CountingSource : public MediaSource {
public:
    CountingSource(int count, int failAt = -1) : count_(count), failAt_(failAt) {
        info_.hasAudio = info_.hasVideo = true;
        info_.audio.channels = 2;
        info_.audio.sampleRate = 8000;
        info_.video.width = 5;
        info_.video.height = 3;
    }
    const SourceInfo& info() const override { return info_; }
    void seek(int64_t timeUs) override { seekedTo = timeUs; }
    void skip(MediaItem::Kind) override {}
    bool next(MediaItem& item) override {
        if (*produced == failAt_) throw std::runtime_error("damaged input");
        if (*produced == count_) return false;
        const int i = (*produced)++;
        item = MediaItem();
        item.kind = i % 2 ? MediaItem::Video : MediaItem::Audio;
        if (item.kind == MediaItem::Audio) {
            for (int s = 0; s < 6; ++s) samples_[s] = int16_t(i * 10 + s);
            item.audio.ptsUs = i;
            item.audio.samples = samples_;
            item.audio.frames = 3;
        } else {
            // Padded rows: line size 8 for the 5 visible luma bytes.
            for (int b = 0; b < 64; ++b) bytes_[b] = uint8_t(i);
            item.video.ptsUs = i;
            item.video.width = 5;
            item.video.height = 3;
            item.video.data[0] = bytes_;
            item.video.data[1] = bytes_ + 24;
            item.video.data[2] = bytes_ + 40;
            item.video.linesize[0] = 8;
            item.video.linesize[1] = 4;
            item.video.linesize[2] = 4;
        }
        return true;
    }
    // Shared, so that it can be read after the source is gone.
    std::shared_ptr<std::atomic<int>> produced = std::make_shared<std::atomic<int>>(0);
    int64_t seekedTo = -1;

private:
    SourceInfo info_;
    int count_;
    int failAt_;
    int16_t samples_[6];
    uint8_t bytes_[64];
};

TEST(PrefetchSource, DeliversEveryItemInOrderWithDataOfItsOwn) {
    auto inner = std::make_unique<CountingSource>(200);
    CountingSource* raw = inner.get();
    PrefetchSource source(std::move(inner), 4);
    source.seek(1234);
    EXPECT_EQ(raw->seekedTo, 1234);
    EXPECT_EQ(source.info().video.width, 5);

    MediaItem item;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(source.next(item)) << i;
        ASSERT_EQ(item.kind, i % 2 ? MediaItem::Video : MediaItem::Audio);
        if (item.kind == MediaItem::Audio) {
            EXPECT_EQ(item.audio.ptsUs, i);
            ASSERT_EQ(item.audio.frames, 3);
            for (int s = 0; s < 6; ++s) EXPECT_EQ(item.audio.samples[s], i * 10 + s);
        } else {
            EXPECT_EQ(item.video.ptsUs, i);
            // Packed copies: line sizes are the plane widths, chroma rounded up.
            EXPECT_EQ(item.video.linesize[0], 5);
            EXPECT_EQ(item.video.linesize[1], 3);
            EXPECT_EQ(item.video.linesize[2], 3);
            for (int b = 0; b < 15; ++b) EXPECT_EQ(item.video.data[0][b], uint8_t(i));
            for (int b = 0; b < 6; ++b) EXPECT_EQ(item.video.data[2][b], uint8_t(i));
        }
    }
    EXPECT_FALSE(source.next(item));
    EXPECT_THROW(source.seek(0), std::logic_error);
}

// A sink may keep a picture past the next reads (the last one, for repeats):
// its copy stays as it was while the item's keepAlive is held, and its buffer
// is reused only once let go.
TEST(PrefetchSource, ACopiedPictureStaysWhileItIsKeptAlive) {
    PrefetchSource source(std::make_unique<CountingSource>(400), 4);
    MediaItem item;
    std::vector<VideoPicture> held;
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(source.next(item)) << i;
        if (item.kind != MediaItem::Video) continue;
        ASSERT_NE(item.video.keepAlive, nullptr);
        if (i % 50 == 1) held.push_back(item.video);  // kept well past the queue's depth
    }
    for (const VideoPicture& p : held) {
        SCOPED_TRACE("picture " + std::to_string(p.ptsUs));
        for (int b = 0; b < 15; ++b) ASSERT_EQ(p.data[0][b], uint8_t(p.ptsUs));
        for (int b = 0; b < 6; ++b) ASSERT_EQ(p.data[1][b], uint8_t(p.ptsUs));
    }
}

// Pictures of a decoder's own frames: every one a buffer of its own, kept
// alive by the item; the prefetch hands them over without copying.
class FrameSource : public MediaSource {
public:
    explicit FrameSource(int count) {
        info_.hasVideo = true;
        info_.video.width = 4;
        info_.video.height = 2;
        // Made up front: the test looks at them while the prefetch thread reads.
        for (int i = 0; i < count; ++i) {
            unread_.push_back(std::make_shared<std::vector<uint8_t>>(12, uint8_t(i)));
            frames.push_back(unread_.back());
        }
    }
    const SourceInfo& info() const override { return info_; }
    void seek(int64_t) override {}
    void skip(MediaItem::Kind) override {}
    bool next(MediaItem& item) override {
        if (made_ == int(unread_.size())) return false;
        std::shared_ptr<std::vector<uint8_t>> frame = std::move(unread_[size_t(made_)]);
        item = MediaItem();
        item.kind = MediaItem::Video;
        item.video.ptsUs = made_++;
        item.video.width = 4;
        item.video.height = 2;
        item.video.data[0] = frame->data();
        item.video.data[1] = frame->data() + 8;
        item.video.data[2] = frame->data() + 10;
        item.video.linesize[0] = 4;
        item.video.linesize[1] = item.video.linesize[2] = 2;
        item.video.keepAlive = frame;
        return true;
    }
    std::vector<std::weak_ptr<std::vector<uint8_t>>> frames;

private:
    SourceInfo info_;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> unread_;
    int made_ = 0;
};

TEST(PrefetchSource, PassesKeptAlivePicturesByReferenceAndLetsThemGo) {
    auto inner = std::make_unique<FrameSource>(20);
    FrameSource* raw = inner.get();
    PrefetchSource source(std::move(inner), 4);
    MediaItem item;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(source.next(item)) << i;
        // The source's own planes, not a copy of them.
        std::shared_ptr<std::vector<uint8_t>> frame = raw->frames.at(size_t(i)).lock();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(item.video.data[0], frame->data());
        EXPECT_EQ(item.video.data[2][1], uint8_t(i));
        if (i > 0) {
            EXPECT_TRUE(raw->frames[size_t(i - 1)].expired()) << "picture " << i - 1 << " still held";
        }
    }
    item = MediaItem();
    EXPECT_FALSE(source.next(item));
    EXPECT_TRUE(raw->frames.back().expired());
}

TEST(PrefetchSource, PassesOnTheSourcesFailureAfterTheItemsBeforeIt) {
    PrefetchSource source(std::make_unique<CountingSource>(10, 3));
    MediaItem item;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(source.next(item));
    EXPECT_THROW(source.next(item), std::runtime_error);
}

TEST(PrefetchSource, ReadsAtMostItsDepthAheadAndStopsWhenTheWriterGivesUp) {
    auto inner = std::make_unique<CountingSource>(1000000);
    std::shared_ptr<std::atomic<int>> produced = inner->produced;
    {
        PrefetchSource source(std::move(inner), 3);
        MediaItem item;
        ASSERT_TRUE(source.next(item));
        // Let the thread fill the queue: one item handed out, three waiting,
        // and one read that waits for room.
        for (int spin = 0; spin < 2000 && produced->load() < 5; ++spin)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(produced->load(), 5);
        // Destroyed while its thread waits for room in the queue.
    }
    EXPECT_EQ(produced->load(), 5);
}

}  // namespace
}  // namespace xwmvapp
