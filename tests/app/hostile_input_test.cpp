// Hostile and careless input, end to end: small files ffmpeg makes with one
// header field or packet time patched, command lines past the time range,
// signals, a closed pipe and libraries cut short. None of them may fill a
// disk or the memory, crash, or leave a file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "app_media.h"
#include "app_process.h"
#include "asf_layout.h"
#include "command.h"
#include "ffmpeg_media.h"
#include "suite_temp_dir.h"

using namespace apptest;
using namespace asftest;

namespace {

// No conversion of these small files needs more than this (the sanitizers'
// shadow memory included).
constexpr long kMemoryCeilingKb = 1024 * 1024;

// Makes three small files once and derives the damaged ones from them: patched() reads a source,
// finds its fields with parseAsf, lets a callback change the bytes and saves them under a new
// name. The tests then run xwmv on the result and check status, messages, memory and the output
// directory, with ffmpeg's reading of the same file as the measure where there is one.
class Hostile : public SuiteTempDirTest {
protected:
    static void SetUpTestSuite() {
        SuiteTempDirTest::SetUpTestSuite();
        // && stops at the first failure. small.wmv has 15 pictures and 0.6 s of sound, tone.wma
        // has sound only, and late.wmv has its times moved to start at 100 s.
        made_ = support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.6", "-f", "lavfi", "-i",
                                    "sine=duration=0.6:sample_rate=22050", "-c:v", "wmv2", "-c:a", "wmav2",
                                    media("small.wmv")}) &&
                support::RunFfmpeg(
                    {"-f", "lavfi", "-i", "sine=duration=1:sample_rate=22050", "-c:a", "wmav2", media("tone.wma")}) &&
                support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i",
                                    "sine=duration=1:sample_rate=22050", "-c:v", "wmv2", "-c:a", "wmav2",
                                    "-output_ts_offset", "100", media("late.wmv")});
    }
    // A fatal failure here keeps the test body from running, so no test goes on to parse media
    // that were never made.
    void SetUp() override { ASSERT_TRUE(made_) << "ffmpeg could not make the test media"; }

    // This directory also receives the patched files, so a new name must not repeat that of a
    // source or of another test's file.
    static std::string media(const std::string& name) { return suiteDir().file(name); }

    // A copy of one of the media with some bytes changed, under a new name.
    static std::string patched(const std::string& source, const std::string& name,
                               const std::function<void(std::string&, const AsfLayout&)>& patch) {
        std::string bytes = readFile(media(source));
        // The layout describes the bytes before the patch. A patch that changes the length makes
        // the offsets behind that point stale, so it has to read all it needs first.
        const AsfLayout layout = parseAsf(bytes);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string does not allow.
        EXPECT_TRUE(layout.ok) << source;
        patch(bytes, layout);
        writeFile(media(name), bytes);
        return media(name);
    }

    static uint32_t preroll(const std::string& bytes, const AsfLayout& layout) {
        return get32(bytes, layout.fileProperties + kPrerollField);
    }

    // Static, because the set-up of the suite runs before any fixture object exists; it carries
    // the outcome to SetUp.
    static inline bool made_ = false;
};

// A payload time of the given stream kind (the sixth of them) set to ms after the preroll.
void setPayloadTime(std::string& bytes, const AsfLayout& layout, bool video, int64_t msAfterPreroll) {
    const AsfStream* s = video ? layout.firstVideo() : layout.firstAudio();
    // A fatal assertion leaves only this helper; the caller carries on with the bytes unchanged
    // and the test is marked as failed.
    ASSERT_NE(s, nullptr);
    const auto payloads = layout.payloadsOf(s->number);
    // The sixth payload is patched, away from the start, so correct times stand on both sides of
    // it.
    ASSERT_GT(payloads.size(), 6u);
    // Signed 64-bit, so that a time before the start can be computed: with a preroll of 3100 ms,
    // -3000 gives 100, which still fits the unsigned field.
    const int64_t base = get32(bytes, layout.fileProperties + kPrerollField);
    put32(bytes, payloads[5].timeOffset, uint32_t(base + msAfterPreroll));
}

