// The encoder, judged by FFmpeg's wmapro decoder: no warning, the right
// stream parameters, every input sample back, and the quality and bit rate
// the format promises; and the choices it makes, each shown to pay.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "temp_dir.h"
#include "wmapro_round_trip.h"

namespace {

using Generator = std::function<float(int channel, size_t index, int rate)>;

// Each channel gets rate * seconds samples, cut down to a whole number, so 0.01 s at 44100 Hz
// gives 441. The generator sees the channel and the index, so a signal can differ between channels
// and stay the same from run to run.
PlanarAudio Make(int rate, int channels, double seconds, const Generator& sample) {
    const size_t n = size_t(rate * seconds);
    PlanarAudio a(static_cast<size_t>(channels), std::vector<float>(n));
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < n; ++i) a[size_t(c)][i] = sample(c, i, rate);
    return a;
}

// The value is a hash of the index and the channel with no state behind it, so calls may come in
// any order, and two encodes of one signal get the same input.
float Noise(size_t i, int c) {
    // A cheap deterministic white noise in [-1, 1).
    uint32_t x = uint32_t(i) * 2654435761u ^ uint32_t(c + 1) * 40503u;
    // A multiply carries changes only towards the high bits; the shifts before and after it fold
    // the high bits back down, so that neighbouring indexes don't give related values.
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    // Maps the 32-bit range onto the float range: 0 gives -1, and 2147483648, the middle, gives 0.
    return float(x) / 2147483648.0f - 1.0f;
}

// The four amplitudes add up to 0.52 at most, so the signal stays clear of full scale. The lowest
// tone differs by channel (220 Hz, then 330 Hz), the 1760 Hz tone differs in phase only, and the
// 6000 Hz tone is shared, which leaves the channels partly correlated.
float TonesAndNoise(int c, size_t i, int rate) {
    const double t = double(i) / rate;
    return float(0.3 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) + 0.15 * std::sin(2 * M_PI * 1760.0 * t + c) +
                 0.05 * std::sin(2 * M_PI * 6000.0 * t)) +
           0.02f * Noise(i, c);
}

float Silence(int, size_t, int) { return 0.0f; }

// 5.1: the low-frequency channel (the fourth) carries a bass tone only.
float Surround(int c, size_t i, int rate) {
    if (c == 3) return float(0.5 * std::sin(2 * M_PI * 60.0 * double(i) / rate));
    return TonesAndNoise(c, i, rate);
}

// Jumps between the two extremes with nothing in between. At 44100 Hz the first channel repeats
// every 147 samples (73 high, 74 low) and the others every 100, so the edges of the two channels
// mostly fall at different places.
float FullScaleSquare(int c, size_t i, int rate) {
    const size_t period = size_t(rate / (c ? 441 : 300));
    return (i % period) < period / 2 ? 1.0f : -1.0f;
}

// Castanet-like clicks: short bursts of decaying noise in silence.
float Clicks(int c, size_t i, int rate) {
    // A quarter second apart: 11025 samples at 44100 Hz.
    const size_t spacing = size_t(rate / 4);
    const size_t at = i % spacing;
    // Suppresses the click that would fall at sample 0, so that the first one, at 11025, has
    // silence before it like the rest.
    if (i < spacing / 2) return 0.0f;
    // By sample 400 the envelope has fallen to exp(-5), under 1% of its start, so cutting it off
    // there adds no second audible edge.
    return at < 400 ? 0.8f * Noise(i, c) * std::exp(-float(at) / 80.0f) : 0.0f;
}

struct RoundTrip {
    std::vector<wmapro::Encoder::Packet> packets;
    DecodedAudio decoded;
    int blockAlign = 0;
};

