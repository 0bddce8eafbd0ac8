// Format contexts: streams, opening inputs through a test input format, and the
// writing calls over a test output format.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host_framework.h"
#include "host_test_support.h"

using namespace host;
using host_test::ReadFile;
using host_test::TempDir;
using host_test::WriteFile;

namespace {

// Drives format contexts with two small formats defined here. The stream tests check numbering,
// the stream limit and time bases. The input tests write a file, open it through g_test_input and
// compare the results with what the callbacks noted in g_calls, which the fixture resets for each
// test. The output tests send packets through g_test_output and read the file back or expect the
// error of a full disk. Input runs from open through reads or seeks to close, output from header
// through packets to trailer.
TEST(StreamTest, NewStreamsAreNumberedUpToMaxStreams) {
    AVFormatContext* s = av_alloc_format_context();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, s->write_metadata);
    EXPECT_EQ(0u, s->nb_streams);
    for (int i = 0; i < MAX_STREAMS; ++i) {
        AVStream* st = av_new_stream(s, 100 + i);
        ASSERT_NE(nullptr, st) << i;
        EXPECT_EQ(i, st->index);
        EXPECT_EQ(100 + i, st->id);
        EXPECT_EQ(static_cast<unsigned>(i + 1), s->nb_streams);
        EXPECT_EQ(st, s->streams[i]);
        ASSERT_NE(nullptr, st->codec);
        EXPECT_EQ(CODEC_TYPE_UNKNOWN, st->codec->codec_type);
        EXPECT_EQ(nullptr, st->codec->codec);
        EXPECT_EQ(1, st->time_base.num);
        EXPECT_EQ(90000, st->time_base.den);
    }
    EXPECT_EQ(nullptr, av_new_stream(s, 0));
    EXPECT_EQ(static_cast<unsigned>(MAX_STREAMS), s->nb_streams);
    // Everything hangs off the context and goes with it (the sanitizer build
    // reports what does not).
    av_metadata_set(&s->streams[0]->metadata, "language", "eng");
    av_metadata_set(&s->metadata, "title", "t");
    s->streams[1]->codec->extradata = static_cast<uint8_t*>(av_mallocz(16));
    s->streams[1]->codec->extradata_size = 16;
    av_free_format_context(s);
}

TEST(StreamTest, PtsInfoIsReducedAndInvalidValuesAreRefused) {
    AVFormatContext* s = av_alloc_format_context();
    AVStream* st = av_new_stream(s, 0);
    // Already in lowest terms, so it is stored as given.
    av_set_pts_info(st, 32, 1, 1000000);
    EXPECT_EQ(32, st->pts_wrap_bits);
    EXPECT_EQ(1, st->time_base.num);
    EXPECT_EQ(1000000, st->time_base.den);
    // 1001 divides both numbers, so 1001/30030 becomes 1/30.
    av_set_pts_info(st, 33, 1001, 30030);
    EXPECT_EQ(1, st->time_base.num);
    EXPECT_EQ(30, st->time_base.den);
    // A zero denominator is refused and the earlier time base of 1/30 stays.
    av_set_pts_info(st, 33, 1, 0);
    EXPECT_EQ(30, st->time_base.den);
    av_free_format_context(s);
}

// ---- A small input format: "HFMT" then one byte of stream count, then packets
// of a length byte and payload. A file starting "FAIL" fails in read_header
// after it made a stream.
struct InputCalls {
    int headers = 0;
    int packets = 0;
    int closes = 0;
    int seeks = 0;
    // -2 means no seek yet, since -1 is a stream index that callers may really pass.
    int last_seek_stream = -2;
    int64_t last_seek_timestamp = 0;
    bool priv_was_zeroed = false;
    int64_t header_start_pos = -1;
};
// Global because the format's callbacks have fixed signatures with no room for a test object.
InputCalls g_calls;

