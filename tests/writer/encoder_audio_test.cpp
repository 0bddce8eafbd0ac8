// The audio stream search over the runtime's catalogue.
#include "passthrough_codecs.h"
#include "writer_test_support.h"

namespace {

using fake::AudioFormat;
using fake::CodecEntry;

// Exercises how the encoder picks an audio format from the runtime's catalogue for a requested
// codec id, bit rate, sample rate and channel count. A codec is tried in up to three passes:
// constant bit rate, then variable bit rate with one and with two passes used. The first exact
// match ends the search; failing that, the last acceptable candidate is taken and adapted to the
// request. The tests recognise the chosen format by its bytes per second, often a marker such as
// 2222, and read the call log to see how far the search went.
class AudioSearchTest : public FakeRuntimeTest {
protected:
    // Each call starts over with a new encoder and an empty profile, so the cases of a loop do not
    // see one another's streams.
    HRESULT Add(DWORD codecId, DWORD bitRate, DWORD rate, DWORD channels) {
        encoder = NewEncoder();
        return encoder->AddAudioStream(codecId, bitRate, rate, channels);
    }
    // Unless the profile holds exactly one stream, this answers an empty state instead of indexing
    // the list, so a failed search shows up as wrong values and not as a crash.
    const fake::ConfigState& Added() {
        static const fake::ConfigState none;
        return runtime.profile() && runtime.profile()->streams.size() == 1 ? runtime.profile()->streams[0] : none;
    }
    std::vector<std::string> Settings() const { return runtime.script.Matching("Setting("); }
    std::unique_ptr<CWMVEncoder> encoder;
};

TEST_F(AudioSearchTest, ExactMatchInTheFirstPassOfTheFirstCodec) {
    CodecEntry codec;
    // Index 0 of passes is what the call log names pass1. The first entry differs only in sample
    // rate (48000 against 44100), so it is a candidate but not an exact match, and the search has
    // to read on.
    codec.passes[0] = {AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 48000, 16, 1111),
                       AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16, 2222),
                       AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16, 3333)};
    codec.passes[1] = {AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16, 4444)};
    runtime.catalogue.audio = {codec};
    ASSERT_EQ(S_OK, Add(CODEC_ID_WMA8X, 128000, 44100, 2));
    const fake::ConfigState& stream = Added();
    EXPECT_EQ(2222u, stream.Wave().nAvgBytesPerSec);  // the first exact one
    EXPECT_EQ(u"Audio Stream", stream.name);
    EXPECT_EQ(u"Audio", stream.connection);
    EXPECT_EQ(1, stream.number);
    EXPECT_EQ(128000u, stream.bitrate);  // the format's own
    EXPECT_EQ(0u, runtime.script.Count("catalogue.SetBitrate"));
    // No variable-bit-rate pass was applied, and nothing after the match examined.
    EXPECT_EQ(std::vector<std::string>{"Setting(0,_VBRENABLED,0,type3,size4)"}, Settings());
    EXPECT_EQ(0u, runtime.script.Count("GetCodecFormat(audio,0,pass1,2)"));
    EXPECT_EQ(16, encoder->GetAudioInputBits(0));
    EXPECT_EQ(1u, encoder->GetInputCount());
}

TEST_F(AudioSearchTest, FallbackIsTheLastCandidateAdaptedToTheRequest) {
    CodecEntry codec;
    const std::vector<BYTE> extra = {0xAB, 0xCD};
    codec.passes[0] = {AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16, 1111, 100)};
    // The first entry is 500 away from the requested 128000 and replaces the pass 1 candidate,
    // although its rate and channels are wrong. The second has the requested rate and channels,
    // but at 64000 its bit rate is too far off for it to be considered.
    codec.passes[2] = {AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128500, 2, 32000, 16, 3333, 300, extra),
                       AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 64000, 1, 22050, 16, 9999, 900)};
    runtime.catalogue.audio = {codec};
    ASSERT_EQ(S_OK, Add(CODEC_ID_WMA7X, 128000, 22050, 1));
    const fake::ConfigState& stream = Added();
    const WAVEFORMATEX wave = stream.Wave();
    EXPECT_EQ(1, wave.nChannels);
    // Channels and sample rate come from the request; the remaining fields stay those of the 32000
    // Hz stereo candidate.
    EXPECT_EQ(22050u, wave.nSamplesPerSec);
    EXPECT_EQ(3333u, wave.nAvgBytesPerSec);  // kept, not recomputed
    EXPECT_EQ(300, wave.nBlockAlign);
    EXPECT_EQ(16, wave.wBitsPerSample);
    EXPECT_EQ(0x161, wave.wFormatTag);
    // WAVEFORMATEX takes 18 bytes, so the codec's two extra bytes sit at offsets 18 and 19. They
    // have to survive the adaptation along with the header.
    ASSERT_EQ(sizeof(WAVEFORMATEX) + 2, stream.block.size());
    EXPECT_EQ(0xAB, stream.block[18]);
    EXPECT_EQ(0xCD, stream.block[19]);
    // Without an exact match all three passes run, and the settings are made anew before each
    // variable-bit-rate pass: one for pass 1, then two each for passes 2 and 3.
    const std::vector<std::string> settings = {
        "Setting(0,_VBRENABLED,0,type3,size4)", "Setting(0,_VBRENABLED,1,type3,size4)",
        "Setting(0,_PASSESUSED,1,type0,size4)", "Setting(0,_VBRENABLED,1,type3,size4)",
        "Setting(0,_PASSESUSED,2,type0,size4)"};
    EXPECT_EQ(settings, Settings());
}

