// The converter's command line: getopt-style clusters and attached values,
// ffmpeg's spellings, and ffmpeg's syntax for times and bit rates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_error.h"
#include "command_line.h"

using xwmvapp::CommandLine;
using xwmvapp::UsageError;

namespace {

// Feeds argument lists to the parser and checks the options that come out, or the message of the
// UsageError for a wrong line. The helper puts the program name in front and builds a
// null-terminated argv whose pointers lead into its own copy of the strings, so the insertion has
// to come before the pointers are taken. File names such as "a" and "b" are only text here. The
// last two tests call the parsers for times and bit rates directly.
CommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "xwmv");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return xwmvapp::parseCommandLine(static_cast<int>(args.size()), argv.data());
}

TEST(CommandLineParse, ClustersAttachedValuesAndFfmpegSpellingsMeanTheLongOptions) {
    // The cluster -yqv stands for -y, -q and -v; the -i after it is no log level, so v keeps its
    // meaning as a switch. The output's .wmv ending is what turns wmv1 and wmav2 into wmv1x and
    // wma8x.
    CommandLine a = parse({"convert", "-yqv", "-i", "in.wmv", "-ss", "1:30", "-t", "1500ms", "-b:v", "1.5M", "-b:a",
                           "96k", "-c:v", "wmv1", "-c:a", "wmav2", "out.wmv"});
    EXPECT_TRUE(a.convert.overwrite);
    EXPECT_EQ(a.convert.progress, xwmvapp::ProgressMode::Quiet);
    EXPECT_TRUE(a.convert.verbose);
    EXPECT_EQ(a.convert.input, "in.wmv");
    EXPECT_EQ(a.convert.output, "out.wmv");
    EXPECT_DOUBLE_EQ(a.convert.startSeconds, 90);
    EXPECT_DOUBLE_EQ(a.convert.durationSeconds, 1.5);
    EXPECT_EQ(a.convert.vbitrate, 1500000);
    EXPECT_EQ(a.convert.abitrate, 96000);
    EXPECT_EQ(a.convert.vcodec, "wmv1x");
    EXPECT_EQ(a.convert.acodec, "wma8x");

    // With an output folder given, both remaining names are inputs and neither is taken for the
    // output.
    CommandLine b = parse({"convert", "-j4", "-owav", "--to=wav", "x.wma", "y.wma"});
    EXPECT_EQ(b.convert.jobs, 4);
    EXPECT_EQ(b.convert.outputDir, "wav");
    EXPECT_EQ(b.convert.inputs, (std::vector<std::string>{"x.wma", "y.wma"}));

    // -an is read as one option and not as a cluster, -fnut is -f with its value attached, and a
    // lone dash is an output name.
    CommandLine c = parse({"convert", "-an", "-fnut", "in.mkv", "-"});
    EXPECT_TRUE(c.convert.noAudio);
    EXPECT_EQ(c.convert.outputFormat, "nut");
    EXPECT_EQ(c.convert.output, "-");
}

