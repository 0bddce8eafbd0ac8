// The output-format callbacks over a host format context whose byte stream
// is a recorded memory file, with the fake runtime behind the encoder.
#include <unistd.h>

#include <cstdlib>

#include "output_format.h"
#include "passthrough_codecs.h"
#include "plugin.h"
#include "writer_test_support.h"

namespace {

// A file in memory behind the host's byte stream; logs what reaches it.
struct MemoryFile {
    std::vector<BYTE> bytes;
    // Where the next Write lands. Seek moves it, and a test may set it directly.
    int64_t pos = 0;
    std::vector<std::string> log;
    // Small writes wait here until the host flushes; OutputCallbackModes relies on three bytes
    // fitting in and leaving the log empty.
    unsigned char buffer[64];

    static int Write(void* opaque, uint8_t* data, int size) {
        auto* file = static_cast<MemoryFile*>(opaque);
        file->log.push_back("write " + std::to_string(size) + "@" + std::to_string(file->pos));
        // Grows the file only when the write passes its end. A write inside it replaces bytes and
        // keeps the length, as when a header is rewritten at the start.
        if (file->bytes.size() < size_t(file->pos + size)) file->bytes.resize(size_t(file->pos + size));
        std::memcpy(file->bytes.data() + file->pos, data, size_t(size));
        file->pos += size;
        return size;
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* file = static_cast<MemoryFile*>(opaque);
        // A question about the size moves nothing and is not logged, so the logs compared by the
        // tests hold real seeks alone.
        if (whence == host::AVSEEK_SIZE) return int64_t(file->bytes.size());
        if (whence == SEEK_END) offset += int64_t(file->bytes.size());
        if (whence == SEEK_CUR) offset += file->pos;
        file->log.push_back("seek " + std::to_string(offset));
        // Not limited to the file's size: after a seek past the end, the next Write fills the gap
        // with zeros.
        file->pos = offset;
        return offset;
    }
    // The byte stream keeps pointers to this object and its buffer, so the MemoryFile must not
    // move and must outlive the use of pb. The 1 opens it for writing; there is no read callback.
    void Attach(host::ByteIOContext* pb) {
        host::init_put_byte(pb, buffer, sizeof buffer, 1, this, nullptr, Write, Seek);
    }
    std::string Text() const { return std::string(bytes.begin(), bytes.end()); }
};

class OutputFormatTest : public FakeRuntimeTest {
protected:
    void SetUp() override {
        FakeRuntimeTest::SetUp();
        s = context.s;
        s->oformat = &g_xwmvOutputFormat;
        file.Attach(&s->pb);
    }
    // Fills the audio and the video fields whatever the type. The audio values, 128000 bit/s at
    // 44.1 kHz stereo, are those OfferAudio puts into the catalogue, so the format search can
    // match them.
    host::AVStream* AddStream(host::CodecType type, host::CodecID id, host::AVRational timeBase = {1, 25}) {
        host::AVStream* stream = host::av_new_stream(s, 0);
        stream->codec->codec_type = type;
        stream->codec->codec_id = id;
        stream->codec->bit_rate = type == host::CODEC_TYPE_AUDIO ? 128000 : 500000;
        stream->codec->sample_rate = 44100;
        stream->codec->channels = 2;
        stream->codec->width = 320;
        stream->codec->height = 240;
        stream->time_base = timeBase;
        return stream;
    }
    int WriteHeader() { return host::av_write_header(s); }
    // Calls the module's callback directly instead of the host's av_write_frame, so the pts and
    // the answer pass through unchanged. data is a copy that lives until the call returns.
    int WritePacket(int index, int64_t pts, std::vector<BYTE> data) {
        host::AVPacket packet;
        host::av_init_packet(&packet);
        packet.stream_index = index;
        packet.pts = pts;
        packet.data = data.data();
        packet.size = int(data.size());
        return xwmv_write_packet(s, &packet);
    }
    // priv_data holds a single pointer to the encoder. Null comes back both when there is no
    // priv_data and when the encoder is gone, so a test that cares about the difference checks
    // priv_data first.
    CWMVEncoder* Encoder() const { return s->priv_data ? *static_cast<CWMVEncoder**>(s->priv_data) : nullptr; }
    // Offers the one codec's formats at 44.1 kHz stereo.
    void OfferAudio(const GUID& subtype, WORD bits) {
        // Put into passes[0], the constant bit rate list that a new manager enumerates. Each call
        // appends a codec, and earlier ones stay on offer.
        fake::CodecEntry codec;
        codec.passes[0].push_back(fake::AudioFormat(subtype, 128000, 2, 44100, bits));
        runtime.catalogue.audio.push_back(codec);
    }

