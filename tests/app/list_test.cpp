// "xwmv list" and "xwmv formats", with the runtime and without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "app_process.h"
#include "ffmpeg_media.h"

using namespace apptest;

namespace {

// Runs xwmv and checks what its listing commands print when the runtime is there, when it is
// missing and when another library sits in its place. codecLines cuts the codec table out of a
// listing, from the line after the "codecs" heading to the next empty line, and
// expectEverythingRegistered compares that table row by row. lonelyModule supplies the patched
// copy of the module that the tests without the real runtime pass through --module. The tests on
// module copies work in fresh temporary directories, so a log or output found there comes from
// that test's own runs.
std::vector<std::string> codecLines(const std::string& out) {
    std::vector<std::string> codecs;
    bool inCodecs = false;
    for (const auto& line : lines(out)) {
        if (line.rfind("codecs", 0) == 0) {
            inCodecs = true;
            continue;
        }
        // The empty line closes the table, so the formats and protocols printed after it are not
        // counted as codecs. Without a "codecs" heading the result is empty, and the caller's size
        // check reports it.
        if (inCodecs && line.empty()) break;
        if (inCodecs) codecs.push_back(line);
    }
    return codecs;
}

// Rows are compared by position, so a change of order fails as surely as a missing codec. The
// ASSERT in here leaves only this helper; the calling test goes on with its own checks.
void expectEverythingRegistered(const std::string& out) {
    const char* expected[][4] = {
        {"wmv3x", "encoder", "video", "0xd74d5633"},  {"wmv2x", "encoder", "video", "0xd74d5632"},
        {"wmv1x", "encoder", "video", "0xd74d5631"},  {"wma9x", "encoder", "audio", "0xd74d4139"},
        {"wma8x", "encoder", "audio", "0xd74d4138"},  {"wma7x", "encoder", "audio", "0xd74d4137"},
        {"wmalsl", "encoder", "audio", "0xd74d414c"}, {"wmv3x", "decoder", "video", "0xd74d5633"},
        {"wma9", "decoder", "audio", "0xd74d4139"},
    };
    std::vector<std::string> codecs = codecLines(out);
    // This has to stop the helper: the loop below indexes nine rows and would read past the end of
    // a shorter table.
    ASSERT_EQ(codecs.size(), 9u) << out;
    for (size_t i = 0; i < 9; ++i) {
        // regex_match must cover the whole line, so an additional column fails while any amount of
        // padding between the four columns passes.
        std::regex row("\\s*" + std::string(expected[i][0]) + "\\s+" + expected[i][1] + "\\s+" + expected[i][2] +
                       "\\s+" + expected[i][3] + "\\s*");
        EXPECT_TRUE(std::regex_match(codecs[i], row)) << "row " << i << ": " << codecs[i];
    }
    EXPECT_TRUE(std::regex_search(out, std::regex("output\\s+xwmv\\s+wmv format\\s+extensions: wmv,asf,wma"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("input\\s+xwmv\\s+wmv format"))) << out;
    // The repeated group lets other protocol lines stand between the heading and NONE, which needs
    // a line of its own.
    EXPECT_TRUE(std::regex_search(out, std::regex("protocols:\\n(.*\\n)*\\s+NONE\\n"))) << out;
}

TEST(List, ShowsTheNineCodecsInOrderBothFormatsAndTheNoneProtocol) {
    TempDir cwd;
    RunOptions o;
    o.cwd = cwd.path();
    RunResult r = xwmv({"list"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    expectEverythingRegistered(r.out);
    EXPECT_NE(r.out.find("runtime: loaded"), std::string::npos) << r.out;
    // With the runtime at hand the module writes no log.
    EXPECT_FALSE(exists(cwd.file("velk.log")));
}

// The module alone in a directory, so the runtime it looks for beside itself
// is missing. The build's library folder in its run path is blotted out
// (same length, a folder that does not exist), or the loader would find the
// runtime there.
std::string lonelyModule(const TempDir& dir) {
    std::string bytes = readFile(std::string(XWMV_LIB_DIR) + "/libxwmv.so");
    const std::string lib = XWMV_LIB_DIR;
    // One slash and size minus one letters keep the length: "/opt/lib", 8 characters, becomes
    // "/zzzzzzz". A different length would shift everything behind it in the binary and break the
    // offsets stored there.
    const std::string blot = "/" + std::string(lib.size() - 1, 'z');
    // The path can occur more than once, so every occurrence is overwritten. The search resumes
    // one character after the last match, and the equal length keeps the positions valid.
    for (size_t at = bytes.find(lib); at != std::string::npos; at = bytes.find(lib, at + 1))
        bytes.replace(at, lib.size(), blot);
    const std::string path = dir.file("libxwmv.so");
    writeFile(path, bytes);
    return path;
}

TEST(List, WithoutTheRuntimeEverythingIsRegisteredAndTheLogGainsOneLinePerStart) {
    TempDir lonely;
    const std::string module = lonelyModule(lonely);
    // A log that already has content shows that the module appends to it and does not start it
    // afresh.
    writeFile(lonely.file("velk.log"), "earlier line\n");
    RunOptions o;
    o.cwd = lonely.path();
    RunResult r = xwmv({"--module", module, "list"}, o);
    // A missing runtime is no error for list: it reports the state and still exits with 0.
    ASSERT_EQ(r.status, 0) << r.err;
    expectEverythingRegistered(r.out);
    // The listing says why; the module's log keeps its one line per start.
    EXPECT_NE(r.out.find("runtime: NOT loaded: wmvcore.dll (libwmvcore.so) could not be loaded: there is no "
                         "libwmvcore.so beside the module"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readFile(lonely.file("velk.log")), "earlier line\nLoad library wmvcore.dll failed!\n");

    r = xwmv({"--module", module, "list"}, o);
    ASSERT_EQ(r.status, 0);
    // Three lines are the earlier one plus one from each of the two starts.
    EXPECT_EQ(lines(readFile(lonely.file("velk.log"))).size(), 3u);
}

TEST(List, WithoutTheRuntimeConversionsFailClearly) {
    TempDir lonely;
    const std::string module = lonelyModule(lonely);
    // FFmpeg makes the input, so a real Windows Media file is at hand although the runtime is not,
    // and the failures below cannot be blamed on the file.
    ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "wmav2", lonely.file("in.wma")}));
    RunOptions o;
    o.cwd = lonely.path();
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{"--module", module, "convert", "in.wma", "out.wav"}},
        {{"--module", module, "convert", "in.wma", "out.wma"}},
        {{"--module", module, "info", "in.wma"}},
    };
    for (const Case& c : cases) {
        // Elements 0 and 1 are --module and its path, so element 2 is the command word.
        SCOPED_TRACE(c.args[2] + " " + c.args.back());
        RunResult r = xwmv(c.args, o);
        EXPECT_EQ(r.status, 1);
        // back() on an empty vector is undefined, so a silent failure has to stop the test here.
        ASSERT_FALSE(lines(r.err).empty());
        // Only the last line must carry the program's prefix; other lines may come before it.
        EXPECT_EQ(lines(r.err).back().rfind("xwmv: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("runtime"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(exists(lonely.file("out.wav")));
    EXPECT_FALSE(exists(lonely.file("out.wma")));
}

// Another library where the runtime is looked for loads, but lacks the
// runtime's factories: list says it is not the runtime, and every command that
// needs the runtime says so, not that the file is damaged.
TEST(List, ALibraryInTheRuntimesPlaceThatIsNotTheRuntimeIsNamedSo) {
    // impostor is the path of the library to plant, and lacks is the list of factories the message
    // must name, in this order.
    struct Case {
        const char* impostor;
        const char* lacks;
    };
    // The first library has none of the three factories. The second has the reader's, so its
    // message must leave WMCreateSyncReader out and name just the other two.
    const Case cases[] = {
        {XWMV_IMPOSTOR_NONE, "WMCreateSyncReader, WMCreateWriter, WMCreateProfileManager"},
        {XWMV_IMPOSTOR_READER, "WMCreateWriter, WMCreateProfileManager"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.impostor);
        TempDir tree;
        const std::string module = lonelyModule(tree);
        // The planted library takes the exact file name the module looks for beside itself, so
        // loading succeeds and only the check for the factories can turn it down.
        writeFile(tree.file("libwmvcore.so"), readFile(c.impostor));
        ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "wmav2", tree.file("in.wma")}));
        // The FLAC input is for the conversion that needs the runtime for writing, not for
        // reading.
        ASSERT_TRUE(support::RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", tree.file("in.flac")}));
        RunOptions o;
        o.cwd = tree.path();
        // The same sentence is expected from list on standard output and from each failing command
        // on standard error, so it is built once.
        const std::string says = tree.file("libwmvcore.so") +
                                 ", loaded as wmvcore.dll, is not the Windows Media "
                                 "runtime (it lacks " +
                                 c.lacks + ")";
        RunResult r = xwmv({"--module", module, "list"}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        expectEverythingRegistered(r.out);
        EXPECT_NE(r.out.find("runtime: NOT the Windows Media runtime: " + says), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("runtime: loaded"), std::string::npos) << r.out;
        // Reading, writing, batch mode, info and the catalogue are each tried, because each must
        // give this reason itself. Unlike list, formats cannot answer without the runtime and has
        // to fail.
        const std::vector<std::string> commands[] = {
            {"convert", "in.wma", "out.wav"},
            {"convert", "in.flac", "out.wma"},
            {"convert", "--output-dir", "batch", "--to", "wav", "in.wma"},
            {"info", "in.wma"},
            {"formats"},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(command.front() + " " + command.back());
            // --module and its path go in front of the command word.
            std::vector<std::string> args{"--module", module};
            args.insert(args.end(), command.begin(), command.end());
            r = xwmv(args, o);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
        }
        EXPECT_FALSE(exists(tree.file("out.wav")));
        EXPECT_FALSE(exists(tree.file("out.wma")));
    }
}

TEST(Formats, RawPrintsTheCatalogueWithCarriageReturnLineEnds) {
    RunResult r = xwmv({"formats", "--raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Audio: label, tag 353 (0x0161), channels, rate, bytes/s, block, bits.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("WMAV7\\t353\\t2\\t44100\\t\\d+\\t\\d+\\t16\\r\\n"))) << r.out;
    // The newline in front and the CR LF behind pin a whole line, so a video entry is the bare
    // name with no tabbed fields.
    EXPECT_NE(r.out.find("\nWMV1\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nWMV2\r\n"), std::string::npos);
    // WMV3 after WMV2, as the Windows runtime lists them.
    EXPECT_NE(r.out.find("\nWMV2\r\nWMV3\r\n"), std::string::npos) << r.out;
}

// The raw catalogue serves as the reference for the table, so the test does not depend on how many
// audio formats the runtime offers.
TEST(Formats, ByDefaultATableInTheConvertersNamesAndKilobits) {
    RunResult raw = xwmv({"formats", "--raw"});
    RunResult r = xwmv({"formats"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_EQ(r.out.find('\t'), std::string::npos);
    // Every raw audio line is one row, whatever its codec: 16000 bytes/s at 44.1 kHz stereo is 128 kbit/s.
    std::smatch m;
    // The raw line is required first; a failure of the wma8x row below then points to the table
    // and not to the catalogue.
    ASSERT_TRUE(std::regex_search(raw.out, m, std::regex("WMAV7\\t353\\t2\\t44100\\t16000\\t\\d+\\t16"))) << raw.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  wma8x +44100 +2 +128 +16\n"))) << r.out;
    size_t rawAudio = 0, rows = 0;
    // An audio line has seven fields and thus six tabs; the video names have none. Each comparison
    // adds 0 or 1.
    for (const std::string& l : lines(raw.out)) rawAudio += std::count(l.begin(), l.end(), '\t') == 6;
    // A row has five columns: name, rate, channels, kbit/s and bits.
    const std::regex audioRow("  \\w+ +\\d+ +\\d+ +\\d+ +\\d+");
    for (const std::string& l : lines(r.out)) rows += std::regex_match(l, audioRow);
    EXPECT_EQ(rows, rawAudio);
    // Both rows below are 24-bit. For the lossless one, 44100 x 2 x 24 is 2116800 bit/s, and half
    // of that is shown as 1058.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  wma9x +44100 +2 +128 +24\n"))) << r.out;
    // WMA Lossless (tag 0x0163) at its nominal rate, half the PCM rate.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  wmalsl +44100 +2 +1058 +24\n"))) << r.out;
    EXPECT_NE(r.out.find("  wmv1x "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  wmv2x "), std::string::npos) << r.out;
}

}  // namespace
