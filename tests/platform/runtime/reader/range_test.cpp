// Stream selection, compressed samples, and positioning with SetRange and
// SetRangeByFrame.
#include <gtest/gtest.h>

#include "reader_test_support.h"

using namespace rt;

namespace {

// Positions the sync reader by time or by frame and switches streams on, off or to compressed
// form, then compares what comes out with a reference. For decoded samples the reference is mostly
// Linear's uninterrupted read of the same file, cut down by Window and compared sample by sample
// in ExpectWindow. Compressed samples are compared with the payloads ffmpeg copies out, or with an
// earlier compressed read. A reader is often used again after reaching the end of its range, so
// the tests also cover SetRange bringing it back from there.
constexpr QWORD kMs = 10000;  // 100-ns units in a millisecond

// The whole file read once from the start, as the reference for positioned reads.
std::vector<Sample> Linear(const std::string& path) {
    OpenedReader r(path);
    std::vector<Sample> all;
    // A failed open gives an empty list, and the result of the read is not passed on. A test has
    // to check that the list is not empty, or two empty reads would compare as equal.
    if (r.openResult == S_OK) ReadSamples(r.reader, all);
    return all;
}

// The samples of a stream at or after start (and before end when not 0).
std::vector<const Sample*> Window(const std::vector<Sample>& all, WORD stream, QWORD start, QWORD end) {
    // The pointers lead into the caller's vector, which must outlive the result and stay
    // unchanged.
    std::vector<const Sample*> out;
    for (const Sample* s : OfStream(all, stream))
        if (s->time >= start && (end == 0 || s->time < end)) out.push_back(s);
    return out;
}

// Counts, times and sizes must match exactly; only the sample values may differ, by at most
// tolerance. A tolerance of 0, used for the lossless file, allows no difference at all. A failed
// ASSERT leaves only this helper, so the calling test goes on to its next stream or range.
void ExpectWindow(const std::vector<Sample>& linear, const std::vector<Sample>& got, WORD stream, QWORD start,
                  QWORD end, int tolerance, const std::string& what) {
    auto expected = Window(linear, stream, start, end);
    auto actual = OfStream(got, stream);
    ASSERT_EQ(actual.size(), expected.size()) << what << " stream " << stream;
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i]->time, expected[i]->time) << what << " stream " << stream << " sample " << i;
        // The sizes must be equal before the contents are compared value by value.
        ASSERT_EQ(actual[i]->bytes.size(), expected[i]->bytes.size()) << what << " sample " << i;
        ASSERT_LE(MaxSampleDifference(actual[i]->bytes, expected[i]->bytes), tolerance)
            << what << " stream " << stream << " sample " << i;
    }
}

}  // namespace

TEST(ReaderRange, SetRangeStartsAtTheFirstSampleAtOrAfterTheStart) {
    struct FileCase {
        std::string path;
        std::vector<WORD> streams;
        int audioTolerance;
    };
    std::vector<FileCase> files = {{VideoAudioFile(), {1, 2}, 1}, {Wma1File(), {1}, 1}};
    // Finding this one file makes the other two required as well.
    if (!TestData("wmv3-main-768x576.wmv").empty()) {
        files.push_back({TestData("wmv3-main-768x576.wmv"), {1, 2}, 1});
        files.push_back({TestData("wmapro-44k-stereo.wma"), {1}, 1});
        files.push_back({TestData("wmalossless-44k-stereo.wma"), {1}, 0});
    }
    for (const FileCase& f : files) {
        ASSERT_FALSE(f.path.empty());
        const std::vector<Sample> linear = Linear(f.path);
        ASSERT_FALSE(linear.empty());
        OpenedReader r(f.path);
        ASSERT_EQ(r.openResult, S_OK);
        // A duration of 0 means to the end of the file. With VideoAudioFile's 40 ms between
        // pictures, counted from 0, 520 ms is exactly 13 steps while 1370 ms falls between two
        // pictures. A start of 1 ms must leave out a sample at time 0.
        struct RangeCase {
            QWORD start, duration;
        } ranges[] = {{1000 * kMs, 0}, {520 * kMs, 0},         {1370 * kMs, 0},
                      {0, 0},          {400 * kMs, 600 * kMs}, {1 * kMs, 300 * kMs}};
        // One reader, repositioned again and again, as a seeking caller does.
        for (const RangeCase& c : ranges) {
            std::string what = f.path + " from " + std::to_string(c.start / kMs) + " ms";
            ASSERT_EQ(r->SetRange(c.start, LONGLONG(c.duration)), S_OK) << what;
            std::vector<Sample> got;
            ASSERT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES) << what;
            ASSERT_FALSE(got.empty()) << what;
            // A start of 400 ms with a duration of 600 ms ends at 1000 ms, and a sample at exactly
            // 1000 ms is left out. Without a duration the end stays 0, which Window takes as no
            // end.
            QWORD end = c.duration ? c.start + c.duration : 0;
            for (WORD s : f.streams) ExpectWindow(linear, got, s, c.start, end, f.audioTolerance, what);
            // The first sample after a SetRange is marked as a break in the stream, even when the
            // range starts at 0.
            EXPECT_TRUE(got[0].flags & WM_SF_DISCONTINUITY) << what;
        }
    }
}

