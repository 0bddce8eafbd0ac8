// --threads: the runtime's worker count changes how fast, never what is
// written, when reading Windows Media and when writing it.
#include <gtest/gtest.h>

#include "app_process.h"
#include "ffmpeg_media.h"
#include "suite_temp_dir.h"

using namespace apptest;

namespace {

// Runs the same conversion with 1, 2, 4 and 8 threads and compares the outputs byte for byte. The
// suite first makes one MPEG-4 and PCM source and one Windows Media source, so that the cases
// cover writing, reading and both at once.
class Threads : public SuiteTempDirTest {
protected:
    static void SetUpTestSuite() {
        // The suite's folder is used for the recipes below, so the base has to set it up first.
        SuiteTempDirTest::SetUpTestSuite();
        // Several segments and runs of pictures: 6 s with a key frame every second.
        const std::vector<support::MediaRecipe> makes = {
            {"source.mkv",
             {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25:duration=6", "-f", "lavfi", "-i",
              "sine=frequency=440:duration=6:sample_rate=44100", "-ac", "2", "-c:v", "mpeg4", "-q:v", "2", "-c:a",
              "pcm_s16le"}},
            {"source.wmv",
             {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25:duration=6", "-f", "lavfi", "-i",
              "sine=frequency=440:duration=6:sample_rate=44100", "-ac", "2", "-c:v", "wmv2", "-g", "25", "-b:v", "1M",
              "-c:a", "wmav2"}},
        };
        ASSERT_EQ(support::MakeMedia(suiteDir().path(), makes), "");
    }
    static std::string media(const std::string& name) { return suiteDir().file(name); }
};

TEST_F(Threads, OutputIsTheSameForAnyNumberOfThreads) {
    struct Case {
        const char* input;
        const char* output;
        // A null codec means that the option is left off the command line; acodec defaults to null
        // so that most rows can omit it.
        const char* vcodec;
        const char* acodec = nullptr;
    };
    // WMA Lossless codes its 1.5 s segments on the workers too.
    for (const Case& c :
         {Case{"source.mkv", "out.wmv", "wmv2x"}, Case{"source.mkv", "wmv3.wmv", "wmv3x"},
          Case{"source.wmv", "out.y4m", nullptr}, Case{"source.wmv", "out.wav", nullptr},
          Case{"source.wmv", "again.wmv", "wmv1x"}, Case{"source.mkv", "lossless.wma", nullptr, "wmalsl"}}) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        TempDir t;
        std::string first;
        // The single-thread run has to stay first, as its bytes are what the others are held
        // against.
        for (const char* threads : {"1", "2", "4", "8"}) {
            // The count goes in front, as in "4-out.wmv", so the extension that names the output
            // stays at the end.
            const std::string out = t.file(std::string(threads) + "-" + c.output);
            std::vector<std::string> args = {"convert", "-q", "--threads", threads, media(c.input), out};
            if (c.vcodec) args.insert(args.end(), {"--vcodec", c.vcodec});
            if (c.acodec) args.insert(args.end(), {"--acodec", c.acodec});
            RunResult r = xwmv(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string bytes = readFile(out);
            // Equal but nearly empty files would prove nothing. The check also keeps first from
            // staying empty after the first round, which the test below relies on.
            ASSERT_GT(bytes.size(), 10000u);
            if (first.empty())
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << "--threads " << threads << " differs from --threads 1";
        }
    }
}

}  // namespace