TEST_F(AudioSearchTest, BitRateToleranceIsThousandInclusive) {
    struct Case {
        DWORD requested;
        bool found;
    };
    // Against the offered 128000, a request of 129000 or 127000 is off by 1000 and accepted, while
    // one more in either direction is refused. Zero is compared like any other rate and does not
    // mean "any".
    const Case cases[] = {{129000, true}, {129001, false}, {127000, true}, {126999, false}, {0, false}};
    for (const Case& c : cases) {
        runtime.catalogue.audio.clear();
        CodecEntry codec;
        codec.passes[0] = {AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16)};
        runtime.catalogue.audio = {codec};
        EXPECT_EQ(c.found ? S_OK : NS_E_AUDIO_CODEC_NOT_INSTALLED, Add(CODEC_ID_WMA8X, c.requested, 44100, 2))
            << c.requested;
        EXPECT_EQ(c.found ? 1u : 0u, runtime.profile()->streams.size()) << c.requested;
    }
}

TEST_F(AudioSearchTest, TargetCodecAndSampleWidthByCodecId) {
    struct Case {
        DWORD codecId;
        GUID offered;
        WORD offeredBits;
        bool found;
        bool exact;  // an exact match leaves the variable-bit-rate passes out
    };
    // A wrong codec rules a format out, but a wrong sample width only makes it a fallback. The
    // WMA8X and WMA7X ids and an unknown id all look for WMAudioV8 at 16 bits; WMA9X and WMALSL
    // look for their own codec at 24 bits.
    const Case cases[] = {
        {CODEC_ID_WMA8X, WMMEDIASUBTYPE_WMAudioV8, 16, true, true},
        {CODEC_ID_WMA7X, WMMEDIASUBTYPE_WMAudioV8, 16, true, true},
        {0x12345678, WMMEDIASUBTYPE_WMAudioV8, 16, true, true},
        {0x12345678, WMMEDIASUBTYPE_WMAudioV9, 24, false, false},
        {CODEC_ID_WMA8X, WMMEDIASUBTYPE_WMAudioV8, 24, true, false},
        {CODEC_ID_WMA9X, WMMEDIASUBTYPE_WMAudioV9, 24, true, true},
        {CODEC_ID_WMA9X, WMMEDIASUBTYPE_WMAudioV9, 16, true, false},
        {CODEC_ID_WMA9X, WMMEDIASUBTYPE_WMAudioV8, 24, false, false},
        {CODEC_ID_WMALSL, WMMEDIASUBTYPE_WMAudio_Lossless, 24, true, true},
        {CODEC_ID_WMALSL, WMMEDIASUBTYPE_WMAudio_Lossless, 16, true, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        // The log gathers calls across encoders, so without clearing it the settings counted below
        // would include those of earlier rows.
        runtime.script.calls.clear();
        CodecEntry codec;
        codec.passes[0] = {AudioFormat(c.offered, 128000, 2, 44100, c.offeredBits)};
        runtime.catalogue.audio = {codec};
        EXPECT_EQ(c.found ? S_OK : NS_E_AUDIO_CODEC_NOT_INSTALLED, Add(c.codecId, 128000, 44100, 2)) << row;
        if (c.found) {
            // One setting means the search stopped in pass 1; five is the full run over a single
            // codec, 1 + 2 + 2.
            EXPECT_EQ(c.exact ? 1u : 5u, Settings().size()) << row;
            // The width the writer input takes is the chosen format's.
            EXPECT_EQ(c.offeredBits, encoder->GetAudioInputBits(0)) << row;
        }
        ++row;
    }
}

TEST_F(AudioSearchTest, OtherCodecsAreSearchedToo) {
    CodecEntry voice;
    // Rate, channels and bit rate fit the request and only the codec differs, so the search has to
    // leave this entry and go on to the next codec.
    voice.passes[0] = {AudioFormat(WMMEDIASUBTYPE_WMAudioV9, 128000, 2, 44100, 16)};
    CodecEntry music;
    music.passes[0] = {AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16, 7777)};
    runtime.catalogue.audio = {voice, music};
    ASSERT_EQ(S_OK, Add(CODEC_ID_WMA8X, 128000, 44100, 2));
    EXPECT_EQ(7777u, Added().Wave().nAvgBytesPerSec);
}

