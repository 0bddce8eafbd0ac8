// The data packetiser: packet headers as the Windows runtime writes them,
// whole audio objects, split video objects, padding and send times.
#include <gtest/gtest.h>

#include <vector>

#include "asf_layout.h"
#include "writer/asf_data_packetiser.h"

namespace {

AsfMediaObject Object(int stream, uint32_t timeMs, uint32_t endMs, const std::vector<uint8_t>& data, bool video) {
    AsfMediaObject o;
    o.stream = stream;
    // Presentation is set one second after sending, so a payload time in the checks is the send
    // time plus 1000.
    o.presentationMs = timeMs + 1000;
    o.sendMs = timeMs;
    o.endMs = endMs;
    o.splittable = video;
    // Only a video object at time 0 counts as a key frame; a test that wants another one sets the
    // flag itself.
    o.keyFrame = video && timeMs == 0;
    // The object borrows the bytes, so the vector passed in must outlive its use.
    o.data = data.data();
    o.size = data.size();
    return o;
}

// The packets as a file's data, behind a header that only gives their size.
asftest::AsfLayout Parse(const std::vector<uint8_t>& packets, uint32_t packetSize) {
    return asftest::parseAsf(asftest::fileAroundPackets(std::string(packets.begin(), packets.end()), packetSize));
}

TEST(AsfDataPacketiser, AnAudioBlockFillsAPacketOfItsSizePlus31WithFourBytesOfPadding) {
    const uint32_t block = 4459;
    // The 31 bytes are 12 of packet header, 15 of payload header and 4 left over: 4459 + 27 = 4486
    // in a packet of 4490. The 4 is what out[5] must show.
    AsfDataPacketiser packetiser(block + 31);
    std::vector<uint8_t> bytes(block, 0x5A);
    uint64_t first = 9, last = 9;
    for (uint32_t i = 0; i < 3; ++i) {
        packetiser.Add(Object(1, i * 371, (i + 1) * 371, bytes, false), &first, &last);
        EXPECT_EQ(first, last) << "an audio block is split";
    }
    packetiser.Flush();
    ASSERT_EQ(3u, packetiser.PacketCount());
    const std::vector<uint8_t>& out = packetiser.Ready();
    ASSERT_EQ(3u * (block + 31), out.size());
    // EC present with two bytes, one payload with a BYTE padding length,
    // property flags 0x5D.
    EXPECT_EQ(0x82, out[0]);
    EXPECT_EQ(0x08, out[3]);
    EXPECT_EQ(0x5D, out[4]);
    EXPECT_EQ(4, out[5]) << "padding";
    asftest::AsfLayout layout = Parse(out, block + 31);
    ASSERT_EQ(3u, layout.packets.size());
    ASSERT_EQ(3u, layout.payloads.size());
    // Packet i holds block i alone. For i = 2 that means sent at 742, lasting 371 and presented at
    // 1742.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(uint32_t(i * 371), layout.packets[i].sendMs);
        EXPECT_EQ(371, layout.packets[i].durationMs);
        EXPECT_EQ(block, layout.payloads[i].length);
        EXPECT_EQ(block, layout.payloads[i].objectSize);
        EXPECT_EQ(uint32_t(1000 + i * 371), layout.payloads[i].timeMs);
        EXPECT_FALSE(layout.payloads[i].keyFrame) << "audio payloads carry no key-frame bit";
    }
    // Indexed by stream number, and counting whole packets with their headers and padding: 3 x
    // 4490 = 13470.
    EXPECT_EQ(3u * (block + 31), packetiser.StreamBytes()[1]);
    EXPECT_EQ(3 * 371u, packetiser.SendEndMs());
}

