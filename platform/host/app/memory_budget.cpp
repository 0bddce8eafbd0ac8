/*
 * Turns the budget setting and a picture's size into byte counts and queue lengths, and holds back
 * conversions until their bytes fit. enter() counts a conversion in under mutex_ and hands out a
 * Ticket; releasing or destroying the Ticket calls leave(), which counts it out and wakes the
 * waiters. A JobAdmission must outlive its tickets, since they point back to it.
 */
#include "memory_budget.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace xwmvapp {
namespace {

// Pictures a conversion holds besides its shares of the budget: the
// converter's queue and spare buffers, one reader run's decoder, and two
// writer segments' encoders with their warm-up.
constexpr size_t kFloorPictures = 20;

}  // namespace

void chooseMemoryBudget(bool batch) {
    const std::string mib = std::to_string(batch ? kDefaultMemoryBudgetMiB : kSingleConversionBudgetMiB);
    ::setenv(kMemoryBudgetVariable, mib.c_str(), 0);
}

size_t memoryBudgetBytes() {
    if (const char* text = std::getenv(kMemoryBudgetVariable)) {
        char* end = nullptr;
        const long long mib = std::strtoll(text, &end, 10);
        // "64" gives 67108864 bytes; "64MB", "8" and an empty text fail here and get the default.
        if (end != text && *end == '\0' && mib >= 16 && mib <= (1ll << 20)) return size_t(mib) << 20;
    }
    return kDefaultMemoryBudgetMiB << 20;
}

size_t pictureBytes(const SourceInfo& info) {
    if (!info.hasVideo || info.video.width <= 0 || info.video.height <= 0) return 0;
    const size_t w = size_t(info.video.width), h = size_t(info.video.height);
    // The chroma sides round up: 5x3 takes 15 + 2 * 3 * 2 = 27 bytes.
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

size_t picturesWithin(size_t bytes, size_t picture, size_t most) {
    // std::clamp needs ordered bounds, so most is raised to 2 as well.
    return std::clamp<size_t>(picture ? bytes / picture : most, 2, std::max<size_t>(most, 2));
}

size_t conversionFloorBytes(const SourceInfo& info) { return pictureBytes(info) * kFloorPictures; }

JobAdmission::Ticket& JobAdmission::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = other.owner_;
        bytes_ = other.bytes_;
        other.owner_ = nullptr;
    }
    return *this;
}

void JobAdmission::Ticket::release() {
    if (owner_) owner_->leave(bytes_);
    owner_ = nullptr;
}

JobAdmission::Ticket JobAdmission::enter(size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return running_ == 0 || used_ + bytes <= budget_; });
    used_ += bytes;
    ++running_;
    Ticket ticket;
    // A move clears owner_ in the source. Were it left set, destroying the source here would call
    // leave() and lock mutex_ a second time.
    ticket.owner_ = this;
    ticket.bytes_ = bytes;
    return ticket;
}

size_t JobAdmission::admitted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void JobAdmission::leave(size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        used_ -= bytes;
        --running_;
    }
    // The waiters ask for different sizes, so all of them must test again.
    changed_.notify_all();
}

}  // namespace xwmvapp
