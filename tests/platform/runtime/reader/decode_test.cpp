// Decoded samples compared with ffmpeg's own decoding of the same files.
#include <gtest/gtest.h>

#include <cstring>

#include "reader_test_support.h"

using namespace rt;

namespace {

// The yuv420p layout puts out Y, then U, then V, the order of the IYUV format asked of the reader,
// so the bytes can be compared directly. Passthrough makes ffmpeg neither repeat nor drop frames
// to even out the rate; otherwise the two outputs could differ in length.
const char* kRawVideo = "-map 0:v:0 -f rawvideo -pix_fmt yuv420p -vsync passthrough";

// The index counts audio streams only, from zero, and is not the stream number in the file. With
// audio streams 2 and 3, index 0 stands for stream 2 and index 1 for stream 3.
std::string RawAudio(int index) { return "-map 0:a:" + std::to_string(index) + " -f s16le -acodec pcm_s16le"; }

struct DecodeCase {
    std::string name;
    std::string path;
    int videoOutput;                 // -1: none
    // The position in this list is the index given to RawAudio and the value is the stream number
    // given to Concat, so a wrong order would compare different streams.
    std::vector<WORD> audioStreams;  // in file order
    // Applies to audio alone; pictures have to match byte for byte in each case.
    int tolerance;                   // per 16-bit sample; float decoders may round differently
};

// Reads the file once to its end, then splits the collected samples by stream number and compares
// each stream with a separate ffmpeg run. A failed ASSERT leaves only this function, so the
// caller's loop still goes on to the next case.
void ExpectSameDecoding(const DecodeCase& c) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.path.empty());
    OpenedReader r(c.path);
    ASSERT_EQ(r.openResult, S_OK);
    // Zero serves as "no video" further down, which works because ASF stream numbers start at 1.
    WORD videoNumber = 0;
    if (c.videoOutput >= 0) {
        ASSERT_EQ(RequestVideo(r.reader, DWORD(c.videoOutput), WMMEDIASUBTYPE_IYUV), S_OK);
        ASSERT_EQ(r->GetStreamNumberForOutput(DWORD(c.videoOutput), &videoNumber), S_OK);
    }
    std::vector<Sample> got;
    ASSERT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES);
    // One more call still says the end.
    INSSBuffer* extra = nullptr;
    EXPECT_EQ(r->GetNextSample(0, &extra, nullptr, nullptr, nullptr, nullptr, nullptr), NS_E_NO_MORE_SAMPLES);

    // The order is checked over all streams together, so picture and sound must come out
    // interleaved by time. Equal times are allowed, since samples of two streams may start at the
    // same moment.
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_GE(got[i].time, got[i - 1].time) << "presentation order broken at sample " << i;

    if (videoNumber) {
        std::vector<uint8_t> expected = FfmpegOutput(c.path, kRawVideo);
        // Without this check a failed ffmpeg run and a reader that gives no pictures would count
        // as equal.
        ASSERT_FALSE(expected.empty());
        std::vector<uint8_t> actual = Concat(got, videoNumber);
        // The size is compared separately because the equality below reports no more than true or
        // false; a missing frame shows here as two different numbers.
        EXPECT_EQ(actual.size(), expected.size());
        EXPECT_TRUE(actual == expected) << "decoded pictures differ from ffmpeg's";
        auto frames = OfStream(got, videoNumber);
        ASSERT_FALSE(frames.empty());
        // Only the first picture has to be a clean point, as later ones may depend on those before
        // them. For audio, each sample must be one.
        EXPECT_TRUE(frames[0]->flags & WM_SF_CLEANPOINT);
        for (const Sample* f : frames) EXPECT_EQ(f->output, DWORD(c.videoOutput));
    }
    for (size_t a = 0; a < c.audioStreams.size(); ++a) {
        std::vector<uint8_t> expected = FfmpegOutput(c.path, RawAudio(int(a)));
        ASSERT_FALSE(expected.empty());
        std::vector<uint8_t> actual = Concat(got, c.audioStreams[a]);
        // Fatal, because samples can only be paired off when both sides have the same length.
        ASSERT_EQ(actual.size(), expected.size()) << "audio stream " << c.audioStreams[a];
        EXPECT_LE(MaxSampleDifference(actual, expected), c.tolerance) << "audio stream " << c.audioStreams[a];
        for (const Sample* s : OfStream(got, c.audioStreams[a])) EXPECT_TRUE(s->flags & WM_SF_CLEANPOINT);
    }
}

}  // namespace

