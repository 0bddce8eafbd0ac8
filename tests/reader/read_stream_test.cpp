// CCustomReadStream over the host's real buffered byte I/O and file protocol.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "custom_read_stream.h"
#include "reader_fixture.h"

namespace {

// The stream works on the fixture's own pb, so both live as long as the test, and tests can look
// at the host's position beside the stream's answers.
class ReadStreamTest : public SuiteTempDirTest {
protected:
    void Open(const std::string& path) {
        ASSERT_GE(host::url_fopen(&pb, path.c_str(), host::URL_RDONLY), 0) << path;
        // Set only after the open succeeded, so TearDown never closes a byte stream that was not
        // opened.
        opened = true;
        stream = new CCustomReadStream(&pb);
    }
    void TearDown() override {
        if (stream) {
            // The stream goes before the byte context it reads from. A count of 0 also proves that
            // the test gave back every reference it took.
            EXPECT_EQ(stream->Release(), 0u);
        }
        if (opened) host::url_fclose(&pb);
    }
    HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* position) {
        // The preset value shows whether the call wrote a position: on a refused or failed seek,
        // callers expect to find it unchanged.
        ULARGE_INTEGER out{0xDEADBEEF};
        HRESULT hr = stream->Seek(LARGE_INTEGER{move}, origin, &out);
        *position = out.QuadPart;
        return hr;
    }

    host::ByteIOContext pb{};
    bool opened = false;
    CCustomReadStream* stream = nullptr;
};