struct TestPriv {
    int packets_read;
    // Makes the block larger than its counter, so the zero check covers more than the first field.
    char pad[60];
};

int TestReadHeader(AVFormatContext* s, AVFormatParameters* ap) {
    ++g_calls.headers;
    auto* priv = static_cast<TestPriv*>(s->priv_data);
    // Also asks for parameters: the tests open with a null pointer for them, so the host has to
    // supply its own.
    g_calls.priv_was_zeroed = priv && priv->packets_read == 0 && ap != nullptr;
    for (char c : priv->pad) g_calls.priv_was_zeroed = g_calls.priv_was_zeroed && c == 0;
    // Taken before the first read here, so it shows whether the host went back to the start after
    // looking at the file.
    g_calls.header_start_pos = url_ftell(&s->pb);
    unsigned char magic[5];
    if (get_buffer(&s->pb, magic, 5) != 5) return -1;
    // The stream and metadata are made before the magic is judged, so a failing header leaves
    // something for the host to free.
    AVStream* st = av_new_stream(s, 1);
    av_metadata_set(&st->metadata, "k", "v");
    av_metadata_set(&s->metadata, "title", "made before the failure");
    if (std::memcmp(magic, "FAIL", 4) == 0) return -1;
    if (std::memcmp(magic, "HFMT", 4) != 0) return -1;
    st->codec->codec_type = CODEC_TYPE_AUDIO;
    // Stream 0 counts in milliseconds, which the packet times and the seek test rely on.
    av_set_pts_info(st, 32, 1, 1000);
    // Starts at 1 because the first stream exists already: a count of 2 adds one more.
    for (int i = 1; i < magic[4]; ++i) av_new_stream(s, i + 1);
    s->duration = 5 * AV_TIME_BASE;
    return 0;
}

int TestReadPacket(AVFormatContext* s, AVPacket* pkt) {
    ++g_calls.packets;
    unsigned char length;
    // No length byte left is the normal end of the file, reported as an error like any other.
    if (get_buffer(&s->pb, &length, 1) != 1) return -1;
    if (av_new_packet(pkt, length) < 0) return -1;
    if (get_buffer(&s->pb, pkt->data, length) != length) {
        // On failure the caller gets no packet to free, so the payload has to be released here.
        av_free_packet(pkt);
        return -1;
    }
    auto* priv = static_cast<TestPriv*>(s->priv_data);
    // Packets are 40 ms apart: 0, 40, 80. The counter lives in the private data and relies on that
    // block starting at zero.
    pkt->pts = priv->packets_read++ * 40;
    pkt->stream_index = length == 0xEE ? 7 : 0;  // an invalid stream index, on request
    return 0;
}

int TestReadClose(AVFormatContext*) {
    ++g_calls.closes;
    return 0;
}

int TestReadSeek(AVFormatContext*, int stream_index, int64_t timestamp, int) {
    ++g_calls.seeks;
    g_calls.last_seek_stream = stream_index;
    g_calls.last_seek_timestamp = timestamp;
    // A negative timestamp is noted first and then refused, so the call still counts.
    return timestamp < 0 ? -1 : 0;
}

AVInputFormat MakeTestInput() {
    AVInputFormat f{};
    f.name = "hosttestfmt";
    f.long_name = "host test format";
    f.priv_data_size = sizeof(TestPriv);
    f.read_header = TestReadHeader;
    f.read_packet = TestReadPacket;
    f.read_close = TestReadClose;
    f.read_seek = TestReadSeek;
    // No probe function is set, so the extension is what leads the host here unless a test passes
    // the format itself.
    f.extensions = "hfm";
    return f;
}
// Must live as long as the program uses the host's list, since registration hands over this very
// object and opened contexts point to it.
AVInputFormat g_test_input = MakeTestInput();

class InputFileTest : public ::testing::Test {
protected:
    // Once per suite, not per test, so the format is not registered again for each test.
    static void SetUpTestSuite() { av_register_input_format(&g_test_input); }
    void SetUp() override { g_calls = InputCalls{}; }