// Wrong times must neither stop the conversion nor stretch the output. ffmpeg converts the same
// patched file, and the sizes of the uncompressed outputs stand in for their lengths.
TEST_F(Hostile, DamagedTimesGiveAboutWhatFfmpegWrites) {
    struct Case {
        const char* what;
        // Takes the bytes by reference and changes them in place; the layout is only read.
        std::function<void(std::string&, const AsfLayout&)> patch;
    } cases[] = {
        {"one video time at 268,435 s",
         [](std::string& b, const AsfLayout& l) { setPayloadTime(b, l, true, 268435000); }},
        {"one audio time at 268,435 s",
         [](std::string& b, const AsfLayout& l) { setPayloadTime(b, l, false, 268435000); }},
        {"one video time 3 s before the start",
         [](std::string& b, const AsfLayout& l) { setPayloadTime(b, l, true, -3000); }},
        {"one video time 5 s late (a gap ffmpeg fills too)",
         [](std::string& b, const AsfLayout& l) { setPayloadTime(b, l, true, 5000); }},
        {"every video time after the third 46 days late (ffmpeg drops those pictures)",
         [](std::string& b, const AsfLayout& l) {
             const auto payloads = l.payloadsOf(l.firstVideo()->number);
             // Leaves the first three times alone as the true start. The addition is modulo 2^32,
             // so a time below 294,967,296 ms does not wrap, which covers a clip this short.
             for (size_t i = 3; i < payloads.size(); ++i)
                 put32(b, payloads[i].timeOffset, get32(b, payloads[i].timeOffset) + 4000000000u);
         }},
        {"a preroll of 0: every time 3.1 s late",
         [](std::string& b, const AsfLayout& l) { put64(b, l.fileProperties + kPrerollField, 0); }},
        {"a preroll of 0x7FFFFFFF ms",
         [](std::string& b, const AsfLayout& l) { put64(b, l.fileProperties + kPrerollField, 0x7FFFFFFF); }},
    };
    // Numbers the patched files, times0.wmv, times1.wmv and so on, since all cases share one
    // directory.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string input = patched("small.wmv", "times" + std::to_string(n++) + ".wmv", c.patch);
        TempDir t;
        // Pictures and sound are converted separately because a damaged time in one stream can
        // also mislead the handling of the other.
        for (const char* ext : {"y4m", "wav"}) {
            SCOPED_TRACE(ext);
            const std::string ours = t.file(std::string("ours.") + ext), theirs = t.file(std::string("theirs.") + ext);
            RunResult r = xwmv({"convert", "-q", input, ours});
            ASSERT_FALSE(r.signaled) << r.err;
            ASSERT_EQ(r.status, 0) << r.err;
            // The ceiling is 1024 x 1024 KB, that is 1 GiB. Filling a gap of days in memory would
            // go far beyond it.
            EXPECT_LT(r.maxRssKb, kMemoryCeilingKb);
            ASSERT_TRUE(support::RunFfmpeg({"-i", input, theirs}));
            // A 64x48 picture takes about 4.6 KB in .y4m, so the 15 undamaged ones make about 69
            // KB. The upper bound is then near 124 KB, or 26 pictures.
            const double ourSize = double(readFile(ours).size()), theirSize = double(readFile(theirs).size());
            // About as long as ffmpeg's: a few pictures more or less, never a
            // filled gap of days.
            EXPECT_LT(ourSize, 1.5 * theirSize + 20000) << ourSize << " bytes against ffmpeg's " << theirSize;
            // The lower bound catches the opposite mistake, throwing content away because of one
            // bad time.
            EXPECT_GT(ourSize, 0.5 * theirSize) << ourSize << " bytes against ffmpeg's " << theirSize;
        }
    }
}

// Every payload time moved back by ms (towards or below the preroll).
void moveAllTimesBack(std::string& bytes, const AsfLayout& layout, uint32_t ms) {
    // The subtraction is unsigned, so a time smaller than ms is set to 0 and not left to wrap to a
    // huge value. With ms at 3100, a time of 3500 becomes 400 and one of 3050 becomes 0.
    for (const AsfPayload& p : layout.payloads) put32(bytes, p.timeOffset, p.timeMs >= ms ? p.timeMs - ms : 0);
}

