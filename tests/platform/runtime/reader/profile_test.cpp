// The profile and the header attributes the reader shows for a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "asf_layout.h"
#include "reader_test_support.h"
#include "common/text_utf.h"

using namespace rt;

namespace {

// Opens Windows Media files with the sync reader and checks what it says about them: stream
// numbers, media types, output numbers and header attributes. Streams walks the profile and copies
// out a StreamView per stream, whose accessors read the format block back as an audio or a video
// structure. TextAttribute looks up a header value by name. The tests on damaged input change
// bytes of a good file in memory and open the result, so the expected values follow from the bytes
// put in. Tests that use the shared data folder leave those files out when it is absent.
struct StreamView {
    WORD number = 0;
    GUID major{};
    std::vector<BYTE> typeBytes;
    const WM_MEDIA_TYPE* type() const { return reinterpret_cast<const WM_MEDIA_TYPE*>(typeBytes.data()); }
    // Copies only the fixed part; the codec's extra bytes, cbSize of them, stay in the format
    // block. Nothing here checks the block, so the stream must be audio with at least
    // sizeof(WAVEFORMATEX) bytes of format.
    WAVEFORMATEX wave() const {
        WAVEFORMATEX w{};
        std::memcpy(&w, type()->pbFormat, sizeof(w));
        return w;
    }
    // Has the same precondition as wave(): a video stream whose format block holds at least a
    // whole WMVIDEOINFOHEADER.
    WMVIDEOINFOHEADER video() const {
        WMVIDEOINFOHEADER v{};
        std::memcpy(&v, type()->pbFormat, sizeof(v));
        return v;
    }
};

// A failure shortens the list instead of being reported: no profile gives an empty list, and a
// stream that cannot be fetched ends it there. Callers therefore have to check the size before
// indexing. The index counts from 0, while the stream numbers the tests expect count from 1.
std::vector<StreamView> Streams(IWMSyncReader* reader) {
    std::vector<StreamView> out;
    IWMProfile* profile = nullptr;
    if (FAILED(reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile)))) return out;
    DWORD count = 0;
    profile->GetStreamCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        IWMStreamConfig* config = nullptr;
        if (FAILED(profile->GetStream(i, &config))) break;
        StreamView v;
        config->GetStreamNumber(&v.number);
        config->GetStreamType(&v.major);
        IWMMediaProps* props = nullptr;
        config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
        // The media type has no fixed size, as the format block comes with it. A first call with
        // no buffer asks for the size, and the second fills a buffer of that size.
        DWORD size = 0;
        props->GetMediaType(nullptr, &size);
        v.typeBytes.resize(size);
        props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(v.typeBytes.data()), &size);
        props->Release();
        config->Release();
        // Moving hands over the vector's heap block itself, so a pbFormat that points into that
        // block stays valid. A copied StreamView would still point into the block of the one it
        // was copied from.
        out.push_back(std::move(v));
    }
    profile->Release();
    return out;
}

// Compares raw bytes at every offset, so the needle needs no alignment in the file. An empty
// needle would match any file that is not empty, so n has to be above 0 for the answer to mean
// something.
bool Contains(const std::vector<uint8_t>& haystack, const BYTE* needle, size_t n) {
    return std::search(haystack.begin(), haystack.end(), needle, needle + n) != haystack.end();
}

// Text attribute of the file, or "<absent>".
std::string TextAttribute(IWMSyncReader* reader, const char16_t* name) {
    IWMHeaderInfo* info = nullptr;
    if (FAILED(reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&info)))) return "<no header>";
    // Stream 0 stands for the file as a whole, not for one of its streams.
    WORD stream = 0;
    WMT_ATTR_DATATYPE type;
    WORD length = 0;
    std::string result = "<absent>";
    // Called without a buffer, this only asks for the length in bytes. A name the file lacks fails
    // here and leaves "<absent>" as the result.
    if (info->GetAttributeByName(&stream, name, &type, nullptr, &length) == S_OK) {
        std::vector<BYTE> value(length);
        info->GetAttributeByName(&stream, name, &type, value.data(), &length);
        const char16_t* text = reinterpret_cast<const char16_t*>(value.data());
        // The length is in bytes: "test" with its terminator is 10 bytes, so 5 units. Testing
        // units for 0 before looking at text[units - 1] keeps an empty value from being read one
        // unit before its start.
        size_t units = length / 2;
        // NUL-terminated text.
        if (type != WMT_TYPE_STRING || units == 0 || text[units - 1] != u'\0')
            result = "<not text>";
        else
            result = Utf16ToUtf8(text, units);
    }
    info->Release();
    return result;
}

