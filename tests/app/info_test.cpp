// "xwmv info": the codec each stream of a real Windows-made file holds, rates
// as rates, and the same as JSON; outputs at standard rates.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

#include "app_media.h"
#include "app_process.h"
#include "asf_layout.h"
#include "command.h"
#include "ffmpeg_media.h"
#include "suite_temp_dir.h"

using namespace apptest;

namespace {

// XWMV_TESTDATA_DIR is a string fixed when the test is built, so the media is found whatever the
// working directory is.
std::string testdata(const std::string& name) { return std::string(XWMV_TESTDATA_DIR) + "/" + name; }

// README.md stands for the whole media set: without it the test is skipped, but once it is there
// each file in the table must open with status 0 and print nothing on stderr.
TEST(Info, NamesTheCodecEachRealFileHolds) {
    if (!exists(testdata("README.md"))) GTEST_SKIP() << "no test media in " << XWMV_TESTDATA_DIR;
    struct Case {
        std::string file;
        std::vector<std::string> streams;  // what each "Stream #N:" line begins with
    };
    const Case cases[] = {
        {"wma2-48k-stereo.wma", {"audio, WMA 2, 48000 Hz, 2 channels"}},
        {"wma2-44k-stereo-guitar.wma", {"audio, WMA 2, 44100 Hz, 2 channels"}},
        {"wmapro-44k-stereo.wma", {"audio, WMA 9 Professional, 44100 Hz, 2 channels"}},
        {"wmalossless-44k-stereo.wma", {"audio, WMA Lossless, 44100 Hz, 2 channels"}},
        {"wmv3-main-768x576.wmv",
         {"video, WMV3 (Windows Media Video 9), 768x576, 25 fps", "audio, WMA 2, 44100 Hz, 2 channels"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RunResult r = xwmv({"info", testdata(c.file)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> streams;
        // Keeps only what follows the stream number: "Stream #0: audio, WMA 2, 48000 Hz, ..."
        // becomes "audio, WMA 2, 48000 Hz, ...", which is how the table writes it.
        for (const std::string& l : lines(r.out))
            if (l.rfind("Stream #", 0) == 0) streams.push_back(l.substr(l.find(": ") + 2));
        // This has to stop the test on a mismatch, because the next loop uses one index for both
        // vectors.
        ASSERT_EQ(streams.size(), c.streams.size()) << r.out;
        // rfind(text, 0) == 0 means "starts with", so whatever info prints after the listed part,
        // such as a bit rate, is free to differ.
        for (size_t i = 0; i < streams.size(); ++i) EXPECT_EQ(streams[i].rfind(c.streams[i], 0), 0u) << streams[i];
        EXPECT_EQ(r.out.find("99:59:59"), std::string::npos) << r.out;
        // The pass-through ids are no codec names.
        EXPECT_EQ(r.out.find("video, wmv3x"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("audio, wma9"), std::string::npos) << r.out;
    }
}

TEST(Info, JsonGivesTheSameForScripts) {
    if (!exists(testdata("README.md"))) GTEST_SKIP() << "no test media in " << XWMV_TESTDATA_DIR;
    RunResult r = xwmv({"info", "--json", testdata("wmv3-main-768x576.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole JSON document has to be one line of output, so that a script can read it line by
    // line.
    ASSERT_EQ(lines(r.out).size(), 1u) << r.out;
    // Parsed by a real JSON reader, not by pattern.
    TempDir t;
    writeFile(t.file("info.json"), r.out);
    // The fourth value is the frame rate fraction if the stream has one, else the sample rate,
    // which gives 25/1 for the video and 44100 for the audio. The other keys are read without a
    // default, so a missing one raises KeyError and shows as a non-zero status below.
    RunResult py =
        run({"python3", "-c",
             "import json,sys; d=json.load(open(sys.argv[1])); "
             "print(d['read_by'], round(d['duration'], 3), len(d['streams'])); "
             "[print(s['type'], s['codec_id'], s['codec'], s.get('frame_rate_fraction', s.get('sample_rate'))) "
             "for s in d['streams']]",
             t.file("info.json")});
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out,
              "module 1.577 2\n"
              "video wmv3 WMV3 (Windows Media Video 9) 25/1\n"
              "audio wmav2 WMA 2 44100\n");
}

// Each stream is named by its own description: a cover picture before the
// audio and video streams is no stream of the module's, and every audio
// stream shows with the language the file gives it.
TEST(Info, StreamsAreNamedByTheirOwnDescriptionsWithTheirLanguages) {
    // The -map order puts the 440 Hz tone first, the picture second and the 880 Hz tone third. The
    // two tones differ in sample rate and language (44100 and eng, 22050 and deu), so a mix-up
    // between the audio streams can't go unnoticed.
    TempDir t;
    // clang-format off
    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
                                    "sine=f=440:duration=1", "-f", "lavfi", "-i",
                                    "sine=f=880:duration=1:sample_rate=22050", "-map", "1:a", "-map", "0:v", "-map",
                                    "2:a", "-c:v", "wmv2", "-c:a", "wmav2", "-metadata:s:a:0", "language=eng",
                                    "-metadata:s:a:1", "language=deu", t.file("plain.wmv")}));
    // clang-format on
    ASSERT_TRUE(support::RunFfmpeg(
        {"-f", "lavfi", "-i", "color=c=red:size=32x32", "-frames:v", "1", "-c:v", "mjpeg", t.file("cover.jpg")}));
    // The cover is added to the header of the finished plain.wmv, so both files carry the same
    // three streams and differ only in the picture.
    const std::string withCover = asftest::withFirstHeaderObject(
        readFile(t.file("plain.wmv")), asftest::pictureAttributeObject("image/jpeg", readFile(t.file("cover.jpg"))));
    writeFile(t.file("cover.wmv"), withCover);
    // FFmpeg sees the cover as a stream of its own, first.
    ASSERT_EQ(lines(run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                         t.file("cover.wmv")})
                        .out)
                  .front(),
              "mjpeg");
    // Both files must meet the same expectations: the cover, though ffprobe lists it first, may
    // neither shift the numbers nor show as a fourth stream.
    for (const char* name : {"plain.wmv", "cover.wmv"}) {
        SCOPED_TRACE(name);
        RunResult r = xwmv({"info", t.file(name)});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> streams;
        for (const std::string& l : lines(r.out))
            if (l.rfind("Stream #", 0) == 0) streams.push_back(l);
        ASSERT_EQ(streams.size(), 3u) << r.out;
        EXPECT_EQ(streams[0].rfind("Stream #0: audio, WMA 2, 44100 Hz, 1 channel", 0), 0u) << streams[0];
        EXPECT_NE(streams[0].find(", language eng"), std::string::npos) << streams[0];
        EXPECT_EQ(streams[1].rfind("Stream #1: video, WMV2 (Windows Media Video 8), 160x120", 0), 0u) << streams[1];
        // No language was set for the video, so none may be shown, least of all one taken from a
        // neighbouring audio stream.
        EXPECT_EQ(streams[1].find("language"), std::string::npos) << streams[1];
        EXPECT_EQ(streams[2].rfind("Stream #2: audio, WMA 2, 22050 Hz, 1 channel", 0), 0u) << streams[2];
        // The file was made with "deu" and reads back as "ger": both are ISO 639-2 codes for
        // German.
        EXPECT_NE(streams[2].find(", language ger"), std::string::npos) << streams[2];

        r = xwmv({"info", "--json", t.file(name)});
        ASSERT_EQ(r.status, 0) << r.err;
        writeFile(t.file("info.json"), r.out);
        // A stream without a language is expected to lack the key, which the script prints as "-".
        RunResult py =
            run({"python3", "-c",
                 "import json,sys; d=json.load(open(sys.argv[1])); "
                 "[print(s['index'], s['type'], s['codec_id'], s.get('language', '-')) for s in d['streams']]",
                 t.file("info.json")});
        ASSERT_EQ(py.status, 0) << py.err;
        EXPECT_EQ(py.out, "0 audio wmav2 eng\n1 video wmv2 -\n2 audio wmav2 ger\n");
    }
}

TEST(Info, AFileThatDoesNotSayHowLongItIsHasAnUnknownDuration) {
    TempDir t;
    // A streamed ASF cut after its header and the data object's own header:
    // no packets, and no duration anywhere.
    const support::CommandResult made =
        support::RunCommand("ffmpeg -nostdin -v error -f lavfi -i sine=duration=1 -c:a wmav2 -f asf - > " +
                            support::ShellQuoted(t.file("streamed.wma")));
    ASSERT_EQ(made.status, 0);
    const std::string bytes = readFile(t.file("streamed.wma"));
    // An ASF object opens with a 16-byte GUID and an 8-byte size, so the size read below needs the
    // first 24 bytes.
    ASSERT_GT(bytes.size(), 24u);
    uint64_t headerSize = 0;
    // The size is little-endian, so the loop starts at the highest byte: 2C 01 followed by six
    // zeros gives 1, then 1 << 8 | 0x2C = 300. The cast matters where char is signed, since a byte
    // from 0x80 up would otherwise extend its sign over the bits already gathered.
    for (int i = 7; i >= 0; --i) headerSize = headerSize << 8 | static_cast<unsigned char>(bytes[16 + i]);
    ASSERT_LT(headerSize + 50, bytes.size());
    // Keeps the header object and the 50 bytes that open the data object; a header of 300 bytes
    // gives a file of 350.
    writeFile(t.file("header.wma"), bytes.substr(0, headerSize + 50));

    RunResult r = xwmv({"info", t.file("header.wma")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Duration:  unknown\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("99:59:59"), std::string::npos) << r.out;
    r = xwmv({"info", "--json", t.file("header.wma")});
    ASSERT_EQ(r.status, 0) << r.err;
    // In JSON an unknown duration is null rather than a number or a word, so a script can't take
    // it for a length.
    EXPECT_NE(r.out.find("\"duration\": null"), std::string::npos) << r.out;
}

// A 24 fps WMV says 416667 hundred-nanoseconds per frame; the outputs say 24.
class SnappedRates : public SuiteTempDirTest {
protected:
    // Runs once for the suite, and the base set-up has to come first because suiteDir() is used
    // right after it.
    static void SetUpTestSuite() {
        SuiteTempDirTest::SetUpTestSuite();
        ASSERT_EQ(
            support::MakeMedia(
                suiteDir().path(),
                {{"24.wmv",
                  {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=24:duration=1", "-c:v", "wmv2", "-r", "24"}},
                 {"ntsc.wmv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30000/1001:duration=1", "-c:v", "wmv2"}},
                 {"odd.wmv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=17:duration=1", "-c:v", "wmv2"}}}),
            "");
    }
    static std::string media(const std::string& name) { return suiteDir().file(name); }
};

// A duration in whole hundred-nanoseconds can't hold these rates exactly: 10000000 / 416667 is
// 23.99998, 30000/1001 fps rounds to 333667 and 17 fps to 588235. Each output must still give the
// exact fraction.
TEST_F(SnappedRates, OutputsDeclareTheStandardRateTheFrameDurationStandsFor) {
    TempDir t;
    struct Case {
        std::string source;
        std::string y4mRate;
        std::string mp4Rate;
        std::string infoRate;
    };
    // One rate is written three ways: Y4M puts a colon in its F tag, ffprobe prints a slash, and
    // info shows a decimal, 29.97 for 30000/1001.
    const Case cases[] = {
        {"24.wmv", "F24:1", "24/1", "24 fps"},
        {"ntsc.wmv", "F30000:1001", "30000/1001", "29.97 fps"},
        {"odd.wmv", "F17:1", "17/1", "17 fps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_EQ(xwmv({"convert", "-q", media(c.source), t.file(c.source + ".y4m")}).status, 0);
        EXPECT_EQ(readY4m(t.file(c.source + ".y4m")).rate, c.y4mRate);
        RunResult r = xwmv({"convert", "-q", media(c.source), t.file(c.source + ".mp4")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(probe(t.file(c.source + ".mp4"), "v:0", "stream=avg_frame_rate"), c.mp4Rate);
        r = xwmv({"info", media(c.source)});
        EXPECT_NE(r.out.find(c.infoRate), std::string::npos) << r.out;
    }
}

class InfoDetails : public SuiteTempDirTest {
protected:
    // Makes the files both tests read. The source is lossless with 24-bit sound, so deep.wma has
    // real 24-bit input. The two-line lyrics and the 300-character comment are there for the
    // layout checks on long and multi-line values.
    static void SetUpTestSuite() {
        SuiteTempDirTest::SetUpTestSuite();
        const TempDir& d = suiteDir();
        ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi",
                                        "-i", "sine=duration=2:sample_rate=44100", "-ac", "2", "-c:v", "ffv1", "-c:a",
                                        "pcm_s24le", d.file("src.mkv")}));
        ASSERT_EQ(xwmv({"convert", "-q", d.file("src.mkv"), d.file("av.wmv"), "--vcodec", "wmv2x", "--meta",
                        "lyrics=first line\nsecond line", "--meta", "comment=" + std::string(300, 'x')})
                      .status,
                  0);
        ASSERT_EQ(xwmv({"convert", "-q", "-vn", d.file("src.mkv"), d.file("deep.wma"), "--acodec", "wmalsl"}).status,
                  0);
    }
    static std::string file(const std::string& name) { return suiteDir().file(name); }
};

TEST_F(InfoDetails, JsonGivesWhatFfprobeGivesUnderItsNames) {
    RunResult r = xwmv({"info", "--json", file("av.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each stream's bit rate, the pixel and sample formats and the depth, as ffprobe reads them.
    const std::regex video(
        "\"type\": \"video\"[^}]*\"pix_fmt\": \"([a-z0-9]+)\"[^}]*\"bit_depth\": 8[^}]*"
        "\"bit_rate\": ([0-9]+)");
    // As in the video pattern, [^}]* can't pass a closing brace, so all values come from one
    // stream's object, in this key order. The empty group takes number 2, which makes the bit rate
    // group 3 here but group 2 for the video.
    const std::regex audio("\"type\": \"audio\"[^}]*\"sample_fmt\": \"([a-z0-9]+)\"()[^}]*\"bit_rate\": ([0-9]+)");
    // These matches hold iterators into r.out, so they must be read before r is assigned again
    // further down.
    std::smatch v, a;
    ASSERT_TRUE(std::regex_search(r.out, v, video)) << r.out;
    ASSERT_TRUE(std::regex_search(r.out, a, audio)) << r.out;
    EXPECT_EQ(v[1].str(), probe(file("av.wmv"), "v:0", "stream=pix_fmt"));
    // The video's bit rate only has to be positive, while the audio's is compared with ffprobe's
    // digit for digit.
    EXPECT_GT(std::stoll(v[2].str()), 0);
    EXPECT_EQ(a[1].str(), probe(file("av.wmv"), "a:0", "stream=sample_fmt"));
    EXPECT_EQ(a[3].str(), probe(file("av.wmv"), "a:0", "stream=bit_rate"));
    std::smatch overall;
    ASSERT_TRUE(
        std::regex_search(r.out, overall, std::regex("\"size\": [0-9]+, \"bit_rate\": ([0-9]+), \"protected\": false")))
        << r.out;
    // The overall rate may differ from ffprobe's by up to 2000 bit/s.
    EXPECT_NEAR(std::stod(overall[1].str()), std::stod(probe(file("av.wmv"), "", "format=bit_rate")), 2000);

    // The pictures a file's index counts, under ffprobe's name.
    ASSERT_EQ(xwmv({"convert", "-q", "-an", file("av.wmv"), file("indexed.mp4")}).status, 0);
    r = xwmv({"info", "--json", file("indexed.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected count comes from ffprobe at run time, so no frame number is fixed here.
    EXPECT_NE(r.out.find("\"nb_frames\": " + probe(file("indexed.mp4"), "v:0", "stream=nb_frames")), std::string::npos)
        << r.out;

    // 24-bit lossless says so.
    r = xwmv({"info", "--json", file("deep.wma")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"bits_per_raw_sample\": 24, \"bit_depth\": 24"), std::string::npos) << r.out;
    EXPECT_NE(xwmv({"info", file("deep.wma")}).out.find(", 24 bits, "), std::string::npos);
    EXPECT_EQ(probe(file("deep.wma"), "a:0", "stream=bits_per_raw_sample"), "24");
}

TEST_F(InfoDetails, TextShowsRatesFormatsDepthAndKeepsLongValuesIndented) {
    RunResult r = xwmv({"info", file("av.wmv")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The leading newline ties the match to the start of a line, so a stream's own rate can't
    // satisfy it.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nBit rate:  [0-9]+ kbit/s\n"))) << r.out;
    // A protected file is refused with a line that says so (hostile_input_test).
    EXPECT_NE(r.out.find("\nProtected: no\n"), std::string::npos) << r.out;
    // [^\n]* keeps the match within this stream's line, so the format, depth and rate can't be
    // borrowed from the next one.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Stream #0: video, WMV2[^\n]*, yuv420p, 8 bits, [0-9]+ kbit/s")))
        << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Stream #1: audio, WMA 2[^\n]*, fltp, [0-9]+ kbit/s"))) << r.out;
    // After "Metadata:" every line belongs to it: indented, none longer than the layout.
    const std::string metadata = r.out.substr(r.out.find("Metadata:\n") + 10);
    // Without any metadata lines the loop below would pass with nothing checked.
    ASSERT_FALSE(metadata.empty());
    for (const std::string& line : lines(metadata)) {
        EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
        // With at most 90 characters to a line, the 300-character comment has to be broken over at
        // least four lines.
        EXPECT_LE(line.size(), 90u) << line;
    }
    // The second line of the lyrics must stay on a line of its own, indented by six spaces, deeper
    // than the two each line needs.
    EXPECT_NE(metadata.find("      second line\n"), std::string::npos) << metadata;
}

}  // namespace
