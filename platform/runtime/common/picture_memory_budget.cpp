#include "common/picture_memory_budget.h"

#include <algorithm>
#include <cstdlib>

namespace {

size_t BudgetFromEnvironment() {
    if (const char* text = std::getenv(kPictureMemoryVariable)) {
        char* end = nullptr;
        const long long mib = std::strtoll(text, &end, 10);
        // Less than a few pictures of 1080p would leave every stream at its floor.
        if (end != text && *end == '\0' && mib >= 16 && mib <= (1ll << 20)) return size_t(mib) << 20;
    }
    return kDefaultPictureMemoryMiB << 20;
}

}  // namespace

const std::shared_ptr<PictureMemoryBudget>& PictureMemoryBudget::Process() {
    // Read once, when first used: a host sets it before loading us.
    static const std::shared_ptr<PictureMemoryBudget> budget =
        std::make_shared<PictureMemoryBudget>(BudgetFromEnvironment());
    return budget;
}

PictureMemoryBudget::Share::Share(std::shared_ptr<PictureMemoryBudget> shared, size_t shareWeight)
    : budget(std::move(shared)), weight(std::max<size_t>(shareWeight, 1)) {
    if (budget) budget->claims += weight;
}

PictureMemoryBudget::Share::~Share() {
    if (budget) budget->claims -= weight;
}

size_t PictureMemoryBudget::Share::Bytes() const {
    if (!budget) return 0;
    return budget->total / std::max(budget->claims.load(), weight) * weight;
}

size_t PictureMemoryBudget::Share::Pictures(size_t pictureBytes, size_t minimum) const {
    return std::max(Bytes() / std::max<size_t>(pictureBytes, 1), minimum);
}
