// The encoder's profile creation, opening, sample writing and closing.
#include <string>

#include "writer_test_support.h"

namespace {

using fake::U16;

class EncoderOpenTest : public FakeRuntimeTest {};

// Open checks the name first: null and empty both answer E_INVALIDARG in silence, before a writer
// is created.
TEST_F(EncoderOpenTest, EmptyTargetNameFailsBeforeAnything) {
    auto encoder = NewEncoder();
    // The cast gives both elements the type const char*, which the braced list needs to have its
    // type deduced.
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(E_INVALIDARG, encoder->Open(nullptr, name));
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
    }
    EXPECT_EQ(0u, runtime.script.Count("WMCreateWriter"));
}

TEST_F(EncoderOpenTest, EachFailingStepStopsWithItsMessage) {
    struct Case {
        const char* step;
        HRESULT code;
        const char* message;
    };
    // Text is compared byte for byte, trailing spaces before the line feed included. A failed
    // query for IWMHeaderInfo prints nothing, yet its code is still returned; BeginWriting codes
    // without wording of their own fall back to the hex form, as the last two rows show.
    const Case cases[] = {
        {"WMCreateWriter", E_FAIL, "Could not create writer (hr=0x80004005).\n"},
        {"QI.IWMWriterAdvanced", E_NOINTERFACE, "Could not QI for IWMWriterAdvanced (hr=0x80004002).\n"},
        {"QI.IWMHeaderInfo", E_NOINTERFACE, ""},
        {"SetProfile", HRESULT(0x80070005), "Failed to set profile (hr=0x80070005)\n"},
        {"SetOutputFilename", HRESULT(0x80070003), "Failed to set output filename (hr=0x80070003)\n"},
        {"BeginWriting", NS_E_VIDEO_CODEC_NOT_INSTALLED, "BeginWriting failed: Video codec not installed\n"},
        {"BeginWriting", NS_E_AUDIO_CODEC_NOT_INSTALLED, "BeginWriting failed: Audio codec not installed\n"},
        {"BeginWriting", NS_E_INVALID_OUTPUT_FORMAT, "BeginWriting failed: Invalid output format \n"},
        {"BeginWriting", NS_E_VIDEO_CODEC_ERROR,
         "BeginWriting failed: An unexpected error occurred with the video codec \n"},
        {"BeginWriting", NS_E_AUDIO_CODEC_ERROR,
         "BeginWriting failed: An unexpected error occurred with the audio codec \n"},
        {"BeginWriting", E_FAIL, "BeginWriting failed: Error (hr=0x80004005)\n"},
        {"BeginWriting", HRESULT(0xC00D0ABC), "BeginWriting failed: Error (hr=0xc00d0abc)\n"},
    };
    for (const Case& c : cases) {
        // The runtime outlives each encoder, so calls recorded in an earlier round would spoil the
        // BeginWriting count below.
        runtime.script.calls.clear();
        runtime.script.faults = {{c.step, c.code}};
        auto encoder = NewEncoder();
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.code, encoder->Open(nullptr, "out.wmv")) << c.step;
        EXPECT_EQ(c.message, testing::internal::GetCapturedStdout()) << c.step;
        // A step that fails earlier must stop Open before BeginWriting; in the other rows that
        // call is itself the one that fails.
        if (std::string(c.step) != "BeginWriting") {
            EXPECT_EQ(0u, runtime.script.Count("BeginWriting")) << c.step;
        }
    }
}

TEST_F(EncoderOpenTest, SuccessfulOpenSwapsTheSinksAndNamesTheOutput) {
    auto encoder = NewEncoder();
    testing::internal::CaptureStdout();
    // The name comes in as UTF-8 and must reach the writer as UTF-16: the two bytes C3 A9 become
    // the single unit 00E9.
    EXPECT_EQ(S_OK, encoder->Open(nullptr, "caf\xC3\xA9.wmv"));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    ASSERT_NE(nullptr, runtime.writer);
    EXPECT_EQ(u"caf\u00E9.wmv", runtime.writer->outputFilename);
    EXPECT_EQ(1u, runtime.script.Count("RemoveSink(own)"));
    EXPECT_EQ(1u, runtime.script.Count("AddSink"));
    // The writer's own file sink was gone before the first header went out.
    EXPECT_EQ(0u, runtime.script.Count("OwnSink.OnHeader"));
    // The writer's own sink was removed and one added, so exactly one is left to receive the
    // output.
    ASSERT_EQ(1u, runtime.writer->sinks.size());
    EXPECT_EQ(0u, runtime.script.Count("SetInputProps(0)"));  // no video stream
    EXPECT_TRUE(runtime.writer->attributes.empty());
}