// Overwrites each match that lies wholly within the first limit bytes, which keeps the change in
// the file's header and out of the media data. The replacement goes over the match without moving
// what follows, so to must not be longer than from. No match means no change and no error; a
// caller has to notice that itself. Adding from.size() to i, rather than subtracting it from the
// size, avoids wrapping below 0 when the data is shorter than from.
void PatchAll(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& from, const std::vector<uint8_t>& to,
              size_t limit) {
    for (size_t i = 0; i + from.size() <= std::min(limit, bytes.size()); ++i)
        if (std::equal(from.begin(), from.end(), bytes.begin() + long(i)))
            std::copy(to.begin(), to.end(), bytes.begin() + long(i));
}

}  // namespace

// The expected numbers are those of the file VideoAudioFile makes: another picture size, frame
// rate or audio setting there has to be followed here.
TEST(ReaderProfile, VideoAndAudioStreamsInFileOrderWithTheirFormats) {
    const std::string path = VideoAudioFile();
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> file = ReadBytes(path);
    OpenedReader r(file);
    ASSERT_EQ(r.openResult, S_OK);
    auto streams = Streams(r.reader);
    ASSERT_EQ(streams.size(), 2u);

    const StreamView& v = streams[0];
    EXPECT_EQ(v.number, 1);
    EXPECT_EQ(v.major, WMMEDIATYPE_Video);
    EXPECT_EQ(v.type()->subtype, WMMEDIASUBTYPE_WMV2);
    ASSERT_EQ(v.type()->formattype, WMFORMAT_VideoInfo);
    // video() copies a whole WMVIDEOINFOHEADER, so a shorter block must stop the test before that
    // call.
    ASSERT_GE(v.type()->cbFormat, sizeof(WMVIDEOINFOHEADER));
    WMVIDEOINFOHEADER info = v.video();
    EXPECT_EQ(info.rcSource.left, 0);
    EXPECT_EQ(info.rcSource.top, 0);
    EXPECT_EQ(info.rcSource.right, 320);
    EXPECT_EQ(info.rcSource.bottom, 240);
    EXPECT_EQ(info.rcTarget.right, 320);
    EXPECT_EQ(info.rcTarget.bottom, 240);
    EXPECT_EQ(info.AvgTimePerFrame, 400000);  // 25 frames a second
    EXPECT_EQ(info.bmiHeader.biSize, 40u);
    EXPECT_EQ(info.bmiHeader.biWidth, 320);
    EXPECT_EQ(info.bmiHeader.biHeight, 240);
    EXPECT_EQ(info.bmiHeader.biPlanes, 1);
    EXPECT_EQ(info.bmiHeader.biBitCount, 24);
    EXPECT_EQ(info.bmiHeader.biCompression, MakeFourCC('W', 'M', 'V', '2'));
    EXPECT_GT(info.bmiHeader.biSizeImage, 0u);

    const StreamView& a = streams[1];
    EXPECT_EQ(a.number, 2);
    EXPECT_EQ(a.major, WMMEDIATYPE_Audio);
    EXPECT_EQ(a.type()->subtype, WMMEDIASUBTYPE_WMAudioV8);
    ASSERT_EQ(a.type()->formattype, WMFORMAT_WaveFormatEx);
    WAVEFORMATEX wave = a.wave();
    EXPECT_EQ(wave.wFormatTag, 0x0161);
    EXPECT_EQ(wave.nChannels, 2);
    EXPECT_EQ(wave.nSamplesPerSec, 44100u);
    // 16000 bytes a second is 128 kbit/s.
    EXPECT_EQ(wave.nAvgBytesPerSec, 16000u);
    EXPECT_GT(wave.cbSize, 0);
    // The block must end exactly where the extra bytes do, so that the search below covers the
    // structure and those bytes and nothing after them.
    ASSERT_EQ(a.type()->cbFormat, sizeof(WAVEFORMATEX) + wave.cbSize);
    // The structure and the codec's extra bytes are the ones the file stores.
    EXPECT_TRUE(Contains(file, a.type()->pbFormat, a.type()->cbFormat));

    // 99 is no output of this file, so a call that returns S_OK without setting the number is
    // caught.
    DWORD count = 0, output = 99;
    WORD number = 0;
    ASSERT_EQ(r->GetOutputCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(r->GetOutputNumberForStream(1, &output), S_OK);
    EXPECT_EQ(output, 0u);
    EXPECT_EQ(r->GetOutputNumberForStream(2, &output), S_OK);
    EXPECT_EQ(output, 1u);
    EXPECT_EQ(r->GetStreamNumberForOutput(1, &number), S_OK);
    EXPECT_EQ(number, 2);
    // Streams count from 1 and outputs from 0, so with two streams 3 and 2 are the first numbers
    // past the end.
    EXPECT_TRUE(FAILED(r->GetOutputNumberForStream(3, &output)));
    EXPECT_TRUE(FAILED(r->GetStreamNumberForOutput(2, &number)));
}

TEST(ReaderProfile, EachCodecShowsItsTagAndNumbers) {
    struct Case {
        std::string path;
        std::vector<GUID> majors;
        std::vector<uint32_t> tags;  // format tag or FourCC per stream
    };
    std::vector<Case> cases = {
        {Wmv1File(), {WMMEDIATYPE_Video}, {MakeFourCC('W', 'M', 'V', '1')}},
        {Msmpeg4File(), {WMMEDIATYPE_Video}, {MakeFourCC('M', 'P', '4', '3')}},
        {Wma1File(), {WMMEDIATYPE_Audio}, {0x0160}},
        {Wma2MonoFile(), {WMMEDIATYPE_Audio}, {0x0161}},
        {TwoAudioFile(),
         {WMMEDIATYPE_Video, WMMEDIATYPE_Audio, WMMEDIATYPE_Audio},
         {MakeFourCC('W', 'M', 'V', '2'), 0x0161, 0x0161}},
    };
    // One file stands for the whole shared folder. Once it is found the other two are required as
    // well, since an empty path fails the check in the loop.
    if (!TestData("wmv3-main-768x576.wmv").empty()) {
        cases.push_back({TestData("wmv3-main-768x576.wmv"),
                         {WMMEDIATYPE_Video, WMMEDIATYPE_Audio},
                         {MakeFourCC('W', 'M', 'V', '3'), 0x0161}});
        cases.push_back({TestData("wmapro-44k-stereo.wma"), {WMMEDIATYPE_Audio}, {0x0162}});
        cases.push_back({TestData("wmalossless-44k-stereo.wma"), {WMMEDIATYPE_Audio}, {0x0163}});
    }
    for (const Case& c : cases) {
        ASSERT_FALSE(c.path.empty());
        OpenedReader r(c.path);
        ASSERT_EQ(r.openResult, S_OK) << c.path;
        auto streams = Streams(r.reader);
        ASSERT_EQ(streams.size(), c.majors.size()) << c.path;
        for (size_t i = 0; i < streams.size(); ++i) {
            EXPECT_EQ(streams[i].number, WORD(i + 1)) << c.path;
            EXPECT_EQ(streams[i].major, c.majors[i]) << c.path;
            // The tag has to show in two places that must agree: the subtype, and the format block
            // as wFormatTag for audio or biCompression for video.
            EXPECT_EQ(streams[i].type()->subtype, MediaSubtypeFromTag(c.tags[i])) << c.path << " stream " << i;
            if (c.majors[i] == WMMEDIATYPE_Audio)
                EXPECT_EQ(streams[i].wave().wFormatTag, c.tags[i]) << c.path;
            else
                EXPECT_EQ(streams[i].video().bmiHeader.biCompression, c.tags[i]) << c.path;
        }
    }
}

TEST(ReaderProfile, TwoAudioStreamsKeepTheirOwnRates) {
    OpenedReader r(TwoAudioFile());
    ASSERT_EQ(r.openResult, S_OK);
    auto streams = Streams(r.reader);
    // The video stream comes first, so the two audio streams are at 1 and 2. Their rates differ,
    // which shows up a format taken from the wrong one.
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[1].wave().nSamplesPerSec, 44100u);
    EXPECT_EQ(streams[2].wave().nSamplesPerSec, 32000u);
    EXPECT_EQ(streams[2].wave().nAvgBytesPerSec, 8000u);
}

