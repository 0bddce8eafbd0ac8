// Every sample back: our encoder's files decoded by FFmpeg's wmalossless
// decoder must give the input exactly, with the same number of samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lossless_media.h"
#include "temp_dir.h"
#include "wmalossless_encoder.h"

namespace {

using losslesstest::DecodeS32;
using losslesstest::EncodeToFile;
using losslesstest::Run;
using losslesstest::ToWidth;
using wmalossless::WmaLosslessEncoder;

// One parameter set for both suites. For RealMusicTest, source holds a file name in the test data
// directory instead of ffmpeg arguments.
struct RoundTripCase {
    const char* name;
    std::string source;  // ffmpeg input arguments
    int rate;
    int channels;
    int bits;
    WmaLosslessEncoder::Effort effort = WmaLosslessEncoder::Effort::Thorough;
};

// The graph goes to a shell inside single quotes, so it must not contain one itself; the quotes
// keep the shell from reading the bars between channels as pipes.
std::string Lavfi(const std::string& graph) { return "-f lavfi -i '" + graph + "'"; }

// Commas inside the expressions are escaped from the filter graph's parser.
const std::string kTones = Lavfi("aevalsrc=0.8*sin(2*PI*440*t)|0.5*sin(2*PI*1250*t):d=2.3");
// The fixed seed makes the noise the same in every run.
const std::string kNoise = Lavfi("anoisesrc=d=1.7:c=white:a=0.5:seed=3");
const std::string kSilence = Lavfi("anullsrc=d=1.3");
// Two square waves of 300 and 211 Hz, starting with opposite signs, that jump between the extremes
// of the range.
const std::string kSquare =
    Lavfi("aevalsrc=if(lt(mod(t*300\\,1)\\,0.5)\\,1\\,-1)|if(lt(mod(t*211\\,1)\\,0.5)\\,-1\\,1):d=1.4");
// The frequency is the derivative of the phase, 100 + 4000t, so the sweep runs from 100 Hz to 8500
// Hz at 2.1 seconds.
const std::string kChirp = Lavfi("aevalsrc=0.7*sin(2*PI*(100+2000*t)*t):d=2.1");

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Returns the bits the encoder spent per sample.
double ExpectRoundTrip(const RoundTripCase& c, const std::string& sourceArgs) {
    TempDir dir("wmalossless");
    const std::string source = dir.file("source.wav");
    const std::string codec = c.bits == 16 ? "pcm_s16le" : "pcm_s24le";
    // Resampling, channel mixing and rounding to the target width all happen here, before the
    // encoder. The WAV file, not the original source, is therefore what the result is compared
    // with.
    EXPECT_TRUE(Run("ffmpeg -v error -y " + sourceArgs + " -ar " + std::to_string(c.rate) + " -ac " +
                    std::to_string(c.channels) + " -c:a " + codec + " '" + source + "'"));
    std::vector<int32_t> expected = DecodeS32(source);
    EXPECT_FALSE(expected.empty());
    // Googletest's ASSERT macros can't be used in a function that returns a value, hence a check
    // followed by a return. The 0 would pass the callers' upper bounds, but the failure is already
    // recorded.
    if (expected.empty()) return 0;

    WmaLosslessEncoder::Settings settings{c.rate, c.channels, c.bits, c.effort};
    const std::string wma = dir.file("out.wma");
    // Pieces of odd size cross frame and segment boundaries anywhere.
    uint64_t bits = EncodeToFile(settings, ToWidth(expected, c.bits), wma, 3001);
    // Both sides stay left-aligned in 32 bits, so they can be compared without ToWidth.
    std::vector<int32_t> decoded = DecodeS32(wma);
    EXPECT_EQ(decoded.size(), expected.size()) << "sample count";
    if (decoded.size() != expected.size()) return 0;
    size_t mismatches = 0, first = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // The counter is only touched when two samples differ, and its old value is 0 just once,
        // so first keeps the earliest difference.
        if (decoded[i] != expected[i] && mismatches++ == 0) first = i;
    }
    // The index runs over interleaved values: in stereo, 7 means sample 3 of channel 1.
    EXPECT_EQ(mismatches, 0u) << "first difference at sample " << first / c.channels << " channel "
                              << first % c.channels;
    // Divides by interleaved values, so the result is per sample and channel and compares directly
    // with the bit width.
    return double(bits) / double(expected.size());
}

TEST_P(RoundTripTest, DecodesToTheSameSamples) {
    const auto& c = GetParam();
    // Efforts other than Raw may exceed the PCM width by no more than 0.01 bit, that is 16.01 for
    // a 16-bit case, however hard the signal is to predict.
    double bitsPerSample = ExpectRoundTrip(c, c.source);
    // A raw frame costs its samples plus a few header bits.
    if (c.effort == WmaLosslessEncoder::Effort::Raw)
        EXPECT_NEAR(bitsPerSample, c.bits, 0.5);
    else
        EXPECT_LT(bitsPerSample, c.bits + 0.01);
}

TEST(RoundTrip, PredictionCompressesTones) {
    const RoundTripCase tones{"Tones", kTones, 44100, 2, 16};
    RoundTripCase basic = tones;
    basic.effort = WmaLosslessEncoder::Effort::Basic;
    double thorough = ExpectRoundTrip(tones, tones.source);
    double one = ExpectRoundTrip(basic, basic.source);
    // At least three to one against 16-bit PCM, about 5.33 bits a sample. The second check demands
    // that the thorough effort never costs more than the basic one on this signal.
    EXPECT_LT(thorough, 16.0 / 3);
    EXPECT_LE(thorough, one);
}

