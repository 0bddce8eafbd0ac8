// The writer: encoding, ASF output through the sinks, header attributes,
// missing codecs, its own file sink and the errors of calls out of order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "ffmpeg_media.h"
#include "media_runtime.h"
#include "recording_sink.h"
#include "runtime_factories.h"
#include "writer_test_support.h"

namespace {

// Kept in the byte order the file uses, so it can be compared directly with the first 16 bytes of
// a data unit.
const BYTE kSimpleIndexGuid[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                   0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};

// Builds the value from the highest byte down, whatever the byte order of the host: the bytes 02
// 01 followed by six zeros give 0x0102, or 258. It does not check the range, so the caller must
// know that eight bytes exist from at on.
uint64_t Le64(const std::vector<BYTE>& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
    return v;
}

// Holds one writer and two more interfaces of the same object, each with its own reference. A
// typical test calls RemoveOwnSinks, AddSink, Configure and WriteAll in that order, because sinks
// and profile can't change once writing has begun.
class WriterTest : public ::testing::Test {
protected:
    // A failed assertion here skips the test body but not TearDown, so the pointers start as null
    // and may still be null there.
    void SetUp() override {
        ASSERT_EQ(S_OK, CreateWriter(&writer));
        ASSERT_EQ(S_OK, writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&advanced)));
        ASSERT_EQ(S_OK, writer->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&header)));
    }
    // Each pointer is checked because SetUp may have stopped half way, and because profile stays
    // null in tests that never call Configure.
    void TearDown() override {
        if (header) header->Release();
        if (advanced) advanced->Release();
        if (writer) writer->Release();
        if (profile) profile->Release();
    }

    // Detaches the writer's own file sink, as the module does.
    void RemoveOwnSinks() {
        // A new writer is expected to have exactly one sink, its file sink at index 0. GetSink
        // hands out a reference, which is given back after the removal.
        DWORD count = 0;
        ASSERT_EQ(S_OK, advanced->GetSinkCount(&count));
        ASSERT_EQ(1u, count);
        IWMWriterSink* own = nullptr;
        ASSERT_EQ(S_OK, advanced->GetSink(0, &own));
        ASSERT_EQ(S_OK, advanced->RemoveSink(own));
        own->Release();
    }

    // Keeps the streams for WriteAll, which generates media to match them. Only the video inputs
    // are given a format; audio inputs stay as the profile sets them up. TearDown releases one
    // profile, so this is meant to be called once per test.
    void Configure(const std::vector<StreamSetup>& s) {
        streams = s;
        profile = MakeProfile(streams);
        ASSERT_EQ(S_OK, writer->SetProfile(profile));
        EXPECT_EQ(S_OK, SetYv12Inputs(writer, streams));
    }

    // The length goes in as bytes and leaves out the terminator: "Jazz" is passed as 8. Stream
    // number 0 addresses the file as a whole rather than one stream.
    void SetText(const char16_t* name, const char16_t* value) {
        std::u16string v(value);
        ASSERT_EQ(S_OK, header->SetAttribute(0, name, WMT_TYPE_STRING, reinterpret_cast<const BYTE*>(v.data()),
                                             WORD(v.size() * 2)));
    }

    // Needs Configure first, for both the profile and the stream list. The assertions return from
    // this helper only; the calling test goes on unless it checks for a fatal failure.
    void WriteAll(double seconds) {
        ASSERT_EQ(S_OK, writer->BeginWriting());
        ASSERT_EQ(S_OK, WriteGeneratedMedia(writer, streams, seconds));
        ASSERT_EQ(S_OK, writer->Flush());
        ASSERT_EQ(S_OK, writer->EndWriting());
    }

    // Writes 4 s of WMV2 with the key-frame spacing into sink's file;
    // answers its video packets and how many are key frames.
    void WriteWithKeyFrameSpacing(LONGLONG spacing, int* packets, int* keys) {
        RemoveOwnSinks();
        ASSERT_EQ(S_OK, advanced->AddSink(&sink));
        StreamSetup video = Wmv(WMMEDIASUBTYPE_WMV2);
        // Counted in units of 100 ns, like the sample times, so 10000000 is one second.
        video.keyFrameSpacing = spacing;
        Configure({video});
        WriteAll(4.0);
        std::string path = MakeTempDir("keys") + "/out.wmv";
        ASSERT_TRUE(WriteFile(path, sink.AssembledFile()));
        // Prints one line of flags per video packet, in file order; the line of a key frame starts
        // with K.
        std::string flags =
            support::RunCommand("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + path +
                                "'")
                .out;
        *keys = *packets = 0;
        // Steps from one line start to the next. For "K__\n___\n" it visits offsets 0 and 4,
        // counts two packets and one key frame, and stops at 8, the end of the text.
        for (size_t at = 0; at < flags.size(); at = flags.find('\n', at) + 1) {
            // Without this, a last line that lacks its newline would make find answer npos, and
            // npos + 1 is 0: the loop would start over and never end.
            if (flags.find('\n', at) == std::string::npos) break;
            ++*packets;
            if (flags[at] == 'K') ++*keys;
        }
    }

    // Declared first: it outlives the writer, which may still hold it.
    RecordingSink sink;
    IWMWriter* writer = nullptr;
    IWMWriterAdvanced* advanced = nullptr;
    IWMHeaderInfo* header = nullptr;
    IWMProfile* profile = nullptr;
    // Filled by Configure and read by WriteAll; the position of a stream here is its input number.
    std::vector<StreamSetup> streams;
};

