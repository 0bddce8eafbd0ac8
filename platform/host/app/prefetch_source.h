// Decodes ahead of the writer: the wrapped source runs on a thread of its own
// and hands over its items through a short queue, so that reading and
// decoding overlap with encoding and writing. Pictures that the source keeps
// alive pass by reference; everything else is copied, pictures into buffers
// that the items keep alive in turn, so that the sink may hold on to them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media_source.h"
#include "picture_buffer_pool.h"

namespace xwmvapp {

class PrefetchSource : public MediaSource {
public:
    // depth: how many decoded items may wait for the writer.
    explicit PrefetchSource(std::unique_ptr<MediaSource> inner, size_t depth = 8);
    ~PrefetchSource() override;
    PrefetchSource(const PrefetchSource&) = delete;
    PrefetchSource& operator=(const PrefetchSource&) = delete;

    const SourceInfo& info() const override { return inner_->info(); }
    // Only before the first next(): the thread starts reading there.
    void seek(int64_t timeUs) override;
    // The item's buffers stay valid until the next call, as with any source.
    bool next(MediaItem& item) override;
    // Only before the first next(), as seek.
    void skip(MediaItem::Kind kind) override;

private:
    // An item with buffers of its own.
    struct Owned {
        MediaItem item;
        bool end = false;
        std::vector<int16_t> samples;
        std::vector<int32_t> wideSamples;
    };

    void run();
    std::unique_ptr<Owned> takeSpare();
    void copyInto(const MediaItem& from, Owned& to);

    std::unique_ptr<MediaSource> inner_;
    const size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Owned>> ready_;
    std::vector<std::unique_ptr<Owned>> spare_;  // buffers to reuse
    std::unique_ptr<Owned> current_;             // what the caller holds now
    std::shared_ptr<PictureBufferPool> pictures_;
    std::exception_ptr failure_;
    bool stop_ = false;
    bool started_ = false;
    std::thread thread_;
};

}  // namespace xwmvapp
