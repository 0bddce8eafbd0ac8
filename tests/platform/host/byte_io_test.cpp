// Buffered byte I/O on real files and on callbacks that count what reaches them.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host_framework.h"
#include "host_test_support.h"

using namespace host;
using host_test::Pattern;
using host_test::ReadFile;
using host_test::TempDir;
using host_test::WriteFile;

namespace {

// Drives a ByteIOContext through reads, seeks and writes and compares the bytes with known
// patterns. The file fixtures open real paths with url_fopen, so position, size and content can be
// checked against the disk. The callback fixture connects a CountingStream through init_put_byte,
// which shows whether an operation was served from the buffer or reached the stream. Within a test
// the steps build on each other, since each read or write moves the position that the next
// relative seek starts from.
constexpr int kFileSize = 100000;  // three and a bit of the host's 32 KiB buffers

class ByteIOFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("input.bin");
        content_ = Pattern(kFileSize);
        WriteFile(path_, content_);
        ASSERT_EQ(0, url_fopen(&pb_, path_.c_str(), URL_RDONLY));
    }
    void TearDown() override {
        // pb_ starts zeroed, so opaque is still null if SetUp stopped before the file was open,
        // and there is nothing to close. The close comes before dir_ is destroyed with the
        // fixture.
        if (pb_.opaque) url_fclose(&pb_);
    }
    // Reads n bytes at the current position and checks them against the file.
    void ExpectBytesAt(int64_t offset, int n) {
        std::vector<uint8_t> got(static_cast<size_t>(n));
        // offset merely selects the expected bytes; the caller must already have moved the context
        // there. A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_EQ(n, get_buffer(&pb_, got.data(), n)) << "at " << offset;
        EXPECT_EQ(0, std::memcmp(got.data(), content_.data() + offset, static_cast<size_t>(n))) << "at " << offset;
    }

    TempDir dir_;
    std::string path_;
    std::vector<uint8_t> content_;
    ByteIOContext pb_{};
};

TEST_F(ByteIOFileTest, ReadsInPiecesWithShortReadAndZeroAtEnd) {
    EXPECT_EQ(pb_.opaque, url_fileno(&pb_));
    std::vector<uint8_t> all;
    // 999 does not divide the 32768-byte buffer (32 * 999 = 31968), so some reads straddle the end
    // of a buffer.
    uint8_t chunk[999];
    int n;
    while ((n = get_buffer(&pb_, chunk, sizeof chunk)) == static_cast<int>(sizeof chunk))
        all.insert(all.end(), chunk, chunk + n);
    // 100 full chunks make 99900 bytes, so the read that ends the loop returns the last 100. The
    // loop has not stored them, which is why they are appended below.
    EXPECT_EQ(kFileSize % 999, n);  // the short read at the end
    all.insert(all.end(), chunk, chunk + n);
    EXPECT_EQ(content_, all);
    EXPECT_EQ(0, get_buffer(&pb_, chunk, sizeof chunk));
    EXPECT_TRUE(url_feof(&pb_));
    EXPECT_EQ(0, url_ferror(&pb_));  // the end is no error
    EXPECT_EQ(kFileSize, url_ftell(&pb_));
}

TEST_F(ByteIOFileTest, LargeReadAfterBufferedBytes) {
    ExpectBytesAt(0, 10);
    ExpectBytesAt(10, 80000);  // more than a buffer: partly buffered, partly direct
    // Fails if the large read left the buffer and the file position out of step: 10 + 80000 =
    // 80010 is where the next bytes must come from.
    ExpectBytesAt(80010, 100);
    EXPECT_EQ(80110, url_ftell(&pb_));
}

