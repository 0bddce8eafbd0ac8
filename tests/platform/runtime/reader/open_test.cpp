// Opening, failing to open, and closing the runtime's reader.
#include <gtest/gtest.h>

#include "asf_layout.h"
#include "reader_test_support.h"
#include "runtime_factories.h"
#include "common/text_utf.h"

using namespace rt;

namespace {

bool IsRuntimeFormatError(HRESULT hr) { return hr == NS_E_INVALID_INPUT_FORMAT || hr == NS_E_INVALID_DATA; }

// A length past the end gives the whole input, so the end iterator never leaves the vector.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t n) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(n, bytes.size()));
}

}  // namespace

TEST(ReaderOpen, InputsThatAreNotAsfFailWithARuntimeCode) {
    std::string wav = Generated("tone.wav", "-f lavfi -i sine=duration=0.5");
    std::string avi = Generated("clip.avi", "-f lavfi -i testsrc=size=64x48:duration=0.5 -c:v mpeg4");
    ASSERT_FALSE(wav.empty());
    ASSERT_FALSE(avi.empty());
    std::vector<uint8_t> noise(4096);
    // A fixed pattern, so each run sees the same bytes: 3, 10, 17 and so on. As 7 and 256 share no
    // factor, all byte values occur before it repeats after 256 bytes.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 7 + 3);
    const std::vector<uint8_t> full = ReadBytes(VideoAudioFile());
    // The ASF header object starts with 30 bytes of its own: a 16-byte GUID, an 8-byte size, a
    // 4-byte count and 2 reserved bytes. A prefix of 40 bytes therefore ends inside the first
    // object nested in it.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"noise", noise},
        {"wav", ReadBytes(wav)},
        {"avi", ReadBytes(avi)},
        {"asf header object only partly there", Prefix(full, 40)},
    };
    for (const Case& c : cases) {
        OpenedReader r(c.bytes);
        ASSERT_TRUE(r.reader);
        EXPECT_TRUE(IsRuntimeFormatError(r.openResult)) << c.what << " hr=" << std::hex << r.openResult;
        // A failed open keeps no reference to the stream.
        EXPECT_EQ(r.stream->References(), 1) << c.what;
        // The profile describes an open file, so the interface is refused after a failed open; on
        // an open reader the same query succeeds.
        IWMProfile* profile = nullptr;
        EXPECT_EQ(r->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile)), E_NOINTERFACE) << c.what;
    }
}

TEST(ReaderOpen, TruncatedFilesGiveTheirCompleteSamplesThenTheEnd) {
    const std::vector<uint8_t> full = ReadBytes(VideoAudioFile());
    ASSERT_FALSE(full.empty());
    std::vector<Sample> whole;
    {
        OpenedReader r(full);
        ASSERT_EQ(r.openResult, S_OK);
        ASSERT_EQ(ReadSamples(r.reader, whole), NS_E_NO_MORE_SAMPLES);
    }
    auto wholeVideo = OfStream(whole, 1);
    // The cuts run from 700 bytes, where a refusal is acceptable, to a file that lacks just its
    // last byte.
    for (size_t cut : {size_t(700), full.size() / 3, full.size() * 2 / 3, full.size() - 1}) {
        OpenedReader r(Prefix(full, cut));
        if (FAILED(r.openResult)) {
            // Only a cut inside the header may refuse the file.
            EXPECT_TRUE(IsRuntimeFormatError(r.openResult)) << cut;
            EXPECT_LT(cut, size_t(8000));
            continue;
        }
        std::vector<Sample> got;
        EXPECT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES) << cut;
        // The end has already been reached, yet the answer is E_POINTER: the missing sample
        // pointer is noticed before the state of the reading.
        EXPECT_EQ(r->GetNextSample(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), E_POINTER);
        auto video = OfStream(got, 1);
        EXPECT_LE(video.size(), wholeVideo.size());
        // Every frame before the cut is the frame of the whole file (the last one
        // may come from a partial packet).
        for (size_t i = 0; i + 1 < video.size(); ++i) {
            // The loop condition adds 1 to i instead of subtracting from the unsigned size, so
            // with no frames it ends at once and does not wrap around.
            ASSERT_EQ(video[i]->time, wholeVideo[i]->time) << cut << " frame " << i;
            ASSERT_TRUE(video[i]->bytes == wholeVideo[i]->bytes) << cut << " frame " << i;
        }
        // The checks above would also pass if hardly a frame came out. For the cuts at two thirds
        // and at the last byte, more than a third of the frames must be there.
        if (cut > full.size() / 2) {
            EXPECT_GT(video.size(), wholeVideo.size() / 3);
        }
    }
}