// Takes a signal through Encoder, ASF file and decoder. The tuning argument lets a test switch off
// one of the encoder's choices and compare the two results.
RoundTrip EncodeAndDecode(const wmapro::StreamSettings& settings, const PlanarAudio& input,
                          const wmapro::EncoderTuning& tuning = wmapro::EncoderTuning()) {
    TempDir dir("wmapro");
    RoundTrip r;
    std::string problem;
    auto encoder = wmapro::Encoder::Open(settings, &problem, tuning);
    if (!encoder) {
        // A fatal assertion can't be used in a function that returns a value, so the failure is
        // recorded and an empty result goes back; callers then see zero channels and no packets.
        ADD_FAILURE() << problem;
        return r;
    }
    r.packets = EncodeAll(*encoder, input);
    r.blockAlign = encoder->BlockAlign();
    WriteAsf(dir.file("out.wma"), settings, *encoder, r.packets);
    // The samples are all in memory when this returns, so the result doesn't need the directory
    // after dir goes out of scope.
    r.decoded = DecodeFile(dir.file("out.wma"));
    return r;
}

struct Case {
    const char* name;
    wmapro::StreamSettings settings;
    double seconds;
    Generator signal;
    // The quality floor in dB; 0 means that no floor is checked, as for silence, which has no
    // signal energy to measure against.
    double minSnrDb;
};

class WmaProRoundTrip : public ::testing::TestWithParam<Case> {};

// Runs once per entry of kCases and checks the stream parameters first, then lengths, packet sizes
// and timing, and quality last.
TEST_P(WmaProRoundTrip, DecodesWithoutWarningToEverySampleAtTheBitRate) {
    const Case& c = GetParam();
    const PlanarAudio input = Make(c.settings.sampleRate, c.settings.channels, c.seconds, c.signal);
    const RoundTrip r = EncodeAndDecode(c.settings, input);
    for (const std::string& w : r.decoded.warnings) ADD_FAILURE() << "FFmpeg: " << w;
    EXPECT_EQ(r.decoded.codecName, "wmapro");
    EXPECT_EQ(r.decoded.sampleRate, c.settings.sampleRate);
    // Fatal, because the checks below go channel by channel and would pass without comparing
    // anything if the decoder had given no channels.
    ASSERT_EQ(r.decoded.channels, c.settings.channels);
    for (const std::vector<float>& channel : r.decoded.samples) EXPECT_EQ(channel.size(), input[0].size());
    const int frameLength = wmapro::StreamLayout::FrameLengthFor(c.settings.sampleRate);
    // The container's duration may be off by one frame, which is 2048 samples or about 46 ms at
    // 44.1 kHz.
    EXPECT_NEAR(r.decoded.durationSeconds, c.seconds, double(frameLength) / c.settings.sampleRate);
    // Holds for the last packet too: it has to be filled up to the full block size.
    for (const wmapro::Encoder::Packet& p : r.packets) ASSERT_EQ(int(p.bytes.size()), r.blockAlign);
    // Constant bit rate: never more packets than the schedule has room for
    // (one frame more for the decoder's first, silent one, and the last one
    // rounded up).
    const double packetSeconds = 4.0 * frameLength / c.settings.sampleRate;
    // For 3 s at 44.1 kHz a packet lasts 8192 / 44100 s, so the signal fills 16.15 packets; with
    // 0.25 for the extra frame and 1 for rounding that is 17.4, and the limit is 18.
    EXPECT_LE(double(r.packets.size()), std::ceil(c.seconds / packetSeconds + 0.25 + 1.0));
    // Packet by packet: each one starts with the frames its place in the
    // schedule gives it, give or take one packet's worth.
    const int64_t packetSamples = 4 * int64_t(frameLength);
    // Timestamps count samples and lie one frame early: packet 1 is expected at 8192 - 2048 = 6144
    // with frames of 2048. Packet 0 is left out, as the formula would put it before zero.
    for (size_t i = 1; i < r.packets.size(); ++i)
        EXPECT_NEAR(double(r.packets[i].pts), double(int64_t(i) * packetSamples - frameLength), double(packetSamples))
            << "packet " << i;
    const double snr = SnrDb(input, r.decoded.samples);
    if (c.minSnrDb > 0) {
        EXPECT_GT(snr, c.minSnrDb);
    }
}