    std::string MakeFile(const std::string& name, std::vector<uint8_t> bytes) {
        const std::string path = dir_.file(name);
        WriteFile(path, bytes);
        return path;
    }
    TempDir dir_;
};

// Builds a 5 byte header and packets of 3, 0 and 200 bytes, each behind its length byte: 5 + 4 + 1
// + 201 = 211 bytes. The empty packet checks that a size of 0 is not taken for the end.
std::vector<uint8_t> TestFile(int streams) {
    std::vector<uint8_t> bytes = {'H', 'F', 'M', 'T', static_cast<uint8_t>(streams)};
    for (uint8_t len : {3, 0, 200}) {
        bytes.push_back(len);
        // Payloads count up from their own length, so the first packet is 3, 4, 5. The values wrap
        // at 256 in the long one.
        for (int i = 0; i < len; ++i) bytes.push_back(static_cast<uint8_t>(len + i));
    }
    return bytes;
}

TEST_F(InputFileTest, OpensByExtensionReadsPacketsAndCloses) {
    // The extension is registered in lower case, so the match has to ignore case.
    const std::string path = MakeFile("clip.HFM", TestFile(2));
    AVFormatContext* ic = nullptr;
    ASSERT_EQ(0, av_open_input_file(&ic, path.c_str(), nullptr, 0, nullptr));
    ASSERT_NE(nullptr, ic);
    EXPECT_EQ(&g_test_input, ic->iformat);
    EXPECT_EQ(1, g_calls.headers);
    EXPECT_TRUE(g_calls.priv_was_zeroed);
    EXPECT_EQ(0, g_calls.header_start_pos);  // back at the start after probing
    EXPECT_EQ(path, ic->filename);
    EXPECT_EQ(2u, ic->nb_streams);
    EXPECT_EQ(static_cast<int64_t>(TestFile(2).size()), ic->file_size);

    const int sizes[] = {3, 0, 200};
    for (int i = 0; i < 3; ++i) {
        AVPacket pkt;
        ASSERT_EQ(0, av_read_frame(ic, &pkt)) << i;
        ASSERT_EQ(sizes[i], pkt.size);
        if (sizes[i] > 0) {
            EXPECT_EQ(sizes[i], pkt.data[0]);
            // The last byte is length + length - 1: 5 for the first packet, and 399 for the long
            // one, which wraps to 143.
            EXPECT_EQ(static_cast<uint8_t>(sizes[i] * 2 - 1), pkt.data[sizes[i] - 1]);
        }
        EXPECT_EQ(i * 40, pkt.pts);
        // TestReadPacket sets only a pts, so the stream's current time has to follow that.
        EXPECT_EQ(pkt.pts, ic->streams[0]->cur_dts);
        // The header takes 5 bytes, so no packet can start before offset 5.
        EXPECT_GE(pkt.pos, 5);
        av_free_packet(&pkt);
    }
    AVPacket end;
    EXPECT_LT(av_read_frame(ic, &end), 0);
    // A failed read leaves null data, so the caller has nothing to release.
    EXPECT_EQ(nullptr, end.data);

    av_close_input_file(ic);
    EXPECT_EQ(1, g_calls.closes);
}