TEST(ReaderOpen, TheStreamIsHeldUntilCloseAndEverythingFailsAfterIt) {
    IWMSyncReader* reader = nullptr;
    ASSERT_EQ(CreateSyncReader(&reader), S_OK);
    // The stream starts with one reference, which belongs to the test, so a count of 1 below means
    // the reader holds none. It must end with Release, since its destructor is private.
    auto* stream = new MemoryStream(ReadBytes(VideoAudioFile()));
    // Before a file is open, nothing is available.
    EXPECT_EQ(reader->SetRange(0, 0), NS_E_INVALID_REQUEST);
    ASSERT_EQ(reader->OpenStream(stream), S_OK);
    EXPECT_GT(stream->References(), 1);
    // An open reader refuses a second open, even of the same stream; it has to be closed first.
    EXPECT_EQ(reader->OpenStream(stream), NS_E_INVALID_REQUEST);
    ASSERT_EQ(reader->Close(), S_OK);
    EXPECT_EQ(stream->References(), 1);

    // Starts as null so that the check after the calls can tell that the refused GetNextSample
    // stored nothing.
    INSSBuffer* sample = nullptr;
    QWORD t, d;
    DWORD flags, output;
    WORD number = 1;
    WMT_STREAM_SELECTION on = WMT_ON;
    BOOL compressed;
    DWORD count;
    // The arguments here and below are ones an open reader could accept, such as stream 1 and
    // output 0, so the closed state is the only reason left for the error.
    EXPECT_EQ(reader->GetNextSample(0, &sample, &t, &d, &flags, &output, &number), NS_E_INVALID_REQUEST);
    EXPECT_EQ(reader->SetRange(0, 0), NS_E_INVALID_REQUEST);
    EXPECT_EQ(reader->SetRangeByFrame(1, 0, 0), NS_E_INVALID_REQUEST);
    EXPECT_EQ(reader->SetStreamsSelected(1, &number, &on), NS_E_INVALID_REQUEST);
    EXPECT_EQ(reader->GetStreamSelected(1, &on), NS_E_INVALID_REQUEST);
    EXPECT_EQ(reader->SetReadStreamSamples(1, TRUE), NS_E_INVALID_REQUEST);
    EXPECT_EQ(reader->GetReadStreamSamples(1, &compressed), NS_E_INVALID_REQUEST);
    EXPECT_EQ(reader->GetOutputCount(&count), NS_E_INVALID_REQUEST);
    EXPECT_EQ(reader->GetOutputNumberForStream(1, &output), NS_E_INVALID_REQUEST);
    EXPECT_EQ(reader->GetStreamNumberForOutput(0, &number), NS_E_INVALID_REQUEST);
    // Closing twice is an error as well, not a silent success.
    EXPECT_EQ(reader->Close(), NS_E_INVALID_REQUEST);
    EXPECT_EQ(sample, nullptr);

    // The same reader opens a file again.
    ASSERT_EQ(reader->OpenStream(stream), S_OK);
    EXPECT_EQ(reader->GetOutputCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    reader->Release();  // releasing an open reader lets the stream go too
    EXPECT_EQ(stream->References(), 1);
    // Gives back the test's own reference, the last one, which destroys the stream.
    stream->Release();
}

TEST(ReaderOpen, AFailingStreamEndsTheReadingWithAReadError) {
    std::vector<uint8_t> bytes = ReadBytes(VideoAudioFile());
    OpenedReader r(bytes);
    ASSERT_EQ(r.openResult, S_OK);
    // Set after the open, so the header is read normally and the failure falls in the middle of
    // the samples.
    r.stream->FailReadsFrom(bytes.size() / 2);
    std::vector<Sample> got;
    EXPECT_EQ(ReadSamples(r.reader, got), NS_E_FILE_READ);
    // What was read before the failure still comes out, then the end.
    HRESULT last = ReadSamples(r.reader, got);
    EXPECT_EQ(last, NS_E_NO_MORE_SAMPLES);
    EXPECT_FALSE(got.empty());
}

TEST(ReaderOpen, AStreamThatCannotTellItsSizeStillReads) {
    std::vector<uint8_t> bytes = ReadBytes(Wma1File());
    IWMSyncReader* reader = nullptr;
    ASSERT_EQ(CreateSyncReader(&reader), S_OK);
    auto* stream = new MemoryStream(bytes);
    // Has to come before OpenStream, so the reader never learns the size and must find the end by
    // reading.
    stream->FailStat();
    ASSERT_EQ(reader->OpenStream(stream), S_OK);
    std::vector<Sample> got;
    EXPECT_EQ(ReadSamples(reader, got), NS_E_NO_MORE_SAMPLES);
    // The status alone would not show samples lost at the end; the comparison of the whole output
    // does.
    EXPECT_EQ(Concat(got, 1), FfmpegOutput(Wma1File(), "-f s16le -acodec pcm_s16le"));
    reader->Release();
    stream->Release();
}

TEST(ReaderOpen, OpensAFileByName) {
    IWMSyncReader* reader = nullptr;
    ASSERT_EQ(CreateSyncReader(&reader), S_OK);
    std::u16string missing = Utf8ToUtf16(MediaDir() + "/no-such-file.wmv");
    // The same reader is used for the real file next, so a failed Open must leave it ready for
    // another.
    EXPECT_TRUE(FAILED(reader->Open(missing.c_str())));
    std::u16string name = Utf8ToUtf16(Wma2MonoFile());
    ASSERT_EQ(reader->Open(name.c_str()), S_OK);
    std::vector<Sample> got;
    EXPECT_EQ(ReadSamples(reader, got), NS_E_NO_MORE_SAMPLES);
    EXPECT_EQ(Concat(got, 1), FfmpegOutput(Wma2MonoFile(), "-f s16le -acodec pcm_s16le"));
    EXPECT_EQ(reader->Close(), S_OK);
    reader->Release();
}

// A header that says the content is encrypted: without a licence the file
// does not open, through a stream or by name, whichever object says it.
TEST(ReaderOpen, ProtectedContentFailsTheOpenWithTheProtectionCode) {
    const std::vector<uint8_t> plain = ReadBytes(VideoAudioFile());
    ASSERT_FALSE(plain.empty());
    // Two header objects can declare encryption, the plain and the extended one, and either must
    // be enough for the refusal.
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended content encryption" : "content encryption");
        const std::string protectedBytes = asftest::withHeaderObject(std::string(plain.begin(), plain.end()),
                                                                     asftest::contentEncryptionObject(extended));
        // Makes sure the object really went in; otherwise the file would still be the plain one.
        ASSERT_GT(protectedBytes.size(), plain.size());
        const std::vector<uint8_t> bytes(protectedBytes.begin(), protectedBytes.end());
        OpenedReader r(bytes);
        EXPECT_EQ(r.openResult, NS_E_PROTECTED_CONTENT);
        // Each pass writes a file of its own, so the check by name cannot meet the bytes of the
        // other pass.
        const std::string path = MediaDir() + (extended ? "/protected_ext.wmv" : "/protected.wmv");
        WriteBytes(path, bytes);
        IWMSyncReader* reader = nullptr;
        ASSERT_EQ(CreateSyncReader(&reader), S_OK);
        EXPECT_EQ(reader->Open(Utf8ToUtf16(path).c_str()), NS_E_PROTECTED_CONTENT);
        reader->Release();
    }
    // The same file without the object opens and reads.
    OpenedReader r(plain);
    ASSERT_EQ(r.openResult, S_OK);
    std::vector<Sample> got;
    // S_OK and not NS_E_NO_MORE_SAMPLES, because the extra arguments let this reading stop before
    // the end of the file.
    EXPECT_EQ(ReadSamples(r.reader, got, 0, 5), S_OK);
}