TEST(ReaderRange, AStartPastTheEndGivesNothingAndStartZeroRestarts) {
    const std::vector<Sample> linear = Linear(VideoAudioFile());
    ASSERT_FALSE(linear.empty());
    OpenedReader r(VideoAudioFile());
    ASSERT_EQ(r.openResult, S_OK);
    // Ten minutes, far past the two seconds of the file. The call itself succeeds; only the
    // reading shows that nothing is there.
    ASSERT_EQ(r->SetRange(600 * 1000 * kMs, 0), S_OK);
    std::vector<Sample> got;
    EXPECT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(r->SetRange(0, -5), E_INVALIDARG);
    ASSERT_EQ(r->SetRange(0, 0), S_OK);
    // S_OK because the read stops at the limit of 3 samples, not at the end of the range.
    EXPECT_EQ(ReadSamples(r.reader, got, 0, 3), S_OK);
    ASSERT_EQ(got.size(), 3u);
    // No tolerance here: a restart at 0 must give the same bytes as the first read, audio
    // included.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].stream, linear[i].stream);
        EXPECT_EQ(got[i].time, linear[i].time);
        EXPECT_TRUE(got[i].bytes == linear[i].bytes);
    }
}

TEST(ReaderRange, SetRangeByFrameCountsFramesOfTheVideoStream) {
    const std::vector<Sample> linear = Linear(VideoAudioFile());
    auto frames = OfStream(linear, 1);
    // Two seconds at 25 frames a second. The frame numbers below rely on this count.
    ASSERT_EQ(frames.size(), 50u);
    OpenedReader r(VideoAudioFile());
    ASSERT_EQ(r.openResult, S_OK);
    EXPECT_EQ(r->SetRangeByFrame(2, 0, 0), NS_E_INVALID_STREAM);  // audio
    EXPECT_EQ(r->SetRangeByFrame(9, 0, 0), NS_E_INVALID_STREAM);
    EXPECT_EQ(r->SetRangeByFrame(1, 0, -1), E_INVALIDARG);

    // Frames count from 0, so 10 with a count of 5 means frames 10 to 14, and the time of frame 15
    // is where the other streams stop.
    ASSERT_EQ(r->SetRangeByFrame(1, 10, 5), S_OK);
    std::vector<Sample> got;
    ASSERT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES);
    auto video = OfStream(got, 1);
    ASSERT_EQ(video.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(video[i]->time, frames[10 + i]->time);
        EXPECT_TRUE(video[i]->bytes == frames[10 + i]->bytes) << "frame " << 10 + i;
    }
    // The other streams are cut to the same stretch of time.
    ExpectWindow(linear, got, 2, frames[10]->time, frames[15]->time, 1, "frames 10 to 14");

    got.clear();
    ASSERT_EQ(r->SetRangeByFrame(1, 45, 0), S_OK);  // to the end
    ASSERT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES);
    // Frames 45 to 49 are left of the 50.
    EXPECT_EQ(OfStream(got, 1).size(), 5u);

    got.clear();
    // Frame 49 is the last, so 50 is the first number past the end. As with a time past the end,
    // the call succeeds and the read gives nothing.
    ASSERT_EQ(r->SetRangeByFrame(1, 50, 1), S_OK);  // past the last frame
    EXPECT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES);
    EXPECT_TRUE(got.empty());
}