TEST_F(InputFileTest, SeekPassesTimestampsThroughOrInStreamUnits) {
    const std::string path = MakeFile("seek.hfm", TestFile(1));
    AVFormatContext* ic = nullptr;
    ASSERT_EQ(0, av_open_input_file(&ic, path.c_str(), nullptr, 0, nullptr));
    EXPECT_EQ(0, av_seek_frame(ic, 0, 1234, 0));
    EXPECT_EQ(0, g_calls.last_seek_stream);
    EXPECT_EQ(1234, g_calls.last_seek_timestamp);
    // In AV_TIME_BASE units: stream 0 counts in milliseconds.
    EXPECT_EQ(0, av_seek_frame(ic, -1, 2500000, 0));
    EXPECT_EQ(0, g_calls.last_seek_stream);
    // 2500000 in millionths of a second is 2.5 seconds, or 2500 in the stream's milliseconds.
    EXPECT_EQ(2500, g_calls.last_seek_timestamp);
    EXPECT_LT(av_seek_frame(ic, 0, -5, 0), 0);
    // Stream 3 does not exist, so the host refuses before the callback. The count of 3 covers the
    // two good seeks and the negative one.
    EXPECT_LT(av_seek_frame(ic, 3, 0, 0), 0);
    EXPECT_EQ(3, g_calls.seeks);
    av_close_input_file(ic);
}

TEST_F(InputFileTest, InvalidStreamIndexIsRefused) {
    std::vector<uint8_t> bytes = {'H', 'F', 'M', 'T', 1, 0xEE};
    bytes.resize(bytes.size() + 0xEE, 0);
    const std::string path = MakeFile("bad.hfm", bytes);
    AVFormatContext* ic = nullptr;
    // Opening succeeds because the header is valid; the bad index appears only with the first
    // packet.
    ASSERT_EQ(0, av_open_input_file(&ic, path.c_str(), nullptr, 0, nullptr));
    AVPacket pkt;
    EXPECT_LT(av_read_frame(ic, &pkt), 0);
    EXPECT_EQ(nullptr, pkt.data);  // the payload was released
    av_close_input_file(ic);
}

