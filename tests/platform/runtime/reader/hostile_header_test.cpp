// Stream headers no real file has: refused with NS_E_INVALID_DATA when the
// reader opens the file, before anything is allocated for them.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "asf_layout.h"
#include "reader/reader_stream_header.h"
#include "reader_test_support.h"

using namespace rt;
using namespace asftest;

namespace {

// Takes one good file, changes a single property in a copy of its header and opens the copy. The
// pairs of cases fix both sides of each limit: rates from 1,000 to 768,000 Hz, at most 32
// channels, and at most 16,384 pixels for either side of a picture.
TEST(ReaderHostileHeader, ValuesPastThePlausibleLimitsAreRefusedAndTheLimitsThemselvesTaken) {
    const std::vector<uint8_t> original = ReadBytes(VideoAudioFile());
    ASSERT_FALSE(original.empty());
    const std::string bytes(original.begin(), original.end());
    const AsfLayout layout = parseAsf(bytes);
    ASSERT_TRUE(layout.ok);
    ASSERT_NE(layout.firstAudio(), nullptr);
    ASSERT_NE(layout.firstVideo(), nullptr);
    // Offsets of the format blocks from the start of the file; the kWave and kVideo constants are
    // added to them. They hold for each patched copy because a patch overwrites bytes and never
    // changes the length.
    const size_t wave = layout.firstAudio()->typeSpecific, picture = layout.firstVideo()->typeSpecific;
    // Writes the size in both places the header keeps it, so a refusal comes from the size and not
    // from two fields that disagree. The inner lambda captures by value because it outlives width
    // and height, which are gone once this call returns.
    auto size = [picture](uint32_t width, uint32_t height) {
        return [=](std::string& b) {
            put32(b, picture + kVideoEncodedWidth, width);
            put32(b, picture + kVideoBitmapWidth, width);
            put32(b, picture + kVideoEncodedHeight, height);
            put32(b, picture + kVideoBitmapHeight, height);
        };
    };
    struct Case {
        const char* what;
        std::function<void(std::string&)> patch;
        bool refused;
    } cases[] = {
        {"sample rate 0x7FFFFFFF", [&](std::string& b) { put32(b, wave + kWaveSampleRate, 0x7FFFFFFF); }, true},
        {"sample rate 768,001", [&](std::string& b) { put32(b, wave + kWaveSampleRate, 768001); }, true},
        {"sample rate 768,000", [&](std::string& b) { put32(b, wave + kWaveSampleRate, 768000); }, false},
        {"sample rate 1 Hz", [&](std::string& b) { put32(b, wave + kWaveSampleRate, 1); }, true},
        {"sample rate 999 Hz", [&](std::string& b) { put32(b, wave + kWaveSampleRate, 999); }, true},
        {"sample rate 1,000 Hz", [&](std::string& b) { put32(b, wave + kWaveSampleRate, 1000); }, false},
        {"33 channels", [&](std::string& b) { put16(b, wave + kWaveChannels, 33); }, true},
        {"32 channels", [&](std::string& b) { put16(b, wave + kWaveChannels, 32); }, false},
        {"65536 x 65536", size(65536, 65536), true},
        {"320 x 65536", size(320, 65536), true},
        {"16385 x 240", size(16385, 240), true},
        {"16384 x 16384", size(16384, 16384), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so patches do not add up.
        std::string patched = bytes;
        c.patch(patched);
        OpenedReader r(std::vector<uint8_t>(patched.begin(), patched.end()));
        ASSERT_TRUE(r.reader);
        if (c.refused) {
            EXPECT_EQ(r.openResult, NS_E_INVALID_DATA);
            // A refused file keeps no reference to the stream.
            EXPECT_EQ(r.stream->References(), 1);
        } else {
            // Opening is enough here. No sample is read, as the stream's data was not made for the
            // patched sizes and rates.
            EXPECT_EQ(r.openResult, S_OK);
        }
    }
}

// The stream configuration's picture size stays defined for any header a
// caller builds, the largest sizes included.
TEST(ReaderHostileHeader, PictureSizeOfTheVideoInfoNeverOverflows) {
    // Expected is width * height * 3, for example 320 * 240 * 3 = 230,400, or 0 when a side is out
    // of range. 16385 x 2 would fit a DWORD easily and still gives 0: the limit is on each side,
    // not on the product.
    struct Case {
        int width, height;
        DWORD expected;
    } cases[] = {
        {320, 240, 320 * 240 * 3},
        {16384, 16384, DWORD(16384) * 16384 * 3},
        {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 0},
        {16385, 2, 0},
        {-5, 240, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Filled in by hand without opening a file, so BuildStreamConfig has to cope with these
        // sizes by itself.
        ReaderStreamHeader header;
        header.number = 1;
        header.majorType = WMMEDIATYPE_Video;
        header.codecTag = 0x32564D57;  // WMV2
        header.width = c.width;
        header.height = c.height;
        StreamConfig* config = BuildStreamConfig(header);
        ASSERT_NE(config, nullptr);
        DWORD bytes = 0;
        // Asks for the size first; the second call fills a block of that size.
        ASSERT_EQ(config->GetMediaType(nullptr, &bytes), S_OK);
        std::vector<BYTE> block(bytes);
        auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
        ASSERT_EQ(config->GetMediaType(type, &bytes), S_OK);
        const auto* info = reinterpret_cast<const WMVIDEOINFOHEADER*>(type->pbFormat);
        EXPECT_EQ(info->bmiHeader.biSizeImage, c.expected);
        config->Release();
    }
}

}  // namespace
