// A batch split across the machines of a cluster, as a scheduler runs it:
// the parts of one list side by side on a shared folder (--shard), a rerun
// that resumes (--skip-existing) and the lines a scheduler collects
// (--report).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

#include "app_media.h"
#include "app_process.h"
#include "ffmpeg_media.h"
#include "suite_temp_dir.h"

using namespace apptest;

namespace {

// 32 does not divide by 3, so the three parts cannot all take the same number of inputs.
constexpr int kInputs = 32;

// One report line, taken apart.
struct ReportLine {
    // The error is empty when the report says null.
    std::string input, output, status, error;
    // A report line gives digits only, so -1 can only mean that no value was read.
    long long bytes = -1;
};

// Answers the report's lines in file order. A line that does not match as a whole fails the test
// and is left out, so the callers' size checks notice it as well.
std::vector<ReportLine> readReport(const std::string& path) {
    // Groups 1 to 4 are the input, output, status and bytes. Group 5 is the error as written, null
    // or quoted, and group 6 only the text inside the quotes. With "bytes": 512, "error": null,
    // group 4 is 512 and group 6 stays empty. Paths that contain a quote do not match.
    static const std::regex line(
        "\\{\"input\": \"([^\"]*)\", \"output\": \"([^\"]*)\", \"status\": \"(converted|skipped|failed)\", "
        "\"seconds\": [0-9]+\\.[0-9]{3}, \"bytes\": ([0-9]+), \"error\": (null|\"(.*)\")\\}");
    std::vector<ReportLine> out;
    for (const std::string& text : lines(readFile(path))) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(text, m, line)) << text;
        // EXPECT_TRUE does not stop the loop. Without this line std::stoll would get an empty
        // string and throw.
        if (m.empty()) continue;
        // The struct has the error before the bytes and the report the other way round, hence
        // group 6 before group 4.
        out.push_back({m[1], m[2], m[3], m[6], std::stoll(m[4])});
    }
    return out;
}

// The suite shares two sources: clip.wmv, short enough to be converted dozens of times, and
// long.mkv, whose 30 seconds leave time to kill a conversion halfway. The tests only read them.
class ClusterBatch : public SuiteTempDirTest {
protected:
    static void SetUpTestSuite() {
        SuiteTempDirTest::SetUpTestSuite();
        // MakeMedia answers a string that is empty on success, so a failure shows its text here.
        ASSERT_EQ(
            support::MakeMedia(suiteDir().path(), {{"clip.wmv", smallWmvArguments()},
                                                   {"long.mkv",
                                                    {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=30",
                                                     "-c:v", "mpeg4", "-q:v", "5"}}}),
            "");
    }

    // kInputs copies of the small clip, in, each under its own name.
    std::vector<std::string> makeInputs(const TempDir& in) const {
        // All the copies have the same bytes; only their names tell them apart.
        const std::string bytes = readFile(suiteDir().file("clip.wmv"));
        std::vector<std::string> paths;
        for (int i = 0; i < kInputs; ++i) {
            paths.push_back(in.file("clip" + std::to_string(i) + ".wmv"));
            writeFile(paths.back(), bytes);
        }
        return paths;
    }

    // Runs the parts side by side, each given the inputs in an order of its own.
    static std::vector<int> runParts(const std::vector<std::string>& inputs, const std::vector<std::string>& options,
                                     int parts) {
        // Every part is started before any is waited for. Waiting inside the first loop would run
        // them one after another, and they would never meet in the shared folder.
        std::vector<int> pids;
        for (int k = 1; k <= parts; ++k) {
            std::vector<std::string> order = inputs;
            // With 32 inputs, parts 1, 2 and 3 are rotated to begin at 7, 14 and 21, and part 2 is
            // then reversed. Each input is converted once only if the split does not depend on the
            // order of the arguments. The inputs must not be empty, as the remainder is taken by
            // their number.
            std::rotate(order.begin(), order.begin() + (k * 7) % order.size(), order.end());
            if (k % 2 == 0) std::reverse(order.begin(), order.end());
            std::vector<std::string> argv{xwmvPath(), "convert", "--shard",
                                          std::to_string(k) + "/" + std::to_string(parts)};
            argv.insert(argv.end(), options.begin(), options.end());
            argv.insert(argv.end(), order.begin(), order.end());
            pids.push_back(spawn(argv));
        }
        std::vector<int> statuses;
        // Waits in starting order, so the status at index 0 belongs to part 1 whichever part ends
        // first.
        for (int pid : pids) {
            bool signaled = false;
            statuses.push_back(waitFor(pid, signaled));
        }
        return statuses;
    }
};