TEST_F(WriterTest, InputsFollowTheProfileStreamOrder) {
    Configure({Wma8(), Wmv(WMMEDIASUBTYPE_WMV2)});
    DWORD inputs = 0;
    ASSERT_EQ(S_OK, writer->GetInputCount(&inputs));
    EXPECT_EQ(2u, inputs);
    // Input 1 is the video: it takes the YV12 description, input 0 does not.
    IWMMediaProps* video = MakeYv12Input(320, 240);
    EXPECT_EQ(S_OK, writer->SetInputProps(1, video));
    EXPECT_EQ(NS_E_INVALID_INPUT_FORMAT, writer->SetInputProps(0, video));
    // With two inputs the valid numbers are 0 and 1, so 2 is refused as an argument and not as a
    // format.
    EXPECT_EQ(E_INVALIDARG, writer->SetInputProps(2, video));
    video->Release();
}

TEST_F(WriterTest, SinkGetsHeaderDataUnitsIndexFinalHeaderAndEndInFileOrder) {
    RemoveOwnSinks();
    ASSERT_EQ(S_OK, advanced->AddSink(&sink));
    // One reference is the sink's own from the start, the other was taken by AddSink.
    EXPECT_EQ(2u, sink.References());
    Configure({Wma8(), Wmv(WMMEDIASUBTYPE_WMV2)});
    WriteAll(3.0);
    EXPECT_EQ(0, sink.sinkQueries) << "the sink was asked for IWMWriterSink";
    // This sink offers buffers of its own, and the writer has to fetch at least some of its output
    // buffers from it.
    EXPECT_GT(sink.allocations, 0);

    const auto& ev = sink.events;
    // The shortest possible run is header, one packet, index, final header and end. The check also
    // keeps the fixed positions counted from both ends below within the list.
    ASSERT_GE(ev.size(), 5u);
    EXPECT_EQ(RecordingSink::kHeader, ev.front().kind);
    EXPECT_EQ(RecordingSink::kEnd, ev.back().kind);
    const auto& first = ev.front().bytes;
    // The end event comes last, so the final header is the event before it.
    const auto& last = ev[ev.size() - 2];
    ASSERT_EQ(RecordingSink::kHeader, last.kind);
    EXPECT_EQ(first.size(), last.bytes.size());
    EXPECT_NE(first, last.bytes) << "the final header carries the final sizes";
    // The header ends with the data object's 50-byte header.
    ASSERT_GT(first.size(), 74u);
    // An ASF object starts with a 16-byte GUID followed by its size in 64 bits, so offset 16 holds
    // the size of the header object. The 50 bytes after that object belong to the data object and
    // are not part of this size.
    EXPECT_EQ(Le64(first, 16) + 50, first.size());

    // Data units: packets of one size, then the index.
    size_t units = ev.size() - 3;
    // The index sits at position units and the packets at 1 to units - 1. With ten events units is
    // 7: packets 1 to 6, index at 7, final header at 8, end at 9.
    const auto& index = ev[ev.size() - 3];
    ASSERT_EQ(RecordingSink::kDataUnit, index.kind);
    EXPECT_EQ(0, std::memcmp(index.bytes.data(), kSimpleIndexGuid, 16));
    size_t packetSize = ev[1].bytes.size();
    // Stops before the index, which need not have the size of a packet.
    for (size_t i = 1; i < units; ++i) {
        ASSERT_EQ(RecordingSink::kDataUnit, ev[i].kind);
        EXPECT_EQ(packetSize, ev[i].bytes.size()) << "unit " << i;
    }
    // The final header says how many packets and bytes of data there are.
    size_t dataObject = first.size() - 50;
    // Within the data object the packet count follows the GUID (16 bytes), the size (8) and the
    // file id (16), hence offset 40.
    EXPECT_EQ(units - 1, Le64(last.bytes, dataObject + 40));
    // The data object's size covers its own 50-byte header and the packets but not the index
    // behind them: 6 packets of 1000 bytes would give 6050.
    EXPECT_EQ(50 + (units - 1) * packetSize, Le64(last.bytes, dataObject + 16));
}