    // A file of its own with one audio stream at 44.1 kHz, to which the
    // runtime offers only the one format; s is its context until put back.
    host::AVStream* StartAudioFile(FormatContext& own, MemoryFile& memory, host::CodecID id, const GUID& offered,
                                   WORD bits) {
        // The context and the memory belong to the caller, who must set s back before they go out
        // of scope. Clearing the catalogue keeps the search from finding the format of an earlier
        // case. With a time base of 1/44100, pts 3 becomes 680 units.
        s = own.s;
        s->oformat = &g_xwmvOutputFormat;
        memory.Attach(&s->pb);
        runtime.catalogue.audio.clear();
        OfferAudio(offered, bits);
        return AddStream(host::CODEC_TYPE_AUDIO, id, {1, 44100});
    }

    FormatContext context;
    // The context the helpers work on. It starts as the fixture's; tests that run several files
    // point it at a context of their own and then back.
    host::AVFormatContext* s = nullptr;
    MemoryFile file;
};

TEST_F(OutputFormatTest, SampleTimesIn100NanosecondUnits) {
    struct Case {
        int64_t pts;
        host::AVRational timeBase;
        int64_t expected;
    };
    // The expected time is pts * num * 10000000 / den without its fraction: 10000000 / 90000 =
    // 111.1 gives 111, and 30000000 / 44100 = 680.3 gives 680. For -1 at 1/3 the result is
    // -3333333, so a negative time is not rounded down to -3333334.
    const Case cases[] = {{25, {1, 25}, 10000000},
                          {1, {1, 90000}, 111},
                          {3, {1, 44100}, 680},
                          {1001, {1001, 30000}, 334000333},
                          {-1, {1, 3}, -3333333}};
    // All cases share one file, each as a stream with its own time base, so case i is also stream
    // i and writer input i.
    for (const Case& c : cases) AddStream(host::CODEC_TYPE_VIDEO, CODEC_ID_WMV2X, c.timeBase);
    ASSERT_EQ(0, WriteHeader());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0, WritePacket(i, cases[i].pts, {1, 2, 3}));
    ASSERT_EQ(5u, runtime.writer->samples.size());
    for (int i = 0; i < 5; ++i) {
        // QWORD is unsigned, so the negative time is compared as its 64-bit two's complement
        // pattern.
        EXPECT_EQ(QWORD(cases[i].expected), runtime.writer->samples[i].time) << i;
        EXPECT_EQ(DWORD(i), runtime.writer->samples[i].input) << i;
    }
}

