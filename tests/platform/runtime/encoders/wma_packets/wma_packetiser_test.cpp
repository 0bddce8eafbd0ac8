/*
 * Tests the packetiser by packing frames of random bits and reading the packets back with a small
 * independent reader. RandomFrames makes the input, Pack collects the packets, and ExpectDecodable
 * walks them bit by bit, checking headers, padding and sample ranges before it compares the
 * recovered frames with the input. A table of sizes and a run of random streams both go through
 * that path. The remaining tests cover field widths, refused input and frames that ask to open a
 * packet.
 */
#include "wma_packetiser.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bitstream::BitWriter;
using wma_packets::WmaPacketiser;

// The body is the bare payload: the optional length prefix and the closing more-frames bit are not
// in it, and ExpectDecodable counts them separately.
struct InputFrame {
    BitWriter body;
    int64_t start = 0;
    int64_t count = 0;
    bool seekable = false;
    bool startsPacket = false;
};

// Makes one frame per entry of bodyBits, 2048 samples each and back to back in time. Frames 0, 5,
// 10 and so on are seekable, so packets with and without a seekable frame can both occur.
// startsPacket stays false for the caller to set.
std::vector<InputFrame> RandomFrames(const std::vector<size_t>& bodyBits, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<InputFrame> frames;
    int64_t start = 0;
    for (size_t i = 0; i < bodyBits.size(); ++i) {
        InputFrame frame;
        for (size_t b = 0; b < bodyBits[i]; ++b) frame.body.PutBit(random() & 1);
        frame.start = start;
        frame.count = 2048;
        frame.seekable = i % 5 == 0;
        start += frame.count;
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Takes packets after every frame as well as after Finish, as a streaming caller would, so the
// result also depends on packets being handed over once and in order.
std::vector<WmaPacketiser::Packet> Pack(const WmaPacketiser::Settings& settings,
                                        const std::vector<InputFrame>& frames) {
    WmaPacketiser packetiser(settings);
    std::vector<WmaPacketiser::Packet> packets;
    for (const auto& frame : frames) {
        packetiser.AddFrame(frame.body, frame.start, frame.count, frame.seekable, frame.startsPacket);
        for (auto& packet : packetiser.TakePackets()) packets.push_back(std::move(packet));
    }
    packetiser.Finish();
    for (auto& packet : packetiser.TakePackets()) packets.push_back(std::move(packet));
    return packets;
}

// Loads the bytes into a BitWriter only to use its Read and BitAt, which address single bits by
// position.
BitWriter FromBytes(const std::vector<uint8_t>& bytes) {
    BitWriter bits;
    for (uint8_t byte : bytes) bits.Put(byte, 8);
    return bits;
}

// Reads the packets the way the WMA decoders do, knowing each frame's length,
// and checks every rule of the packet layer on the way; the frames it
// recovers must equal the input frames bit for bit.
void ExpectDecodable(const WmaPacketiser::Settings& settings, const std::vector<InputFrame>& frames,
                     const std::vector<WmaPacketiser::Packet>& packets) {
    const int lengthBits = WmaPacketiser::LengthFieldBits(settings.blockAlign);
    const size_t packetBits = static_cast<size_t>(settings.blockAlign) * 8;
    // A frame on the wire is its optional length prefix, its body and one more-frames bit: a
    // 391-bit body without prefix takes 392 bits, so two of them fill a 784-bit payload.
    auto totalBits = [&](size_t f) { return (settings.lengthPrefix ? lengthBits : 0) + frames[f].body.BitCount() + 1; };
    std::vector<BitWriter> recovered(frames.size());
    // This index and the count below carry over from packet to packet; the index moves on only
    // once a frame has been read completely.
    size_t frame = 0;      // the frame being read
    size_t remaining = 0;  // its bits still to come, when it continues from an earlier packet
    for (size_t p = 0; p < packets.size(); ++p) {
        SCOPED_TRACE("packet " + std::to_string(p));
        const auto& packet = packets[p];
        ASSERT_EQ(packet.bytes.size(), static_cast<size_t>(settings.blockAlign));
        BitWriter bits = FromBytes(packet.bytes);
        // The sequence number has four bits, so it wraps from 15 to 0.
        EXPECT_EQ(bits.Read(0, 4), p % 16) << "sequence number";
        EXPECT_FALSE(bits.BitAt(5)) << "spliced";
        size_t previous = bits.Read(6, lengthBits);
        size_t position = 6 + lengthBits;
        const size_t widest = (size_t{1} << lengthBits) - 1;
        // The field gives the bits carried over from an earlier frame and saturates at its widest
        // value. With 100-byte packets, a 2001-bit frame that opens a packet leaves 1217 bits,
        // more than 10 bits can hold, so the next header says 1023; the one after says 433.
        EXPECT_EQ(previous, remaining < widest ? remaining : widest);
        int starts = 0;
        bool seekable = false;
        // -1 means that no frame has set the range yet; real start positions are never negative.
        int64_t firstStart = -1, lastEnd = -1;
        auto readFrameBits = [&](size_t count) {
            recovered[frame].Append(bits, position, count);
            position += count;
        };
        bool nextStartsHere = true;
        if (remaining > 0) {
            size_t take = std::min(remaining, packetBits - position);
            readFrameBits(take);
            remaining -= take;
            // The frame goes on beyond this packet too, so nothing else can start here and the
            // packet takes the sample range of that one frame.
            if (remaining > 0) {
                ASSERT_EQ(position, packetBits);
                nextStartsHere = false;
                firstStart = frames[frame].start;
                lastEnd = frames[frame].start + frames[frame].count;
            } else {
                // A bare continuation followed by padding would decode as a bogus frame.
                ++frame;
                // A continuation that ends here leaves the sample range alone, so the range comes
                // from the frames that start in this packet.
                nextStartsHere = position < packetBits;
                // Its more-frames bit says whether another frame follows here.
                EXPECT_EQ(recovered[frame - 1].BitAt(recovered[frame - 1].BitCount() - 1), nextStartsHere);
            }
        }
        while (nextStartsHere && position < packetBits) {
            ASSERT_LT(frame, frames.size()) << "a frame start past the last frame";
            ++starts;
            // One seekable frame starting here is enough to mark the whole packet; a continued
            // frame does not count.
            seekable = seekable || frames[frame].seekable;
            if (firstStart < 0) firstStart = frames[frame].start;
            lastEnd = frames[frame].start + frames[frame].count;
            size_t total = totalBits(frame);
            // The frame spills over: a 301-bit frame meeting 182 free bits leaves 119 for the next
            // packet. It still counts as starting here, and its full duration is in the range.
            if (total > packetBits - position) {
                remaining = total - (packetBits - position);
                readFrameBits(packetBits - position);
                break;
            }
            readFrameBits(total);
            bool more = recovered[frame].BitAt(total - 1);
            ++frame;
            // With no room left the more-frames bit must be clear, since it speaks only of this
            // packet and not of the stream.
            if (position == packetBits) {
                EXPECT_FALSE(more) << "a frame that fills its packet";
            }
            if (!more) {
                // A clear bit before the end means that the rest is padding, which has to be zero.
                for (; position < packetBits; ++position) ASSERT_FALSE(bits.BitAt(position)) << "padding";
            }
            nextStartsHere = more;
        }
        EXPECT_EQ(packet.frameStarts, starts);
        EXPECT_EQ(bits.BitAt(4), seekable);
        EXPECT_EQ(packet.seekableFrame, seekable);
        EXPECT_EQ(packet.startSample, firstStart);
        EXPECT_EQ(packet.endSample, lastEnd);
    }
    // Since the index moves only past complete frames, this catches both missing frames and a last
    // frame cut short.
    ASSERT_EQ(frame, frames.size()) << "frames lost";
    EXPECT_EQ(remaining, 0u);
    // This forces padding in some cases. Six 351-bit frames laid end to end leave 246 free bits in
    // their third packet, too few for a last frame of 381, so that frame has to open a packet of
    // its own.
    if (!packets.empty()) {
        EXPECT_GT(packets.back().frameStarts, 0) << "the last frame starts in the last packet";
    }
    for (size_t f = 0; f < frames.size(); ++f) {
        size_t offset = settings.lengthPrefix ? lengthBits : 0;
        ASSERT_EQ(recovered[f].BitCount(), totalBits(f));
        if (settings.lengthPrefix) {
            // The prefix counts the whole frame, itself and the more-frames bit included: a
            // 230-bit body with a 10-bit prefix stores 241.
            EXPECT_EQ(recovered[f].Read(0, lengthBits), totalBits(f));
        }
        for (size_t b = 0; b < frames[f].body.BitCount(); ++b)
            ASSERT_EQ(recovered[f].BitAt(offset + b), frames[f].body.BitAt(b)) << "frame " << f << " bit " << b;
    }
}

struct PackingCase {
    const char* name;
    int blockAlign;
    bool lengthPrefix;
    std::vector<size_t> bodyBits;
};

// The tail lets a case end with a frame of another size, since the last frame is the one with
// special placement rules.
std::vector<size_t> Repeat(size_t bits, size_t count, std::vector<size_t> tail = {}) {
    std::vector<size_t> sizes(count, bits);
    sizes.insert(sizes.end(), tail.begin(), tail.end());
    return sizes;
}

class PackingTest : public ::testing::TestWithParam<PackingCase> {};

// Each row picks sizes that drive the packing into one situation, such as exact fits, spills or a
// frame across several packets; the fixed seed keeps failures repeatable.
TEST_P(PackingTest, DecodesEveryFrameUnderThePacketRules) {
    const auto& c = GetParam();
    WmaPacketiser::Settings settings{c.blockAlign, c.lengthPrefix};
    auto frames = RandomFrames(c.bodyBits, 11);
    auto packets = Pack(settings, frames);
    ExpectDecodable(settings, frames, packets);
}

// block_align 100: 800 bits, a 16-bit header, 784 payload bits.
INSTANTIATE_TEST_SUITE_P(
    Packings, PackingTest,
    ::testing::Values(PackingCase{"ManySmallFramesPerPacket", 100, false, Repeat(50, 60)},
                      PackingCase{"TwoFramesFillEachPacketExactly", 100, false, Repeat(391, 9)},
                      PackingCase{"FramesSpillIntoTheNextPacket", 100, false, Repeat(300, 17)},
                      PackingCase{"FramesSpanThreePackets", 100, false, Repeat(2000, 5, {100})},
                      PackingCase{"LastFrameWouldSpillPastAFullPacket", 100, false, Repeat(350, 6, {380})},
                      PackingCase{"ContinuationThenALastFrameThatDoesNotFit", 100, false, {700, 390, 390}},
                      PackingCase{"OneFrame", 100, false, {10}},
                      PackingCase{"LengthPrefixedFrames", 100, true, Repeat(230, 13, {370})},
                      PackingCase{"WindowsSizedPackets", 13375, false, Repeat(8600, 40, {6000})}),
    [](const auto& test) { return std::string(test.param.name); });

// Finish must not emit an empty packet, because there is no frame that could start in it.
TEST(WmaPacketiser, NoFramesGiveNoPackets) {
    WmaPacketiser packetiser({100, false});
    packetiser.Finish();
    EXPECT_TRUE(packetiser.TakePackets().empty());
}

// The length field is just wide enough for the packet's own size in bits: 8 needs 4 bits, 800
// needs 10 and 107000 needs 17. The header adds six fixed bits, hence 17 + 6 = 23.
TEST(WmaPacketiser, HeaderAndPayloadWidthsFollowTheBlockSize) {
    EXPECT_EQ(WmaPacketiser::LengthFieldBits(1), 4);
    EXPECT_EQ(WmaPacketiser::LengthFieldBits(100), 10);
    EXPECT_EQ(WmaPacketiser::LengthFieldBits(13375), 17);
    WmaPacketiser packetiser({13375, false});
    EXPECT_EQ(packetiser.HeaderBits(), 23);
    EXPECT_EQ(packetiser.PayloadBits(), 13375 * 8 - 23);
}

TEST(WmaPacketiser, RejectsBadSettingsAndFramesThatCannotBePlaced) {
    EXPECT_THROW(WmaPacketiser({0, false}), std::invalid_argument);
    EXPECT_THROW(WmaPacketiser({(1 << 21) + 1, false}), std::invalid_argument);

    // A last frame longer than a packet's payload always leaves a packet of
    // continuation and padding.
    WmaPacketiser tooLong({100, false});
    auto frames = RandomFrames({900}, 3);
    // AddFrame accepts the frame, because another could still follow it; only Finish knows that it
    // is the last.
    tooLong.AddFrame(frames[0].body, 0, 2048, true);
    EXPECT_THROW(tooLong.Finish(), std::runtime_error);

    // A length field of 10 bits cannot count 1024 bits.
    WmaPacketiser prefixed({100, true});
    auto big = RandomFrames({1100}, 3);
    // With prefix and more-frames bit the frame would take 1111 bits, above the limit of 1023, and
    // here AddFrame itself refuses.
    EXPECT_THROW(prefixed.AddFrame(big[0].body, 0, 2048, false), std::runtime_error);

    // The frame would fit, so the exception can only come from adding after Finish.
    WmaPacketiser finished({100, false});
    finished.Finish();
    EXPECT_THROW(finished.AddFrame(frames[0].body, 0, 1, false), std::logic_error);
}

// Random packet sizes and frames up to half a payload: the packing must
// always succeed and decode.
TEST(WmaPacketiser, RandomStreamsWithFramesUpToHalfAPayloadAlwaysPack) {
    std::mt19937 random(5);
    for (int stream = 0; stream < 300; ++stream) {
        int blockAlign = 8 + static_cast<int>(random() % 300);
        bool prefix = random() & 1;
        WmaPacketiser::Settings settings{blockAlign, prefix};
        size_t half = static_cast<size_t>(WmaPacketiser(settings).PayloadBits()) / 2;
        size_t overhead = 1 + (prefix ? WmaPacketiser::LengthFieldBits(blockAlign) : 0);
        // Keeps the unsigned subtraction below from wrapping round.
        if (half <= overhead) continue;
        std::vector<size_t> sizes(1 + random() % 30);
        // Leaves room for the overhead, so a whole frame is at most half a payload: 100-byte
        // packets with prefixes allow bodies up to 392 - 11 = 381 bits. Empty bodies occur as
        // well.
        for (auto& size : sizes) size = random() % (half - overhead + 1);
        auto frames = RandomFrames(sizes, stream);
        SCOPED_TRACE("stream " + std::to_string(stream));
        ExpectDecodable(settings, frames, Pack(settings, frames));
    }
}

// A constant-rate encoder running early asks for a fresh packet: the open one
// is padded after its last frame, and the frame opens the next one.
TEST(WmaPacketiser, AFrameThatStartsAPacketPadsTheOpenOne) {
    const WmaPacketiser::Settings settings{100, true};
    auto frames = RandomFrames({100, 100, 100, 100}, 11);
    // Each frame takes 111 bits, so all four would fit in one packet; the second packet exists
    // only because of this request.
    frames[2].startsPacket = true;
    const auto packets = Pack(settings, frames);
    ExpectDecodable(settings, frames, packets);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].frameStarts, 2);
    EXPECT_EQ(packets[1].frameStarts, 2);
    // Nothing is carried over, which shows that the third frame really opens the packet.
    EXPECT_EQ(FromBytes(packets[1].bytes).Read(6, WmaPacketiser::LengthFieldBits(100)), 0u);
}

// Padding may only follow a frame that starts in the packet: after a bare
// continuation the request is not honoured.
TEST(WmaPacketiser, AFrameAfterABareContinuationStaysInItsPacket) {
    const WmaPacketiser::Settings settings{100, true};
    auto frames = RandomFrames({500, 400, 100, 100}, 12);
    // The first two frames take 511 and 411 bits, so 138 bits of the second continue in packet 1.
    // That packet has no frame start when the request arrives; honouring it would give three
    // packets instead of two.
    frames[2].startsPacket = true;
    const auto packets = Pack(settings, frames);
    ExpectDecodable(settings, frames, packets);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].frameStarts, 2);
}

}  // namespace