// Settings read as sample rate, channels, bits per sample and bit rate. The floors follow the bits
// there are to spend: the same stereo signal must reach 12 dB at 64 kbit/s and 20 dB at 128. The
// last case has 441 samples, less than one frame of 2048, and must still come back at its exact
// length.
const Case kCases[] = {
    {"Stereo44k128", {44100, 2, 24, 128000}, 3.0, TonesAndNoise, 20.0},
    {"Stereo48k192", {48000, 2, 24, 192000}, 2.0, TonesAndNoise, 25.0},
    {"Stereo44k64In16Bits", {44100, 2, 16, 64000}, 2.0, TonesAndNoise, 12.0},
    {"Mono48k64", {48000, 1, 24, 64000}, 2.0, TonesAndNoise, 20.0},
    {"Silence", {44100, 2, 24, 128000}, 1.5, Silence, 0.0},
    {"FullScaleSquares", {44100, 2, 24, 192000}, 2.0, FullScaleSquare, 15.0},
    {"Clicks", {44100, 2, 24, 128000}, 2.0, Clicks, 8.0},
    {"Surround48k384", {48000, 6, 24, 384000}, 1.5, Surround, 20.0},
    {"Stereo96k384", {96000, 2, 24, 384000}, 1.0, TonesAndNoise, 25.0},
    {"ShorterThanAFrame", {44100, 2, 24, 128000}, 0.01, TonesAndNoise, 0.0},
};
// The case name becomes part of the test name, so it has to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, WmaProRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The real recordings, decoded, at the three bench rates.
TEST(WmaProMusic, RealRecordingsAtTheBitRatesKeepTheirLengthAndRate) {
    const std::string files[] = {std::string(XWMV_TESTDATA_DIR) + "/wma2-44k-stereo-guitar.wma",
                                 std::string(XWMV_TESTDATA_DIR) + "/wmv3-main-768x576.wmv"};
    // Looks for both files before decoding either, so that a missing one skips the whole test at
    // the start instead of halfway through.
    for (const std::string& file : files) {
        std::ifstream probe(file);
        if (!probe) GTEST_SKIP() << "no shared test media: " << file;
    }
    for (const std::string& file : files) {
        const DecodedAudio music = DecodeFile(file);
        ASSERT_EQ(music.channels, 2) << file;
        // Taken from the decoded samples, not from the container, so that the rate below is
        // measured against the audio that was really encoded.
        const double seconds = double(music.samples[0].size()) / music.sampleRate;
        for (int kbps : {64, 128, 192}) {
            SCOPED_TRACE(file + " at " + std::to_string(kbps) + " kbit/s");
            const RoundTrip r = EncodeAndDecode({music.sampleRate, 2, 24, kbps * 1000}, music.samples);
            EXPECT_TRUE(r.decoded.warnings.empty());
            EXPECT_EQ(r.decoded.samples[0].size(), music.samples[0].size());
            // The bit rate of the packets: within 5% once the stream is long
            // enough that the first frame and the last packet stop counting.
            const double rate = double(r.packets.size()) * r.blockAlign * 8 / seconds;
            if (seconds > 10) {
                // The tolerance scales with the rate: at 128 kbit/s it is 6400 bit/s either way.
                // One packet too many in 10 s of 44.1 kHz audio is just under 2%, so it fits.
                EXPECT_NEAR(rate, kbps * 1000.0, kbps * 50.0);
            }
            EXPECT_GT(SnrDb(music.samples, r.decoded.samples), kbps == 64 ? 9.0 : 12.0);
        }
    }
}

// Sums the squared differences over all channels for positions from `from` up to but not including
// `to`. It stops early where b is shorter, but a must reach to `to`.
double ErrorEnergy(const PlanarAudio& a, const PlanarAudio& b, size_t from, size_t to) {
    double e = 0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = from; i < to && i < b[c].size(); ++i) e += double(a[c][i] - b[c][i]) * (a[c][i] - b[c][i]);
    return e;
}

