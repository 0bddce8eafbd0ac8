// Batch conversion: several inputs on several threads give the outputs each
// gives alone, and one broken input does not stop the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "app_process.h"
#include "ffmpeg_media.h"

using namespace apptest;

// Built with a sanitizer, xwmv's memory is mostly the sanitizer's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define XWMV_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang announces its sanitizers through __has_feature, GCC through the macros tested above. The
// call stands in an #if of its own because a compiler without __has_feature could not parse it on
// the line that asks whether it is defined.
#define XWMV_UNDER_SANITIZER 1
#endif
#endif

namespace {

// SetUp runs before each test, so every test has an in_ directory of its own, with freshly made
// inputs, and may add files to it. The stems differ (one, two, three, four, five) because a batch
// names its outputs by stem and refuses a clash.
class Batch : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so no test runs on a partial set of
    // inputs.
    void SetUp() override {
        ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi",
                                        "-i", "sine=duration=2:sample_rate=44100", "-ac", "2", "-c:v", "wmv2", "-c:a",
                                        "wmav2", in_.file("one.wmv")}));
        ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25:duration=2", "-f", "lavfi",
                                        "-i", "sine=frequency=800:duration=2:sample_rate=22050", "-c:v", "msmpeg4",
                                        "-c:a", "wmav1", in_.file("two.wmv")}));
        ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=2:sample_rate=32000", "-c:a",
                                        "wmav2", in_.file("three.wma")}));
        ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi",
                                        "-i", "sine=duration=2:sample_rate=44100", "-c:v", "mpeg4", "-c:a", "aac",
                                        in_.file("four.mp4")}));
        // The file exists and can be read, but it is 10000 times the letter B with no container
        // header. It therefore fails on its contents, not because it is absent.
        writeFile(in_.file("broken.wmv"), std::string(10000, '\x42'));
        // This sample is optional. inputs() looks for the copy, not the sample, so the tests work
        // with four good inputs or with five.
        if (exists(std::string(XWMV_TESTDATA_DIR) + "/wmv3-main-768x576.wmv"))
            writeFile(in_.file("five.wmv"), readFile(std::string(XWMV_TESTDATA_DIR) + "/wmv3-main-768x576.wmv"));
    }

    // The broken file goes in at index 1 (one, broken, two, three, ...), so good inputs stand on
    // both sides of it and the later ones show that the batch went on after the failure.
    std::vector<std::string> inputs(bool withBroken) const {
        std::vector<std::string> names{"one.wmv", "two.wmv", "three.wma", "four.mp4"};
        if (exists(in_.file("five.wmv"))) names.push_back("five.wmv");
        if (withBroken) names.insert(names.begin() + 1, "broken.wmv");
        std::vector<std::string> paths;
        for (const auto& n : names) paths.push_back(in_.file(n));
        return paths;
    }

    // Turns "/tmp/x/three.wma" into "three". Without a slash rfind gives npos, and npos + 1 wraps
    // to 0, so the whole name is kept.
    static std::string stem(const std::string& path) {
        std::string base = path.substr(path.rfind('/') + 1);
        return base.substr(0, base.rfind('.'));
    }

    TempDir in_;
};

