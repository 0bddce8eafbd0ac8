// The catalogue listing over a fake catalogue.
#include "writer_test_support.h"

namespace {

using fake::AudioFormat;
using fake::VideoFormat;

class CatalogueTest : public FakeRuntimeTest {};

TEST_F(CatalogueTest, LabelsNumbersAndLineEnds) {
    fake::CodecEntry music;
    fake::FormatEntry notWave = AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 1, 1, 1, 1);
    // The subtype alone does not make a row: with a video format type this entry is left out.
    notWave.formattype = WMFORMAT_VideoInfo;
    music.passes[0] = {AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 128000, 2, 44100, 16, 16000, 2973), notWave,
                       AudioFormat(WMMEDIASUBTYPE_PCM, 0, 1, 8000, 16, 16000, 2)};
    fake::CodecEntry others;
    others.passes[0] = {AudioFormat(WMMEDIASUBTYPE_WMAudioV9, 0, 6, 48000, 24, 1, 2),
                        AudioFormat(WMMEDIASUBTYPE_ACELPnet, 0, 1, 8000, 16, 3, 4),
                        AudioFormat(WMMEDIASUBTYPE_WMSP1, 0, 1, 16000, 16, 5, 6)};
    fake::CodecEntry broken;
    // The failed count ends the audio listing here, so the format of never, placed behind it, gets
    // no row; the video listing still runs.
    broken.countFails[0] = true;
    fake::CodecEntry never;
    never.passes[0] = {AudioFormat(WMMEDIASUBTYPE_WMAudioV8, 0, 1, 8000, 16)};
    runtime.catalogue.audio = {music, others, broken, never};

    fake::CodecEntry wmv1;
    // Two equal formats give two WMV1 lines, as duplicates are not merged.
    wmv1.passes[0] = {VideoFormat(WMMEDIASUBTYPE_WMV1), VideoFormat(WMMEDIASUBTYPE_WMV1)};
    fake::CodecEntry mixed;
    fake::FormatEntry wave = VideoFormat(WMMEDIASUBTYPE_WMV2);
    wave.formattype = WMFORMAT_WaveFormatEx;
    mixed.passes[0] = {VideoFormat(WMMEDIASUBTYPE_WMV2), wave,
                       VideoFormat(WMMEDIASUBTYPE_WMV3), VideoFormat(WMMEDIASUBTYPE_MP43),
                       VideoFormat(WMMEDIASUBTYPE_MP4S), VideoFormat(WMMEDIASUBTYPE_MSS1),
                       VideoFormat(WMMEDIASUBTYPE_WVC1)};
    // In the fault key set below, 1 is mixed and 4 counts from zero over all its formats, wave
    // included, so it hits MP4S; MSS1 and WVC1 after it are still listed.
    runtime.catalogue.video = {wmv1, mixed};
    // One format that cannot be read is left out.
    runtime.script.faults = {{"GetCodecFormat(video,1,pass1,4)", E_FAIL}};

    auto encoder = NewEncoder();
    testing::internal::CaptureStdout();
    encoder->PrintAudioFormats();
    encoder->PrintVideoFormats();
    // Audio columns are label, format tag, channels, sample rate, bytes per second, block size and
    // bits; PCM has an empty label, and WVC1 comes out as UNKNOWN.
    EXPECT_EQ(
        "WMAV7\t353\t2\t44100\t16000\t2973\t16\r\n"
        "\t1\t1\t8000\t16000\t2\t16\r\n"
        "WMAV9\t354\t6\t48000\t1\t2\t24\r\n"
        "ACELPNET\t304\t1\t8000\t3\t4\t16\r\n"
        "WMSP1\t10\t1\t16000\t5\t6\t16\r\n"
        "WMV1\r\n"
        "WMV1\r\n"
        "WMV2\r\n"
        "WMV3\r\n"
        "MP43\r\n"
        "MSS1\r\n"
        "UNKNOWN\r\n",
        testing::internal::GetCapturedStdout());
    EXPECT_TRUE(runtime.script.Matching("Setting(").empty());
}

TEST_F(CatalogueTest, NothingListedWithoutCodecInformation) {
    OfferStereoAudio();
    runtime.catalogue.video.push_back(fake::CodecEntry());
    runtime.catalogue.video[0].passes[0] = {VideoFormat(WMMEDIASUBTYPE_WMV2)};
    for (const char* step : {"QI.IWMCodecInfo", "GetCodecInfoCount"}) {
        // Assigning the map replaces the earlier fault, so each step fails alone; with formats on
        // offer, empty output can only come from that failure.
        runtime.script.faults = {{step, E_FAIL}};
        auto encoder = NewEncoder();
        testing::internal::CaptureStdout();
        encoder->PrintAudioFormats();
        encoder->PrintVideoFormats();
        EXPECT_EQ("", testing::internal::GetCapturedStdout()) << step;
    }
}

}  // namespace