TEST_F(AudioSearchTest, FormatWithoutBlockEndsOnlyTheFirstPass) {
    CodecEntry codec;
    fake::FormatEntry bare = AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16);
    // The same entry stands first in two passes because its effect differs: in pass 1 it ends the
    // pass before index 1 is read, in pass 2 it is stepped over and the format behind it wins.
    bare.hasBlock = false;
    codec.passes[0] = {bare, AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16, 1111)};
    codec.passes[1] = {bare, AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16, 2222)};
    runtime.catalogue.audio = {codec};
    ASSERT_EQ(S_OK, Add(CODEC_ID_WMA8X, 128000, 44100, 2));
    EXPECT_EQ(0u, runtime.script.Count("GetCodecFormat(audio,0,pass1,1)"));
    EXPECT_EQ(2222u, Added().Wave().nAvgBytesPerSec);
}

TEST_F(AudioSearchTest, FailedFormatCountSkipsACodecInPassOneAndEndsTheSearchLater) {
    // Pass 1 of codec 0 cannot be counted: on to pass 1 of codec 1, which
    // has only a candidate; its pass 2 cannot be counted: the search ends.
    CodecEntry first;
    first.countFails[0] = true;
    first.passes[1] = {AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16, 1)};
    CodecEntry second;
    // Half the requested sample rate keeps this from being exact, so it is held as the fallback
    // while the search goes on to pass 2.
    second.passes[0] = {AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 22050, 16, 2)};
    second.countFails[1] = true;
    CodecEntry third;
    third.passes[0] = {AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16, 3)};
    runtime.catalogue.audio = {first, second, third};
    ASSERT_EQ(S_OK, Add(CODEC_ID_WMA8X, 128000, 44100, 2));
    // The fallback found before the failure is still used, although the third codec, not looked at
    // any more, has an exact match.
    EXPECT_EQ(2u, Added().Wave().nAvgBytesPerSec);
    EXPECT_EQ(0u, runtime.script.Count("GetCodecFormatCount(audio,0,pass2)"));
    EXPECT_EQ(0u, runtime.script.Matching("GetCodecFormatCount(audio,2").size());
}

TEST_F(AudioSearchTest, FormatsThatCannotBeReadArePassedOver) {
    CodecEntry codec;
    fake::FormatEntry video = AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16, 1);
    video.formattype = WMFORMAT_VideoInfo;
    codec.passes[0] = {video, AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16, 2),
                       AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16, 3)};
    runtime.catalogue.audio = {codec};
    // Index 0 is unusable for its format type and index 1 for this failure, so the marker 3 shows
    // that neither ended the pass.
    runtime.script.faults = {{"GetCodecFormat(audio,0,pass1,1)", E_FAIL}};
    ASSERT_EQ(S_OK, Add(CODEC_ID_WMA8X, 128000, 44100, 2));
    EXPECT_EQ(3u, Added().Wave().nAvgBytesPerSec);
}

TEST_F(AudioSearchTest, NoCodecsMeansNotInstalled) {
    EXPECT_EQ(NS_E_AUDIO_CODEC_NOT_INSTALLED, Add(CODEC_ID_WMA8X, 128000, 44100, 2));
    EXPECT_TRUE(runtime.profile()->streams.empty());
    EXPECT_EQ(0u, encoder->GetInputCount());
}

TEST_F(AudioSearchTest, RuntimeFailuresArePassedOn) {
    struct Case {
        const char* step;
        HRESULT code;
    };
    // Each step has a code of its own, so the returned value also proves which call failed. The
    // names with "catalogue." are calls on the stream configuration that came from the catalogue;
    // it is renumbered and renamed before being added.
    const Case cases[] = {{"QI.IWMCodecInfo", E_NOINTERFACE},
                          {"GetCodecInfoCount", E_FAIL},
                          {"CreateNewStream", HRESULT(0xC00D0BD0)},
                          {"catalogue.SetStreamNumber", HRESULT(0x80070001)},
                          {"catalogue.SetStreamName", HRESULT(0x80070002)},
                          {"catalogue.SetConnectionName", HRESULT(0x80070003)},
                          {"catalogue.SetMediaType", HRESULT(0x80070004)},
                          {"AddStream", HRESULT(0x80070005)}};
    OfferStereoAudio();
    for (const Case& c : cases) {
        runtime.script.faults = {{c.step, c.code}};
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.code, Add(CODEC_ID_WMA8X, 128000, 44100, 2)) << c.step;
        // Nothing is printed on these failures; the caller learns of them from the returned code
        // alone.
        EXPECT_EQ("", testing::internal::GetCapturedStdout()) << c.step;
        EXPECT_TRUE(runtime.profile()->streams.empty()) << c.step;
        // An input is counted only once its stream is in the profile, so even a failure in the
        // last step, AddStream, leaves the count at zero.
        EXPECT_EQ(0u, encoder->GetInputCount()) << c.step;
    }
}

}  // namespace
