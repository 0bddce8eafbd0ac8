// The memory that decoded pictures may take while they wait (read ahead by a
// reader, held by a writer until its encoders have had them), one budget for
// the whole process: every reader and writer stream open at once takes a
// share of it by its weight, so the process's peak stays the same however many
// conversions run side by side, and however long their inputs are. A share
// is counted in pictures of the stream's own size, with a floor that lets
// the stream go on (more slowly) when the share holds fewer: then the peak is
// that floor's pictures per stream, and a picture size no real file has
// costs a few of its pictures, not the pictures a second's worth would be.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

// The environment setting read when the runtime loads: the budget in MiB, a
// whole number from 16 on. Without it (or with anything else) the budget is
// kDefaultPictureMemoryMiB.
constexpr const char* kPictureMemoryVariable = "XWMV_MEMORY";
constexpr size_t kDefaultPictureMemoryMiB = 192;

class PictureMemoryBudget {
public:
    explicit PictureMemoryBudget(size_t totalBytes) : total(totalBytes) {}
    // The process's budget, sized by the setting.
    static const std::shared_ptr<PictureMemoryBudget>& Process();

    size_t TotalBytes() const { return total; }
    // The weights of the shares held now.
    size_t Claims() const { return claims.load(); }

    // One stream's claim on the budget, for as long as it lives. A writer
    // weighs more than a reader: its encoders are the slower side, and more
    // pictures waiting let more of them run at once.
    class Share {
    public:
        static constexpr size_t kReaderWeight = 1;
        static constexpr size_t kWriterWeight = 2;
        Share(std::shared_ptr<PictureMemoryBudget> budget, size_t weight);
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // The budget split among the shares held now, by weight.
        size_t Bytes() const;
        // How many pictures of pictureBytes the share holds, at least minimum.
        size_t Pictures(size_t pictureBytes, size_t minimum) const;

    private:
        std::shared_ptr<PictureMemoryBudget> budget;
        const size_t weight;
    };

private:
    const size_t total;
    std::atomic<size_t> claims{0};
};
