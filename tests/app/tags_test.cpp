// Tags through Windows Media: album tags kept from WMA to WMA, and the
// program names of the source not passed off as who encoded the content.
#include <gtest/gtest.h>

#include "app_media.h"
#include "app_process.h"
#include "ffmpeg_media.h"
#include "suite_temp_dir.h"

using namespace apptest;

namespace {

// Converts two small ffmpeg-made sources with xwmv and reads the tags of the results back with
// probeTag. The suite makes album.wma and album.flac once, and the tests only read them; each test
// writes into a TempDir of its own. Checks on a source or on a first output come before the
// conversions that build on them, so a failure shows which step lost a tag. Files written by xwmv
// are often fed to it again, which puts both its writing and its reading of tags to the test.
class Tags : public SuiteTempDirTest {
protected:
    static void SetUpTestSuite() {
        // This static method hides the one of the base class, so the base has to be called by
        // hand, and before suiteDir() is used below.
        SuiteTempDirTest::SetUpTestSuite();
        ASSERT_EQ(
            support::MakeMedia(suiteDir().path(),
                               {{"album.wma", {"-f",        "lavfi",          "-i",        "sine=duration=1",
                                               "-c:a",      "wmav2",          "-metadata", "title=Song",
                                               "-metadata", "artist=Singer",  "-metadata", "album=Record",
                                               "-metadata", "track=7",        "-metadata", "album_artist=Band",
                                               "-metadata", "disc=2",         "-metadata", "publisher=Label Records",
                                               "-metadata", "lyrics=la la la"}},
                                {"album.flac",
                                 {"-f", "lavfi", "-i", "sine=duration=1", "-metadata", "title=Song", "-metadata",
                                  "track=3", "-metadata", "album_artist=Band", "-metadata", "disc=1"}}}),
            "");
    }
    static std::string media(const std::string& name) { return suiteDir().file(name); }
};

TEST_F(Tags, WmaToWmaKeepsWhatFfmpegKeeps) {
    TempDir t;
    ASSERT_EQ(xwmv({"convert", "-q", media("album.wma"), t.file("once.wma")}).status, 0);
    // Twice through the module's reader and writer.
    ASSERT_EQ(xwmv({"convert", "-q", t.file("once.wma"), t.file("twice.wma")}).status, 0);
    // A plain stream copy by ffmpeg is the yardstick: it encodes nothing, so its tags show what
    // ffmpeg carries from WMA to WMA.
    ASSERT_TRUE(support::RunFfmpeg({"-i", media("album.wma"), "-c", "copy", t.file("ffmpeg.wma")}));
    struct Case {
        std::string key;
        std::string value;
    };
    const Case cases[] = {
        {"title", "Song"},
        {"artist", "Singer"},
        {"album", "Record"},
        {"track", "7"},
        {"album_artist", "Band"},
        {"disc", "2"},
        {"publisher", "Label Records"},
    };
    // The ffmpeg copy is checked first: if that line fails too, the expected value is in doubt and
    // not just the conversion by xwmv.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(probeTag(t.file("ffmpeg.wma"), c.key), c.value) << "what ffmpeg keeps";
        EXPECT_EQ(probeTag(t.file("once.wma"), c.key), c.value);
        EXPECT_EQ(probeTag(t.file("twice.wma"), c.key), c.value);
    }
    // Lyrics stay out of the table because they are looked up under the attribute's own name, and
    // only in the file that was converted twice.
    EXPECT_EQ(probeTag(t.file("twice.wma"), "WM/Lyrics"), "la la la");
}

// The longest lyric an attribute holds (32,766 characters and the
// terminator: 64 KB) and a long title beyond ASCII, written by xwmv, come
// back whole through the module's reader.
TEST_F(Tags, LongTagsComeBackWholeThroughInfoAndAConversion) {
    TempDir t;
    // With the terminator this makes 32,767 characters of two bytes each, 65,534 bytes, so one
    // more character would reach 65,536.
    const std::string lyric(32766, 'l');
    std::string title;
    // Each round adds two characters that take five bytes in UTF-8, so the title has 300
    // characters in 750 bytes. A mix-up of the two lengths would cut it.
    for (int i = 0; i < 150; ++i) title += "Ü東";
    ASSERT_EQ(xwmv({"convert", "-q", media("album.flac"), t.file("long.wma"), "--meta", "lyrics=" + lyric, "--meta",
                    "title=" + title})
                  .status,
              0);
    // Stops here if the written file is already short, so that the checks below speak only of
    // reading it back.
    ASSERT_EQ(probeTag(t.file("long.wma"), "WM/Lyrics"), lyric) << "what the file holds";
    RunResult r = xwmv({"info", "--json", t.file("long.wma")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The closing quote is part of the search, so a lyric cut at the end does not match.
    EXPECT_NE(r.out.find("\"lyrics\": \"" + lyric + "\""), std::string::npos) << "the lyric is not whole";
    EXPECT_NE(r.out.find("\"title\": \"" + title + "\""), std::string::npos) << "the title is not whole";
    // The second way out of the reader is a conversion to Matroska, where the lyric is looked up
    // as plain "lyrics".
    ASSERT_EQ(xwmv({"convert", "-q", t.file("long.wma"), t.file("long.mkv")}).status, 0);
    EXPECT_EQ(probeTag(t.file("long.mkv"), "lyrics"), lyric);
    EXPECT_EQ(probeTag(t.file("long.mkv"), "title"), title);
}

TEST_F(Tags, CommonKeysOfOtherSourcesLandInTheWindowsMediaAttributes) {
    TempDir t;
    ASSERT_EQ(xwmv({"convert", "-q", media("album.flac"), t.file("out.wma")}).status, 0);
    EXPECT_EQ(probeTag(t.file("out.wma"), "track"), "3");
    EXPECT_EQ(probeTag(t.file("out.wma"), "album_artist"), "Band");
    EXPECT_EQ(probeTag(t.file("out.wma"), "disc"), "1");
    // album_artist is not the artist.
    EXPECT_EQ(probeTag(t.file("out.wma"), "artist"), "");
}

TEST_F(Tags, TheRuntimeNamesItselfAndTheSourcesEncoderIsNoEncodedBy) {
    TempDir t;
    // The FFmpeg-made sources carry encoder=Lavf...
    ASSERT_EQ(probeTag(media("album.flac"), "encoder").compare(0, 4, "Lavf"), 0);
    ASSERT_EQ(xwmv({"convert", "-q", media("album.flac"), t.file("out.wma")}).status, 0);
    // The source has an encoder tag but was given no encoded_by, so anything found here would have
    // been taken from the encoder tag.
    EXPECT_EQ(probeTag(t.file("out.wma"), "encoded_by"), "");
    EXPECT_EQ(probeTag(t.file("out.wma"), "encoder"), "xwmv " XWMV_PROJECT_VERSION);
    // Only an encodedby given by the user may fill the attribute.
    ASSERT_EQ(xwmv({"convert", "-q", "--meta", "encodedby=A. Person", media("album.flac"), t.file("by.wma")}).status,
              0);
    EXPECT_EQ(probeTag(t.file("by.wma"), "encoded_by"), "A. Person");
    // And WM/EncodedBy survives a trip through the reader.
    ASSERT_EQ(xwmv({"convert", "-q", t.file("by.wma"), t.file("again.wma")}).status, 0);
    EXPECT_EQ(probeTag(t.file("again.wma"), "encoded_by"), "A. Person");
}

}  // namespace