// A damaged first picture time leaves ffmpeg without an average rate; the
// rate the pictures' spacing shows is the stream's rate then, not a default.
TEST(ReaderProfile, FrameRateSurvivesADamagedFirstPictureTime) {
    const std::string path = Generated("wmv1-15fps.wmv",
                                       "-f lavfi -i testsrc=size=96x64:rate=15:duration=1 "
                                       "-f lavfi -i sine=duration=1 -c:v wmv1 -c:a wmav1");
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> original = ReadBytes(path);
    // The layout helpers work on a string, so the bytes are copied into one and go back into a
    // vector for the reader.
    std::string bytes(original.begin(), original.end());
    const asftest::AsfLayout layout = asftest::parseAsf(bytes);
    ASSERT_TRUE(layout.ok);
    ASSERT_NE(layout.firstVideo(), nullptr);
    const auto pictures = layout.payloadsOf(layout.firstVideo()->number);
    // With the first time damaged, three pictures still leave two good times and so one spacing to
    // take the rate from.
    ASSERT_GT(pictures.size(), 2u);
    for (uint32_t damaged : {0u, 2u}) {  // a time before the preroll
        SCOPED_TRACE(damaged);
        std::string patched = bytes;
        // Only the first picture's 32-bit time is changed; the later times and the rest of the
        // file stay as they were.
        asftest::put32(patched, pictures.front().timeOffset, damaged);
        OpenedReader r(std::vector<uint8_t>(patched.begin(), patched.end()));
        ASSERT_EQ(r.openResult, S_OK);
        auto streams = Streams(r.reader);
        ASSERT_FALSE(streams.empty());
        ASSERT_EQ(streams[0].major, WMMEDIATYPE_Video);
        // A fifteenth of a second is 10000000 / 15 = 666666.67 units, rounded to 666667.
        EXPECT_EQ(streams[0].video().AvgTimePerFrame, 666667);
    }
}