TEST_F(ByteIOFileTest, SeeksWithEveryOrigin) {
    struct Step {
        int64_t offset;
        int whence;
        int64_t expected;
    };
    // The order matters, because a SEEK_CUR step counts from the end of the previous step's
    // 16-byte read: 70000 + 16 - 60000 = 10016, then 10016 + 16 + 100 = 10132.
    const Step steps[] = {
        {5000, SEEK_SET, 5000},           // inside the first buffer
        {70000, SEEK_SET, 70000},         // outside it
        {-60000, SEEK_CUR, 10016},        // backwards, relative (after the 16 bytes read)
        {100, SEEK_CUR, 10132},           // forwards, relative
        {-16, SEEK_END, kFileSize - 16},  // from the end
        {0, SEEK_SET, 0},                 // back to the start
        {kFileSize - 1, SEEK_SET, kFileSize - 1},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(step.expected, url_fseek(&pb_, step.offset, step.whence)) << step.offset << "/" << step.whence;
        EXPECT_EQ(step.expected, url_ftell(&pb_));
        // Near the end fewer than 16 bytes remain: the last step, at 99999, reads a single byte.
        ExpectBytesAt(step.expected, static_cast<int>(std::min<int64_t>(16, kFileSize - step.expected)));
    }
    // The last step's read left the position at 100000, which is also the value url_ftell must
    // still give after the size queries.
    EXPECT_EQ(kFileSize, url_fseek(&pb_, 0, AVSEEK_SIZE));
    EXPECT_EQ(kFileSize, url_fsize(&pb_));
    EXPECT_EQ(kFileSize, url_ftell(&pb_));  // asking for the size does not move
    // A target before the start and an unknown origin must both be refused.
    EXPECT_LT(url_fseek(&pb_, -1, SEEK_SET), 0);
    EXPECT_LT(url_fseek(&pb_, 0, 7), 0);
}

TEST_F(ByteIOFileTest, SeekAfterEndClearsEof) {
    uint8_t byte;
    ASSERT_EQ(kFileSize, url_fseek(&pb_, 0, SEEK_END));
    // The end is noticed by a read that finds nothing; the flag is checked after this read, not
    // after the seek.
    EXPECT_EQ(0, get_buffer(&pb_, &byte, 1));
    EXPECT_TRUE(url_feof(&pb_));
    ASSERT_EQ(3, url_fseek(&pb_, 3, SEEK_SET));
    EXPECT_FALSE(url_feof(&pb_));
    ExpectBytesAt(3, 1);
}

// An in-memory stream that counts the calls that reach it.
struct CountingStream {
    std::vector<uint8_t> data = Pattern(50000, 7);
    int64_t pos = 0;
    int reads = 0;
    int seeks = 0;
    // When false, just the size query is refused and the three ordinary origins still work;
    // seek_fails refuses them all.
    bool answers_size = true;
    bool seek_fails = false;

    static int Read(void* opaque, uint8_t* buf, int size) {
        auto* s = static_cast<CountingStream*>(opaque);
        ++s->reads;
        // Needs pos between 0 and the size. n is then what is left, up to size, and becomes 0 at
        // the end of the data.
        const int n = static_cast<int>(std::min<int64_t>(size, static_cast<int64_t>(s->data.size()) - s->pos));
        std::memcpy(buf, s->data.data() + s->pos, static_cast<size_t>(n));
        s->pos += n;
        return n;
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* s = static_cast<CountingStream*>(opaque);
        // Counted before the failure check, so refused seeks and size queries count too.
        ++s->seeks;
        if (s->seek_fails) return -ESPIPE;
        const auto size = static_cast<int64_t>(s->data.size());
        switch (whence) {
            // Answers without touching pos, unlike the origins below.
            case AVSEEK_SIZE: return s->answers_size ? size : -ENOSYS;
            case SEEK_SET: s->pos = offset; break;
            case SEEK_CUR: s->pos += offset; break;
            case SEEK_END: s->pos = size + offset; break;
            default: return -EINVAL;
        }
        return s->pos;
    }
};

class ByteIOCallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The 0 makes this a read context, so the write callback can be null. With 4096 bytes of
        // buffer, one Read call from the start covers positions 0 to 4095.
        init_put_byte(&pb_, buffer_, sizeof buffer_, 0, &stream_, CountingStream::Read, nullptr, CountingStream::Seek);
    }
    unsigned char buffer_[4096];
    CountingStream stream_;
    ByteIOContext pb_{};
};