// Maps each name in the directory to its inode, hidden files included. An output replaced by a
// newly written file gets another inode even if its bytes are the same, so comparing two of these
// maps shows whether files were replaced.
std::map<std::string, ino_t> outputsIn(const std::string& dir) {
    std::map<std::string, ino_t> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        struct stat st {};
        stat(entry.path().c_str(), &st);
        names[entry.path().filename().string()] = st.st_ino;
    }
    return names;
}

// Three steps: a full run in three parts, each part alone on nine inputs, and a rerun with
// --skip-existing over the first run's outputs and report.
TEST_F(ClusterBatch, ThreePartsSideBySideWriteEachOutputOnceAndARerunResumesWithNothingToDo) {
    TempDir in, work;
    const std::vector<std::string> inputs = makeInputs(in);
    // The report lies beside the output directory, not in it, so it is not counted among the
    // outputs.
    const std::string out = work.file("out"), report = work.file("report.jsonl");
    const std::vector<std::string> options{"-q", "--output-dir", out, "--to", "wav", "--jobs", "2", "--report", report};
    EXPECT_EQ(runParts(inputs, options, 3), (std::vector<int>{0, 0, 0}));

    // Every output once, nothing hidden beside them.
    const std::map<std::string, ino_t> written = outputsIn(out);
    // 32 entries, with each of the 32 expected names among them, leave no room for a stray or
    // hidden file.
    EXPECT_EQ(written.size(), size_t(kInputs));
    for (int i = 0; i < kInputs; ++i) EXPECT_TRUE(written.count("clip" + std::to_string(i) + ".wav")) << i;
    // The report accounts for every input once, converted, by one of the parts.
    std::vector<ReportLine> lines = readReport(report);
    // The three processes write to one report. A lost line would make the count too low, and two
    // mixed lines would not match in readReport.
    ASSERT_EQ(lines.size(), size_t(kInputs));
    std::map<std::string, int> seen;
    for (const ReportLine& l : lines) {
        ++seen[l.input];
        EXPECT_EQ(l.status, "converted") << l.input << ": " << l.error;
        EXPECT_EQ(l.output, out + "/" + std::filesystem::path(l.input).stem().string() + ".wav");
        // The size in the report must be that of the finished file on disk.
        EXPECT_EQ(l.bytes, static_cast<long long>(std::filesystem::file_size(l.output)));
        EXPECT_EQ(l.error, "");
    }
    for (const std::string& input : inputs) EXPECT_EQ(seen[input], 1) << input;

    // Each part alone takes a share, not the whole list.
    for (int k = 1; k <= 3; ++k) {
        // A new directory for each part, so the count below is that part's own. Fewer than nine is
        // all that is asked: how evenly the inputs are shared is not checked.
        TempDir alone;
        RunResult r =
            xwmv({"convert", "--shard", std::to_string(k) + "/3", "--output-dir", alone.path(), "--to", "wav", "-q",
                  inputs[0], inputs[1], inputs[2], inputs[3], inputs[4], inputs[5], inputs[6], inputs[7], inputs[8]});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_LT(alone.entries().size(), 9u) << "part " << k;
    }

    // The rerun finds every output there: it converts nothing, touches
    // nothing, and says so in the report.
    EXPECT_EQ(runParts(inputs, {"-q", "--output-dir", out, "--to", "wav", "--skip-existing", "--report", report}, 3),
              (std::vector<int>{0, 0, 0}));
    // Equal names and equal inodes: no output was added, removed or replaced.
    EXPECT_EQ(outputsIn(out), written);
    lines = readReport(report);
    // The rerun appends to the report and does not start it anew: 32 old lines and 32 new ones
    // make 64.
    ASSERT_EQ(lines.size(), size_t(2 * kInputs));
    std::map<std::string, int> skipped;
    // Starts at index 32, past the lines of the first run.
    for (size_t i = kInputs; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].status, "skipped") << lines[i].input;
        EXPECT_EQ(lines[i].bytes, static_cast<long long>(std::filesystem::file_size(lines[i].output)));
        ++skipped[lines[i].input];
    }
    for (const std::string& input : inputs) EXPECT_EQ(skipped[input], 1) << input;
}

