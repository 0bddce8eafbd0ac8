// The converter's repair of damaged times and its bound on an output's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "output_bound.h"
#include "stream_timeline.h"

using namespace xwmvapp;

namespace {

// In microseconds, like all times here; passed to the timeline as each item's duration.
constexpr int64_t kFrame = 40000;  // 25 fps

// An item too far from the one before is placed at that one's end: after 40000 comes 80000,
// whatever its own time says. The rows put the limit somewhere between 5 s, which is kept, and 900
// s, which is not.
TEST(StreamTimeline, JumpsPastTheGapLimitTakeThePlaceAfterThePreviousItem) {
    struct Case {
        const char* what;
        std::vector<int64_t> times;
        std::vector<int64_t> placed;
        // Counts the items given another time, not the jumps: the cut at 900 s is one jump, but
        // both items after it are moved, hence 2.
        int64_t moved;
    } cases[] = {
        {"steady", {0, 40000, 80000}, {0, 40000, 80000}, 0},
        {"a gap of 5 s is kept for the sink to fill", {0, 40000, 5040000, 5080000}, {0, 40000, 5040000, 5080000}, 0},
        {"one time at 268,435 s", {0, 40000, 268435000000, 120000, 160000}, {0, 40000, 80000, 120000, 160000}, 1},
        {"one time thrown back 3 hours",
         {10800000000, 10800040000, 0, 10800120000},
         {10800000000, 10800040000, 10800080000, 10800120000},
         1},
        {"every time after a cut moves with it", {0, 40000, 900000000, 900040000}, {0, 40000, 80000, 120000}, 2},
        {"a small step back is left for the sink to drop", {0, 40000, 20000, 80000}, {0, 40000, 20000, 80000}, 0},
        {"extreme times do not overflow",
         {0, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), 120000},
         {0, 40000, 80000, 120000},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new timeline for each row, since it remembers the last place and the count.
        StreamTimeline timeline;
        std::vector<int64_t> placed;
        // The third argument says whether there is anything to judge the time by. It is false for
        // a row's first item, which therefore keeps its time even when it starts at three hours.
        for (size_t i = 0; i < c.times.size(); ++i) placed.push_back(timeline.place(c.times[i], kFrame, i > 0, 0));
        EXPECT_EQ(placed, c.placed);
        EXPECT_EQ(timeline.discontinuities(), c.moved);
    }
}

// Only forward jumps are dropped. 268,435 s is about 75 hours and goes; 20 hours is under the
// limit and is moved as before, and a jump back of 50 days is moved too. A dropped picture leaves
// the position alone, so the next one, at 80000, is still judged against 40000.
TEST(StreamTimeline, PicturesThatJumpPastThirtyHoursAreDroppedAndTheRestKept) {
    const int64_t d = StreamTimeline::kDropped;
    struct Case {
        const char* what;
        std::vector<int64_t> times;
        std::vector<int64_t> placed;
        // Pictures that were only moved are not counted, so the 20-hour row expects 0.
        int64_t drops;
    } cases[] = {
        {"one picture at 268,435 s", {0, 40000, 268435000000, 80000, 120000}, {0, 40000, d, 80000, 120000}, 1},
        {"every picture after a jump of 50 days", {0, 40000, 4294967336000, 4294967376000}, {0, 40000, d, d}, 2},
        {"a jump of 20 hours is still moved", {0, 40000, 72000000000, 72000040000}, {0, 40000, 80000, 120000}, 0},
        {"a jump back of 50 days is moved",
         {4294967336000, 4294967376000, 0, 4294967456000},
         {4294967336000, 4294967376000, 4294967416000, 4294967456000},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag allows dropping; a timeline made without it, as for samples below, moves the
        // item instead.
        StreamTimeline pictures(true);
        std::vector<int64_t> placed;
        for (size_t i = 0; i < c.times.size(); ++i) placed.push_back(pictures.place(c.times[i], kFrame, i > 0, 0));
        EXPECT_EQ(placed, c.placed);
        EXPECT_EQ(pictures.drops(), c.drops);
        // Samples are never dropped.
        StreamTimeline samples;
        // The same times again, checking only that each sample gets some place, not which one.
        for (size_t i = 0; i < c.times.size(); ++i)
            EXPECT_NE(samples.place(c.times[i], kFrame, i > 0, 0), StreamTimeline::kDropped);
    }
}

TEST(StreamTimeline, AStreamsFirstItemIsJudgedByWhereTheOtherStands) {
    // Nothing has been placed on this timeline yet, but the third argument is true because the
    // other stream's position, the fourth argument, can serve as the reference.
    StreamTimeline video;
    // Audio stands at 2 s: a first picture at 2.04 s is fine, one at 3 days is not.
    EXPECT_EQ(video.place(2040000, kFrame, true, 2000000), 2040000);
    StreamTimeline damaged;
    // The item takes the other stream's position itself, with no duration added, as no item of its
    // own comes before it.
    EXPECT_EQ(damaged.place(259200000000, kFrame, true, 2000000), 2000000);
    EXPECT_EQ(damaged.discontinuities(), 1);
    // The conversion's very first item has nothing to be judged by.
    StreamTimeline first;
    EXPECT_EQ(first.place(100000000, kFrame, false, 0), 100000000);
}

// Both streams are always marked present; a size of 0x0 stands for audio alone, and the caller
// must then pass the video flag as false. The rate of 25 has to match the 25 in the raw size
// worked out below.
SourceInfo videoAndAudio(int width, int height, int sampleRate) {
    SourceInfo info;
    info.hasVideo = info.hasAudio = true;
    info.video.width = width;
    info.video.height = height;
    info.video.rateNum = 25;
    info.video.rateDen = 1;
    info.audio.sampleRate = sampleRate;
    info.audio.channels = 2;
    return info;
}

// The limit must lie above the raw size of honest media and below that of a false length. The hour
// of 720p decodes to 34,752,000 bytes a second, about 125 GB from 45 MB of input, and has to fit.
// The damaged file would give 203,400 bytes a second for 268,435 s, about 55 GB from 7 KB, and
// must not.
TEST(OutputBound, RealInputsFitAndADamagedSmallOneIsStoppedEarly) {
    struct Case {
        const char* what;
        SourceInfo info;
        int64_t inputBytes;
        double rawSeconds;  // the decoded media's real length
        bool fits;
    } cases[] = {
        {"an hour of 720p at 100 kbit/s to .y4m", videoAndAudio(1280, 720, 48000), 45000000, 3600, true},
        {"an hour of 8 kbit/s speech to .wav", videoAndAudio(0, 0, 8000), 3600000, 3600, true},
        {"10 s of 640x480 at 2 Mbit/s", videoAndAudio(640, 480, 44100), 2500000, 10, true},
        {"a 7 KB file claiming 268,435 s of 64x48", videoAndAudio(64, 48, 22050), 7000, 268435, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken from the width, because hasVideo is true in every row.
        const bool video = c.info.video.width > 0;
        const int64_t limit = outputByteLimit(c.info, true, video, c.inputBytes);
        // 16-bit samples, two bytes for each channel; pictures add one and a half bytes per pixel.
        double perSecond = 2.0 * c.info.audio.sampleRate * c.info.audio.channels;
        if (video) perSecond += 1.5 * c.info.video.width * c.info.video.height * 25;
        // Compared with the expected answer, so a limit that is too generous for the damaged file
        // fails just like one too tight for a real one.
        EXPECT_EQ(double(limit) >= perSecond * c.rawSeconds, c.fits) << limit;
        // Also catches a known input size being answered with the unbounded maximum.
        EXPECT_LT(limit, int64_t(1) << 50) << "a bound a disk can hold";
    }
    // An input of unknown size (a pipe) is not bounded.
    EXPECT_EQ(outputByteLimit(videoAndAudio(64, 48, 22050), true, true, 0), std::numeric_limits<int64_t>::max());
    // Sizes near the end of the range do not overflow.
    EXPECT_EQ(outputByteLimit(videoAndAudio(16384, 16384, 768000), true, true, std::numeric_limits<int64_t>::max()),
              std::numeric_limits<int64_t>::max());
}

}  // namespace
