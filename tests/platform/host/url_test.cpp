// URL contexts: which protocol a name reaches.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "host_framework.h"
#include "host_test_support.h"

using namespace host;

namespace {

// A protocol that records what it was opened with, stores nothing and
// delivers nothing, as a plug-in's null protocol does.
struct RecordingProtocol {
    // Static storage, because the protocol's callbacks are plain functions with no object of their
    // own. Each open overwrites both fields, so a test reads them before it opens anything else.
    static inline std::string last_open;
    static inline int last_flags = -1;
    static int Open(URLContext*, const char* filename, int flags) {
        last_open = filename;
        last_flags = flags;
        return 0;
    }
    // Read and Seek answer -1 and Write answers 0 whatever the size asked for. No byte count looks
    // like these, so a test can tell that the callers hand a protocol's result through unchanged.
    static int Read(URLContext*, unsigned char*, int) { return -1; }
    static int Write(URLContext*, unsigned char*, int) { return 0; }
    static int64_t Seek(URLContext*, int64_t, int) { return -1; }
    static int Close(URLContext*) { return 0; }
};

// clang-format off
URLProtocol g_none = {"NONE", RecordingProtocol::Open, RecordingProtocol::Read, RecordingProtocol::Write,
                      RecordingProtocol::Seek, RecordingProtocol::Close, nullptr};
// This name begins with the whole of g_short's name and is registered before it. A lookup that
// compared only the first letters would send "long:clip.wmv" here, so the pair checks that the
// full text before the colon has to match.
URLProtocol g_long = {"longproto", RecordingProtocol::Open, RecordingProtocol::Read, RecordingProtocol::Write,
                      RecordingProtocol::Seek, RecordingProtocol::Close, nullptr};
URLProtocol g_short = {"long", RecordingProtocol::Open, RecordingProtocol::Read, RecordingProtocol::Write,
                       RecordingProtocol::Seek, RecordingProtocol::Close, nullptr};
// clang-format on
int RefuseOpen(URLContext*, const char*, int) { return -EACCES; }
// The open callback fails every time, so no context comes to exist through which the null
// callbacks could be reached.
URLProtocol g_refusing = {"refuse", RefuseOpen, nullptr, nullptr, nullptr, nullptr, nullptr};

class UrlTest : public ::testing::Test {
protected:
    // Registration is process-wide and runs once for the suite. The order of these four calls is
    // the order the first test expects, and the registry hands out these very addresses, so the
    // protocol objects need static storage.
    static void SetUpTestSuite() {
        register_protocol(&g_none);
        register_protocol(&g_long);
        register_protocol(&g_short);
        register_protocol(&g_refusing);
    }
    host_test::TempDir dir_;
};

TEST_F(UrlTest, FileProtocolComesFirstAndPluginsFollowInOrder) {
    // A null argument asks for the head of the list; passing an entry gives the one after it, and
    // null ends the walk.
    URLProtocol* first = av_protocol_next(nullptr);
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("file", first->name);
    std::vector<std::string> names;
    for (URLProtocol* p = first; p; p = av_protocol_next(p)) names.push_back(p->name);
    const std::vector<std::string> expected = {"file", "NONE", "longproto", "long", "refuse"};
    EXPECT_EQ(expected, names);
    EXPECT_EQ(0, register_protocol(&g_none));  // registering again changes nothing
    int count = 0;
    // Counts by address, not by name: a second link to g_none would give 2.
    for (URLProtocol* p = av_protocol_next(nullptr); p; p = av_protocol_next(p)) count += (p == &g_none);
    EXPECT_EQ(1, count);
}

TEST_F(UrlTest, PrefixSelectsRegisteredProtocol) {
    struct Case {
        const char* name;
        URLProtocol* expected;
    };
    // "NONE:" has nothing after the colon and still selects its protocol; the last two cases tell
    // the two overlapping names apart.
    const Case cases[] = {
        {"NONE:x", &g_none},
        {"NONE:", &g_none},
        {"longproto:clip.wmv", &g_long},
        {"long:clip.wmv", &g_short},
    };
    for (const Case& c : cases) {
        URLContext* h = nullptr;
        ASSERT_EQ(0, url_open(&h, c.name, URL_WRONLY)) << c.name;
        EXPECT_EQ(c.expected, h->prot) << c.name;
        EXPECT_STREQ(c.name, h->filename);  // the name as given, prefix included
        // The protocol's own open gets the name with its prefix still on, so a plug-in has to
        // strip it itself.
        EXPECT_EQ(c.name, RecordingProtocol::last_open);
        EXPECT_EQ(URL_WRONLY, RecordingProtocol::last_flags);
        EXPECT_EQ(URL_WRONLY, h->flags);
        EXPECT_EQ(0, url_close(h));
    }
}

TEST_F(UrlTest, NullProtocolAnswersItsOwnResults) {
    URLContext* h = nullptr;
    ASSERT_EQ(0, url_open(&h, "NONE:out.wmv", URL_RDWR));
    unsigned char buf[8] = {};
    EXPECT_EQ(-1, url_read(h, buf, 8));
    // Eight bytes are offered and 0 comes back, so a wrapper that reported the requested size
    // would fail here.
    EXPECT_EQ(0, url_write(h, buf, 8));
    EXPECT_EQ(-1, url_seek(h, 0, SEEK_SET));
    EXPECT_EQ(0, url_close(h));
}

TEST_F(UrlTest, PrefixIsCaseSensitive) {
    URLContext* h = nullptr;
    // "none:" is no registered protocol, so it is a file name, which is missing.
    EXPECT_EQ(-ENOENT, url_open(&h, dir_.file("none:x").c_str(), URL_RDONLY));
    // A failed open leaves the caller's pointer null, so there is nothing to close.
    EXPECT_EQ(nullptr, h);
}

TEST_F(UrlTest, FileNamesWithAndWithoutPrefix) {
    const std::string path = dir_.file("a.bin");
    host_test::WriteFile(path, {1, 2, 3});
    for (const std::string& name : {path, "file:" + path}) {
        URLContext* h = nullptr;
        ASSERT_EQ(0, url_open(&h, name.c_str(), URL_RDONLY)) << name;
        EXPECT_STREQ("file", h->prot->name);
        EXPECT_EQ(name, h->filename);
        EXPECT_EQ(3, url_filesize(h));
        unsigned char buf[4];
        // Four bytes are asked of a three-byte file: the read comes back short with 3 instead of
        // failing.
        EXPECT_EQ(3, url_read(h, buf, 4));
        EXPECT_EQ(-EIO, url_write(h, buf, 1));  // opened for reading only
        EXPECT_EQ(0, url_close(h));
    }
}

TEST_F(UrlTest, UnknownPrefixIsPartOfFileName) {
    // A relative name with a colon: created in the working directory.
    const std::string name = "hostunknownproto:data.bin";
    host_test::WriteFile(name, {9, 8});
    URLContext* h = nullptr;
    const int result = url_open(&h, name.c_str(), URL_RDONLY);
    ::unlink(name.c_str());
    // The result is checked only after the file is unlinked, so a failure leaves nothing behind in
    // the working directory. The reads below still work, since POSIX keeps an unlinked file's data
    // until its last descriptor is closed.
    ASSERT_EQ(0, result);
    EXPECT_STREQ("file", h->prot->name);
    unsigned char buf[2];
    EXPECT_EQ(2, url_read(h, buf, 2));
    EXPECT_EQ(9, buf[0]);
    url_close(h);
}

TEST_F(UrlTest, RefusedOpenLeavesNoContext) {
    // Starts as a junk non-null value, so the null check below proves that url_open clears the
    // pointer when it fails.
    URLContext* h = reinterpret_cast<URLContext*>(0x1);
    EXPECT_EQ(-EACCES, url_open(&h, "refuse:x", URL_RDONLY));
    EXPECT_EQ(nullptr, h);
    ByteIOContext pb{};
    EXPECT_EQ(-EACCES, url_fopen(&pb, "refuse:x", URL_RDONLY));
}

TEST_F(UrlTest, ByteIOOverPluginProtocolKeepsItsUrlContext) {
    ByteIOContext pb{};
    ASSERT_EQ(0, url_fopen(&pb, "NONE:target.wmv", URL_WRONLY));
    // The context belongs to pb here: the test closes only pb and never h.
    URLContext* h = url_fileno(&pb);
    ASSERT_NE(nullptr, h);
    EXPECT_STREQ("NONE", h->prot->name);
    EXPECT_STREQ("NONE:target.wmv", h->filename);
    url_fclose(&pb);
}

}  // namespace
