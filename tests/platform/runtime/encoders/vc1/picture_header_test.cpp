#include <gtest/gtest.h>

#include "vc1_test_support.h"

namespace {

// The picture headers field by field, at quantizers on both sides of the
// thresholds that change them: half step (PQINDEX <= 8), uniform or not, and
// the vector-mode code (PQUANT <= 12).
TEST(PictureHeaderTest, IAndPHeadersCarryTheirFieldsInOrder) {
    const int w = 32, h = 32;
    std::vector<TestPicture> pictures;
    for (int i = 0; i < 6; ++i) pictures.push_back(NaturalPicture(w, h, 3.5 * i, 1.25 * i));
    for (int q : {3, 8, 9, 12, 13, 31}) {
        SCOPED_TRACE("quantizer " + std::to_string(q));
        vc1::EncoderSettings s;
        s.width = w;
        s.height = h;
        s.bitRate = 1000000;
        s.fixedQuantizer = q;
        EncodedStream stream = EncodeAll(s, pictures, 333333);
        for (size_t i = 0; i < pictures.size(); ++i) {
            const vc1::EncodedPicture& p = stream.pictures[i];
            ASSERT_EQ(p.keyFrame, i == 0);
            BitReader bits(p.bytes);
            EXPECT_EQ(bits.Read(2), i % 4);             // FRMCNT
            EXPECT_EQ(bits.Read(1), i == 0 ? 0u : 1u);  // PTYPE: I or P
            if (i == 0) {
                EXPECT_EQ(bits.Read(7), 0u);  // buffer fullness
            }
            EXPECT_EQ(bits.Read(5), uint32_t(q));  // PQINDEX = PQUANT (explicit quantizer)
            if (q <= 8) {
                EXPECT_EQ(bits.Read(1), 0u);  // HALFQP
            }
            EXPECT_EQ(bits.Read(1), q <= 8 ? 1u : 0u);  // PQUANTIZER: uniform up to 8
            if (i > 0) {
                // MVMODE: one vector per macroblock, quarter-sample bicubic.
                if (q <= 12) {
                    EXPECT_EQ(bits.Read(1), 1u);
                } else {
                    EXPECT_EQ(bits.Read(2), 1u);
                }
            }
        }
        DecodeResult decoded = DecodeAll(stream, w, h);
        EXPECT_EQ(decoded.log, "");
        ASSERT_EQ(decoded.pictures.size(), pictures.size());
    }
}

}  // namespace