// Times below the preroll (a muxer's mistake real files have) and a stream
// described twice are read as FFmpeg reads them: nothing they carry is lost.
TEST_F(Hostile, TimesBelowThePrerollAndRepeatedStreamsKeepTheirContent) {
    struct Case {
        const char* what;
        const char* source;
        std::function<void(std::string&, const AsfLayout&)> patch;
    } cases[] = {
        {"payload times from 0 instead of the preroll", "tone.wma",
         [](std::string& b, const AsfLayout& l) {
             // Moving back by exactly the preroll turns a time equal to the preroll into 0.
             moveAllTimesBack(b, l, get32(b, l.fileProperties + kPrerollField));
         }},
        {"payload times 1.7 s early, audio and video", "small.wmv",
         [](std::string& b, const AsfLayout& l) {
             // 300 ms more than the preroll: every time below preroll + 300 ends up at 0, so
             // several payloads may share that time.
             moveAllTimesBack(b, l, get32(b, l.fileProperties + kPrerollField) + 300);
         }},
        {"the audio's Stream Properties object twice", "small.wmv",
         [](std::string& b, const AsfLayout& l) {
             const AsfStream* audio = l.firstAudio();
             ASSERT_NE(audio, nullptr);
             // substr copies the object out before b is replaced. The file grows by this, so the
             // offsets in l are not used again afterwards.
             b = withHeaderObject(b, b.substr(audio->object, audio->objectSize));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string input = patched(c.source, "early" + std::to_string(n++) + "_" + c.source, c.patch);
        TempDir t;
        RunResult r = xwmv({"convert", "-q", input, t.file("ours.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(support::RunFfmpeg({"-i", input, t.file("theirs.wav")}));
        // Counts decoded samples and not bytes, so the headers of the two files play no part.
        const long long ours = decodedAudioSamples(t.file("ours.wav")),
                        theirs = decodedAudioSamples(t.file("theirs.wav"));
        // Makes sure the reference itself holds sound; even the 0.6 s source has about 13,230
        // samples.
        EXPECT_GT(theirs, 10000);
        // 2048 samples are about 93 ms at 22,050 Hz: room for a block more or less at the ends,
        // not for lost content.
        EXPECT_NEAR(double(ours), double(theirs), 2048.0) << "samples against ffmpeg's";
        // Converted to std::string because == on two char pointers would compare addresses. Only
        // this source has pictures to count as well.
        if (std::string(c.source) == "small.wmv") {
            // One stream per stream number, described by its last description.
            r = xwmv({"info", input});
            ASSERT_EQ(r.status, 0) << r.err;
            size_t streams = 0;
            for (const std::string& l : lines(r.out)) streams += l.rfind("Stream #", 0) == 0 ? 1 : 0;
            // In the last case the header has three descriptions, one video and two audio, and
            // still two streams must be listed.
            EXPECT_EQ(streams, 2u) << r.out;
            EXPECT_NE(r.out.find("audio, WMA 2, 22050 Hz, 1 channel"), std::string::npos) << r.out;
            r = xwmv({"convert", "-q", input, t.file("ours.y4m")});
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_TRUE(support::RunFfmpeg({"-i", input, t.file("theirs.y4m")}));
            // At most one picture may differ from what ffmpeg writes.
            EXPECT_NEAR(double(decodedVideoFrames(t.file("ours.y4m"))),
                        double(decodedVideoFrames(t.file("theirs.y4m"))), 1.0);
        }
    }
}

// The media start at 100 s. Each kind of output must drop that offset and not fill it with
// repeated pictures or silence.
TEST_F(Hostile, ALateStartBeginsEveryOutputAtZero) {
    TempDir t;
    RunResult r = xwmv({"convert", "-q", media("late.wmv"), t.file("late.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    Y4m y4m = readY4m(t.file("late.y4m"));
    ASSERT_TRUE(y4m.ok);
    // One second at 25 a second gives 25 pictures; a filled start would give about 2525.
    EXPECT_NEAR(double(y4m.frames.size()), 25.0, 2.0) << "one second of pictures, not 101";

    r = xwmv({"convert", "-q", media("late.wmv"), t.file("late.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    Wav wav = readWav(t.file("late.wav"));
    ASSERT_TRUE(wav.ok);
    // The samples of all channels lie in one list, so the count is divided by the channels first
    // and by the rate second to get seconds.
    EXPECT_NEAR(double(wav.samples.size()) / wav.channels / wav.sampleRate, 1.0, 0.1);

    r = xwmv({"convert", "-q", media("late.wmv"), t.file("late.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* stream : {"v:0", "a:0"}) {
        SCOPED_TRACE(stream);
        // A .mp4 stores a start time for each stream, so the offset could survive there without
        // any filling; both values are checked for both streams.
        EXPECT_LT(std::atof(probe(t.file("late.mp4"), stream, "stream=start_time").c_str()), 0.1);
        EXPECT_LT(std::atof(probe(t.file("late.mp4"), stream, "stream=duration").c_str()), 1.5);
    }
}

// Encrypted content (a Content Encryption object in the header) is refused
// as the Windows runtime refuses it without a licence: one line that names
// the protection, exit 1, and no output.
TEST_F(Hostile, AProtectedFileIsRefusedAndNothingIsWritten) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended content encryption" : "content encryption");
        const std::string input = media(extended ? "protected_ext.wmv" : "protected.wmv");
        // Only the header changes and the media data stay readable, so the refusal has to rest on
        // the object that was added.
        writeFile(input, withHeaderObject(readFile(media("small.wmv")), contentEncryptionObject(extended)));
        TempDir t;
        // One output for each way of writing, so none of them may create its file before the
        // protection is noticed.
        for (const char* output : {"out.mkv", "out.wav", "out.wmv"}) {
            SCOPED_TRACE(output);
            RunResult r = xwmv({"convert", "-q", input, t.file(output)});
            EXPECT_EQ(r.status, 1) << r.err;
            const std::vector<std::string> said = lines(r.err);
            ASSERT_FALSE(said.empty());
            // The reason is expected on the last line, which leaves room for others before it.
            EXPECT_NE(said.back().find("xwmv: cannot read " + input + ": the file is protected (DRM)"),
                      std::string::npos)
                << r.err;
            // Looks at the whole directory and not at the output's name, so a file written under a
            // temporary name is noticed too.
            EXPECT_TRUE(t.entries().empty()) << "an output was left behind";
        }
        for (const char* form : {"", "--json"}) {
            RunResult r = std::string(form).empty() ? xwmv({"info", input}) : xwmv({"info", form, input});
            EXPECT_EQ(r.status, 1) << r.err;
            // info is held to a single line, in its plain form and in its JSON form alike.
            ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
            EXPECT_NE(r.err.find("protected"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    // The file it was made from converts.
    TempDir t;
    // Shows that the source converts when the object is absent; without this the refusals above
    // could have some other cause.
    EXPECT_EQ(xwmv({"convert", "-q", media("small.wmv"), t.file("plain.wav")}).status, 0);
}

// A file cut short converts what it holds, and says once, in convert and
// in info, how much of what its header declares was found.
TEST_F(Hostile, ACutFileConvertsWhatItHoldsWithOneWarning) {
    TempDir t;
    // At 32 kbit/s a second takes about 4000 bytes, so the 6144 bytes kept below hold at most
    // about a second and a half of the 83.4 s declared.
    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=83.4:sample_rate=22050", "-c:a", "wmav2",
                                    "-b:a", "32k", t.file("long.wma")}));
    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=40", "-f", "lavfi", "-i",
                                    "sine=duration=40:sample_rate=22050", "-c:v", "wmv2", "-c:a", "wmav2",
                                    t.file("long.wmv")}));
    // declared is the part of the warning that can be known beforehand. The seconds found depend
    // on the cut and are measured with ffmpeg.
    struct Case {
        const char* source;
        size_t keep;  // bytes kept of it
        const char* cut;
        const char* output;
        const char* declared;
    } cases[] = {
        {"long.wma", 6144, "cut.wma", "cut.wav", "the header declares 83.4 s; "},
        {"long.wmv", 0, "cut.wmv", "cut.mkv", "the header declares 40.0 s; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        const std::string whole = readFile(t.file(c.source));
        // A keep of 0 stands for a fiftieth of the file, for the source whose size is not settled
        // by a chosen bit rate.
        writeFile(t.file(c.cut), whole.substr(0, c.keep ? c.keep : whole.size() / 50));
        // What ffmpeg decodes of the cut file is what was found.
        ASSERT_TRUE(support::RunFfmpeg({"-i", t.file(c.cut), t.file(std::string("ffmpeg_") + c.output)}));
        const double found = std::atof(probe(t.file(std::string("ffmpeg_") + c.output), "", "format=duration").c_str());
        // A cut that left nothing to decode would make the comparisons below meaningless.
        ASSERT_GT(found, 0.1);
        RunResult r = xwmv({"convert", "-q", t.file(c.cut), t.file(c.output)});
        ASSERT_EQ(r.status, 0) << r.err;
        const double ours = std::atof(probe(t.file(c.output), "", "format=duration").c_str());
        EXPECT_NEAR(ours, found, 0.25) << "converts what the file holds";
        // The conversion already made and two runs of info go through the same checks, so the
        // warning has to read alike in all three. It has to come despite -q and must not change
        // the exit status.
        for (RunResult said : {r, xwmv({"info", t.file(c.cut)}), xwmv({"info", "--json", t.file(c.cut)})}) {
            EXPECT_EQ(said.status, 0) << said.err;
            std::vector<std::string> warnings;
            for (const std::string& l : lines(said.err))
                if (l.find("warning") != std::string::npos) warnings.push_back(l);
            // Exactly one: the cut must not be reported again by a later step of the same run.
            ASSERT_EQ(warnings.size(), 1u) << said.err;
            const std::string expected = "xwmv: warning: " + t.file(c.cut) + " is cut short: " + c.declared;
            EXPECT_EQ(warnings[0].compare(0, expected.size(), expected), 0) << warnings[0];
            // The number begins right after the known part. atof stops at the first character that
            // cannot belong to it, so the words behind it need no cutting off.
            const double told = std::atof(warnings[0].c_str() + expected.size());
            EXPECT_NEAR(told, found, 0.25) << warnings[0];
            EXPECT_NE(warnings[0].find(" s of media found"), std::string::npos) << warnings[0];
        }
        // The whole file says nothing of the kind.
        RunResult complete = xwmv({"convert", "-q", t.file(c.source), t.file(std::string("whole_") + c.output)});
        EXPECT_EQ(complete.status, 0);
        EXPECT_EQ(complete.err.find("cut short"), std::string::npos) << complete.err;
        EXPECT_EQ(xwmv({"info", t.file(c.source)}).err.find("cut short"), std::string::npos);
    }
}

// One header field at a time gets a value no real stream has. Each run must end with status 1 and
// a message, within the memory ceiling and without leaving an output.
TEST_F(Hostile, ImplausibleStreamHeadersFailFastAndSmall) {
    struct Case {
        const char* what;
        const char* source;
        const char* output;
        std::function<void(std::string&, const AsfLayout&)> patch;
    } cases[] = {
        {"sample rate 0x7FFFFFFF to .wav", "tone.wma", "out.wav",
         [](std::string& b, const AsfLayout& l) {
             put32(b, l.firstAudio()->typeSpecific + kWaveSampleRate, 0x7FFFFFFF);
         }},
        {"sample rate 0x7FFFFFFF to .wmv", "tone.wma", "out.wmv",
         [](std::string& b, const AsfLayout& l) {
             put32(b, l.firstAudio()->typeSpecific + kWaveSampleRate, 0x7FFFFFFF);
         }},
        {"sample rate 768,001 Hz", "tone.wma", "out.wav",
         [](std::string& b, const AsfLayout& l) { put32(b, l.firstAudio()->typeSpecific + kWaveSampleRate, 768001); }},
        {"sample rate 1 Hz to .wma (8,000 times the samples)", "tone.wma", "out.wma",
         [](std::string& b, const AsfLayout& l) { put32(b, l.firstAudio()->typeSpecific + kWaveSampleRate, 1); }},
        {"33 channels", "tone.wma", "out.wav",
         [](std::string& b, const AsfLayout& l) { put16(b, l.firstAudio()->typeSpecific + kWaveChannels, 33); }},
        {"height 65,536 to .wav", "small.wmv", "out.wav",
         [](std::string& b, const AsfLayout& l) {
             // The height stands in two places in the header. Both are changed, so the file is
             // refused for the size and not because the two disagree.
             put32(b, l.firstVideo()->typeSpecific + kVideoEncodedHeight, 65536);
             put32(b, l.firstVideo()->typeSpecific + kVideoBitmapHeight, 65536);
         }},
        {"width 16,385 to .y4m", "small.wmv", "out.y4m",
         [](std::string& b, const AsfLayout& l) {
             // As with the height, both copies of the width are set to the same value.
             put32(b, l.firstVideo()->typeSpecific + kVideoEncodedWidth, 16385);
             put32(b, l.firstVideo()->typeSpecific + kVideoBitmapWidth, 16385);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each patched file is called .wmv, even one made from tone.wma; the content decides how
        // it is read.
        const std::string input = patched(c.source, "header" + std::to_string(n++) + ".wmv", c.patch);
        TempDir t;
        // Run without -q, so that lines of the module can show up and their marking can be
        // checked.
        RunResult r = xwmv({"convert", input, t.file(c.output)});
        ASSERT_FALSE(r.signaled) << r.err;
        EXPECT_EQ(r.status, 1) << r.err;
        // xwmv's own line last; before it only what the module said, marked as such.
        const auto errLines = lines(r.err);
        ASSERT_FALSE(errLines.empty()) << r.err;
        EXPECT_EQ(errLines.back().rfind("xwmv: ", 0), 0u) << r.err;
        EXPECT_EQ(errLines.back().rfind("xwmv: module: ", 0), std::string::npos) << r.err;
        // i + 1 < size() leaves the last line out and avoids computing size() - 1 on an unsigned
        // value.
        for (size_t i = 0; i + 1 < errLines.size(); ++i) EXPECT_EQ(errLines[i].rfind("xwmv: module: ", 0), 0u) << r.err;
        EXPECT_LT(r.maxRssKb, kMemoryCeilingKb);
        EXPECT_TRUE(t.entries().empty()) << "left behind: " << t.entries()[0];
    }
}

// A title may take 32,766 UTF-16 units. Longer ones are shortened with a warning, and the run goes
// on with the other tags complete.
TEST_F(Hostile, OverlongMetadataIsCutAndTheOtherKeysStay) {
    const std::string astral = "\xF0\x9F\x8E\xB5";  // one character, two UTF-16 units
    // In the last row 32,765 letters are followed by a character of two units. Only one more unit
    // fits, and half a pair is no character, so 32,765 are kept.
    struct Case {
        const char* what;
        std::string title;
        size_t keptUnits;  // UTF-16 units of the title in the file
    } cases[] = {
        {"32,766 characters fit", std::string(32766, 'a'), 32766},
        {"32,767 characters are one too many", std::string(32767, 'a'), 32766},
        {"100,000 characters", std::string(100000, 'a'), 32766},
        {"a pair of units across the limit goes whole", std::string(32765, 'b') + astral + "tail", 32765},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        RunResult r = xwmv({"convert", "-q", media("small.wmv"), t.file("meta.wmv"), "--meta", "title=" + c.title,
                            "--meta", "author=Some Author", "--meta", "album=An Album", "--meta", "comment=A comment"});
        // The message is limited to 400 characters because it might otherwise repeat a title of
        // 100,000.
        ASSERT_EQ(r.status, 0) << r.err.substr(0, 400);
        // True for a title over the limit and for one that lost a whole pair. For the first row,
        // with 32,766 kept of 32,766, it is false and no warning may appear.
        const bool cut = c.keptUnits < 32766 || c.title.size() > 32766;
        EXPECT_EQ(r.err.find("title is too long") != std::string::npos, cut) << r.err.substr(0, 400);
        // Written as author, read back as artist, which is the name ffprobe gives this field.
        EXPECT_EQ(probeTag(t.file("meta.wmv"), "artist"), "Some Author");
        EXPECT_EQ(probeTag(t.file("meta.wmv"), "album"), "An Album");
        EXPECT_EQ(probeTag(t.file("meta.wmv"), "comment"), "A comment");
        const std::string title = probeTag(t.file("meta.wmv"), "title");
        size_t units = 0;
        // Counts UTF-16 units in UTF-8 text: continuation bytes add nothing, any other byte adds
        // one, and a lead byte from 0xF0 adds a second. The four bytes F0 9F 8E B5 give 2 + 0 + 0
        // + 0 = 2.
        for (unsigned char ch : title) units += ((ch & 0xC0) != 0x80) + (ch >= 0xF0);
        EXPECT_EQ(units, c.keptUnits);
        EXPECT_EQ(title.compare(0, 1, c.title, 0, 1), 0);
    }
}

// The title arrives with the input here and not from the command line, and has to meet the same
// limit on its way to the output.
TEST_F(Hostile, OverlongMetadataOfTheSourceIsCutToo) {
    TempDir t;
    ASSERT_TRUE(
        support::RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", "-metadata", "title=" + std::string(100000, 't'),
                            "-metadata", "artist=Kept Artist", "-metadata", "album=Kept Album", t.file("long.mka")}));
    RunResult r = xwmv({"convert", "-q", t.file("long.mka"), t.file("long.wma")});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 400);
    EXPECT_EQ(probeTag(t.file("long.wma"), "artist"), "Kept Artist");
    EXPECT_EQ(probeTag(t.file("long.wma"), "album"), "Kept Album");
    // Every unit is a plain letter, so the shortened title can be compared in full.
    EXPECT_EQ(probeTag(t.file("long.wma"), "title"), std::string(32766, 't'));
}

TEST_F(Hostile, TimesPastTheRangeOrTheEndAreWrongCommandLines) {
    // In units of 100 ns, 922337203686 s would be 9223372036860000000, just above the largest
    // signed 64-bit value, 9223372036854775807. One second less still fits and is used in the next
    // test.
    const std::vector<std::vector<std::string>> options = {
        {"--start", "1e15"}, {"--duration", "1e15"}, {"--start", "922337203686"}, {"--duration", "922337203686"},
        {"--start", "30"},  // past the end of a 0.6 s file
    };
    for (const auto& option : options) {
        SCOPED_TRACE(option[0] + " " + option[1]);
        TempDir t;
        RunResult r = xwmv({"convert", media("small.wmv"), t.file("out.wmv"), option[0], option[1]});
        // Status 2 stands for a wrong command line, as opposed to the 1 of a failed conversion. A
        // start past the end counts as such too, although the input has to be read to know it.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(option[0]), std::string::npos) << r.err;
        EXPECT_TRUE(t.entries().empty()) << "left behind: " << t.entries()[0];
    }
}

// The longest duration the range holds is taken, and its arithmetic stays in
// range (the sanitized build stops at any signed overflow).
TEST_F(Hostile, TheLongestDurationIsTakenAndCutsNothing) {
    TempDir t;
    RunResult r = xwmv({"convert", "-q", media("small.wmv"), t.file("all.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    // 922337203685 s is 9223372036850000000 in units of 100 ns, less than half a second below the
    // top of the range, so adding even a short time to it could overflow.
    r = xwmv({"convert", "-q", media("small.wmv"), t.file("longest.wav"), "--duration", "922337203685"});
    ASSERT_FALSE(r.signaled) << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared with == inside EXPECT_TRUE, so a failure does not print two whole sound files.
    EXPECT_TRUE(readFile(t.file("longest.wav")) == readFile(t.file("all.wav")));
}

// Every signal that ends the converter removes the file it was writing.
TEST_F(Hostile, EveryEndingSignalRemovesTheHiddenOutput) {
    // The input has a directory of its own and is made once; out below then holds nothing but what
    // the converter writes.
    TempDir in;
    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=30", "-c:v", "mpeg4",
                                    "-q:v", "5", in.file("long.mkv")}));
    // On one thread, each conversion lasts long enough for its signal.
    for (int sig : {SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ, SIGQUIT, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir out;
        bool writing = false;
        // The signal is sent once there is something in out, and writing reports whether that
        // point was reached. Without it an empty directory at the end would prove nothing.
        const int status = signalOnceWriting(
            {xwmvPath(), "convert", "--threads", "1", in.file("long.mkv"), out.file("long.wmv")}, out, sig, writing);
        ASSERT_TRUE(writing);
        // A skip leaves the whole test, so the signals after this one are not tried in that run.
        if (exists(out.file("long.wmv")) && status == 0) GTEST_SKIP() << "the conversion ended before the signal";
        // The shell's convention for an end by signal: SIGINT is 2, so 130 is expected.
        EXPECT_EQ(status, 128 + sig);
        EXPECT_TRUE(out.entries().empty()) << "left behind: " << out.entries()[0];
    }
}

// "xwmv convert ... --progress | head -1": the reader of the progress lines
// goes away; the conversion still finishes and keeps its output.
TEST_F(Hostile, AClosedProgressPipeDoesNotCostTheOutput) {
    TempDir out;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fds[2];
        // The pipe is made in the child, so the parent does not hold a reading end that would keep
        // it open. 126 and 127 tell a failed preparation and a failed start from xwmv's own
        // statuses.
        if (pipe(fds) != 0) _exit(126);
        close(fds[0]);  // nobody reads: every write fails with EPIPE (or SIGPIPE)
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        // An ignored signal stays ignored across exec. Restoring the default makes sure xwmv meets
        // SIGPIPE as it would in a plain shell.
        signal(SIGPIPE, SIG_DFL);
        // Named strings, because the pointers given to execl have to stay valid until the call.
        const std::string xwmv = xwmvPath(), input = media("small.wmv"), output = out.file("out.wmv");
        execl(xwmv.c_str(), xwmv.c_str(), "convert", input.c_str(), output.c_str(), "--progress", nullptr);
        // Reached only if execl failed. _exit skips the clean-up inherited from the test process,
        // which belongs to the parent.
        _exit(127);
    }
    bool signaled = false;
    EXPECT_EQ(waitFor(pid, signaled), 0);
    EXPECT_FALSE(signaled);
    EXPECT_TRUE(exists(out.file("out.wmv")));
    // One entry means the finished output and no temporary file beside it.
    EXPECT_EQ(out.entries().size(), 1u) << "left behind: " << out.entries().back();
    // The source has 15 pictures, so a file cut off early when the pipe closed would be noticed.
    EXPECT_GT(decodedVideoFrames(out.file("out.wmv")), 10);
}

// A copy of the built tree (bin/xwmv beside lib/) with one library cut to a
// fraction of its size, as an interrupted copy leaves it.
struct CutTree {
    // Builds the tree, shortens one library in it and returns the path of the copied program. Only
    // the copies are touched, so other tests keep a whole installation.
    std::string install(const std::string& library, double keep) {
        const std::string bin = tree_.file("bin"), lib = tree_.file("lib");
        // cp -P copies links as links, so the several names of one library do not turn into
        // separate full copies.
        EXPECT_EQ(support::RunCommand("mkdir -p '" + bin + "' '" + lib + "' && cp '" + xwmvPath() + "' '" + bin +
                                      "/' && cp -P " + XWMV_LIB_DIR + "/*.so* '" + lib + "/'")
                      .status,
                  0);
        const std::string victim = lib + "/" + library;
        const std::string bytes = readFile(victim);
        // The product is truncated to whole bytes: 0.999 of 1,000,000 bytes keeps 999,000, and
        // only the tail is missing.
        writeFile(victim, bytes.substr(0, size_t(double(bytes.size()) * keep)));
        return bin + "/xwmv";
    }
    TempDir tree_;
};

// Cuts one of two libraries and tries three commands: list, info of a file the module is not
// needed for, and a conversion that does need it. None may end by a signal.
TEST_F(Hostile, ACutLibraryIsAnErrorNotACrash) {
    TempDir t;
    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=0.3", t.file("tone.mkv")}));
    // With libwmvcore.so cut, list still succeeds and reports the runtime as not loaded; with
    // libxwmv.so cut it fails with status 1. The row at 0.999 shows that losing the very end is
    // noticed too.
    struct Case {
        const char* library;
        double keep;
        int listStatus;
        const char* listSays;
    } cases[] = {
        {"libwmvcore.so", 0.5, 0, "runtime: NOT loaded"},
        {"libwmvcore.so", 0.999, 0, "runtime: NOT loaded"},
        {"libxwmv.so", 0.5, 1, "cut short"},
        {"libxwmv.so", 0.01, 1, "cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " at " + std::to_string(c.keep));
        // A new tree for every case, so a library cut in one round is whole again in the next.
        CutTree tree;
        const std::string xwmv = tree.install(c.library, c.keep);
        // Uses run with the copied program and not xwmv(), which is not given this path.
        RunResult r = run({xwmv, "list"});
        ASSERT_FALSE(r.signaled) << r.err;
        EXPECT_EQ(r.status, c.listStatus) << r.err;
        // Both streams are searched, since the text belongs to the report in two cases and to an
        // error in the others.
        EXPECT_NE((r.out + r.err).find(c.listSays), std::string::npos) << r.out << r.err;
        // info of a file FFmpeg reads needs neither library.
        r = run({xwmv, "info", t.file("tone.mkv")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("read through FFmpeg"), std::string::npos) << r.out;
        // small.wmv is read through the module, so this has to fail in every case, with status 1
        // and without an output file.
        r = run({xwmv, "convert", media("small.wmv"), t.file("never.wav")});
        ASSERT_FALSE(r.signaled) << r.err;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(exists(t.file("never.wav")));
    }
}

}  // namespace
