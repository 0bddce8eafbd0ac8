// The writer against the real runtime and host: real files, checked by ffprobe.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "host_framework.h"
#include "input_format.h"
#include "output_format.h"
#include "passthrough_codecs.h"
#include "print_all_format.h"
#include "runtime_library.h"
#include "temp_dir.h"

namespace {

// Loads the built runtime by its path first. Under AddressSanitizer the
// sanitizer's dlopen interceptor becomes the caller, so the tests' RUNPATH
// would not be searched; a library already loaded is found by name.
struct PreloadedRuntime {
    // Null when the library is not built; the destructor then has nothing to close, and the tests
    // find out through the holder's Load, or a missing handle, and skip.
    void* handle = dlopen(XWMV_LIB_DIR "/libwmvcore.so", RTLD_NOW | RTLD_LOCAL);
    ~PreloadedRuntime() {
        if (handle) dlclose(handle);
    }
};

class WriterIntegration : public ::testing::Test {
protected:
    // Built before SetUp and destroyed after TearDown, so the library stays loaded for as long as
    // g_runtimeLibrary exists.
    PreloadedRuntime preloaded;
    void SetUp() override {
        g_runtimeLibrary = new CRuntimeLibrary();
        // A skip leaves SetUp early with temp still empty. TearDown runs all the same: it deletes
        // the holder, and resetting an empty temp does nothing.
        if (!g_runtimeLibrary->Load("wmvcore.dll")) GTEST_SKIP() << "libwmvcore.so is not built beside the tests";
        temp = std::make_unique<TempDir>("xwmv_writer");
        dir = temp->path();
    }
    void TearDown() override {
        delete g_runtimeLibrary;
        g_runtimeLibrary = nullptr;
        temp.reset();
    }

    // A context of the output format "xwmv", as the host makes one; streams follow.
    static host::AVFormatContext* NewOutput() {
        // The caller owns the context: each test closes its pb and then frees it with
        // av_free_format_context.
        host::AVFormatContext* s = host::av_alloc_format_context();
        s->oformat = &g_xwmvOutputFormat;
        return s;
    }
    static host::AVStream* AddVideo(host::AVFormatContext* s, host::CodecID codec, int bitRate, int width, int height) {
        // The id is the count before the call, so it equals the index that packets use: the first
        // stream gets 0, the second 1.
        host::AVStream* video = host::av_new_stream(s, int(s->nb_streams));
        video->codec->codec_type = host::CODEC_TYPE_VIDEO;
        video->codec->codec_id = codec;
        video->codec->bit_rate = bitRate;
        video->codec->width = width;
        video->codec->height = height;
        return video;
    }
    static host::AVStream* AddAudio(host::AVFormatContext* s, host::CodecID codec, int bitRate, int rate,
                                    int channels) {
        host::AVStream* audio = host::av_new_stream(s, int(s->nb_streams));
        audio->codec->codec_type = host::CODEC_TYPE_AUDIO;
        audio->codec->codec_id = codec;
        audio->codec->bit_rate = bitRate;
        audio->codec->sample_rate = rate;
        audio->codec->channels = channels;
        return audio;
    }