TEST_F(ByteIOCallbackTest, SeekInsideBufferDoesNotReadAgain) {
    uint8_t got[100];
    ASSERT_EQ(100, get_buffer(&pb_, got, 100));
    // One call for 100 bytes is expected to fill the whole buffer; the seeks below rely on that.
    ASSERT_EQ(1, stream_.reads);
    // 4096 is one past the last buffered byte and still counts as inside: the buffer is merely
    // used up, and the stream already stands there.
    for (int64_t target : {10, 0, 4000, 4096}) {
        ASSERT_EQ(target, url_fseek(&pb_, target, SEEK_SET));
        EXPECT_EQ(1, stream_.reads);
        EXPECT_EQ(0, stream_.seeks);
    }
    ASSERT_EQ(10, url_fseek(&pb_, 10, SEEK_SET));
    ASSERT_EQ(50, get_buffer(&pb_, got, 50));
    EXPECT_EQ(0, std::memcmp(got, stream_.data.data() + 10, 50));
    EXPECT_EQ(1, stream_.reads);

    ASSERT_EQ(20000, url_fseek(&pb_, 20000, SEEK_SET));  // outside: one seek, then a new read
    EXPECT_EQ(1, stream_.seeks);
    ASSERT_EQ(50, get_buffer(&pb_, got, 50));
    EXPECT_EQ(0, std::memcmp(got, stream_.data.data() + 20000, 50));
    EXPECT_EQ(2, stream_.reads);
}

TEST_F(ByteIOCallbackTest, SizeWithoutSizeQueryComesFromEndAndBack) {
    stream_.answers_size = false;
    uint8_t got[10];
    ASSERT_EQ(10, get_buffer(&pb_, got, 10));
    // With the size query refused, the size has to come from a seek to the end. The stream stood
    // at 4096 after the first fill although the reader is at 10, so 4096 is where it must return.
    EXPECT_EQ(50000, url_fsize(&pb_));
    EXPECT_EQ(10, url_ftell(&pb_));
    // The stream went back to where buffered reading stands: the bytes after
    // the buffer still come from the right place.
    ASSERT_EQ(4096, url_fseek(&pb_, 4096, SEEK_SET));
    std::vector<uint8_t> more(5000);
    // These bytes start where the buffer ends, so they must come from the stream; a stream left at
    // 10 or 50000 would give wrong data or none.
    ASSERT_EQ(5000, get_buffer(&pb_, more.data(), 5000));
    EXPECT_EQ(0, std::memcmp(more.data(), stream_.data.data() + 4096, 5000));
    EXPECT_EQ(49990, url_fseek(&pb_, -10, SEEK_END));
}

TEST_F(ByteIOCallbackTest, FailedSeekIsStickyError) {
    stream_.seek_fails = true;
    // Nothing is buffered yet, so 30000 cannot be served from memory and the failing callback is
    // reached.
    EXPECT_LT(url_fseek(&pb_, 30000, SEEK_SET), 0);
    EXPECT_EQ(-ESPIPE, url_ferror(&pb_));
    EXPECT_EQ(0, url_ftell(&pb_));  // the position did not move
}

TEST(ByteIOMemoryTest, ReadContextWithoutReaderServesItsBuffer) {
    unsigned char data[] = {1, 2, 3, 4, 5, 6};
    ByteIOContext pb{};
    // Without callbacks the buffer is the whole stream, so its 6 bytes are also the size.
    init_put_byte(&pb, data, sizeof data, 0, nullptr, nullptr, nullptr, nullptr);
    unsigned char got[10];
    EXPECT_EQ(6, url_fsize(&pb));
    ASSERT_EQ(4, url_fseek(&pb, 4, SEEK_SET));
    // From position 4 just the bytes 5 and 6 are left, so a request for 10 returns 2.
    EXPECT_EQ(2, get_buffer(&pb, got, 10));
    EXPECT_EQ(5, got[0]);
    EXPECT_EQ(0, get_buffer(&pb, got, 10));
    EXPECT_TRUE(url_feof(&pb));
}