TEST(CommandLineParse, FfmpegGlobalOptionsSizesRatesFiltersAndEncoderOptions) {
    CommandLine a =
        parse({"convert", "-hide_banner", "-loglevel", "error",      "-nostdin",  "-n",      "-i",     "in.mkv",
               "-s",      "640x360",      "-r",        "30000/1001", "-ac",       "1",       "-ar",    "22050",
               "-vf",     "hflip",        "-frames:v", "10",         "-metadata", "title=T", "-c:v",   "libx264",
               "-preset", "ultrafast",    "-crf:v",    "23",         "-q:a",      "4",       "out.mkv"});
    const xwmvapp::ConvertOptions& o = a.convert;
    EXPECT_EQ(o.logLevel, 16);  // AV_LOG_ERROR
    // Below info ffmpeg prints no statistics either.
    EXPECT_EQ(o.progress, xwmvapp::ProgressMode::Quiet);
    EXPECT_TRUE(o.noOverwrite);
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 360);
    // The rate stays a fraction, since 30000/1001 has no exact decimal form.
    EXPECT_EQ(o.rateNum, 30000);
    EXPECT_EQ(o.rateDen, 1001);
    EXPECT_EQ(o.channels, 1);
    EXPECT_EQ(o.sampleRate, 22050);
    EXPECT_EQ(o.videoFilter, "hflip");
    EXPECT_EQ(o.maxVideoFrames, 10);
    ASSERT_EQ(o.meta.size(), 1u);
    EXPECT_EQ(o.meta[0].second, "T");
    EXPECT_EQ(o.vcodec, "libx264");
    // The options of the encoder keep the order of the command line. The part after the colon
    // becomes the stream, so crf:v is crf for 'v', while preset without one has stream 0. With its
    // suffix, -q:a is an encoder option and not the -q for quiet.
    ASSERT_EQ(o.encoderOptions.size(), 3u);
    EXPECT_EQ(o.encoderOptions[0].key, "preset");
    EXPECT_EQ(o.encoderOptions[0].stream, 0);
    EXPECT_EQ(o.encoderOptions[1].key, "crf");
    EXPECT_EQ(o.encoderOptions[1].stream, 'v');
    EXPECT_EQ(o.encoderOptions[2].key, "q");
    EXPECT_EQ(o.encoderOptions[2].value, "4");

    // -v with a level is ffmpeg's -loglevel; without one, our --verbose.
    EXPECT_EQ(parse({"convert", "-v", "warning", "a.wav", "b.wmv"}).convert.logLevel, 24);
    // a.wav is not the name of a level, so it is left to be the input.
    CommandLine v = parse({"convert", "-v", "a.wav", "b.wmv"});
    EXPECT_TRUE(v.convert.verbose);
    EXPECT_EQ(v.convert.input, "a.wav");
    // -stats keeps the statistics that a low log level would hide; -nostats keeps the summary.
    EXPECT_EQ(parse({"convert", "-loglevel", "error", "-stats", "a", "b"}).convert.progress,
              xwmvapp::ProgressMode::Auto);
    EXPECT_EQ(parse({"convert", "-nostats", "a", "b"}).convert.progress, xwmvapp::ProgressMode::Hidden);
    // FFmpeg's names of the Windows Media codecs mean ours for a Windows Media output.
    EXPECT_EQ(parse({"convert", "-c:v", "wmv2", "a", "b.asf"}).convert.vcodec, "wmv2x");
    // For Matroska the name goes through unchanged, as it means FFmpeg's own encoder there.
    EXPECT_EQ(parse({"convert", "-c:v", "wmv2", "a", "b.mkv"}).convert.vcodec, "wmv2");
}

TEST(CommandLineParse, ACommandsOptionsMayComeBeforeItsName) {
    // The parser has to know that --threads takes a value, or the 2 would be taken for the
    // command.
    CommandLine a = parse({"--threads", "2", "-y", "convert", "a.wav", "b.wmv"});
    EXPECT_EQ(a.command, "convert");
    EXPECT_EQ(a.convert.threads, 2);
    EXPECT_TRUE(a.convert.overwrite);
    EXPECT_EQ(a.convert.output, "b.wmv");
    CommandLine b = parse({"-loglevel", "quiet", "--module", "m.so", "convert", "a.wav", "b.wmv"});
    // This is AV_LOG_QUIET, the one level below zero.
    EXPECT_EQ(b.convert.logLevel, -8);
    EXPECT_EQ(b.modulePath, "m.so");
    EXPECT_EQ(parse({"--module", "m.so", "-h"}).command, "help");
}

TEST(CommandLineParse, AValueThatLooksLikeAnOptionStaysAValue) {
    // An option that needs a value takes the next argument whatever it looks like, so -o swallows
    // -ss and no start time is set.
    CommandLine a = parse({"convert", "--meta", "title=-t", "-o", "-ss", "in.wav"});
    ASSERT_EQ(a.convert.meta.size(), 1u);
    EXPECT_EQ(a.convert.meta[0].second, "-t");
    EXPECT_EQ(a.convert.outputDir, "-ss");
    EXPECT_FALSE(a.convert.hasStart);
}

TEST(CommandLineParse, CommandSwitchesAndVersion) {
    EXPECT_TRUE(parse({"info", "--json", "a.wmv"}).infoJson);
    EXPECT_TRUE(parse({"formats", "--raw"}).formatsRaw);
    // Switches such as --version and -h count as a command of their own.
    EXPECT_EQ(parse({"--version"}).command, "version");
    EXPECT_EQ(parse({"--module", "m.so", "list"}).modulePath, "m.so");
}