// auto takes the part from the scheduler's environment: the same inputs as
// the part named by hand.
TEST_F(ClusterBatch, AutoTakesThePartFromKubernetesOrSlurm) {
    TempDir in;
    const std::vector<std::string> inputs = makeInputs(in);
    // Runs one part under a given environment and answers the names of its outputs, which show
    // which inputs the part took.
    auto outputsOf = [&](const std::vector<std::string>& environment, const std::string& shard) {
        TempDir out;
        // env removes both index variables first, so a value from the machine running the test
        // cannot leak in. Its options must come before the assignments, and those before the
        // program.
        std::vector<std::string> argv{"env", "-u", "JOB_COMPLETION_INDEX", "-u", "SLURM_ARRAY_TASK_ID"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(),
                    {xwmvPath(), "convert", "-q", "--shard", shard, "--output-dir", out.path(), "--to", "wav"});
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        RunResult r = run(argv);
        EXPECT_EQ(r.status, 0) << shard << ": " << r.err;
        std::vector<std::string> names = out.entries();
        // Sorted, so that two runs compare by their names and not by the order of listing.
        std::sort(names.begin(), names.end());
        return names;
    };
    // A part named by hand counts from 1 but the schedulers' index here counts from 0, so index 1
    // is part 2.
    const std::vector<std::string> second = outputsOf({}, "2/4");
    // If this part had no inputs, every comparison below would hold between empty lists and prove
    // nothing.
    EXPECT_FALSE(second.empty());
    struct Case {
        std::vector<std::string> environment;
        const char* shard;
    };
    // Every row must come to part 2 of 4. The count is either written after "auto/" or taken from
    // the environment. With a lowest index of 1, task 2 is 2 - 1 + 1 = 2; without one, task 1 is 1
    // + 1 = 2.
    const Case cases[] = {
        {{"JOB_COMPLETION_INDEX=1"}, "auto/4"},
        {{"JOB_COMPLETION_INDEX=1", "JOB_COMPLETIONS=4"}, "auto"},
        {{"SLURM_ARRAY_TASK_ID=1", "SLURM_ARRAY_TASK_COUNT=4"}, "auto"},
        // An array numbered from 1 (--array=1-4).
        {{"SLURM_ARRAY_TASK_ID=2", "SLURM_ARRAY_TASK_MIN=1", "SLURM_ARRAY_TASK_COUNT=4"}, "auto"},
        {{"SLURM_ARRAY_TASK_ID=1"}, "auto/4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment.front() + " " + c.shard);
        EXPECT_EQ(outputsOf(c.environment, c.shard), second);
    }
}

// The first table has shards that are wrong in themselves. The second loop has well-formed options
// that are refused because an output file is named in place of a directory.
TEST_F(ClusterBatch, AWrongShardOrAClusterOptionWithoutOutputDirIsAWrongCommandLine) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::string clip = suiteDir().file("clip.wmv");
    const Case cases[] = {
        {{"--shard", "0/3"}, "counts from 1"}, {{"--shard", "4/3"}, "counts from 1"},         {{"--shard", "2"}, "K/N"},
        {{"--shard", "1/0"}, "count"},         {{"--shard", "auto"}, "JOB_COMPLETION_INDEX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        TempDir out;
        // With both index variables removed, "auto" finds no part even when the tests themselves
        // run as a scheduler's job.
        std::vector<std::string> argv{"env",      "-u",      "JOB_COMPLETION_INDEX", "-u",      "SLURM_ARRAY_TASK_ID",
                                      xwmvPath(), "convert", "--output-dir",         out.path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(clip);
        RunResult r = run(argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    TempDir t;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--shard", "1/2"}, {"--skip-existing"}, {"--report", t.file("r.jsonl")}}) {
        std::vector<std::string> all{"convert", clip, t.file("out.wav")};
        all.insert(all.end(), args.begin(), args.end());
        RunResult r = xwmv(all);
        EXPECT_EQ(r.status, 2) << args.front();
        EXPECT_NE(r.err.find("works only with --output-dir"), std::string::npos) << r.err;
    }
    // The refusal must come before any work: neither the output nor the report may have been
    // created.
    EXPECT_FALSE(exists(t.file("out.wav")));
    EXPECT_FALSE(exists(t.file("r.jsonl")));
}

// A part killed outright (SIGKILL: nothing can clean up) leaves at most its
// hidden file, never a file under the output's name: the rerun converts that
// input rather than taking the remains for a finished output.
TEST_F(ClusterBatch, AnOutputCutOffByAKilledPartIsConvertedAgainNotSkipped) {
    TempDir out;
    const std::string input = suiteDir().file("long.mkv");
    // One thread keeps the conversion slow, so that the signal arrives before it ends.
    const std::vector<std::string> argv{xwmvPath(),     "convert",  "-q",   "--threads", "1",
                                        "--output-dir", out.path(), "--to", "wmv",       input};
    const int pid = spawn(argv);
    bool writing = false;
    // Looks every millisecond, up to 20000 times, so for some 20 seconds, until anything appears
    // in the directory. The loop ends in either case, and the program is killed and waited for
    // below.
    for (int i = 0; i < 20000 && !writing; ++i) {
        writing = !out.entries().empty();
        if (!writing) usleep(1000);
    }
    // The kill and the wait come before the ASSERTs, because a failed ASSERT returns at once and
    // would leave the program running.
    kill(pid, SIGKILL);
    bool signaled = false;
    waitFor(pid, signaled);
    ASSERT_TRUE(writing);
    // After the wait no process is left that could still create this file. If it exists, the
    // conversion was not cut off and the rest would test nothing.
    ASSERT_FALSE(exists(out.file("long.wmv"))) << "the run finished before it was killed";

    // Uses the same directory, with whatever the killed run left in it.
    RunResult r = xwmv({"convert", "--skip-existing", "--output-dir", out.path(), "--to", "wmv", "--report",
                        out.file("report.jsonl"), input});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<ReportLine> lines = readReport(out.file("report.jsonl"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].status, "converted");
    // 30 seconds at 25 frames give 750: the output is the whole clip and not the part written
    // before the kill.
    EXPECT_EQ(decodedVideoFrames(out.file("long.wmv")), 750);
}

// A failed input is a report line of its own, with the error, and the batch's
// status says it failed.
TEST_F(ClusterBatch, AFailedInputIsReportedWithItsError) {
    TempDir in, out;
    writeFile(in.file("broken.wmv"), std::string(10000, '\x42'));
    writeFile(in.file("good.wmv"), readFile(suiteDir().file("clip.wmv")));
    RunResult r = xwmv({"convert", "-q", "--output-dir", out.file("o"), "--to", "wav", "--report",
                        out.file("report.jsonl"), in.file("broken.wmv"), in.file("good.wmv")});
    EXPECT_EQ(r.status, 1);
    std::vector<ReportLine> lines = readReport(out.file("report.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    // The jobs may end in either order. Sorted by path, broken.wmv comes before good.wmv, which
    // fixes the indexes used below.
    std::sort(lines.begin(), lines.end(), [](const ReportLine& a, const ReportLine& b) { return a.input < b.input; });
    EXPECT_EQ(lines[0].status, "failed");
    EXPECT_NE(lines[0].error.find("broken.wmv"), std::string::npos) << lines[0].error;
    // A failed input has no output to measure, and the report gives 0 for it.
    EXPECT_EQ(lines[0].bytes, 0);
    EXPECT_EQ(lines[1].status, "converted");
}

}  // namespace