class ByteIOWriteTest : public ::testing::Test {
protected:
    TempDir dir_;
};

TEST_F(ByteIOWriteTest, WriteRewriteHeaderAndAppend) {
    const std::string path = dir_.file("out.bin");
    WriteFile(path, Pattern(200000, 3));  // opening for writing truncates this
    const std::vector<uint8_t> body = Pattern(50000, 1);
    const std::vector<uint8_t> header(100, 'H');
    const std::vector<uint8_t> tail(10, 'T');
    ByteIOContext pb{};
    ASSERT_EQ(0, url_fopen(&pb, path.c_str(), URL_WRONLY));
    put_buffer(&pb, body.data(), 7);
    // The second write of 49993 bytes begins with 7 already pending and is larger than the buffer,
    // so order across a flush is tested too.
    put_buffer(&pb, body.data() + 7, static_cast<int>(body.size()) - 7);
    EXPECT_EQ(50000, url_ftell(&pb));
    put_flush_packet(&pb);
    // The header rewrite at offset 0 the Windows Media writer asks for.
    ASSERT_EQ(0, url_fseek(&pb, 0, SEEK_SET));
    put_buffer(&pb, header.data(), static_cast<int>(header.size()));
    put_flush_packet(&pb);
    // The header replaced bytes 0 to 99 in place, so the end is still 50000.
    ASSERT_EQ(50000, url_fseek(&pb, 0, SEEK_END));
    put_buffer(&pb, tail.data(), static_cast<int>(tail.size()));
    EXPECT_EQ(50010, url_ftell(&pb));
    EXPECT_EQ(50010, url_fsize(&pb));  // the pending bytes count
    EXPECT_EQ(0, url_ferror(&pb));
    EXPECT_EQ(0, url_fclose(&pb));

    // The expected file is the body with its first 100 bytes replaced, plus 10 more. A missing
    // truncation would show as leftovers of the old 200000 bytes.
    std::vector<uint8_t> expected = body;
    std::copy(header.begin(), header.end(), expected.begin());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(expected, ReadFile(path));
}

TEST_F(ByteIOWriteTest, SeekOnWriteContextFlushesPendingBytesFirst) {
    const std::string path = dir_.file("seek.bin");
    ByteIOContext pb{};
    ASSERT_EQ(0, url_fopen(&pb, path.c_str(), URL_WRONLY));
    put_buffer(&pb, reinterpret_cast<const unsigned char*>("abcdef"), 6);
    // The pending "abcdef" belongs at offset 0; if it were written after the move, it would land
    // at 2.
    ASSERT_EQ(2, url_fseek(&pb, 2, SEEK_SET));
    put_buffer(&pb, reinterpret_cast<const unsigned char*>("XY"), 2);
    // "XY" at 2 left the position at 4, and one further is 5, where "Z" replaces the "f".
    ASSERT_EQ(5, url_fseek(&pb, 1, SEEK_CUR));
    put_buffer(&pb, reinterpret_cast<const unsigned char*>("Z"), 1);
    EXPECT_EQ(0, url_fclose(&pb));
    const std::vector<uint8_t> expected = {'a', 'b', 'X', 'Y', 'e', 'Z'};
    EXPECT_EQ(expected, ReadFile(path));
}