TEST(AsfDataPacketiser, SmallObjectsShareAPacketAndLargeOnesSplitAcrossPackets) {
    const uint32_t packetSize = 1444;
    AsfDataPacketiser packetiser(packetSize);
    std::vector<std::vector<uint8_t>> objects;
    // Sizes 100 to 109, 1045 bytes together, which leaves 399 bytes of one packet for headers.
    for (int i = 0; i < 10; ++i) objects.emplace_back(size_t(100 + i), uint8_t(i));
    objects.emplace_back(5000, 0xEE);  // a key frame three packets long
    uint64_t first = 0, last = 0;
    uint64_t bigFirst = 0, bigLast = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
        bool big = objects[i].size() == 5000;
        AsfMediaObject o = Object(2, uint32_t(i * 40), uint32_t(i * 40 + 40), objects[i], true);
        // Replaces the flag Object set for time 0, so the 5000-byte object is the only key frame.
        o.keyFrame = big;
        packetiser.Add(o, big ? &bigFirst : &first, big ? &bigLast : &last);
    }
    packetiser.Flush();
    // Three packets hold 4332 bytes even without headers, so the object needs at least four, and
    // last minus first must be 3 or more.
    EXPECT_GT(bigLast - bigFirst, 2u) << "5,000 bytes fit in fewer than 4 packets of 1,444";
    asftest::AsfLayout layout = Parse(packetiser.Ready(), packetSize);
    ASSERT_EQ(packetiser.PacketCount(), layout.packets.size());
    EXPECT_GT(layout.packets[0].payloads, 5) << "small objects are packed together";
    // The pieces of the big object give it back whole, in order.
    size_t bigBytes = 0;
    // Each piece must start where the one before ended, which catches gaps, overlaps and swapped
    // pieces. The total afterwards catches a missing end.
    uint32_t nextOffset = 0;
    for (const asftest::AsfPayload& p : layout.payloads) {
        if (p.objectSize != 5000) continue;
        EXPECT_EQ(nextOffset, p.offsetInObject);
        EXPECT_TRUE(p.keyFrame);
        nextOffset += uint32_t(p.length);
        bigBytes += p.length;
    }
    EXPECT_EQ(5000u, bigBytes);
    uint32_t send = 0;
    for (const asftest::AsfPacket& p : layout.packets) {
        EXPECT_GE(p.sendMs, send) << "send times never decrease";
        send = p.sendMs;
    }
    uint64_t streamBytes = 0;
    // Only stream 2 is used, but the sum over all entries must still account for every packet at
    // its full size.
    for (uint64_t b : packetiser.StreamBytes()) streamBytes += b;
    EXPECT_EQ(layout.packets.size() * packetSize, streamBytes);
}

TEST(AsfDataPacketiser, PaddingOverAByteTakesAWordField) {
    struct Case {
        size_t objectSize;
        uint8_t lengthFlags;
        // The padding length field is itself part of the packet. An object of 718 bytes leaves
        // 1000 - 12 - 15 - 718 = 255, which fits a BYTE. One of 717 would leave 256, so the field
        // grows to a WORD, the header to 13 bytes, and the padding is 255 again. With 100 bytes it
        // is 872.
        size_t padding;
    } cases[] = {
        {1000 - 12 - 15 - 255, 0x08, 255},  // the most a BYTE holds
        {1000 - 12 - 15 - 256, 0x10, 255},  // one more: the WORD takes it
        {100, 0x10, 1000 - 13 - 15 - 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objectSize);
        AsfDataPacketiser packetiser(1000);
        std::vector<uint8_t> bytes(c.objectSize, 1);
        uint64_t first = 0, last = 0;
        packetiser.Add(Object(1, 0, 20, bytes, false), &first, &last);
        // The object fills only part of the packet, so Flush is what completes it to the full 1000
        // bytes.
        packetiser.Flush();
        const std::vector<uint8_t>& out = packetiser.Ready();
        ASSERT_EQ(1000u, out.size());
        EXPECT_EQ(c.lengthFlags, out[3]);
        asftest::AsfLayout layout = Parse(out, 1000);
        ASSERT_EQ(1u, layout.packets.size());
        EXPECT_EQ(c.padding, layout.packets[0].padding);
        ASSERT_EQ(1u, layout.payloads.size());
        EXPECT_EQ(c.objectSize, layout.payloads[0].length);
    }
}

TEST(AsfDataPacketiser, SendTimesFollowTheEarliestObjectAndNeverGoBack) {
    AsfDataPacketiser packetiser(500);
    // Two objects of 400 bytes don't fit in 500 and these may not be split, so each gets a packet
    // of its own.
    std::vector<uint8_t> bytes(400, 3);
    uint64_t first = 0, last = 0;
    packetiser.Add(Object(1, 100, 200, bytes, false), &first, &last);
    packetiser.Add(Object(2, 50, 90, bytes, false), &first, &last);  // earlier, in a later packet
    packetiser.Add(Object(1, 300, 400, bytes, false), &first, &last);
    packetiser.Flush();
    asftest::AsfLayout layout = Parse(packetiser.Ready(), 500);
    ASSERT_EQ(3u, layout.packets.size());
    EXPECT_EQ(100u, layout.packets[0].sendMs);
    // The second object asks for 50 but follows a packet sent at 100, so it is raised to 100. Its
    // end at 90 then lies before its send time, and the duration is held at 0 instead of going
    // negative.
    EXPECT_EQ(100u, layout.packets[1].sendMs);
    EXPECT_EQ(0, layout.packets[1].durationMs) << "it ended before it could be sent";
    EXPECT_EQ(300u, layout.packets[2].sendMs);
    EXPECT_EQ(400u, packetiser.SendEndMs());
}

}  // namespace
