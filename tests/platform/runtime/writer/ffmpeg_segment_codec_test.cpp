// The FFmpeg segment codec: a segment late in the stream is encoded exactly
// like the same pictures at the stream's start, and its packets carry the
// stream indices of their pictures; pictures the buffer has no room for are
// left out, and the key frame loses detail rather than overflow it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "writer/ffmpeg_video_segment_codec.h"
#include "writer/video_rate_plan.h"
#include "common/media_buffer.h"

namespace {

const int kWidth = 160;
const int kHeight = 120;

// Noise that no quantizer codes cheaply, so that the rate control has to work.
std::vector<BYTE> NoisyPicture(int frame) {
    const size_t luma = size_t(kWidth) * kHeight;
    std::vector<BYTE> picture(luma * 3 / 2);
    uint32_t state = 2463534242u + uint32_t(frame) * 7919u;
    for (BYTE& b : picture) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = BYTE(state >> 24);
    }
    return picture;
}

struct Encoded {
    std::vector<int64_t> pts;
    std::vector<std::vector<uint8_t>> bytes;
};

// Encodes count noisy pictures, the first a key frame, with stream indices
// from first on, at bitRate.
Encoded EncodeFrom(int64_t first, int count, double bitRate = 4000000) {
    FfmpegVideoSettings settings;
    settings.codec = avcodec_find_encoder_by_name("wmv2");
    settings.width = kWidth;
    settings.height = kHeight;
    settings.bitRate = 200000;
    settings.timeBaseNum = 1;
    settings.timeBaseDen = 30;
    settings.gopSize = count;
    Encoded result;
    VideoRatePlan plan(bitRate, 1000, 1, FfmpegVideoSegmentCodec::Model(settings));
    const LONGLONG duration = 10000000 / 30;
    SegmentRatePlan segment = plan.Plan(0, duration * count, count, 80.0 * (count - 1));
    std::unique_ptr<VideoSegmentCodec> codec;
    EXPECT_EQ(S_OK, FfmpegVideoSegmentCodec::Factory(settings)(segment, &codec));
    if (!codec) return result;
    std::vector<AVPacket*> packets;
    for (int i = 0; i < count; ++i) {
        std::vector<BYTE> bytes = NoisyPicture(i);
        MediaBuffer* sample = MediaBuffer::Create(DWORD(bytes.size()));
        EXPECT_NE(sample, nullptr);
        if (!sample) break;
        std::copy(bytes.begin(), bytes.end(), sample->Data());
        sample->SetLength(DWORD(bytes.size()));
        VideoSegmentPicture picture;
        picture.sample = sample;
        picture.planes[0] = sample->Data();
        picture.planes[1] = sample->Data() + kWidth * kHeight;
        picture.planes[2] = picture.planes[1] + kWidth * kHeight / 4;
        picture.strides[0] = kWidth;
        picture.strides[1] = picture.strides[2] = kWidth / 2;
        picture.index = first + i;
        picture.duration = duration;
        picture.activity = 60;
        picture.change = 80;
        EXPECT_EQ(S_OK, codec->Encode(picture, i == 0, packets));
        sample->Release();
    }
    EXPECT_EQ(S_OK, codec->Finish(packets));
    for (AVPacket*& p : packets) {
        result.pts.push_back(p->pts);
        result.bytes.emplace_back(p->data, p->data + p->size);
        av_packet_free(&p);
    }
    return result;
}

TEST(FfmpegSegmentCodec, ALateSegmentIsEncodedLikeTheSamePicturesAtTheStart) {
    const int count = 45;
    const Encoded atStart = EncodeFrom(0, count, 20000000);
    ASSERT_EQ(atStart.bytes.size(), size_t(count));
    for (int64_t first : {int64_t(30), int64_t(900), int64_t(1) << 40}) {
        SCOPED_TRACE("first index " + std::to_string(first));
        const Encoded late = EncodeFrom(first, count, 20000000);
        ASSERT_EQ(late.bytes.size(), size_t(count));
        size_t startBytes = 0, lateBytes = 0;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(late.pts[size_t(i)], first + i);
            startBytes += atStart.bytes[size_t(i)].size();
            lateBytes += late.bytes[size_t(i)].size();
        }
        EXPECT_EQ(lateBytes, startBytes);
        EXPECT_TRUE(late.bytes == atStart.bytes) << "the packets differ from those at the stream's start";
    }
}

TEST(FfmpegSegmentCodec, NoiseAtALowRateStaysInsideTheBuffer) {
    // One second of buffer at 100 kbit/s: the noise's key frame alone takes
    // several times that at the coarsest quantizer.
    const int count = 30;
    const Encoded low = EncodeFrom(0, count, 100000);
    ASSERT_FALSE(low.bytes.empty());
    EXPECT_LT(low.bytes.size(), size_t(count)) << "no picture was left out";
    EXPECT_EQ(low.pts.front(), 0);
    size_t bits = 0;
    for (const std::vector<uint8_t>& packet : low.bytes) bits += packet.size() * 8;
    // The buffer (100 kbit) and a second's rate at most.
    EXPECT_LE(bits, size_t(200000));
    const Encoded high = EncodeFrom(0, count);
    EXPECT_GT(high.bytes.front().size(), 2 * low.bytes.front().size()) << "the key frame kept its detail";
}

}  // namespace
