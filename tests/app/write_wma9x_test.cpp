// "xwmv convert --acodec wma9x": WMA 9 Professional written by our own
// encoder, checked with ffprobe and FFmpeg's decoder: no warning, the right
// stream, every input sample back; and the inputs it cannot take.
#include <gtest/gtest.h>

#include "app_media.h"
#include "app_process.h"
#include "ffmpeg_media.h"
#include "temp_dir.h"

using namespace apptest;

namespace {

// Row of the parameter table. The rows of kCases are filled by position, so a field added or moved
// here must be matched in each of them.
struct Wma9xCase {
    const char* name;
    std::vector<std::string> source;  // ffmpeg arguments that make the input
    // Appended after "--acodec wma9x". An empty list leaves the bit rate to the program's default,
    // which the table expects to be 128 kbps.
    std::vector<std::string> options;
    int rate;
    int channels;
    int kbps;  // the stream's bit rate
};

class Wma9x : public ::testing::TestWithParam<Wma9xCase> {};

TEST_P(Wma9x, DecodesCleanlyToEveryInputSample) {
    const Wma9xCase& c = GetParam();
    TempDir t;
    // Copied because the output path still has to be added. It goes last, as ffmpeg applies the
    // options before a path, such as "-ac 2", to that file.
    std::vector<std::string> make = c.source;
    make.push_back(t.file("in.wav"));
    ASSERT_TRUE(support::RunFfmpeg(make));
    std::vector<std::string> args{"convert", "-q", t.file("in.wav"), t.file("out.wma"), "--acodec", "wma9x"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = xwmv(args);
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(probe(t.file("out.wma"), "a:0", "stream=codec_name"), "wmapro");
    EXPECT_EQ(probe(t.file("out.wma"), "a:0", "stream=sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(probe(t.file("out.wma"), "a:0", "stream=channels"), std::to_string(c.channels));
    // ffprobe reports bits per second, so a row's 192 is compared as "192000".
    EXPECT_EQ(probe(t.file("out.wma"), "a:0", "stream=bit_rate"), std::to_string(c.kbps * 1000));
    EXPECT_EQ(r.err, "") << "no warning for a bit rate the runtime offers";
    const double inputSeconds = std::stod(probe(t.file("in.wav"), "", "format=duration"));
    const double seconds = std::stod(probe(t.file("out.wma"), "", "format=duration"));
    // The container's duration may differ by up to 2048 samples, about 46 ms at 44.1 kHz and 43 ms
    // at 48 kHz. The sample count below has no such tolerance.
    EXPECT_NEAR(seconds, inputSeconds, 2048.0 / c.rate);
    // The null output decodes the whole stream and discards it. At level "warning" ffmpeg prints
    // no banner or progress, so anything on its error output is a complaint about the stream.
    RunResult decode = run({"ffmpeg", "-v", "warning", "-nostdin", "-i", t.file("out.wma"), "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.err, "");
    EXPECT_EQ(decodedAudioSamples(t.file("out.wma")), decodedAudioSamples(t.file("in.wav")));
}

// Noise and tones give the encoder dense and sparse spectra. The sine source is mono, so "-ac 2"
// makes it stereo and the mono row leaves it out. The silent source has no end of its own and
// needs "-t".
const Wma9xCase kCases[] = {
    {"stereo44k",
     {"-f", "lavfi", "-i", "sine=frequency=440:duration=2.3:sample_rate=44100", "-ac", "2"},
     {},
     44100,
     2,
     128},
    {"stereo48k_192k",
     {"-f", "lavfi", "-i", "anoisesrc=duration=1.7:sample_rate=48000:amplitude=0.3", "-ac", "2"},
     {"--abitrate", "192k"},
     48000,
     2,
     192},
    {"stereo44k_384k",
     {"-f", "lavfi", "-i", "anoisesrc=duration=1.3:sample_rate=44100:amplitude=0.5", "-ac", "2"},
     {"--abitrate", "384k"},
     44100,
     2,
     384},
    {"mono48k_64k",
     {"-f", "lavfi", "-i", "sine=frequency=1000:duration=1.5:sample_rate=48000"},
     {"--abitrate", "64k"},
     48000,
     1,
     64},
    {"silence",
     {"-f", "lavfi", "-i", "anullsrc=sample_rate=44100:channel_layout=stereo", "-t", "1.2"},
     {},
     44100,
     2,
     128},
};
// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Outputs, Wma9x, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The runtime's WMA 9 Pro takes 44.1 and 48 kHz here: other sources are
// resampled to the nearest above (the runtime itself refuses a 22.05 kHz
// format; see the writer's tests).
TEST(Wma9xInput, ASourceAtARateNotOfferedIsWrittenAtTheNextOfferedOne) {
    TempDir t;
    ASSERT_TRUE(
        support::RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=22050", "-ac", "2", t.file("in.wav")}));
    RunResult r = xwmv({"convert", "-q", t.file("in.wav"), t.file("out.wma"), "--acodec", "wma9x"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(t.file("out.wma"), "a:0", "stream=codec_name"), "wmapro");
    EXPECT_EQ(probe(t.file("out.wma"), "a:0", "stream=sample_rate"), "44100");
    // Resampling from 22050 to 44100 Hz must keep the length at one second. The sample count
    // changes with the rate, so only the duration is compared.
    EXPECT_NEAR(std::stod(probe(t.file("out.wma"), "", "format=duration")), 1.0, 2048.0 / 44100);
    RunResult decode = run({"ffmpeg", "-v", "warning", "-nostdin", "-i", t.file("out.wma"), "-f", "null", "-"});
    EXPECT_EQ(decode.err, "");
}

}  // namespace