TEST(ReaderDecode, GeneratedFilesDecodeAsFfmpegDecodesThem) {
    // Where a file has video, its audio streams are numbered from 2; in the files with sound alone
    // the audio is stream 1 and the video output is -1. A tolerance of 0 demands identical
    // samples, 1 allows one step of the 16-bit scale.
    const DecodeCase cases[] = {
        {"wmv2 + wma2", VideoAudioFile(), 0, {2}, 1},
        {"wmv1", Wmv1File(), 0, {}, 0},
        {"msmpeg4v3", Msmpeg4File(), 0, {}, 0},
        {"wma1", Wma1File(), -1, {1}, 1},
        {"wma2 mono", Wma2MonoFile(), -1, {1}, 1},
        {"two audio streams", TwoAudioFile(), 0, {2, 3}, 1},
        {"mpeg-4 (MP4S)",
         Generated("mp4s.wmv", "-f lavfi -i testsrc=size=160x120:rate=15:duration=1 -c:v mpeg4 -tag:v MP4S"),
         0,
         {},
         0},
        {"odd picture size",
         Generated("odd.wmv", "-f lavfi -i testsrc=size=161x121:rate=10:duration=1 -c:v mpeg4 -tag:v MP4S"),
         0,
         {},
         0},
        {"pcm in asf",
         Generated("pcm.wma", "-f lavfi -i sine=duration=1:sample_rate=32000 -ac 2 -c:a pcm_s16le"),
         -1,
         {1},
         0},
    };
    for (const DecodeCase& c : cases) ExpectSameDecoding(c);
}

TEST(ReaderDecode, WindowsMadeFilesDecodeAsFfmpegDecodesThem) {
    // This one file decides whether the whole test is skipped. An empty path in a later case is a
    // failure, caught at the start of ExpectSameDecoding.
    if (TestData("wmv3-main-768x576.wmv").empty())
        GTEST_SKIP() << "shared test data folder " << XWMV_TESTDATA_DIR << " is absent";
    const DecodeCase cases[] = {
        {"wmv3 + wma2", TestData("wmv3-main-768x576.wmv"), 0, {2}, 1},
        {"wma2 48k", TestData("wma2-48k-stereo.wma"), -1, {1}, 1},
        {"wma pro", TestData("wmapro-44k-stereo.wma"), -1, {1}, 1},
        {"wma lossless", TestData("wmalossless-44k-stereo.wma"), -1, {1}, 0},
    };
    for (const DecodeCase& c : cases) ExpectSameDecoding(c);
}

