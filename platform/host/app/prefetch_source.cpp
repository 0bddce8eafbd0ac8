/*
 * A worker thread pulls items from the wrapped source, makes each independent of that source's
 * buffers and queues it; the caller's thread takes them off in order. One mutex guards the queue,
 * the spares and the stop flag, and one condition variable wakes both sides. Seeking and skipping
 * must come before the first read, which starts the thread; from then on that thread alone pulls
 * items from the wrapped source. The end of the stream and failures travel through the queue too,
 * behind the items decoded before them.
 */
#include "prefetch_source.h"

#include <cstring>
#include <stdexcept>

namespace xwmvapp {

// A depth of 0 becomes 1: the worker waits until the queue is shorter than depth_, which an empty
// queue could never satisfy at 0.
PrefetchSource::PrefetchSource(std::unique_ptr<MediaSource> inner, size_t depth)
    : inner_(std::move(inner)),
      depth_(depth > 0 ? depth : 1),
      // Enough for the queue, the item the caller holds and the few pictures a sink keeps.
      pictures_(PictureBufferPool::create(depth_ + 4)) {}

PrefetchSource::~PrefetchSource() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // Wakes a worker that waits on a full queue. The join must come before the members it uses are
    // destroyed, and a decode in progress is finished first.
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PrefetchSource::seek(int64_t timeUs) {
    if (started_) throw std::logic_error("PrefetchSource::seek after reading has begun");
    inner_->seek(timeUs);
}

void PrefetchSource::skip(MediaItem::Kind kind) {
    if (started_) throw std::logic_error("PrefetchSource::skip after reading has begun");
    inner_->skip(kind);
}

std::unique_ptr<PrefetchSource::Owned> PrefetchSource::takeSpare() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return std::make_unique<Owned>();
    std::unique_ptr<Owned> owned = std::move(spare_.back());
    spare_.pop_back();
    return owned;
}

void PrefetchSource::copyInto(const MediaItem& from, Owned& to) {
    to.item = from;
    to.end = false;
    if (from.kind == MediaItem::Audio) {
        const size_t count = size_t(from.audio.frames) * size_t(inner_->info().audio.channels);
        if (from.audio.wideSamples) {
            to.wideSamples.assign(from.audio.wideSamples, from.audio.wideSamples + count);
            to.item.audio.wideSamples = to.wideSamples.data();
            return;
        }
        to.samples.resize(count);
        if (count) std::memcpy(to.samples.data(), from.audio.samples, count * sizeof(int16_t));
        to.item.audio.samples = to.samples.data();
        return;
    }
    // A picture the source keeps alive travels as it is.
    if (from.video.keepAlive) return;
    // Others are stored packed, each plane with a line size of its width,
    // in a buffer the item keeps alive.
    const VideoPicture& p = from.video;
    const size_t lumaBytes = size_t(p.width) * size_t(p.height);
    // Odd sizes round up for chroma: a 5x3 picture needs 15 luma bytes and 3x2 = 6 for each chroma
    // plane, 27 in all.
    const size_t chromaBytes = size_t((p.width + 1) / 2) * size_t((p.height + 1) / 2);
    std::shared_ptr<std::vector<uint8_t>> buffer = pictures_->take(lumaBytes + 2 * chromaBytes);
    uint8_t* out = buffer->data();
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? p.width : (p.width + 1) / 2;
        const int height = plane == 0 ? p.height : (p.height + 1) / 2;
        if (p.linesize[plane] == width) {
            std::memcpy(out, p.data[plane], size_t(width) * size_t(height));
        } else {
            for (int row = 0; row < height; ++row)
                std::memcpy(out + size_t(row) * width, p.data[plane] + size_t(row) * p.linesize[plane], width);
        }
        to.item.video.data[plane] = out;
        to.item.video.linesize[plane] = width;
        out += size_t(width) * size_t(height);
    }
    to.item.video.keepAlive = std::move(buffer);
}

void PrefetchSource::run() {
    while (true) {
        std::unique_ptr<Owned> owned = takeSpare();
        MediaItem item;
        bool more = false;
        try {
            more = inner_->next(item);
            if (more) copyInto(item, *owned);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
            more = false;
        }
        owned->end = !more;
        std::unique_lock<std::mutex> lock(mutex_);
        // The finished item waits here outside the queue, so up to depth_ + 1 decoded items can
        // exist besides the one the caller holds.
        changed_.wait(lock, [&] { return stop_ || ready_.size() < depth_; });
        if (stop_) return;
        ready_.push_back(std::move(owned));
        lock.unlock();
        changed_.notify_all();
        if (!more) return;
    }
}

bool PrefetchSource::next(MediaItem& item) {
    if (!started_) {
        started_ = true;
        thread_ = std::thread(&PrefetchSource::run, this);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Only now may the previous item's sample buffers be reused, because the caller's copy pointed
    // into them until this call.
    if (current_) {
        current_->item.video.keepAlive.reset();  // the picture goes back, unless the sink holds it still
        spare_.push_back(std::move(current_));
    }
    changed_.wait(lock, [&] { return !ready_.empty(); });
    current_ = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
    if (current_->end) {
        // The worker sets failure_ before it queues the end item, so once that item is taken this
        // read needs no lock.
        if (failure_) std::rethrow_exception(failure_);
        return false;
    }
    item = current_->item;
    return true;
}

}  // namespace xwmvapp
