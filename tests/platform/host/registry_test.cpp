// Registration lists and lookups of codecs and formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_framework.h"

using namespace host;

namespace {

// Checks the registration lists of codecs, output formats and input formats, and the lookups that
// search them. Lookups return the address that was registered, so the records are globals that
// outlive every test. Nothing is unregistered, which makes registration order part of the expected
// results: it settles ties and fixes what a walk through a list returns. The probe tests share one
// set of input formats, while the codec and output tests register their own.
constexpr CodecID kSharedId = 0x7E570001;
constexpr CodecID kOtherId = 0x7E570002;

// The tests never call these two; a codec record's role comes from which function slot is filled.
int EncodeNothing(AVCodecContext*, uint8_t*, int, void*) { return 0; }
int DecodeNothing(AVCodecContext*, void*, int*, const uint8_t*, int) { return 0; }

// Two records sharing an id and a name, told apart only by their role, as the
// module's "wmv3x" encoder and decoder are.
AVCodec g_encoder = {"regtest", CODEC_TYPE_VIDEO, kSharedId, 0,       nullptr, EncodeNothing, nullptr, nullptr,
                     0,         nullptr,          nullptr,   nullptr, nullptr, nullptr};
AVCodec g_decoder = {"regtest", CODEC_TYPE_VIDEO, kSharedId, 0,       nullptr, nullptr, nullptr, DecodeNothing,
                     0,         nullptr,          nullptr,   nullptr, nullptr, nullptr};
// Only a decoder exists under this id and name, so encoder lookups for them must find nothing.
AVCodec g_other_decoder = {"regtest_dec", CODEC_TYPE_AUDIO, kOtherId,      0,      nullptr,
                           nullptr,       nullptr,          DecodeNothing, 0,      nullptr,
                           nullptr,       nullptr,          nullptr,       nullptr};

TEST(CodecRegistryTest, FindsByIdAndNameRespectingRole) {
    register_avcodec(&g_decoder);  // the decoder first: lookups must still tell them apart
    register_avcodec(&g_encoder);
    register_avcodec(&g_other_decoder);
    EXPECT_EQ(&g_encoder, avcodec_find_encoder(kSharedId));
    EXPECT_EQ(&g_decoder, avcodec_find_decoder(kSharedId));
    EXPECT_EQ(&g_encoder, avcodec_find_encoder_by_name("regtest"));
    EXPECT_EQ(&g_decoder, avcodec_find_decoder_by_name("regtest"));
    EXPECT_EQ(&g_other_decoder, avcodec_find_decoder(kOtherId));
    EXPECT_EQ(nullptr, avcodec_find_encoder(kOtherId));
    EXPECT_EQ(nullptr, avcodec_find_encoder_by_name("regtest_dec"));
    EXPECT_EQ(nullptr, avcodec_find_decoder(0x7E57FFFF));
    // Unlike file extensions, codec names are compared with case.
    EXPECT_EQ(nullptr, avcodec_find_decoder_by_name("REGTEST"));
    EXPECT_EQ(nullptr, avcodec_find_decoder_by_name(nullptr));

    std::vector<AVCodec*> order;
    // The walk must give exactly these three in order of registration, so no other codec may be
    // registered earlier in the same process.
    for (AVCodec* c = av_codec_next(nullptr); c; c = av_codec_next(c)) order.push_back(c);
    const std::vector<AVCodec*> expected = {&g_decoder, &g_encoder, &g_other_decoder};
    EXPECT_EQ(expected, order);

    // This record is the tail of the list and the next one is its head. Appending either again
    // could link the list back into itself.
    register_avcodec(&g_other_decoder);  // again: no cycle, no duplicate
    register_avcodec(&g_decoder);
    size_t count = 0;
    // The limit of 10 ends the walk if the list has become a loop, giving a wrong count instead of
    // a hang.
    for (AVCodec* c = av_codec_next(nullptr); c && count < 10; c = av_codec_next(c)) ++count;
    EXPECT_EQ(3u, count);
}

TEST(MatchExtTest, ComparesLastExtensionWithoutCase) {
    struct Case {
        const char* name;
        const char* list;
        int expected;
    };
    // Only the text after the last dot counts, and it must equal a whole entry: "movie.wmv.bak"
    // ends in "bak", and "wmvx" is not "wmv". A bare "wmv" has no dot and so no extension, and
    // "dir.wmv/file" leaves "wmv/file", which fits nothing.
    const Case cases[] = {
        {"movie.wmv", "wmv,asf,wma", 1},
        {"movie.WMV", "wmv,asf,wma", 1},
        {"song.Wma", "wmv,asf,wma", 1},
        {"clip.asf", "wmv,wma", 0},
        {"movie.wmv.bak", "wmv", 0},
        {"wmv", "wmv", 0},
        {"movie.wm", "wmv", 0},
        {"movie.wmvx", "wmv", 0},
        {"dir.wmv/file", "wmv", 0},
        {"a.b.mp4", "mov,mp4,m4a", 1},
        {"x.", "wmv", 0},
        {"x.wmv", "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, av_match_ext(c.name, c.list)) << c.name << " in " << c.list;
    EXPECT_EQ(0, av_match_ext(nullptr, "wmv"));
    EXPECT_EQ(0, av_match_ext("a.wmv", nullptr));
}

// Fields not set here stay zero or null. The strings are kept as pointers, so they must live as
// long as the record; literals do.
AVOutputFormat MakeOutput(const char* name, const char* extensions, const char* mime) {
    AVOutputFormat f{};
    f.name = name;
    f.long_name = name;
    f.mime_type = mime;
    f.extensions = extensions;
    return f;
}

AVOutputFormat g_out_a = MakeOutput("gtest_a", "aaa,bbb", "video/x-gtest-a");
AVOutputFormat g_out_b = MakeOutput("gtest_b", "ccc", "video/x-gtest-b");
AVOutputFormat g_out_c = MakeOutput("gtest_c", "bbb", nullptr);  // shares an extension with gtest_a

TEST(OutputFormatTest, GuessByNameExtensionAndMime) {
    av_register_output_format(&g_out_a);
    av_register_output_format(&g_out_b);
    av_register_output_format(&g_out_c);
    // Holds only if no other output format was registered earlier in the process.
    EXPECT_EQ(&g_out_a, av_oformat_next(nullptr));
    EXPECT_EQ(&g_out_b, av_oformat_next(&g_out_a));

    EXPECT_EQ(&g_out_a, guess_format(nullptr, "out.AAA", nullptr));
    EXPECT_EQ(&g_out_a, guess_format(nullptr, "out.bbb", nullptr));  // the earlier registered wins
    EXPECT_EQ(&g_out_b, guess_format(nullptr, "out.ccc", nullptr));
    EXPECT_EQ(&g_out_b, guess_format("gtest_b", "out.aaa", nullptr));  // the name outranks the extension
    EXPECT_EQ(&g_out_c, guess_format("gtest_c", nullptr, nullptr));
    // An unknown name ends the search: the extension "aaa" would fit gtest_a but is not tried.
    EXPECT_EQ(nullptr, guess_format("gtest_unknown", "out.aaa", nullptr));
    EXPECT_EQ(nullptr, guess_format(nullptr, "out.zzz", nullptr));
    // No format has the extension "zzz", so the MIME type decides.
    EXPECT_EQ(&g_out_b, guess_format(nullptr, "out.zzz", "video/x-gtest-b"));
    EXPECT_EQ(nullptr, guess_format(nullptr, nullptr, nullptr));
}

// The three name-based probes need no file content. Their scores of 30, 80 and 80 provide one
// loser and one tie.
int ProbeLow(AVProbeData* p) { return av_match_ext(p->filename, "tprobe") ? 30 : 0; }
int ProbeHighFirst(AVProbeData* p) { return av_match_ext(p->filename, "tprobe") ? 80 : 0; }
int ProbeHighSecond(AVProbeData* p) { return av_match_ext(p->filename, "tprobe") ? 80 : 0; }
// Pointer and size are tested before the comparison, so a probe without data scores 0 and reads
// nothing.
int ProbeBytes(AVProbeData* p) {
    return p->buf && p->buf_size >= 4 && std::memcmp(p->buf, "TPRB", 4) == 0 ? AVPROBE_SCORE_MAX : 0;
}

AVInputFormat MakeInput(const char* name, int (*probe)(AVProbeData*), const char* extensions, int flags = 0) {
    AVInputFormat f{};
    f.name = name;
    f.read_probe = probe;
    f.extensions = extensions;
    f.flags = flags;
    return f;
}

AVInputFormat g_in_low = MakeInput("gtest_low", ProbeLow, nullptr);
AVInputFormat g_in_high1 = MakeInput("gtest_high1", ProbeHighFirst, nullptr);
AVInputFormat g_in_high2 = MakeInput("gtest_high2", ProbeHighSecond, nullptr);
AVInputFormat g_in_bytes = MakeInput("gtest_bytes", ProbeBytes, nullptr);
// One record answers to two names. Without a probe function, it can win a probe only through its
// extensions.
AVInputFormat g_in_ext = MakeInput("gtest_ext,gtest_ext_alias", nullptr, "text1,text2");
AVInputFormat g_in_nofile = MakeInput("gtest_nofile", nullptr, "tnofile", AVFMT_NOFILE);

class ProbeTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The order puts gtest_high1 ahead of gtest_high2,
    // which decides their tie.
    static void SetUpTestSuite() {
        for (AVInputFormat* f : {&g_in_low, &g_in_high1, &g_in_high2, &g_in_bytes, &g_in_ext, &g_in_nofile}) {
            av_register_input_format(f);
        }
    }
};

TEST_F(ProbeTest, HighestScoreWinsEarliestAmongEqual) {
    unsigned char buf[AVPROBE_PADDING_SIZE] = {};
    // With no content gtest_bytes scores 0, which leaves 30 against two scores of 80; the earlier
    // of those two wins.
    AVProbeData pd{"clip.tprobe", buf, 0};
    int score = -1;
    EXPECT_EQ(&g_in_high1, av_probe_input_format2(&pd, 1, &score));
    EXPECT_EQ(80, score);
}

TEST_F(ProbeTest, ContentOutranksNameAndExtensionsScoreHalf) {
    unsigned char buf[4 + AVPROBE_PADDING_SIZE] = {'T', 'P', 'R', 'B'};
    // The name still earns 80 from two probes, but the four matching bytes earn AVPROBE_SCORE_MAX.
    AVProbeData pd{"clip.tprobe", buf, 4};
    int score = 0;
    EXPECT_EQ(&g_in_bytes, av_probe_input_format2(&pd, 1, &score));
    EXPECT_EQ(AVPROBE_SCORE_MAX, score);

    // Size 0 leaves no content to match, so the extension decides. "TEXT2" fits the second entry
    // of "text1,text2" whatever its case, for half the maximum score.
    AVProbeData by_ext{"clip.TEXT2", buf + 4, 0};
    EXPECT_EQ(&g_in_ext, av_probe_input_format2(&by_ext, 1, &score));
    EXPECT_EQ(AVPROBE_SCORE_MAX / 2, score);
}

TEST_F(ProbeTest, NothingFitsGivesNoneAndNoFileFormatsOnlyUnopened) {
    AVProbeData pd{"clip.unknownext", nullptr, 0};
    // Starting from 7 shows that the score is overwritten with 0 even when nothing fits.
    int score = 7;
    EXPECT_EQ(nullptr, av_probe_input_format2(&pd, 1, &score));
    EXPECT_EQ(0, score);
    AVProbeData nofile{"x.tnofile", nullptr, 0};
    // The second argument tells whether the file is open. A format flagged AVFMT_NOFILE is found
    // only when it is 0, and the score pointer may be null.
    EXPECT_EQ(nullptr, av_probe_input_format2(&nofile, 1, nullptr));
    EXPECT_EQ(&g_in_nofile, av_probe_input_format2(&nofile, 0, nullptr));
}

TEST_F(ProbeTest, FindInputFormatByAnyOfItsNames) {
    EXPECT_EQ(&g_in_low, av_find_input_format("gtest_low"));
    EXPECT_EQ(&g_in_ext, av_find_input_format("gtest_ext"));
    EXPECT_EQ(&g_in_ext, av_find_input_format("gtest_ext_alias"));
    // Each name in the comma-separated list must match in full; "gtest_ex" is merely the start of
    // one.
    EXPECT_EQ(nullptr, av_find_input_format("gtest_ex"));
    EXPECT_EQ(nullptr, av_find_input_format(nullptr));
}

}  // namespace