TEST_F(ByteIOWriteTest, FullDiskSetsStickyError) {
    ByteIOContext pb{};
    // /dev/full opens normally but refuses each write with ENOSPC, so the error appears at the
    // flush.
    ASSERT_EQ(0, url_fopen(&pb, "/dev/full", URL_WRONLY));
    const std::vector<uint8_t> bytes = Pattern(1000);
    put_buffer(&pb, bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(0, url_ferror(&pb));  // still in the buffer
    put_flush_packet(&pb);
    EXPECT_EQ(-ENOSPC, url_ferror(&pb));
    // Another write and flush after the failure must neither clear nor change the stored error.
    put_buffer(&pb, bytes.data(), static_cast<int>(bytes.size()));
    put_flush_packet(&pb);
    EXPECT_EQ(-ENOSPC, url_ferror(&pb));
    EXPECT_EQ(-ENOSPC, url_fclose(&pb));
    EXPECT_EQ(-ENOSPC, url_ferror(&pb));  // still there after the close
}

TEST_F(ByteIOWriteTest, WriterTakingNothingIsShortWrite) {
    unsigned char buffer[64];
    ByteIOContext pb{};
    // 0 is not an error code, so a writer that makes no progress must be turned into an error by
    // the context; the test asks just for a negative value.
    auto takes_nothing = [](void*, uint8_t*, int) { return 0; };
    init_put_byte(&pb, buffer, sizeof buffer, 1, nullptr, nullptr, takes_nothing, nullptr);
    put_buffer(&pb, buffer, 10);
    put_flush_packet(&pb);
    EXPECT_LT(url_ferror(&pb), 0);
}

TEST_F(ByteIOWriteTest, WriteAndSeekBeyondFourGiB) {
    const std::string path = dir_.file("large.bin");
    // 4294979641; an offset cut to 32 bits would become 12345 and hit the wrong place.
    constexpr int64_t kFar = (int64_t{1} << 32) + 12345;
    ByteIOContext pb{};
    ASSERT_EQ(0, url_fopen(&pb, path.c_str(), URL_WRONLY));
    put_buffer(&pb, reinterpret_cast<const unsigned char*>("head"), 4);
    // Seeking past the end leaves a hole: the file stays sparse on disk.
    if (url_fseek(&pb, kFar, SEEK_SET) != kFar) {
        url_fclose(&pb);
        GTEST_SKIP() << "the temporary file system refuses files over 4 GiB";
    }
    put_buffer(&pb, reinterpret_cast<const unsigned char*>("tail"), 4);
    EXPECT_EQ(kFar + 4, url_ftell(&pb));
    // "tail" may still be in the buffer until now, so a size limit of the file system can first
    // show as -EFBIG here.
    const int closed = url_fclose(&pb);
    if (closed == -EFBIG) GTEST_SKIP() << "the temporary file system refuses files over 4 GiB";
    ASSERT_EQ(0, closed);

    ASSERT_EQ(0, url_fopen(&pb, path.c_str(), URL_RDONLY));
    EXPECT_EQ(kFar + 4, url_fsize(&pb));
    unsigned char got[4];
    ASSERT_EQ(kFar, url_fseek(&pb, -4, SEEK_END));
    ASSERT_EQ(4, get_buffer(&pb, got, 4));
    EXPECT_EQ(0, std::memcmp(got, "tail", 4));
    // The read ended at kFar + 4, so going back 6 lands two bytes before "tail", inside the hole.
    ASSERT_EQ(kFar - 2, url_fseek(&pb, -6, SEEK_CUR));
    ASSERT_EQ(4, get_buffer(&pb, got, 4));
    // The hole reads as zeros. memcmp is needed because the expected text begins with NUL bytes.
    EXPECT_EQ(0, std::memcmp(got, "\0\0ta", 4));
    ASSERT_EQ(0, url_fseek(&pb, 0, SEEK_SET));
    ASSERT_EQ(4, get_buffer(&pb, got, 4));
    EXPECT_EQ(0, std::memcmp(got, "head", 4));
    EXPECT_EQ(0, url_fclose(&pb));
}

TEST(ByteIOOpenTest, MissingFileFails) {
    ByteIOContext pb{};
    EXPECT_EQ(-ENOENT, url_fopen(&pb, "/nonexistent-dir/none.bin", URL_RDONLY));
    // A failed open must leave no buffer behind, since the caller has nothing to close.
    EXPECT_EQ(nullptr, pb.buffer);
}

}  // namespace