TEST(WmaProChoices, ShortBlocksKeepNoiseOutOfTheSilenceBeforeAnAttack) {
    const wmapro::StreamSettings settings{44100, 2, 24, 128000};
    const PlanarAudio input = Make(44100, 2, 2.0, Clicks);
    wmapro::EncoderTuning longOnly;
    // The two runs differ in this one switch, so a difference in the error comes from the block
    // lengths.
    longOnly.shortBlocks = false;
    const RoundTrip switched = EncodeAndDecode(settings, input);
    const RoundTrip fixed = EncodeAndDecode(settings, input, longOnly);
    // Pre-echo: the error in the 1500 samples before each click.
    double switchedEcho = 0, fixedEcho = 0;
    // Visits the same onsets that Clicks uses: 11025, 22050 and so on up to 77175. The input is
    // exactly zero in the window before each, because the click before it ended 400 samples after
    // its own onset, so whatever the decoder gives there is coding noise.
    for (size_t click = 44100 / 4; click < input[0].size(); click += 44100 / 4) {
        if (click < 44100 / 8) continue;
        switchedEcho += ErrorEnergy(input, switched.decoded.samples, click - 1500, click);
        fixedEcho += ErrorEnergy(input, fixed.decoded.samples, click - 1500, click);
    }
    // The echo must shrink to less than a third, not merely be smaller.
    EXPECT_LT(switchedEcho * 3, fixedEcho) << "pre-echo " << switchedEcho << " against " << fixedEcho;
}

TEST(WmaProChoices, MidSideRaisesTheQualityOfCorrelatedStereo) {
    const wmapro::StreamSettings settings{44100, 2, 24, 96000};
    // The same in both channels: mid/side sends it once.
    const PlanarAudio input = Make(44100, 2, 2.0, [](int, size_t i, int rate) { return TonesAndNoise(0, i, rate); });
    wmapro::EncoderTuning plain;
    plain.midSide = false;
    const double withMidSide = SnrDb(input, EncodeAndDecode(settings, input).decoded.samples);
    const double without = SnrDb(input, EncodeAndDecode(settings, input, plain).decoded.samples);
    // 3 dB means that the error energy is about halved at the same bit rate.
    EXPECT_GT(withMidSide, without + 3.0);
}

TEST(WmaProChoices, HigherBitRatesGiveHigherQuality) {
    const PlanarAudio input = Make(44100, 2, 2.0, TonesAndNoise);
    double previous = 0;
    for (int kbps : {64, 128, 192, 320}) {
        const double snr = SnrDb(input, EncodeAndDecode({44100, 2, 24, kbps * 1000}, input).decoded.samples);
        // Each step must gain 2 dB over the step before it; the first is compared with 0, so it
        // must exceed 2 dB.
        EXPECT_GT(snr, previous + 2.0) << kbps << " kbit/s";
        previous = snr;
    }
}

// A refusal is a null encoder together with a text that names the setting at fault, so the text is
// checked as well as the pointer.
TEST(WmaProEncoder, OpenRefusesSettingsItCannotEncode) {
    std::string problem;
    EXPECT_EQ(wmapro::Encoder::Open({22050, 2, 24, 64000}, &problem), nullptr);
    EXPECT_NE(problem.find("sample rate"), std::string::npos) << problem;
    EXPECT_EQ(wmapro::Encoder::Open({44100, 4, 24, 128000}, &problem), nullptr);
    EXPECT_NE(problem.find("channel"), std::string::npos) << problem;
}

TEST(WmaProEncoder, OutputDoesNotDependOnHowTheInputIsCut) {
    const wmapro::StreamSettings settings{44100, 2, 24, 128000};
    const PlanarAudio input = Make(44100, 2, 1.0, TonesAndNoise);
    std::string problem;
    auto whole = wmapro::Encoder::Open(settings, &problem);
    auto pieces = wmapro::Encoder::Open(settings, &problem);
    const auto a = EncodeAll(*whole, input, int(input[0].size()));
    // 44100 samples in pieces of 333 make 132 full calls and a last one of 144. As 333 doesn't
    // divide the frame length, calls end in the middle of frames, and the encoder has to carry the
    // rest over.
    const auto b = EncodeAll(*pieces, input, 333);
    // Fatal, since the loop below indexes both lists by the length of the first.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].bytes, b[i].bytes) << "packet " << i;
}

}  // namespace