TEST_F(OutputFormatTest, AudioIsWidenedOnlyForTwentyFourBitInputs) {
    struct Case {
        host::CodecID codecId;
        GUID offered;
        WORD bits;
        bool widened;
    };
    const Case cases[] = {
        {CODEC_ID_WMA9X, WMMEDIASUBTYPE_WMAudioV9, 24, true},
        {CODEC_ID_WMALSL, WMMEDIASUBTYPE_WMAudio_Lossless, 24, true},
        // The search fell back to a 16-bit format: the samples go as they are.
        {CODEC_ID_WMA9X, WMMEDIASUBTYPE_WMAudioV9, 16, false},
        {CODEC_ID_WMA8X, WMMEDIASUBTYPE_WMAudioV8, 16, false},
        // What the writer input takes decides, not the codec id.
        {CODEC_ID_WMA8X, WMMEDIASUBTYPE_WMAudioV8, 24, true},
    };
    for (const Case& c : cases) {
        FormatContext own;
        MemoryFile memory;
        host::AVStream* stream = StartAudioFile(own, memory, c.codecId, c.offered, c.bits);
        stream->codec->codec = nullptr;  // copied without a codec opened: never looked into
        ASSERT_EQ(0, WriteHeader()) << std::hex << c.codecId;
        // Four little-endian samples: 0x1234, -2, -32768 and 32767, which include both ends of the
        // 16-bit range.
        const std::vector<BYTE> packet = {0x34, 0x12, 0xFE, 0xFF, 0x00, 0x80, 0xFF, 0x7F};
        EXPECT_EQ(0, WritePacket(0, 3, packet));
        ASSERT_EQ(1u, runtime.writer->samples.size());
        const fake::WrittenSample& sample = runtime.writer->samples[0];
        // Each sample gets a zero byte below its two, so 34 12 becomes 00 34 12: the value times
        // 256, with the sign kept. The packet grows from 8 to 12 bytes.
        const std::vector<BYTE> wide = {0x00, 0x34, 0x12, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x80, 0x00, 0xFF, 0x7F};
        EXPECT_EQ(c.widened ? wide : packet, sample.bytes) << std::hex << c.codecId << " " << c.bits;
        // Widening must leave the time alone: it comes from the pts, not from the byte count.
        EXPECT_EQ(680u, sample.time);
        EXPECT_EQ(0u, sample.input);
        // Ends the encoder while own and memory still exist, since the final header and the flush
        // are written through them.
        EXPECT_EQ(0, xwmv_write_trailer(s));
        s = context.s;
    }
}