TEST(ReaderHeader, AttributesComeUnderTheirAsfNames) {
    OpenedReader r(VideoAudioFile());
    ASSERT_EQ(r.openResult, S_OK);
    // The title has characters outside ASCII, so it also checks the conversion from UTF-16 to
    // UTF-8. The last row asks for a name the file does not have and must get the absent mark.
    struct Case {
        const char16_t* name;
        const char* value;
    } cases[] = {
        {u"Title", "Tïtlé ✓ 標題"},
        {u"Author", "Some Author"},
        {u"Copyright", "(c) Someone"},
        {u"Description", "A description"},
        {u"WM/AlbumTitle", "The Album"},
        {u"WM/Composer", "A Composer"},
        {u"WM/Genre", "Jazz"},
        {u"WM/Year", "2004"},
        {u"WM/EncodedBy", "Encoder Person"},
        {u"CopyrightURL", "http://example.com/c"},
        {u"WM/OriginalArtist", "First Artist"},
        {u"custom_tag", "custom value"},
        {u"NoSuchAttribute", "<absent>"},
    };
    for (const Case& c : cases) EXPECT_EQ(TextAttribute(r.reader, c.name), c.value) << Utf16ToUtf8(c.name, 64);

    IWMHeaderInfo* info = nullptr;
    ASSERT_EQ(r->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&info)), S_OK);
    // The length goes in as the room in the buffer, here the 8 bytes of a QWORD.
    WORD stream = 0, length = 8;
    WMT_ATTR_DATATYPE type;
    QWORD duration = 0;
    ASSERT_EQ(info->GetAttributeByName(&stream, g_wszWMDuration, &type, reinterpret_cast<BYTE*>(&duration), &length),
              S_OK);
    info->Release();
    EXPECT_EQ(type, WMT_TYPE_QWORD);
    // Two seconds, in 100-ns units.
    EXPECT_NEAR(double(duration), 20000000.0, 1000000.0);
}

