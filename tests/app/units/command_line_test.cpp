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

// Feeds argument lists to parseCommandLine and checks the fields of the CommandLine that comes
// back, or the text of the UsageError thrown. parse puts the program name in front and builds the
// argv array that main would get, so the tests list just what a user types. Times and bit rates
// are also tested directly through parseSeconds and parseBitRate.
CommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "xwmv");
    std::vector<char*> argv;
    // The pointers reach into the strings of args, so the program name has to be inserted before
    // they are taken: a later insert could move the strings.
    for (std::string& a : args) argv.push_back(&a[0]);
    // argv ends with a null pointer, as in main, and args.size() doesn't count it.
    argv.push_back(nullptr);
    return xwmvapp::parseCommandLine(static_cast<int>(args.size()), argv.data());
}

TEST(CommandLineParse, ClustersAttachedValuesAndFfmpegSpellingsMeanTheLongOptions) {
    // -yqv is three switches in one. As -i names the input, the one free argument is the output.
    // 1:30 is 90 s, and M and k count in thousands, so 1.5M is 1500000. The codec names of FFmpeg
    // turn into the module's: wmav2 becomes wma8x.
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

    // With an output folder given, the free arguments are all inputs; the last one is not taken as
    // the output.
    CommandLine b = parse({"convert", "-j4", "-owav", "--to=wav", "x.wma", "y.wma"});
    EXPECT_EQ(b.convert.jobs, 4);
    EXPECT_EQ(b.convert.outputDir, "wav");
    EXPECT_EQ(b.convert.inputs, (std::vector<std::string>{"x.wma", "y.wma"}));

    // -an is read as one FFmpeg option, not as a cluster of -a and -n, while -fnut is -f with its
    // value attached. A lone dash is a file name.
    CommandLine c = parse({"convert", "-an", "-fnut", "in.mkv", "-"});
    EXPECT_TRUE(c.convert.noAudio);
    EXPECT_EQ(c.convert.outputFormat, "nut");
    EXPECT_EQ(c.convert.output, "-");
}

// An option that needs a value takes the next argument whatever it looks like. So -ss becomes the
// folder of -o, and hasStart stays false.
TEST(CommandLineParse, AValueThatLooksLikeAnOptionStaysAValue) {
    CommandLine a = parse({"convert", "--meta", "title=-t", "-o", "-ss", "in.wav"});
    ASSERT_EQ(a.convert.meta.size(), 1u);
    EXPECT_EQ(a.convert.meta[0].second, "-t");
    EXPECT_EQ(a.convert.outputDir, "-ss");
    EXPECT_FALSE(a.convert.hasStart);
}

TEST(CommandLineParse, CommandSwitchesAndVersion) {
    EXPECT_TRUE(parse({"info", "--json", "a.wmv"}).infoJson);
    EXPECT_TRUE(parse({"formats", "--raw"}).formatsRaw);
    EXPECT_EQ(parse({"--version"}).command, "version");
    EXPECT_EQ(parse({"--module", "m.so", "list"}).modulePath, "m.so");
}

TEST(CommandLineParse, WrongLinesNameTheOption) {
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    // Each case pairs a wrong line with words its message must hold. In -yz the y is valid, so z
    // alone is named; a bad value after FFmpeg's -ss or -c:v is reported under the long option;
    // --raw is known, but to formats and not to info.
    const Case cases[] = {
        {{"convert", "a", "b", "-start", "3"}, "did you mean --start"},
        {{"convert", "a", "b", "-vf", "scale=1:1"}, "-vf"},
        {{"convert", "a", "b", "-yz"}, "unknown option -z"},
        {{"convert", "a", "b", "-j"}, "-j needs a value"},
        {{"convert", "a", "b", "--overwrite=1"}, "--overwrite takes no value"},
        {{"convert", "a", "b", "-f", "nosuchformat"}, "nosuchformat"},
        {{"convert", "a", "b", "-c:v", "h264"}, "--vcodec"},
        {{"convert", "a", "b", "-ss", "-5"}, "--start"},
        {{"convert", "a", "b", "--abitrate", "5Mx"}, "--abitrate"},
        {{"info", "--raw", "a"}, "--raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        try {
            parse(c.args);
            // Reached when parse did not throw. It records the failure without leaving the loop,
            // so the remaining cases still run.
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
    // Fields count from the right as seconds, minutes and hours: 0:01:02.5 is 60 + 2.5 = 62.5. A
    // fourth field, a negative time and empty text are refused.
    const Case cases[] = {
        {"2.5", true, 2.5},  {"90", true, 90},         {"1:30", true, 90},  {"0:01:02.5", true, 62.5},
        {"1500ms", true, 1.5}, {"250000us", true, 0.25}, {"-1", false, 0},  {"soon", false, 0},
        {"1:2:3:4", false, 0}, {"", false, 0},
    };
    for (const Case& c : cases) {
        double s = -1;
        EXPECT_EQ(xwmvapp::parseSeconds(c.text, s), c.ok) << c.text;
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
    // k and M are powers of 1000, and an added i makes them powers of 1024: 1Ki is 1024. On
    // refusal just the return value is checked, not what is left in b.
    const Case cases[] = {
        {"128000", true, 128000}, {"128k", true, 128000}, {"2M", true, 2000000}, {"1.5M", true, 1500000},
        {"1Ki", true, 1024},      {"12x", false, 0},      {"", false, 0},        {"-5k", false, 0},
        {"3G", false, 0},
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