TEST(ReaderSelection, SelectedStreamsOnlyAndUnknownNumbersRefused) {
    const std::vector<Sample> linear = Linear(TwoAudioFile());
    OpenedReader r(TwoAudioFile());
    ASSERT_EQ(r.openResult, S_OK);
    // A new reader has all three streams on and gives decoded samples.
    for (WORD n : {1, 2, 3}) {
        WMT_STREAM_SELECTION sel = WMT_OFF;
        ASSERT_EQ(r->GetStreamSelected(n, &sel), S_OK);
        EXPECT_EQ(sel, WMT_ON) << n;
        BOOL compressed = TRUE;
        ASSERT_EQ(r->GetReadStreamSamples(n, &compressed), S_OK);
        EXPECT_FALSE(compressed);
    }
    WORD numbers[] = {1, 3};
    WMT_STREAM_SELECTION off[] = {WMT_OFF, WMT_OFF};
    ASSERT_EQ(r->SetStreamsSelected(2, numbers, off), S_OK);
    // Stream 2 exists and 4 does not; one unknown number is enough to refuse the whole call.
    WORD unknown[] = {2, 4};
    WMT_STREAM_SELECTION on[] = {WMT_ON, WMT_ON};
    EXPECT_EQ(r->SetStreamsSelected(2, unknown, on), NS_E_INVALID_STREAM);
    WMT_STREAM_SELECTION sel;
    EXPECT_EQ(r->GetStreamSelected(4, &sel), NS_E_INVALID_STREAM);
    EXPECT_EQ(r->SetReadStreamSamples(4, TRUE), NS_E_INVALID_STREAM);
    ASSERT_EQ(r->GetStreamSelected(2, &sel), S_OK);
    EXPECT_EQ(sel, WMT_ON);  // the refused call changed nothing

    ASSERT_EQ(r->SetRange(0, 0), S_OK);
    std::vector<Sample> got;
    ASSERT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES);
    for (const Sample& s : got) ASSERT_EQ(s.stream, 2);
    EXPECT_EQ(Concat(got, 2), Concat(linear, 2));
    INSSBuffer* buffer = nullptr;
    // Stream 3 exists but is switched off, which is a different error from the one for a number
    // the file does not have.
    EXPECT_EQ(r->GetNextSample(3, &buffer, nullptr, nullptr, nullptr, nullptr, nullptr), NS_E_INVALID_REQUEST);

    // Stream 2 is the only one still on. With it off too, the first read must report the end at
    // once.
    WORD all[] = {2};
    WMT_STREAM_SELECTION none[] = {WMT_OFF};
    ASSERT_EQ(r->SetStreamsSelected(1, all, none), S_OK);
    ASSERT_EQ(r->SetRange(0, 0), S_OK);
    EXPECT_EQ(r->GetNextSample(0, &buffer, nullptr, nullptr, nullptr, nullptr, nullptr), NS_E_NO_MORE_SAMPLES);
}

TEST(ReaderSelection, OneStreamAtATimeByNumber) {
    const std::vector<Sample> linear = Linear(VideoAudioFile());
    OpenedReader r(VideoAudioFile());
    ASSERT_EQ(r.openResult, S_OK);
    std::vector<Sample> audio, video;
    // The audio is read to its end before any video is asked for. The video read after it must
    // still be complete, so reading one stream may not use up the samples of the other.
    ASSERT_EQ(ReadSamples(r.reader, audio, 2), NS_E_NO_MORE_SAMPLES);
    ASSERT_EQ(ReadSamples(r.reader, video, 1), NS_E_NO_MORE_SAMPLES);
    EXPECT_EQ(Concat(audio, 2), Concat(linear, 2));
    EXPECT_EQ(Concat(video, 1), Concat(linear, 1));
    EXPECT_EQ(OfStream(audio, 1).size(), 0u);
    INSSBuffer* buffer = nullptr;
    EXPECT_EQ(r->GetNextSample(7, &buffer, nullptr, nullptr, nullptr, nullptr, nullptr), NS_E_INVALID_STREAM);
}