// A host stream of 32-bit samples (a source finer than 16 bits): the writer
// input gets their top 24 bits, or their top 16 when it takes 16-bit ones.
TEST_F(OutputFormatTest, ThirtyTwoBitHostSamplesArePackedToTheInputsWidth) {
    struct Case {
        host::CodecID codecId;
        GUID offered;
        WORD bits;
        std::vector<BYTE> written;
    };
    // 0x12345678 and -2 << 8 | 0x7F (0xFFFFFE7F)
    const std::vector<BYTE> packet = {0x78, 0x56, 0x34, 0x12, 0x7F, 0xFE, 0xFF, 0xFF};
    // The low bytes are cut off, not rounded. 0x12345678 gives 0x123456 or 0x1234, and 0xFFFFFE7F
    // gives 0xFFFFFE (-2) in 24 bits but 0xFFFF (-1) in 16, where rounding would give 0.
    const Case cases[] = {
        {CODEC_ID_WMALSL, WMMEDIASUBTYPE_WMAudio_Lossless, 24, {0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF}},
        {CODEC_ID_WMA9X, WMMEDIASUBTYPE_WMAudioV9, 24, {0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF}},
        {CODEC_ID_WMA8X, WMMEDIASUBTYPE_WMAudioV8, 16, {0x34, 0x12, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        FormatContext own;
        MemoryFile memory;
        host::AVStream* stream = StartAudioFile(own, memory, c.codecId, c.offered, c.bits);
        stream->codec->sample_fmt = host::SAMPLE_FMT_S32;
        ASSERT_EQ(0, WriteHeader()) << std::hex << c.codecId;
        EXPECT_EQ(0, WritePacket(0, 3, packet));
        ASSERT_EQ(1u, runtime.writer->samples.size());
        EXPECT_EQ(c.written, runtime.writer->samples[0].bytes) << std::hex << c.codecId;
        EXPECT_EQ(680u, runtime.writer->samples[0].time);
        EXPECT_EQ(0, xwmv_write_trailer(s));
        s = context.s;
    }
}

TEST(NarrowPcm32, TopBytesAndCursors) {
    // Two little-endian samples, 0x12345678 and 0x80000001. The first argument of narrow_pcm32 is
    // the number of bytes kept per sample, counted from the top; 4 copies them whole.
    const uint8_t source[] = {0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00, 0x80};
    const struct {
        int n;
        std::vector<uint8_t> expected;
    } cases[] = {
        {3, {0x56, 0x34, 0x12, 0x00, 0x00, 0x80}},
        {2, {0x34, 0x12, 0x00, 0x80}},
        {4, {0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00, 0x80}},
    };
    for (const auto& c : cases) {
        // The buffer has exactly the expected size and starts as 0xAA, so a byte that is never
        // written shows up in the comparison.
        std::vector<uint8_t> out(c.expected.size(), 0xAA);
        const uint8_t* in = source;
        uint8_t* cursor = out.data();
        narrow_pcm32(c.n, &in, &cursor, 2);
        EXPECT_EQ(c.expected, out) << c.n;
        // Both cursors end behind what was used: 4 bytes read per sample, n bytes written.
        EXPECT_EQ(source + 8, in);
        EXPECT_EQ(out.data() + out.size(), cursor);
    }
}

TEST(WidenPcm16, LayoutsAndCursors) {
    // Two little-endian samples, 0x1234 and -2 (0xFFFE).
    const uint8_t source[] = {0x34, 0x12, 0xFE, 0xFF};
    struct Case {
        int n;
        int littleEndian;
        int isUnsigned;
        std::vector<uint8_t> expected;
    };
    // Padding goes below the sample: in front of it in little-endian output, behind it in
    // big-endian. Unsigned output flips the top bit, so 0x1234 becomes 0x9234 (34 92) and 0xFFFE
    // becomes 0x7FFE (FE 7F); n = 2 keeps the width.
    const Case cases[] = {
        {3, 1, 0, {0x00, 0x34, 0x12, 0x00, 0xFE, 0xFF}},
        {4, 1, 0, {0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0xFE, 0xFF}},
        {3, 0, 0, {0x12, 0x34, 0x00, 0xFF, 0xFE, 0x00}},
        {2, 1, 1, {0x34, 0x92, 0xFE, 0x7F}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.expected.size(), 0xAA);
        const uint8_t* in = source;
        uint8_t* cursor = out.data();
        widen_pcm16(c.n, c.littleEndian, c.isUnsigned, &in, &cursor, 2);
        EXPECT_EQ(c.expected, out) << c.n << c.littleEndian << c.isUnsigned;
        EXPECT_EQ(source + 4, in);
        EXPECT_EQ(out.data() + out.size(), cursor);
    }
}

TEST_F(OutputFormatTest, FailedWritesAreReportedAndAnsweredWithFailure) {
    OfferStereoAudio();
    AddStream(host::CODEC_TYPE_AUDIO, CODEC_ID_WMA8X);
    AddStream(host::CODEC_TYPE_VIDEO, CODEC_ID_WMV2X);
    ASSERT_EQ(0, WriteHeader());
    // Set after the header so that the set-up runs unhindered. A listed call answers the code
    // instead of doing its work, so the two failed packets leave no sample behind.
    runtime.script.faults = {{"WriteSample", NS_E_INVALID_REQUEST}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, WritePacket(0, 0, {1, 2}));
    EXPECT_EQ(-1, WritePacket(1, 0, {1, 2, 3}));
    EXPECT_EQ(
        "error: wmv write audio failed. Windows Media Player 10 is required. Please check it.\n"
        "error: wmv write video failed. Windows Media Player 10 is required. Please check it.\n",
        testing::internal::GetCapturedStderr());
    runtime.script.faults.clear();
    // A failed write does not end the encoder: the next packet is taken, and it is the single
    // sample recorded.
    EXPECT_EQ(0, WritePacket(1, 1, {4, 5, 6}));
    ASSERT_EQ(1u, runtime.writer->samples.size());
    EXPECT_EQ(1u, runtime.writer->samples[0].input);
}

TEST_F(OutputFormatTest, StreamsWithoutWriterInputDoNotShiftTheOthers) {
    OfferStereoAudio();
    // Host streams 0 to 3 are data, video, subtitle and audio. Only video and audio get writer
    // inputs, 0 and 1, so from here on the stream index and the input number differ.
    AddStream(host::CODEC_TYPE_DATA, host::CODEC_ID_NONE);
    AddStream(host::CODEC_TYPE_VIDEO, CODEC_ID_WMV2X);
    AddStream(host::CODEC_TYPE_SUBTITLE, host::CODEC_ID_NONE);
    AddStream(host::CODEC_TYPE_AUDIO, CODEC_ID_WMA8X);
    ASSERT_EQ(0, WriteHeader());
    ASSERT_EQ(2u, runtime.profile()->streams.size());
    EXPECT_EQ(1u, runtime.script.Count("SetInputProps(0)"));
    // A packet of a stream without an input is dropped and answered with success, so the host
    // carries on.
    EXPECT_EQ(0, WritePacket(0, 0, {1}));
    // Audio is sent before video, so samples[0] must carry input 1: the input follows from the
    // stream, not from the order of arrival.
    EXPECT_EQ(0, WritePacket(3, 0, {2, 2}));
    EXPECT_EQ(0, WritePacket(1, 0, {3, 3, 3}));
    EXPECT_EQ(0, WritePacket(2, 0, {4}));
    ASSERT_EQ(2u, runtime.writer->samples.size());
    EXPECT_EQ(1u, runtime.writer->samples[0].input);  // audio
    EXPECT_EQ(2u, runtime.writer->samples[0].bytes.size());
    EXPECT_EQ(0u, runtime.writer->samples[1].input);  // video
    EXPECT_EQ(3u, runtime.writer->samples[1].bytes.size());
}

TEST_F(OutputFormatTest, OutputCallbackModes) {
    file.bytes.assign(10000, 'x');
    file.pos = 10000;
    const std::vector<BYTE> header(5000, 'H');
    // Mode 1 writes a header: it goes to offset 0, and the stream then returns to 10000. Without
    // the way back, the data that follows would overwrite the middle of the file.
    ASSERT_EQ(0, xwmv_output_callback(1, header.data(), DWORD(header.size()), s));
    const std::vector<std::string> headerLog = {"seek 0", "write 5000@0", "seek 10000"};
    EXPECT_EQ(headerLog, file.log);
    EXPECT_EQ(std::string(5000, 'H') + std::string(5000, 'x'), file.Text());
    EXPECT_EQ(10000, host::url_ftell(&s->pb));

    file.log.clear();
    const BYTE data[] = {'d', 'd', 'd'};
    // Mode 0 is plain data: it is appended at the current position and may wait in the host's
    // buffer.
    ASSERT_EQ(0, xwmv_output_callback(0, data, 3, s));
    EXPECT_TRUE(file.log.empty());  // still in the host's buffer
    // Mode 2 marks the end. It carries no data and flushes what is pending: the three bytes land
    // at 10000 and the stream stands at 10003.
    ASSERT_EQ(0, xwmv_output_callback(2, nullptr, 0, s));
    const std::vector<std::string> endLog = {"write 3@10000", "seek 10003"};
    EXPECT_EQ(endLog, file.log);
    EXPECT_EQ(s->pb.buffer, s->pb.buf_ptr);  // nothing left pending

    file.log.clear();
    ASSERT_EQ(0, xwmv_output_callback(0, data, 3, s));
    // An unknown mode is answered with success and writes nothing. The three bytes pending
    // afterwards come from the mode 0 call before it, hence 10003 + 3 = 10006.
    ASSERT_EQ(0, xwmv_output_callback(7, data, 3, s));
    EXPECT_TRUE(file.log.empty());
    EXPECT_EQ(3, s->pb.buf_ptr - s->pb.buffer);
    EXPECT_EQ(10006, host::url_ftell(&s->pb));
}

TEST_F(OutputFormatTest, WholeFileHasTheFinalHeaderAtItsStart) {
    OfferStereoAudio();
    AddStream(host::CODEC_TYPE_AUDIO, CODEC_ID_WMA8X);
    ASSERT_EQ(0, WriteHeader());
    // The module hands the runtime this name and not the target's, because the bytes travel
    // through the sink and the host's stream.
    EXPECT_EQ(u"MEM", runtime.writer->outputFilename);
    EXPECT_EQ(0, WritePacket(0, 0, {'a', 'b'}));
    EXPECT_EQ(0, WritePacket(0, 1, {'c', 'd', 'e'}));
    EXPECT_EQ(0, host::av_write_trailer(s));
    // The fake sends "H1xx" first, then each sample as a data unit, and "H2yy" when writing ends.
    // The final header has the same length and replaces the first in place, so "abcde" stays where
    // it was.
    EXPECT_EQ("H2yyabcde", file.Text());
    EXPECT_EQ(s->pb.buffer, s->pb.buf_ptr);
}

TEST_F(OutputFormatTest, TrailerReportsAFailedEnd) {
    OfferStereoAudio();
    AddStream(host::CODEC_TYPE_AUDIO, CODEC_ID_WMA8X);
    ASSERT_EQ(0, WriteHeader());
    EXPECT_EQ(0, WritePacket(0, 0, {'a', 'b'}));
    // With EndWriting failing, the fake never sends its final header, which is why the file below
    // still begins with "H1xx".
    runtime.script.faults = {{"EndWriting", NS_E_FILE_WRITE}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, xwmv_write_trailer(s));
    EXPECT_EQ("Could not end writing (hr=0xc00d001d).\n", testing::internal::GetCapturedStdout());
    // The encoder is destroyed even though the trailer answers failure, so nothing is left for a
    // second attempt.
    EXPECT_EQ(nullptr, Encoder());
    EXPECT_EQ("H1xxab", file.Text());  // flushed all the same
}

TEST_F(OutputFormatTest, HeaderFailuresDestroyTheEncoder) {
    struct Case {
        const char* step;
        host::CodecType type;
        const char* message;
    };
    // Each case makes one runtime call fail and names the message of the stage that reports it. A
    // profile manager that cannot be created is reported as a failure to add the stream.
    const Case cases[] = {
        {"GetCodecInfoCount", host::CODEC_TYPE_AUDIO,
         "error: wmv add audio stream failed. Windows Media Player 10 is required. Please check it.\n"},
        {"SetQuality", host::CODEC_TYPE_VIDEO,
         "error: wmv add video stream failed. Windows Media Player 10 is required. Please check it.\n"},
        {"BeginWriting", host::CODEC_TYPE_VIDEO,
         "error: wmv open file failed. Windows Media Player 10 is required. Please check it.\n"},
        {"WMCreateProfileManager", host::CODEC_TYPE_AUDIO,
         "error: wmv add audio stream failed. Windows Media Player 10 is required. Please check it.\n"},
    };
    OfferStereoAudio();
    for (const Case& c : cases) {
        FormatContext own;
        own.s->oformat = &g_xwmvOutputFormat;
        MemoryFile memory;
        memory.Attach(&own.s->pb);
        s = own.s;
        AddStream(c.type, c.type == host::CODEC_TYPE_AUDIO ? CODEC_ID_WMA8X : CODEC_ID_WMV2X);
        runtime.script.faults = {{c.step, E_FAIL}};
        // Captured to keep the encoder's own messages out of the test output; the text is dropped
        // and stderr alone is compared.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, WriteHeader()) << c.step;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.message, testing::internal::GetCapturedStderr()) << c.step;
        // Checked first because Encoder() also answers null without priv_data. The block must
        // still be there with its pointer cleared.
        ASSERT_NE(nullptr, own.s->priv_data);
        EXPECT_EQ(nullptr, Encoder()) << c.step;
        s = context.s;
    }
}

TEST_F(OutputFormatTest, NoRuntimeNoEncoder) {
    // Leaves g_runtimeLibrary null, the state the header callback has to notice before it does
    // anything else.
    fake::Uninstall();
    AddStream(host::CODEC_TYPE_VIDEO, CODEC_ID_WMV2X);
    // A marker that is never followed: finding it unchanged proves that the callback returned
    // before touching priv_data.
    void* before = reinterpret_cast<void*>(0x1234);
    // Set up by hand because the callback is called directly below and not through
    // av_write_header.
    s->priv_data = host::av_mallocz(sizeof(void*));
    *static_cast<void**>(s->priv_data) = before;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, xwmv_write_header(s));
    EXPECT_EQ("error: wmvcore not found!\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(before, *static_cast<void**>(s->priv_data));
    *static_cast<void**>(s->priv_data) = nullptr;
    // Put back so that the fixture ends with the fake installed, as it was when the test began.
    ASSERT_TRUE(fake::Install(&runtime));
}

// Protocols that record nothing; only their names matter here.
int OpenAnything(host::URLContext*, const char*, int) { return 0; }
// Claims to have taken all the bytes, so the host sees no write error.
int WriteAnything(host::URLContext*, unsigned char*, int size) { return size; }
int64_t SeekAnything(host::URLContext*, int64_t pos, int) { return pos; }
int CloseAnything(host::URLContext*) { return 0; }
// Differs from the next one in the case of its name alone, to show that the module's comparison is
// case-sensitive. Both are globals because the host's protocol list refers to them after
// registration.
host::URLProtocol g_upperNull = {"NULL", OpenAnything, nullptr, WriteAnything, SeekAnything, CloseAnything, nullptr};
host::URLProtocol g_lowerNull = {"null", OpenAnything, nullptr, WriteAnything, SeekAnything, CloseAnything, nullptr};

TEST_F(OutputFormatTest, TargetNameByProtocol) {
    // The host's list outlives the test, so a repeated run must not add the same records again.
    static bool registered = false;
    if (!registered) {
        host::register_protocol(&g_upperNull);
        host::register_protocol(&g_lowerNull);
        host::register_protocol(&g_noneProtocol);
        registered = true;
    }
    char temp[] = "/tmp/xwmv_writer_target_XXXXXX";
    // Creates a real file for the two cases with the file protocol. The descriptor is closed at
    // once, since url_fopen opens the file by its path.
    const int fd = mkstemp(temp);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case {
        std::string url;
        std::u16string expected;
    };
    // Only "NULL" in capitals hands the whole URL on as the runtime's output name. The other
    // protocols, and a plain path, give "MEM".
    const Case cases[] = {
        {"NULL:/some/where.wmv", u"NULL:/some/where.wmv"},
        {"null:/some/where.wmv", u"MEM"},
        {"NONE:/some/where.wmv", u"MEM"},
        {temp, u"MEM"},
        {std::string("file:") + temp, u"MEM"},
    };
    OfferStereoAudio();
    for (const Case& c : cases) {
        FormatContext own;
        own.s->oformat = &g_xwmvOutputFormat;
        ASSERT_EQ(0, host::url_fopen(&own.s->pb, c.url.c_str(), host::URL_WRONLY)) << c.url;
        s = own.s;
        AddStream(host::CODEC_TYPE_AUDIO, CODEC_ID_WMA8X);
        ASSERT_EQ(0, WriteHeader()) << c.url;
        EXPECT_EQ(c.expected, runtime.writer->outputFilename) << c.url;
        // "NONE" takes no bytes, which the host's byte stream counts as an
        // error of its own; the trailer itself succeeds.
        EXPECT_EQ(0, xwmv_write_trailer(s)) << c.url;
        host::url_fclose(&own.s->pb);
        s = context.s;
    }
    unlink(temp);
}

TEST(OutputFormatRecord, Fields) {
    EXPECT_STREQ("xwmv", g_xwmvOutputFormat.name);
    EXPECT_STREQ("wmv format", g_xwmvOutputFormat.long_name);
    EXPECT_STREQ("video/x-ms-wmv", g_xwmvOutputFormat.mime_type);
    EXPECT_STREQ("wmv,asf,wma", g_xwmvOutputFormat.extensions);
    // Room for one pointer, the encoder's, which the callbacks keep in priv_data.
    EXPECT_EQ(int(sizeof(void*)), g_xwmvOutputFormat.priv_data_size);
    // The default codec ids are written out as numbers, so a changed constant cannot pass
    // unnoticed.
    EXPECT_EQ(0xD74D4138u, g_xwmvOutputFormat.audio_codec);
    EXPECT_EQ(0xD74D5633u, g_xwmvOutputFormat.video_codec);
    EXPECT_EQ(&xwmv_write_header, g_xwmvOutputFormat.write_header);
    EXPECT_EQ(&xwmv_write_packet, g_xwmvOutputFormat.write_packet);
    EXPECT_EQ(&xwmv_write_trailer, g_xwmvOutputFormat.write_trailer);
    // Without AVFMT_NOFILE the caller has to open the byte stream before the header is written, as
    // the tests here do.
    EXPECT_EQ(0, g_xwmvOutputFormat.flags);
    EXPECT_EQ(nullptr, g_xwmvOutputFormat.set_parameters);
    EXPECT_EQ(nullptr, g_xwmvOutputFormat.interleave_packet);
}

}  // namespace
