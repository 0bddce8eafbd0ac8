// The video stream, its input description and the numbering of the inputs.
#include "passthrough_codecs.h"
#include "writer_test_support.h"

namespace {

class VideoStreamTest : public FakeRuntimeTest {};

// The checks read fake::ConfigState, the copy that Profile::AddStream takes, so they show what the
// encoder had set by the time it added the stream.
TEST_F(VideoStreamTest, StreamAndInputDescriptionFor320x240) {
    auto encoder = NewEncoder();
    ASSERT_EQ(S_OK, encoder->AddVideoStream(CODEC_ID_WMV2X, 500000, 320, 240, 77));
    ASSERT_EQ(1u, runtime.profile()->streams.size());
    const fake::ConfigState& stream = runtime.profile()->streams[0];
    EXPECT_EQ(u"WM9 Video Stream", stream.name);
    EXPECT_EQ(u"WM9 Video Stream Connection", stream.connection);
    EXPECT_EQ(1, stream.number);
    EXPECT_EQ(500000u, stream.bitrate);
    EXPECT_EQ(5000u, stream.bufferWindow);
    EXPECT_EQ(77u, stream.quality);
    // Key frame spacing and frame times count 100 ns units: 10000000 is one second, and the 400000
    // below is 40 ms, or 25 frames a second.
    EXPECT_EQ(10000000, stream.keySpacing);
    EXPECT_EQ(WMMEDIATYPE_Video, stream.type.majortype);
    EXPECT_EQ(WMMEDIASUBTYPE_WMV2, stream.type.subtype);
    EXPECT_EQ(TRUE, stream.type.bFixedSizeSamples);
    EXPECT_EQ(TRUE, stream.type.bTemporalCompression);
    // One 24-bit frame takes 320 * 240 * 3 = 230400 bytes.
    EXPECT_EQ(230400u, stream.type.lSampleSize);
    EXPECT_EQ(WMFORMAT_VideoInfo, stream.type.formattype);
    EXPECT_EQ(nullptr, stream.type.pUnk);
    // The format block is exactly one VIDEOINFOHEADER: two 16-byte rectangles, 4 + 4 bytes of
    // rates, an 8-byte frame time and a 40-byte bitmap header make 88.
    EXPECT_EQ(88u, stream.type.cbFormat);
    const VIDEOINFOHEADER out = stream.Video();
    EXPECT_EQ(0, out.rcSource.left);
    EXPECT_EQ(0, out.rcSource.top);
    EXPECT_EQ(320, out.rcSource.right);
    EXPECT_EQ(240, out.rcSource.bottom);
    EXPECT_EQ(320, out.rcTarget.right);
    EXPECT_EQ(240, out.rcTarget.bottom);
    EXPECT_EQ(500000u, out.dwBitRate);
    EXPECT_EQ(0u, out.dwBitErrorRate);
    EXPECT_EQ(400000, out.AvgTimePerFrame);
    EXPECT_EQ(40u, out.bmiHeader.biSize);
    EXPECT_EQ(320, out.bmiHeader.biWidth);
    EXPECT_EQ(240, out.bmiHeader.biHeight);
    EXPECT_EQ(1, out.bmiHeader.biPlanes);
    EXPECT_EQ(24, out.bmiHeader.biBitCount);
    EXPECT_EQ(MakeFourCC('W', 'M', 'V', '2'), out.bmiHeader.biCompression);
    EXPECT_EQ(230400u, out.bmiHeader.biSizeImage);
    EXPECT_EQ(0u, out.bmiHeader.biClrUsed);

    // The input description reaches the writer when it opens.
    ASSERT_EQ(S_OK, encoder->Open(nullptr, "MEM"));
    ASSERT_EQ(1u, runtime.writer->inputProps.size());
    // Inputs count from 0 while stream numbers count from 1, so the stream numbered 1 is described
    // as input 0.
    EXPECT_EQ(0u, runtime.writer->inputProps[0].first);
    const fake::ConfigState& input = runtime.writer->inputProps[0].second;
    EXPECT_EQ(u"Video Stream", input.name);
    EXPECT_EQ(u"Video", input.connection);
    // CreateNewStream numbers a config one above the streams already added, so this 2 shows that
    // the description was built from a config created after AddStream had put stream 1 into the
    // profile.
    EXPECT_EQ(2, input.number);  // what a further new stream would get
    EXPECT_EQ(500000u, input.bitrate);
    EXPECT_EQ(WMMEDIATYPE_Video, input.type.majortype);
    EXPECT_EQ(WMMEDIASUBTYPE_YV12, input.type.subtype);
    EXPECT_EQ(TRUE, input.type.bFixedSizeSamples);
    EXPECT_EQ(FALSE, input.type.bTemporalCompression);
    EXPECT_EQ(230400u, input.type.lSampleSize);
    EXPECT_EQ(WMFORMAT_VideoInfo, input.type.formattype);
    const VIDEOINFOHEADER in = input.Video();
    // The characters of "YV12" with the first one in the lowest byte: 'Y' is 0x59, 'V' 0x56, '1'
    // 0x31 and '2' 0x32.
    EXPECT_EQ(0x32315659u, in.bmiHeader.biCompression);
    EXPECT_EQ(12, in.bmiHeader.biBitCount);
    EXPECT_EQ(40u, in.bmiHeader.biSize);
    EXPECT_EQ(1, in.bmiHeader.biPlanes);
    EXPECT_EQ(230400u, in.bmiHeader.biSizeImage);
    EXPECT_EQ(320, in.bmiHeader.biWidth);
    EXPECT_EQ(240, in.bmiHeader.biHeight);
    EXPECT_EQ(400000, in.AvgTimePerFrame);
    EXPECT_EQ(320, in.rcTarget.right);
}

TEST_F(VideoStreamTest, CodecByCodecId) {
    struct Case {
        DWORD codecId;
        GUID subtype;
        DWORD compression;
    };
    // The last two rows pin the fallback: an id of 0 and an audio codec id both give WMV3 instead
    // of an error.
    const Case cases[] = {
        {CODEC_ID_WMV1X, WMMEDIASUBTYPE_WMV1, MakeFourCC('W', 'M', 'V', '1')},
        {CODEC_ID_WMV2X, WMMEDIASUBTYPE_WMV2, MakeFourCC('W', 'M', 'V', '2')},
        {CODEC_ID_WMV3X, WMMEDIASUBTYPE_WMV3, MakeFourCC('W', 'M', 'V', '3')},
        {0, WMMEDIASUBTYPE_WMV3, MakeFourCC('W', 'M', 'V', '3')},
        {CODEC_ID_WMA8X, WMMEDIASUBTYPE_WMV3, MakeFourCC('W', 'M', 'V', '3')},
    };
    for (const Case& c : cases) {
        // The checks look at stream index 0, so each case needs an encoder whose profile starts
        // empty.
        auto encoder = NewEncoder();
        ASSERT_EQ(S_OK, encoder->AddVideoStream(c.codecId, 300000, 176, 144, 100)) << std::hex << c.codecId;
        const fake::ConfigState& stream = runtime.profile()->streams.at(0);
        EXPECT_EQ(c.subtype, stream.type.subtype) << std::hex << c.codecId;
        EXPECT_EQ(c.compression, stream.Video().bmiHeader.biCompression) << std::hex << c.codecId;
    }
}

TEST_F(VideoStreamTest, InputsFollowTheOrderOfTheStreams) {
    OfferStereoAudio();
    {
        auto encoder = NewEncoder();
        ASSERT_EQ(S_OK, encoder->AddAudioStream(CODEC_ID_WMA8X, 128000, 44100, 2));
        ASSERT_EQ(S_OK, encoder->AddVideoStream(CODEC_ID_WMV2X, 500000, 320, 240, 100));
        ASSERT_EQ(S_OK, encoder->Open(nullptr, "MEM"));
        // Audio was added first and holds input 0, so the video description must go to input 1.
        // Asking for the audio bits of a video input gives 0.
        EXPECT_EQ(1u, runtime.script.Count("SetInputProps(1)"));
        EXPECT_EQ(16, encoder->GetAudioInputBits(0));
        EXPECT_EQ(0, encoder->GetAudioInputBits(1));
    }
    // The log runs on across encoders. Clearing it here, after the first one is destroyed, also
    // drops whatever its teardown logged, so the count below covers the second encoder alone.
    runtime.script.calls.clear();
    {
        auto encoder = NewEncoder();
        ASSERT_EQ(S_OK, encoder->AddVideoStream(CODEC_ID_WMV2X, 500000, 320, 240, 100));
        ASSERT_EQ(S_OK, encoder->AddAudioStream(CODEC_ID_WMA8X, 128000, 44100, 2));
        ASSERT_EQ(S_OK, encoder->Open(nullptr, "MEM"));
        EXPECT_EQ(1u, runtime.script.Count("SetInputProps(0)"));
        EXPECT_EQ(0, encoder->GetAudioInputBits(0));
        EXPECT_EQ(16, encoder->GetAudioInputBits(1));
        ASSERT_EQ(2u, runtime.profile()->streams.size());
        EXPECT_EQ(1, runtime.profile()->streams[0].number);
        EXPECT_EQ(2, runtime.profile()->streams[1].number);
    }
}

TEST_F(VideoStreamTest, FailuresWhileDescribingTheStreamAddNothing) {
    for (const char* step :
         {"CreateNewStream", "SetStreamName", "SetConnectionName", "SetBitrate", "SetStreamNumber", "SetBufferWindow",
          "QI.IWMVideoMediaProps", "SetQuality", "SetMaxKeyFrameSpacing", "SetMediaType", "AddStream"}) {
        // Faults are matched on the bare method name too, so "CreateNewStream" hits although the
        // log entry reads "CreateNewStream(video)".
        runtime.script.faults = {{step, HRESULT(0x80041234)}};
        auto encoder = NewEncoder();
        EXPECT_EQ(HRESULT(0x80041234), encoder->AddVideoStream(CODEC_ID_WMV2X, 500000, 320, 240, 100)) << step;
        EXPECT_TRUE(runtime.profile()->streams.empty()) << step;
        // With the fault gone Open can succeed, and the empty inputProps then shows that the
        // failed call left no input behind in the encoder.
        runtime.script.faults.clear();
        ASSERT_EQ(S_OK, encoder->Open(nullptr, "MEM")) << step;
        EXPECT_TRUE(runtime.writer->inputProps.empty()) << step;
    }
}

TEST_F(VideoStreamTest, FailedInputDescriptionKeepsTheStreamButNoInput) {
    // The encoder asks for IWMMediaProps only after AddStream has succeeded, for the input
    // description. That is why the profile keeps one stream while the call reports the error.
    runtime.script.faults = {{"QI.IWMMediaProps", E_NOINTERFACE}};
    auto encoder = NewEncoder();
    EXPECT_EQ(E_NOINTERFACE, encoder->AddVideoStream(CODEC_ID_WMV2X, 500000, 320, 240, 100));
    EXPECT_EQ(1u, runtime.profile()->streams.size());
    runtime.script.faults.clear();
    ASSERT_EQ(S_OK, encoder->Open(nullptr, "MEM"));
    EXPECT_TRUE(runtime.writer->inputProps.empty());
}

}  // namespace
