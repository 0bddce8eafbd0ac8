// The building blocks against values worked out by hand and with a decoder
// model that FFmpeg's output confirmed.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "adaptive_rice_coder.h"
#include "cdlms_filter.h"
#include "lossless_format.h"

namespace {

using bitstream::BitWriter;
using wmalossless::AdaptiveRiceCoder;
using wmalossless::CdlmsFilter;
using wmalossless::WmaLosslessFormat;

std::string Bits(const BitWriter& bits, size_t from = 0) {
    std::string text;
    for (size_t i = from; i < bits.BitCount(); ++i) text += bits.BitAt(i) ? '1' : '0';
    return text;
}

template <typename Sample>
void ExpectKnownFilterRun() {
    CdlmsFilter<Sample> filter;
    filter.Reset(16, 12, 16);
    filter.SetSpeed(16);  // a seekable tile
    std::vector<int32_t> values{100, 200,  300,   250,   -50, -400, 0,    1000, 1200, 900,
                                100, -700, -1500, -1000, 0,   800,  1600, 1800, 1200, 0};
    filter.Filter(values.data(), static_cast<int>(values.size()));
    EXPECT_EQ(values, (std::vector<int32_t>{100, 200,  299,   247,  -54, -400, 5,    1000, 1191, 887,
                                            88,  -700, -1485, -970, 18,  785,  1570, 1761, 1165, -13}));
    EXPECT_EQ(filter.Coefficients(),
              (std::vector<int16_t>{112, -8, -14, -16, -6, 10, 20, 18, 4, -6, -8, -6, 0, 8, 10, 4}));
    EXPECT_EQ(filter.Recent(), 12);
}

TEST(CdlmsFilter, MatchesTheDecodersArithmetic) {
    ExpectKnownFilterRun<int16_t>();
    ExpectKnownFilterRun<int32_t>();
}

// Two channels' filters run side by side give what each gives alone, for
// the orders with loops of their own and for the others, in both widths.
template <typename Sample>
void ExpectAlongsideAsAlone(int order, int bits) {
    SCOPED_TRACE("order " + std::to_string(order) + ", " + std::to_string(bits) + " bits");
    std::vector<int32_t> first(3000), second(3000);
    uint32_t seed = 99;
    const int32_t peak = bits == 16 ? 20000 : 5000000;
    for (size_t t = 0; t < first.size(); ++t) {
        seed = seed * 1664525u + 1013904223u;
        first[t] = int32_t(seed >> 8) % peak;
        second[t] = int32_t((t * 37) % 1000) * (peak / 1000) - peak / 2;
    }
    CdlmsFilter<Sample> a, b, aloneA, aloneB;
    for (CdlmsFilter<Sample>* f : {&a, &b, &aloneA, &aloneB}) {
        f->Reset(order, 12, bits);
        f->SetSpeed(16);
    }
    std::vector<int32_t> x = first, y = second, xAlone = first, yAlone = second;
    // Two blocks, so that the window wraps and the state carries over.
    for (int block = 0; block < 2; ++block) {
        a.FilterAlongside(&b, x.data() + block * 1500, y.data() + block * 1500, 1500);
        aloneA.Filter(xAlone.data() + block * 1500, 1500);
        aloneB.Filter(yAlone.data() + block * 1500, 1500);
    }
    EXPECT_EQ(x, xAlone);
    EXPECT_EQ(y, yAlone);
    EXPECT_EQ(a.Coefficients(), aloneA.Coefficients());
    EXPECT_EQ(b.Coefficients(), aloneB.Coefficients());
    EXPECT_EQ(a.Recent(), aloneA.Recent());
}

TEST(CdlmsFilter, TwoFiltersSideBySideGiveWhatEachGivesAlone) {
    for (int order : {8, 16, 32, 48, 64}) {
        ExpectAlongsideAsAlone<int16_t>(order, 16);
        ExpectAlongsideAsAlone<int32_t>(order, 24);
    }
    CdlmsFilter<int16_t> a, b;
    a.Reset(16, 12, 16);
    b.Reset(32, 12, 16);
    std::vector<int32_t> x(8), y(8);
    EXPECT_THROW(a.FilterAlongside(&b, x.data(), y.data(), 8), std::logic_error);
}

TEST(CdlmsFilter, ClampsHistoryToTheSampleRange) {
    // The same run with inputs beyond 16 bits: the 24-bit history keeps them,
    // the 16-bit one clamps, so the predictions part.
    std::vector<int32_t> big(40);
    for (size_t t = 0; t < big.size(); ++t) big[t] = (t % 2 ? 1 : -1) * int32_t(60000 + 1000 * t);
    CdlmsFilter<int16_t> narrow;
    CdlmsFilter<int32_t> wide;
    narrow.Reset(8, 10, 16);
    wide.Reset(8, 10, 24);
    narrow.SetSpeed(16);
    wide.SetSpeed(16);
    std::vector<int32_t> a = big, b = big;
    narrow.Filter(a.data(), 40);
    wide.Filter(b.data(), 40);
    EXPECT_NE(a, b);
}

TEST(AdaptiveRiceCoder, CodesTheWorkedExample) {
    AdaptiveRiceCoder coder;
    coder.Start(1238, 5);
    BitWriter out;
    coder.Encode(-3, out);
    EXPECT_EQ(Bits(out),
              "0"
              "00000000101");
    size_t mark = out.BitCount();
    coder.Encode(40, out);
    mark = out.BitCount();
    coder.Encode(5000, out);
    EXPECT_EQ(Bits(out, mark),
              "11110"
              "11100010000");
}

TEST(AdaptiveRiceCoder, EscapesLongRunsAndCountsWhatItWrites) {
    // With the mean at zero nothing but unary is left: 2 * 40 = 80 needs the escape.
    AdaptiveRiceCoder coder, counter;
    coder.Start(0, 3);
    counter.Start(0, 3);
    const std::vector<int32_t> values{40, 0, -1, 7, 100000, -3, 0, 12};
    for (int32_t value : values) {
        BitWriter out;
        coder.Encode(value, out);
        EXPECT_EQ(static_cast<size_t>(counter.Cost(value)), out.BitCount()) << value;
    }
    AdaptiveRiceCoder fresh;
    fresh.Start(0, 3);
    BitWriter escaped;
    fresh.Encode(40, escaped);
    // 32 ones, the zero, width-1 = 5 in 5 bits, 80 - 32 = 48 in 6 bits.
    EXPECT_EQ(Bits(escaped), std::string(32, '1') + "0" + "00101" + "110000");
    EXPECT_EQ(AdaptiveRiceCoder::Fold(0), 0u);
    EXPECT_EQ(AdaptiveRiceCoder::Fold(-1), 1u);
    EXPECT_EQ(AdaptiveRiceCoder::Fold(1), 2u);
    EXPECT_EQ(AdaptiveRiceCoder::Fold(-2147483647 - 1), 0xFFFFFFFFu);
}

struct FormatCase {
    int rate, channels, bits;
    int frameSamples;
    uint16_t flags;
};

TEST(WmaLosslessFormat, DerivesFrameLengthFlagsAndCodecData) {
    // Frames of at most 1024 samples where the flags allow it (0x4 halves the
    // decoder's length, 0x6 quarters it), shorter with many channels.
    for (const auto& c : {FormatCase{8000, 1, 16, 512, 0x0101}, FormatCase{22050, 2, 16, 1024, 0x0101},
                          FormatCase{44100, 2, 16, 1024, 0x0105}, FormatCase{48000, 2, 24, 1024, 0x0105},
                          FormatCase{96000, 2, 24, 1024, 0x0107}, FormatCase{192000, 2, 24, 2048, 0x0107},
                          FormatCase{48000, 8, 24, 1024, 0x0105}, FormatCase{96000, 6, 24, 1024, 0x0107}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " ch");
        WmaLosslessFormat format(c.rate, c.channels, c.bits);
        EXPECT_EQ(format.FrameSamples(), c.frameSamples);
        EXPECT_EQ(format.DecodeFlags(), c.flags);
        auto data = format.CodecData();
        ASSERT_EQ(data.size(), 18u);
        EXPECT_EQ(data[0] | (data[1] << 8), c.bits);
        uint32_t mask = data[2] | (data[3] << 8) | (data[4] << 16) | (uint32_t(data[5]) << 24);
        EXPECT_EQ(__builtin_popcount(mask), c.channels) << "the decoder takes its channel count from the mask";
        EXPECT_EQ(data[14] | (data[15] << 8), c.flags);
        // Two raw frames fit in one packet's payload; the decoder's reservoir
        // holds a packet and a frame.
        EXPECT_GE(int64_t(format.BlockAlign()) * 8 - 27, 2 * format.MaxFrameBits());
        EXPECT_LT(format.BlockAlign() + format.MaxFrameBits() / 8, 32768 * c.channels);
        EXPECT_LE(format.BlockAlign(), 0xFFFF);
    }
}

TEST(WmaLosslessFormat, RefusesWhatTheDecoderCannotTake) {
    EXPECT_FALSE(WmaLosslessFormat::Check(44100, 2, 8).empty());
    EXPECT_FALSE(WmaLosslessFormat::Check(44100, 2, 20).empty());
    EXPECT_FALSE(WmaLosslessFormat::Check(44100, 0, 16).empty());
    EXPECT_FALSE(WmaLosslessFormat::Check(44100, 9, 16).empty());
    EXPECT_FALSE(WmaLosslessFormat::Check(4000, 2, 16).empty());
    EXPECT_FALSE(WmaLosslessFormat::Check(384000, 2, 24).empty());
    EXPECT_TRUE(WmaLosslessFormat::Check(96000, 8, 24).empty());
    EXPECT_FALSE(WmaLosslessFormat::Check(192000, 8, 24).empty()) << "no frame length fits its packets";
    EXPECT_THROW(WmaLosslessFormat(44100, 2, 32), std::invalid_argument);
}

}  // namespace
