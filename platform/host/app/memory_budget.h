// The process's memory budget for pictures, as the converter sees it. The
// runtime splits the same budget among its readers and writers (it reads the
// setting when it loads); the converter sizes its own queues and FFmpeg's
// encoders by the picture size against it, and a batch starts a conversion
// only while the pictures the running ones need at the least fit in it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "media_types.h"

namespace xwmvapp {

// The setting the runtime reads too: MiB, from 16 on.
constexpr const char* kMemoryBudgetVariable = "XWMV_MEMORY";
// Unless the setting says otherwise: a batch's conversions split this ...
constexpr size_t kDefaultMemoryBudgetMiB = 192;
// ... and a conversion alone gets this, so that its reader and writer keep
// enough pictures in flight for all the workers.
constexpr size_t kSingleConversionBudgetMiB = 384;

// Before the runtime is loaded: the default for a batch or for one
// conversion, unless the environment sets the budget.
void chooseMemoryBudget(bool batch);
// The budget in bytes: the setting, else the default.
size_t memoryBudgetBytes();
// A decoded 4:2:0 picture's bytes; 0 without video.
size_t pictureBytes(const SourceInfo& info);
// How many of the decoded pictures of this size a queue of at most `most`
// items may hold within bytes, at least 2.
size_t picturesWithin(size_t bytes, size_t pictureBytes, size_t most);
// What one conversion of such pictures holds whatever the budget's shares:
// the pictures in its queues and in the runtime's decoder and encoders.
size_t conversionFloorBytes(const SourceInfo& info);

// The conversions of a batch that run at once: one more starts while the
// floors of those running, its own included, fit in the budget. The first
// always starts, so a conversion larger than the budget runs, alone.
class JobAdmission {
public:
    explicit JobAdmission(size_t budgetBytes) : budget_(budgetBytes) {}

    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept : owner_(other.owner_), bytes_(other.bytes_) { other.owner_ = nullptr; }
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket() { release(); }
        void release();

    private:
        friend class JobAdmission;
        JobAdmission* owner_ = nullptr;
        size_t bytes_ = 0;
    };
    // Waits until bytes fit beside the conversions admitted.
    Ticket enter(size_t bytes);
    size_t admitted() const;

private:
    void leave(size_t bytes);

    const size_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    size_t used_ = 0;
    size_t running_ = 0;
};

}  // namespace xwmvapp
