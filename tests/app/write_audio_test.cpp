// The audio that "xwmv convert" writes as Windows Media: the source's
// channels, rate and sample width where the codec takes them, each change
// said in one line on standard error, and every sample in place, checked by
// decoding the written files with FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_media.h"
#include "app_process.h"
#include "ffmpeg_media.h"
#include "suite_temp_dir.h"

using namespace apptest;

namespace {

class WriteAudio : public SuiteTempDirTest {
protected:
    static void SetUpTestSuite() {
        SuiteTempDirTest::SetUpTestSuite();
        // Noise in every channel, and a different tone in each, so that a
        // channel moved or mixed shows.
        const std::string surround =
            "anoisesrc=d=2:r=48000:a=0.2:seed=7,aformat=channel_layouts=mono[n];"
            "sine=f=300:r=48000:d=2[a];sine=f=500:r=48000:d=2[b];sine=f=700:r=48000:d=2[c];"
            "sine=f=60:r=48000:d=2[d];sine=f=900:r=48000:d=2[e];[n]asplit=2[n1][n2];"
            "[a][n1][b][n2][c][d][e]amerge=inputs=7,pan=5.1|c0=c0+c1|c1=c2+c3|c2=c4|c3=c5|c4=c6|c5=c1-c2";
        const std::vector<support::MediaRecipe> makes = {
            {"surround24.flac",
             {"-filter_complex", surround, "-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"}},
            {"stereo24_96k.flac",
             {"-f", "lavfi", "-i", "anoisesrc=d=2:r=96000:a=0.3:seed=3,aformat=channel_layouts=stereo", "-c:a", "flac",
              "-sample_fmt", "s32", "-bits_per_raw_sample", "24"}},
            {"surround16.wav", {"-filter_complex", surround, "-c:a", "pcm_s16le"}},
            {"stereo16.wav", {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=2", "-ac", "2", "-c:a", "pcm_s16le"}},
            {"mono22k.wav", {"-f", "lavfi", "-i", "sine=f=440:r=22050:d=2", "-c:a", "pcm_s16le"}},
            {"stereo192k.wav", {"-f", "lavfi", "-i", "sine=f=440:r=192000:d=1", "-ac", "2", "-c:a", "pcm_s16le"}},
            {"stereo32.wav", {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=1", "-ac", "2", "-c:a", "pcm_s32le"}},
            {"stereo24.flac",
             {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=1", "-ac", "2", "-c:a", "flac", "-sample_fmt", "s32",
              "-bits_per_raw_sample", "24"}},
            {"quad.wav",
             {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=1", "-af", "pan=quad|c0=c0|c1=c0|c2=c0|c3=c0", "-c:a",
              "pcm_s16le"}},
            {"quad_tones.wav",
             {"-filter_complex",
              "sine=f=300:r=48000:d=1[a];sine=f=500:r=48000:d=1[b];sine=f=700:r=48000:d=1[c];"
              "sine=f=900:r=48000:d=1[d];[a][b][c][d]amerge=inputs=4,"
              "pan=quad|c0=c0|c1=c1|c2=c2|c3=c3",
              "-c:a", "pcm_s16le"}},
            // Sample 1000 of each channel is not a number, sample 2000 twice full scale.
            {"odd_floats.wav",
             {"-f", "lavfi", "-i", "aevalsrc='if(eq(n,1000),0/0,if(eq(n,2000),2,0.5*sin(2*PI*440*t)))':s=48000:d=1",
              "-ac", "2", "-c:a", "pcm_f32le"}},
            // A stereo pair of pure tones, a different one in each channel.
            {"tones.wav",
             {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=5", "-f", "lavfi", "-i", "sine=f=660:r=44100:d=5",
              "-filter_complex", "amerge", "-c:a", "pcm_s16le"}},
            // Clicks at samples 3000 and 30000 in silence.
            {"clicks44k.wav",
             {"-f", "lavfi", "-i", "aevalsrc='0.9*(eq(n,3000)+eq(n,30000))':s=44100:d=1.5", "-ac", "2", "-c:a",
              "pcm_s16le"}},
            {"clicks22k.wav",
             {"-f", "lavfi", "-i", "aevalsrc='0.9*(eq(n,3000)+eq(n,30000))':s=22050:d=2", "-c:a", "pcm_s16le"}},
        };
        ASSERT_EQ(support::MakeMedia(suiteDir().path(), makes), "");
    }
    static std::string media(const std::string& name) { return suiteDir().file(name); }
};

// "xwmv convert -q SOURCE DIR/out.wma --acodec CODEC"; answers the output.
std::string convertQuietly(const std::string& source, const std::string& codec, const TempDir& dir, RunResult& r) {
    const std::string out = dir.file("out.wma");
    r = xwmv({"convert", "-q", source, out, "--acodec", codec});
    return out;
}

size_t warningLines(const std::string& err) {
    size_t count = 0;
    for (const std::string& line : lines(err)) count += line.find("xwmv: warning:") == 0;
    return count;
}

// The decoded file holds exactly the source's samples, as 32-bit values.
void expectSameSamples(const std::string& source, const std::string& written) {
    const std::vector<int32_t> want = support::DecodeAudioS32(source), got = support::DecodeAudioS32(written);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got.size(), want.size()) << "no lost tail, no added head";
    EXPECT_TRUE(got == want) << "samples differ";
}

TEST_F(WriteAudio, WideLosslessSourcesComeBackSampleForSampleInAllTheirChannels) {
    struct Case {
        std::string source;
        std::string rate;
        std::string channels;
    };
    const Case cases[] = {{"surround24.flac", "48000", "6"}, {"stereo24_96k.flac", "96000", "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        TempDir t;
        const std::string out = t.file("lossless.wma");
        const RunResult r = xwmv({"convert", media(c.source), out, "--acodec", "wmalsl"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(warningLines(r.err), 0u) << "nothing changed, nothing to say: " << r.err;
        EXPECT_EQ(probe(out, "a:0", "stream=codec_name"), "wmalossless");
        EXPECT_EQ(probe(out, "a:0", "stream=sample_rate"), c.rate);
        EXPECT_EQ(probe(out, "a:0", "stream=channels"), c.channels);
        EXPECT_EQ(probe(out, "a:0", "stream=bits_per_raw_sample"), "24");
        expectSameSamples(media(c.source), out);
    }
}

TEST_F(WriteAudio, SurroundStaysSurroundForWma9Professional) {
    TempDir t;
    const std::string out = t.file("pro.wma");
    const RunResult r = xwmv({"convert", media("surround24.flac"), out, "--acodec", "wma9x"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(warningLines(r.err), 0u) << r.err;
    EXPECT_EQ(probe(out, "a:0", "stream=codec_name"), "wmapro");
    EXPECT_EQ(probe(out, "a:0", "stream=channels"), "6");
    EXPECT_EQ(probe(out, "a:0", "stream=sample_rate"), "48000");
    // Every channel decodes, each to its own signal and none silent.
    const std::vector<int32_t> decoded = support::DecodeAudioS32(out);
    ASSERT_GE(decoded.size(), size_t(6 * 48000));
    for (int c = 0; c < 6; ++c) {
        double energy = 0;
        for (size_t i = size_t(c); i < decoded.size(); i += 6) energy += double(decoded[i]) * decoded[i];
        EXPECT_GT(energy, 0) << "channel " << c << " is silent";
    }
}

// One line for each change, also with -q, naming what was changed.
TEST_F(WriteAudio, EveryChangeToTheAudioIsSaidInOneLine) {
    struct Case {
        std::string source;
        std::string codec;
        std::vector<std::string> said;  // each in a line of its own
        std::string channels, rate;     // of the written stream
    };
    const Case cases[] = {
        {"surround16.wav", "wma8x", {"the 6 channels are mixed down to stereo"}, "2", "48000"},
        {"surround16.wav", "wma7x", {"the 6 channels are mixed down to stereo"}, "2", "48000"},
        {"mono22k.wav", "wmalsl", {"does not take 22050 Hz: the audio is resampled to 44100 Hz"}, "1", "44100"},
        {"stereo192k.wav", "wmalsl", {"does not take 192000 Hz: the audio is resampled to 96000 Hz"}, "2", "96000"},
        {"stereo24.flac", "wma8x", {"the 24-bit audio is cut to 16 bits"}, "2", "44100"},
        {"stereo32.wav", "wmalsl", {"the 32-bit audio is cut to 24 bits"}, "2", "48000"},
        {"quad.wav", "wmalsl", {"does not take 4 channels: they are laid out as 5.1"}, "6", "48000"},
        {"quad.wav", "wma9x", {"does not take 4 channels: they are laid out as 5.1"}, "6", "48000"},
        {"stereo16.wav", "wmalsl", {}, "2", "44100"},
        {"stereo16.wav", "wma8x", {}, "2", "44100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " to " + c.codec);
        TempDir t;
        RunResult r;
        const std::string out = convertQuietly(media(c.source), c.codec, t, r);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
        EXPECT_EQ(warningLines(r.err), c.said.size()) << r.err;
        EXPECT_EQ(probe(out, "a:0", "stream=channels"), c.channels);
        EXPECT_EQ(probe(out, "a:0", "stream=sample_rate"), c.rate);
    }
}

// Float samples that are not numbers become silence, not full scale, and
// those beyond full scale are clipped; both are said.
TEST_F(WriteAudio, FloatSamplesThatAreNotNumbersBecomeSilence) {
    for (const std::string codec : {"wmalsl", "wma8x"}) {
        SCOPED_TRACE(codec);
        TempDir t;
        const std::string out = t.file("out.wma");
        const RunResult r = xwmv({"convert", media("odd_floats.wav"), out, "--acodec", codec});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("not numbers (NaN or infinite) become silence"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("beyond full scale is clipped"), std::string::npos) << r.err;
        if (codec != "wmalsl") continue;
        // Lossless: the values themselves come back.
        const std::vector<int32_t> decoded = support::DecodeAudioS32(out);
        ASSERT_GT(decoded.size(), size_t(2 * 2001));
        EXPECT_EQ(decoded[2 * 1000], 0);
        EXPECT_EQ(decoded[2 * 1000 + 1], 0);
        EXPECT_EQ(decoded[2 * 2000], INT32_MAX & ~0xFF) << "clipped to full scale";
        EXPECT_NE(decoded[2 * 999], 0);
    }
}

// FFmpeg's WMA 2 encoder starts a frame late: the written file still gives
// every sample back at its place, and no fewer samples than the source.
TEST_F(WriteAudio, Wma2KeepsEverySampleInPlace) {
    struct Case {
        std::string source;
        std::string codec;
    };
    const Case cases[] = {{"clicks44k.wav", "wma8x"}, {"clicks44k.wav", "wma7x"}, {"clicks22k.wav", "wma8x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " to " + c.codec);
        TempDir t;
        RunResult r;
        const std::string out = convertQuietly(media(c.source), c.codec, t, r);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<int32_t> source = support::DecodeAudioS32(media(c.source), "-ac 1");
        const std::vector<int32_t> decoded = support::DecodeAudioS32(out, "-ac 1");
        EXPECT_GE(decoded.size(), source.size()) << "the decoded audio is shorter than its source";
        for (size_t click : {size_t(3000), size_t(30000)}) {
            ASSERT_GT(decoded.size(), click + 2500);
            size_t peak = click - 2500;
            for (size_t i = peak; i < click + 2500; ++i)
                if (std::abs(int64_t(decoded[i])) > std::abs(int64_t(decoded[peak]))) peak = i;
            EXPECT_LE(std::abs(int64_t(peak) - int64_t(click)), 32) << "the click at " << click << " is at " << peak;
        }
    }
}

// Steady tones are what prediction does best on: WMA Lossless stays within
// a tenth of FLAC at its strongest there.
TEST_F(WriteAudio, LosslessTonesAreNearlyAsSmallAsFlacAtItsBest) {
    TempDir t;
    RunResult r;
    const std::string out = convertQuietly(media("tones.wav"), "wmalsl", t, r);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string flac = t.file("tones.flac");
    ASSERT_TRUE(support::RunFfmpeg({"-i", media("tones.wav"), "-c:a", "flac", "-compression_level", "8", flac}));
    const double ours = double(readFile(out).size()), theirs = double(readFile(flac).size());
    EXPECT_LE(ours, 1.10 * theirs) << "wmalsl " << ours << " bytes, flac -8 " << theirs;
    expectSameSamples(media("tones.wav"), out);
}

// Four channels laid out as 5.1 for WMA Lossless: each goes to its
// speaker's place unmixed (the back pair to the surround pair), and the
// centre and LFE stay silent.
TEST_F(WriteAudio, ChannelsLaidOutAsSurroundKeepTheirSamples) {
    TempDir t;
    RunResult r;
    const std::string out = convertQuietly(media("quad_tones.wav"), "wmalsl", t, r);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(out, "a:0", "stream=channels"), "6");
    const std::vector<int32_t> source = support::DecodeAudioS32(media("quad_tones.wav"));
    const std::vector<int32_t> written = support::DecodeAudioS32(out);
    ASSERT_EQ(written.size() / 6, source.size() / 4);
    auto channel = [](const std::vector<int32_t>& all, size_t count, size_t c) {
        std::vector<int32_t> one;
        for (size_t i = c; i < all.size(); i += count) one.push_back(all[i]);
        return one;
    };
    const size_t places[] = {0, 1, 4, 5};
    for (size_t c = 0; c < 4; ++c)
        EXPECT_TRUE(channel(source, 4, c) == channel(written, 6, places[c])) << "channel " << c;
    for (size_t silent : {size_t(2), size_t(3)}) {
        const std::vector<int32_t> values = channel(written, 6, silent);
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](int32_t v) { return v == 0; })) << silent;
    }
}

// The same holds for what FFmpeg writes: FLAC keeps a 24-bit source's
// samples, 16-bit WAV says it cuts them.
TEST_F(WriteAudio, OtherOutputsKeepWideSamplesOrSayTheyCutThem) {
    TempDir t;
    RunResult r = xwmv({"convert", "-q", media("surround24.flac"), t.file("out.flac")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(warningLines(r.err), 0u) << r.err;
    EXPECT_EQ(probe(t.file("out.flac"), "a:0", "stream=bits_per_raw_sample"), "24");
    expectSameSamples(media("surround24.flac"), t.file("out.flac"));
    r = xwmv({"convert", "-q", media("surround24.flac"), t.file("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the 24-bit audio is cut to 16 bits"), std::string::npos) << r.err;
    EXPECT_EQ(warningLines(r.err), 1u) << r.err;
}

}  // namespace