// The good inputs are converted one by one first, then all together with the broken one on two
// jobs, and the files are compared byte for byte. This needs an encoder whose output does not vary
// between runs or with the jobs beside it.
TEST_F(Batch, EachOutputIsWhatTheFileGivesAloneAndOneBrokenInputFailsAlone) {
    for (const char* to : {"wav", "wmv"}) {
        SCOPED_TRACE(to);
        TempDir alone, together;
        for (const auto& input : inputs(false)) {
            // There is no --to here: the format has to come from the output's extension.
            RunResult r = xwmv({"convert", "-q", input, alone.file(stem(input) + "." + to)});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        // Nothing in the test creates "out", so the batch has to make the directory itself.
        std::vector<std::string> args{"convert", "--output-dir", together.file("out"), "--to", to, "--jobs", "2"};
        for (const auto& input : inputs(true)) args.push_back(input);
        RunResult r = xwmv(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("broken.wmv"), std::string::npos) << r.err;
        // The text stops before the total because that depends on the optional sample: 5 inputs
        // without it, 6 with it.
        EXPECT_NE(r.err.find("xwmv: 1 of"), std::string::npos) << r.err;
        for (const auto& input : inputs(false)) {
            const std::string name = stem(input) + "." + to;
            SCOPED_TRACE(name);
            ASSERT_TRUE(exists(together.file("out/" + name)));
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary files,
            // as EXPECT_EQ would.
            EXPECT_TRUE(readFile(together.file("out/" + name)) == readFile(alone.file(name)));
        }
        EXPECT_FALSE(exists(together.file("out/broken." + std::string(to))));
    }
}

// No --jobs is given, and no -q either, since the summary lines on standard error are counted.
// three.wma is left out: it has no video, and with --no-audio nothing of it would remain.
TEST_F(Batch, AllGoodInputsSucceedWithTheDefaultJobCountAndReportEachFile) {
    TempDir out;
    std::vector<std::string> args{"convert", "-o", out.path(), "--to", "y4m", "--no-audio"};
    for (const auto& input : inputs(false))
        if (input.find("three.wma") == std::string::npos) args.push_back(input);
    RunResult r = xwmv(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Takes off the six fixed arguments, from "convert" to "--no-audio": 9 arguments leave 3
    // inputs, 10 leave 4. Adding an option above means changing this number.
    const size_t count = args.size() - 6;
    EXPECT_EQ(out.entries().size(), count);
    size_t reported = 0;
    for (const auto& line : lines(r.err))
        if (line.find(".y4m: video") != std::string::npos) ++reported;
    EXPECT_EQ(reported, count) << r.err;
}

// one.wmv and one.wma differ only in extension, so both would become one.wav. The clash must fail
// with status 1, yet still leave a single output; the test does not fix which input supplies it.
TEST_F(Batch, TwoInputsWithTheSameNameDoNotOverwriteEachOther) {
    TempDir other, out;
    writeFile(other.file("one.wma"), readFile(in_.file("three.wma")));
    RunResult r = xwmv({"convert", "-q", "-o", out.path(), "--to", "wav", in_.file("one.wmv"), other.file("one.wma")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("would be the same"), std::string::npos) << r.err;
    EXPECT_EQ(out.entries(), std::vector<std::string>{"one.wav"});
}

// Eight jobs at once on eight copies of the files: each output is still what
// its file gives alone (and, in the ThreadSanitizer build, no race shows).
TEST_F(Batch, EightJobsAtOnceGiveWhatEachFileGivesAlone) {
    TempDir copies, alone, together;
    std::vector<std::string> args{"convert", "-q", "--output-dir", together.file("out"), "--to", "wmv", "--jobs", "8"};
    const std::vector<std::string> sources = inputs(false);
    // Two copies of four sources fill the eight jobs exactly; with the optional sample there are
    // ten files and two have to wait.
    for (int copy = 0; copy < 2; ++copy) {
        for (const auto& input : sources) {
            // The copy number goes before the extension: one.wmv becomes one-0.wmv and one-1.wmv.
            // Equal stems would be refused as the same output.
            const std::string name = stem(input) + "-" + std::to_string(copy) + input.substr(input.rfind('.'));
            writeFile(copies.file(name), readFile(input));
            args.push_back(copies.file(name));
        }
    }
    RunResult r = xwmv(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // One conversion alone serves as the reference for both copies, as their bytes are the same.
    for (const auto& input : sources) {
        RunResult one = xwmv({"convert", "-q", input, alone.file(stem(input) + ".wmv")});
        ASSERT_EQ(one.status, 0) << one.err;
        for (int copy = 0; copy < 2; ++copy) {
            const std::string name = stem(input) + "-" + std::to_string(copy) + ".wmv";
            SCOPED_TRACE(name);
            EXPECT_TRUE(readFile(together.file("out/" + name)) == readFile(alone.file(stem(input) + ".wmv")));
        }
    }
}

// The state of each job holds its own file names only: the memory of a batch
// does not grow with the square of its inputs.
TEST_F(Batch, MemoryStaysFlatInTheNumberOfInputs) {
    // Runs a batch of count missing files and answers its peak memory. The status and the "64 of
    // 64 files failed" line prove that every job was really tried, so the figure covers the whole
    // list.
    auto peakKb = [&](size_t count) {
        TempDir out;
        std::vector<std::string> args{"convert", "-q", "-o", out.path(), "--to", "wav", "--jobs", "2"};
        // Long names of files that do not exist: each job fails at once.
        for (size_t i = 0; i < count; ++i) args.push_back(in_.file(std::string(120, 'n') + std::to_string(i) + ".wma"));
        RunResult r = xwmv(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("xwmv: " + std::to_string(count) + " of " + std::to_string(count) + " files failed"),
                  std::string::npos);
        return r.maxRssKb;
    };
    // Taking the difference removes what the program needs in any case. The limit is in KB: 64 MB
    // for 4032 more inputs, or about 16 KB each.
    const long few = peakKb(64), many = peakKb(4096);
    // Copying every input's name into every job's state would take 4096 x 4096
    // x ~160 bytes, over 2 GB; one copy of the list is about 1 MB.
    EXPECT_LT(many - few, 64 * 1024) << few << " KB for 64 inputs, " << many << " KB for 4096";
}

// Runs the same batch twice, first with plain progress lines and then under a pseudo-terminal, and
// checks that neither style shows up in the other.
TEST_F(Batch, ProgressNamesTheFilesDoneTheOnesConvertingAndTheTimeLeft) {
    const std::vector<std::string> files = inputs(false);
    const std::string count = std::to_string(files.size());
    // --progress: plain lines, for scripts.
    TempDir out;
    // The order matters further down: index 1 is --progress and index 4 the output directory, and
    // both are changed by position for the second run.
    std::vector<std::string> args{"convert", "--progress", "-j2", "-o", out.file("out"), "--to", "wav"};
    args.insert(args.end(), files.begin(), files.end());
    RunResult r = xwmv(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> progress;
    for (const auto& line : lines(r.err))
        if (line.rfind("progress: ", 0) == 0) progress.push_back(line);
    // With two lines or more, the first and last checks below look at different lines.
    ASSERT_GE(progress.size(), 2u) << r.err;
    // Two jobs start at once: either may be first to say so.
    EXPECT_TRUE(std::regex_search(progress.front(),
                                  std::regex("^progress: 0 of " + count + " done; converting (one|two)\\.wmv")))
        << r.err;
    EXPECT_EQ(progress.back(), "progress: " + count + " of " + count + " done") << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);

    // On a terminal, one line rewritten in place, with each converting file's percent.
    TempDir term;
    // The directory is replaced before the erase, which moves it from index 4 to index 3. Without
    // --progress the program has to choose the rewritten line because it sees a terminal.
    args[4] = term.file("out");
    args.erase(args.begin() + 1);
    RunOptions o;
    o.terminal = true;
    r = xwmv(args, o);
    ASSERT_EQ(r.status, 0) << r.err;
    // Matches for example "\r1 of 4 done; converting two.wmv 37%". The digits in the extension's
    // class are there for four.mp4.
    EXPECT_TRUE(
        std::regex_search(r.err, std::regex("\r[0-9]+ of " + count + " done; converting [a-z]+\\.[a-z0-9]+ [0-9]+%")))
        << r.err;
    EXPECT_EQ(r.err.find("progress: "), std::string::npos);
}

// Past what the process's picture budget holds, more jobs wait instead of
// taking more memory: --jobs 16 peaks where --jobs 8 does, under 600 MB for
// 720p, and writes every output.
TEST_F(Batch, MoreJobsThanTheMemoryBudgetHoldsWaitRatherThanGrow) {
#ifdef XWMV_UNDER_SANITIZER
    // GTEST_SKIP returns from the test, so nothing below it runs in such a build.
    GTEST_SKIP() << "peak memory under a sanitizer is the sanitizer's";
#endif
    TempDir copies;
    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=2", "-c:v", "wmv2",
                                    "-b:v", "2M", copies.file("720p.wmv")}));
    const std::string bytes = readFile(copies.file("720p.wmv"));
    std::vector<std::string> inputs;
    // Sixteen inputs let --jobs 16 have a file for every job. Both runs get this same list, so
    // they differ only in the number of jobs.
    for (int i = 0; i < 16; ++i) {
        inputs.push_back(copies.file("in" + std::to_string(i) + ".wmv"));
        writeFile(inputs.back(), bytes);
    }
    // Also checks that every input gave an output: a run that dropped files could otherwise pass
    // with a low peak.
    auto peakKb = [&](int jobs) {
        TempDir out;
        std::vector<std::string> args{"convert",  "-q",   "--vcodec", "wmv2x",  "-o",
                                      out.path(), "--to", "wmv",      "--jobs", std::to_string(jobs)};
        args.insert(args.end(), inputs.begin(), inputs.end());
        RunResult r = xwmv(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(out.entries().size(), inputs.size());
        return r.maxRssKb;
    };
    // The margin is an eighth: if eight jobs peak at 400000 KB, sixteen must stay under 450000.
    // The fixed limit after it catches the case where both runs are equally too large.
    const long eight = peakKb(8), sixteen = peakKb(16);
    EXPECT_LT(sixteen, eight + eight / 8) << eight << " KB at --jobs 8, " << sixteen << " KB at --jobs 16";
    EXPECT_LT(sixteen, 600 * 1000) << "KB at --jobs 16";
}

}  // namespace