TEST_F(InputFileTest, FailedHeaderFreesEverythingWithoutClose) {
    const std::string path = MakeFile("fail.hfm", {'F', 'A', 'I', 'L', 1});
    // Starts as a non-null value so that the host has to reset it when opening fails.
    AVFormatContext* ic = reinterpret_cast<AVFormatContext*>(0x1);
    EXPECT_LT(av_open_input_file(&ic, path.c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(nullptr, ic);
    EXPECT_EQ(1, g_calls.headers);
    // read_close belongs to a successful read_header only, so a failing header function must
    // release what it holds outside the context.
    EXPECT_EQ(0, g_calls.closes);
}

TEST_F(InputFileTest, UnknownOrMissingFilesFail) {
    AVFormatContext* ic = nullptr;
    const std::string unknown = MakeFile("clip.nothingknows", {'x', 'y', 'z'});
    EXPECT_LT(av_open_input_file(&ic, unknown.c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(nullptr, ic);
    // The extension is known here, so the error must come from the missing file and keep its own
    // code.
    EXPECT_EQ(-ENOENT, av_open_input_file(&ic, dir_.file("missing.hfm").c_str(), nullptr, 0, nullptr));
    EXPECT_EQ(0, g_calls.headers);
}

TEST_F(InputFileTest, GivenFormatSkipsProbing) {
    // No format registered here claims this extension, so the open depends on the format passed
    // in.
    const std::string path = MakeFile("clip.other", TestFile(1));
    AVFormatContext* ic = nullptr;
    ASSERT_EQ(0, av_open_input_file(&ic, path.c_str(), &g_test_input, 0, nullptr));
    EXPECT_EQ(1u, ic->nb_streams);
    av_close_input_file(ic);
}

// ---- A small output format writing "HDR!" with a placeholder count, packets,
// and the count again at offset 0 in the trailer, as a header rewrite does.
struct OutputPriv {
    // Not set by TestWriteHeader: the count relies on the host handing out a zeroed block.
    int packets;
};
void* g_priv_at_header = nullptr;

int TestWriteHeader(AVFormatContext* s) {
    g_priv_at_header = s->priv_data;
    put_buffer(&s->pb, reinterpret_cast<const unsigned char*>("HDR0"), 4);
    return 0;
}
int TestWritePacket(AVFormatContext* s, AVPacket* pkt) {
    static_cast<OutputPriv*>(s->priv_data)->packets++;
    put_buffer(&s->pb, pkt->data, pkt->size);
    return 0;
}
int TestWriteTrailer(AVFormatContext* s) {
    put_flush_packet(&s->pb);
    // Offset 3 is the placeholder after "HDR". The pending packets are flushed first, so they keep
    // their place behind the header.
    url_fseek(&s->pb, 3, SEEK_SET);
    // A single digit, so the count is right for up to 9 packets: '0' + 3 gives '3'.
    const unsigned char count = static_cast<unsigned char>('0' + static_cast<OutputPriv*>(s->priv_data)->packets);
    put_buffer(&s->pb, &count, 1);
    put_flush_packet(&s->pb);
    // Returns to the end so that the context is not left in the middle of the header.
    url_fseek(&s->pb, 0, SEEK_END);
    return 0;
}
AVOutputFormat MakeTestOutput() {
    AVOutputFormat f{};
    f.name = "hosttestout";
    f.priv_data_size = sizeof(OutputPriv);
    f.write_header = TestWriteHeader;
    f.write_packet = TestWritePacket;
    f.write_trailer = TestWriteTrailer;
    return f;
}
AVOutputFormat g_test_output = MakeTestOutput();

// Writes three packets to name; answers the trailer's result.
int WriteThreePackets(const std::string& name, int* header_result) {
    AVFormatContext* s = av_alloc_format_context();
    // Set before av_write_header, which needs the format to size the private data and find the
    // header function.
    s->oformat = &g_test_output;
    AVStream* st = av_new_stream(s, 0);
    st->codec->codec_type = CODEC_TYPE_AUDIO;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(0, url_fopen(&s->pb, name.c_str(), URL_WRONLY));
    *header_result = av_write_header(s);
    EXPECT_NE(nullptr, g_priv_at_header);
    EXPECT_EQ(g_priv_at_header, s->priv_data);
    for (int i = 0; i < 3; ++i) {
        AVPacket pkt;
        av_new_packet(&pkt, 2);
        pkt.data[0] = 'a';
        pkt.data[1] = static_cast<uint8_t>('0' + i);
        pkt.stream_index = 0;
        // The result is not looked at: bytes may still sit in the buffer, and a lost write has to
        // show in the trailer's result.
        av_write_frame(s, &pkt);
        av_free_packet(&pkt);
    }
    AVPacket bad;
    av_init_packet(&bad);
    bad.data = nullptr;
    bad.size = 0;
    // Only stream 0 exists. The packet must be refused before TestWritePacket counts it, or the
    // header would say 4.
    bad.stream_index = 1;
    EXPECT_LT(av_write_frame(s, &bad), 0);
    const int result = av_write_trailer(s);
    // The trailer call releases the private data, so TestWriteTrailer is the last function that
    // may use it.
    EXPECT_EQ(nullptr, s->priv_data);
    // The byte context is a member of the format context, so it is closed before that is freed.
    url_fclose(&s->pb);
    av_free_format_context(s);
    return result;
}

TEST(OutputFileTest, HeaderPacketsAndTrailerReachTheFile) {
    TempDir dir;
    const std::string path = dir.file("out.tst");
    int header_result = -1;
    EXPECT_EQ(0, WriteThreePackets(path, &header_result));
    EXPECT_EQ(0, header_result);
    // The digit 3 replaced the placeholder 0, followed by the three packets of two bytes each.
    const std::string expected = "HDR3a0a1a2";
    EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.end()), ReadFile(path));
}

TEST(OutputFileTest, LostBytesMakeTheTrailerFail) {
    int header_result = -1;
    // TestWriteTrailer itself returns 0, so the host has to take this error from the byte context
    // after the flush.
    EXPECT_EQ(-ENOSPC, WriteThreePackets("/dev/full", &header_result));
}

}  // namespace
