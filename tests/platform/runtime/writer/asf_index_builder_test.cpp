// The index objects: a Simple Index entry per second pointing at the key
// frame at or before it, an Index object of byte offsets for audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asf_layout.h"
#include "writer/asf_index_builder.h"

namespace {

// An arbitrary ID to hand to Build; no expectation reads it back.
const GUID kFileId = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(AsfIndexBuilder, SimpleIndexGivesTheKeyFrameAtOrBeforeEachSecond) {
    AsfIndexBuilder builder({2}, {});
    // Preroll 1 s: key frames at 0, 2 and 4.5 s of content.
    builder.Add(2, 1000, 0, 3);
    // The arguments are the stream, the presentation time in ms with the preroll, and the first
    // and last packet. Both ends count, so 10 to 11 is 2 packets and 20 to 24 is 5.
    builder.Add(2, 3000, 10, 11);
    builder.Add(2, 5500, 20, 24);
    const uint64_t play = 6200 * 10000ULL;  // 6.2 s, preroll included
    const std::string index = Text(builder.Build(kFileId, play, 1444));
    ASSERT_GE(index.size(), 56u);
    EXPECT_EQ(uint64_t(index.size()), asftest::get64(index, 16));
    EXPECT_EQ(10000000u, asftest::get64(index, 40)) << "one entry a second";
    EXPECT_EQ(5u, asftest::get32(index, 48)) << "the largest packet count";
    const uint32_t count = asftest::get32(index, 52);
    ASSERT_EQ(6u + 2u, count) << "floor(play seconds) + 2 entries";
    ASSERT_EQ(56u + 6u * count, index.size());
    // Entry i stands for second i with the preroll included. Entry 0 lies before the first key
    // frame and still takes it; entry 3 meets the one at 3000 ms exactly; entry 5 stays with it,
    // because the next comes at 5500.
    const struct {
        uint32_t packet;
        uint16_t packets;
    } expected[] = {{0, 4}, {0, 4}, {0, 4}, {10, 2}, {10, 2}, {10, 2}, {20, 5}, {20, 5}};
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].packet, asftest::get32(index, 56 + 6 * i));
        EXPECT_EQ(expected[i].packets, asftest::get16(index, 60 + 6 * i));
    }
}

TEST(AsfIndexBuilder, AudioGetsAnIndexOfByteOffsetsThenAnEmptySimpleIndex) {
    AsfIndexBuilder builder({}, {1});
    // Ten blocks 400 ms apart, from 3000 to 6600 ms, each in a packet of its own.
    for (uint32_t i = 0; i < 10; ++i) builder.Add(1, 3000 + i * 400, i, i);
    const std::string index = Text(builder.Build(kFileId, 7000 * 10000ULL, 12375));
    ASSERT_GE(index.size(), 24u);
    const size_t size = size_t(asftest::get64(index, 16));
    ASSERT_LT(size, index.size());
    EXPECT_EQ(1000u, asftest::get32(index, 24)) << "interval, ms";
    EXPECT_EQ(1u, asftest::get16(index, 28)) << "specifiers";
    EXPECT_EQ(1u, asftest::get32(index, 30)) << "blocks";
    EXPECT_EQ(1u, asftest::get16(index, 34)) << "stream";
    EXPECT_EQ(3u, asftest::get16(index, 36)) << "nearest past cleanpoint";
    const uint32_t count = asftest::get32(index, 38);
    ASSERT_EQ(8u, count);
    // 50 bytes precede the offsets, here with one specifier and one block position; eight 4-byte
    // offsets bring the object to 82.
    ASSERT_EQ(50u + 4u * count, size);
    EXPECT_EQ(0u, asftest::get64(index, 42)) << "block position";
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        // Nothing before the preroll's end; then the packet of the block at
        // or before the second.
        uint32_t expected = i * 1000 < 3000 ? 0 : std::min<uint32_t>((i * 1000 - 3000) / 400, 9) * 12375;
        // For i = 4, (4000 - 3000) / 400 rounds down to block 2, at byte 24750. For i = 7 the
        // division gives 10, past the last block, so it is held at 9 and the offset is 111375.
        EXPECT_EQ(expected, asftest::get32(index, 50 + 4 * i));
    }
    // The second object starts right where the first one's declared size ends.
    const std::string simple = index.substr(size);
    ASSERT_EQ(56u, simple.size()) << "an empty Simple Index";
    EXPECT_EQ(0u, asftest::get64(simple, 40));
    EXPECT_EQ(0u, asftest::get32(simple, 52));
}

}  // namespace
