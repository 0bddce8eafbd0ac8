// The process's picture budget: the streams open at once split it by their
// weights, a stream that closes gives its part back, and a share never holds
// fewer pictures than its floor, whatever their size.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/picture_memory_budget.h"

namespace {

using Share = PictureMemoryBudget::Share;
constexpr size_t kMiB = size_t(1) << 20;

TEST(PictureMemoryBudget, StreamsOpenAtOnceSplitItByWeightAndGiveTheirPartBack) {
    auto budget = std::make_shared<PictureMemoryBudget>(120 * kMiB);
    auto reader = std::make_unique<Share>(budget, Share::kReaderWeight);
    EXPECT_EQ(reader->Bytes(), 120 * kMiB);  // alone: all of it
    auto writer = std::make_unique<Share>(budget, Share::kWriterWeight);
    EXPECT_EQ(reader->Bytes(), 40 * kMiB);
    EXPECT_EQ(writer->Bytes(), 80 * kMiB);
    EXPECT_EQ(budget->Claims(), Share::kReaderWeight + Share::kWriterWeight);
    // Seven more conversions: each stream's part shrinks, the sum stays.
    std::vector<std::unique_ptr<Share>> others;
    for (int i = 0; i < 7; ++i) {
        others.push_back(std::make_unique<Share>(budget, Share::kReaderWeight));
        others.push_back(std::make_unique<Share>(budget, Share::kWriterWeight));
    }
    size_t sum = reader->Bytes() + writer->Bytes();
    for (const auto& s : others) sum += s->Bytes();
    EXPECT_LE(sum, 120 * kMiB);
    EXPECT_GE(sum, 120 * kMiB - 16 * 3);  // what the division leaves over
    EXPECT_EQ(writer->Bytes(), 2 * reader->Bytes());
    others.clear();
    writer.reset();
    EXPECT_EQ(reader->Bytes(), 120 * kMiB);
    reader.reset();
    EXPECT_EQ(budget->Claims(), 0u);
}

TEST(PictureMemoryBudget, ASharesPicturesAreOfTheStreamsSizeWithAFloor) {
    auto budget = std::make_shared<PictureMemoryBudget>(192 * kMiB);
    Share share(budget, 1);
    struct Case {
        size_t width, height, floor, pictures;
    };
    const Case cases[] = {
        {1280, 720, 4, 192 * kMiB / (1280 * 720 * 3 / 2)},
        {1920, 1080, 4, 192 * kMiB / (1920 * 1080 * 3 / 2)},
        // A header that claims 1602x16384: five fit, never more.
        {1602, 16384, 4, 5},
        {16384, 16384, 4, 4},  // none fits: the floor
        {16384, 16384, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(share.Pictures(c.width * c.height * 3 / 2, c.floor), c.pictures);
    }
    EXPECT_EQ(share.Pictures(0, 3), 192 * kMiB);  // no size: no division by zero
}

TEST(PictureMemoryBudget, TheProcessBudgetIsOneForEveryone) {
    EXPECT_EQ(PictureMemoryBudget::Process().get(), PictureMemoryBudget::Process().get());
    EXPECT_GE(PictureMemoryBudget::Process()->TotalBytes(), 16 * kMiB);
}

}  // namespace