TEST(ReaderDecode, Yv12PutsVBeforeUAndIyuvUBeforeV) {
    // Luma takes 176 * 144 = 25,344 bytes and each chroma plane a quarter of that, 6,336, so a
    // picture has 38,016 bytes.
    const int w = 176, h = 144, luma = w * h, chroma = luma / 4;
    std::vector<Sample> yv12, iyuv;
    {
        OpenedReader r(Wmv1File());
        ASSERT_EQ(r.openResult, S_OK);
        ASSERT_EQ(RequestVideo(r.reader, 0, WMMEDIASUBTYPE_YV12), S_OK);
        ASSERT_EQ(ReadSamples(r.reader, yv12), NS_E_NO_MORE_SAMPLES);
    }
    {
        OpenedReader r(Wmv1File());
        ASSERT_EQ(r.openResult, S_OK);
        ASSERT_EQ(RequestVideo(r.reader, 0, WMMEDIASUBTYPE_I420), S_OK);
        ASSERT_EQ(ReadSamples(r.reader, iyuv), NS_E_NO_MORE_SAMPLES);
    }
    ASSERT_EQ(yv12.size(), iyuv.size());
    ASSERT_EQ(yv12.size(), 50u);  // 2 s at 25 frames a second
    for (size_t i = 0; i < yv12.size(); ++i) {
        const auto& a = yv12[i].bytes;
        const auto& b = iyuv[i].bytes;
        ASSERT_EQ(a.size(), size_t(luma + 2 * chroma));
        ASSERT_EQ(b.size(), a.size());
        EXPECT_EQ(yv12[i].time, iyuv[i].time);
        // Times are in units of 100 ns: 10,000,000 / 25 frames = 400,000.
        EXPECT_EQ(yv12[i].duration, 400000u);
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + luma, b.begin()));
        // The second YV12 plane, from byte 25,344, is held against the third I420 plane, from byte
        // 31,680; the next line does the reverse.
        EXPECT_TRUE(std::equal(a.begin() + luma, a.begin() + luma + chroma, b.begin() + luma + chroma));  // V
        EXPECT_TRUE(std::equal(a.begin() + luma + chroma, a.end(), b.begin() + luma));                    // U
    }
    // The test pattern has colour: the planes really differ.
    EXPECT_FALSE(std::equal(yv12[0].bytes.begin() + luma, yv12[0].bytes.begin() + luma + chroma,
                            yv12[0].bytes.begin() + luma + chroma));
}

TEST(ReaderDecode, SixChannelsMixToTwoAndHighRatesAreHalved) {
    // The second channel has half the level of the others, so the left and right mixes differ and
    // swapped channels would be noticed.
    std::string path = Generated("pcm6-96k.wma",
                                 "-f lavfi -i sine=frequency=500:duration=1:sample_rate=96000 "
                                 "-af 'pan=5.1|c0=c0|c1=0.5*c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a pcm_s16le");
    std::string eight = Generated("pcm8-48k.wma",
                                  "-f lavfi -i sine=frequency=500:duration=1:sample_rate=48000 "
                                  "-af 'pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0' -c:a pcm_s16le");
    ASSERT_FALSE(path.empty());
    ASSERT_FALSE(eight.empty());
    {
        OpenedReader r(path);
        ASSERT_EQ(r.openResult, S_OK);
        std::vector<Sample> got;
        ASSERT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES);
        std::vector<uint8_t> pcm = Concat(got, 1);
        // One second at 48,000 Hz, two channels of 16 bits.
        EXPECT_NEAR(double(pcm.size()), 48000.0 * 4, 48.0 * 4);
        // The durations must add up to 10,000,000 units of 100 ns, one second, give or take 1 ms.
        // This catches times still counted at the undivided rate.
        QWORD total = 0;
        for (const Sample& s : got) total += s.duration;
        EXPECT_NEAR(double(total), 1e7, 1e4);
        std::vector<uint8_t> expected = FfmpegOutput(path, "-ac 2 -ar 48000 -f s16le -acodec pcm_s16le");
        ASSERT_FALSE(expected.empty());
        // The byte count above may be off by up to 1 ms, 48 * 4 = 192 bytes, so only the part both
        // outputs have is compared.
        size_t n = std::min(pcm.size(), expected.size());
        EXPECT_LE(MaxSampleDifference(std::vector<uint8_t>(pcm.begin(), pcm.begin() + long(n)),
                                      std::vector<uint8_t>(expected.begin(), expected.begin() + long(n))),
                  1);
    }
    {
        // Eight channels and 48,000 Hz stay as they are, sample for sample.
        OpenedReader r(eight);
        ASSERT_EQ(r.openResult, S_OK);
        std::vector<Sample> got;
        ASSERT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES);
        EXPECT_EQ(Concat(got, 1), FfmpegOutput(eight, "-f s16le -acodec pcm_s16le"));
    }
}