TEST(ReaderSelection, CompressedSamplesAreTheStoredPayloads) {
    std::vector<std::string> paths = {VideoAudioFile()};
    if (!TestData("wmv3-main-768x576.wmv").empty()) paths.push_back(TestData("wmv3-main-768x576.wmv"));
    for (const std::string& path : paths) {
        OpenedReader r(path);
        ASSERT_EQ(r.openResult, S_OK);
        ASSERT_EQ(r->SetReadStreamSamples(1, TRUE), S_OK);
        ASSERT_EQ(r->SetReadStreamSamples(2, TRUE), S_OK);
        BOOL compressed = FALSE;
        ASSERT_EQ(r->GetReadStreamSamples(1, &compressed), S_OK);
        EXPECT_TRUE(compressed);
        ASSERT_EQ(r->SetRange(0, 0), S_OK);
        std::vector<Sample> got;
        ASSERT_EQ(ReadSamples(r.reader, got), NS_E_NO_MORE_SAMPLES);
        // With stream copy and the data format ffmpeg writes the packets one after another with
        // nothing between them, so the joined samples must equal its output byte for byte.
        EXPECT_EQ(Concat(got, 1), FfmpegOutput(path, "-map 0:v -c copy -f data")) << path;
        EXPECT_EQ(Concat(got, 2), FfmpegOutput(path, "-map 0:a -c copy -f data")) << path;
        auto video = OfStream(got, 1);
        ASSERT_FALSE(video.empty());
        EXPECT_TRUE(video[0]->flags & WM_SF_CLEANPOINT);
        // Were every picture marked as a key frame, the flag on the first one would say nothing.
        size_t keys = 0;
        for (const Sample* s : video) keys += (s->flags & WM_SF_CLEANPOINT) ? 1 : 0;
        EXPECT_LT(keys, video.size()) << "not every frame is a key frame";

        // video points into got, which is cleared below, so the size is taken out first.
        const size_t firstPayload = video[0]->bytes.size();
        // Back to decoded samples: pictures again.
        ASSERT_EQ(r->SetReadStreamSamples(1, FALSE), S_OK);
        ASSERT_EQ(r->SetRange(0, 0), S_OK);
        got.clear();
        ASSERT_EQ(ReadSamples(r.reader, got, 1, 1), S_OK);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_GT(got[0].bytes.size(), firstPayload);
    }
}

TEST(ReaderSelection, CompressedVideoFromAPositionStartsAtAKeyFrame) {
    const std::string path = VideoAudioFile();
    OpenedReader r(path);
    ASSERT_EQ(r.openResult, S_OK);
    ASSERT_EQ(r->SetReadStreamSamples(1, TRUE), S_OK);
    ASSERT_EQ(r->SetRange(0, 0), S_OK);
    std::vector<Sample> all;
    ASSERT_EQ(ReadSamples(r.reader, all, 1), NS_E_NO_MORE_SAMPLES);
    // Unlike a decoded read, this one may begin before the requested time: a picture between key
    // frames cannot be decoded without those before it, so the samples start at a key frame no
    // later than 1300 ms.
    ASSERT_EQ(r->SetRange(1300 * kMs, 0), S_OK);
    std::vector<Sample> got;
    ASSERT_EQ(ReadSamples(r.reader, got, 1), NS_E_NO_MORE_SAMPLES);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got[0].flags & WM_SF_CLEANPOINT);
    EXPECT_LE(got[0].time, 1300 * kMs);
    // From that key frame on, the same payloads as the whole read.
    size_t at = 0;
    while (at < all.size() && all[at].time != got[0].time) ++at;
    // Without a matching time at would equal all.size(), and the comparison would have nothing to
    // stand on.
    ASSERT_LT(at, all.size());
    ASSERT_EQ(all.size() - at, got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].bytes == all[at + i].bytes);
}