TEST(CommandLineParse, WrongLinesNameTheOption) {
    struct Case {
        std::vector<std::string> args;
        // A part of the message that has to appear in it, mostly the option at fault or the
        // suggested spelling.
        std::string named;
    };
    // Some messages name the long option although the short one was typed, as --start for -ss. In
    // the cluster -yz only the unknown letter is reported. What is allowed also depends on the
    // output: h264 is refused for .wmv and wmv3x for .mkv.
    const Case cases[] = {
        {{"convert", "a", "b", "-start", "3"}, "did you mean --start"},
        {{"convert", "a", "b", "-af", "volume=2"}, "-af"},
        {{"convert", "a", "b", "-yz"}, "unknown option -z"},
        {{"convert", "a", "b", "-j"}, "-j needs a value"},
        {{"convert", "a", "b", "--overwrite=1"}, "--overwrite takes no value"},
        {{"convert", "a", "b", "-f", "nosuchformat"}, "nosuchformat"},
        {{"convert", "a", "b.wmv", "-c:v", "h264"}, "--vcodec"},
        {{"convert", "a", "b.mkv", "-c:v", "wmv3x"}, "--vcodec"},
        {{"convert", "a", "b.mkv", "-c:v", "nosuchencoder"}, "nosuchencoder"},
        {{"convert", "a", "b.wma", "-c:a", "wmav1"}, "WMA 2 and later"},
        {{"convert", "a", "b.wmv", "-preset", "fast"}, "-b:v"},
        {{"convert", "a", "b", "-hidebanner"}, "did you mean -hide_banner"},
        {{"convert", "a", "b", "--vbitrtae", "1M"}, "did you mean --vbitrate"},
        {{"conver", "a", "b"}, "did you mean convert"},
        {{"convert", "a", "b", "-frames", "3"}, "did you mean -frames:v"},
        {{"convert", "a", "b", "-y", "-n"}, "-n"},
        {{"convert", "a", "b", "-s", "big"}, "--size"},
        {{"convert", "a", "b", "-r", "0"}, "--rate"},
        {{"convert", "a", "b", "-loglevel", "loud"}, "--loglevel"},
        {{"convert", "a", "b", "-ss", "-5"}, "--start"},
        {{"convert", "a", "b", "--abitrate", "5Mx"}, "--abitrate"},
        {{"info", "--raw", "a"}, "--raw"},
        {{"info", "-loglevel", "error", "a"}, "-loglevel works only with convert"},
        {{"--threads", "2"}, "missing COMMAND"},
        {{"convert", "a", "b", "-map", "0"}, "-map 0:a:N"},
        {{"convert", "a", "b.mkv", "-c:v", "copy"}, "encoded afresh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        // The message matters as well as the type, so the error is caught by hand, and a line that
        // parses without one has to be reported as a failure.
        try {
            parse(c.args);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

TEST(CommandLineValues, TimesInFfmpegSyntax) {
    struct Case {
        const char* text;
        bool ok;
        double seconds;
    };
    // Fields between colons count in sixties from the right, so 0:01:02.5 is 60 + 2.5 = 62.5
    // seconds. At most three fields are taken, and a negative time is refused.
    const Case cases[] = {
        {"2.5", true, 2.5},    {"90", true, 90},         {"1:30", true, 90}, {"0:01:02.5", true, 62.5},
        {"1500ms", true, 1.5}, {"250000us", true, 0.25}, {"-1", false, 0},   {"soon", false, 0},
        {"1:2:3:4", false, 0}, {"", false, 0},
    };
    for (const Case& c : cases) {
        double s = -1;
        EXPECT_EQ(xwmvapp::parseSeconds(c.text, s), c.ok) << c.text;
        // After a refusal only the return value counts; what is left in the variable is not
        // checked.
        if (c.ok) {
            EXPECT_DOUBLE_EQ(s, c.seconds) << c.text;
        }
    }
}

TEST(CommandLineValues, BitRatesInFfmpegSyntax) {
    struct Case {
        const char* text;
        bool ok;
        int64_t bits;
    };
    // k and M are powers of ten and Ki is a power of two, so 128k is 128000 but 1Ki is 1024. A
    // fraction is fine before a suffix, while an unknown suffix, a minus sign or an empty text is
    // refused.
    const Case cases[] = {
        {"128000", true, 128000}, {"128k", true, 128000}, {"2M", true, 2000000},
        {"1.5M", true, 1500000},  {"1Ki", true, 1024},    {"12x", false, 0},
        {"", false, 0},           {"-5k", false, 0},      {"3G", false, 0},
    };
    for (const Case& c : cases) {
        int64_t b = -1;
        EXPECT_EQ(xwmvapp::parseBitRate(c.text, b), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(b, c.bits) << c.text;
        }
    }
}

}  // namespace