TEST_F(EncoderOpenTest, RefusedVideoInputDescriptionIsNotFatal) {
    struct Case {
        HRESULT code;
        const char* message;
    };
    // E_INVALIDARG is passed over in silence and E_FAIL prints a text without a line end, but both
    // times Open goes on to BeginWriting and succeeds.
    const Case cases[] = {{E_INVALIDARG, ""}, {E_FAIL, "The method failed for an unspecified reason"}};
    for (const Case& c : cases) {
        runtime.script.faults = {{"SetInputProps", c.code}};
        auto encoder = NewEncoder();
        // Without a video stream Open would not call SetInputProps, and the fault would never be
        // met.
        ASSERT_EQ(S_OK, encoder->AddVideoStream(host::CODEC_ID_NONE, 500000, 320, 240, 100));
        testing::internal::CaptureStdout();
        EXPECT_EQ(S_OK, encoder->Open(nullptr, "MEM"));
        EXPECT_EQ(c.message, testing::internal::GetCapturedStdout());
        EXPECT_EQ(1u, runtime.script.Count("BeginWriting"));
        runtime.script.calls.clear();
    }
}

TEST_F(EncoderOpenTest, MissingWriterEntryPointFailsWithoutCallingIt) {
    fake::Uninstall();  // no runtime at all: CreateProfile finds nothing
    CWMVEncoder encoder;
    testing::internal::CaptureStdout();
    // All bits set is -1 as an HRESULT, so FAILED holds for it; unlike a failing profile manager,
    // a missing entry point prints nothing.
    EXPECT_EQ(HRESULT(0xFFFFFFFF), encoder.CreateProfile());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // Without a profile the two calls refuse with different codes: E_UNEXPECTED for audio,
    // E_INVALIDARG for video.
    EXPECT_EQ(E_UNEXPECTED, encoder.AddAudioStream(CODEC_ID_WMA8X, 128000, 44100, 2));
    EXPECT_EQ(E_INVALIDARG, encoder.AddVideoStream(CODEC_ID_WMV2X, 500000, 320, 240, 100));
    testing::internal::CaptureStdout();
    EXPECT_EQ(E_UNEXPECTED, encoder.Open(nullptr, "out.wmv"));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(FAILED(encoder.WriteSample(reinterpret_cast<const BYTE*>("x"), 1, 0, 0)));
    EXPECT_TRUE(FAILED(encoder.Close()));
    EXPECT_TRUE(runtime.script.calls.empty());
    ASSERT_TRUE(fake::Install(&runtime));
}

TEST_F(EncoderOpenTest, ProfileCreation) {
    auto encoder = NewEncoder();
    EXPECT_EQ(1u, runtime.script.Count("CreateEmptyProfile(589824)"));  // version 9 (0x00090000)

    runtime.script.faults = {{"WMCreateProfileManager", HRESULT(0x8007000E)}};
    CWMVEncoder second;
    testing::internal::CaptureStdout();
    EXPECT_EQ(HRESULT(0x8007000E), second.CreateProfile());
    EXPECT_EQ("Could not create profile manager (hr=0x8007000e).\n", testing::internal::GetCapturedStdout());
    // A failed manager leaves the encoder without a profile, so adding streams is refused just as
    // when there is no runtime.
    EXPECT_EQ(E_UNEXPECTED, second.AddAudioStream(CODEC_ID_WMA8X, 128000, 44100, 2));
    EXPECT_EQ(E_INVALIDARG, second.AddVideoStream(CODEC_ID_WMV2X, 500000, 320, 240, 100));
}

class HeaderAttributeTest : public FakeRuntimeTest {
protected:
    // Opens an encoder on context and answers the attributes the writer got.
    std::vector<fake::Attribute> OpenWith(host::AVFormatContext* s) {
        auto encoder = NewEncoder();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not
        // compile in a function that returns one. The attributes are copied out; the encoder goes
        // at the end of this call, while the writer stays with the runtime.
        EXPECT_EQ(S_OK, encoder->Open(s, "MEM"));
        return runtime.writer->attributes;
    }
};

