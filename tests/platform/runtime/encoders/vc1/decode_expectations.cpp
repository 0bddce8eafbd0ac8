/*
 * Decodes the stream once, then holds each picture against its source, the encoder's
 * reconstruction and its key frame flag.
 */
#include "decode_expectations.h"

#include <gtest/gtest.h>

void ExpectDecodes(const EncodedStream& stream, const std::vector<TestPicture>& pictures, double floor) {
    // Every picture is taken to have the first one's size, so `pictures` must not be empty.
    DecodeResult decoded = DecodeAll(stream, pictures[0].width, pictures[0].height);
    EXPECT_FALSE(decoded.failed);
    EXPECT_EQ(decoded.log, "");
    // A wrong count returns here, before the loop can index past the decoded pictures; the caller
    // still runs on.
    ASSERT_EQ(decoded.pictures.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_GE(Psnr(pictures[i], decoded.pictures[i]), floor) << "picture " << i;
        // The encoder predicts from exactly what the decoder shows: no drift.
        EXPECT_TRUE(decoded.pictures[i].bytes == stream.reconstructions[i]) << "picture " << i;
        EXPECT_EQ(decoded.keyFrames[i], stream.Shown(i).keyFrame) << "picture " << i;
    }
}
