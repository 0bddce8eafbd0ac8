// Packets: payloads carry FFmpeg's input padding, zeroed, so that a payload can
// be handed to today's decoders and parsers as it is.
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "framework_internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace host {

namespace {

// A decoded picture travels in a packet of its own size, made and freed once
// per picture. Blocks that large are mapped by the C library one by one, so
// each new one costs a page fault for every 4 KiB written; a few freed ones
// are kept for the packets that follow. Each block begins with its capacity,
// in front of the payload, so that it goes back to the pool whatever the
// packet's size says by then.
class PayloadPool {
public:
    static PayloadPool& Shared() {
        static PayloadPool* pool = new PayloadPool();  // left for the process's end: packets outlive statics
        return *pool;
    }

    uint8_t* Take(size_t capacity) {
        if (capacity >= kLeastPooled) {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = spare_.size(); i-- > 0;) {
                if (CapacityOf(spare_[i]) != capacity) continue;
                uint8_t* block = spare_[i];
                spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(i));
                spareBytes_ -= capacity;
                return block + kHeader;
            }
        }
        auto* block = static_cast<uint8_t*>(::av_malloc(capacity + kHeader));
        if (!block) return nullptr;
        std::memcpy(block, &capacity, sizeof capacity);
        return block + kHeader;
    }

    void Give(uint8_t* payload) {
        if (!payload) return;
        uint8_t* block = payload - kHeader;
        const size_t capacity = CapacityOf(block);
        if (capacity >= kLeastPooled) {
            std::lock_guard<std::mutex> lock(mutex_);
            while (!spare_.empty() && spareBytes_ + capacity > kSpareBytes) {
                spareBytes_ -= CapacityOf(spare_.front());
                ::av_free(spare_.front());
                spare_.erase(spare_.begin());
            }
            if (capacity <= kSpareBytes) {
                spare_.push_back(block);
                spareBytes_ += capacity;
                return;
            }
        }
        ::av_free(block);
    }

private:
    static constexpr size_t kHeader = 64;  // keeps the payload as aligned as av_malloc's blocks
    static constexpr size_t kLeastPooled = size_t(256) << 10;
    static constexpr size_t kSpareBytes = size_t(16) << 20;

    static size_t CapacityOf(const uint8_t* block) {
        size_t capacity = 0;
        std::memcpy(&capacity, block, sizeof capacity);
        return capacity;
    }

    std::mutex mutex_;
    std::vector<uint8_t*> spare_;  // oldest first
    size_t spareBytes_ = 0;
};

void destruct_payload(AVPacket* pkt) {
    PayloadPool::Shared().Give(pkt->data);
    pkt->data = nullptr;
    pkt->size = 0;
}

}  // namespace

void av_init_packet(AVPacket* pkt) {
    if (!pkt) return;
    // data and size are the caller's, as in this generation's contract.
    pkt->pts = AV_NOPTS_VALUE;
    pkt->dts = AV_NOPTS_VALUE;
    pkt->stream_index = 0;
    pkt->flags = 0;
    pkt->duration = 0;
    pkt->destruct = nullptr;
    pkt->priv = nullptr;
    pkt->pos = -1;
}

int av_new_packet(AVPacket* pkt, int size) {
    if (!pkt) return internal::error_code(EINVAL);
    if (size < 0 || size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return internal::error_code(EINVAL);
    auto* data = PayloadPool::Shared().Take(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!data) return internal::error_code(ENOMEM);
    std::memset(data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_init_packet(pkt);
    pkt->data = data;
    pkt->size = size;
    pkt->destruct = destruct_payload;
    return 0;
}

void av_free_packet(AVPacket* pkt) {
    if (!pkt) return;
    if (pkt->destruct) pkt->destruct(pkt);
    pkt->destruct = nullptr;
    pkt->data = nullptr;
    pkt->size = 0;
}

}  // namespace host