TEST_F(HeaderAttributeTest, OnlyPresentKeysAreWrittenInTableOrderAsText) {
    FormatContext context;
    context.s->write_metadata = 1;
    // Year goes in before title but comes out after it: the order is that of the encoder's own
    // table, not the order in which the host set the keys.
    host::av_metadata_set(&context.s->metadata, "year", "2024");
    host::av_metadata_set(&context.s->metadata, "title", "abc");
    const auto attributes = OpenWith(context.s);
    ASSERT_EQ(2u, attributes.size());
    EXPECT_EQ(u"Title", attributes[0].name);
    EXPECT_EQ(u"WM/Year", attributes[1].name);
    for (const auto& attribute : attributes) {
        EXPECT_EQ(0, attribute.stream);
        EXPECT_EQ(WMT_TYPE_STRING, attribute.type);
    }
    EXPECT_EQ(6, attributes[0].length);  // "abc" without its terminator
    EXPECT_EQ(0, std::memcmp(attributes[0].value.data(), u"abc", 6));
    // Lengths count bytes of UTF-16: the four characters of 2024 take 8.
    EXPECT_EQ(8, attributes[1].length);
}

TEST_F(HeaderAttributeTest, HostKeysMapToTheirAttributes) {
    // The left strings are the keys as the encoder looks them up, origaritist included, so a
    // changed letter on either side loses the attribute.
    const std::vector<std::pair<const char*, const char16_t*>> cases = {
        {"title", u"Title"},
        {"author", u"Author"},
        {"copyright", u"Copyright"},
        {"comment", u"Description"},
        {"album", u"WM/AlbumTitle"},
        {"composer", u"WM/Composer"},
        {"origaritist", u"WM/OriginalArtist"},
        {"url", u"CopyrightURL"},
        {"encodedby", u"WM/EncodedBy"},
        {"genre", u"WM/Genre"},
        {"year", u"WM/Year"},
        {"track", u"WM/TrackNumber"},
        {"album_artist", u"WM/AlbumArtist"},
        {"disc", u"WM/PartOfSet"},
        {"lyrics", u"WM/Lyrics"},
        {"label", u"WM/Publisher"},
    };
    for (const auto& c : cases) {
        // A fresh context for each key, so that no earlier key is still set and the single
        // attribute must come from this one; the unrelated key shows that a name outside the table
        // is dropped.
        FormatContext context;
        context.s->write_metadata = 1;
        host::av_metadata_set(&context.s->metadata, c.first, "v");
        host::av_metadata_set(&context.s->metadata, "unrelated", "w");
        const auto attributes = OpenWith(context.s);
        ASSERT_EQ(1u, attributes.size()) << c.first;
        EXPECT_EQ(std::u16string(c.second), attributes[0].name) << c.first;
    }
}

// The reading side gives CopyrightURL as "publisher", "encoder" and "date":
// a host that passes a file's metadata through must not see them land in
// another attribute.
TEST_F(HeaderAttributeTest, TheReadersOwnKeysWriteNothing) {
    for (const char* key : {"publisher", "encoder", "date"}) {
        FormatContext context;
        context.s->write_metadata = 1;
        host::av_metadata_set(&context.s->metadata, key, "http://example.com/");
        EXPECT_TRUE(OpenWith(context.s).empty()) << key;
    }
}

TEST_F(HeaderAttributeTest, SwitchOffOrNoContextWritesNone) {
    FormatContext context;
    context.s->write_metadata = 0;
    host::av_metadata_set(&context.s->metadata, "title", "abc");
    EXPECT_TRUE(OpenWith(context.s).empty());
    EXPECT_TRUE(OpenWith(nullptr).empty());
    EXPECT_EQ(0u, runtime.script.Count("SetAttribute"));
}

TEST_F(HeaderAttributeTest, OverlongValuesAreCutAtACharacterBoundary) {
    // 40,000 characters cannot be described by a 16-bit byte count.
    FormatContext context;
    context.s->write_metadata = 1;
    host::av_metadata_set(&context.s->metadata, "title", std::string(40000, 'a').c_str());
    // A character outside the basic plane right at the limit: both halves go.
    const std::string straddling = std::string(32766, 'b') + "\xF0\x9F\x8E\xB5" + "tail";
    host::av_metadata_set(&context.s->metadata, "comment", straddling.c_str());
    const auto attributes = OpenWith(context.s);
    // A UTF-16 unit takes two bytes and the largest even number that fits 16 bits is 65534, so
    // 32767 units of the first text stay. In the second, unit 32767 would be the first half of the
    // surrogate pair; dropping it leaves 32766 units, or 65532 bytes, and the last of them starts
    // at byte 65530.
    ASSERT_EQ(2u, attributes.size());
    EXPECT_EQ(65534, attributes[0].length);
    EXPECT_EQ(65532, attributes[1].length);
    EXPECT_EQ(0x62, attributes[1].value[65530]);  // the last kept unit is 'b'
}

