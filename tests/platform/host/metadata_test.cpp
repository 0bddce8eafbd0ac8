// Metadata lists, rational helpers and packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_framework.h"

using namespace host;

namespace {

// Checks the host framework's metadata list, rational helpers and packet allocation. A metadata
// list starts as a null pointer; av_metadata_set takes the pointer's address so that it can create
// the list, and av_metadata_free releases it. AllTags reads a list back in order: an empty key
// with AV_METADATA_IGNORE_SUFFIX is a prefix of every key, and passing the last tag back moves the
// search on. The rational and packet tests share no state with the metadata tests.
std::vector<std::string> AllTags(AVMetadata* m) {
    std::vector<std::string> out;
    const AVMetadataTag* tag = nullptr;
    while ((tag = av_metadata_get(m, "", tag, AV_METADATA_IGNORE_SUFFIX)))
        out.push_back(std::string(tag->key) + "=" + tag->value);
    return out;
}

TEST(MetadataTest, SetReplaceRemoveKeepOrder) {
    AVMetadata* m = nullptr;
    // A null pointer counts as an empty list, so counting and lookup work before the first set.
    EXPECT_EQ(0, av_metadata_count(m));
    EXPECT_EQ(nullptr, av_metadata_get(m, "title", nullptr, 0));
    ASSERT_EQ(0, av_metadata_set(&m, "title", "First"));
    ASSERT_NE(nullptr, m);
    ASSERT_EQ(0, av_metadata_set(&m, "author", "Someone"));
    ASSERT_EQ(0, av_metadata_set(&m, "comment", "c"));
    EXPECT_EQ((std::vector<std::string>{"title=First", "author=Someone", "comment=c"}), AllTags(m));

    // Keys match without regard to case, and the new spelling is stored along with the new value.
    ASSERT_EQ(0, av_metadata_set(&m, "TITLE", "Second"));  // replaces, in place
    EXPECT_EQ(3, av_metadata_count(m));
    EXPECT_EQ((std::vector<std::string>{"TITLE=Second", "author=Someone", "comment=c"}), AllTags(m));

    ASSERT_EQ(0, av_metadata_set(&m, "author", nullptr));  // removes
    EXPECT_EQ((std::vector<std::string>{"TITLE=Second", "comment=c"}), AllTags(m));
    // Removing an absent key succeeds and changes nothing, whereas a null key is an error.
    EXPECT_EQ(0, av_metadata_set(&m, "absent", nullptr));
    EXPECT_EQ(2, av_metadata_count(m));
    EXPECT_LT(av_metadata_set(&m, nullptr, "x"), 0);
    av_metadata_free(&m);
    EXPECT_EQ(nullptr, m);
    av_metadata_free(&m);
}

TEST(MetadataTest, ValuesAreCopies) {
    AVMetadata* m = nullptr;
    std::string value = "original";
    av_metadata_set(&m, "k", value.c_str());
    // If the list had kept the caller's pointer, the lookup would now read "Xriginal".
    value[0] = 'X';
    EXPECT_STREQ("original", av_metadata_get(m, "k", nullptr, 0)->value);
    av_metadata_free(&m);
}

TEST(MetadataTest, LookupFlags) {
    AVMetadata* m = nullptr;
    // The order of these calls matters: "titl" as a prefix fits both "Title" and "titled", and the
    // earlier one must win with "a".
    av_metadata_set(&m, "Title", "a");
    av_metadata_set(&m, "WM/AlbumTitle", "b");
    av_metadata_set(&m, "WM/AlbumArtist", "c");
    av_metadata_set(&m, "titled", "d");
    struct Case {
        const char* key;
        int flags;
        const char* expected;  // the first value found, or none
    };
    const Case cases[] = {
        {"title", 0, "a"},
        {"Title", AV_METADATA_MATCH_CASE, "a"},
        {"title", AV_METADATA_MATCH_CASE, nullptr},
        {"titl", 0, nullptr},
        {"titl", AV_METADATA_IGNORE_SUFFIX, "a"},
        {"wm/album", AV_METADATA_IGNORE_SUFFIX, "b"},
        {"wm/album", AV_METADATA_IGNORE_SUFFIX | AV_METADATA_MATCH_CASE, nullptr},
        {"WM/AlbumArtist", 0, "c"},
        {"titled", 0, "d"},
        {"nothing", AV_METADATA_IGNORE_SUFFIX, nullptr},
    };
    for (const Case& c : cases) {
        const AVMetadataTag* tag = av_metadata_get(m, c.key, nullptr, c.flags);
        if (c.expected) {
            ASSERT_NE(nullptr, tag) << c.key << " flags " << c.flags;
            EXPECT_STREQ(c.expected, tag->value) << c.key << " flags " << c.flags;
        } else {
            EXPECT_EQ(nullptr, tag) << c.key << " flags " << c.flags;
        }
    }
    // Iteration continues after prev.
    const AVMetadataTag* first = av_metadata_get(m, "WM/", nullptr, AV_METADATA_IGNORE_SUFFIX);
    // The search resumes behind "WM/AlbumTitle" and reaches "WM/AlbumArtist"; after that only
    // "titled" is left, which lacks the prefix.
    const AVMetadataTag* second = av_metadata_get(m, "WM/", first, AV_METADATA_IGNORE_SUFFIX);
    ASSERT_NE(nullptr, second);
    EXPECT_STREQ("c", second->value);
    EXPECT_EQ(nullptr, av_metadata_get(m, "WM/", second, AV_METADATA_IGNORE_SUFFIX));
    const AVMetadataTag stranger{nullptr, nullptr};
    // A prev tag that is not in the list gives null rather than a fresh start, although the empty
    // key would fit every tag.
    EXPECT_EQ(nullptr, av_metadata_get(m, "", &stranger, AV_METADATA_IGNORE_SUFFIX));
    av_metadata_free(&m);
}

TEST(RationalTest, NearestFractionWithinBound) {
    struct Case {
        double value;
        int max;
        int num;
        int den;
    };
    // The bound holds for both parts of the fraction. For pi and 100, 311/99 would be closer, but
    // its numerator is too large, so 22/7 is expected.
    const Case cases[] = {
        {25.0, 1001000, 25, 1},
        {30000.0 / 1001.0, 1001000, 30000, 1001},
        {24000.0 / 1001.0, 1001000, 24000, 1001},
        {29.97, 1001000, 2997, 100},  // exactly representable within the bound
        {29.97, 1000, 989, 33},       // numerator bounded too
        {0.5, 100, 1, 2},
        {1.0 / 3.0, 10, 1, 3},
        {3.14159265358979, 100, 22, 7},
        {0.0, 1001000, 0, 1},
    };
    for (const Case& c : cases) {
        const AVRational q = av_d2q(c.value, c.max);
        EXPECT_EQ(c.num, q.num) << c.value << " max " << c.max;
        EXPECT_EQ(c.den, q.den) << c.value << " max " << c.max;
    }
    EXPECT_EQ(10000000, av_rescale_q(25, AVRational{1, 25}, AVRational{1, 10000000}));
    // The value is multiplied by the first unit and divided by the second: 1001 * 1001 / 30000 *
    // 10000000 = 334000333.3, rounded to a whole number.
    EXPECT_EQ(334000333, av_rescale_q(1001, AVRational{1001, 30000}, AVRational{1, 10000000}));
    EXPECT_EQ(2500, av_rescale_q(2500000, AVRational{1, AV_TIME_BASE}, AVRational{1, 1000}));
}

TEST(PacketTest, NewPacketHasZeroedPaddingAndFreesItself) {
    AVPacket pkt;
    // The address is only compared and never read through.
    pkt.data = reinterpret_cast<uint8_t*>(0x1);  // av_init_packet leaves data and size alone
    pkt.size = 77;
    av_init_packet(&pkt);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(0x1), pkt.data);
    EXPECT_EQ(77, pkt.size);
    EXPECT_EQ(AV_NOPTS_VALUE, pkt.pts);
    EXPECT_EQ(AV_NOPTS_VALUE, pkt.dts);
    EXPECT_EQ(-1, pkt.pos);
    EXPECT_EQ(nullptr, pkt.destruct);

    // Even size 0 must give a non-null data pointer, because the zeroed padding still follows the
    // empty payload.
    for (int size : {0, 1, 4096}) {
        ASSERT_EQ(0, av_new_packet(&pkt, size));
        ASSERT_NE(nullptr, pkt.data);
        EXPECT_EQ(size, pkt.size);
        EXPECT_NE(nullptr, pkt.destruct);
        EXPECT_EQ(AV_NOPTS_VALUE, pkt.pts);
        for (int i = 0; i < AVPROBE_PADDING_SIZE; ++i) EXPECT_EQ(0, pkt.data[size + i]);
        // Size 0 has no last byte; the index would be -1.
        if (size > 0) pkt.data[size - 1] = 0xFF;
        av_free_packet(&pkt);
        EXPECT_EQ(nullptr, pkt.data);
        EXPECT_EQ(0, pkt.size);
        // A second free must cope with null data, and the next round fills the same packet again.
        av_free_packet(&pkt);
    }
    EXPECT_LT(av_new_packet(&pkt, -1), 0);
}

}  // namespace
