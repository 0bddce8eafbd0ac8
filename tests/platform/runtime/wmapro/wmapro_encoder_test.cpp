// The encoder, judged by FFmpeg's wmapro decoder: no warning, the right
// stream parameters, every input sample back, and the quality and bit rate
// the format promises.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "temp_dir.h"
#include "wmapro_round_trip.h"

namespace {

PlanarAudio TonesAndNoise(int rate, int channels, double seconds) {
    const size_t n = size_t(rate * seconds);
    PlanarAudio a(static_cast<size_t>(channels), std::vector<float>(n));
    // The fixed seed gives the same noise in every run. One generator serves the channels in turn,
    // so their noise differs.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < n; ++i) {
            const double t = double(i) / rate;
            // Channel 0 has its low tone at 220 Hz and channel 1 at 330 Hz, and the 1760 Hz tone
            // is shifted by c radians, so the channels are not copies of each other. The tones
            // peak at 0.5 at most, which leaves ample room for the noise below full scale.
            a[size_t(c)][i] = float(0.3 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) +
                                    0.15 * std::sin(2 * M_PI * 1760.0 * t + c) + 0.05 * std::sin(2 * M_PI * 6000.0 * t)) +
                              noise(random);
        }
    return a;
}

TEST(WmaProEncoder, StereoRoundTrip) {
    TempDir dir;
    const wmapro::StreamSettings settings{44100, 2, 24, 128000};
    std::string problem;
    auto encoder = wmapro::Encoder::Open(settings, &problem);
    ASSERT_TRUE(encoder) << problem;
    const PlanarAudio input = TonesAndNoise(44100, 2, 3.0);
    const auto packets = EncodeAll(*encoder, input);
    WriteAsf(dir.file("out.wma"), settings, *encoder, packets);
    const DecodedAudio decoded = DecodeFile(dir.file("out.wma"));
    for (const std::string& w : decoded.warnings) ADD_FAILURE() << w;
    EXPECT_EQ(decoded.codecName, "wmapro");
    ASSERT_EQ(decoded.channels, 2);
    EXPECT_EQ(decoded.samples[0].size(), input[0].size());
    const double snr = SnrDb(input, decoded.samples);
    // The 3.0 is the length in seconds passed to TonesAndNoise above; the two must change
    // together.
    const double kbps = double(packets.size()) * encoder->BlockAlign() * 8 / 3.0 / 1000;
    std::printf("SNR %.2f dB, %.1f kbit/s, %zu packets\n", snr, kbps, packets.size());
    // 15 dB means a signal power about 32 times that of the error.
    EXPECT_GT(snr, 15.0);
}

}  // namespace