    std::unique_ptr<TempDir> temp;
    std::string dir;
};

// Writes 2 s of 320x240 YV12 at 25 fps and 44.1 kHz stereo 16-bit PCM
// through the output format, the way the host does.
TEST_F(WriterIntegration, WritesAFileThatFfprobeReads) {
    const std::string path = dir + "/out.wmv";
    host::AVFormatContext* s = NewOutput();
    s->write_metadata = 1;
    host::av_metadata_set(&s->metadata, "title", "Integration");
    // Pts count frames in units of 1/25 s here and sample frames in units of 1/44100 s for the
    // audio below. The order of the two calls makes video stream 0 and audio stream 1, which the
    // packets rely on.
    host::av_set_pts_info(AddVideo(s, CODEC_ID_WMV2X, 500000, 320, 240), 64, 1, 25);
    host::av_set_pts_info(AddAudio(s, CODEC_ID_WMA8X, 128000, 44100, 2), 64, 1, 44100);
    // The byte stream must be open before av_write_header, since the header is the first thing
    // sent to it.
    ASSERT_EQ(0, host::url_fopen(&s->pb, path.c_str(), host::URL_WRONLY));
    ASSERT_EQ(0, host::av_write_header(s));

    const int w = 320, h = 240;
    // Planar 4:2:0: 320 * 240 = 76800 luma bytes and two chroma planes of 19200 each, 115200 in
    // all.
    std::vector<uint8_t> frame(w * h * 3 / 2);
    // 1024 sample frames of two channels, so one packet is 2048 values or 4096 bytes.
    std::vector<int16_t> pcm(1024 * 2);
    int64_t audioPts = 0;
    for (int i = 0; i < 50; ++i) {
        // A diagonal gradient that moves by 4 with each frame, so successive pictures differ; the
        // cast wraps values above 255.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) frame[y * w + x] = uint8_t(x + y + i * 4);
        // 128 is neutral chroma, which leaves the picture grey.
        std::fill(frame.begin() + w * h, frame.end(), 128);
        host::AVPacket packet;
        host::av_init_packet(&packet);
        packet.stream_index = 0;
        packet.pts = i;
        packet.data = frame.data();
        packet.size = int(frame.size());
        ASSERT_EQ(0, host::av_write_frame(s, &packet)) << i;
        // Sends audio until it reaches the end of video frame i. The test audioPts / 44100 < (i +
        // 1) / 25 is cross-multiplied to stay in integers: after frame 0 audio must reach 1764,
        // which takes two packets (2048).
        while (audioPts * 25 < (i + 1) * 44100) {
            // k / 2 is the sample frame within the packet, so both channels get the same value.
            // Counting from audioPts carries the ramp, from -15000 to 14700 over 100 frames,
            // across packet borders without a jump.
            for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = int16_t(((audioPts + k / 2) % 100) * 300 - 15000);
            host::av_init_packet(&packet);
            packet.stream_index = 1;
            packet.pts = audioPts;
            packet.data = reinterpret_cast<uint8_t*>(pcm.data());
            packet.size = int(pcm.size() * 2);
            ASSERT_EQ(0, host::av_write_frame(s, &packet));
            audioPts += 1024;
        }
    }
    // Must come before url_fclose: ending the writing still sends bytes through pb.
    ASSERT_EQ(0, host::av_write_trailer(s));
    host::url_fclose(&s->pb);
    host::av_free_format_context(s);

    const std::string probe = support::RunCommand(
                                  "ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels"
                                  ":format=format_name,duration:format_tags=title -of default=nw=1 '" +
                                  path + "' 2>&1")
                                  .out;
    EXPECT_NE(std::string::npos, probe.find("format_name=asf")) << probe;
    EXPECT_NE(std::string::npos, probe.find("codec_name=wmv2")) << probe;
    EXPECT_NE(std::string::npos, probe.find("codec_name=wmav2")) << probe;
    EXPECT_NE(std::string::npos, probe.find("width=320")) << probe;
    EXPECT_NE(std::string::npos, probe.find("height=240")) << probe;
    EXPECT_NE(std::string::npos, probe.find("sample_rate=44100")) << probe;
    // The title lies in the Content Description, once.
    const size_t title = probe.find("TAG:title=Integration");
    EXPECT_NE(std::string::npos, title) << probe;
    // The search is case-sensitive, so a second copy of the title under the key "Title" would be
    // found here.
    EXPECT_EQ(std::string::npos, probe.find("TAG:Title=")) << probe;
    const size_t at = probe.find("duration=");
    // Fatal, because at is used as an index next.
    ASSERT_NE(std::string::npos, at) << probe;
    // Skips the nine characters of "duration="; atof stops at the line end.
    const double duration = std::atof(probe.c_str() + at + 9);
    // 50 frames at 25 fps last 2 s, and the audio, in whole packets, runs to 89088 / 44100 = 2.02
    // s. The bounds leave room on both sides.
    EXPECT_GT(duration, 1.7) << probe;
    EXPECT_LT(duration, 2.5) << probe;
    // Every packet decodes.
    const std::string errors = support::RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1").out;
    EXPECT_EQ("", errors);
    // The writer's own file sink was detached: it wrote no file named after the target.
    EXPECT_NE(0, access("MEM", F_OK));
}

// A host that passes a WMA's metadata from the module's reader to its writer
// unchanged: the reader's "publisher" (CopyrightURL) never becomes the
// publisher, and its "label" (WM/Publisher) stays the publisher.
TEST_F(WriterIntegration, MetadataPassedThroughUnchangedWritesNoUrlAsPublisher) {
    const std::string source = dir + "/source.wma";
    ASSERT_EQ(
        support::RunCommand("ffmpeg -v error -y -f lavfi -i sine=duration=1 -ac 2 -c:a wmav2 "
                            "-metadata CopyrightURL=http://example.com/rights -metadata 'publisher=Label Records' "
                            "-metadata title=Song '" +
                            source + "' 2>&1")
            .out,
        "");
    // The host's format list lasts for the whole process. The static initialiser registers the
    // reader once, even when the test is repeated.
    static bool registered = [] {
        host::av_register_input_format(&g_xwmvInputFormat);
        return true;
    }();
    ASSERT_TRUE(registered);
    host::AVFormatContext* in = nullptr;
    ASSERT_EQ(0, host::av_open_input_file(&in, source.c_str(), nullptr, 0, nullptr));
    const std::string path = dir + "/copy.wma";
    host::AVFormatContext* s = NewOutput();
    s->write_metadata = 1;
    // An empty key with AV_METADATA_IGNORE_SUFFIX matches each tag, and passing the previous tag
    // continues after it, so the loop copies the whole set until null.
    for (host::AVMetadataTag* tag = nullptr;
         (tag = host::av_metadata_get(in->metadata, "", tag, host::AV_METADATA_IGNORE_SUFFIX));)
        host::av_metadata_set(&s->metadata, tag->key, tag->value);
    host::av_close_input_file(in);
    host::av_set_pts_info(AddAudio(s, CODEC_ID_WMA8X, 128000, 44100, 2), 64, 1, 44100);
    ASSERT_EQ(0, host::url_fopen(&s->pb, path.c_str(), host::URL_WRONLY));
    ASSERT_EQ(0, host::av_write_header(s));
    // 4096 sample frames of silence, about 93 ms. The checks below look at the tags alone, so the
    // sound of the source is not copied.
    std::vector<int16_t> pcm(4096 * 2, 0);
    host::AVPacket packet;
    host::av_init_packet(&packet);
    packet.stream_index = 0;
    packet.pts = 0;
    packet.data = reinterpret_cast<uint8_t*>(pcm.data());
    packet.size = int(pcm.size() * 2);
    ASSERT_EQ(0, host::av_write_frame(s, &packet));
    ASSERT_EQ(0, host::av_write_trailer(s));
    host::url_fclose(&s->pb);
    host::av_free_format_context(s);

    const std::string tags =
        support::RunCommand("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + path + "' 2>&1").out;
    EXPECT_NE(std::string::npos, tags.find("TAG:publisher=Label Records")) << tags;
    // Searches the whole output, so the URL may not turn up under any other key either.
    EXPECT_EQ(std::string::npos, tags.find("http://example.com/rights")) << tags;
    // The title lies in the Content Description, once.
    EXPECT_NE(std::string::npos, tags.find("TAG:title=Song")) << tags;
    EXPECT_EQ(std::string::npos, tags.find("TAG:Title=")) << tags;
}

TEST_F(WriterIntegration, AudioCodecMissingFromTheCatalogueFailsTheHeader) {
    host::AVFormatContext* s = NewOutput();
    // The catalogue does list WMA Lossless, but at far higher rates (44100 * 2 * 12 = 1058400 for
    // this shape). None of its formats has 128000, so the search fails and the header with it.
    AddAudio(s, CODEC_ID_WMALSL, 128000, 44100, 2);
    const std::string path = dir + "/lossless.wma";
    ASSERT_EQ(0, host::url_fopen(&s->pb, path.c_str(), host::URL_WRONLY));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, host::av_write_header(s));
    EXPECT_EQ("error: wmv add audio stream failed. Windows Media Player 10 is required. Please check it.\n",
              testing::internal::GetCapturedStderr());
    // No trailer follows a failed header; what is left to release is the byte stream and the
    // context.
    host::url_fclose(&s->pb);
    host::av_free_format_context(s);
}

// WMV3 is encoded here, but a picture above its level is refused when the
// writing begins, with the runtime's code, and nothing is written.
TEST_F(WriterIntegration, Wmv3AboveItsLevelFailsToOpen) {
    host::AVFormatContext* s = NewOutput();
    AddVideo(s, CODEC_ID_WMV3X, 500000, 4112, 240);
    const std::string path = dir + "/wmv3.wmv";
    ASSERT_EQ(0, host::url_fopen(&s->pb, path.c_str(), host::URL_WRONLY));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The stream itself is accepted: the message on stderr is the one for opening, not the one for
    // adding a video stream. The runtime's reason goes to stdout, hence the two captures.
    EXPECT_EQ(-1, host::av_write_header(s));
    EXPECT_EQ("BeginWriting failed: Invalid output format \n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("error: wmv open file failed. Windows Media Player 10 is required. Please check it.\n",
              testing::internal::GetCapturedStderr());
    host::url_fclose(&s->pb);
    host::av_free_format_context(s);
}

TEST(PrintAllFormat, ListsTheRealCatalogue) {
    PreloadedRuntime preloaded;
    // Kept to tell whether the call installed a holder of its own. The same pointer afterwards, or
    // a holder without a handle, means the runtime was not loaded.
    CRuntimeLibrary* before = g_runtimeLibrary;
    testing::internal::CaptureStdout();
    wmvPrintAllFormat();
    const std::string listing = testing::internal::GetCapturedStdout();
    CRuntimeLibrary* installed = g_runtimeLibrary;
    if (installed == before || installed->GetHandle() == nullptr) {
        delete installed;
        g_runtimeLibrary = nullptr;
        GTEST_SKIP() << "libwmvcore.so is not built beside the tests";
    }
    // The fields are label, format tag, channels and sampling rate, parted by tabs. Ending the
    // searched text with a tab keeps a rate from matching the start of a longer number.
    EXPECT_NE(std::string::npos, listing.find("WMAV7\t353\t2\t44100\t")) << listing;
    EXPECT_NE(std::string::npos, listing.find("WMAV7\t353\t1\t8000\t")) << listing;
    // WMA Lossless (tag 355) lists with the empty label: the table has none for it.
    EXPECT_NE(std::string::npos, listing.find("\r\n\t355\t2\t44100\t132300\t")) << listing;
    // The tab directly after the line end is what shows that the label is empty.
    EXPECT_NE(std::string::npos, listing.find("\r\n\t355\t1\t96000\t")) << listing;
    EXPECT_NE(std::string::npos, listing.find("\r\nWMV1\r\n")) << listing;
    EXPECT_NE(std::string::npos, listing.find("\r\nWMV2\r\n")) << listing;
    // Every line ends with CR LF, and the audio lines come first.
    size_t lines = 0;
    for (size_t at = listing.find('\n'); at != std::string::npos; at = listing.find('\n', at + 1)) {
        // Guards the look at the character before it: a line feed at position 0 has none.
        ASSERT_GT(at, 0u);
        EXPECT_EQ('\r', listing[at - 1]);
        ++lines;
    }
    // The loop above would also pass on an empty listing, so the number of lines is checked as
    // well.
    EXPECT_GT(lines, 4u);
    // The last "WMAV7" must stand before the first "WMV". The two searches cannot meet on the same
    // label, since "WMAV7" does not contain "WMV".
    EXPECT_LT(listing.rfind("WMAV7"), listing.find("WMV"));
    delete installed;  // the export leaves its holder installed on purpose
    g_runtimeLibrary = nullptr;
}

}  // namespace
