/*
 * Codes clips with B pictures and decodes them again, requiring the decoder's pictures to equal
 * the encoder's reconstructions. The first test drives the picture coder directly to reach each
 * prediction mode; the rest go through the encoder, either with its own rate control or with
 * quantizers and limits given by the caller. A B picture needs the reference shown after it, so
 * coding order and shown order differ, and much of the code here maps one to the other. Others
 * check where B pictures must not appear: before a key frame or a new scene.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture_coder.h"
#include "sequence_header.h"
#include "decode_expectations.h"
#include "vc1_test_support.h"

namespace {

// Copies only the visible part of each row, leaving out the padding around the planes, into one
// run of luma, cb and cr that can be compared with a decoded picture's bytes. Chroma sizes round
// up, so a width of 17 gives 9.
std::vector<uint8_t> Packed(const vc1::PaddedPicture& picture, int w, int h) {
    std::vector<uint8_t> out;
    const vc1::PaddedPlane* planes[3] = {&picture.luma, &picture.cb, &picture.cr};
    for (int i = 0; i < 3; ++i) {
        int pw = i == 0 ? w : (w + 1) / 2, ph = i == 0 ? h : (h + 1) / 2;
        for (int y = 0; y < ph; ++y) out.insert(out.end(), planes[i]->Row(y), planes[i]->Row(y) + pw);
    }
    return out;
}

void AddNoise(TestPicture& picture, unsigned seed, int amplitude) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    // Adds in int and clamps before narrowing, since a sum below 0 or above 255 would otherwise
    // wrap. The noise goes into all three planes.
    for (uint8_t& sample : picture.bytes) sample = uint8_t(std::clamp(int(sample) + noise(random), 0, 255));
}

// Copies luma rows [from, to) and the chroma rows under them.
void CopyRows(const TestPicture& from, TestPicture& to, int first, int last) {
    for (int plane = 0; plane < 3; ++plane) {
        int shift = plane == 0 ? 0 : 1;
        // Chroma has half the rows: luma rows 32 to 64 become chroma rows 16 to 32. The bounds
        // have to be even for the planes to stay in step.
        for (int y = first >> shift; y < (last >> shift); ++y)
            std::copy(from.Plane(plane) + y * from.Stride(plane), from.Plane(plane) + (y + 1) * from.Stride(plane),
                      to.Plane(plane) + y * to.Stride(plane));
    }
}

// The B picture between an I and a P picture, in four bands of two
// macroblock rows: the picture before (forward), the picture after
// (backward), the motion halfway (direct), and a scene both noisy
// references show moved alike, whose noise their mean halves (both).
TEST(BPictureTest, EveryModeIsChosenAndDecodesAsReconstructed) {
    const int w = 96, h = 128, q = 6;
    TestPicture before = NaturalPicture(w, h, 0, 0), after = NaturalPicture(w, h, 6, 4);
    // Its offset (3, 2) is half of the later picture's (6, 4). Rows 64 to 96 are not overwritten
    // below, so they keep this halfway motion and suit the direct mode.
    TestPicture between = NaturalPicture(w, h, 3, 2);
    CopyRows(before, between, 0, 32);
    CopyRows(after, between, 32, 64);
    // Both start as the same clean picture and then get noise from different seeds. Because the
    // two noises are independent, their mean lies closer to the clean scene in moved than either
    // reference does, which favours predicting from both.
    TestPicture noisyBefore = NaturalPicture(w, h, 0, 0, 1), noisyAfter = noisyBefore;
    TestPicture moved = NaturalPicture(w, h, 1, 0, 1);
    AddNoise(noisyBefore, 1, 14);
    AddNoise(noisyAfter, 2, 14);
    CopyRows(noisyBefore, before, 96, 128);
    CopyRows(noisyAfter, after, 96, 128);
    CopyRows(moved, between, 96, 128);

    // The header tells the decoder which tools the stream uses, and flags below tells the coder
    // the same. The two have to agree, or the decoder would read the pictures' bits by another
    // syntax; maxBFrames here goes with bPictures there.
    vc1::SequenceHeader fields;
    fields.quantizer = 1;
    fields.loopFilter = true;
    fields.variableTransform = true;
    fields.maxBFrames = 1;
    EncodedStream stream;
    stream.header = fields.Pack();
    vc1::SequenceFlags flags{true, true, true};
    flags.bPictures = true;
    vc1::PictureCoder coder((w + 15) / 16, (h + 15) / 16, flags);
    vc1::PictureOutcome outcome;
    // Coding order, not shown order: the B picture goes last because both its references have to
    // be coded first.
    const TestPicture* order[3] = {&before, &after, &between};
    std::vector<uint8_t> shown[3];
    for (int i = 0; i < 3; ++i) {
        const uint8_t* planes[3] = {order[i]->Plane(0), order[i]->Plane(1), order[i]->Plane(2)};
        const int strides[3] = {order[i]->Stride(0), order[i]->Stride(1), order[i]->Stride(2)};
        coder.LoadSource(planes, strides, w, h);
        vc1::PictureSettings settings;
        settings.intra = i == 0;
        settings.pquant = q;
        settings.uniform = true;
        settings.frameCounter = i;
        settings.rnd = i == 0 ? 1 : 0;
        if (i < 2) {
            coder.Code(settings, &outcome);
            // Commit follows each of the two references and not the B picture, from which nothing
            // is predicted.
            coder.Commit();
        } else {
            coder.CodeB(settings, &outcome);
        }
        vc1::EncodedPicture picture;
        picture.bytes = outcome.bytes;
        picture.keyFrame = i == 0;
        stream.pictures.push_back(picture);
        // Maps coding order to shown order: 0 stays 0, the later reference goes to 2 and the B
        // picture to 1.
        shown[i == 0 ? 0 : i == 1 ? 2 : 1] = Packed(coder.Current(), w, h);
    }
    const char* modes[4] = {"direct", "forward", "backward", "both"};
    // outcome was last filled by CodeB, so these counts are the B picture's. Each band was built
    // to make one mode the best choice.
    for (int m = 0; m < 4; ++m) EXPECT_GT(outcome.macroblocksByMode[m], 0) << modes[m];
    EXPECT_GT(outcome.skippedMacroblocks, 0);

    DecodeResult decoded = DecodeAll(stream, w, h);
    EXPECT_FALSE(decoded.failed);
    EXPECT_EQ(decoded.log, "");
    ASSERT_EQ(decoded.pictures.size(), 3u);
    const TestPicture* sources[3] = {&before, &between, &after};
    for (int i = 0; i < 3; ++i) {
        // Has to match byte for byte, since any difference in a reference would spread to the
        // pictures predicted from it. The PSNR check is separate: it compares with the source,
        // which a wrong but consistent coder would miss.
        EXPECT_TRUE(decoded.pictures[i].bytes == shown[i]) << "picture " << i;
        EXPECT_GE(Psnr(*sources[i], decoded.pictures[i]), 30) << "picture " << i;
    }
}

enum class Motion { kPan, kFast, kNoise };

// One clip and the settings to code it with. psnrFloor is the lowest quality accepted, so it
// depends on the content and on how coarse the coding is.
struct BStreamCase {
    const char* name;
    int width, height, frames;
    Motion motion;
    int fixedQuantizer;  // 0: rate controlled
    uint32_t bitRate;
    double psnrFloor;
};

// The steps are fractions of a sample, so most pictures need interpolated prediction. Noise
// pictures get a new seed each, so none can be predicted from another.
std::vector<TestPicture> Clip(const BStreamCase& c) {
    std::vector<TestPicture> pictures;
    for (int i = 0; i < c.frames; ++i) {
        if (c.motion == Motion::kNoise)
            pictures.push_back(NoisePicture(c.width, c.height, unsigned(i)));
        else if (c.motion == Motion::kFast)
            pictures.push_back(NaturalPicture(c.width, c.height, -7.75 * i, 5.25 * i));
        else
            pictures.push_back(NaturalPicture(c.width, c.height, 2.25 * i, -1.5 * i));
    }
    return pictures;
}

// A fixedQuantizer of 0 leaves the quantizer to rate control. One B picture between references is
// what the tests here rely on.
vc1::EncoderSettings BSettings(int w, int h, uint32_t bitRate, int fixedQuantizer) {
    vc1::EncoderSettings s;
    s.width = w;
    s.height = h;
    s.bitRate = bitRate;
    s.frameRateNumerator = 30;
    s.fixedQuantizer = fixedQuantizer;
    s.bFrames = 1;
    return s;
}

// Time from one picture to the next. Tests give picture i the time i * kFrame and divide by it to
// get the place back, so times are compared exactly.
const int64_t kFrame = 333333;

// Every B picture comes right after the reference shown after it, shown
// one picture before that, and that reference is a P picture.
void ExpectDecodeOrder(const EncodedStream& stream) {
    for (size_t k = 0; k < stream.pictures.size(); ++k) {
        const vc1::EncodedPicture& p = stream.pictures[k];
        if (!p.bPicture) continue;
        // The first picture coded can never be a B picture; this also guards the index k - 1
        // below.
        ASSERT_GT(k, 0u);
        const vc1::EncodedPicture& next = stream.pictures[k - 1];
        EXPECT_FALSE(next.bPicture) << k;
        EXPECT_FALSE(next.keyFrame) << "a B picture before a key frame, at " << k;
        EXPECT_EQ(next.time, p.time + kFrame) << k;
    }
}

class BStreamTest : public ::testing::TestWithParam<BStreamCase> {};

TEST_P(BStreamTest, DecodesAsReconstructedInTheOrderShown) {
    const BStreamCase& c = GetParam();
    std::vector<TestPicture> pictures = Clip(c);
    EncodedStream stream = EncodeAll(BSettings(c.width, c.height, c.bitRate, c.fixedQuantizer), pictures, kFrame);
    ASSERT_EQ(stream.pictures.size(), pictures.size());
    int bPictures = 0;
    for (const vc1::EncodedPicture& p : stream.pictures) bPictures += p.bPicture ? 1 : 0;
    // Every other picture but the last, unless a scene starts there.
    if (c.motion != Motion::kNoise) {
        // The first picture is a reference and the last has none after it, so 12 frames give 5 B
        // pictures, 11 give 5 and 9 give 4.
        EXPECT_EQ(bPictures, (c.frames - 1) / 2);
    }
    ExpectDecodeOrder(stream);
    // times is in shown order, whereas the pictures in the stream are in coding order.
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(stream.times[i], int64_t(i) * kFrame);
    ExpectDecodes(stream, pictures, c.psnrFloor);
}

// Sizes are chosen for the macroblock grid: 17x17 just spills into a second row and column, 70x38
// ends inside a macroblock both ways, and the widths and heights of 16 leave no neighbour on one
// axis for prediction. The floors fall from 32 for a smooth pan at a fine quantizer to 6 for
// noise, which hardly compresses.
INSTANTIATE_TEST_SUITE_P(Cases, BStreamTest,
                         ::testing::Values(BStreamCase{"Pan", 176, 144, 12, Motion::kPan, 4, 1000000, 32},
                                           BStreamCase{"FastOddSize", 70, 38, 11, Motion::kFast, 0, 300000, 20},
                                           BStreamCase{"TwoByTwoMacroblocks", 17, 17, 9, Motion::kPan, 10, 200000, 20},
                                           BStreamCase{"OneMacroblockWide", 16, 64, 9, Motion::kPan, 8, 200000, 24},
                                           BStreamCase{"OneMacroblockHigh", 200, 16, 9, Motion::kPan, 12, 200000, 20},
                                           BStreamCase{"CoarseAtLowRate", 176, 144, 12, Motion::kFast, 0, 60000, 14},
                                           BStreamCase{"Noise", 64, 48, 8, Motion::kNoise, 0, 400000, 6}),
                         [](const ::testing::TestParamInfo<BStreamCase>& param) {
                             return std::string(param.param.name);
                         });

// With the per-macroblock quantizer announced, B pictures say that they
// keep the picture's quantizer throughout.
TEST(BPictureTest, DecodeWithThePerMacroblockQuantizerAnnounced) {
    const int w = 176, h = 144;
    std::vector<TestPicture> pictures;
    for (int i = 0; i < 9; ++i) pictures.push_back(NaturalPicture(w, h, 2.25 * i, -1.5 * i));
    vc1::EncoderSettings s = BSettings(w, h, 400000, 0);
    // The other settings stay those of BSettings, with a fixed quantizer of 0, so rate control is
    // at work as well.
    s.adaptiveQuantization = true;
    EncodedStream stream = EncodeAll(s, pictures, kFrame);
    int bPictures = 0;
    for (const vc1::EncodedPicture& p : stream.pictures) bPictures += p.bPicture ? 1 : 0;
    EXPECT_EQ(bPictures, 4);
    ExpectDecodes(stream, pictures, 26);
}

// A forced key frame and a new scene each right after a B picture's place:
// the picture before each is coded as P.
TEST(BPictureTest, NoBPictureBeforeAKeyFrameOrACut) {
    const int w = 96, h = 64;
    std::vector<TestPicture> pictures;
    for (int i = 0; i < 8; ++i) pictures.push_back(NaturalPicture(w, h, 2.0 * i, 1.0 * i, 0));
    // The last argument selects another scene, so a cut falls at picture 8, right after the first
    // eight.
    for (int i = 0; i < 5; ++i) pictures.push_back(NaturalPicture(w, h, 1.0 * i, 0, 2));
    std::vector<bool> force(pictures.size(), false);
    force[4] = true;
    EncodedStream stream = EncodeAll(BSettings(w, h, 800000, 0), pictures, kFrame, force);
    ASSERT_EQ(stream.pictures.size(), pictures.size());
    // Three causes of a key frame: the start of the stream, the forced one at 4, and the new scene
    // at 8, which the encoder has to find by itself.
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(stream.Shown(i).keyFrame, i == 0 || i == 4 || i == 8) << i;
    // By the usual alternation 3 and 7 would be B pictures, but the references after them would be
    // the key frames 4 and 8. Pictures 1 and 5 lie between references of one scene and stay B
    // pictures.
    EXPECT_FALSE(stream.Shown(3).bPicture);
    EXPECT_FALSE(stream.Shown(7).bPicture);
    EXPECT_TRUE(stream.Shown(1).bPicture);
    EXPECT_TRUE(stream.Shown(5).bPicture);
    ExpectDecodeOrder(stream);
    ExpectDecodes(stream, pictures, 24);
}

// Pictures come out one reference late: the picture after a reference
// waits, and comes out after the next one; Flush gives the last.
TEST(BPictureTest, PicturesComeOutInDecodeOrder) {
    const int w = 48, h = 32;
    std::unique_ptr<vc1::Encoder> encoder = OpenEncoder(BSettings(w, h, 300000, 6));
    std::vector<std::vector<int64_t>> times;
    std::vector<vc1::EncodedPicture> out;
    for (int i = 0; i < 6; ++i) {
        TestPicture picture = NaturalPicture(w, h, i, 0);
        encoder->Encode(picture.Source(), i * kFrame, false, &out);
        times.emplace_back();
        // One list per Encode call, holding the shown places of what came out in that call; the
        // empty ones are part of the expected result.
        for (const vc1::EncodedPicture& p : out) times.back().push_back(p.time / kFrame);
        out.clear();
    }
    encoder->Flush(&out);
    times.emplace_back();
    for (const vc1::EncodedPicture& p : out) times.back().push_back(p.time / kFrame);
    // Picture 0 comes out at once. Picture 1 waits, and when 2 arrives it is coded first as the
    // reference, followed by 1. Picture 5 has no successor, so it comes out only at Flush, the
    // seventh list.
    const std::vector<std::vector<int64_t>> expected = {{0}, {}, {2, 1}, {}, {4, 3}, {}, {5}};
    EXPECT_EQ(times, expected);
    out.clear();
    // Nothing waits any more, so a second Flush gives nothing.
    encoder->Flush(&out);
    EXPECT_TRUE(out.empty());
    // The one-picture form cannot hold what comes out late or in pairs.
    vc1::EncodedPicture single;
    TestPicture picture = NaturalPicture(w, h, 6, 0);
    EXPECT_THROW(encoder->Encode(picture.Source(), 6 * kFrame, false, &single), std::logic_error);
}

// Through a caller's rate control: a picture a B picture waits before is
// refused, with nothing changed, where a new scene starts; a B picture with
// no room at the coarsest quantizer is the mean of its references.
TEST(BPictureTest, CallersRateControlGetsNoBPictureAcrossACutAndOneThatFits) {
    const int w = 64, h = 48;
    std::unique_ptr<vc1::Encoder> encoder = OpenEncoder(BSettings(w, h, 300000, 0));
    EncodedStream stream;
    stream.header = encoder->SequenceHeader();
    vc1::Encoder::Limits roomy;
    // Far more bits than pictures of this size take, so these limits never force a coarser
    // quantizer.
    roomy.bits = roomy.mostBits = roomy.coarserBits = 1e9;
    std::vector<TestPicture> shown = {NaturalPicture(w, h, 0, 0), NoisePicture(w, h, 5), NaturalPicture(w, h, 2, 1),
                                      NaturalPicture(w, h, 3, 1), NoisePicture(w, h, 9)};
    std::vector<std::vector<uint8_t>> reconstructions(shown.size());
    // Has to be called right after each picture is coded, while the encoder's reconstruction is
    // still that picture's. Stream order is the order of the calls; index is the picture's place
    // as shown.
    auto take = [&](size_t index, const vc1::EncodedPicture& picture) {
        stream.pictures.push_back(picture);
        reconstructions[index] = encoder->Reconstruction();
    };
    vc1::EncodedPicture picture;
    encoder->EncodeAt(shown[0].Source(), true, 6, roomy, &picture);
    take(0, picture);
    // Picture 2 is coded ahead of picture 1, as the later reference that the B picture needs.
    ASSERT_TRUE(encoder->EncodeAnchorAt(shown[2].Source(), 6, roomy, &picture));
    take(2, picture);
    vc1::Encoder::Limits tight;
    // 64 bits are the 8 bytes checked below. Noise cannot be coded in so few, so the quantizer
    // climbs from the 6 asked for to 31 and the picture falls back to the mean of its references.
    tight.bits = 64;
    encoder->EncodeBAt(shown[1].Source(), 6, tight, &picture);
    EXPECT_TRUE(picture.bPicture);
    EXPECT_EQ(picture.quantizer, 31);
    EXPECT_LE(picture.bytes.size(), 8u);
    take(1, picture);
    // Picture 3 waits; picture 4 starts another scene.
    EXPECT_FALSE(encoder->EncodeAnchorAt(shown[4].Source(), 6, roomy, &picture));
    // The refusal changed nothing, so picture 3 can still be coded as an ordinary P picture.
    // Picture 4 then goes through EncodeAt without being forced and becomes a key frame by itself.
    encoder->EncodeAt(shown[3].Source(), false, 6, roomy, &picture);
    EXPECT_FALSE(picture.keyFrame);
    take(3, picture);
    encoder->EncodeAt(shown[4].Source(), false, 6, roomy, &picture);
    EXPECT_TRUE(picture.keyFrame);
    take(4, picture);

    // The stream holds pictures 0, 2, 1, 3, 4, so the second and third entries swap their times to
    // be shown in the right places.
    for (size_t i = 0; i < shown.size(); ++i) stream.pictures[i].time = int64_t(i == 1 ? 2 : i == 2 ? 1 : i) * kFrame;
    DecodeResult decoded = DecodeAll(stream, w, h);
    EXPECT_FALSE(decoded.failed);
    EXPECT_EQ(decoded.log, "");
    ASSERT_EQ(decoded.pictures.size(), shown.size());
    // Indexed by shown place on both sides: the decoder returns shown order, and take stored each
    // reconstruction under that index.
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_TRUE(decoded.pictures[i].bytes == reconstructions[i]) << i;
}

TEST(BPictureTest, OnlyOneBPictureBetweenReferences) {
    for (int bFrames : {-1, 2}) {
        vc1::EncoderSettings s = BSettings(48, 32, 300000, 0);
        s.bFrames = bFrames;
        std::string problem;
        // A setting on either side of the accepted range makes Open return null and put the reason
        // in problem, rather than adjust the value silently.
        EXPECT_EQ(vc1::Encoder::Open(s, &problem), nullptr) << bFrames;
        EXPECT_FALSE(problem.empty());
    }
}

}  // namespace