TEST_F(WriterTest, AssembledBytesAreAnAsfFileWithTheRightStreams) {
    RemoveOwnSinks();
    sink.offerBuffers = false;  // no buffers of its own: the writer's are used
    ASSERT_EQ(S_OK, advanced->AddSink(&sink));
    // Audio comes first in the profile, so the first codec_name that ffprobe reports is the audio
    // stream's and the second the video's.
    Configure({Wma8(44100, 2, 128000), Wmv(WMMEDIASUBTYPE_WMV2, 500000, 320, 240)});
    WriteAll(3.0);
    EXPECT_EQ(0, sink.allocations);
    std::string dir = MakeTempDir("streams");
    std::string path = dir + "/out.wmv";
    ASSERT_TRUE(WriteFile(path, sink.AssembledFile()));

    auto values =
        Probe(path, "stream=codec_name,codec_type,width,height,sample_rate,channels:format=duration,format_name");
    EXPECT_EQ("asf", ProbeValue(values, "format_name"));
    EXPECT_EQ("wmav2", ProbeValue(values, "codec_name", 0));
    EXPECT_EQ("44100", ProbeValue(values, "sample_rate"));
    EXPECT_EQ("2", ProbeValue(values, "channels"));
    EXPECT_EQ("wmv2", ProbeValue(values, "codec_name", 1));
    EXPECT_EQ("320", ProbeValue(values, "width"));
    EXPECT_EQ("240", ProbeValue(values, "height"));
    double duration = std::atof(ProbeValue(values, "duration").c_str());
    // The tolerance leaves room for whole audio frames and the length of the last picture.
    EXPECT_NEAR(3.0, duration, 0.2);

    // Every picture decodes, and with its chroma planes the right way round.
    std::string yuv = dir + "/frame.yuv";
    ASSERT_TRUE(support::RunFfmpeg(
        {"-i", path, "-map", "0:v", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", yuv}));
    FILE* f = std::fopen(yuv.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    // One yuv420p frame of 320 by 240 is 76800 bytes of luma, then 19200 of U and 19200 of V.
    std::vector<BYTE> picture(320 * 240 * 3 / 2);
    ASSERT_EQ(picture.size(), std::fread(picture.data(), 1, picture.size(), f));
    std::fclose(f);
    double u = 0, v = 0;
    size_t quarter = 160 * 120;
    // Averages each chroma plane. The generated pictures have U at 64 and V at 192 throughout, so
    // planes swapped on the way from YV12 would show up as the two averages exchanged. The margin
    // of 6 is for the loss in coding.
    for (size_t i = 0; i < quarter; ++i) {
        u += picture[320 * 240 + i];
        v += picture[320 * 240 + quarter + i];
    }
    EXPECT_NEAR(64.0, u / double(quarter), 6.0);
    EXPECT_NEAR(192.0, v / double(quarter), 6.0);
    // Counting frames makes ffprobe decode the whole stream, so a picture that fails to decode is
    // missing from the count. Three seconds at 25 frames per second are 75.
    auto frames = Probe(path, "stream=nb_read_frames", "-count_frames -select_streams v");
    EXPECT_EQ("75", ProbeValue(frames, "nb_read_frames"));
}

// Each case has a single stream, so the first match of a probed key belongs to it. The size 162 by
// 122 is not a multiple of 16 either way: the last macroblocks reach beyond the picture, yet the
// file must report the true width.
TEST_F(WriterTest, AudioOnlyAndVideoOnlyProfilesWrite) {
    struct Case {
        const char* name;
        std::vector<StreamSetup> streams;
        const char* codec;
    };
    const Case cases[] = {
        {"wma_mono_22k", {Wma8(22050, 1, 32000)}, "wmav2"},
        {"wmv1", {Wmv(WMMEDIASUBTYPE_WMV1, 300000, 176, 144)}, "wmv1"},
        {"odd_size_wmv2", {Wmv(WMMEDIASUBTYPE_WMV2, 300000, 162, 122)}, "wmv2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink for each case keeps the events of one run out of the next one's file.
        RecordingSink recorder;
        WriteThroughSink(c.streams, 2.0, &recorder);
        // An assertion that fails inside WriteThroughSink returns from that function only, so the
        // loop has to look for it before using the recorded data.
        if (HasFatalFailure()) return;
        std::string path = MakeTempDir(c.name) + "/out.asf";
        ASSERT_TRUE(WriteFile(path, recorder.AssembledFile()));
        auto values = Probe(path, "stream=codec_name,sample_rate,channels,width:format=duration");
        EXPECT_EQ(c.codec, ProbeValue(values, "codec_name"));
        EXPECT_NEAR(2.0, std::atof(ProbeValue(values, "duration").c_str()), 0.2);
        if (!c.streams[0].video) {
            EXPECT_EQ("22050", ProbeValue(values, "sample_rate"));
            EXPECT_EQ("1", ProbeValue(values, "channels"));
        } else {
            EXPECT_EQ(std::to_string(c.streams[0].width), ProbeValue(values, "width"));
        }
        // Back to the sink's own reference: the writer has let go of everything it took, which
        // matters because the recorder is a local that ends with this pass.
        EXPECT_EQ(1u, recorder.References());
    }
}

// Our own WMA 9 Professional encoder behind the writer: stereo and 5.1 from
// 16-bit input, decoded by FFmpeg without a word.
TEST_F(WriterTest, WmaProStreamsWriteWhatFfmpegDecodesCleanly) {
    struct Case {
        const char* name;
        StreamSetup stream;
    };
    StreamSetup stereo = OtherAudio(WMMEDIASUBTYPE_WMAudioV9, 16);
    StreamSetup surround = OtherAudio(WMMEDIASUBTYPE_WMAudioV9, 16);
    // Six channels at 384000 bits per second come to 64000 for each channel.
    surround.sampleRate = 48000;
    surround.channels = 6;
    surround.bitrate = 384000;
    for (const Case& c : {Case{"wma9_pro_stereo", stereo}, Case{"wma9_pro_5_1", surround}}) {
        SCOPED_TRACE(c.name);
        RecordingSink recorder;
        WriteThroughSink({c.stream}, 2.0, &recorder);
        if (HasFatalFailure()) return;
        std::string path = MakeTempDir(c.name) + "/out.wma";
        ASSERT_TRUE(WriteFile(path, recorder.AssembledFile()));
        auto values = Probe(path, "stream=codec_name,sample_rate,channels:format=duration");
        EXPECT_EQ("wmapro", ProbeValue(values, "codec_name"));
        EXPECT_EQ(std::to_string(c.stream.sampleRate), ProbeValue(values, "sample_rate"));
        EXPECT_EQ(std::to_string(c.stream.channels), ProbeValue(values, "channels"));
        // Allows a difference of 2048 samples, which is about 0.043 s at 48000 Hz.
        EXPECT_NEAR(2.0, std::atof(ProbeValue(values, "duration").c_str()), 2048.0 / c.stream.sampleRate);
        // ffmpeg reports on the error stream, which is joined to the output here. At this log
        // level a clean decode prints nothing, so any text at all fails the test.
        const support::CommandResult decode =
            support::RunCommand("ffmpeg -nostdin -v warning -i " + support::ShellQuoted(path) + " -f null - 2>&1");
        EXPECT_EQ(0, decode.status);
        EXPECT_EQ("", decode.out);
    }
}

TEST_F(WriterTest, KeyFrameSpacingOfTheProfileSetsTheKeyFrames) {
    int packets = 0, keys = 0;
    WriteWithKeyFrameSpacing(10000000, &packets, &keys);  // one second: every 25th frame
    EXPECT_EQ(100, packets);
    // Four seconds are 100 frames, with key frames at 0, 25, 50 and 75.
    EXPECT_EQ(4, keys);
}

// Eight seconds is more than the pictures the writer holds for its
// segments allow (4 s of them, and a segment's encoder starts once it has
// all of its own): the spacing is a most, and the key frames come every
// 2 s instead of the memory growing.
TEST_F(WriterTest, AKeyFrameSpacingBeyondWhatIsHeldComesSooner) {
    int packets = 0, keys = 0;
    WriteWithKeyFrameSpacing(80000000, &packets, &keys);
    EXPECT_EQ(100, packets);
    // At 8 s the spacing is longer than the clip, and taken literally it would leave one key
    // frame. Coming every 2 s, they fall on frames 0 and 50.
    EXPECT_EQ(2, keys);
}

TEST_F(WriterTest, HeaderAttributesLandInTheFileUnderTheirAsfNames) {
    RemoveOwnSinks();
    ASSERT_EQ(S_OK, advanced->AddSink(&sink));
    struct Attribute {
        const char16_t* name;
        const char* asciiName;
        const char16_t* value;
        const char* probedKey;  // FFmpeg's demuxer names some of them its own way
        const char* probedValue;
        // Marks the four fields that the ASF Content Description object stores by position. Their
        // names don't appear in the header, so only their values can be checked.
        bool inContentDescription = false;
    };
    const Attribute attributes[] = {
        {u"Title", "Title", u"A Name", "title", "A Name", true},
        {u"Author", "Author", u"Someone", "artist", "Someone", true},
        {u"Copyright", "Copyright", u"(c) 2024", "copyright", "(c) 2024", true},
        {u"Description", "Description", u"Words \u00e9t\u00e9", "comment", "Words \xc3\xa9t\xc3\xa9", true},
        {u"WM/AlbumTitle", "WM/AlbumTitle", u"Album", "album", "Album"},
        {u"WM/Composer", "WM/Composer", u"Composer", "composer", "Composer"},
        {u"WM/Genre", "WM/Genre", u"Jazz", "genre", "Jazz"},
        {u"WM/Year", "WM/Year", u"1999", "WM/Year", "1999"},
        {u"WM/EncodedBy", "WM/EncodedBy", u"Encoder", "encoded_by", "Encoder"},
        {u"WM/OriginalArtist", "WM/OriginalArtist", u"Original", "WM/OriginalArtist", "Original"},
        {u"CopyrightURL", "CopyrightURL", u"http://example.com", "CopyrightURL", "http://example.com"},
    };
    // Set before the writing starts, because the header is the first thing a sink receives.
    for (const Attribute& a : attributes) SetText(a.name, a.value);
    Configure({Wma8()});
    WriteAll(1.0);

    const std::vector<BYTE>& headerBytes = sink.events.front().bytes;
    std::string path = MakeTempDir("attributes") + "/out.wma";
    ASSERT_TRUE(WriteFile(path, sink.AssembledFile()));
    auto tags = Probe(path, "format_tags");
    for (const Attribute& a : attributes) {
        SCOPED_TRACE(a.asciiName);
        // The Content Description holds its fields without names; everything
        // else is a descriptor under its own name.
        if (!a.inContentDescription) {
            // Names are stored as UTF-16, so the search is for the widened bytes.
            EXPECT_TRUE(Contains(headerBytes, Utf16Bytes(a.asciiName))) << "no descriptor named " << a.asciiName;
        }
        EXPECT_EQ(a.probedValue, ProbeValue(tags, std::string("TAG:") + a.probedKey));
        // Each value once, whatever object holds it.
        EXPECT_EQ("<absent>", ProbeValue(tags, std::string("TAG:") + a.probedKey, 1));
    }
    // Makes sure the four fields are not stored a second time as named descriptors. The pattern
    // includes length and terminator, so the same word inside a value or a longer name does not
    // match.
    for (std::string field : {"Title", "Author", "Copyright", "Description"}) {
        // A descriptor's name: its length in bytes, the name, a terminator.
        std::vector<BYTE> descriptor = {BYTE((field.size() + 1) * 2), 0};
        // For "Title" the pattern is the length 12 in two bytes, ten bytes of name and two zero
        // bytes.
        for (BYTE b : Utf16Bytes(field)) descriptor.push_back(b);
        descriptor.insert(descriptor.end(), {0, 0});
        EXPECT_FALSE(Contains(headerBytes, descriptor)) << field << " is also a descriptor";
    }
}

// A WMA 9 Professional stream at a rate and channel count of one's choosing.
StreamSetup WmaProAt(DWORD rate, WORD channels) {
    // The bitrate stays at the 128000 that OtherAudio sets, so the cases vary only in rate and
    // channels.
    StreamSetup s = OtherAudio(WMMEDIASUBTYPE_WMAudioV9, 24);
    s.sampleRate = rate;
    s.channels = channels;
    return s;
}

TEST_F(WriterTest, CodecsWithoutEncoderOrFormatsNotOfferedFailBeginWritingBeforeAnyOutput) {
    struct Case {
        const char* name;
        std::vector<StreamSetup> streams;
        HRESULT expected;
    };
    // The unsupported stream stands alone, first or second, since a good stream ahead of it must
    // not cause any output either. The macroblock case is about area, not width: 2048 by 1040 is
    // 128 by 65 macroblocks, 8320 in all.
    const Case cases[] = {
        // WMV3 is encoded here, but not at sizes above its level.
        {"wmv3_too_large", {Wmv(WMMEDIASUBTYPE_WMV3, 500000, 4112, 240)}, NS_E_INVALID_OUTPUT_FORMAT},
        {"wmv3_too_many_macroblocks",
         {Wma8(), Wmv(WMMEDIASUBTYPE_WMV3, 500000, 2048, 1040)},
         NS_E_INVALID_OUTPUT_FORMAT},
        {"wvc1_after_audio", {Wma8(), Wmv(WMMEDIASUBTYPE_WVC1)}, NS_E_VIDEO_CODEC_NOT_INSTALLED},
        {"wma9_pro_at_22khz", {WmaProAt(22050, 2)}, NS_E_INVALID_OUTPUT_FORMAT},
        {"wma9_pro_in_4_channels", {WmaProAt(44100, 4)}, NS_E_INVALID_OUTPUT_FORMAT},
        // WMA Lossless is there, but only at the rates, channel counts and
        // widths its catalogue offers.
        {"wma_lossless_22k", {LosslessAudio(22050, 2, 24)}, NS_E_INVALID_OUTPUT_FORMAT},
        {"wma_lossless_3ch", {LosslessAudio(44100, 3, 24)}, NS_E_INVALID_OUTPUT_FORMAT},
        {"wma_lossless_20bit", {LosslessAudio(48000, 2, 20)}, NS_E_INVALID_OUTPUT_FORMAT},
        {"wmv2_then_lossless_192k",
         {Wmv(WMMEDIASUBTYPE_WMV2), LosslessAudio(192000, 2, 24)},
         NS_E_INVALID_OUTPUT_FORMAT},
        {"wma9_pro_at_22khz_then_wmv2", {WmaProAt(22050, 2), Wmv(WMMEDIASUBTYPE_WMV2)}, NS_E_INVALID_OUTPUT_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IWMWriter* w = nullptr;
        IWMWriterAdvanced* adv = nullptr;
        // Every case gets a new writer; the fixture's own one stays idle in this test.
        ASSERT_EQ(S_OK, CreateWriter(&w));
        ASSERT_EQ(S_OK, w->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(&adv)));
        RecordingSink recorder;
        ASSERT_EQ(S_OK, adv->AddSink(&recorder));
        std::string path = MakeTempDir(c.name) + "/out.wmv";
        // Widens byte by byte, which is correct as long as the path is plain ASCII.
        std::u16string name(path.begin(), path.end());
        ASSERT_EQ(S_OK, w->SetOutputFilename(name.c_str()));  // own file sink left attached
        IWMProfile* p = MakeProfile(c.streams);
        ASSERT_EQ(S_OK, w->SetProfile(p));
        // The refusal must come before either sink sees anything: no event in the recorder and no
        // file on disk, not even an empty one.
        EXPECT_EQ(c.expected, w->BeginWriting());
        EXPECT_TRUE(recorder.events.empty());
        EXPECT_FALSE(FileExists(path));
        // A failed BeginWriting leaves the writer outside the writing state, so there is nothing
        // to end.
        EXPECT_EQ(NS_E_INVALID_REQUEST, w->EndWriting());
        // The recorder is destroyed at the end of this pass, so it is detached first.
        adv->RemoveSink(&recorder);
        p->Release();
        adv->Release();
        w->Release();
    }
}

TEST_F(WriterTest, OwnFileSinkWritesTheSameFileAsAnotherSinkWhileAttached) {
    // The own file sink stays attached here, so both sinks are fed by the same run and can be
    // compared byte for byte.
    ASSERT_EQ(S_OK, advanced->AddSink(&sink));
    std::string path = MakeTempDir("own_sink") + "/out.wmv";
    std::u16string name(path.begin(), path.end());
    ASSERT_EQ(S_OK, writer->SetOutputFilename(name.c_str()));
    Configure({Wmv(WMMEDIASUBTYPE_WMV1), Wma8(48000, 2, 96000)});
    WriteAll(2.0);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::vector<BYTE> written;
    // An int, so that EOF stays distinct from a 0xFF byte in the file.
    int ch;
    while ((ch = std::fgetc(f)) != EOF) written.push_back(BYTE(ch));
    std::fclose(f);
    EXPECT_EQ(sink.AssembledFile(), written);
    auto values = Probe(path, "stream=codec_name");
    EXPECT_EQ("wmv1", ProbeValue(values, "codec_name", 0));
    EXPECT_EQ("wmav2", ProbeValue(values, "codec_name", 1));
    ASSERT_EQ(S_OK, advanced->RemoveSink(&sink));
}

TEST_F(WriterTest, RemovedOwnFileSinkWritesNothing) {
    RemoveOwnSinks();
    ASSERT_EQ(S_OK, advanced->AddSink(&sink));
    std::string path = MakeTempDir("removed_sink") + "/MEM";
    std::u16string name(path.begin(), path.end());
    // The name is still accepted with the file sink detached; it just has no effect, as the
    // missing file shows.
    ASSERT_EQ(S_OK, writer->SetOutputFilename(name.c_str()));
    Configure({Wma8()});
    WriteAll(1.0);
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(sink.events.empty());
    ASSERT_EQ(S_OK, advanced->RemoveSink(&sink));
}

// Walks one writer through its states: no profile, configured, writing and ended. The order of the
// calls is the point of the test, so moving one changes the state it is checked in.
TEST_F(WriterTest, CallsOutOfOrderAndBadArgumentsAreRefused) {
    INSSBuffer* sample = nullptr;
    // Samples can be had before there is a profile. A new one reports its full capacity as its
    // length.
    ASSERT_EQ(S_OK, writer->AllocateSample(1234, &sample));
    DWORD length = 0, capacity = 0;
    EXPECT_EQ(S_OK, sample->GetLength(&length));
    EXPECT_EQ(S_OK, sample->GetMaxLength(&capacity));
    EXPECT_EQ(1234u, length);
    EXPECT_EQ(1234u, capacity);

    DWORD inputs = 0;
    IWMMediaProps* video = MakeYv12Input(320, 240);
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->GetInputCount(&inputs));
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->SetInputProps(0, video));
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->BeginWriting());
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->WriteSample(0, 0, 0, sample));
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->EndWriting());
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->Flush());
    EXPECT_EQ(E_INVALIDARG, writer->SetProfile(nullptr));
    EXPECT_EQ(E_INVALIDARG, writer->SetOutputFilename(u""));

    Configure({Wmv(WMMEDIASUBTYPE_WMV2), Wma8()});
    // The own file sink is attached but has no name.
    EXPECT_EQ(NS_E_NOT_CONFIGURED, writer->BeginWriting());
    // The refused BeginWriting has not changed the state: sinks can still be exchanged, and the
    // next attempt succeeds.
    RemoveOwnSinks();
    ASSERT_EQ(S_OK, advanced->AddSink(&sink));
    EXPECT_EQ(E_INVALIDARG, advanced->AddSink(&sink));
    EXPECT_EQ(E_INVALIDARG, advanced->AddSink(nullptr));
    // The format is YV12 as wanted, but the size differs from the stream's 320 by 240; the input
    // does not scale.
    IWMMediaProps* wrongSize = MakeYv12Input(640, 480);
    EXPECT_EQ(NS_E_INVALID_INPUT_FORMAT, writer->SetInputProps(0, wrongSize));
    wrongSize->Release();

    ASSERT_EQ(S_OK, writer->BeginWriting());
    // From here to EndWriting the profile, the inputs and the sink list are frozen. Even the video
    // format that matches the stream is refused.
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->BeginWriting());
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->SetProfile(profile));
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->SetInputProps(0, video));
    EXPECT_EQ(NS_E_INVALID_REQUEST, advanced->RemoveSink(&sink));
    // Input 2 is one past the last. The sample used here has 1234 bytes, while a 320 by 240 YV12
    // frame takes 115200, so it is too short for input 0 as well.
    EXPECT_EQ(E_INVALIDARG, writer->WriteSample(2, 0, 0, sample));
    EXPECT_EQ(E_INVALIDARG, writer->WriteSample(0, 0, 0, nullptr));
    // A picture shorter than a YV12 frame of the input's size.
    EXPECT_EQ(E_INVALIDARG, writer->WriteSample(0, 0, 0, sample));
    // Refused samples don't spoil the run: proper media is still accepted afterwards.
    ASSERT_EQ(S_OK, WriteGeneratedMedia(writer, streams, 0.5));
    // Ends without a Flush, unlike WriteAll; EndWriting has to work either way.
    EXPECT_EQ(S_OK, writer->EndWriting());
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->EndWriting());
    EXPECT_EQ(NS_E_INVALID_REQUEST, writer->WriteSample(1, 0, 0, sample));
    // After the end the sink list may change again. The second removal fails because the sink is
    // no longer in it.
    EXPECT_EQ(S_OK, advanced->RemoveSink(&sink));
    EXPECT_EQ(E_INVALIDARG, advanced->RemoveSink(&sink));
    video->Release();
    sample->Release();
}

}  // namespace