TEST_F(EncoderOpenTest, WriteSampleCopiesTheBytesAndPassesFailuresOn) {
    auto encoder = NewEncoder();
    ASSERT_EQ(S_OK, encoder->Open(nullptr, "MEM"));
    const BYTE bytes[] = {9, 8, 7};
    EXPECT_EQ(S_OK, encoder->WriteSample(bytes, 3, 12345, 1));
    ASSERT_EQ(1u, runtime.writer->samples.size());
    const fake::WrittenSample& sample = runtime.writer->samples[0];
    EXPECT_EQ(1u, sample.input);
    EXPECT_EQ(12345u, sample.time);
    EXPECT_EQ(0u, sample.flags);
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 3), sample.bytes);

    // Each of the two runtime calls fails in turn; the code comes back as it is, without a
    // message, and the sample count below stays at the one written before.
    for (const char* step : {"AllocateSample", "WriteSample"}) {
        runtime.script.faults = {{step, NS_E_INVALID_REQUEST}};
        testing::internal::CaptureStdout();
        EXPECT_EQ(NS_E_INVALID_REQUEST, encoder->WriteSample(bytes, 3, 0, 0)) << step;
        EXPECT_EQ("", testing::internal::GetCapturedStdout()) << step;
    }
    EXPECT_EQ(1u, runtime.writer->samples.size());
}

TEST_F(EncoderOpenTest, CloseEndsWritingThenDetachesAndReleases) {
    auto encoder = NewEncoder();
    ASSERT_EQ(S_OK, encoder->Open(nullptr, "MEM"));
    // Drops what Open recorded, so that the list below can be compared whole, order included.
    runtime.script.calls.clear();
    EXPECT_EQ(S_OK, encoder->Close());
    // The sink must stay attached through Flush and EndWriting, since the writer still hands out
    // data while it ends; removed earlier, it would miss the end of the file.
    const std::vector<std::string> expected = {"Flush", "EndWriting", "RemoveSink(module)"};
    EXPECT_EQ(expected, runtime.script.calls);
    // Only the test's runtime still holds the writer and the manager.
    EXPECT_EQ(2u, static_cast<IWMWriter*>(runtime.writer)->AddRef());
    // AddRef answers the new count, so 2 means one holder besides this probe; Release takes the
    // probe back to keep the count right for that holder.
    static_cast<IWMWriter*>(runtime.writer)->Release();
    EXPECT_EQ(2u, static_cast<IWMProfileManager*>(runtime.manager)->AddRef());
    static_cast<IWMProfileManager*>(runtime.manager)->Release();
}

TEST_F(EncoderOpenTest, CloseAfterFailedEndWritingStillReleasesEverything) {
    auto encoder = NewEncoder();
    ASSERT_EQ(S_OK, encoder->AddVideoStream(CODEC_ID_WMV2X, 500000, 320, 240, 100));
    ASSERT_EQ(S_OK, encoder->Open(nullptr, "MEM"));
    runtime.script.faults = {{"EndWriting", NS_E_FILE_WRITE}};
    testing::internal::CaptureStdout();
    // Close answers the code of EndWriting, not that of the cleanup after it, and the failure must
    // not cut that cleanup short: the sink is detached and the references go as they do after a
    // success.
    EXPECT_EQ(NS_E_FILE_WRITE, encoder->Close());
    EXPECT_EQ("Could not end writing (hr=0xc00d001d).\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(1u, runtime.script.Count("RemoveSink(module)"));
    EXPECT_EQ(2u, static_cast<IWMWriter*>(runtime.writer)->AddRef());
    static_cast<IWMWriter*>(runtime.writer)->Release();
    EXPECT_EQ(2u, static_cast<IWMProfileManager*>(runtime.manager)->AddRef());
    static_cast<IWMProfileManager*>(runtime.manager)->Release();
}

}  // namespace