TEST(ReaderDecode, OutputRequestsOutsideWhatIsDeliveredAreRefused) {
    OpenedReader r(VideoAudioFile());
    ASSERT_EQ(r.openResult, S_OK);
    EXPECT_EQ(RequestVideo(r.reader, 0, MediaSubtypeFromTag(MakeFourCC('R', 'G', 'B', '3'))),
              NS_E_INVALID_OUTPUT_FORMAT);
    // WMV2 is the compressed form; an output accepts uncompressed pictures only.
    EXPECT_EQ(RequestVideo(r.reader, 0, WMMEDIASUBTYPE_WMV2), NS_E_INVALID_OUTPUT_FORMAT);
    EXPECT_TRUE(FAILED(RequestVideo(r.reader, 5, WMMEDIASUBTYPE_YV12)));

    // The profile counts its streams from 0, here video then audio, which are also the output
    // numbers passed to SetOutputProps below.
    IWMProfile* profile = nullptr;
    ASSERT_EQ(r->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile)), S_OK);
    IWMStreamConfig* video = nullptr;
    IWMStreamConfig* audio = nullptr;
    ASSERT_EQ(profile->GetStream(0, &video), S_OK);
    ASSERT_EQ(profile->GetStream(1, &audio), S_OK);
    IWMMediaProps* videoProps = nullptr;
    IWMMediaProps* audioProps = nullptr;
    video->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&videoProps));
    audio->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&audioProps));
    // The video stream's props on the audio output: wrong major type.
    EXPECT_EQ(r->SetOutputProps(1, videoProps), NS_E_INVALID_OUTPUT_FORMAT);
    EXPECT_EQ(r->SetOutputProps(1, nullptr), E_POINTER);

    // PCM at the delivered rate and channels is what the audio output gives.
    WAVEFORMATEX pcm{1, 2, 44100, 44100 * 4, 4, 16, 0};
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = WMMEDIASUBTYPE_PCM;
    type.bFixedSizeSamples = TRUE;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.cbFormat = sizeof(pcm);
    type.pbFormat = reinterpret_cast<BYTE*>(&pcm);
    ASSERT_EQ(audioProps->SetMediaType(&type), S_OK);
    EXPECT_EQ(r->SetOutputProps(1, audioProps), S_OK);
    // The type's pbFormat points at pcm, so the new rate reaches the props with the next
    // SetMediaType. That call succeeds; it is SetOutputProps that compares the rate with what the
    // reader delivers.
    pcm.nSamplesPerSec = 22050;
    ASSERT_EQ(audioProps->SetMediaType(&type), S_OK);
    EXPECT_EQ(r->SetOutputProps(1, audioProps), NS_E_INVALID_OUTPUT_FORMAT);

    // A picture size other than the stream's is refused: nothing here scales.
    DWORD size = 0;
    // The first call, with a null pointer, asks only for the size. The block then holds the type
    // and the format bytes its pbFormat points to, so the vector has to live as long as vt is
    // used.
    videoProps->GetMediaType(nullptr, &size);
    std::vector<BYTE> bytes(size);
    auto* vt = reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data());
    videoProps->GetMediaType(vt, &size);
    // Set first, so that the refusal below is due to the width and not to a compressed subtype.
    vt->subtype = WMMEDIASUBTYPE_YV12;
    WMVIDEOINFOHEADER info;
    // Copied out and back with memcpy, so nothing depends on how pbFormat is aligned.
    std::memcpy(&info, vt->pbFormat, sizeof(info));
    info.bmiHeader.biWidth = 160;
    std::memcpy(vt->pbFormat, &info, sizeof(info));
    ASSERT_EQ(videoProps->SetMediaType(vt), S_OK);
    EXPECT_EQ(r->SetOutputProps(0, videoProps), NS_E_INVALID_OUTPUT_FORMAT);
    info.bmiHeader.biWidth = 320;
    info.bmiHeader.biHeight = -240;  // top-down, same size
    std::memcpy(vt->pbFormat, &info, sizeof(info));
    ASSERT_EQ(videoProps->SetMediaType(vt), S_OK);
    EXPECT_EQ(r->SetOutputProps(0, videoProps), S_OK);

    videoProps->Release();
    audioProps->Release();
    video->Release();
    audio->Release();
    profile->Release();
}