TEST(RoundTrip, SilenceCostsAlmostNothing) {
    const RoundTripCase silence{"Silence", kSilence, 48000, 2, 24};
    // 1.3 seconds of 48 kHz stereo are 124800 values, so the whole stream may take under 1248
    // bits. Spread over 61 frames of 1024 samples, that is about 20 bits each.
    EXPECT_LT(ExpectRoundTrip(silence, silence.source), 0.01);
}

// 16-bit material in a 24-bit stream: every sample has eight zero bits,
// which the tiles shift out instead of coding.
TEST(RoundTrip, SixteenBitMaterialInATwentyFourBitStreamCostsNoMore) {
    // The source holds a pipe: the first ffmpeg rounds the tones to 16 bits and writes WAV to its
    // output, and the second reads that. The rate, channel and codec arguments that
    // ExpectRoundTrip appends fall to the second, which widens to 24 bits.
    const RoundTripCase narrow{"Narrow", kTones + " -c:a pcm_s16le -f wav - | ffmpeg -v error -i -", 44100, 2, 24};
    const RoundTripCase native{"Native", kTones, 44100, 2, 16};
    double in24 = ExpectRoundTrip(narrow, narrow.source);
    double in16 = ExpectRoundTrip(native, native.source);
    EXPECT_LT(in24, in16 + 0.05);
}

// Real recordings: the guitar clip and the WMV3 file's audio, decoded to PCM.
class RealMusicTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RealMusicTest, DecodesToTheSameSamplesAtLessThanTwoThirdsOfPcm) {
    const auto& c = GetParam();
    std::string path = std::string(XWMV_TESTDATA_DIR) + "/" + c.source;
    // Without the recording the test is skipped, not failed.
    if (!losslesstest::Run("test -f '" + path + "'")) GTEST_SKIP() << "no " << path << " (../shared/testdata absent)";
    // Selects the audio alone, since a WMV input also carries video.
    double bitsPerSample = ExpectRoundTrip(c, "-i '" + path + "' -map 0:a");
    // The limit is about 10.67 bits for 16-bit cases and 16 for 24-bit ones.
    EXPECT_LT(bitsPerSample, c.bits * 2.0 / 3.0);
}

// Each case's name becomes the end of its test's name, so it must be unique in the suite and made
// of letters and digits. Where rate, channels or width differ from the recording, ffmpeg converts
// it first.
INSTANTIATE_TEST_SUITE_P(Recordings, RealMusicTest,
                         ::testing::Values(RoundTripCase{"Guitar16", "wma2-44k-stereo-guitar.wma", 44100, 2, 16},
                                           RoundTripCase{"Guitar24At96k", "wma2-44k-stereo-guitar.wma", 96000, 2, 24},
                                           RoundTripCase{"GuitarMono48k", "wma2-44k-stereo-guitar.wma", 48000, 1, 16},
                                           RoundTripCase{"Wmv3Audio16", "wmv3-main-768x576.wmv", 44100, 2, 16},
                                           RoundTripCase{"Wmv3Audio24", "wmv3-main-768x576.wmv", 48000, 2, 24}),
                         [](const auto& test) { return std::string(test.param.name); });

using Effort = WmaLosslessEncoder::Effort;
// Cases without a last argument run at the Thorough effort. The channel count comes from the case,
// not the signal: noise is generated as one channel and the tones as two, and ffmpeg mixes them to
// what is asked, up to six.
INSTANTIATE_TEST_SUITE_P(Signals, RoundTripTest,
                         ::testing::Values(RoundTripCase{"Tones16Stereo44k", kTones, 44100, 2, 16},
                                           RoundTripCase{"Tones24Stereo48k", kTones, 48000, 2, 24},
                                           RoundTripCase{"Tones24Stereo96k", kTones, 96000, 2, 24},
                                           RoundTripCase{"Tones16Stereo96k", kTones, 96000, 2, 16},
                                           RoundTripCase{"Chirp16Mono44k", kChirp, 44100, 1, 16},
                                           RoundTripCase{"Chirp24Mono96k", kChirp, 96000, 1, 24},
                                           RoundTripCase{"Noise16Stereo44k", kNoise, 44100, 2, 16},
                                           RoundTripCase{"Noise24Mono48k", kNoise, 48000, 1, 24},
                                           RoundTripCase{"Silence16Stereo44k", kSilence, 44100, 2, 16},
                                           RoundTripCase{"Silence24Mono96k", kSilence, 96000, 1, 24},
                                           RoundTripCase{"Square16Stereo48k", kSquare, 48000, 2, 16},
                                           RoundTripCase{"Square24Stereo44k", kSquare, 44100, 2, 24},
                                           RoundTripCase{"RawTiles16Stereo", kTones, 44100, 2, 16, Effort::Raw},
                                           RoundTripCase{"RawTiles24Mono", kChirp, 96000, 1, 24, Effort::Raw},
                                           RoundTripCase{"OneFilter16Stereo", kTones, 44100, 2, 16, Effort::Basic},
                                           RoundTripCase{"OneFilter24Stereo", kNoise, 48000, 2, 24, Effort::Basic},
                                           RoundTripCase{"SixChannels16", kTones, 48000, 6, 16},
                                           RoundTripCase{"Low8kMono16", kChirp, 8000, 1, 16}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
