// The Codec List's names and descriptions, word for word as the Windows
// runtime writes them in its own files.
#include <gtest/gtest.h>

#include <string>

#include "writer/asf_codec_wording.h"

namespace {

// One stream and the exact texts expected for it. The cases below fill the members by position, so
// their order here matters. Audio cases leave the picture size at 0, and video cases leave the
// sample rate, channels and sample width at 0.
struct WordingCase {
    // Becomes the end of the test's name through the lambda at the end of the suite, so it must be
    // unique and made of letters, digits and underscores.
    const char* label;
    AsfCodec codec;
    uint32_t bitRate;
    uint32_t sampleRate;
    int channels;
    int bitsPerSample;
    int width, height;
    // Whether the file holds video, apart from what this stream is: an audio case with true is a
    // sound track beside pictures.
    bool inVideoFile;
    const char16_t* name;
    // Empty, not null, where no description is expected, as the test builds a string from it.
    const char16_t* description;
};

AsfStreamDescription StreamOf(const WordingCase& c) {
    AsfStreamDescription d;
    d.codec = c.codec;
    // The width alone tells video from audio: 640 makes a video stream, 0 an audio one. A new
    // video case therefore needs a width.
    d.video = c.width > 0;
    d.bitRate = c.bitRate;
    d.sampleRate = c.sampleRate;
    d.channels = c.channels;
    d.bitsPerSample = c.bitsPerSample;
    d.width = c.width;
    d.height = c.height;
    return d;
}

class CodecWording : public ::testing::TestWithParam<WordingCase> {};

TEST_P(CodecWording, IsTheRuntimesOwn) {
    const WordingCase& c = GetParam();
    AsfCodecWording w = DescribeCodec(StreamOf(c), c.inVideoFile);
    // Wrapping the expected text in a string compares characters and not pointers, so padding
    // spaces count as well.
    EXPECT_EQ(std::u16string(c.name), w.name);
    EXPECT_EQ(std::u16string(c.description), w.description);
}

constexpr AsfCodec kWma2 = AsfCodec::kWmaStandard;

// Each case pins one choice in the wording. A rate of 8000 must give "  8 kbps" with two spaces,
// while 22050 Hz keeps its decimals as 22.05. For stereo beside video, 96000 bit/s gets the (A/V)
// mark and 48000 does not; the cases leave open where between them the change lies. Lossless has a
// rate of 1411200, which is 44100 x 2 x 16, yet its text gives a quality in place of kbps. For WMV
// 9, 320x240 expects an empty description and 640x480 "Professional".
INSTANTIATE_TEST_SUITE_P(
    WindowsFiles, CodecWording,
    ::testing::Values(
        // The rate right-aligned to three places, the kHz to two; 44.1 kHz is 44.
        WordingCase{"Wma2Stereo128", kWma2, 128000, 44100, 2, 16, 0, 0, false, u"Windows Media Audio 9.2",
                    u"128 kbps, 44 kHz, stereo 1-pass CBR"},
        WordingCase{"Wma2Stereo64At48", kWma2, 64000, 48000, 2, 16, 0, 0, false, u"Windows Media Audio 9.2",
                    u" 64 kbps, 48 kHz, stereo 1-pass CBR"},
        WordingCase{"Wma2Mono16", kWma2, 16000, 16000, 1, 16, 0, 0, false, u"Windows Media Audio 9.2",
                    u" 16 kbps, 16 kHz, mono 1-pass CBR"},
        WordingCase{"Wma2Mono8", kWma2, 8000, 8000, 1, 16, 0, 0, false, u"Windows Media Audio 9.2",
                    u"  8 kbps,  8 kHz, mono 1-pass CBR"},
        WordingCase{"Wma2At22050", kWma2, 32000, 22050, 2, 16, 0, 0, false, u"Windows Media Audio 9.2",
                    u" 32 kbps, 22.05 kHz, stereo 1-pass CBR"},
        // Beside video the runtime marks its stereo rates for video, and only those.
        WordingCase{"Wma2StereoBesideVideo", kWma2, 96000, 48000, 2, 16, 0, 0, true, u"Windows Media Audio 9.2",
                    u" 96 kbps, 48 kHz, stereo (A/V) 1-pass CBR"},
        WordingCase{"Wma2LowRateBesideVideo", kWma2, 48000, 44100, 2, 16, 0, 0, true, u"Windows Media Audio 9.2",
                    u" 48 kbps, 44 kHz, stereo 1-pass CBR"},
        WordingCase{"Wma2MonoBesideVideo", kWma2, 96000, 44100, 1, 16, 0, 0, true, u"Windows Media Audio 9.2",
                    u" 96 kbps, 44 kHz, mono 1-pass CBR"},
        // Pro and Lossless name channels and sample width, never (A/V).
        WordingCase{"Pro16Bit", AsfCodec::kWmaPro, 96000, 44100, 2, 16, 0, 0, true,
                    u"Windows Media Audio 10 Professional", u" 96 kbps, 44 kHz, 2 channel 16 bit 1-pass CBR"},
        WordingCase{"Pro24Bit", AsfCodec::kWmaPro, 128000, 44100, 2, 24, 0, 0, false,
                    u"Windows Media Audio 10 Professional", u"128 kbps, 44 kHz, 2 channel 24 bit 1-pass CBR"},
        WordingCase{"Lossless", AsfCodec::kWmaLossless, 1411200, 44100, 2, 16, 0, 0, false,
                    u"Windows Media Audio 9.2 Lossless", u"VBR Quality 100, 44 kHz, 2 channel 16 bit 1-pass VBR"},
        // Video: WMV 7 and 8 are never described; WMV 9 is "Professional"
        // from 640x480 up and undescribed below, as in the runtime's files.
        WordingCase{"Wmv7", AsfCodec::kWmv7, 500000, 0, 0, 0, 640, 480, true, u"Windows Media Video V7", u""},
        WordingCase{"Wmv8", AsfCodec::kWmv8, 500000, 0, 0, 0, 720, 576, true, u"Windows Media Video V8", u""},
        WordingCase{"Wmv9Small", AsfCodec::kWmv9, 300000, 0, 0, 0, 320, 240, true, u"Windows Media Video 9", u""},
        WordingCase{"Wmv9Vga", AsfCodec::kWmv9, 1000000, 0, 0, 0, 640, 480, true, u"Windows Media Video 9",
                    u"Professional"},
        WordingCase{"Wmv9Hd", AsfCodec::kWmv9, 5000000, 0, 0, 0, 1280, 720, true, u"Windows Media Video 9",
                    u"Professional"}),
    [](const ::testing::TestParamInfo<WordingCase>& param) { return std::string(param.param.label); });

}  // namespace