TEST_F(ReadStreamTest, SeeksFromEachOriginAndRefusesOthersWithoutMoving) {
    Open(WriteFile("seek.bin", 1000));
    ULONGLONG position = 0;
    ASSERT_EQ(Seek(100, STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position, 100u);
    // Relative to 100, a move of -16 gives 84, and the host's own position must agree.
    ASSERT_EQ(Seek(-16, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position, 84u);
    EXPECT_EQ(host::url_ftell(&pb), 84);

    // 3 is one past the last origin, STREAM_SEEK_END, which is 2.
    EXPECT_EQ(Seek(0, 3, &position), E_INVALIDARG);
    EXPECT_EQ(position, 0xDEADBEEFu) << "a refused seek writes no position";
    EXPECT_EQ(host::url_ftell(&pb), 84) << "a refused seek does not move";

    ASSERT_EQ(Seek(0, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 1000u);
    ASSERT_EQ(Seek(-10, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 990u);

    // Without an out position the seek still happens.
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{5}, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(host::url_ftell(&pb), 5);
    BYTE b = 0;
    ULONG got = 0;
    ASSERT_EQ(stream->Read(&b, 1, &got), S_OK);
    EXPECT_EQ(got, 1u);
    // WriteFile gives each byte its own offset modulo 256, so the value read proves the position.
    EXPECT_EQ(b, 5);
}

TEST_F(ReadStreamTest, FailedHostSeekAnswersTheLastErrorOrAFailureWithoutPosition) {
    Open(WriteFile("seek.bin", 1000));
    ULONGLONG position = 0;
    SetLastError(ERROR_SEEK);
    // ERROR_SEEK is 25, or 0x19, wrapped as a Win32 error into 0x80070019.
    EXPECT_EQ(Seek(-1, STREAM_SEEK_SET, &position), HRESULT(0x80070019));
    EXPECT_EQ(position, 0xDEADBEEFu);
    // No last error left by the host: still a failure, never S_OK.
    SetLastError(0);
    // 5000 before the end of a 1000-byte file would be -4000, which the host refuses.
    EXPECT_TRUE(FAILED(Seek(-5000, STREAM_SEEK_END, &position)));
    EXPECT_EQ(position, 0xDEADBEEFu);
}

TEST_F(ReadStreamTest, ReadsShortNearTheEndAndZeroAtTheEnd) {
    Open(WriteFile("read.bin", 1000));
    ULONGLONG position = 0;
    ASSERT_EQ(Seek(900, STREAM_SEEK_SET, &position), S_OK);
    // The filler makes stray writes visible: past the 100 bytes read, it must still be there.
    std::vector<BYTE> buffer(4096, 0xEE);
    ULONG got = 12345;
    // Only 100 bytes are left, so a request for 4096 succeeds with a short count; the caller must
    // go by got and not by the result.
    ASSERT_EQ(stream->Read(buffer.data(), 4096, &got), S_OK);
    ASSERT_EQ(got, 100u);
    for (ULONG i = 0; i < got; ++i) ASSERT_EQ(buffer[i], BYTE((900 + i) & 0xFF)) << i;
    EXPECT_EQ(buffer[100], 0xEE) << "nothing written past what was read";
    got = 12345;
    // The end of the input is S_OK with a count of 0, not an error. The odd starting value of got
    // shows that the 0 was really written.
    EXPECT_EQ(stream->Read(buffer.data(), 4096, &got), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream->Read(buffer.data(), 16, nullptr), S_OK) << "the count is optional";
}

TEST_F(ReadStreamTest, StatGivesTypeAndSizeOnlyAndRefusesNamedRequests) {
    Open(WriteFile("stat.bin", 1000));
    STATSTG st;
    // A pattern instead of zeros, so that a field Stat forgets to clear is noticed, and so that a
    // refused call can be shown to have written nothing.
    std::memset(&st, 0xAB, sizeof st);
    STATSTG untouched = st;
    EXPECT_EQ(stream->Stat(&st, STATFLAG_DEFAULT), E_INVALIDARG);
    EXPECT_EQ(std::memcmp(&st, &untouched, sizeof st), 0);
    // Only STATFLAG_NONAME is accepted, since the stream has no name to give.
    EXPECT_EQ(stream->Stat(&st, STATFLAG_NOOPEN), E_INVALIDARG);
    EXPECT_EQ(stream->Stat(nullptr, STATFLAG_NONAME), E_INVALIDARG);

    ASSERT_EQ(stream->Stat(&st, STATFLAG_NONAME), S_OK);
    STATSTG expected;
    std::memset(&expected, 0, sizeof expected);
    expected.type = STGTY_STREAM;
    expected.cbSize.QuadPart = 1000;
    EXPECT_EQ(std::memcmp(&st, &expected, sizeof st), 0) << "every other field zero";
}

TEST_F(ReadStreamTest, InputsBeyondFourGigabytesKeepTheirSizeAndPositions) {
    const std::string path = TestDirectory() + "/sparse.bin";
    // Above 2^32: cut to 32 bits, this size would come out as 1705032704.
    const off_t size = 6000000000LL;
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the size without filling the file, and only the four marker bytes at
    // 5000000000 are really stored.
    const bool sparse = ::ftruncate(fd, size) == 0 && ::pwrite(fd, "WXYZ", 4, 5000000000LL) == 4;
    ::close(fd);
    if (!sparse) {
        std::remove(path.c_str());
        GTEST_SKIP() << "this file system cannot hold a sparse 6 GB file";
    }
    Open(path);
    STATSTG st{};
    ASSERT_EQ(stream->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 6000000000ULL);
    ULONGLONG position = 0;
    ASSERT_EQ(Seek(0, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 6000000000ULL);
    ASSERT_EQ(Seek(5000000000LL, STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position, 5000000000ULL);
    char text[4] = {};
    ULONG got = 0;
    ASSERT_EQ(stream->Read(text, 4, &got), S_OK);
    ASSERT_EQ(got, 4u);
    EXPECT_EQ(std::string(text, 4), "WXYZ");
    // The read moved on by 4 bytes, so going back 4 must land on the marker again.
    ASSERT_EQ(Seek(-4, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position, 5000000000ULL);
    // The file is still open here; on a POSIX system its data stays until TearDown closes it.
    std::remove(path.c_str());
}

TEST_F(ReadStreamTest, AnswersIStreamAndIUnknownAsOnePointerAndCountsReferences) {
    Open(WriteFile("qi.bin", 10));
    void* asStream = nullptr;
    void* asUnknown = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IStream, &asStream), S_OK);
    ASSERT_EQ(stream->QueryInterface(IID_IUnknown, &asUnknown), S_OK);
    EXPECT_EQ(asStream, static_cast<void*>(static_cast<IStream*>(stream)));
    // COM tells objects apart by their IUnknown pointer; here it is the same as the IStream
    // pointer.
    EXPECT_EQ(asUnknown, asStream);
    // One reference from the creator, two from the queries and this one make 4.
    EXPECT_EQ(stream->AddRef(), 4u) << "creator's reference plus one per query";

    // An impossible pointer, so that the null expected after the refusal must have been written by
    // the call.
    void* other = reinterpret_cast<void*>(0x1);
    // Refused although IStream derives from ISequentialStream: the stream answers only to the two
    // interfaces above.
    EXPECT_EQ(stream->QueryInterface(IID_ISequentialStream, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(stream->QueryInterface(IID_IWMProfile, &other), E_NOINTERFACE);
    EXPECT_EQ(stream->Release(), 3u) << "a refused query takes no reference";
    EXPECT_EQ(stream->Release(), 2u);
    EXPECT_EQ(stream->Release(), 1u);
    // TearDown's Release answers 0 and destroys it.
}

TEST_F(ReadStreamTest, RefusesEveryChangingOperationWithoutTouchingOutputs) {
    Open(WriteFile("notimpl.bin", 10));
    // The 77s here and below are markers: a refused call must leave its output arguments as they
    // were.
    ULONG written = 77;
    EXPECT_EQ(stream->Write("ab", 2, &written), E_NOTIMPL);
    EXPECT_EQ(written, 77u);
    EXPECT_EQ(stream->SetSize(ULARGE_INTEGER{5}), E_NOTIMPL);
    ULARGE_INTEGER read{77}, wrote{77};
    EXPECT_EQ(stream->CopyTo(stream, ULARGE_INTEGER{5}, &read, &wrote), E_NOTIMPL);
    EXPECT_EQ(read.QuadPart, 77u);
    EXPECT_EQ(wrote.QuadPart, 77u);
    EXPECT_EQ(stream->Commit(0), E_NOTIMPL);
    EXPECT_EQ(stream->Revert(), E_NOTIMPL);
    EXPECT_EQ(stream->LockRegion(ULARGE_INTEGER{0}, ULARGE_INTEGER{1}, 0), E_NOTIMPL);
    EXPECT_EQ(stream->UnlockRegion(ULARGE_INTEGER{0}, ULARGE_INTEGER{1}, 0), E_NOTIMPL);
    // Unlike a refused QueryInterface, which clears its pointer, Clone leaves it untouched.
    IStream* clone = reinterpret_cast<IStream*>(0x1);
    EXPECT_EQ(stream->Clone(&clone), E_NOTIMPL);
    EXPECT_EQ(clone, reinterpret_cast<IStream*>(0x1));
    EXPECT_EQ(host::url_ftell(&pb), 0) << "nothing moved";
}

}  // namespace