TEST(ReaderHeader, WindowsMadeFilesKeepTheirTitle) {
    std::string path = TestData("wma2-48k-stereo.wma");
    if (path.empty()) GTEST_SKIP() << "shared test data folder " << XWMV_TESTDATA_DIR << " is absent";
    OpenedReader r(path);
    ASSERT_EQ(r.openResult, S_OK);
    EXPECT_EQ(TextAttribute(r.reader, u"Title"), "test");
}

// Sizes that no picture can have are shown as the file has them, and refused as an
// output, without any size computation overflowing.
TEST(ReaderProfile, UnusablePictureAndSoundParametersAreReportedNotTrusted) {
    const std::vector<uint8_t> original = ReadBytes(VideoAudioFile());
    // ASF stores numbers with the low byte first: 320 becomes 40 01 00 00 in hex.
    auto le32 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    auto concat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // An ASF video stream header holds width and height side by side twice, in its own fields and
    // in the BITMAPINFOHEADER, which is why every match gets patched.
    const std::vector<uint8_t> size320x240 = concat(le32(320), le32(240));
    struct Case {
        int32_t width, height;
    } cases[] = {{0, 240}, {320, 0}, {-320, 240}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = original;
        // The cast keeps the bit pattern of a negative width: -320 is FFFFFEC0 in hex, stored as
        // C0 FE FF FF.
        PatchAll(bytes, size320x240, concat(le32(uint32_t(c.width)), le32(uint32_t(c.height))), 4096);
        OpenedReader r(bytes);
        ASSERT_EQ(r.openResult, S_OK) << c.width << "x" << c.height;
        auto streams = Streams(r.reader);
        ASSERT_EQ(streams.size(), 2u);
        WMVIDEOINFOHEADER info = streams[0].video();
        EXPECT_EQ(info.bmiHeader.biWidth, c.width);
        EXPECT_EQ(info.bmiHeader.biHeight, c.height);
        // Taken as unsigned 32-bit numbers, -320 * 240 would wrap to 4294890496, so the size shown
        // for such a picture must be 0.
        EXPECT_EQ(info.bmiHeader.biSizeImage, 0u);
        EXPECT_EQ(RequestVideo(r.reader, 0, WMMEDIASUBTYPE_YV12), NS_E_INVALID_OUTPUT_FORMAT);
        std::vector<Sample> got;
        // The refused video must not stop the reading, which still has to reach the end of the
        // file without an error.
        EXPECT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES);
    }

    // An audio stream with no channels, then with no rate.
    const std::vector<uint8_t> wave = {0x61, 0x01, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00};
    for (auto patched : {std::vector<uint8_t>{0x61, 0x01, 0x00, 0x00, 0x44, 0xAC, 0x00, 0x00},
                         std::vector<uint8_t>{0x61, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}}) {
        std::vector<uint8_t> bytes = original;
        PatchAll(bytes, wave, patched, 4096);
        // If the pattern were not found, the untouched file would be tested and the rest would
        // prove nothing.
        ASSERT_NE(bytes, original);
        OpenedReader r(bytes);
        // Byte 4 is 0x44 in the replacement that keeps the rate, so 0 there marks the one without
        // it.
        const bool noRate = patched[4] == 0;
        if (noRate && FAILED(r.openResult)) {
            // FFmpeg's header parser refuses a rate of 0: the file fails cleanly.
            EXPECT_EQ(r.openResult, NS_E_INVALID_INPUT_FORMAT);
            continue;
        }
        ASSERT_EQ(r.openResult, S_OK);
        auto streams = Streams(r.reader);
        ASSERT_EQ(streams.size(), 2u);
        WAVEFORMATEX w = streams[1].wave();
        EXPECT_EQ(w.nChannels, patched[2]);
        // Two bytes are enough, as 44100 fits in 16 bits: 0x44 | 0xAC << 8 gives 44100, and the
        // cleared rate gives 0.
        EXPECT_EQ(w.nSamplesPerSec, uint32_t(patched[4]) | uint32_t(patched[5]) << 8);
        std::vector<Sample> got;
        EXPECT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES);
    }
}
